#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

// Four doubles in the lanes of one vector: the kernels that are compiled twice, for
// AVX2 and for the baseline, compute four independent results at once in them, each
// lane with the operations of the one-value version in the same order. (The type
// promises only 16-byte alignment where the build does not assume AVX.)
typedef double v4d __attribute__((vector_size(32)));

// v in every lane (T = v4d), or v itself (T = double). Written as a shuffle of lane 0,
// which the compiler turns into one broadcast from memory when v is loaded (a load,
// no arithmetic slot); from four equal lanes it shuffles instead.
template <class T>
[[gnu::always_inline]] inline T splat(double v)
{
  typedef long long v4i __attribute__((vector_size(32)));
  if constexpr (std::is_same_v<T, double>)
    return v;
  else
    return __builtin_shuffle(T{v, 0.0, 0.0, 0.0}, v4i{0, 0, 0, 0});
}

// `count` zeroed doubles on a 64-byte boundary, held in `storage`: a cache line, and
// the 32-byte boundary at which the AVX2 versions store vectors (which the vector type
// does not promise).
inline double* aligned_doubles(std::vector<double>& storage, std::size_t count)
{
  storage.assign(count + 7, 0.0);
  void* start = storage.data();
  std::size_t space = storage.size() * sizeof(double);
  return static_cast<double*>(std::align(64, count * sizeof(double), start, space));
}
