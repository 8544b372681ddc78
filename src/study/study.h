#pragma once

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "study/one_experiment.h"
#include "study/prepared_data.h"
#include "study/replication_engine.h"
#include "fit/study_sizes.h"

// The study of data_analysis: the study's file, its reference fit and listing, the
// replications of the study's methods, and the report.

// The methods of the study, in the order they run in each replication and are
// reported (the method table's column). "SRHT" overwrites the training set and is last.
const std::vector<std::string>& method_names();

// One record per method name.
using experiment_table = std::map<std::string, std::unique_ptr<one_experiment>>;
// Their methods report on `messages`.
experiment_table make_experiments(const std::vector<std::string>& names, const study_sizes& sizes,
                                  std::ostream& messages = std::cout);

// The first ten rows of predictors, "FULL LSE" and the reference coefficients.
void print_listing(const the_Data& full, const std::vector<double>& reference, std::ostream& out = std::cout);

// The replications on `threads` workers: a fresh training set each time, every
// method of `names` run on it in order. The progress line of each replication, after
// any message of its estimators, is printed on `out` and flushed in replication
// order; the records then take every replication's times and errors in that order.
// The "SLEV" fits are seeded from `seed_clock` at the moment of use. Throws
// replication_failure.
void run_study_replications(const the_Data& full, const std::vector<double>& reference,
                            const std::vector<std::string>& names, experiment_table& experiments,
                            const study_sizes& sizes, int threads, nanosecond_clock seed_clock = wall_clock_ns,
                            std::ostream& out = std::cout);

// average and print of every record, in the order of `names`.
void print_report(const std::vector<std::string>& names, experiment_table& experiments,
                  std::ostream& out = std::cout);

// The whole study on the data file at `path`, the replications on `threads` workers;
// `seed_clock` seeds the response noise and every "SLEV" fit. The listing, progress
// and report go to `out` (standard output), messages to `err` (standard error); the
// defaults are taken where it is called, so that the library itself names neither.
// Returns the exit status: 0, or 1 when the data file cannot be used (reported on
// `err` before anything is written on `out`) or a replication fails (reported on
// `err`; no report is printed).
int run_study(const study_sizes& sizes, const char* path, nanosecond_clock seed_clock = wall_clock_ns,
              int threads = 1, std::ostream& out = std::cout, std::ostream& err = std::cerr);
