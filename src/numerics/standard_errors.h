#pragma once

#include <limits>
#include <vector>

#include "numerics/data.h"
#include "numerics/group_means.h"
#include "numerics/least_squares.h"

// Standard errors of the coefficients of a fit, computed after it from the rows (or
// sketch rows, or group means) it used, by one rule per kind of fit. None of them
// touches a coefficient: they only read the rows and the estimate.

struct coefficient_errors {
  std::vector<double> se;  // p+1 standard errors, intercept first; NaN where there is none
  // The degrees of freedom of the intervals' Student t quantile; infinite for the
  // normal quantile.
  double degrees_of_freedom = std::numeric_limits<double>::infinity();
};

// The diagonal of the inverse of a Gram matrix given by its lower triangle.
std::vector<double> inverse_diagonal(the_Matrix& XtX);

// Ordinary least squares on every row of `data`, row i with intercept value
// intercepts[i] (1 for ordinary rows): sigma^2 = RSS / (m - p - 1) with the residuals
// y - z'beta over the m rows, and the errors sqrt(sigma^2 (Z'Z)^-1) with Student t on
// m - p - 1 degrees of freedom; NaN when m <= p + 1.
coefficient_errors ordinary_errors(const the_Data& data, const double* intercepts, const std::vector<double>& beta);

// The same with intercept 1 on every row.
coefficient_errors ordinary_errors(const the_Data& data, const std::vector<double>& beta);

// The same over the rows of `data` that `take` takes, with the intercept values of
// `policy` (an unweighted row policy of accumulate_gram): the taken rows are gathered
// first, so that both passes run over them alone.
template <class Take, class Rows>
coefficient_errors ordinary_errors(const the_Data& data, int rows, Take take, const Rows& policy,
                                   const std::vector<double>& beta)
{
  static_assert(!Rows::weighted);
  std::vector<int> taken;
  for (int i = 0; i < rows; ++i)
    if (take(i)) taken.push_back(i);
  std::vector<double> intercepts(taken.size());
  for (std::size_t t = 0; t < taken.size(); ++t) intercepts[t] = policy.intercept(taken[t]);
  if (taken.size() == static_cast<std::size_t>(data.n)) return ordinary_errors(data, intercepts.data(), beta);
  return ordinary_errors(gather_rows(data, taken), intercepts.data(), beta);
}

// Weighted least squares on every row of `sample` (a row drawn twice listed twice),
// row i weighted by weights[i] = 1/pi_i: the sandwich B^-1 (sum w_i^2 e_i^2 z_i z_i') B^-1
// with B = sum w_i z_i z_i' and e_i = y_i - z_i'beta; the normal quantile.
coefficient_errors sandwich_errors(const the_Data& sample, const std::vector<double>& weights,
                                   const std::vector<double>& beta);

// Group means weighted by their counts, from the two sets of p groups as
// accumulate_group_means leaves them (each group's sums divided by the square root of
// its count c, so a row is sqrt(c) (1, xbar) and its response sqrt(c) ybar): sigma^2 =
// sum c (ybar - xbar'beta)^2 / (G - p - 1) over the G non-empty groups, and
// sqrt(sigma^2 (sum c xbar xbar')^-1) with Student t on G - p - 1 degrees of freedom
// (NaN when G <= p + 1).
coefficient_errors group_mean_errors(int p, const group_sums_ref& first, const group_sums_ref& second,
                                     const std::vector<double>& beta);
