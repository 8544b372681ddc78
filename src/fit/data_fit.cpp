/*
 * Checks the options of a regression fit, runs the chosen methods on a data set, and writes out
 * what they give as text or CSV. The checks return a problem as text, empty when there is none,
 * and belong before the fits, which stop on a method list that does not resolve. Each method's run
 * yields one method_fit, holding its result, timings and problem text; the printing and CSV
 * functions read these and fit nothing themselves. Fits run either on a data set in memory or over
 * a row stream, with an environment built from the same options, whose keep_going hook they share
 * by pointer.
 */
#include "fit/data_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "fit/fit_view.h"
#include "fit/identification.h"
#include "fit/seeds.h"
#include "fit/setting_schema.h"
#include "fit/shared_settings.h"
#include "io/byte_source.h"
#include "io/csv_field.h"
#include "io/display_width.h"
#include "io/number_text.h"
#include "models/class_solver.h"
#include "numerics/distributions.h"
#include "numerics/interruption.h"

// The number of rows to sample when none is asked for: 20 for each coefficient, the intercept
// included, but at least 1000 and at most n. With p = 10 the 220 gives way to 1000; with p = 99 it
// is 2000; a data set of 500 rows gives 500 in both cases. The minimum is taken in 64 bits, so a
// large n is not cut before it is compared.
int default_k(std::int64_t n, int p)
{
  return static_cast<int>(std::min<std::int64_t>(n, std::max(1000, 20 * (p + 1))));
}

// Keeps the order of the names given. A name that find_method does not know is dropped without a
// word, just as one that does not serve the family is.
std::vector<std::string> methods_serving_family(const std::vector<std::string>& methods, model_kind family)
{
  std::vector<std::string> served;
  for (const std::string& name : methods)
    if (const method_row* row = find_method(name); row && serves(*row, family)) served.push_back(name);
  return served;
}

// Covers what can be judged before the data are read. The first problem found is returned and the
// rest are not looked for, so the order of the tests decides which message is seen. A word in
// braces, such as {level}, stands for a setting, so that the caller can put in its own name for
// it.
std::string check_fit_options(const fit_options& o)
{
  if (o.methods.empty()) return "{methods} names no method";
  std::string problem;
  // The names are resolved first because the family, error and sampling checks below take the
  // resolved list, not the names as typed.
  const std::vector<std::string> methods = resolve_methods(o.methods, problem);
  if (!problem.empty()) return problem;
  if (problem = check_family_settings(methods, o.family, o.irls); !problem.empty()) return problem;
  if (problem = check_model_parameters(o.parameters); !problem.empty()) return problem;
  if (problem = check_errors_for_methods(methods, o.family, o.robust); !problem.empty()) return problem;
  if (fitted_by_classes(model_of(o.family)) && o.data.offset)
    return "{offset}: a " + std::string(model_of(o.family).name) + " fit takes no offset";
  if (problem = check_sampling_settings(o.sampling, o.family, methods); !problem.empty()) return problem;
  // Written as the negation of a range test so that a NaN level is refused too: each comparison
  // with NaN is false. The ends 0 and 1 are themselves refused.
  if (!(o.level > 0.0 && o.level < 1.0)) return "{level}: " + number_text(o.level) + " is not between 0 and 1";
  if (problem = whole_number_problem("threads", o.threads); !problem.empty()) return problem;
  // k and predictors are optional, and are tested only when given. A missing k is filled in by
  // check_fit_settings, which knows n and p.
  if (o.k)
    if (problem = whole_number_problem("k", *o.k); !problem.empty()) return problem;
  if (o.data.predictors)
    if (problem = whole_number_problem("predictors", *o.data.predictors); !problem.empty()) return problem;
  if (problem = output_problem("csv", o.csv_path, o.data); !problem.empty()) return problem;
  // Two empty paths are equal as well, but mean that neither file is wanted, so the comparison
  // counts only when save_rows names one.
  if (!o.save_rows_path.empty() && o.save_rows_path == o.csv_path)
    return "{save_rows} " + literal(o.save_rows_path) + ": the same file as {csv}; give each its own";
  return output_problem("save_rows", o.save_rows_path, o.data);
}

// The second stage of the checks, for when the data's size is known. It repeats check_fit_options
// first, so the names are known to resolve by the time they are resolved again here.
std::string check_fit_settings(const fit_options& o, std::int64_t n, int p)
{
  if (const std::string problem = check_fit_options(o); !problem.empty()) return problem;
  std::string problem;
  const std::vector<std::string> methods = resolve_methods(o.methods, problem);
  const int k = o.k.value_or(default_k(n, p));
  if (problem = whole_number_problem("k", k); !problem.empty()) return problem;
  // Only a k the user gave can fail this, since default_k never goes above n.
  if (k > n) return "{k} " + std::to_string(k) + " is more than the " + std::to_string(n) + " rows of the data set";
  return check_k_for_methods(methods, k, p);
}

fit_environment fit_environment_of(const fit_options& o, const std::string& name, rand_stream* stream,
                                   std::ostream* messages, nanosecond_clock seed_clock,
                                   const std::vector<std::string>& predictor_names)
{
  const sweep_seeds seeds{o.seed.value_or(0)};
  // With a seed, the generator depends on the seed and the method's name alone, so a method draws
  // the same numbers whichever others run beside it. Without one the clock supplies the seeds, and
  // the 0 put into seeds above is not used.
  fit_environment environment{stream, messages,
                              o.seed ? seed_source::fixed(seeds.fit_generator(name)) : seed_source(seed_clock), true};
  environment.robust_errors = o.robust;
  environment.errors_for_full_fit = o.intervals_for_full_fit;
  environment.threads = o.threads;
  environment.ties = o.ties;
  environment.sampling = o.sampling;
  environment.explain_failures = true;
  // Saving the rows to a file needs them kept, even when the caller did not ask for them in the
  // result.
  environment.keep_drawn_rows = o.keep_drawn_rows || !o.save_rows_path.empty();
  if (!predictor_names.empty()) environment.predictor_names = &predictor_names;
  environment.family = &model_of(o.family);
  environment.irls = o.irls;
  // Must follow the assignment of o.irls, which would otherwise overwrite the hook.
  // timed_method_fit clears the pointer again from the summary that a fit hands back.
  environment.irls.keep_going = &o.keep_going;
  environment.parameters = o.parameters;
  return environment;
}

namespace {

// The fit's problem: a method's own words where it has them, else its status's.
void note_problem(method_fit& fit, const std::ostringstream& messages)
{
  // What the method wrote replaces a problem already in the fit, even when there is an estimate.
  // The status's text is used only when there is no estimate and nothing else was said, so a
  // problem set earlier survives it. Trailing newlines go because the printing adds its own.
  if (!messages.str().empty())
    fit.problem = messages.str();
  else if (!has_estimate(fit.result.status) && fit.problem.empty())
    fit.problem = status_text(fit.result.status);
  while (!fit.problem.empty() && fit.problem.back() == '\n') fit.problem.pop_back();
}

}  // namespace

// Under tie_rule::all, a method that has a reason for fitting more rows than k is kept off the
// streaming path, even if it can stream, and goes to its in-memory fit instead.
bool uses_stream_fit(const method_row& row, const fit_options& o)
{
  return streams(row) && !(o.ties == tie_rule::all && row.more_rows_than_k);
}

namespace {

// A method's fit made by `run` (which fills its result under the timer it is given),
// with the fields every fit carries: its timer's span, the whole call's, and no hook
// of the caller's left in its summary.
template <class Run>
method_fit timed_method_fit(const method_row& row, std::int64_t n, int k, nanosecond_clock timer_clock, Run&& run)
{
  method_fit fit;
  fit.method = row.name;
  fit.row = &row;
  fit.k = k;
  fit.rows = n;
  // Two times are taken from the same clock. The timer measures what the method chooses to put
  // under it and gives nanoseconds; the readings on either side of run measure the whole call,
  // setup and copies included, and give the span and seconds. A span of 1,500,000,000 is 1.5
  // seconds.
  fit_timer timer(timer_clock);
  const std::int64_t began = timer_clock();
  fit.result = run(timer);
  fit.span_nanoseconds = timer_clock() - began;
  if (fit.result.glm) fit.result.glm->control.keep_going = nullptr;  // the hook is the caller's, for this call
  fit.nanoseconds = timer.nanoseconds();
  fit.seconds = static_cast<double>(fit.span_nanoseconds) / 1e9;
  return fit;
}

}  // namespace

// Fits straight from a stream the caller has opened, so n is taken on trust for the report and
// there is no rand_stream to pass: the method draws from its environment's seed source. The row
// must have a streaming fit. Problem text is settled here, whereas callers of fit_method settle it
// themselves, as fit_methods does.
method_fit fit_over_stream(const method_row& row, row_stream& rows, std::int64_t n, const fit_options& o, int k,
                             nanosecond_clock seed_clock, nanosecond_clock timer_clock,
                             const std::vector<std::string>& predictor_names)
{
  STUDY_CHECK(streams(row));
  std::ostringstream messages;
  const stream_request request{&rows, k, fit_environment_of(o, row.name, nullptr, &messages, seed_clock, predictor_names)};
  method_fit fit =
      timed_method_fit(row, n, k, timer_clock, [&](fit_timer& timer) { return row.stream_fit(request, timer); });
  note_problem(fit, messages);
  return fit;
}

namespace {

// fit_method's fit itself, before the test of what a binomial fit's rows identify.
method_fit fit_method_as_asked(const method_row& row, const the_Data& source, const std::vector<double>& fitted_offset,
                               const fit_options& o, int k, std::ostream& messages, nanosecond_clock seed_clock,
                               nanosecond_clock timer_clock, const std::vector<std::string>& predictor_names);

// The predictors' names, x1, x2, ... past their end.
std::vector<std::string> named_predictors(std::vector<std::string> names, int p)
{
  // Starts after the names given, which stay as they are: with p = 3 and the one name age, the
  // result is age, x2, x3. Names beyond p are not cut off.
  for (int j = static_cast<int>(names.size()); j < p; ++j) names.push_back("x" + std::to_string(j + 1));
  return names;
}

}  // namespace

// Wraps fit_method_as_asked with the two steps that depend on the family: the offset is settled
// before the fit, and a binomial fit is tested for identification after it. A nonempty offset must
// have an entry for each of the data's rows.
method_fit fit_method(const method_row& row, const the_Data& data, const std::vector<double>& offset,
                      const fit_options& o, int k, std::ostream& messages, nanosecond_clock seed_clock,
                      nanosecond_clock timer_clock, const std::vector<std::string>& predictor_names)
{
  const model_row& family = model_of(o.family);
  // Least squares with an offset is least squares of y - offset.
  std::optional<the_Data> shifted;
  if (!fitted_by_irls(family) && !offset.empty()) {
    // The shift is made on a copy, because the caller's data set also serves the methods that run
    // after this one. A y of 5 with an offset of 2 is fitted as 3.
    shifted.emplace(data);
    for (int i = 0; i < data.n; ++i) shifted->y[i] = data.y[i] - offset[i];
  }
  const the_Data& source = shifted ? *shifted : data;
  const std::vector<double> no_offset;
  // An offset goes on only to families fitted by IRLS. For the others it is already taken out of
  // y, and handing it on as well would count it twice.
  const std::vector<double>& fitted_offset = fitted_by_irls(family) ? offset : no_offset;
  // A binomial fit keeps its drawn rows for the test of what they identify.
  const bool binomial = family.kind == model_kind::binomial;
  fit_options with_rows = o;
  if (binomial) with_rows.keep_drawn_rows = true;
  method_fit fit = fit_method_as_asked(row, source, fitted_offset, with_rows, k, messages, seed_clock, timer_clock,
                                       predictor_names);
  if (binomial) {
    // The identification test is part of what the fit costs, so its time is added to the span, and
    // seconds is worked out again to match. The method's own timer, in nanoseconds, leaves it out.
    const std::int64_t began = timer_clock();
    identify_binomial_fit(fit, source, fitted_offset, o, coefficient_names(named_predictors(predictor_names, data.p)));
    fit.span_nanoseconds += timer_clock() - began;
    fit.seconds = static_cast<double>(fit.span_nanoseconds) / 1e9;
    // Rows kept only for the test are let go here. The condition reads o, not with_rows, whose
    // flag was forced on for binomial fits; it is the opposite of the one by which
    // fit_environment_of keeps rows.
    if (!o.keep_drawn_rows && o.save_rows_path.empty()) fit.result.drawn.reset();
  }
  return fit;
}

namespace {

method_fit fit_method_as_asked(const method_row& row, const the_Data& source, const std::vector<double>& fitted_offset,
                               const fit_options& o, int k, std::ostream& messages, nanosecond_clock seed_clock,
                               nanosecond_clock timer_clock, const std::vector<std::string>& predictor_names)
{
  return timed_method_fit(row, source.n, k, timer_clock, [&](fit_timer& timer) {
    // A streaming method reads the in-memory data through a row stream, so it runs the same
    // stream_fit as it would over a file. The outer stream refers to the inner one and is declared
    // after it, so it is destroyed first.
    if (uses_stream_fit(row, o)) {
      const std::unique_ptr<row_stream> rows = memory_row_stream(source, fitted_offset, o.threads, "the data");
      const std::unique_ptr<row_stream> asking = asking_stream(*rows, &o.keep_going);
      const stream_request request{asking.get(), k,
                                   fit_environment_of(o, row.name, nullptr, &messages, seed_clock, predictor_names),
                                   true};
      return row.stream_fit(request, timer);
    }
    // A method that overwrites its data set fits a copy with the room it grows it to.
    std::optional<the_Data> copy;
    // The flag must be set for any method that writes to its data set. The others get the caller's
    // own data through the const_cast below, and a write there would change what later methods
    // fit. The source's entries go to the front of the copy, and the room for growth follows them.
    if (row.overwrites_data) {
      copy.emplace(source.n, source.p, row.grown_rows(source.n));
      std::copy(source.X.entries.begin(), source.X.entries.end(), copy->X.entries.begin());
      std::copy(source.y.begin(), source.y.end(), copy->y.begin());
    }
    // Each method draws from a stream and a generator of its own, so that the list
    // changes nobody's numbers.
    const sweep_seeds seeds{o.seed.value_or(0)};
    // With no seed the clock's reading is cut down to unsigned, and two runs need not agree.
    rand_stream stream(o.seed ? seeds.fit_stream(row.name) : static_cast<unsigned>(seed_clock()));
    const fit_environment environment = fit_environment_of(o, row.name, &stream, &messages, seed_clock, predictor_names);
    // The data set is only read by every method but one that has a copy.
    the_Data* fitted = copy ? &*copy : const_cast<the_Data*>(&source);
    fit_request request{fitted, k, environment};
    // The request borrows the offset's storage, which lives through the call. With no offset the
    // pointer is left as fit_request sets it.
    if (!fitted_offset.empty()) request.offset = fitted_offset.data();
    return row.fit(request, timer);
  });
}

}  // namespace

// Runs the resolved methods in order, giving one fit for each. The options must have passed the
// checks, since a name that does not resolve is a failed STUDY_CHECK here. The hook is asked
// before each method, and each has its own message buffer, so one method's words cannot end up in
// another's problem.
std::vector<method_fit> fit_methods(const the_Data& data, const fit_options& o, int k, nanosecond_clock seed_clock,
                                    nanosecond_clock timer_clock, const std::vector<std::string>& predictor_names,
                                    const std::vector<double>& offset)
{
  std::string problem;
  const std::vector<std::string> methods = resolve_methods(o.methods, problem);
  STUDY_CHECK(problem.empty());
  std::vector<method_fit> fits;
  for (const std::string& name : methods) {
    ask_keep_going(&o.keep_going);
    std::ostringstream messages;
    fits.push_back(
        fit_method(method_named(name), data, offset, o, k, messages, seed_clock, timer_clock, predictor_names));
    note_problem(fits.back(), messages);
  }
  return fits;
}

std::vector<coefficient_line> coefficient_lines(const fit_result& result, double level)
{
  const double none = std::numeric_limits<double>::quiet_NaN();
  const double df = result.errors.degrees_of_freedom;
  // For a level of 0.95 this is the 0.975 quantile, about 1.96 when the degrees of freedom are
  // infinite. Without positive degrees of freedom the quantile, p-value and bounds are NaN, while
  // the estimate, its error and the statistic still stand.
  const double q = df > 0 ? student_t_quantile((1.0 + level) / 2.0, df) : none;
  std::vector<coefficient_line> lines;
  for (std::size_t j = 0; j < result.estimate.size(); ++j) {
    const double b = result.estimate[j];
    // A fit may carry fewer errors than coefficients, or none. The NaN put in for a missing one
    // spreads to the statistic, p-value and bounds.
    const double se = j < result.errors.se.size() ? result.errors.se[j] : none;
    const double statistic = b / se;
    // Twice the lower tail at -|t| is the two-sided p-value. Taking 1 - cdf(|t|) instead would
    // round very small p-values to zero.
    const double p_value = df > 0 ? 2.0 * student_t_cdf(-std::fabs(statistic), df) : none;
    lines.push_back({b, se, statistic, p_value, b - q * se, b + q * se});
  }
  return lines;
}

// Returns an empty string when nothing is aliased, which callers use as the test. Flags of false,
// true, true with the names (Intercept), a, b give "a, b are aliased with the other columns (rank
// 1 of 3)". A column past the end of the names is shown by its number, counted from 0.
std::string aliased_text(const std::vector<bool>& aliased, const std::vector<std::string>& names)
{
  std::string listed;
  int count = 0;
  for (std::size_t j = 0; j < aliased.size(); ++j) {
    if (!aliased[j]) continue;
    listed += (count == 0 ? "" : ", ") + (j < names.size() ? names[j] : "column " + std::to_string(j));
    ++count;
  }
  if (count == 0) return "";
  return listed + (count == 1 ? " is" : " are") + " aliased with the other columns (rank " +
         std::to_string(rank_of(aliased)) + " of " + std::to_string(aliased.size()) + ")";
}

std::vector<std::string> coefficient_names(const std::vector<std::string>& predictor_names)
{
  std::vector<std::string> names{"(Intercept)"};
  names.insert(names.end(), predictor_names.begin(), predictor_names.end());
  return names;
}

std::vector<std::string> names_of_fit(const fit_result& result, const std::vector<std::string>& names)
{
  return result.class_labels.empty() ? names : class_coefficient_names(result.class_labels, names);
}

// The cases are tried in order: quantile errors for a family solved by the interior point, then
// the least-squares rule for a family fitted neither by IRLS nor by classes, or for a method with
// no glm_errors text, and last the family's own. Robust errors are named only if the method has
// them, so asking for them does not change the text of one that lacks them.
std::string error_rule(const method_row& row, bool robust, model_kind family)
{
  const model_row& model = model_of(family);
  if (model.solver == model_solver::interior_point && row.quantile_errors) return row.quantile_errors;
  if (!(fitted_by_irls(model) || fitted_by_classes(model)) || !row.glm_errors) return error_rule(row, robust);
  return robust && row.robust ? model.robust_errors : row.glm_errors;
}

std::vector<std::string> fit_warnings(const fit_result& result)
{
  std::vector<std::string> warnings;
  // Warnings qualify an estimate that exists. A fit without one is explained by its problem text
  // instead.
  if (!result.glm || !has_estimate(result.status)) return warnings;
  const glm_summary& glm = *result.glm;
  if (!glm.converged)
    warnings.push_back("warning: IRLS did not converge in " + std::to_string(glm.iterations) +
                       " iterations; the estimate is its last step's");
  if (glm.boundary) warnings.push_back(std::string("warning: ") + glm.family->boundary_warning);
  return warnings;
}

std::string error_rule(const method_row& row, bool robust)
{
  if (robust && row.robust) return least_squares().robust_errors;
  return row.errors;
}

namespace {

// Infinite degrees of freedom mark errors judged by the normal distribution, which print_fits
// heads with z rather than t.
bool normal_quantile(const fit_result& result) { return std::isinf(result.errors.degrees_of_freedom); }

// Flags may be missing or shorter than the estimate; a coefficient without a flag counts as not
// aliased.
bool is_aliased(const fit_result& result, std::size_t j) { return j < result.aliased.size() && result.aliased[j]; }

std::string cell(const char* format, double value)
{
  // Spelled out here because the C library's own text for a NaN differs between platforms.
  if (std::isnan(value)) return "NaN";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string p_text(double p)
{
  if (std::isnan(p)) return "NaN";
  if (p < 2e-16) return "<2e-16";
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", p);
  return text;
}

// ||a - b|| / ||b|| over the coefficients aliased in neither, sums in coefficient order.
double relative_distance(const fit_result& fit, const fit_result& full)
{
  const std::vector<double>& a = fit.estimate;
  const std::vector<double>& b = full.estimate;
  double difference = 0.0, size = 0.0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    // Both sums skip the same coefficients, so the ratio compares like with like. With a = (1, 2)
    // and b = (1, 1) it is sqrt(1) / sqrt(2), about 0.71.
    if (is_aliased(fit, j) || is_aliased(full, j)) continue;
    difference += (a[j] - b[j]) * (a[j] - b[j]);
    size += b[j] * b[j];
  }
  return std::sqrt(difference) / std::sqrt(size);
}

// The lines summary(glm) prints under its coefficients: the dispersion, the null
// deviance (of a fit of every row) and the residual deviance on their degrees of
// freedom, and the iterations, with the rule they stopped by.
void print_glm_summary(std::ostream& out, const glm_summary& glm, bool weighted)
{
  if (!fitted_by_classes(*glm.family))
    out << "  (Dispersion parameter for " << glm.family->name << " family taken to be 1)\n";
  const auto deviance_line = [&](const char* which, double deviance, long long df) {
    const std::string label = std::string(which) + " " + glm.family->loss_name;
    char text[160];
    std::snprintf(text, sizeof text, "  %17s: %.5g  on %lld  degrees of freedom\n", label.c_str(), deviance, df);
    out << text;
  };
  // A NaN null deviance means there is none to show, and its line is left out. The null model
  // spends one degree of freedom and the fit spends its rank: 100 rows and rank 3 give 99 and 97.
  if (!std::isnan(glm.null_deviance)) deviance_line("Null", glm.null_deviance, glm.rows - 1);
  deviance_line(weighted ? "Weighted" : "Residual", glm.deviance, glm.rows - glm.rank);
  if (weighted) out << "  (the " << glm.family->loss_name << " of the draws weighted by 1/pi, not the rows' own)\n";
  out << (fitted_by_classes(*glm.family) ? "  Number of Newton iterations: " : "  Number of Fisher Scoring iterations: ")
      << glm.iterations << " (stopped by |dev - dev_old| / (|dev| + 0.1) < "
      << cell("%g", glm.control.epsilon) << ", at most " << glm.control.max_iterations << ")\n";
}

// The lines summary(rq) prints beside its coefficients: tau, and the fit's check loss
// (of a fit of every row) with how it ended (a vertex, or the interior point's gap; of
// subsamples, each one's at a vertex, else the largest gap) and the errors' bandwidth.
void print_quantile_summary(std::ostream& out, const quantile_summary& q)
{
  out << "  tau: " << cell("%g", q.tau);
  // NaN again stands for a value the fit does not have, here and for the bandwidth below, and its
  // part of the line is dropped.
  if (!std::isnan(q.loss)) out << "; sum of check losses: " << cell("%.10g", q.loss);
  out << "\n  " << (q.vertex ? "the exact minimiser, a vertex" : "the interior point's estimate, duality gap " + cell("%.3g", q.gap))
      << ", after " << q.iterations << " interior-point steps in " << q.passes << " passes";
  if (!std::isnan(q.bandwidth)) out << "; the density's bandwidth (Hall-Sheather) " << cell("%.6g", q.bandwidth);
  out << "\n";
}

std::string percent(double share)
{
  char text[32];
  std::snprintf(text, sizeof text, "%g %%", 100.0 * share);
  return text;
}

}  // namespace

// Explains a sample size that differs from k, or returns an empty string when there is nothing to
// explain. A method of random size is allowed to stray by chance and is reported only outside a
// band; any other is reported when it goes above k and its row gives a reason.
std::string more_rows_than_k_line(const method_fit& fit)
{
  const method_row& row = *fit.row;
  if (row.random_rows) {
    // Its size is a sum of independent draws of mean k, whose variance is at most k.
    const double spread = 3.0 * std::sqrt(static_cast<double>(fit.k));
    // Rounded inwards, so that both limits are whole numbers inside the band. For k = 100 the band
    // is 70 to 130, and 131 rows are reported with the method's more_rows_than_k text.
    const long long low = static_cast<long long>(std::ceil(fit.k - spread));
    const long long high = static_cast<long long>(std::floor(fit.k + spread));
    if (fit.result.rows_used >= low && fit.result.rows_used <= high) return "";
    return fit.method + " fitted " + std::to_string(fit.result.rows_used) + " rows, outside k +- 3 sqrt(k) = [" +
           std::to_string(low) + ", " + std::to_string(high) + "], the band of its expected size k: " +
           (fit.result.rows_used < low ? row.fewer_rows_than_k : row.more_rows_than_k);
  }
  if (!row.more_rows_than_k || fit.result.rows_used <= fit.k) return "";
  return fit.method + " fitted " + std::to_string(fit.result.rows_used) + " rows, more than k = " +
         std::to_string(fit.k) + ": " + row.more_rows_than_k;
}

void print_fits(std::ostream& out, const std::vector<method_fit>& fits, const std::vector<std::string>& names,
                const fit_options& options, const std::function<std::string(std::string_view)>& setting_name)
{
  // The full fit serves as the yardstick only if it ended without a problem. Otherwise the pointer
  // stays null and no distance is printed for the other methods.
  const method_fit* full = nullptr;
  for (const method_fit& fit : fits)
    if (fit.method == time_baseline_name() && fit.problem.empty()) full = &fit;
  // 11 is the width of "(Intercept)". Names are measured by display width, not bytes, so that
  // columns line up for names beyond ASCII.
  std::size_t name_width = 11;
  for (const std::string& name : names) name_width = std::max(name_width, display_width(name));
  // The share left out on each side of the interval: a level of 0.95 gives 0.025, and headings of
  // 2.5 % and 97.5 %.
  const double tail = (1.0 - options.level) / 2.0;

  for (const method_fit& fit : fits) {
    const method_row& row = *fit.row;
    const bool sized = !fits_every_row(row);
    const std::string unit = row.fitted_rows;
    out << fit.method << ": " << (sized ? "k = " + std::to_string(fit.k) + ", " : "all rows, ")
        << fit.result.rows_used << (unit == "rows" ? "" : " " + unit) << " of " << fit.rows << " rows, ";
    if (fit.passes > 0) out << fit.passes << (fit.passes == 1 ? " pass" : " passes") << " over the file, ";
    out << cell("%.3g", fit.seconds) << " s";
    // Compares addresses, so the baseline is not measured against itself.
    if (full && &fit != full) out << ", ||b - b_full|| / ||b_full|| = " << cell("%.3g", relative_distance(fit.result, full->result));
    out << "\n";
    if (const std::string line = more_rows_than_k_line(fit); !line.empty())
      out << "  " << worded(line, setting_name) << "\n";
    out << "  standard errors: " << error_rule(row, options.robust, options.family) << "\n";
    if (fitted_by_irls(model_of(options.family)) && row.weighted_glm)
      out << "  intervals for: "
          << (options.intervals_for_full_fit ? "the full fit of these rows (its sandwich alone; --target fit)"
                                             : "the model's parameter (its sandwich plus the full fit's variance; "
                                               "--target fit for the full fit of these rows)")
          << "\n";
    if (const std::string aliased = aliased_text(fit.result.aliased, names_of_fit(fit.result, names)); !aliased.empty()) {
      // The flags less the rank leave the number of aliased columns, which picks between singular
      // and plural.
      const bool several = fit.result.aliased.size() - rank_of(fit.result.aliased) > 1;
      out << "  " << aliased << ": " << (several ? "their coefficients are" : "its coefficient is")
          << " NA, the others those of the fit without " << (several ? "them" : "it") << "\n";
    }
    if (!fit.problem.empty()) out << "  " << fit.problem << "\n";
    if (!fit.separation.empty()) out << "  separation: " << fit.separation << "\n";
    for (const std::string& warning : fit_warnings(fit.result)) out << "  " << warning << "\n";
    const bool z = normal_quantile(fit.result);
    char line[512];
    // A heading over the coefficients, over each class's block for a model of several
    // classes ("2 vs 0"), as summary(multinom) sets each class's apart.
    const std::vector<std::string>& classes = fit.result.class_labels;
    const auto heading = [&](const std::string& over) {
      std::snprintf(line, sizeof line, "%s %14s %14s %10s %10s %14s %14s\n", pad_right(over, name_width).c_str(),
                    "Estimate", "Std. Error", z ? "z value" : "t value", z ? "Pr(>|z|)" : "Pr(>|t|)",
                    percent(tail).c_str(), percent(1.0 - tail).c_str());
      out << line;
    };
    if (classes.empty()) heading("");
    const std::vector<coefficient_line> lines = coefficient_lines(fit.result, options.level);
    for (std::size_t j = 0; j < lines.size(); ++j) {
      // The coefficients of a model of several classes lie in one block per class after the first,
      // each as long as names. With 3 names and classes 0, 1, 2, a heading "1 vs 0" comes at j = 0
      // and "2 vs 0" at j = 3.
      if (!classes.empty() && !names.empty() && j % names.size() == 0 && j / names.size() + 1 < classes.size())
        heading(classes[j / names.size() + 1] + " vs " + classes[0]);
      const coefficient_line& c = lines[j];
      const bool na = is_aliased(fit.result, j);
      // A coefficient its rows do not identify: its infinite side, and no error.
      const bool infinite = j < fit.not_identified.size() && fit.not_identified[j];
      const auto shown = [na, infinite](std::string text) { return na || infinite ? std::string("NA") : text; };
      // An unidentified coefficient shows only the direction it runs off in, taken from the sign
      // of the estimate; a NaN estimate gives no direction, hence the plain Inf. An aliased one
      // shows NA.
      const std::string estimate = infinite ? (std::isnan(c.estimate) ? std::string("Inf")
                                                                       : std::string(c.estimate > 0 ? "+Inf" : "-Inf"))
                                            : shown(cell("%.6g", c.estimate));
      std::snprintf(line, sizeof line, "%s %14s %14s %10s %10s %14s %14s\n",
                    pad_right(!names.empty() ? names[j % names.size()] : "?", name_width).c_str(),
                    estimate.c_str(), shown(cell("%.6g", c.se)).c_str(),
                    shown(cell("%.2f", c.statistic)).c_str(), shown(p_text(c.p_value)).c_str(),
                    shown(cell("%.6g", c.lower)).c_str(), shown(cell("%.6g", c.upper)).c_str());
      out << line;
    }
    if (fit.result.glm && has_estimate(fit.result.status)) print_glm_summary(out, *fit.result.glm, row.weighted_glm);
    if (fit.result.quantile && has_estimate(fit.result.status)) print_quantile_summary(out, *fit.result.quantile);
    out << "\n";
  }
  out << std::flush;
}

// Writes one line per coefficient. Optional columns appear for the whole file as soon as one fit
// needs them, so fits without those values must still write empty fields to keep the columns in
// step with the header.
void write_fits_csv(const std::string& path, const std::vector<method_fit>& fits,
                    const std::vector<std::string>& names, double level)
{
  byte_sink file(path);
  // Fits by IRLS add their family, deviances, iterations and whether they converged.
  const bool glm = std::any_of(fits.begin(), fits.end(), [](const method_fit& fit) { return fit.result.glm.has_value(); });
  // Fits of several classes add the class of each coefficient's block.
  const bool classes =
      std::any_of(fits.begin(), fits.end(), [](const method_fit& fit) { return !fit.result.class_labels.empty(); });
  std::string text = std::string("method,k,rows,seconds,") + (classes ? "class," : "") +
                     "coefficient,estimate,std_error,statistic,p_value,lower,upper,df,rows_used";
  text += glm ? ",family,deviance,null_deviance,iterations,converged\r\n" : "\r\n";
  for (const method_fit& fit : fits) {
    const std::vector<coefficient_line> lines = coefficient_lines(fit.result, level);
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const coefficient_line& c = lines[j];
      // A method that fits every row has no k.
      const bool sized = !fits_every_row(*fit.row);
      text += csv_field(fit.method) + "," + (sized ? std::to_string(fit.k) : "") + "," + std::to_string(fit.rows) + ",";
      append_number(text, fit.seconds);
      if (classes) {
        const std::vector<std::string>& labels = fit.result.class_labels;
        // The first label is the class the others are set against and has no block, hence the + 1:
        // with 3 names, j = 4 falls in the second block and takes labels[2]. Inside this block c
        // is the class's index and hides the coefficient line of that name.
        const std::size_t c = names.empty() ? 0 : j / names.size() + 1;
        text += "," + (c < labels.size() ? csv_field(labels[c]) : std::string());
      }
      text += "," + csv_field(!names.empty() ? names[j % names.size()] : "");
      const bool na = is_aliased(fit.result, j);
      // The order must match the header's, from estimate to upper.
      for (double v : {c.estimate, c.se, c.statistic, c.p_value, c.lower, c.upper}) {
        text += ',';
        if (na)
          text += "NA";
        else
          append_number(text, v);
      }
      text += ',';
      append_number(text, fit.result.errors.degrees_of_freedom);
      text += "," + std::to_string(fit.result.rows_used);
      if (glm && fit.result.glm) {
        const glm_summary& g = *fit.result.glm;
        text += "," + csv_field(g.family->name) + ",";
        append_number(text, g.deviance);
        text += ",";
        if (std::isnan(g.null_deviance))
          text += "NA";
        else
          append_number(text, g.null_deviance);
        text += "," + std::to_string(g.iterations) + (g.converged ? ",TRUE" : ",FALSE");
      } else if (glm) {
        // Five commas for the five columns that only a fit with a glm summary fills.
        text += ",,,,,";
      }
      text += "\r\n";
    }
  }
  file.write(text);
  file.finish();
}

// Writes one line per entry of a fit's drawn rows, whose rows, multiplicity, probability and
// weight run in parallel. Fits that kept no rows are passed over; drawn_rows_notes says why they
// are absent.
void write_drawn_rows_csv(const std::string& path, const std::vector<method_fit>& fits)
{
  byte_sink file(path);
  std::string text = "method,row,multiplicity,probability,weight\r\n";
  for (const method_fit& fit : fits) {
    if (!fit.result.drawn) continue;
    const drawn_rows& drawn = *fit.result.drawn;
    const std::string method = csv_field(fit.method);
    for (std::size_t j = 0; j < drawn.rows.size(); ++j) {
      // Rows are stored counting from 0 and written counting from 1.
      text += method + "," + std::to_string(drawn.rows[j] + 1) + "," + std::to_string(drawn.multiplicity[j]) + ",";
      if (std::isnan(drawn.probability[j]))
        text += "NA";
      else
        append_number(text, drawn.probability[j]);
      text += ",";
      append_number(text, drawn.weight[j]);
      text += "\r\n";
      // A large sample goes out a megabyte at a time rather than held whole.
      if (text.size() >= (std::size_t{1} << 20)) {
        file.write(text);
        text.clear();
      }
    }
  }
  // Writes what is left since the last full megabyte, or the header alone when no fit has rows.
  file.write(text);
  file.finish();
}

// Gives a note for each fit that adds nothing to the saved rows, and one more if rows were left
// out on reading.
std::vector<std::string> drawn_rows_notes(const std::vector<method_fit>& fits, std::int64_t dropped)
{
  std::vector<std::string> notes;
  for (const method_fit& fit : fits) {
    if (fit.result.drawn && !fit.result.drawn->rows.empty()) continue;
    const std::string unit = fit.row->fitted_rows;
    std::string why;
    // Rows that were kept but came out empty are told apart first, because the reasons after it
    // apply only to a fit that kept none.
    if (fit.result.drawn)
      why = "drew no rows";
    else if (fits_every_row(*fit.row))
      why = "fits every row";
    else if (unit != "rows" && unit != "draws")
      why = "fits " + unit + " it made, not rows of the data";
    else
      why = "does not keep the rows it draws";
    notes.push_back("{save_rows}: " + fit.method + " " + why + "; the file holds no rows of it");
  }
  // If the second of a file's data rows was dropped, the third is numbered 2 in the saved file, so
  // the numbers cannot be used directly as positions in the input.
  if (dropped > 0)
    notes.push_back("{save_rows}: its row numbers count the rows read as data without the " + std::to_string(dropped) +
                    (dropped == 1 ? " row" : " rows") + " left out for a missing value");
  return notes;
}

