#pragma once

// Whether the processor running the program has AVX2. Kernels that are compiled
// twice, for AVX2 and for the baseline, pick their version with it; both versions do
// the same operations on every value, so the choice never changes a result.
bool cpu_has_avx2();
