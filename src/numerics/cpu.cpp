/*
 * Answers whether AVX2 kernels run, from one cached processor probe and an override.
 */
#include "numerics/cpu.h"

namespace {
bool baseline_forced = false;
}

bool cpu_has_avx2()
{
  static const bool available = __builtin_cpu_supports("avx2");
  return available && !baseline_forced;
}

void use_baseline_kernels(bool baseline) { baseline_forced = baseline; }
