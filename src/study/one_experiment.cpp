#include "study/one_experiment.h"

#include <iostream>
#include <optional>

#include "estimators/IBOSS_algorithm.h"
#include "estimators/NEW_algorithm.h"
#include "estimators/SLEV_algorithm.h"
#include "estimators/SRHT_algorithm.h"
#include "estimators/UNIFORM_algorithm.h"
#include "estimators/VDA_algorithm.h"

const one_experiment::dispatch_entry one_experiment::dispatch[8] = {
    {"new", &one_experiment::fit_new},
    {"VDA", &one_experiment::fit_VDA},
    {"IBOSS", &one_experiment::fit_IBOSS},
    {"IBOSS_ADJUST", &one_experiment::fit_IBOSS_ADJUST},
    {"uniform", &one_experiment::fit_uniform},
    {"SRHT", &one_experiment::fit_SRHT},
    {"SLEV", &one_experiment::fit_SLEV},
    {"full", &one_experiment::fit_full},
};

one_experiment::one_experiment(std::string method, const study_sizes& sizes, nanosecond_clock timer)
    : name(std::move(method)), subsample(sizes.subsample), full_rows(sizes.training_rows), clock(timer)
{
}

std::optional<fit_outcome> one_experiment::fit(the_Data* data, const std::vector<double>& reference,
                                               const fit_environment& env) const
{
  for (const dispatch_entry& entry : dispatch)
    if (name == entry.key) return (this->*entry.fit)(data, reference, env);
  return std::nullopt;
}

void one_experiment::record(const fit_outcome& outcome)
{
  time_values.push_back(outcome.seconds);
  mse_values.push_back(outcome.sq_error);
}

void one_experiment::run(the_Data* data, const std::vector<double>& reference)
{
  if (const std::optional<fit_outcome> outcome = fit(data, reference, environment)) record(*outcome);
}

bool one_experiment::known(const std::string& method)
{
  for (const dispatch_entry& entry : dispatch)
    if (method == entry.key) return true;
  return false;
}

bool one_experiment::changes_data(const std::string& method) { return method == "SRHT"; }

std::uint64_t one_experiment::draws(const std::string& method, int rows)
{
  if (method == "uniform" || method == "VDA") return shuffle_draws(rows);
  if (method == "SRHT") {
    const int padded = SRHT_algorithm::padded_rows(rows);
    return shuffle_draws(padded) + static_cast<std::uint64_t>(padded);  // the flags' shuffle, then one sign per row
  }
  return 0;
}

template <class Estimator, class... Args>
fit_outcome one_experiment::measure(std::vector<double> (Estimator::*fit)(), const std::vector<double>& reference,
                                    Args&&... args) const
{
  std::optional<Estimator> estimator;
  const std::int64_t t0 = clock();
  estimator.emplace(std::forward<Args>(args)...);
  fit_outcome outcome;
  outcome.estimate = ((*estimator).*fit)();
  const std::int64_t t1 = clock();

  const std::int64_t microseconds = (t1 - t0) / 1000;
  outcome.seconds = static_cast<double>(microseconds) / 1000000.0;
  double sq = 0.0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const double d = outcome.estimate[i] - reference[i];
    sq = sq + d * d;
  }
  outcome.sq_error = sq;
  return outcome;
}

fit_outcome one_experiment::fit_new(the_Data* data, const std::vector<double>& reference,
                                    const fit_environment& env) const
{
  return measure(&NEW_algorithm::Execute, reference, data, *env.messages);
}

fit_outcome one_experiment::fit_VDA(the_Data* data, const std::vector<double>& reference,
                                    const fit_environment& env) const
{
  return measure(&VDA_algorithm::Execute, reference, data, *env.stream, *env.messages);
}

fit_outcome one_experiment::fit_IBOSS(the_Data* data, const std::vector<double>& reference,
                                      const fit_environment&) const
{
  return measure(&IBOSS_algorithm::Execute, reference, data, subsample);
}

fit_outcome one_experiment::fit_IBOSS_ADJUST(the_Data* data, const std::vector<double>& reference,
                                             const fit_environment&) const
{
  return measure(&IBOSS_algorithm::Execute_adjust, reference, data, subsample);
}

fit_outcome one_experiment::fit_uniform(the_Data* data, const std::vector<double>& reference,
                                        const fit_environment& env) const
{
  return measure(&UNIFORM_algorithm::Execute, reference, data, subsample, *env.stream);
}

fit_outcome one_experiment::fit_SRHT(the_Data* data, const std::vector<double>& reference,
                                     const fit_environment& env) const
{
  return measure(&SRHT_algorithm::Execute, reference, data, subsample, *env.stream);
}

fit_outcome one_experiment::fit_SLEV(the_Data* data, const std::vector<double>& reference,
                                     const fit_environment& env) const
{
  return measure(&SLEV_algorithm::Execute, reference, data, subsample, env.leverage_seed);
}

fit_outcome one_experiment::fit_full(the_Data* data, const std::vector<double>& reference,
                                     const fit_environment&) const
{
  return measure(&UNIFORM_algorithm::Execute_full, reference, data, full_rows);
}

void one_experiment::run_new(the_Data* data, const std::vector<double>& reference)
{
  record(fit_new(data, reference, environment));
}

void one_experiment::run_VDA(the_Data* data, const std::vector<double>& reference)
{
  record(fit_VDA(data, reference, environment));
}

void one_experiment::run_IBOSS(the_Data* data, const std::vector<double>& reference)
{
  record(fit_IBOSS(data, reference, environment));
}

void one_experiment::run_IBOSS_ADJUST(the_Data* data, const std::vector<double>& reference)
{
  record(fit_IBOSS_ADJUST(data, reference, environment));
}

void one_experiment::run_uniform(the_Data* data, const std::vector<double>& reference)
{
  record(fit_uniform(data, reference, environment));
}

void one_experiment::run_SRHT(the_Data* data, const std::vector<double>& reference)
{
  record(fit_SRHT(data, reference, environment));
}

void one_experiment::run_SLEV(the_Data* data, const std::vector<double>& reference)
{
  record(fit_SLEV(data, reference, environment));
}

void one_experiment::run_full(the_Data* data, const std::vector<double>& reference)
{
  record(fit_full(data, reference, environment));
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

void one_experiment::print()
{
  std::cout << "%############################## " << name << " ###########################" << std::endl;
  std::cout << "&%" << name << " MSE: \n";
  std::cout << 1000.0 * average_mse << std::endl;
  std::cout << "&%" << name << " time: \n";
  std::cout << average_time << std::endl;
}
