#include "estimators/SRHT_algorithm.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "numerics/bytes.h"
#include "numerics/cpu.h"
#include "numerics/lanes.h"
#include "numerics/least_squares.h"

int SRHT_algorithm::padded_rows(int rows)
{
  int N = 1;
  if (rows > 1) {
    N = 2;
    while (N < rows) N *= 2;
  }
  return N;
}

std::uint64_t SRHT_algorithm::shared_draws(int rows, int)
{
  const int N = padded_rows(rows);
  return shuffle_draws(N) + static_cast<std::uint64_t>(N);  // the flags' shuffle, then one sign per row
}

std::int64_t SRHT_algorithm::scratch_bytes(int rows, int, int)
{
  const std::int64_t N = padded_rows(rows);
  return bytes_of_doubles(N) + bytes_of_flags(N) + N;
}

SRHT_algorithm::SRHT_algorithm(the_Data* data, int k_rows, rand_stream& draws)
    : data_set(data), n(data->n), p(data->p), k(k_rows), stream(&draws)
{
  STUDY_CHECK(n <= (1 << 30));
  const int N = padded_rows(n);
  // 1.0 for the n rows, 0.0 for the rows appended, in one allocation.
  intercept_column.assign(N, 0.0);
  std::fill_n(intercept_column.begin(), n, 1.0);
  data_set->y.resize(N, 0.0);
  data_set->X.entries.resize(static_cast<std::size_t>(N) * p, 0.0);
  data_set->X.nrow = N;
  n = N;

  // The flags are shuffled one byte each, which is quicker than exchanging packed
  // bits and gives the same flags.
  std::vector<unsigned char> flags(N, 0);
  for (int i = 0; i < N && i < k; ++i) flags[i] = 1;
  shuffle_with_rand(flags, *stream);
  selected.assign(N, false);
  for (int i = 0; i < N; ++i)
    if (flags[i]) selected[i] = true;
}

namespace {

// One sign draw per extended row, in row order: 1 where the draw is odd.
std::vector<unsigned char> draw_signs(int rows, rand_stream& stream)
{
  std::vector<unsigned char> odd(rows);
  for (int i = 0; i < rows; ++i) odd[i] = static_cast<unsigned char>(stream.next() & 1);
  return odd;
}

// Negation flips the sign bit: a value is XORed with the sign bit where its row's
// draw was odd and with 0 otherwise, without a branch on the draw.
[[gnu::always_inline]] inline void flip_if(double& v, unsigned char odd)
{
  v = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ (static_cast<std::uint64_t>(odd) << 63));
}

}  // namespace

void SRHT_algorithm::sign_flipping()
{
  const std::vector<unsigned char> odd = draw_signs(n, *stream);
  std::vector<double>& y = data_set->y;
  design_matrix& X = data_set->X;
  for (int i = 0; i < n; ++i) {
    flip_if(intercept_column[i], odd[i]);
    flip_if(y[i], odd[i]);
    double* row = X.entries.data() + static_cast<std::size_t>(i) * X.ncol;
    for (int j = 0; j < p; ++j) flip_if(row[j], odd[i]);
  }
}

namespace {

// The butterfly on one pair: a = u + v, b = a - (v + v), from the rounded sum.
[[gnu::always_inline]] inline void butterfly(double& a, double& b)
{
  const double u = a;
  const double v = b;
  a = u + v;
  b = a - (v + v);
}

// Four butterflies on a[0..3] and b[0..3], each lane exactly the scalar one.
[[gnu::always_inline]] inline void butterfly4(double* a, double* b)
{
  v4d u, v;
  __builtin_memcpy(&u, a, sizeof u);
  __builtin_memcpy(&v, b, sizeof v);
  const v4d sum = u + v;
  const v4d difference = sum - (v + v);
  __builtin_memcpy(a, &sum, sizeof sum);
  __builtin_memcpy(b, &difference, sizeof difference);
}

// The extended rows being transformed: intercept value, response and predictors.
// P is the number of predictors when known at compile time, 0 otherwise.
template <int P>
struct extended_rows {
  double* intercept;
  double* y;
  double* X;
  std::size_t stride;
  int p;

  // The butterfly on the predictors of rows i and k; four at a time, each lane doing
  // exactly the scalar butterfly.
  [[gnu::always_inline]] void butterfly_predictors(std::size_t i, std::size_t k) const
  {
    double* a = X + i * stride;
    double* b = X + k * stride;
    const int columns = P > 0 ? P : p;
    int j = 0;
    for (; j + 4 <= columns; j += 4) butterfly4(a + j, b + j);
    for (; j < columns; ++j) butterfly(a[j], b[j]);
  }
};

// The butterflies of every level h (pairs i, i + h inside blocks of 2h) over
// [start, end), levels h = 1, 2, 4, ... in increasing order: the small levels block
// by block while a block stays in cache (the smallest on pieces of small_block rows
// in the first-level cache), the large ones up to pass_levels levels to a pass.
// pair(i, k) applies one butterfly; where h >= 4, pair4(i, k) applies the four of
// i..i+3 and k..k+3 at once.
// Before a block's levels, prepare(first, count) runs on its rows (the sign flips,
// when they are done with the transform).
template <class Prepare, class Pair, class Pair4>
[[gnu::always_inline]] inline void butterfly_levels(int start, int end, int block, int small_block, int pass_levels,
                                                    std::size_t row_bytes, Prepare prepare, Pair pair, Pair4 pair4)
{
  const int size = end - start;
  block = std::min(size, block);
  auto run = [&](std::size_t i, std::size_t k, std::size_t h, std::size_t count) __attribute__((always_inline)) {
    std::size_t t = 0;
    if (h >= 4)
      for (; t + 4 <= count; t += 4) pair4(i + t, k + t);
    for (; t < count; ++t) pair(i + t, k + t);
  };
  const int small = std::min(block, small_block);
  for (int first = start; first < end; first += block) {
    prepare(first, block);
    // The smallest levels on pieces that stay in the first-level cache, then the
    // rest of the block's levels.
    for (int piece = first; piece < first + block; piece += small)
      for (int h = 1; h < small; h *= 2)
        for (int base = piece; base < piece + small; base += 2 * h) run(base, base + h, h, h);
    for (int h = small; h < block; h *= 2)
      for (int base = first; base < first + block; base += 2 * h) run(base, base + h, h, h);
  }

  for (int h = block; h < size;) {
    int levels = 0;
    while (levels < pass_levels && (h << levels) < size) ++levels;
    const int span = h << levels;
    const int ways = 1 << levels;
    // Rows of each stream between two levels: all the pass's streams together keep to
    // about a quarter of a megabyte, in the second-level cache.
    int chunk = 64;
    while (chunk > 4 && static_cast<std::size_t>(ways) * chunk * row_bytes > (std::size_t{256} << 10)) chunk /= 2;
    for (int base = start; base < end; base += span)
      for (int i = base; i < base + h; i += chunk) {
        const int count = std::min(chunk, base + h - i);
        for (int level = 0; level < levels; ++level)
          for (int t = 0; t < ways; ++t)
            if ((t & (1 << level)) == 0)
              run(static_cast<std::size_t>(i) + static_cast<std::size_t>(t) * h,
                  static_cast<std::size_t>(i) + static_cast<std::size_t>(t + (1 << level)) * h, h, count);
      }
    h = span;
  }
}

// The recursive definition (transform both halves, then pair row i with row i + h for
// the half length h) gives every value the same sequence of butterflies as doing the
// levels h = 1, 2, 4, ... in increasing order, which is done here, one array at a
// time: the intercept column, the response, then the rows of X. Separate arrays keep
// the number of streams of a pass small. With `odd` (one sign draw per row), each
// block is sign-flipped right before its first level, which saves a pass over the
// data and gives the values of flipping everything first.
template <int P>
[[gnu::always_inline]] inline void transform_levels(const extended_rows<P>& rows, int start, int end,
                                                    const unsigned char* odd)
{
  for (double* column : {rows.intercept, rows.y})
    butterfly_levels(
        start, end, 32768, 2048, 3, sizeof(double),
        [column, odd](int first, int count) __attribute__((always_inline)) {
          if (odd)
            for (int i = first; i < first + count; ++i) flip_if(column[i], odd[i]);
        },
        [column](std::size_t i, std::size_t k) __attribute__((always_inline)) { butterfly(column[i], column[k]); },
        [column](std::size_t i, std::size_t k) __attribute__((always_inline)) { butterfly4(column + i, column + k); });
  const int columns = P > 0 ? P : rows.p;
  auto predictors = [&rows](std::size_t i, std::size_t k) __attribute__((always_inline)) {
    rows.butterfly_predictors(i, k);
  };
  // Eight predictors' rows do their levels in blocks of 8192 rows and the large levels
  // three to a pass. Wider rows keep their blocks to 2048 rows (under a megabyte at 50
  // predictors), which stay in a core's share of the shared cache when every core
  // transforms at once, and take the large levels six to a pass.
  butterfly_levels(
      start, end, columns > 8 ? 2048 : 8192, 256, columns > 8 ? 6 : 3, rows.stride * sizeof(double),
      [&rows, odd, columns](int first, int count) __attribute__((always_inline)) {
        if (!odd) return;
        for (int i = first; i < first + count; ++i) {
          double* row = rows.X + static_cast<std::size_t>(i) * rows.stride;
          for (int j = 0; j < columns; ++j) flip_if(row[j], odd[i]);
        }
      },
      predictors,
      [&predictors](std::size_t i, std::size_t k) __attribute__((always_inline)) {
        for (int t = 0; t < 4; ++t) predictors(i + t, k + t);
      });
}

// Every step of the transform is inlined into the version the processor runs, the
// lambdas of its levels included: one left out would run the baseline's code.
template <int P>
void transform_rows(const extended_rows<P>& rows, int start, int end, const unsigned char* odd)
{
  run_best_kernel([&](auto) __attribute__((always_inline)) { transform_levels(rows, start, end, odd); });
}

}  // namespace

void SRHT_algorithm::transform(int start, int end) { transform_flipped(start, end, nullptr); }

void SRHT_algorithm::transform_flipped(int start, int end, const unsigned char* odd)
{
  double* intercept = intercept_column.data();
  double* y = data_set->y.data();
  double* X = data_set->X.entries.data();
  const auto stride = static_cast<std::size_t>(data_set->X.ncol);
  if (p == 8 && stride == 8)
    transform_rows(extended_rows<8>{intercept, y, X, stride, p}, start, end, odd);
  else
    transform_rows(extended_rows<0>{intercept, y, X, stride, p}, start, end, odd);
}

void SRHT_algorithm::compute()
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  accumulate_gram(
      *data_set, n, [&](int i) { return selected[i]; }, intercept_column_rows{intercept_column.data()}, XtX, Xty);
}

std::vector<double> SRHT_algorithm::solve() { return solve_normal_equations(XtX, Xty, &fitted_gram); }

std::vector<double> SRHT_algorithm::Execute()
{
  if (n == 1) {
    sign_flipping();
  } else {
    // sign_flipping then transform, in one pass over the data for the flips.
    const std::vector<unsigned char> odd = draw_signs(n, *stream);
    transform_flipped(0, n, odd.data());
  }
  compute();
  return solve();
}

coefficient_errors SRHT_algorithm::standard_errors(const std::vector<double>& beta)
{
  return ordinary_errors(*data_set, n, [&](int i) { return selected[i]; }, intercept_column_rows{intercept_column.data()},
                         beta, fitted_gram);
}

int SRHT_algorithm::rows_used() const { return static_cast<int>(std::count(selected.begin(), selected.end(), true)); }
