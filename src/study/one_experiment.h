#pragma once

#include <string>
#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "study/study_sizes.h"

// The record of one estimation method across the replications: it runs the method
// named by `name` on a data set, times the run, scores it against the reference
// coefficients, and at the end prints the means.
class one_experiment {
 public:
  std::string name;                 // method name, a key of the dispatch table in run
  std::vector<double> mse_values;   // squared coefficient error of each run, in run order
  std::vector<double> time_values;  // duration of each run in seconds, in run order
  double average_mse = 0.0;         // mean of mse_values; valid after average
  double average_time = 0.0;        // mean of time_values; valid after average
  int subsample = study_defaults.subsample;       // k of the subsampling methods
  int full_rows = study_defaults.training_rows;   // rows fitted by "full"
  nanosecond_clock clock = monotonic_clock_ns;    // clock of the durations

  explicit one_experiment(std::string name, const study_sizes& sizes = study_defaults,
                          nanosecond_clock clock = monotonic_clock_ns);

  // Runs every method whose key equals `name` exactly (a name that equals no key
  // runs nothing) and appends its time and squared error.
  void run(the_Data* data, const std::vector<double>& reference);
  void run_new(the_Data* data, const std::vector<double>& reference);
  void run_VDA(the_Data* data, const std::vector<double>& reference);
  void run_IBOSS(the_Data* data, const std::vector<double>& reference);
  void run_IBOSS_ADJUST(the_Data* data, const std::vector<double>& reference);
  void run_uniform(the_Data* data, const std::vector<double>& reference);
  void run_SRHT(the_Data* data, const std::vector<double>& reference);
  void run_SLEV(the_Data* data, const std::vector<double>& reference);
  void run_full(the_Data* data, const std::vector<double>& reference);

  // Means of both lists; NaN for an empty list.
  void average();
  // The five-line report block on standard output.
  void print();

 private:
  // Constructs Estimator(args...) and calls its fit, timing both, then records the
  // duration and the squared error; the estimator is destroyed after the clock stops.
  template <class Estimator, class... Args>
  void measure(std::vector<double> (Estimator::*fit)(), const std::vector<double>& reference, Args... args);
};
