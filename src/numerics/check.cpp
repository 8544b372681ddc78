#include "numerics/check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::atomic<check_mode> mode{check_mode::abort};
}

void set_check_mode(check_mode m) { mode = m; }

void check_failed(const char* condition, const char* file, int line, const char* function)
{
  const std::string text =
      std::string(file) + ":" + std::to_string(line) + ": " + function + ": Assertion `" + condition + "' failed.";
#ifdef STUDY_CHECKS_THROW
  // A build for a caller that must keep running throws in either mode: it holds no
  // code that ends the process.
  throw check_failure(text);
#else
  if (mode.load() == check_mode::throw_exception) throw check_failure(text);
  std::fflush(nullptr);  // what the program wrote comes before the message
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
#endif
}
