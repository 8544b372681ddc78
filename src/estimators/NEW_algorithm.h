#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "io/row_stream.h"
#include "numerics/data.h"
#include "numerics/group_mean_fit.h"
#include "numerics/group_means.h"
#include "numerics/standard_errors.h"

// Least squares on 2p weighted group means, the groups chosen column by column by
// extreme values: among the rows no earlier column took, the r rows with the largest
// values of column j form upper group j and the r with the smallest lower group j
// ("new"). Draws nothing from any random stream.
class NEW_algorithm {
 public:
  std::vector<bool> selected;           // n flags: set when a row joins a group; a flagged row is no candidate
  std::vector<double> upper_threshold;  // p cuts: a candidate at or above joins upper group j
  std::vector<double> lower_threshold;  // p cuts: a candidate at or below joins lower group j
  the_Matrix XtX;                       // (p+1) x (p+1), lower triangle; built by compute onto the constructor's zeros
  std::vector<double> Xty;              // p+1 right-hand sides; built by compute
  the_Matrix lower_X_sum;               // p x p: row j sums the X rows of lower group j; scaled in place by compute
  std::vector<double> lower_y_sum;      // sum of y over lower group j; scaled in place by compute
  std::vector<int> lower_count;         // rows in lower group j
  the_Matrix upper_X_sum;               // p x p: row j sums the X rows of upper group j; scaled in place by compute
  std::vector<double> upper_y_sum;      // sum of y over upper group j; scaled in place by compute
  std::vector<int> upper_count;         // rows in upper group j
  the_Data* data_set;                   // the data set fitted; not owned, never changed
  int n;                                // data_set->n
  int p;                                // data_set->p
  int r;                                // rows per group: (n / 2) / p, 0 when p = 0
  std::ostream* messages;               // where compute reports an empty group; not owned
  int threads;                          // threads the fit may use inside it; at least 1
  empty_group_rule empty_groups;        // how Execute meets an empty group: as the study specifies by default

  explicit NEW_algorithm(the_Data* data, std::ostream& messages = std::cout, int threads = 1,
                         empty_group_rule empty_groups = {});

  // The bytes a fit allocates besides its data set, on `rows` rows of p predictors:
  // the flags, the column copy of the selection and each row's group.
  static std::int64_t scratch_bytes(int rows, int p, int k);

  // Finds the two cuts of each column among its candidates and adds every candidate
  // at or beyond a cut to its group at once, the upper cut compared first. On the
  // fit's threads the passes over the rows are shared out, and the groups' sums a
  // column at a time; the selections stay on one.
  void select_and_average();
  // Weighted group-mean accumulation, lower groups in the first place, upper second.
  void compute();
  // Coefficients of the normal equations; overwrites XtX and Xty.
  std::vector<double> solve();
  // The rows of the last fit's system: its non-empty groups, one mean each.
  int rows_used() const;
  // select_and_average, compute, solve. When empty groups are explained and one is
  // empty, NaN coefficients instead of the solve, and one line on messages naming
  // each empty group.
  std::vector<double> Execute();
  // compute and solve on the groups as select_and_average leaves them, or NaN and the
  // line on messages for an empty group, as Execute explains it.
  std::vector<double> fit_groups();
  // Group-mean errors of `beta` from the groups as compute leaves them, after a fit.
  coefficient_errors standard_errors(const std::vector<double>& beta);

 private:
  // The shared group-mean fit on the lower groups (first place) and upper groups.
  group_mean_fit groups();
  // The empty groups after select_and_average, named ("the lower group of x2").
  std::vector<std::string> empty_group_names() const;
};

// "new" on a row stream, its rows never held: column by column, the cuts of the
// candidates (the rows no earlier column's groups took) found exactly by histograms of
// their values' leading bits, a pass a level, until the rows of the bin that holds a
// cut are few enough to collect in one more pass (usually two passes a column); then
// the groups' counts and sums in one pass, each unit's from zero, the units' added in
// row order; then the class's fit of the groups. The cuts, groups and fit are the
// class's rule; only the order of the sums is the stream's. With the rows in memory,
// each row's group so far and each unit's candidates are kept (6 bytes a row), so that
// a pass reads the candidates only and tests them on the last column's cuts only.
class NEW_stream {
 public:
  NEW_stream(row_stream& rows, std::ostream& messages, empty_group_rule empty_groups, bool rows_in_memory = false);
  std::vector<double> Execute();
  coefficient_errors standard_errors(const std::vector<double>& beta) { return groups_.standard_errors(beta); }
  int rows_used() const { return groups_.rows_used(); }
  // The cuts, the groups' counts and sums, as the class holds them.
  const NEW_algorithm& groups() const { return groups_; }
  // The bytes its fit holds on p predictors with `workers` threads, besides the stream's.
  static std::int64_t stream_bytes(int p, int workers);

 private:
  row_stream& rows_;
  the_Data no_rows_;       // the class's data set: the groups are summed from the stream
  NEW_algorithm groups_;   // the cuts, the groups' sums and the fit
  bool keep_groups_;       // whether each row's group is kept between passes
};
