#pragma once

#include <limits>
#include <vector>

#include "numerics/data.h"
#include "numerics/group_means.h"
#include "numerics/least_squares.h"

// Standard errors of the coefficients of a fit, computed after it from the rows (or
// sketch rows, or group means) it used, by one rule per kind of fit. None of them
// touches a coefficient: they only read the rows and the estimate. Under a rule that
// drops aliased columns (least_squares.h), a rule's Gram matrix gives the columns it
// counts: an aliased coefficient (its estimate 0 as the solver leaves it) has no error
// and NaN in its row and column of the covariance, and the degrees of freedom count
// the kept coefficients only, as lm's df.residual does.

struct coefficient_errors {
  std::vector<double> se;  // p+1 standard errors, intercept first; NaN where there is none
  // The degrees of freedom of the intervals' Student t quantile; infinite for the
  // normal quantile.
  double degrees_of_freedom = std::numeric_limits<double>::infinity();
  // The (p+1) x (p+1) covariance of the estimate by the same rule: se holds the roots
  // of its diagonal. NaN in the row and column of a coefficient without an error.
  the_Matrix covariance;
};

// The roots of the covariance's diagonal into se.
void errors_from_covariance(coefficient_errors& errors);

// NaN in the row and column and the error of each aliased coefficient.
void mark_aliased(coefficient_errors& errors, const std::vector<bool>& aliased);

// The diagonal of the inverse of a Gram matrix given by its lower triangle.
std::vector<double> inverse_diagonal(const the_Matrix& XtX);

// sqrt(rss / (m - p - 1) * diag((Z'Z)^-1)) from Z'Z given by its lower triangle, with
// Student t on m - p - 1 degrees of freedom; NaN when m <= p + 1 (p + 1 the kept
// coefficients).
coefficient_errors errors_from_residuals(const the_Matrix& gram, double rss, long long m);

// y - (c beta(0) + x'beta(1..p)) of row i, c its intercept value.
inline double residual(const the_Data& data, int i, double c, const std::vector<double>& beta)
{
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  double fitted = c * beta[0];
  for (int j = 0; j < data.p; ++j) fitted += x[j] * beta[j + 1];
  return data.y[i] - fitted;
}

// Ordinary least squares on the m rows of `data` that `take` takes (an unweighted row
// policy of accumulate_gram gives their intercept values), given `gram`, their Gram
// matrix as the fit accumulated it: sigma^2 = RSS / (m - p - 1) with the residuals
// y - z'beta, and the errors sqrt(sigma^2 (Z'Z)^-1) with Student t on m - p - 1
// degrees of freedom; NaN when m <= p + 1. One pass over the taken rows.
template <class Take, class Rows>
coefficient_errors ordinary_errors(const the_Data& data, int rows, Take take, const Rows& policy,
                                   const std::vector<double>& beta, const the_Matrix& gram)
{
  static_assert(!Rows::weighted);
  double rss = 0.0;
  long long m = 0;
  for (int i = 0; i < rows; ++i) {
    if (!take(i)) continue;
    const double e = residual(data, i, policy.intercept(i), beta);
    rss += e * e;
    ++m;
  }
  return errors_from_residuals(gram, rss, m);
}

// The same on every row of `data`, intercept 1.
coefficient_errors ordinary_errors(const the_Data& data, const std::vector<double>& beta, const the_Matrix& gram);

// The rows of a sandwich's meat: intercept 1, every term multiplied by w_i^2 e_i^2.
template <class Weight>
struct meat_rows {
  static constexpr bool weighted = true;
  static constexpr bool divides = false;
  const the_Data* data;
  const std::vector<double>* beta;
  Weight weight_of;
  double intercept(int) const { return 1.0; }
  double weight(int i) const
  {
    const double w = weight_of(i);
    const double e = residual(*data, i, 1.0, *beta);
    return (w * w) * (e * e);
  }
};

// B^-1 M B^-1 from B and M given by their lower triangles, each element
// sum_a B^-1(i,a) (sum_b M(a,b) B^-1(b,j)), and its diagonal's roots.
coefficient_errors sandwich_of(const the_Matrix& bread, the_Matrix meat);

// Weighted least squares on the rows that `take` takes, row i weighted by weight(i) =
// 1/pi_i (a row drawn twice listed twice), given `bread` = sum w_i z_i z_i' as the fit
// accumulated it: the sandwich B^-1 (sum w_i^2 e_i^2 z_i z_i') B^-1 with e_i = y_i -
// z_i'beta, and the normal quantile. One pass over the taken rows.
template <class Take, class Weight>
coefficient_errors sandwich_errors(const the_Data& data, int rows, Take take, Weight weight,
                                   const std::vector<double>& beta, const the_Matrix& bread)
{
  the_Matrix meat;
  meat.init(data.p + 1, data.p + 1);
  std::vector<double> no_response;
  accumulate_gram</*with_response=*/false>(data, rows, take, meat_rows<Weight>{&data, &beta, weight}, meat,
                                           no_response);
  return sandwich_of(bread, meat);
}

// The sandwich of m rows scaled by m / (m - c), with Student t on m - c degrees of
// freedom (NaN when m <= c), c the kept coefficients of its bread.
coefficient_errors hc1_of(coefficient_errors sandwich, long long m, int c);

// The errors of a fit weighted by 1/pi of `draws` draws with replacement for the model's
// parameter: its sandwich, the spread about the full fit of the rows, plus that full
// fit's variance, the inverse of the full data's information, estimated as draws times
// the inverse of `weighted_information`, the draws' information weighted by 1/pi (which
// estimates draws times the full data's).
coefficient_errors with_full_fit_variance(coefficient_errors sandwich, const the_Matrix& weighted_information,
                                          double draws);

// The same factor on the sandwich of a fit by IRLS, whose intervals keep the normal
// quantile.
coefficient_errors glm_hc1_of(coefficient_errors sandwich, long long m, int c);

// Ordinary least squares on the m rows of `data` that `take` takes (intercept 1),
// given `gram`, their Gram matrix as the fit accumulated it, with the errors robust to
// unequal variances (HC1): (Z'Z)^-1 (sum e_i^2 z_i z_i') (Z'Z)^-1 * m / (m - p - 1),
// each element of the sandwich scaled, with Student t on m - p - 1 degrees of
// freedom; NaN when m <= p + 1. One pass over the taken rows.
template <class Take>
coefficient_errors robust_errors(const the_Data& data, int rows, Take take, const std::vector<double>& beta,
                                 const the_Matrix& gram)
{
  long long m = 0;
  for (int i = 0; i < rows; ++i) m += take(i) ? 1 : 0;
  the_Matrix meat;
  meat.init(data.p + 1, data.p + 1);
  std::vector<double> no_response;
  const auto unit = [](int) { return 1.0; };
  accumulate_gram</*with_response=*/false>(data, rows, take, meat_rows<decltype(unit)>{&data, &beta, unit}, meat,
                                           no_response);
  return hc1_of(sandwich_of(gram, meat), m, rank_of(aliased_under_rule(gram)));
}

// The same on every row of `data`.
coefficient_errors robust_errors(const the_Data& data, const std::vector<double>& beta, const the_Matrix& gram);

// Group means weighted by their counts, from the two sets of p groups as
// accumulate_group_means leaves them (each group's sums divided by the square root of
// its count c, so a row is sqrt(c) (1, xbar) and its response sqrt(c) ybar): sigma^2 =
// sum c (ybar - xbar'beta)^2 / (G - p - 1) over the G non-empty groups, and
// sqrt(sigma^2 (sum c xbar xbar')^-1) with Student t on G - p - 1 degrees of freedom
// (NaN when G <= p + 1).
coefficient_errors group_mean_errors(int p, const group_sums_ref& first, const group_sums_ref& second,
                                     const std::vector<double>& beta);

// The inverse of an information matrix given by its lower triangle as the covariance
// (a maximum-likelihood fit's ordinary errors), with the normal quantile.
coefficient_errors information_errors(const the_Matrix& information);

// The sandwich B^-1 (sum_i s_i z_i z_i') B^-1 over every row of `data` (intercept 1),
// s_i = squared_scores[i] the square of row i's score factor, given B by its lower
// triangle, with the normal quantile; the meat on up to `threads` threads, the same
// bits on any number.
coefficient_errors score_sandwich(const the_Data& data, const std::vector<double>& squared_scores,
                                  const the_Matrix& bread, int threads = 1);
