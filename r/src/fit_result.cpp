/*
 * Carries arguments from R into the engine's settings and the engine's result back into an R list.
 * Missing arguments leave the settings' own defaults in place, and text on its way back is marked
 * as UTF-8 by one helper. A refusal and a finished fit both come back as lists with an element
 * `refused`, which a caller can read before any other.
 */
#include "fit_result.h"

#include <cmath>
#include <optional>

#include "r_session.h"

// Without the mark R takes the bytes to be in the session's native encoding, and a sign such as ≥
// is garbled where that is not UTF-8.
Rcpp::String words(const std::string& text) { return Rcpp::String(text, CE_UTF8); }

host_fit_settings fit_settings(const std::string& method, int k, double seed, int threads, bool robust, bool exact,
                               const std::string& family, double epsilon, int maxit)
{
  host_fit_settings settings;
  settings.method = method;
  if (k != NA_INTEGER) settings.k = k;
  // R's NA for a double is itself a NaN, so this test catches both NA and NaN.
  if (!std::isnan(seed)) settings.seed = seed;
  if (threads != NA_INTEGER) settings.threads = threads;
  settings.robust = robust;
  settings.exact_ties = exact;
  settings.family = family;
  if (!std::isnan(epsilon)) settings.epsilon = epsilon;
  if (maxit != NA_INTEGER) settings.maxit = maxit;
  // Captures nothing, so it stays valid after this function returns. An interrupt is reported by
  // one call only, since asking takes it up: the engine must stop at the first false.
  settings.keep_going = [] { return !interrupt_requested(); };
  return settings;
}

Rcpp::List refused(const std::string& problem) { return Rcpp::List::create(Rcpp::Named("refused") = words(problem)); }

Rcpp::List fit_list(const host_fit_result& fit, bool wide_rows)
{
  const int coefficients = static_cast<int>(fit.estimate.size());
  Rcpp::NumericMatrix covariance(coefficients, coefficients);
  for (int i = 0; i < coefficients; ++i)
    for (int j = 0; j < coefficients; ++j)
      covariance(i, j) = fit.has_covariance ? fit.covariance[static_cast<std::size_t>(i) * coefficients + j] : NA_REAL;
  Rcpp::LogicalVector aliased(fit.aliased.begin(), fit.aliased.end());
  // Stays a list of length zero, not NULL, when the fit has no such summary.
  Rcpp::List glm;
  if (const std::optional<host_glm>& g = fit.glm) {
    Rcpp::CharacterVector warnings;
    for (const std::string& warning : g->warnings) warnings.push_back(words(warning));
    glm = Rcpp::List::create(Rcpp::Named("warnings") = warnings, Rcpp::Named("deviance") = g->deviance,
                             Rcpp::Named("null_deviance") = g->null_deviance, Rcpp::Named("iterations") = g->iterations,
                             Rcpp::Named("converged") = g->converged, Rcpp::Named("boundary") = g->boundary,
                             Rcpp::Named("epsilon") = g->epsilon, Rcpp::Named("maxit") = g->maxit);
  }
  // The cast to int holds only up to 2147483647, so a caller whose counts may be larger must pass
  // `wide_rows`.
  SEXP rows = wide_rows ? Rcpp::wrap(static_cast<double>(fit.rows)) : Rcpp::wrap(static_cast<int>(fit.rows));
  SEXP rows_used =
      wide_rows ? Rcpp::wrap(static_cast<double>(fit.rows_used)) : Rcpp::wrap(static_cast<int>(fit.rows_used));
  // Row numbers go through doubles, exact up to 2^53, and are narrowed to integers only when
  // `wide_rows` is false.
  Rcpp::NumericVector rows_drawn(fit.rows_drawn.begin(), fit.rows_drawn.end());
  SEXP drawn = wide_rows ? Rcpp::wrap(rows_drawn) : Rcpp::wrap(Rcpp::as<Rcpp::IntegerVector>(rows_drawn));
  Rcpp::List sample = Rcpp::List::create(Rcpp::Named("rows_drawn") = drawn, Rcpp::Named("prob") = Rcpp::wrap(fit.prob),
                                             Rcpp::Named("weights") = Rcpp::wrap(fit.weights));
  return Rcpp::List::create(
      Rcpp::Named("refused") = "", Rcpp::Named("coefficients") = Rcpp::wrap(fit.estimate),
      Rcpp::Named("covariance") = covariance, Rcpp::Named("df") = fit.df, Rcpp::Named("seconds") = fit.seconds,
      Rcpp::Named("k") = fit.k, Rcpp::Named("rows") = rows, Rcpp::Named("rows_used") = rows_used,
      Rcpp::Named("fitted_rows") = fit.fitted_rows, Rcpp::Named("aliased") = aliased,
      Rcpp::Named("every_row") = fit.every_row, Rcpp::Named("more_rows") = words(fit.more_rows),
      Rcpp::Named("problem") = words(fit.problem), Rcpp::Named("rule") = words(fit.rule), Rcpp::Named("glm") = glm,
      Rcpp::Named("sample") = sample, Rcpp::Named("separation") = words(fit.separation),
      Rcpp::Named("not_identified") = Rcpp::wrap(std::vector<bool>(fit.not_identified.begin(), fit.not_identified.end())));
}
