#include "estimators/SKETCH_algorithm.h"

#include <algorithm>
#include <cmath>

#include "numerics/bytes.h"
#include "numerics/cpu.h"
#include "numerics/lanes.h"
#include "numerics/least_squares.h"
#include "numerics/shares.h"

SKETCH_algorithm::SKETCH_algorithm(the_Data* data, int k_rows, sketch which, seed_source seed, int fit_threads)
    : sketched(k_rows, data->p),
      intercept_column(k_rows, 0.0),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      kind(which),
      generator(seed()),
      threads(std::max(fit_threads, 1))
{
}

std::int64_t SKETCH_algorithm::gaussian_scratch_bytes(int, int p, int k)
{
  return bytes_of_data_set(k, p) + bytes_of_doubles(k);
}

std::int64_t SKETCH_algorithm::count_scratch_bytes(int rows, int p, int k)
{
  return gaussian_scratch_bytes(rows, p, k) + bytes_of_doubles(std::int64_t{k} * (p + 2));
}

namespace {

// Adds s * (1, x_i, y_i) to sketch row b.
inline void add_scaled_row(const the_Data& data, int i, double s, the_Data& sketched, double* intercept, int b)
{
  const int p = data.p;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  double* to = sketched.X.entries.data() + static_cast<std::size_t>(b) * p;
  intercept[b] += s;
  for (int j = 0; j < p; ++j) to[j] += s * x[j];
  sketched.y[b] += s * data.y[i];
}

// The gaussian sketch's values drawn and added one after the other.
void gaussian_sketch_on_one_thread(const the_Data& data, int k, splitmix64& generator, the_Data& sketched,
                                   double* intercept)
{
  polar_normal normal;
  const double root_k = std::sqrt(static_cast<double>(k));
  for (int i = 0; i < data.n; ++i)
    for (int b = 0; b < k; ++b) add_scaled_row(data, i, normal.next(generator) / root_k, sketched, intercept, b);
}

// Fetches row i's predictors and response into cache.
inline void fetch_row(const the_Data& data, int i)
{
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  for (int j = 0; j < data.p; j += 8) __builtin_prefetch(x + j);
  if (data.p > 0) __builtin_prefetch(x + (data.p - 1));
  __builtin_prefetch(data.y.data() + i);
}

// Adds s (1, x_i, y_i) to the sketch row `to` (c, x_0 .. x_{p-1}, y).
inline void add_signed_row(const the_Data& data, int i, double s, double* to)
{
  const int p = data.p;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  to[0] += s;
  for (int j = 0; j < p; ++j) to[j + 1] += s * x[j];
  to[p + 1] += s * data.y[i];
}

// The same, four entries at a time in the lanes of a vector (each entry its own sum).
[[gnu::always_inline]] inline void add_signed_row_lanes(const the_Data& data, int i, double s, double* to)
{
  const int p = data.p;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  to[0] += s;
  const v4d sv = splat<v4d>(s);
  int j = 0;
  for (; j + 4 <= p; j += 4) {
    v4d xv, tv;
    __builtin_memcpy(&xv, x + j, sizeof xv);
    __builtin_memcpy(&tv, to + 1 + j, sizeof tv);
    tv += sv * xv;
    __builtin_memcpy(to + 1 + j, &tv, sizeof tv);
  }
  for (; j < p; ++j) to[j + 1] += s * x[j];
  to[p + 1] += s * data.y[i];
}

// The count sketch on threads: ranges of sketch rows for each thread, the rows a thread
// takes at the least (fewer stay on one thread), and how many rows ahead a range
// fetches a row.
constexpr int sketch_ranges_a_thread = 2;
constexpr int sketch_rows_a_thread = 16384;
constexpr int sketch_fetch_ahead = 16;

// The gaussian sketch on threads: the values (n k) below which it stays on one thread,
// the values of a block, the ranges of sketch rows for each thread, and the rows a
// range passes over for each of its sketch rows in turn.
constexpr std::int64_t gaussian_values_a_thread = std::int64_t{1} << 18;
constexpr std::int64_t gaussian_block_values = std::int64_t{1} << 20;
constexpr int gaussian_ranges_a_thread = 4;
constexpr int gaussian_stretch_rows = 128;

}  // namespace

void SKETCH_algorithm::sketch_rows()
{
  const the_Data& data = *data_set;
  if (k < 1) return;  // no sketch row: the fit is NaN
  if (kind == sketch::count) {
    count_sketch();
    return;
  }
  if (threads == 1 || static_cast<std::int64_t>(n) * k < gaussian_values_a_thread) {
    gaussian_sketch_on_one_thread(data, k, generator, sketched, intercept_column.data());
    return;
  }
  const double root_k = std::sqrt(static_cast<double>(k));
  // A block of data rows at a time: its k values a row drawn in their order on the
  // threads (polar_normal_stream), then the sketch rows in ranges on the threads, each
  // range passing over the block's rows in order for its own sketch rows, in a copy of
  // its own (c, x, y) side by side, a stretch of rows that stays in cache at a time.
  polar_normal_stream<splitmix64> normals(generator, threads);
  const int block_rows = static_cast<int>(std::max<std::int64_t>(1, gaussian_block_values / k));
  std::vector<double> values(static_cast<std::size_t>(block_rows) * k);
  const auto range_rows = static_cast<std::size_t>(std::max(1, k / (gaussian_ranges_a_thread * threads)));
  const std::size_t width = static_cast<std::size_t>(p) + 2;
  const std::size_t copy_size = (range_rows * width + 7) / 8 * 8;
  std::vector<double> copy_storage;
  double* copies = aligned_doubles(copy_storage, copy_size * chunk_workers(k, threads, range_rows));
  for (int first = 0; first < n; first += block_rows) {
    const int rows = std::min(block_rows, n - first);
    normals.fill(values.data(), static_cast<std::size_t>(rows) * k);
    run_in_chunks(k, threads, range_rows, [&](int worker, std::size_t first_b, std::size_t last_b) {
      double* copy = copies + copy_size * worker;
      for (std::size_t b = first_b; b < last_b; ++b) {
        double* to = copy + (b - first_b) * width;
        to[0] = intercept_column[b];
        std::copy_n(sketched.X.entries.data() + b * static_cast<std::size_t>(p), p, to + 1);
        to[p + 1] = sketched.y[b];
      }
      run_best_kernel([&](auto) __attribute__((always_inline)) {
        for (int stretch = 0; stretch < rows; stretch += gaussian_stretch_rows)
          for (std::size_t b = first_b; b < last_b; ++b)
            for (int r = stretch; r < std::min(rows, stretch + gaussian_stretch_rows); ++r)
              add_signed_row_lanes(data, first + r, values[static_cast<std::size_t>(r) * k + b] / root_k,
                                   copy + (b - first_b) * width);
      });
      for (std::size_t b = first_b; b < last_b; ++b) {
        const double* from = copy + (b - first_b) * width;
        intercept_column[b] = from[0];
        std::copy_n(from + 1, p, sketched.X.entries.data() + b * static_cast<std::size_t>(p));
        sketched.y[b] = from[p + 1];
      }
    });
  }
}

void SKETCH_algorithm::count_sketch()
{
  // The sketch rows (c, x_0 .. x_{p-1}, y) side by side, so that a data row's terms
  // land in one or two cache lines.
  const the_Data& data = *data_set;
  const std::size_t width = static_cast<std::size_t>(p) + 2;
  std::vector<double> rows(static_cast<std::size_t>(k) * width, 0.0);
  const int ranges = std::min(k, sketch_ranges_a_thread * threads);
  if (threads == 1 || ranges <= 1 || n < 2 * sketch_rows_a_thread) {
    for (int i = 0; i < n; ++i) {
      const int bucket = static_cast<int>(generator.below(static_cast<std::uint32_t>(k)));
      const double s = generator.coin() ? -1.0 : 1.0;
      add_signed_row(data, i, s, rows.data() + static_cast<std::size_t>(bucket) * width);
    }
  } else {
    // The draws first, in their order (a bucket takes one or more draws, its sign
    // one), each row listed with its sign under the range of sketch rows its bucket
    // falls in. Then the ranges on the threads, each passing over its rows in order.
    std::vector<int> range_of(k);
    for (int range = 0; range < ranges; ++range)
      for (auto b = share_start(k, ranges, range); b < share_start(k, ranges, range + 1); ++b) range_of[b] = range;
    std::vector<std::vector<std::int32_t>> listed(ranges);  // row * 2 + 1 for a negative sign
    for (auto& rows_of_range : listed) rows_of_range.reserve(static_cast<std::size_t>(n / ranges + n / ranges / 8 + 64));
    std::vector<std::int32_t> bucket_of(n);
    for (int i = 0; i < n; ++i) {
      const auto bucket = static_cast<int>(generator.below(static_cast<std::uint32_t>(k)));
      const int negative = generator.coin() ? 1 : 0;
      bucket_of[i] = bucket;
      listed[range_of[bucket]].push_back(2 * i + negative);
    }
    run_in_chunks(ranges, threads, 1, [&](int, std::size_t first, std::size_t last) {
      run_best_kernel([&](auto) __attribute__((always_inline)) {
        for (std::size_t range = first; range < last; ++range) {
          const std::vector<std::int32_t>& rows_of_range = listed[range];
          const std::size_t count = rows_of_range.size();
          for (std::size_t t = 0; t < count; ++t) {
            if (t + sketch_fetch_ahead < count) fetch_row(data, rows_of_range[t + sketch_fetch_ahead] >> 1);
            const int i = rows_of_range[t] >> 1;
            add_signed_row_lanes(data, i, (rows_of_range[t] & 1) ? -1.0 : 1.0,
                                 rows.data() + static_cast<std::size_t>(bucket_of[i]) * width);
          }
        }
      });
    });
  }
  for (int b = 0; b < k; ++b) {
    const double* from = rows.data() + static_cast<std::size_t>(b) * width;
    intercept_column[b] = from[0];
    for (int j = 0; j < p; ++j) sketched.X.entries[static_cast<std::size_t>(b) * p + j] = from[j + 1];
    sketched.y[b] = from[p + 1];
  }
}

std::vector<double> SKETCH_algorithm::solve()
{
  return fit_every_row(sketched, intercept_column_rows{intercept_column.data()}, XtX, Xty, &fitted_gram, threads);
}

std::vector<double> SKETCH_algorithm::Execute()
{
  sketch_rows();
  return solve();
}

coefficient_errors SKETCH_algorithm::standard_errors(const std::vector<double>& beta)
{
  const intercept_column_rows policy{intercept_column.data()};
  return ordinary_errors(sketched, k, [](int) { return true; }, policy, beta, fitted_gram);
}

int SKETCH_algorithm::rows_used() const { return sketched.n; }
