/*
 * Turns each group into one weighted row, led by the root of its count, and adds the rows'
 * cross-products to the normal equations. The sums stay scaled for the later error computation, so
 * accumulating the same sums twice would scale them twice. Solving overwrites the equations and so
 * comes last.
 */
#include "numerics/group_means.h"

#include "numerics/group_mean_fit.h"
#include "numerics/least_squares.h"

#include <cmath>
#include <ostream>

namespace {

// Divides each group's sums by the square root of its count; returns the roots.
std::vector<double> scale_groups(int p, group_sums_ref group, std::ostream& messages)
{
  std::vector<double> w(p, 0.0);
  for (int i = 0; i < p; ++i) {
    w[i] = std::sqrt(static_cast<double>(group.count[i]));
    // An empty group's sums stay undivided, since 0/0 would carry NaN into the equations.
    if (group.count[i] != 0) {
      // A sum over the root of n is the root of n times the mean: 4 rows summing to 20 give 10.
      group.y_sum[i] = group.y_sum[i] / w[i];
      double* sum = group.X_sum.entries.data() + static_cast<std::size_t>(i) * group.X_sum.ncol;
      for (int c = 0; c < p; ++c) sum[c] = sum[c] / w[i];
    } else {
      messages << "No averaging data ???" << std::endl;
    }
  }
  return w;
}

}  // namespace

std::vector<double> group_mean_fit::solve() const { return solve_normal_equations(XtX, Xty); }

void accumulate_group_means(int p, group_sums_ref first, group_sums_ref second, the_Matrix& XtX,
                            std::vector<double>& Xty, std::ostream& messages)
{
  const std::vector<double> wo = scale_groups(p, first, messages);
  const std::vector<double> we = scale_groups(p, second, messages);
  const int m = XtX.ncol;
  double* A = XtX.entries.data();
  double* b = Xty.data();
  for (int i = 0; i < p; ++i) {
    const double* So = first.X_sum.entries.data() + static_cast<std::size_t>(i) * first.X_sum.ncol;
    const double* Se = second.X_sum.entries.data() + static_cast<std::size_t>(i) * second.X_sum.ncol;
    const double Yo = first.y_sum[i];
    const double Ye = second.y_sum[i];
    // Adds both groups' row counts, up to rounding.
    A[0] += (we[i] * we[i] + wo[i] * wo[i]);
    b[0] += (we[i] * Ye + Yo * wo[i]);
    for (int t = 1; t <= p; ++t) {
      A[t * m] += (we[i] * Se[t - 1] + So[t - 1] * wo[i]);
      b[t] += (Se[t - 1] * Ye + So[t - 1] * Yo);
      // Stops at the diagonal, leaving the upper triangle unwritten.
      for (int u = 1; u <= t; ++u) A[t * m + u] += (Se[t - 1] * Se[u - 1] + So[t - 1] * So[u - 1]);
    }
  }
}
