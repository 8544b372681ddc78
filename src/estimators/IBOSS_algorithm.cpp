#include "estimators/IBOSS_algorithm.h"

#include <algorithm>
#include <limits>

#include "numerics/least_squares.h"
#include "numerics/select.h"
#include "numerics/shares.h"

IBOSS_algorithm::IBOSS_algorithm(the_Data* data, int k_rows, int fit_threads, tie_rule tie_rule_of_fit,
                                 seed_source seed_from)
    : upper_threshold(data->p, 0.0),
      lower_threshold(data->p, 0.0),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      r(data->p > 0 ? (k_rows / 2) / data->p : 0),
      threads(std::max(fit_threads, 1)),
      ties(tie_rule_of_fit),
      seed(seed_from)
{
  selected.assign(n, false);
}

int IBOSS_algorithm::minimum_k(int p) { return 2 * p; }

std::int64_t IBOSS_algorithm::scratch_bytes(int rows, int p, int k)
{
  const int r = p > 0 ? (k / 2) / p : 0;
  return bytes_of_flags(rows) + extreme_value_columns::scratch_bytes(rows, p, r);
}

namespace {

// The selection of select on the fit's threads; with `totals`, also each column's sum
// over all rows in row order from the column copy, a column to a thread at a time.
void select_rows(IBOSS_algorithm& fit, std::vector<double>* totals)
{
  fit.selected.assign(fit.n, false);
  const design_matrix& X = fit.data_set->X;
  extreme_value_columns columns(X.entries.data(), X.ncol, fit.n, fit.p, fit.threads);
  if (fit.ties == tie_rule::exact) {
    splitmix64 generator(fit.seed());
    columns.select_exactly(fit.selected, fit.r, fit.upper_threshold, fit.lower_threshold, generator);
  } else {
    columns.select(fit.selected, fit.r, fit.upper_threshold, fit.lower_threshold, nullptr, fit.threads);
  }
  if (!totals) return;
  totals->assign(fit.p, 0.0);
  run_in_chunks(fit.p, fit.threads, 1, [&](int, std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
      const double* values = columns.column(static_cast<int>(j));
      double sum = 0.0;
      for (int q = 0; q < fit.n; ++q) sum += values[q];
      (*totals)[j] = sum;
    }
  });
}

}  // namespace

void IBOSS_algorithm::select()
{
  column_totals.clear();
  select_rows(*this, nullptr);
}

int IBOSS_algorithm::rows_used() const { return static_cast<int>(std::count(selected.begin(), selected.end(), true)); }

void IBOSS_algorithm::compute() { compute_gram(*data_set, selected, XtX, Xty); }

std::vector<double> IBOSS_algorithm::solve() { return solve_normal_equations(XtX, Xty, &fitted_gram); }

namespace {

// Running sums of each column of X over rows 0..n-1 in increasing order. Eight
// columns are summed in local accumulators, which the compiler keeps in registers.
std::vector<double> column_sums(const double* X, int stride, int n, int p)
{
  std::vector<double> sum(p, 0.0);
  if (p == 8) {
    double s[8] = {};
    for (int i = 0; i < n; ++i) {
      const double* row = X + static_cast<std::size_t>(i) * stride;
      for (int j = 0; j < 8; ++j) s[j] += row[j];
    }
    std::copy(s, s + 8, sum.begin());
  } else {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j) sum[j] += X[static_cast<std::size_t>(i) * stride + j];
  }
  return sum;
}

}  // namespace

void IBOSS_algorithm::adjust_beta_0(std::vector<double>& beta)
{
  const double N = static_cast<double>(n);
  const design_matrix& X = data_set->X;
  double y_mean = 0.0;
  for (int i = 0; i < n; ++i) y_mean += data_set->y[i];
  y_mean /= N;
  std::vector<double> mean = column_totals.empty() ? column_sums(X.entries.data(), X.ncol, n, p) : column_totals;
  for (int j = 0; j < p; ++j) mean[j] /= N;

  beta[0] = y_mean;
  for (int j = 0; j < p; ++j) beta[0] = beta[0] - mean[j] * beta[j + 1];
}

std::vector<double> IBOSS_algorithm::Execute()
{
  select();
  compute();
  return solve();
}

std::vector<double> IBOSS_algorithm::Execute_adjust()
{
  // On threads, the column sums come from the selection's column copy.
  if (threads > 1) {
    select_rows(*this, &column_totals);
  } else {
    select();
  }
  compute();
  std::vector<double> beta = solve();
  adjust_beta_0(beta);
  return beta;
}

coefficient_errors IBOSS_algorithm::standard_errors(const std::vector<double>& beta)
{
  return ordinary_errors(*data_set, n, [&](int i) { return selected[i]; }, unit_rows{}, beta, fitted_gram);
}

coefficient_errors IBOSS_algorithm::robust_errors(const std::vector<double>& beta)
{
  return ::robust_errors(*data_set, n, [&](int i) { return selected[i]; }, beta, fitted_gram);
}

namespace {

// The errors of the adjusted fit: the slopes' as they came, none for the intercept.
coefficient_errors without_intercept(coefficient_errors errors)
{
  const double none = std::numeric_limits<double>::quiet_NaN();
  const int m = errors.covariance.ncol;
  for (int j = 0; j < m; ++j) errors.covariance.entries[j] = errors.covariance.entries[j * m] = none;
  errors_from_covariance(errors);
  return errors;
}

}  // namespace

coefficient_errors IBOSS_algorithm::standard_errors_adjusted(const std::vector<double>& beta)
{
  return without_intercept(standard_errors(beta));
}

coefficient_errors IBOSS_algorithm::robust_errors_adjusted(const std::vector<double>& beta)
{
  return without_intercept(robust_errors(beta));
}
