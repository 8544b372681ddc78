#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/random.h"
#include "numerics/standard_errors.h"
#include "fit/data_fit.h"
#include "fit/study_sizes.h"

// What one fit of a method gave.
struct fit_outcome {
  std::vector<double> estimate;  // p+1 coefficients, intercept first
  double seconds = 0.0;          // construction and fit, truncated to whole microseconds
  double sq_error = 0.0;         // sum over the coefficients of (estimate - reference)^2, in order
  coefficient_errors errors;     // standard errors of the estimate, when the environment asks for them
  int rows_used = 0;             // the rows (sketch rows, group means) the estimate was fitted on
  // The seed of a fit made as the tools make it (subsample_fit --seed gives the same
  // fit on its training rows); none for a class run on the shared stream.
  std::optional<std::uint32_t> fit_seed;
  // Why the fit counts as failed (its rows identify no estimate: "one class",
  // "separation"); "" when it does not. A failed fit is counted, never scored.
  std::string failure;
};

// The mean every report takes: a running sum in list order from 0.0, divided by the
// count (NaN for no values).
double mean_in_order(const std::vector<double>& values);

// The record of one estimation method across the replications: it runs the method
// of the method table named by `name` on a data set, times the run, scores it against the reference
// coefficients, and at the end prints the means.
class one_experiment {
 public:
  std::string name;                 // method name, matched exactly against the method table's names once, when made
  std::vector<double> mse_values;   // squared coefficient error of each run, in run order
  std::vector<double> time_values;  // duration of each run in seconds, in run order
  double average_mse = 0.0;         // mean of mse_values; valid after average
  double average_time = 0.0;        // mean of time_values; valid after average
  int subsample = study_defaults.subsample;       // k of the subsampling methods ("full" fits every row)
  nanosecond_clock clock = monotonic_clock_ns;    // clock of the durations
  fit_environment environment;                    // draws, messages and seeds of run: the process-wide
                                                  // stream and `messages` unless changed

  // `messages` is where run's methods report (standard output by default, taken where
  // the record is made); null for a record whose fits all name their own (fit).
  explicit one_experiment(std::string name, const study_sizes& sizes = study_defaults,
                          nanosecond_clock clock = monotonic_clock_ns, std::ostream* messages = &std::cout);

  // The table's row of `name`; null when no method has that name.
  const method_row* row() const { return row_; }

  // Runs the method of the table whose name equals `name` exactly (a name that
  // equals none runs nothing) and appends its time and squared error.
  void run(the_Data* data, const std::vector<double>& reference);

  // The timed and scored fit that run makes, in `environment` instead of the
  // record's own, without touching the lists: several threads may call it at once
  // on one record. Nothing when `name` equals no method's name.
  std::optional<fit_outcome> fit(the_Data* data, const std::vector<double>& reference,
                                 const fit_environment& environment) const;
  // The same fit as the tools make it: fit_method (fit/data_fit.h) of the method on
  // `data` under `settings`, whose seed must be set, timed by the record's clock; its
  // lines go to `messages`.
  fit_outcome fit_as_tool(const the_Data& data, const std::vector<double>& reference, const fit_options& settings,
                          std::ostream& messages, const std::vector<std::string>& predictor_names) const;
  // Appends an outcome's duration, then its squared error.
  void record(const fit_outcome& outcome);

  // Means of both lists; NaN for an empty list.
  void average();
  // The five-line report block on `out`.
  void print(std::ostream& out = std::cout);

 private:
  const method_row* row_;

  // The timed and scored fit of the method of `row`.
  fit_outcome fit_method(const method_row& row, the_Data* data, const std::vector<double>& reference,
                         const fit_environment& environment) const;
  // The outcome of a fit that took `nanoseconds`, scored against `reference`; a fit
  // by IRLS with an estimate and a warning says so on `messages`.
  fit_outcome outcome_of(fit_result result, std::int64_t nanoseconds, const std::vector<double>& reference,
                         std::ostream* messages) const;
};
