// A fit of a delimited file read in passes, never held, for subsample_fit(file = ).
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "fit/data_fit.h"
#include "fit/shared_settings.h"
#include "fit/stream_fit.h"
#include "numerics/family.h"
#include "study/replication_engine.h"

namespace {

// The engine's settings as the R function calls them.
std::string argument_name(std::string_view setting)
{
  if (setting == "methods") return "method";
  if (setting == "data") return "file";
  return std::string(setting);
}

Rcpp::String words(const std::string& text) { return Rcpp::String(text, CE_UTF8); }

Rcpp::List refused(const std::string& problem) { return Rcpp::List::create(Rcpp::Named("refused") = words(problem)); }

// The settings of the R call (NULL for a default; R has checked their types).
fit_options options_of(const Rcpp::List& s)
{
  fit_options o;
  const auto given = [&](const char* name) { return s.containsElementNamed(name) && !Rf_isNull(s[name]); };
  const std::vector<std::string> files = Rcpp::as<std::vector<std::string>>(s["file"]);
  o.data.path = files.at(0);
  o.data.further_paths.assign(files.begin() + 1, files.end());
  if (given("response")) o.data.response = Rcpp::as<std::string>(s["response"]);
  if (given("use")) o.data.use = Rcpp::as<std::vector<std::string>>(s["use"]);
  if (given("missing")) o.data.drop_missing = Rcpp::as<std::string>(s["missing"]) == "drop";
  if (given("na")) o.data.missing_tokens = Rcpp::as<std::vector<std::string>>(s["na"]);
  if (given("separator")) {
    const std::string name = Rcpp::as<std::string>(s["separator"]);
    o.data.separator = name == "comma" ? ',' : name == "tab" ? '\t' : name == "semicolon" ? ';' : ' ';
  }
  if (given("header")) o.data.header = Rcpp::as<bool>(s["header"]);
  if (given("decimal")) o.data.decimal = Rcpp::as<std::string>(s["decimal"]) == "comma" ? ',' : '.';
  if (given("offset")) o.data.offset = Rcpp::as<std::string>(s["offset"]);
  o.methods = {Rcpp::as<std::string>(s["method"])};
  if (given("k")) o.k = Rcpp::as<int>(s["k"]);
  if (given("seed")) o.seed = static_cast<std::uint32_t>(Rcpp::as<double>(s["seed"]));
  o.threads = given("threads") ? Rcpp::as<int>(s["threads"]) : available_cores();
  o.robust = Rcpp::as<std::string>(s["errors"]) == "robust";
  o.ties = Rcpp::as<std::string>(s["ties"]) == "exact" ? tie_rule::exact : tie_rule::all;
  o.family = find_family(Rcpp::as<std::string>(s["family"]))->kind;
  if (given("epsilon")) o.irls.epsilon = Rcpp::as<double>(s["epsilon"]);
  if (given("maxit")) o.irls.max_iterations = Rcpp::as<int>(s["maxit"]);
  o.stream = true;
  o.progress = false;
  return o;
}

}  // namespace

// Fits `settings$method` to the file of `settings$file` read in passes, with the
// columns, missing values and dialect the settings name (as subsample_fit's options).
// Returns why the settings or the file cannot be fitted ("refused"), or what
// .fit_columns returns of its fit, with the names of the response, the predictors
// and the offset, the rows left out for a missing value, and the read's notices.
// [[Rcpp::export(.fit_file)]]
Rcpp::List fit_file(Rcpp::List settings)
{
  const fit_options o = options_of(settings);
  std::string problem = check_fit_options(o);
  const std::vector<std::string> methods = resolve_methods(o.methods, problem);
  if (problem.empty() && methods.size() != 1)
    problem = "{methods}: '" + o.methods.front() + "' names several methods; fit them one at a time";
  if (!problem.empty()) return refused(worded(problem, argument_name));
  streamed_fits streamed;
  std::vector<std::string> notices;
  try {
    const text_source source = text_source::of_paths(source_paths(o.data));
    const read_plan plan = settle_read_plan(source, delimited_options_of(o.data, o.threads));
    if (plan.p - (plan.offset ? 1 : 0) < 1)
      return refused(o.data.path + ": holds one column; a fit needs a response and at least one predictor");
    problem = streaming_problem(o, source, plan, "as every fit of a file is");
    if (!problem.empty()) return refused(worded(problem, argument_name));
    notices = plan_notices(plan, plan.parts.at(0).name);
    std::ostringstream progress;
    streamed = fit_streamed(o, source, plan, progress);
  } catch (const fit_settings_error& error) {
    return refused(worded(error.what(), argument_name));
  } catch (const data_file_error& error) {
    return refused(error.what());
  }
  const method_fit& fit = streamed.fits.front();
  const int coefficients = static_cast<int>(streamed.predictor_names.size()) + 1;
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
  Rcpp::CharacterVector predictors, told;
  for (const std::string& name : streamed.predictor_names) predictors.push_back(words(name));
  for (const std::string& notice : notices) told.push_back(words(notice));
  return Rcpp::List::create(
      Rcpp::Named("refused") = "", Rcpp::Named("coefficients") = Rcpp::wrap(fit.result.estimate),
      Rcpp::Named("covariance") = covariance, Rcpp::Named("df") = fit.result.errors.degrees_of_freedom,
      Rcpp::Named("seconds") = fit.seconds, Rcpp::Named("k") = fit.k, Rcpp::Named("rows") = static_cast<double>(fit.rows),
      Rcpp::Named("rows_used") = static_cast<double>(fit.result.rows_used), Rcpp::Named("fitted_rows") = row.fitted_rows,
      Rcpp::Named("aliased") = aliased, Rcpp::Named("every_row") = fits_every_row(row),
      Rcpp::Named("more_rows") = words(more_rows_than_k_line(fit)), Rcpp::Named("problem") = words(fit.problem),
      Rcpp::Named("rule") = words(error_rule(row, o.robust, o.family)), Rcpp::Named("glm") = glm,
      Rcpp::Named("response") = words(streamed.response_name), Rcpp::Named("predictors") = predictors,
      Rcpp::Named("offset") = words(streamed.offset_name), Rcpp::Named("dropped") = static_cast<double>(streamed.dropped),
      Rcpp::Named("notices") = told);
}
