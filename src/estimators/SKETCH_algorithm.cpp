#include "estimators/SKETCH_algorithm.h"

#include <algorithm>
#include <cmath>

#include "numerics/bytes.h"
#include "numerics/least_squares.h"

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

}  // namespace

void SKETCH_algorithm::sketch_rows()
{
  const the_Data& data = *data_set;
  if (k < 1) return;  // no sketch row: the fit is NaN
  if (kind == sketch::count) {
    count_sketch();
    return;
  }
  polar_normal normal;
  const double root_k = std::sqrt(static_cast<double>(k));
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < k; ++b) add_scaled_row(data, i, normal.next(generator) / root_k, sketched, intercept_column.data(), b);
}

void SKETCH_algorithm::count_sketch()
{
  // The sketch rows (c, x_0 .. x_{p-1}, y) side by side, so that a data row's terms
  // land in one or two cache lines.
  const the_Data& data = *data_set;
  const std::size_t width = static_cast<std::size_t>(p) + 2;
  std::vector<double> rows(static_cast<std::size_t>(k) * width, 0.0);
  for (int i = 0; i < n; ++i) {
    const int bucket = static_cast<int>(generator.below(static_cast<std::uint32_t>(k)));
    const double s = generator.coin() ? -1.0 : 1.0;
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    double* to = rows.data() + static_cast<std::size_t>(bucket) * width;
    to[0] += s;
    for (int j = 0; j < p; ++j) to[j + 1] += s * x[j];
    to[p + 1] += s * data.y[i];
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
  return fit_every_row(sketched, intercept_column_rows{intercept_column.data()}, XtX, Xty, &fitted_gram);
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
