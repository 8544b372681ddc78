#pragma once

#include <type_traits>

// Four doubles in the lanes of one vector: the kernels that are compiled twice, for
// AVX2 and for the baseline, compute four independent results at once in them, each
// lane with the operations of the one-value version in the same order. (The type
// promises only 16-byte alignment where the build does not assume AVX.)
typedef double v4d __attribute__((vector_size(32)));

// v in every lane (T = v4d), or v itself (T = double).
template <class T>
[[gnu::always_inline]] inline T splat(double v)
{
  if constexpr (std::is_same_v<T, double>)
    return v;
  else
    return T{v, v, v, v};
}
