#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/random.h"
#include "study/study_sizes.h"

// What one fit of a method gave.
struct fit_outcome {
  std::vector<double> estimate;  // p+1 coefficients, intercept first
  double seconds = 0.0;          // construction and fit, truncated to whole microseconds
  double sq_error = 0.0;         // sum over the coefficients of (estimate - reference)^2, in order
};

// What a fit draws from and writes to besides its data set. The defaults are the
// sequential study's: the process-wide stream, standard output, the wall clock.
struct fit_environment {
  rand_stream* stream = &process_stream();  // the shared stream of "uniform", "VDA" and "SRHT"; not owned
  std::ostream* messages = &std::cout;      // where "new" and "VDA" report an empty group; not owned
  seed_source leverage_seed;                // the seed of each "SLEV" fit
};

// The mean every report takes: a running sum in list order from 0.0, divided by the
// count (NaN for no values).
double mean_in_order(const std::vector<double>& values);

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
  fit_environment environment;                    // draws, messages and seeds of run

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

  // The timed and scored fit that run makes, in `environment` instead of the
  // record's own, without touching the lists: several threads may call it at once
  // on one record. Nothing when `name` equals no key.
  std::optional<fit_outcome> fit(the_Data* data, const std::vector<double>& reference,
                                 const fit_environment& environment) const;
  // Appends an outcome's duration, then its squared error.
  void record(const fit_outcome& outcome);

  // Whether `method` is a key of the dispatch table.
  static bool known(const std::string& method);
  // Whether the method overwrites the data set it fits ("SRHT" does), so that no
  // method may fit that data set after it.
  static bool changes_data(const std::string& method);
  // Values the method draws from the shared stream in one fit on `rows` rows.
  static std::uint64_t draws(const std::string& method, int rows);

  // Means of both lists; NaN for an empty list.
  void average();
  // The five-line report block on standard output.
  void print();

 private:
  // Constructs Estimator(args...) and calls its fit, timing both, then scores the
  // estimate; the estimator is destroyed after the clock stops.
  template <class Estimator, class... Args>
  fit_outcome measure(std::vector<double> (Estimator::*fit)(), const std::vector<double>& reference,
                      Args&&... args) const;

  fit_outcome fit_new(the_Data* data, const std::vector<double>& reference, const fit_environment& env) const;
  fit_outcome fit_VDA(the_Data* data, const std::vector<double>& reference, const fit_environment& env) const;
  fit_outcome fit_IBOSS(the_Data* data, const std::vector<double>& reference, const fit_environment& env) const;
  fit_outcome fit_IBOSS_ADJUST(the_Data* data, const std::vector<double>& reference,
                               const fit_environment& env) const;
  fit_outcome fit_uniform(the_Data* data, const std::vector<double>& reference, const fit_environment& env) const;
  fit_outcome fit_SRHT(the_Data* data, const std::vector<double>& reference, const fit_environment& env) const;
  fit_outcome fit_SLEV(the_Data* data, const std::vector<double>& reference, const fit_environment& env) const;
  fit_outcome fit_full(the_Data* data, const std::vector<double>& reference, const fit_environment& env) const;

  using fitter = fit_outcome (one_experiment::*)(the_Data*, const std::vector<double>&,
                                                 const fit_environment&) const;
  struct dispatch_entry {
    const char* key;
    fitter fit;
  };
  // The dispatch table, in the order run compares the keys.
  static const dispatch_entry dispatch[8];
};
