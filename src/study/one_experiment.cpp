/*
 * Fits one estimation method to data sets, scores each fit against reference coefficients and
 * reports the mean error and time. A fit takes one of two paths, through the method's table row or
 * through the tools' own fitting function, and both end in outcome_of, which does the timing
 * conversion and the scoring. Fitting leaves the lists of results alone; only record extends them.
 * The means are stored, so average has to follow the last record and precede print.
 */
#include "study/one_experiment.h"

#include <ostream>
#include <optional>

#include "estimators/method_table.h"
#include "numerics/check.h"

// row_ is looked up from the member `name`, which is declared first and so already holds the moved
// string. Changing `name` later does not select another method.
one_experiment::one_experiment(std::string method, const study_sizes& sizes, nanosecond_clock timer,
                               std::ostream* messages)
    : name(std::move(method)), subsample(sizes.subsample), clock(timer), row_(find_method(name))
{
  // The study's own draws (the process-wide stream), its messages, and its solver as
  // specified.
  environment.stream = &process_stream();
  environment.messages = messages;
  environment.drop_aliased = false;
}

fit_outcome one_experiment::fit_method(const method_row& row, the_Data* data, const std::vector<double>& reference,
                                       const fit_environment& env) const
{
  const fit_request request{data, subsample, env};
  fit_timer timer(clock);
  // The fit has its own statement because function arguments have no fixed order of evaluation:
  // inside the call below, the timer could be read before the fit ran.
  fit_result result = row.fit(request, timer);
  return outcome_of(std::move(result), timer.nanoseconds(), reference, env.messages);
}

fit_outcome one_experiment::fit_as_tool(const the_Data& data, const std::vector<double>& reference,
                                        const fit_options& settings, std::ostream& messages,
                                        const std::vector<std::string>& predictor_names) const
{
  STUDY_CHECK(row_ != nullptr && settings.seed.has_value());
  // The `::` is needed: the member of the same name would otherwise hide the free function.
  method_fit fit = ::fit_method(*row_, data, {}, settings, subsample, messages, wall_clock_ns, clock, predictor_names);
  fit_outcome outcome = outcome_of(std::move(fit.result), fit.nanoseconds, reference, &messages);
  outcome.fit_seed = settings.seed;
  outcome.failure = fit.failure;
  return outcome;
}

fit_outcome one_experiment::outcome_of(fit_result result, std::int64_t nanoseconds,
                                       const std::vector<double>& reference, std::ostream* messages) const
{
  // A fit by IRLS that has an estimate with a warning says so, as a method's line.
  if (result.glm && has_estimate(result.status) && result.status != fit_status::fitted && messages)
    *messages << name << ": " << status_text(result.status) << "\n";
  fit_outcome outcome;
  outcome.estimate = std::move(result.estimate);
  outcome.errors = std::move(result.errors);
  outcome.rows_used = static_cast<int>(result.rows_used);
  outcome.errors.covariance = {};  // a study keeps the standard errors only

  // Integer division drops the part below a microsecond: 1234567 ns becomes 1234, then 0.001234 s,
  // and a fit under 1000 ns counts as 0.
  const std::int64_t microseconds = nanoseconds / 1000;
  outcome.seconds = static_cast<double>(microseconds) / 1000000.0;
  double sq = 0.0;
  // The estimate must hold at least as many coefficients as the reference.
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const double d = outcome.estimate[i] - reference[i];
    sq = sq + d * d;
  }
  outcome.sq_error = sq;
  return outcome;
}

std::optional<fit_outcome> one_experiment::fit(the_Data* data, const std::vector<double>& reference,
                                               const fit_environment& env) const
{
  if (!row_) return std::nullopt;
  return fit_method(*row_, data, reference, env);
}

void one_experiment::record(const fit_outcome& outcome)
{
  time_values.push_back(outcome.seconds);
  mse_values.push_back(outcome.sq_error);
}

void one_experiment::run(the_Data* data, const std::vector<double>& reference)
{
  // An unknown method adds to neither list, so they stay equally long.
  if (const std::optional<fit_outcome> outcome = fit(data, reference, environment)) record(*outcome);
}

double mean_in_order(const std::vector<double>& values)
{
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

void one_experiment::average()
{
  average_mse = mean_in_order(mse_values);
  average_time = mean_in_order(time_values);
}

void one_experiment::print(std::ostream& out)
{
  out << "%############################## " << name << " ###########################" << std::endl;
  out << "&%" << name << " MSE: \n";
  // The error is scaled, so a mean of 0.0025 prints as 2.5; the time below stays in seconds.
  out << 1000.0 * average_mse << std::endl;
  out << "&%" << name << " time: \n";
  out << average_time << std::endl;
}
