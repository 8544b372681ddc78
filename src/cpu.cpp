/*
 * Asks the processor once, on the first call; later calls reuse the answer.
 */
#include "cpu.h"

bool cpu_has_avx2()
{
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}
