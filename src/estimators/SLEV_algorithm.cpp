#include "estimators/SLEV_algorithm.h"

#include <algorithm>
#include <cmath>

#include "numerics/bytes.h"
#include "numerics/least_squares.h"
#include "numerics/leverage.h"
#include "numerics/random.h"

SLEV_algorithm::SLEV_algorithm(the_Data* data, int k_rows, seed_source seed_from, int fit_threads)
    : alpha(1.0),
      data_set(data),
      n(data->n),
      p(data->p),
      k(std::min(k_rows, data->n)),
      seed(seed_from),
      threads(std::max(fit_threads, 1))
{
  if (n != 0) {
    probabilities.assign(n, 0.0);
    cumulative_probabilities.assign(n, 0.0);
  }
  selected.assign(n, false);
}

std::int64_t SLEV_algorithm::scratch_bytes(int rows, int, int)
{
  return 2 * bytes_of_doubles(rows) + cumulative_search::scratch_bytes(rows) + bytes_of_flags(rows);
}

void SLEV_algorithm::compute()
{
  const double S = all_rows_leverages(*data_set, XtX, XtX_inverse, probabilities.data(), threads);
  leverage_sum = S;

  // pi_i = h_i / S: alpha is 1, so no uniform part is mixed in. The 0.0 added first is
  // what the mixing term (1 - alpha) / n is then; it keeps its one effect, that a
  // leverage of -0 gives a probability of +0.
  STUDY_CHECK(alpha == 1.0);
  for (int i = 0; i < n; ++i) probabilities[i] = 0.0 + probabilities[i] / S;

  cumulative_sums(probabilities, cumulative_probabilities);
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
  const row_search search(cumulative_probabilities);
  minimal_standard generator(seed());
  int drawn = 0;
  while (drawn < k) {
    const int row = search.find(generator.uniform());
    if (selected[row]) continue;
    selected[row] = true;
    ++drawn;
  }
}

std::vector<double> SLEV_algorithm::solve()
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  accumulate_gram(
      *data_set, n, [&](int i) { return selected[i]; }, divided_rows{probabilities.data()}, XtX, Xty);
  return solve_normal_equations(XtX, Xty, &fitted_gram);
}

std::vector<double> SLEV_algorithm::Execute()
{
  compute();
  if (drawable_rows < k) return no_estimate(p);
  select();
  return solve();
}

coefficient_errors SLEV_algorithm::standard_errors(const std::vector<double>& beta)
{
  return sandwich_errors(
      *data_set, n, [this](int i) { return selected[i]; }, [this](int i) { return 1.0 / probabilities[i]; }, beta,
      fitted_gram);
}

int SLEV_algorithm::rows_used() const { return static_cast<int>(std::count(selected.begin(), selected.end(), true)); }
