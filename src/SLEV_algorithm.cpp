#include "SLEV_algorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "least_squares.h"
#include "random.h"

SLEV_algorithm::SLEV_algorithm(the_Data* data, int k_rows, nanosecond_clock clock)
    : alpha(1.0), data_set(data), n(data->n), p(data->p), k(std::min(k_rows, data->n)), seed_clock(clock)
{
  if (n != 0) {
    probabilities.assign(n, 0.0);
    cumulative_probabilities.assign(n, 0.0);
  }
  selected.assign(n, false);
}

void SLEV_algorithm::compute()
{
  XtX.init(p + 1, p + 1);
  XtX_inverse.init(p + 1, p + 1);
  std::vector<double> no_response;
  accumulate_gram</*with_response=*/false>(*data_set, n, [](int) { return true; }, unit_rows{}, XtX, no_response);
  const int m = XtX.ncol;
  for (int i = 0; i <= p; ++i)
    for (int j = i + 1; j <= p; ++j) XtX.entries[i * m + j] = XtX.entries[j * m + i];

  Matrix_inverse(XtX, XtX_inverse);

  const double* B = XtX_inverse.entries.data();
  const the_Matrix& X = data_set->X;
  double S = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* x = &X.entries[static_cast<std::size_t>(i) * X.ncol];
    double h = B[0];
    for (int a = 0; a < p; ++a) h += (x[a] + x[a]) * B[a + 1];
    for (int a = 0; a < p; ++a) {
      h += (x[a] * x[a]) * B[(a + 1) * m + (a + 1)];
      for (int b = a + 1; b < p; ++b) h += ((x[a] + x[a]) * x[b]) * B[(a + 1) * m + (b + 1)];
    }
    probabilities[i] = h;
    S += h;
  }
  leverage_sum = S;

  const double uniform_part = (1.0 - alpha) / static_cast<double>(n);
  for (int i = 0; i < n; ++i) probabilities[i] = uniform_part + (probabilities[i] * alpha) / S;

  if (n > 0) cumulative_probabilities[0] = probabilities[0];
  for (int i = 1; i < n; ++i) cumulative_probabilities[i] = cumulative_probabilities[i - 1] + probabilities[i];
  drawable_rows = count_drawable_rows();
}

// A singular or numerically singular Gram matrix gives leverages that are not finite
// or negative; with them the cumulative sums are not ordered and too few rows may be
// reachable for the drawing loop ever to end. With finite, non-negative probabilities,
// row i can be drawn when some u in [0, 1) has c[i-1] <= u < c[i], and the last row
// also takes every u at or above c[n-1].
int SLEV_algorithm::count_drawable_rows() const
{
  const bool usable = std::all_of(probabilities.begin(), probabilities.end(),
                                  [](double pi) { return std::isfinite(pi) && pi >= 0.0; });
  if (!usable) return 0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const double below = i == 0 ? 0.0 : cumulative_probabilities[i - 1];
    if (below < 1.0 && (cumulative_probabilities[i] > below || i == n - 1)) ++count;
  }
  return count;
}

int SLEV_algorithm::find_index(double u)
{
  const std::vector<double>& c = cumulative_probabilities;
  int lo = 0;
  int hi = n - 1;
  for (;;) {
    const int mid = (lo + hi) / 2;
    if (u < c[mid])
      hi = mid;
    else
      lo = mid;
    if (lo == hi) return lo;
    if (lo + 1 == hi) break;
  }
  return u < c[lo] ? lo : hi;
}

void SLEV_algorithm::select()
{
  if (drawable_rows < k) return;
  minimal_standard generator(static_cast<std::uint64_t>(seed_clock()));
  int drawn = 0;
  while (drawn < k) {
    const int row = find_index(generator.uniform());
    if (selected[row]) continue;
    selected[row] = true;
    ++drawn;
  }
}

namespace {

// Drawn rows: every term is the plain product divided by the row's probability.
struct inverse_probability_rows {
  static constexpr bool weighted = true;
  const double* pi;
  double intercept(int) const { return 1.0; }
  double weight(int i) const { return pi[i]; }
};

}  // namespace

std::vector<double> SLEV_algorithm::solve()
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  accumulate_gram(
      *data_set, n, [&](int i) { return selected[i]; }, inverse_probability_rows{probabilities.data()}, XtX, Xty);
  return solve_normal_equations(XtX, Xty);
}

std::vector<double> SLEV_algorithm::Execute()
{
  compute();
  if (drawable_rows < k) return std::vector<double>(p + 1, std::numeric_limits<double>::quiet_NaN());
  select();
  return solve();
}
