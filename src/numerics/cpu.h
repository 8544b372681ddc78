#pragma once

#include <type_traits>

// Whether the kernels compiled twice, for AVX2 and for the baseline, take their AVX2
// version: true when the processor has AVX2, unless use_baseline_kernels(true) was
// called. Both versions do the same operations on every value, so the choice never
// changes a result; tests use the switch to check that.
bool cpu_has_avx2();
void use_baseline_kernels(bool baseline);

namespace cpu_detail {
template <class Kernel>
[[gnu::target("avx2")]] void run_avx2(Kernel& kernel)
{
  kernel(std::true_type{});
}
template <class Kernel>
void run_baseline(Kernel& kernel)
{
  kernel(std::false_type{});
}
}  // namespace cpu_detail

// Runs `kernel` (a lambda marked always_inline, whose callees are always_inline too)
// compiled for AVX2 when the processor has it, and for the baseline otherwise: the
// one switch between a kernel's two versions. The kernel is called with
// std::true_type in the AVX2 version and std::false_type in the other, for the few
// steps that need an instruction of their own.
template <class Kernel>
void run_best_kernel(Kernel&& kernel)
{
  if (cpu_has_avx2())
    cpu_detail::run_avx2(kernel);
  else
    cpu_detail::run_baseline(kernel);
}
