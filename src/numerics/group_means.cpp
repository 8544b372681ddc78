/*
 * Turns two sets of per-group sums into normal equations in which each non-empty group counts as
 * one row, its means weighted by the square root of its row count. The sums are first scaled in
 * place, then optionally taken about a shift, then added to XtX and Xty. The scaling stays in the
 * caller's groups, so accumulating the same groups twice without refilling them would divide them
 * twice. The solve overwrites XtX and Xty and so comes last.
 */
#include "numerics/group_means.h"

#include "numerics/group_mean_fit.h"
#include "numerics/least_squares.h"

#include <cmath>
#include <ostream>
#include <utility>

namespace {

// Divides each group's sums by the square root of its count; returns the roots.
std::vector<double> scale_groups(int p, group_sums_ref group, std::ostream& messages)
{
  std::vector<double> w(p, 0.0);
  for (int i = 0; i < p; ++i) {
    w[i] = std::sqrt(static_cast<double>(group.count[i]));
    // With 4 rows summing to 20, the root is 2 and the sum becomes 10, which is 2 times the mean
    // 5. An empty group keeps weight 0, and skipping the division avoids 0/0.
    if (group.count[i] != 0) {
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
  // Under a rule that drops aliased columns, the rows sqrt(c) (1, xbar) and their
  // responses about the means of the groups' rows weighted by their intercepts, as
  // least_squares.h shifts rows that carry intercept values of their own.
  std::vector<double> shift;
  if (const aliasing_rule* rule = current_aliasing_rule(); rule && rule->drops()) {
    shift.assign(static_cast<std::size_t>(p) + 1, 0.0);
    double weight = 0.0;
    for (int i = 0; i < p; ++i)
      for (const auto& [set, w] : {std::pair{&first, &wo}, std::pair{&second, &we}}) {
        if (set->count[i] == 0) continue;
        weight += (*w)[i];
        for (int c = 0; c < p; ++c) shift[c] += set->X_sum.entries[static_cast<std::size_t>(i) * set->X_sum.ncol + c];
        shift[p] += set->y_sum[i];
      }
    for (double& v : shift) {
      // Scaled sums 10 and 30 with roots 2 and 3 give 40 / 5 = 8, and the shifted values -6 and 6
      // then cancel. With every group empty the weight is 0 and so is the shift.
      v = weight > 0.0 ? v / weight : 0.0;
      if (!std::isfinite(v)) v = 0.0;
    }
    XtX.shift = shift;
  }
  // The shifted rows go into buffers because the groups' own sums must stay unshifted for later
  // readers.
  std::vector<double> so(static_cast<std::size_t>(p)), se(static_cast<std::size_t>(p));
  for (int i = 0; i < p; ++i) {
    const double* So = first.X_sum.entries.data() + static_cast<std::size_t>(i) * first.X_sum.ncol;
    const double* Se = second.X_sum.entries.data() + static_cast<std::size_t>(i) * second.X_sum.ncol;
    double Yo = first.y_sum[i];
    double Ye = second.y_sum[i];
    if (!shift.empty()) {
      for (int c = 0; c < p; ++c) {
        so[c] = So[c] - wo[i] * shift[c];
        se[c] = Se[c] - we[i] * shift[c];
      }
      So = so.data();
      Se = se.data();
      Yo = Yo - wo[i] * shift[p];
      Ye = Ye - we[i] * shift[p];
    }
    A[0] += (we[i] * we[i] + wo[i] * wo[i]);
    b[0] += (we[i] * Ye + Yo * wo[i]);
    for (int t = 1; t <= p; ++t) {
      A[t * m] += (we[i] * Se[t - 1] + So[t - 1] * wo[i]);
      b[t] += (Se[t - 1] * Ye + So[t - 1] * Yo);
      for (int u = 1; u <= t; ++u) A[t * m + u] += (Se[t - 1] * Se[u - 1] + So[t - 1] * So[u - 1]);
    }
  }
}
