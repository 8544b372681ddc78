#pragma once

#include <ostream>
#include <vector>

#include "numerics/data.h"
#include "numerics/group_means.h"
#include "numerics/standard_errors.h"

// The fit of an averaging method ("new", "VDA") once its two sets of p groups are
// summed: the operations both share, on the class's own group sums and equations.
struct group_mean_fit {
  int p;
  group_sums_ref first;      // the set in the first place of the accumulation
  group_sums_ref second;     // the set in the second place
  the_Matrix& XtX;           // (p+1) x (p+1), lower triangle; accumulated onto
  std::vector<double>& Xty;  // p+1 right-hand sides; accumulated onto

  // Weighted group-mean accumulation of both sets onto XtX and Xty, reporting each
  // empty group to `messages`.
  void compute(std::ostream& messages) const { accumulate_group_means(p, first, second, XtX, Xty, messages); }
  // Coefficients of the normal equations; overwrites XtX and Xty.
  std::vector<double> solve() const;
  // Group-mean errors of `beta` from the groups as compute leaves them.
  coefficient_errors standard_errors(const std::vector<double>& beta) const
  {
    return group_mean_errors(p, first, second, beta);
  }
};
