#include "study/one_experiment.h"

#include <iostream>
#include <optional>

#include "estimators/IBOSS_algorithm.h"
#include "estimators/NEW_algorithm.h"
#include "estimators/SLEV_algorithm.h"
#include "estimators/SRHT_algorithm.h"
#include "estimators/UNIFORM_algorithm.h"
#include "estimators/VDA_algorithm.h"

one_experiment::one_experiment(std::string method, const study_sizes& sizes, nanosecond_clock timer)
    : name(std::move(method)), subsample(sizes.subsample), full_rows(sizes.training_rows), clock(timer)
{
}

void one_experiment::run(the_Data* data, const std::vector<double>& reference)
{
  if (name == "new") run_new(data, reference);
  if (name == "VDA") run_VDA(data, reference);
  if (name == "IBOSS") run_IBOSS(data, reference);
  if (name == "IBOSS_ADJUST") run_IBOSS_ADJUST(data, reference);
  if (name == "uniform") run_uniform(data, reference);
  if (name == "SRHT") run_SRHT(data, reference);
  if (name == "SLEV") run_SLEV(data, reference);
  if (name == "full") run_full(data, reference);
}

template <class Estimator, class... Args>
void one_experiment::measure(std::vector<double> (Estimator::*fit)(), const std::vector<double>& reference,
                             Args... args)
{
  std::optional<Estimator> estimator;
  const std::int64_t t0 = clock();
  estimator.emplace(args...);
  const std::vector<double> estimate = ((*estimator).*fit)();
  const std::int64_t t1 = clock();

  const std::int64_t microseconds = (t1 - t0) / 1000;
  time_values.push_back(static_cast<double>(microseconds) / 1000000.0);
  double sq = 0.0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const double d = estimate[i] - reference[i];
    sq = sq + d * d;
  }
  mse_values.push_back(sq);
}

void one_experiment::run_new(the_Data* data, const std::vector<double>& reference)
{
  measure(&NEW_algorithm::Execute, reference, data);
}

void one_experiment::run_VDA(the_Data* data, const std::vector<double>& reference)
{
  measure(&VDA_algorithm::Execute, reference, data);
}

void one_experiment::run_IBOSS(the_Data* data, const std::vector<double>& reference)
{
  measure(&IBOSS_algorithm::Execute, reference, data, subsample);
}

void one_experiment::run_IBOSS_ADJUST(the_Data* data, const std::vector<double>& reference)
{
  measure(&IBOSS_algorithm::Execute_adjust, reference, data, subsample);
}

void one_experiment::run_uniform(the_Data* data, const std::vector<double>& reference)
{
  measure(&UNIFORM_algorithm::Execute, reference, data, subsample);
}

void one_experiment::run_SRHT(the_Data* data, const std::vector<double>& reference)
{
  measure(&SRHT_algorithm::Execute, reference, data, subsample);
}

void one_experiment::run_SLEV(the_Data* data, const std::vector<double>& reference)
{
  measure(&SLEV_algorithm::Execute, reference, data, subsample);
}

void one_experiment::run_full(the_Data* data, const std::vector<double>& reference)
{
  measure(&UNIFORM_algorithm::Execute_full, reference, data, full_rows);
}

namespace {

double mean(const std::vector<double>& values)
{
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

}  // namespace

void one_experiment::average()
{
  average_mse = mean(mse_values);
  average_time = mean(time_values);
}

void one_experiment::print()
{
  std::cout << "%############################## " << name << " ###########################" << std::endl;
  std::cout << "&%" << name << " MSE: \n";
  std::cout << 1000.0 * average_mse << std::endl;
  std::cout << "&%" << name << " time: \n";
  std::cout << average_time << std::endl;
}
