#include "numerics/check.h"

#include <cstdio>
#include <cstdlib>

void check_failed(const char* condition, const char* file, int line, const char* function)
{
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
  std::abort();
}
