// A fit of a data set's own responses by one method of the table, for subsample_fit(),
// subsample_lm() and subsample_glm().
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fit_result.h"
#include "r_columns.h"
#include "host/fit.h"

// Fits the columns of `x` (see columns_of) against `y` with `method` under the family
// named `family`, each row's linear predictor plus its `offset` (no values for none).
// k, seed, threads, epsilon and maxit are NA for their defaults: default_k(n, p), the
// clock, every core, IRLS's own rule; `exact` chooses IBOSS's exact tie rule over
// taking every tied row. Returns why the settings or the data cannot be fitted
// ("refused"), or the estimate (NaN where aliased), its covariance by the method's rule
// (robust where asked and offered), the intervals' degrees of freedom (Inf for the
// normal quantile), the fit's time, the data's rows, the rows fitted and what they are,
// the aliased coefficients, why a fit used more rows than k ("" when it did not; the tie
// rule named "{ties}"), why there is no finite estimate ("" when there is one), and for
// a fit by IRLS its warnings, deviance, null deviance (NaN but for a fit of every row),
// iterations and the rule it stopped by. Ctrl-C stops a fit by IRLS between its steps.
// [[Rcpp::export(.fit_columns)]]
Rcpp::List fit_columns(SEXP x, int first, Rcpp::NumericVector y, std::string method, int k, double seed,
                       int threads, bool robust, bool exact, std::string family, Rcpp::NumericVector offset,
                       double epsilon, int maxit, std::vector<std::string> names)
{
  const r_columns given = columns_of(x, first);
  STUDY_CHECK(y.size() == given.rows);
  STUDY_CHECK(offset.size() == 0 || offset.size() == given.rows);
  host_fit_settings settings =
      fit_settings(method, k, seed, threads, robust, exact, family, epsilon, maxit);
  // The coefficients' names, the intercept's first: the predictors' name the columns in
  // the engine's lines (the separating columns among them).
  if (names.size() == static_cast<std::size_t>(given.columns.size()) + 1)
    settings.predictor_names.assign(names.begin() + 1, names.end());
  const std::vector<double> offsets(offset.begin(), offset.end());
  const host_fit_result fit = host_fit_columns(given.columns, given.rows, y.begin(), settings, offsets);
  if (!fit.refused.empty()) return refused(fit.refused);

  return fit_list(fit, false);
}

// Fits the rows `rows` (from 1, repeats kept) of the columns of `x` (see columns_of)
// against `y`, each weighted by `weights`, under the family named `family` with each
// row's `offset` (no values for none), as the methods that draw rows fit them (see
// host_fit_drawn); epsilon, maxit and threads NA for their defaults. Returns what
// .fit_columns returns.
// [[Rcpp::export(.fit_drawn)]]
Rcpp::List fit_drawn(SEXP x, int first, Rcpp::NumericVector y, Rcpp::NumericVector rows, Rcpp::NumericVector weights,
                     std::string family, Rcpp::NumericVector offset, double epsilon, int maxit, int threads)
{
  const r_columns given = columns_of(x, first);
  STUDY_CHECK(y.size() == given.rows && rows.size() == weights.size());
  STUDY_CHECK(offset.size() == 0 || offset.size() == given.rows);
  host_fit_settings settings = fit_settings("full", NA_INTEGER, NA_REAL, threads, true, true, family, epsilon, maxit);
  std::vector<std::int64_t> drawn;
  for (double row : rows) drawn.push_back(static_cast<std::int64_t>(row) - 1);
  const host_fit_result fit = host_fit_drawn(given.columns, given.rows, y.begin(), drawn,
                                             std::vector<double>(weights.begin(), weights.end()), settings,
                                             std::vector<double>(offset.begin(), offset.end()));
  if (!fit.refused.empty()) return refused(fit.refused);
  return fit_list(fit, false);
}
