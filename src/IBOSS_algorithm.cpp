#include "IBOSS_algorithm.h"

#include "least_squares.h"
#include "select.h"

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
  std::vector<double> buffer(n, 0.0);
  if (p < 1) return;
  const the_Matrix& X = data_set->X;
  for (int j = 0; j < p; ++j) {
    int count = 0;
    for (int i = 0; i < n; ++i)
      if (!selected[i]) buffer[count++] = X.entries[i * X.ncol + j];

    const column_cuts cuts = extreme_cuts(buffer.data(), count, r);
    upper_threshold[j] = cuts.upper;
    lower_threshold[j] = cuts.lower;

    for (int i = 0; i < n; ++i) {
      if (selected[i]) continue;
      const double v = X.entries[i * X.ncol + j];
      if (v >= cuts.upper || v <= cuts.lower) selected[i] = true;
    }
  }
}

void IBOSS_algorithm::compute() { compute_gram(*data_set, selected, XtX, Xty); }

std::vector<double> IBOSS_algorithm::solve() { return solve_normal_equations(XtX, Xty); }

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
