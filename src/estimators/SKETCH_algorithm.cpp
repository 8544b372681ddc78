#include "estimators/SKETCH_algorithm.h"

#include <cmath>

#include "numerics/least_squares.h"

SKETCH_algorithm::SKETCH_algorithm(the_Data* data, int k_rows, sketch which, seed_source seed)
    : sketched(k_rows, data->p),
      intercept_column(k_rows, 0.0),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      kind(which),
      generator(seed())
{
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
    for (int i = 0; i < n; ++i) {
      const int b = static_cast<int>(generator.below(static_cast<std::uint32_t>(k)));
      const double s = generator.coin() ? -1.0 : 1.0;
      add_scaled_row(data, i, s, sketched, intercept_column.data(), b);
    }
    return;
  }
  polar_normal normal;
  const double root_k = std::sqrt(static_cast<double>(k));
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < k; ++b) add_scaled_row(data, i, normal.next(generator) / root_k, sketched, intercept_column.data(), b);
}

std::vector<double> SKETCH_algorithm::solve()
{
  return fit_every_row(sketched, intercept_column_rows{intercept_column.data()}, XtX, Xty);
}

std::vector<double> SKETCH_algorithm::Execute()
{
  sketch_rows();
  return solve();
}
