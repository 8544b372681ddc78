#include "estimators/UNIFORM_algorithm.h"

#include <algorithm>

#include "numerics/bytes.h"
#include "numerics/least_squares.h"

UNIFORM_algorithm::UNIFORM_algorithm(the_Data* data, int k_rows, rand_stream& draws, int fit_threads)
    : selected(data->n, false),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      stream(&draws),
      threads(std::max(fit_threads, 1))
{
}

std::uint64_t UNIFORM_algorithm::shared_draws(int rows, int) { return shuffle_draws(rows); }

std::int64_t UNIFORM_algorithm::scratch_bytes(int rows, int, int) { return bytes_of_ints(rows) + bytes_of_flags(rows); }

std::int64_t UNIFORM_algorithm::full_scratch_bytes(int rows, int, int) { return bytes_of_flags(rows); }

void UNIFORM_algorithm::select()
{
  STUDY_CHECK(k <= n);
  permutation = shuffled_indices(n, *stream);
  for (int t = 0; t < k; ++t) selected[permutation[t]] = true;
}

void UNIFORM_algorithm::compute() { compute_gram(*data_set, selected, XtX, Xty); }

std::vector<double> UNIFORM_algorithm::solve() { return solve_normal_equations(XtX, Xty, &fitted_gram); }

std::vector<double> UNIFORM_algorithm::Execute()
{
  select();
  compute();
  return solve();
}

std::vector<double> UNIFORM_algorithm::Execute_full()
{
  STUDY_CHECK(k <= n);
  std::fill(selected.begin(), selected.begin() + k, true);
  if (k < n) {
    compute();
  } else {
    // Every row is flagged: the same sums, shared out over the fit's threads.
    XtX.init(p + 1, p + 1);
    Xty.assign(p + 1, 0.0);
    accumulate_gram_every_row(*data_set, unit_rows{}, XtX, Xty, threads);
  }
  return solve();
}

coefficient_errors UNIFORM_algorithm::robust_errors(const std::vector<double>& beta)
{
  return ::robust_errors(*data_set, n, [&](int i) { return selected[i]; }, beta, fitted_gram);
}

coefficient_errors UNIFORM_algorithm::standard_errors(const std::vector<double>& beta)
{
  return ordinary_errors(*data_set, n, [&](int i) { return selected[i]; }, unit_rows{}, beta, fitted_gram);
}

int UNIFORM_algorithm::rows_used() const { return static_cast<int>(std::count(selected.begin(), selected.end(), true)); }
