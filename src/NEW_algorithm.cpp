/*
 * Sorts rows into an upper and a lower group for each predictor, then solves a regression built
 * from the groups' sums. select_and_average fills the counts and sums, compute turns them into XtX
 * and Xty, and solve reads those, so Execute keeps that order.
 */
#include "NEW_algorithm.h"

#include "group_means.h"
#include "least_squares.h"
#include "select.h"

// r comes from all n rows: n = 1000 and p = 4 give 500 / 4 = 125.
NEW_algorithm::NEW_algorithm(the_Data* data)
    : upper_threshold(data->p, 0.0),
      lower_threshold(data->p, 0.0),
      lower_y_sum(data->p, 0.0),
      lower_count(data->p, 0),
      upper_y_sum(data->p, 0.0),
      upper_count(data->p, 0),
      data_set(data),
      n(data->n),
      p(data->p),
      r(data->p > 0 ? (data->n / 2) / data->p : 0)
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  selected.assign(n, false);
  lower_X_sum.init(p, p);
  upper_X_sum.init(p, p);
}

void NEW_algorithm::select_and_average()
{
  std::vector<double> buffer(n, 0.0);
  const the_Matrix& X = data_set->X;
  const group_sums_ref upper{upper_count, upper_y_sum, upper_X_sum};
  const group_sums_ref lower{lower_count, lower_y_sum, lower_X_sum};
  for (int j = 0; j < p; ++j) {
    int count = 0;
    // Rows taken for an earlier column are left out, so a row joins one group at most and the
    // order of the columns matters.
    for (int q = 0; q < n; ++q)
      if (!selected[q]) buffer[count++] = X.entries[q * X.ncol + j];

    const column_cuts cuts = extreme_cuts(buffer.data(), count, r);
    upper_threshold[j] = cuts.upper;
    lower_threshold[j] = cuts.lower;

    for (int q = 0; q < n; ++q) {
      if (selected[q]) continue;
      const double v = X.entries[q * X.ncol + j];
      // Values equal to a cut are taken however many tie, and a row that meets both cuts goes to
      // the upper group.
      if (v >= cuts.upper) {
        selected[q] = true;
        add_row_to_group(*data_set, q, j, upper);
      } else if (v <= cuts.lower) {
        selected[q] = true;
        add_row_to_group(*data_set, q, j, lower);
      }
    }
  }
}

void NEW_algorithm::compute()
{
  accumulate_group_means(p, {lower_count, lower_y_sum, lower_X_sum}, {upper_count, upper_y_sum, upper_X_sum}, XtX,
                         Xty);
}

std::vector<double> NEW_algorithm::solve() { return solve_normal_equations(XtX, Xty); }

std::vector<double> NEW_algorithm::Execute()
{
  select_and_average();
  compute();
  return solve();
}
