/*
 * Builds standard errors by filling a covariance matrix first and reading the errors off its
 * diagonal. That matrix is an inverted Gram or information matrix, scaled where the rule has a
 * residual variance, or a sandwich of bread and meat. errors_from_covariance then takes the roots,
 * and mark_aliased comes last because it writes into an se that must already have its size. hc1_of
 * and with_full_fit_variance start from a finished sandwich, change its covariance and take the
 * roots again.
 */
#include "numerics/standard_errors.h"

#include <cmath>

std::vector<double> inverse_diagonal(const the_Matrix& XtX)
{
  const int m = XtX.ncol;
  const the_Matrix inverse = gram_inverse(XtX);
  std::vector<double> diagonal(m);
  // Entries lie row after row, so diagonal element i is at i * m + i: 0, 4 and 8 for m = 3.
  for (int i = 0; i < m; ++i) diagonal[i] = inverse.entries[i * m + i];
  return diagonal;
}

void errors_from_covariance(coefficient_errors& errors)
{
  const int m = errors.covariance.ncol;
  // Sizes se from the covariance, so a caller may pass it empty. A NaN on the diagonal stays NaN
  // through the root.
  errors.se.resize(m);
  for (int j = 0; j < m; ++j) errors.se[j] = std::sqrt(errors.covariance.entries[j * m + j]);
}

void mark_aliased(coefficient_errors& errors, const std::vector<bool>& aliased)
{
  const double none = std::numeric_limits<double>::quiet_NaN();
  const int m = errors.covariance.ncol;
  for (int j = 0; j < m; ++j) {
    if (!aliased[j]) continue;
    // Row and column are both overwritten, which keeps the covariance symmetric.
    for (int i = 0; i < m; ++i) errors.covariance.entries[i * m + j] = errors.covariance.entries[j * m + i] = none;
    errors.se[j] = none;
  }
}

coefficient_errors errors_from_residuals(const the_Matrix& gram, double rss, long long m)
{
  const std::vector<bool> aliased = aliased_under_rule(gram);
  const int c = rank_of(aliased);
  coefficient_errors errors;
  errors.degrees_of_freedom = static_cast<double>(m - c);
  // With 10 rows, 3 kept coefficients and rss 14, sigma2 is 14 / 7 = 2. With no degrees of freedom
  // left it is NaN, which the scaling below spreads to the whole covariance and from there to se.
  const double sigma2 = m > c ? rss / errors.degrees_of_freedom : std::numeric_limits<double>::quiet_NaN();
  errors.covariance = gram_inverse(gram);
  for (double& v : errors.covariance.entries) v = sigma2 * v;
  errors_from_covariance(errors);
  mark_aliased(errors, aliased);
  return errors;
}

coefficient_errors hc1_of(coefficient_errors sandwich, long long m, int c)
{
  sandwich.degrees_of_freedom = static_cast<double>(m - c);
  const double scale =
      m > c ? static_cast<double>(m) / sandwich.degrees_of_freedom : std::numeric_limits<double>::quiet_NaN();
  // The covariance takes the full factor, so the errors grow by its root: m = 10 and c = 2 give
  // 1.25 here and about 1.118 in se. Entries already NaN for aliased coefficients stay NaN.
  for (double& v : sandwich.covariance.entries) v = v * scale;
  errors_from_covariance(sandwich);
  return sandwich;
}

coefficient_errors with_full_fit_variance(coefficient_errors sandwich, const the_Matrix& weighted_information,
                                          double draws)
{
  const coefficient_errors full = information_errors(weighted_information);
  // Without equal sizes the sum below would pair the wrong elements or run past the end, so the
  // sandwich goes back as it came.
  if (full.covariance.entries.size() != sandwich.covariance.entries.size()) return sandwich;
  for (std::size_t e = 0; e < sandwich.covariance.entries.size(); ++e)
    sandwich.covariance.entries[e] = sandwich.covariance.entries[e] + draws * full.covariance.entries[e];
  // Variances add, not errors, so the roots are taken again from the sum. The degrees of freedom
  // stay those of the sandwich.
  errors_from_covariance(sandwich);
  return sandwich;
}

coefficient_errors glm_hc1_of(coefficient_errors sandwich, long long m, int c)
{
  coefficient_errors scaled = hc1_of(std::move(sandwich), m, c);
  // Replaces the m - c that hc1_of has just set; the scaled covariance and errors are kept.
  scaled.degrees_of_freedom = std::numeric_limits<double>::infinity();
  return scaled;
}

coefficient_errors robust_errors(const the_Data& data, const std::vector<double>& beta, const the_Matrix& gram)
{
  return robust_errors(data, data.n, [](int) { return true; }, beta, gram);
}

coefficient_errors ordinary_errors(const the_Data& data, const std::vector<double>& beta, const the_Matrix& gram)
{
  return ordinary_errors(data, data.n, [](int) { return true; }, unit_rows{}, beta, gram);
}

coefficient_errors sandwich_of(const the_Matrix& bread, the_Matrix meat)
{
  coefficient_errors errors;  // the normal quantile
  errors.covariance = sandwich_as_summed(bread, std::move(meat));
  errors_from_covariance(errors);
  mark_aliased(errors, aliased_under_rule(bread));
  return errors;
}

coefficient_errors group_mean_errors(int p, const group_sums_ref& first, const group_sums_ref& second,
                                     const std::vector<double>& beta)
{
  int groups = 0;
  // Counts the non-empty groups of both sets first, because the matrix, the responses and the
  // roots are sized by that number. The filling loop below must skip exactly the same groups.
  for (const group_sums_ref* set : {&first, &second})
    for (int g = 0; g < p; ++g) groups += set->count[g] > 0;
  the_Data rows(groups, p);
  std::vector<double> root_count(groups);
  int r = 0;
  for (const group_sums_ref* set : {&first, &second})
    for (int g = 0; g < p; ++g) {
      if (set->count[g] == 0) continue;
      // This root serves as the row's intercept value. A group of 4 rows gets 2, and as its sums
      // carry the same factor, its squared residual counts 4 times.
      root_count[r] = std::sqrt(static_cast<double>(set->count[g]));
      for (int c = 0; c < p; ++c)
        rows.X.entries[static_cast<std::size_t>(r) * p + c] =
            set->X_sum.entries[static_cast<std::size_t>(g) * set->X_sum.ncol + c];
      rows.y[r] = set->y_sum[g];
      ++r;
    }
  // The policy holds a bare pointer, so root_count must neither be resized nor go away before the
  // last call below.
  const intercept_column_rows policy{root_count.data()};
  the_Matrix gram;
  gram.init(p + 1, p + 1);
  std::vector<double> no_response;
  accumulate_gram</*with_response=*/false>(rows, groups, [](int) { return true; }, policy, gram, no_response);
  // Each non-empty group counts as one observation here, so the degrees of freedom come from the
  // number of groups and not from the rows behind them.
  return ordinary_errors(rows, groups, [](int) { return true; }, policy, beta, gram);
}

coefficient_errors information_errors(const the_Matrix& information)
{
  coefficient_errors errors;  // the normal quantile
  // The inverse is the covariance as it stands, with no residual variance multiplied in.
  errors.covariance = gram_inverse(information);
  errors_from_covariance(errors);
  mark_aliased(errors, aliased_under_rule(information));
  return errors;
}

coefficient_errors score_sandwich(const the_Data& data, const std::vector<double>& squared_scores,
                                  const the_Matrix& bread, int threads)
{
  the_Matrix meat;
  meat.init(data.p + 1, data.p + 1);
  std::vector<double> no_response;
  // squared_scores is passed as a pointer without its length, so it needs a value for every row of
  // the data.
  accumulate_gram_every_row</*with_response=*/false>(data, multiplied_rows{squared_scores.data()}, meat, no_response,
                                                     threads);
  return sandwich_of(bread, meat);
}
