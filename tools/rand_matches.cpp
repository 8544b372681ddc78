// Exits with 0 when the in-process generator equals the C library's rand() over ten
// million values from two seeds: the builds then let it stand for rand(), so that the
// shared stream can be positioned at any replication.
#include <cstdlib>
#include <initializer_list>

#include "numerics/additive_feedback.h"

int main()
{
  for (unsigned seed : {1u, 20261222u}) {
    std::srand(seed);
    additive_feedback_generator g(seed);
    for (int i = 0; i < 10000000; ++i)
      if (g.next() != std::rand()) return 1;
  }
  return 0;
}
