/*
 * Runs one regression fit for a host language and gives it back as a plain result, with a problem
 * reported as text in `refused` instead of thrown. Settings are checked first, then turned into
 * the engine's options, then fitted, and result_of flattens the engine's answer into vectors the
 * host can copy. Arrays by column or by row are copied into a row-major data set and handed on to
 * host_fit, while files are fitted in passes without that copy. A fit of rows the caller has
 * already drawn takes its own path and fills its result itself.
 */
#include "host/fit.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "estimators/OSMAC_algorithm.h"
#include "fit/fit_in_passes.h"
#include "fit/shared_settings.h"
#include "host/tables.h"
#include "models/model_table.h"
#include "models/solver.h"
#include "numerics/interruption.h"
#include "numerics/sampling.h"

namespace {

// Marks a number the fit did not give, so that result vectors keep their full length and a host
// can tell a missing value from a zero.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// The method argument of a host's fit is the engine's methods setting.
std::function<std::string(std::string_view)> naming(const host_fit_settings& s)
{
  // The host's own naming wins. Without one, settings keep the engine's names except "methods",
  // which a message calls "method".
  if (s.setting_name) return s.setting_name;
  return [](std::string_view setting) { return setting == "methods" ? std::string("method") : std::string(setting); };
}

// A result that holds only a problem: a non-empty `refused` tells the host not to read the other
// fields, which keep their defaults.
host_fit_result refusal(std::string problem)
{
  host_fit_result result;
  result.refused = std::move(problem);
  return result;
}

// The engine's options of the settings, once they are checked.
fit_options options_of(const host_fit_settings& s)
{
  // Call this only after settings_problem has returned "": the casts below rely on its
  // whole-number checks, and an unknown family would silently leave the default one in place. A
  // setting not given likewise keeps the engine's default.
  fit_options o;
  o.methods = {s.method};
  if (s.k) o.k = static_cast<int>(*s.k);
  if (s.seed) o.seed = static_cast<std::uint32_t>(*s.seed);
  o.threads = s.threads ? static_cast<int>(*s.threads) : default_fit_threads();
  o.robust = s.robust;
  o.ties = s.exact_ties ? tie_rule::exact : tie_rule::all;
  if (const model_row* family = find_model(s.family)) o.family = family->kind;
  if (s.epsilon) o.irls.epsilon = *s.epsilon;
  if (s.maxit) o.irls.max_iterations = static_cast<int>(*s.maxit);
  if (s.tau) o.parameters.tau = *s.tau;
  if (s.subsamples) o.parameters.subsamples = static_cast<int>(*s.subsamples);
  o.level = s.level;
  o.keep_going = s.keep_going;
  // Asks the fit to keep its drawn rows, from which result_of fills rows_drawn, prob and weights.
  o.keep_drawn_rows = true;
  return o;
}

// What is wrong with the settings before any data is seen, worded for the host; "" when
// nothing is.
std::string settings_problem(const host_fit_settings& s)
{
  // Messages name settings in braces, and `worded` swaps in the host's name for each just before
  // the text leaves.
  const auto name = naming(s);
  for (const auto& [setting, value] : {std::pair{"k", s.k}, std::pair{"seed", s.seed}, std::pair{"threads", s.threads},
                                       std::pair{"maxit", s.maxit}, std::pair{"subsamples", s.subsamples}})
    if (value)
      if (const std::string problem = whole_number_problem(setting, *value); !problem.empty())
        return worded(problem, name);
  // The family is the user's own text, so `literal` doubles its braces: a name like "a{b}" would
  // otherwise have its {b} taken for a setting.
  if (!find_model(s.family))
    return worded("{family}: '" + literal(s.family) + "' is no family (" + model_list() + ")", name);
  return "";
}

// The result of the one method of `fits`, its coefficients named by `predictors`
// (x1, ... past their end), under the options `o` of the settings.
host_fit_result result_of(const std::vector<method_fit>& fits, std::vector<std::string> predictors, int p,
                          const fit_options& o, const host_fit_settings& s)
{
  // Only the first fit is read, so callers must have refused a name that stands for several
  // methods.
  const method_fit& fit = fits.front();
  // A block of p + 1 coefficients, or one a class past the first for a model of several.
  const std::size_t blocks = fit.result.class_labels.empty() ? 1 : fit.result.class_labels.size() - 1;
  // With three class labels and p = 2 there are 2 blocks of 3 coefficients, 6 in all. Without
  // labels there is one block of 3.
  const std::size_t coefficients = blocks * (static_cast<std::size_t>(p) + 1);

  host_fit_result result;
  // Names are filled in by position: p = 3 with the one name "age" gives age, x2, x3.
  for (int j = static_cast<int>(predictors.size()); j < p; ++j) predictors.push_back("x" + std::to_string(j + 1));
  const std::vector<std::string> block_names = coefficient_names(predictors);
  result.coefficient_names = names_of_fit(fit.result, block_names);
  result.class_labels = fit.result.class_labels;
  result.estimate = fit.result.estimate;
  // A fit that failed may give fewer estimates than this, and the missing ones become NaN so that
  // estimate, se, covariance and aliased agree in size.
  result.estimate.resize(coefficients, none);
  const the_Matrix& c = fit.result.errors.covariance;
  // The covariance is passed on only when it covers all the coefficients. A smaller or empty one
  // is replaced by a full square of NaN, with has_covariance false, since its entries could not be
  // matched to the names.
  const bool whole =
      static_cast<std::size_t>(c.nrow) == coefficients && static_cast<std::size_t>(c.ncol) == coefficients;
  result.covariance.assign(coefficients * coefficients, none);
  if (whole) result.covariance = c.entries;
  result.has_covariance = whole;
  result.se.assign(coefficients, none);
  // Bounded by both lengths: standard errors the fit did not give stay NaN.
  for (std::size_t j = 0; j < coefficients && j < fit.result.errors.se.size(); ++j)
    result.se[j] = fit.result.errors.se[j];
  result.lines = coefficient_lines(fit.result, s.level);
  result.aliased.assign(coefficients, false);
  for (std::size_t j = 0; j < coefficients && j < fit.result.aliased.size(); ++j)
    result.aliased[j] = fit.result.aliased[j];
  result.df = fit.result.errors.degrees_of_freedom;
  result.seconds = fit.seconds;
  result.k = fit.k;
  result.rows = fit.rows;
  result.rows_used = fit.result.rows_used;
  result.fitted_rows = fit.row->fitted_rows;
  result.every_row = fits_every_row(*fit.row);
  result.more_rows = more_rows_than_k_line(fit);
  result.problem = fit.problem;
  result.separation = fit.separation;
  result.not_identified.assign(coefficients, false);
  for (std::size_t j = 0; j < coefficients && j < fit.not_identified.size(); ++j)
    result.not_identified[j] = fit.not_identified[j];
  result.rule = error_rule(*fit.row, o.robust, o.family);
  // A row drawn several times is listed that many times, with the same probability and weight each
  // time. Row index 4 with multiplicity 2 gives 5, 5, because hosts get row numbers counted from
  // 1. The three vectors must grow together to stay aligned.
  if (const std::optional<drawn_rows>& drawn = fit.result.drawn)
    for (std::size_t j = 0; j < drawn->rows.size(); ++j)
      for (int t = 0; t < drawn->multiplicity[j]; ++t) {
        result.rows_drawn.push_back(drawn->rows[j] + 1);
        result.prob.push_back(drawn->probability[j]);
        result.weights.push_back(drawn->weight[j]);
      }
  if (const std::optional<glm_summary>& g = fit.result.glm) {
    host_glm glm;
    for (std::string warning : fit_warnings(fit.result)) {
      // Drops the 9 characters of the "warning: " prefix, leaving the host to raise the text as a
      // warning of its own.
      if (warning.rfind("warning: ", 0) == 0) warning.erase(0, 9);
      glm.warnings.push_back(std::move(warning));
    }
    glm.deviance = g->deviance;
    glm.null_deviance = g->null_deviance;
    glm.iterations = g->iterations;
    glm.converged = g->converged;
    glm.boundary = g->boundary;
    glm.epsilon = g->control.epsilon;
    glm.maxit = g->control.max_iterations;
    result.glm = std::move(glm);
  }
  // The printed report is made here too, as a string, under the same options and setting names as
  // the rest of the result.
  std::ostringstream printed;
  print_fits(printed, fits, block_names, o, naming(s));
  result.printed = printed.str();
  return result;
}

// An interrupted fit is a refusal with a flag as well, so a host can raise its own interrupt
// instead of an ordinary error.
host_fit_result interruption()
{
  host_fit_result result = refusal("interrupted");
  result.interrupted = true;
  return result;
}

}  // namespace

std::string host_fit_problem(const host_fit_settings& s, int n, int p)
{
  const auto name = naming(s);
  // This must come before options_of, whose casts need checked values. The checks against n and p
  // follow, and last the test that the name stands for one method, which refuses "all" where it
  // resolves to several.
  if (std::string problem = settings_problem(s); !problem.empty()) return problem;
  const fit_options o = options_of(s);
  if (const std::string problem = check_fit_settings(o, n, p); !problem.empty()) return worded(problem, name);
  std::string problem;
  if (resolve_methods(o.methods, problem).size() != 1)
    return worded("{methods}: '" + literal(s.method) + "' names several methods; fit them one at a time", name);
  return "";
}

// The path that host_fit_columns and host_fit_rows end in, also open to a host that built its own
// data set. Predictors are not tested for NaN or infinities here, so such a host must do that
// first, as those two do.
host_fit_result host_fit(const the_Data& data, const host_fit_settings& s, const std::vector<double>& offset)
{
  if (std::string problem = host_fit_problem(s, data.n, data.p); !problem.empty()) return refusal(std::move(problem));
  // An empty offset means none; otherwise there must be one value for each row.
  if (!offset.empty() && offset.size() != static_cast<std::size_t>(data.n))
    return refusal(worded("{offset} holds " + std::to_string(offset.size()) + " values for the " +
                              std::to_string(data.n) + " rows of the data set",
                          naming(s)));
  for (double v : offset)
    if (!std::isfinite(v)) return refusal("NA/NaN/Inf in the offset");
  if (std::string problem = response_refusal_line(s.family, data.y.data(), data.n); !problem.empty())
    return refusal(std::move(problem));
  const fit_options o = options_of(s);
  std::vector<method_fit> fits;
  try {
    // Without a k from the host, the default is worked out from the data's own n and p.
    fits = fit_methods(data, o, o.k.value_or(default_k(data.n, data.p)), s.seed_clock, s.timer, s.predictor_names,
                       offset);
  } catch (const computation_interrupted&) {
    return interruption();
  }
  return result_of(fits, s.predictor_names, data.p, o, s);
}

host_fit_result host_fit_columns(const std::vector<const double*>& columns, int n, const double* y,
                                 const host_fit_settings& s, const std::vector<double>& offset)
{
  const int p = static_cast<int>(columns.size());
  // Settings are refused before the copy, so a mistake in them costs no time or memory on a large
  // matrix.
  if (std::string problem = host_fit_problem(s, n, p); !problem.empty()) return refusal(std::move(problem));
  const int threads = s.threads ? static_cast<int>(*s.threads) : default_fit_threads();
  // The copy lives until this function returns, which covers the whole fit.
  const given_data given = data_of_columns(columns, n, y, threads);
  if (std::string problem = non_finite_problem(given); !problem.empty()) return refusal(std::move(problem));
  return host_fit(given.data, s, offset);
}

host_fit_result host_fit_drawn(const std::vector<const double*>& columns, int n, const double* y,
                               const std::vector<std::int64_t>& rows, const std::vector<double>& weights,
                               const host_fit_settings& s, const std::vector<double>& offset)
{
  // The method and k settings play no part here: the sample is the rows given and its size their
  // count, so only settings_problem is asked, not host_fit_problem.
  const int p = static_cast<int>(columns.size());
  if (std::string problem = settings_problem(s); !problem.empty()) return refusal(std::move(problem));
  STUDY_CHECK(rows.size() == weights.size() && (offset.empty() || offset.size() == static_cast<std::size_t>(n)));
  const int k = static_cast<int>(rows.size());
  // The sample needs more rows than coefficients: with p = 2, 3 rows are refused and 4 are fitted.
  if (k <= p + 1)
    return refusal(worded("{rows}: " + std::to_string(k) + " rows cannot fit " + std::to_string(p + 1) +
                              " coefficients; give more than " + std::to_string(p + 1),
                          naming(s)));
  drawn_sample drawn;
  drawn.data = the_Data(k, p);
  std::vector<double> drawn_offset;
  for (int i = 0; i < k; ++i) {
    // Indices count from 0 here, unlike rows_drawn in the result. A repeated index simply takes
    // another row of the sample, with its own weight.
    const std::int64_t row = rows[static_cast<std::size_t>(i)];
    STUDY_CHECK(row >= 0 && row < n);
    // Gathers from columns into row-major order: with p = 3, sample row 2 and predictor 1 land at
    // entry 7.
    for (int j = 0; j < p; ++j) drawn.data.X.entries[static_cast<std::size_t>(i) * p + j] = columns[j][row];
    drawn.data.y[i] = y[row];
    drawn.rows.push_back(static_cast<int>(row));
    if (!offset.empty()) drawn_offset.push_back(offset[static_cast<std::size_t>(row)]);
  }
  drawn.weights = weights;
  const model_row& family = *find_model(s.family);
  const int threads = s.threads ? static_cast<int>(*s.threads) : default_fit_threads();
  // Set up before the fits and asked for the aliased coefficients after them, so it has to stay in
  // scope across both branches.
  const aliasing_rule rule(true);
  std::vector<double> beta;
  coefficient_errors errors;
  host_fit_result result;
  if (!fitted_by_irls(family)) {
    the_Matrix XtX, gram;
    std::vector<double> Xty;
    // Fills `gram` along with the coefficients, and the errors on the next line need it, so the
    // order of the two calls matters.
    beta = fit_drawn_sample(drawn, true, XtX, Xty, gram);
    errors = drawn_sample_errors(drawn, true, beta, gram);
  } else {
    // Holds pointers, not copies: the sample and its weights must stay alive and unchanged until
    // the errors are computed.
    const glm_rows fitted{&drawn.data, drawn_offset.empty() ? nullptr : drawn_offset.data(), drawn.weights.data()};
    irls_control control;
    if (s.epsilon) control.epsilon = *s.epsilon;
    if (s.maxit) control.max_iterations = static_cast<int>(*s.maxit);
    const irls_fit fit = fit_irls(fitted, family, control, threads);
    beta = fit.beta;
    errors = OSMAC_algorithm::weighted_glm_errors(fitted, family, fit, beta, false, k, threads);
    host_glm glm;
    glm.deviance = fit.deviance;
    // No null model is fitted on this path, so its deviance is given as NaN.
    glm.null_deviance = none;
    glm.iterations = fit.iterations;
    glm.converged = fit.converged;
    glm.boundary = fit.boundary;
    glm.epsilon = control.epsilon;
    glm.maxit = control.max_iterations;
    // A fit that did not converge is still returned, with this warning and `converged` false.
    if (!fit.converged) glm.warnings.push_back("IRLS did not converge in " + std::to_string(fit.iterations) + " iterations");
    result.glm = std::move(glm);
  }
  const std::size_t coefficients = static_cast<std::size_t>(p) + 1;
  std::vector<std::string> predictors = s.predictor_names;
  for (int j = static_cast<int>(predictors.size()); j < p; ++j) predictors.push_back("x" + std::to_string(j + 1));
  result.coefficient_names = coefficient_names(predictors);
  result.estimate = beta;
  result.estimate.resize(coefficients, none);
  const the_Matrix& c = errors.covariance;
  result.has_covariance = static_cast<std::size_t>(c.nrow) == coefficients;
  result.covariance = result.has_covariance ? c.entries : std::vector<double>(coefficients * coefficients, none);
  result.se = errors.se;
  result.se.resize(coefficients, none);
  result.aliased = rule.last_aliased(static_cast<int>(coefficients));
  result.df = errors.degrees_of_freedom;
  result.k = k;
  result.rows = n;
  result.rows_used = k;
  result.fitted_rows = "rows";
  result.rule = fitted_by_irls(family)
                    ? "sandwich of the weighted fit of the rows given (weights as given) plus the full fit's variance, "
                      "normal quantile"
                    : "sandwich of the weighted fit of the rows given (weights as given), normal quantile";
  // Back to row numbers counted from 1, in the order the caller gave, so they line up with
  // `weights`.
  for (std::size_t i = 0; i < rows.size(); ++i) result.rows_drawn.push_back(rows[i] + 1);
  result.weights = weights;
  // The caller gives weights but no drawing probabilities, so these are NaN, one for each row.
  result.prob.assign(rows.size(), none);
  return result;
}

host_fit_result host_fit_rows(const double* rows, int n, int p, const double* y, const host_fit_settings& s,
                              const std::vector<double>& offset)
{
  // As with columns, settings are refused before the data are copied and the values are tested
  // before the fit.
  if (std::string problem = host_fit_problem(s, n, p); !problem.empty()) return refusal(std::move(problem));
  const int threads = s.threads ? static_cast<int>(*s.threads) : default_fit_threads();
  const given_data given = data_of_rows(rows, n, p, y, threads);
  if (std::string problem = non_finite_problem(given); !problem.empty()) return refusal(std::move(problem));
  return host_fit(given.data, s, offset);
}

host_fit_result host_fit_file(const data_source& source, const host_fit_settings& s)
{
  const auto name = naming(s);
  if (std::string problem = settings_problem(s); !problem.empty()) return refusal(std::move(problem));
  fit_options o = options_of(s);
  o.data = source;
  // Set whatever the file's size, so a file is fitted in passes even when it would fit in memory.
  o.stream = true;
  // The number of rows is not known before the file is read, so the options are checked without n
  // and p. A k beyond the rows comes up during the fit, as fit_settings_error.
  if (const std::string problem = check_fit_options(o); !problem.empty()) return refusal(worded(problem, name));
  std::string problem;
  if (resolve_methods(o.methods, problem).size() != 1)
    return refusal(worded("{methods}: '" + literal(s.method) + "' names several methods; fit them one at a time", name));
  // Opening the files and settling the plan are inside the try too, so a data_file_error from
  // either becomes a refusal.
  try {
    const text_source text = text_source::of_paths(source_paths(source));
    const read_plan plan = settle_read_plan(text, delimited_options_of(source, o.threads));
    if (const std::string problem = passes_problem(o, text, plan, "as every fit of a file is"); !problem.empty())
      return refusal(worded(problem, name));
    // Takes whatever progress the fit writes and is then discarded, so none of it reaches the
    // host.
    std::ostringstream progress;
    const text_fits fitted = fit_in_passes(o, text, plan, progress, s.seed_clock, s.timer);
    host_fit_result result =
        result_of(fitted.fits, fitted.predictor_names, static_cast<int>(fitted.predictor_names.size()), o, s);
    result.response_name = fitted.response_name;
    result.offset_name = fitted.offset_name;
    result.dropped = fitted.dropped;
    result.notices = plan_notices(plan, plan.parts.at(0).name);
    return result;
  } catch (const fit_settings_error& error) {
    // This error's text carries settings in braces and must go through `worded`; the text of a
    // data_file_error is passed on as it is.
    return refusal(worded(error.what(), name));
  } catch (const data_file_error& error) {
    return refusal(error.what());
  } catch (const computation_interrupted&) {
    return interruption();
  }
}
