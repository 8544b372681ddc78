#pragma once

// Whether the kernels compiled twice, for AVX2 and for the baseline, take their AVX2
// version: true when the processor has AVX2, unless use_baseline_kernels(true) was
// called. Both versions do the same operations on every value, so the choice never
// changes a result; tests use the switch to check that.
bool cpu_has_avx2();
void use_baseline_kernels(bool baseline);
