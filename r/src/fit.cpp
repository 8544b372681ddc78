// A fit of a data set's own responses by one method of the table, for subsample_fit(),
// subsample_lm() and subsample_glm().
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "columns_to_rows.h"
#include "r_columns.h"
#include "estimators/method_table.h"
#include "fit/data_fit.h"
#include "fit/shared_settings.h"
#include "numerics/family.h"
#include "study/replication_engine.h"

namespace {

// The engine's settings as the R functions call them.
std::string argument_name(std::string_view setting) { return setting == "methods" ? "method" : std::string(setting); }

// The engine's words, in UTF-8 ("k ≥ 9").
Rcpp::String words(const std::string& text) { return Rcpp::String(text, CE_UTF8); }

Rcpp::List refused(const std::string& problem) { return Rcpp::List::create(Rcpp::Named("refused") = words(problem)); }

}  // namespace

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
// iterations and the rule it stopped by.
// [[Rcpp::export(.fit_columns)]]
Rcpp::List fit_columns(SEXP x, int first, Rcpp::NumericVector y, std::string method, int k, double seed,
                       int threads, bool robust, bool exact, std::string family, Rcpp::NumericVector offset,
                       double epsilon, int maxit)
{
  const r_columns given = columns_of(x, first);
  const int n = given.rows, p = static_cast<int>(given.columns.size());
  STUDY_CHECK(y.size() == n);
  fit_options options;
  options.methods = {method};
  if (k != NA_INTEGER) options.k = k;
  if (!std::isnan(seed)) options.seed = static_cast<std::uint32_t>(seed);
  options.threads = threads == NA_INTEGER ? available_cores() : threads;
  options.robust = robust;
  options.ties = exact ? tie_rule::exact : tie_rule::all;
  const glm_family* model = find_family(family);
  STUDY_CHECK(model != nullptr);
  STUDY_CHECK(offset.size() == 0 || offset.size() == n);
  options.family = model->kind;
  if (!std::isnan(epsilon)) options.irls.epsilon = epsilon;
  if (maxit != NA_INTEGER) options.irls.max_iterations = maxit;
  if (const std::string problem = check_fit_settings(options, n, p); !problem.empty())
    return refused(worded(problem, argument_name));
  std::string problem;
  if (resolve_methods(options.methods, problem).size() != 1)
    return refused("method: '" + method + "' names several methods; fit them one at a time");

  const given_data data = data_of_columns(given.columns, n, y.begin(), options.threads);
  if (!data.finite_x) return refused("NA/NaN/Inf in the predictors");
  if (!data.finite_y) return refused("NA/NaN/Inf in the response");
  const std::vector<double> offsets(offset.begin(), offset.end());
  const method_fit fit = fit_methods(data.data, options, options.k.value_or(default_k(n, p)), wall_clock_ns,
                                     monotonic_clock_ns, {}, offsets).front();

  const int coefficients = p + 1;
  Rcpp::NumericMatrix covariance(coefficients, coefficients);
  const the_Matrix& c = fit.result.errors.covariance;
  const bool whole = c.nrow == coefficients && c.ncol == coefficients;
  for (int i = 0; i < coefficients; ++i)
    for (int j = 0; j < coefficients; ++j)
      covariance(i, j) = whole ? c.entries[static_cast<std::size_t>(i) * coefficients + j] : NA_REAL;
  Rcpp::LogicalVector aliased(coefficients);
  for (int j = 0; j < coefficients; ++j)
    aliased[j] = static_cast<std::size_t>(j) < fit.result.aliased.size() && fit.result.aliased[j];
  const method_row& row = *fit.row;
  Rcpp::List glm;
  if (const std::optional<glm_summary>& g = fit.result.glm) {
    Rcpp::CharacterVector warnings;
    for (const std::string& warning : fit_warnings(fit.result)) warnings.push_back(words(warning));
    glm = Rcpp::List::create(Rcpp::Named("warnings") = warnings, Rcpp::Named("deviance") = g->deviance,
                             Rcpp::Named("null_deviance") = g->null_deviance, Rcpp::Named("iterations") = g->iterations,
                             Rcpp::Named("converged") = g->converged, Rcpp::Named("boundary") = g->boundary,
                             Rcpp::Named("epsilon") = g->control.epsilon,
                             Rcpp::Named("maxit") = g->control.max_iterations);
  }
  return Rcpp::List::create(
      Rcpp::Named("refused") = "", Rcpp::Named("coefficients") = Rcpp::wrap(fit.result.estimate),
      Rcpp::Named("covariance") = covariance, Rcpp::Named("df") = fit.result.errors.degrees_of_freedom,
      Rcpp::Named("seconds") = fit.seconds, Rcpp::Named("k") = fit.k, Rcpp::Named("rows") = n,
      Rcpp::Named("rows_used") = static_cast<int>(fit.result.rows_used), Rcpp::Named("fitted_rows") = row.fitted_rows,
      Rcpp::Named("aliased") = aliased, Rcpp::Named("every_row") = fits_every_row(row),
      Rcpp::Named("more_rows") = words(more_rows_than_k_line(fit)), Rcpp::Named("problem") = words(fit.problem),
      Rcpp::Named("rule") = words(error_rule(row, robust, options.family)), Rcpp::Named("glm") = glm);
}
