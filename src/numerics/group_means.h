#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "numerics/data.h"

// The sums of p groups of rows: group g's row count, response sum and predictor sums
// (row g of X_sum, one column per predictor).
struct group_sums_ref {
  std::vector<int>& count;
  std::vector<double>& y_sum;
  the_Matrix& X_sum;
};

// How an averaging fit meets an empty group. As the study specifies, by default: the
// accumulation writes its message for the group, and the solve gives what the other
// groups allow. Explained (the tools on the user's data): the fit gives NaN
// coefficients and one line on its messages naming the group and its column.
struct empty_group_rule {
  bool explained = false;
  const std::vector<std::string>* column_names = nullptr;  // the predictors' names; x1, x2, ... when null

  // The name of predictor column j for such a line.
  std::string column(int j) const
  {
    if (column_names && j < static_cast<int>(column_names->size())) return (*column_names)[j];
    return "x" + std::to_string(j + 1);
  }
};

// Adds row q of the data set to group g: one more row, y[q] to its response sum and
// X(q, c) to its predictor sum c, for c = 0..p-1.
inline void add_row_to_group(const the_Data& data, int q, int g, group_sums_ref group)
{
  const int p = data.p;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(q) * data.X.ncol;
  double* sum = group.X_sum.entries.data() + static_cast<std::size_t>(g) * group.X_sum.ncol;
  group.count[g] += 1;
  group.y_sum[g] += data.y[q];
  for (int c = 0; c < p; ++c) sum[c] += x[c];
}

// Weighted group-mean accumulation over two sets of p groups ("first" takes the
// place of the odd blocks or lower groups, "second" of the even blocks or upper
// groups). Scales each set's sums in place by the square root of the group's count,
// first set before second, writing "No averaging data ???" to `messages` (and
// flushing it) for each empty group;
// then adds, group by group, (second term + first term) to every lower-triangle
// element of XtX and to Xty. Nothing is reset first. Under a rule that drops aliased
// columns the rows are taken about a shift (least_squares.h), which XtX records.
void accumulate_group_means(int p, group_sums_ref first, group_sums_ref second, the_Matrix& XtX,
                            std::vector<double>& Xty, std::ostream& messages);
