#include "estimators/SKETCH_algorithm.h"

#include <algorithm>
#include <cmath>

#include "estimators/stream_steps.h"
#include "numerics/bytes.h"
#include "numerics/cpu.h"
#include "numerics/lanes.h"
#include "numerics/least_squares.h"
#include "numerics/shares.h"

SKETCH_algorithm::SKETCH_algorithm(the_Data* data, int k_rows, seed_source seed, int fit_threads)
    : sketched(k_rows, data->p),
      intercept_column(k_rows, 0.0),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      generator(seed()),
      threads(std::max(fit_threads, 1))
{
}

std::int64_t SKETCH_algorithm::scratch_bytes(int, int p, int k)
{
  return bytes_of_data_set(k, p) + bytes_of_doubles(k);
}

namespace {

// The sketch rows (c, x_0 .. x_{p-1}, y) side by side into the data set of the sketch
// rows and its intercept column.
void unpack_sketch_rows(const std::vector<double>& rows, the_Data& sketched, std::vector<double>& intercept)
{
  const int p = sketched.p;
  const std::size_t width = static_cast<std::size_t>(p) + 2;
  for (int b = 0; b < sketched.n; ++b) {
    const double* from = rows.data() + static_cast<std::size_t>(b) * width;
    intercept[b] = from[0];
    for (int j = 0; j < p; ++j) sketched.X.entries[static_cast<std::size_t>(b) * p + j] = from[j + 1];
    sketched.y[b] = from[p + 1];
  }
}

// Least squares on the sketch rows, and its ordinary errors: both sketches'.
std::vector<double> solve_sketch(const the_Data& sketched, const std::vector<double>& intercept, the_Matrix& XtX,
                                 std::vector<double>& Xty, the_Matrix& gram, int threads)
{
  return fit_every_row(sketched, intercept_column_rows{intercept.data()}, XtX, Xty, &gram, threads);
}

coefficient_errors sketch_errors(const the_Data& sketched, const std::vector<double>& intercept,
                                 const std::vector<double>& beta, const the_Matrix& gram)
{
  const intercept_column_rows policy{intercept.data()};
  return ordinary_errors(sketched, sketched.n, [](int) { return true; }, policy, beta, gram);
}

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

std::vector<double> SKETCH_algorithm::solve()
{
  return solve_sketch(sketched, intercept_column, XtX, Xty, fitted_gram, threads);
}

std::vector<double> SKETCH_algorithm::Execute()
{
  sketch_rows();
  return solve();
}

coefficient_errors SKETCH_algorithm::standard_errors(const std::vector<double>& beta)
{
  return sketch_errors(sketched, intercept_column, beta, fitted_gram);
}

int SKETCH_algorithm::rows_used() const { return sketched.n; }

// ---- The count sketch ----------------------------------------------------------------

sketch_place count_sketch_place(std::uint64_t tag, std::uint32_t k)
{
  std::uint64_t product = (tag >> 32) * k;
  if (static_cast<std::uint32_t>(product) < k) {
    const std::uint32_t threshold = static_cast<std::uint32_t>(-k) % k;
    splitmix64 again(tag);
    while (static_cast<std::uint32_t>(product) < threshold) product = (again.next() >> 32) * k;
  }
  return {static_cast<std::uint32_t>(product >> 32), (tag & 1) != 0 ? -1.0 : 1.0};
}

namespace {

// A unit's partial: a record of p+2 values for each bucket it touches, in the order it
// first touches them: the bucket and the intercept's sum in one value (the sum, a whole
// number within +-rows_a_unit, packed below the bucket), then the sums of x and y. So
// a unit hands on no more values than it has.
constexpr double packed_intercepts = 4096;  // more than the 2 rows_a_unit + 1 sums there are
static_assert(packed_intercepts > 2 * rows_a_unit + 1);
double packed_record(std::uint32_t bucket, double intercept)
{
  return static_cast<double>(bucket) * packed_intercepts + (intercept + rows_a_unit);
}
void unpacked_record(double packed, std::size_t& bucket, double& intercept)
{
  const auto whole = static_cast<std::int64_t>(packed);
  const auto per_bucket = static_cast<std::int64_t>(packed_intercepts);
  bucket = static_cast<std::size_t>(whole / per_bucket);
  intercept = static_cast<double>(whole % per_bucket - rows_a_unit);
}

// A worker's table of a unit's buckets: for each of the k buckets the index of its
// record in the unit's partial, or -1, and the buckets the unit touched, to clear.
struct bucket_table {
  std::vector<std::int32_t> record;
  std::vector<std::uint32_t> bucket;  // of each record
};

// Records a unit's partial opens at once, zeroed, so that a new bucket costs no call.
constexpr std::size_t records_a_step = 64;

// Adds `from` to `to`, n entries, four at a time in the lanes of a vector (each entry
// its own sum).
[[gnu::always_inline]] inline void add_entries(const double* from, double* to, std::size_t n)
{
  std::size_t t = 0;
  for (; t + 4 <= n; t += 4) {
    v4d f, v;
    __builtin_memcpy(&f, from + t, sizeof f);
    __builtin_memcpy(&v, to + t, sizeof v);
    v += f;
    __builtin_memcpy(to + t, &v, sizeof v);
  }
  for (; t < n; ++t) to[t] += from[t];
}

class count_sketch_work final : public pass_work {
 public:
  count_sketch_work(int p, int k, std::uint64_t seed)
      : rows(static_cast<std::size_t>(k) * (static_cast<std::size_t>(p) + 2), 0.0), p_(p), k_(k), seed_(seed)
  {
  }

  void start(int workers) override
  {
    tables_.assign(static_cast<std::size_t>(workers), bucket_table{std::vector<std::int32_t>(k_, -1), {}});
  }

  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    bucket_table& table = tables_[static_cast<std::size_t>(unit.worker)];
    const std::size_t width = static_cast<std::size_t>(p_) + 2;
    const the_Data& data = *unit.rows;
    table.bucket.clear();
    // Room for a record a row at most, so that the partial holds no more than the rows.
    const std::size_t most = static_cast<std::size_t>(std::min(data.n, k_));
    partial.reserve(most * width);
    std::int32_t* const record = table.record.data();
    run_best_kernel([&](auto) __attribute__((always_inline)) {
      for (int i = 0; i < data.n; ++i) {
        const sketch_place place =
            count_sketch_place(row_tag(seed_, unit.first_row + i), static_cast<std::uint32_t>(k_));
        std::int32_t& at = record[place.bucket];
        if (at < 0) {
          at = static_cast<std::int32_t>(table.bucket.size());
          table.bucket.push_back(place.bucket);
          if (partial.size() < table.bucket.size() * width)
            partial.resize(std::min(most, table.bucket.size() - 1 + records_a_step) * width, 0.0);
        }
        add_signed_row_lanes(data, i, place.sign, partial.data() + static_cast<std::size_t>(at) * width);
      }
    });
    partial.resize(table.bucket.size() * width);
    for (std::size_t r = 0; r < table.bucket.size(); ++r) {
      partial[r * width] = packed_record(table.bucket[r], partial[r * width]);
      record[table.bucket[r]] = -1;
    }
  }

  void fold(std::int64_t, std::int64_t unit_rows, const std::vector<double>& partial) override
  {
    seen += unit_rows;
    const std::size_t width = static_cast<std::size_t>(p_) + 2;
    run_best_kernel([&](auto) __attribute__((always_inline)) {
      for (std::size_t r = 0; r < partial.size(); r += width) {
        std::size_t bucket = 0;
        double intercept = 0.0;
        unpacked_record(partial[r], bucket, intercept);
        double* to = rows.data() + bucket * width;
        to[0] += intercept;
        add_entries(partial.data() + r + 1, to + 1, width - 1);
      }
    });
  }

  std::vector<double> rows;  // the sketch rows (c, x_0 .. x_{p-1}, y) side by side
  std::int64_t seen = 0;

 private:
  const int p_;
  const int k_;
  const std::uint64_t seed_;
  std::vector<bucket_table> tables_;
};

}  // namespace

count_sketch::count_sketch(row_stream& rows, int k_rows, seed_source seed_from, int fit_threads)
    : sketched(k_rows, rows.p()),
      intercept_column(k_rows, 0.0),
      stream(&rows),
      p(rows.p()),
      k(k_rows),
      threads(std::max(fit_threads, 1)),
      seed(seed_from)
{
}

std::int64_t count_sketch::stream_bytes(int p, int k, std::int64_t, int workers)
{
  const auto table = static_cast<std::int64_t>(k * sizeof(std::int32_t) + rows_a_unit * sizeof(std::uint32_t));
  return bytes_of_doubles(std::int64_t{k} * (p + 2)) + bytes_of_data_set(k, p) + bytes_of_doubles(k) +
         workers * table + bytes_of_doubles(8 * std::int64_t{p + 2} * (p + 2)) + 4096;
}

void count_sketch::sketch_rows()
{
  if (k < 1) return;  // no sketch row: the fit is NaN
  count_sketch_work work(p, k, seed());
  stream->pass(work, "sketch");
  n = work.seen;
  unpack_sketch_rows(work.rows, sketched, intercept_column);
}

std::vector<double> count_sketch::solve()
{
  return solve_sketch(sketched, intercept_column, XtX, Xty, fitted_gram, threads);
}

std::vector<double> count_sketch::Execute()
{
  sketch_rows();
  return solve();
}

coefficient_errors count_sketch::standard_errors(const std::vector<double>& beta)
{
  return sketch_errors(sketched, intercept_column, beta, fitted_gram);
}
