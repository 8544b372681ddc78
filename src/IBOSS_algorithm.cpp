/*
 * Fits least squares to a subset of the rows picked by extreme predictor values. select marks the
 * rows, compute builds XtX and Xty from the marked ones and solve reads those, so they run in that
 * order.
 */
#include "IBOSS_algorithm.h"

#include "least_squares.h"
#include "select.h"

// Integer division rounds r down: k_rows = 100 and p = 3 give 50 / 3 = 16.
IBOSS_algorithm::IBOSS_algorithm(the_Data* data, int k_rows)
    : upper_threshold(data->p, 0.0),
      lower_threshold(data->p, 0.0),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      r(data->p > 0 ? (k_rows / 2) / data->p : 0)
{
  selected.assign(n, false);
}

void IBOSS_algorithm::select()
{
  selected.assign(n, false);
  const the_Matrix& X = data_set->X;
  extreme_value_columns columns(X.entries.data(), X.ncol, n, p);
  std::vector<int> group_of(n, -1);
  columns.select(selected, r, upper_threshold, lower_threshold, group_of);
}

void IBOSS_algorithm::compute() { compute_gram(*data_set, selected, XtX, Xty); }

std::vector<double> IBOSS_algorithm::solve() { return solve_normal_equations(XtX, Xty); }

// Keeps the subset's slopes, beta[1] to beta[p], and resets the intercept from the means of all n
// rows: a y mean of 10, one x mean of 2 and slope 3 give 10 - 2 * 3 = 4.
void IBOSS_algorithm::adjust_beta_0(std::vector<double>& beta)
{
  const double N = static_cast<double>(n);
  const the_Matrix& X = data_set->X;
  std::vector<double> mean(p, 0.0);
  double y_mean = 0.0;
  for (int i = 0; i < n; ++i) y_mean += data_set->y[i];
  y_mean /= N;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j) mean[j] += X.entries[i * X.ncol + j];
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
  select();
  compute();
  std::vector<double> beta = solve();
  adjust_beta_0(beta);
  return beta;
}
