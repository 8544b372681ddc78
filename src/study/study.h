#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "study/one_experiment.h"
#include "study/replication_engine.h"
#include "study/study_sizes.h"

// The methods of the study, in the order they run in each replication and are
// reported. "SRHT" overwrites the training set and must stay last.
const std::vector<std::string>& method_names();

// One record per method name.
using experiment_table = std::map<std::string, std::unique_ptr<one_experiment>>;
experiment_table make_experiments(const std::vector<std::string>& names, const study_sizes& sizes);

// Least squares with intercept on all rows of the data set (on up to `threads`
// threads, with the same bits on any number).
std::vector<double> reference_fit(const the_Data& full, int threads = 1);

// The first ten rows of predictors, "FULL LSE" and the reference coefficients.
void print_listing(const the_Data& full, const std::vector<double>& reference);

// Replaces every response by its fitted value plus a standard normal deviate from a
// minimal-standard generator seeded with `seed` (made on up to `threads` threads, with
// the same values on any number).
void regenerate_responses(the_Data& full, const std::vector<double>& reference, std::uint64_t seed, int threads = 1);

// The replications on `threads` workers: a fresh training set each time, every
// method of `names` run on it in order. The progress line of each replication, after
// any message of its estimators, is printed and flushed in replication order; the
// records then take every replication's times and errors in that order. The "SLEV"
// fits are seeded from `seed_clock` at the moment of use. Throws replication_failure.
void run_study_replications(const the_Data& full, const std::vector<double>& reference,
                            const std::vector<std::string>& names, experiment_table& experiments,
                            const study_sizes& sizes, int threads, nanosecond_clock seed_clock = wall_clock_ns);

// What to say after the error of a data file at `path` that could not be read: how
// to make the default data set when that is the file and it is missing, else nothing.
std::string missing_data_hint(const std::string& path);

// average and print of every record, in the order of `names`.
void print_report(const std::vector<std::string>& names, experiment_table& experiments);

// Makes the C library's allocator keep freed blocks for reuse instead of returning
// large ones to the system: every replication allocates and frees the same large
// arrays, and fresh pages from the system cost a fault each.
void reuse_freed_memory();

// For replications whose arrays are large (`training_set_bytes`, the largest, at 32 MiB
// or more): every thread then allocates from the process's main heap, since a
// thread's own heaps of 64 MiB cannot keep such arrays for reuse and would fault in
// fresh pages for each replication. The heap is extended at once by `run_bytes` (what
// the run is expected to hold), in pages of 2 MiB where the system offers them: the
// arrays carved from it then fault in a 512th as often when first written, and their
// passes miss the address cache less. Call it before the data set and the workers.
void share_one_heap_for_large_arrays(long long training_set_bytes, long long run_bytes);

// The whole study on the data file at `path`, the replications on `threads` workers;
// `seed_clock` seeds the response noise and every "SLEV" fit. Returns the exit
// status: 0, or 1 when the data file cannot be used (reported on standard error
// before anything is printed on standard output) or a replication fails (reported on
// standard error; no report is printed).
int run_study(const study_sizes& sizes, const char* path, nanosecond_clock seed_clock = wall_clock_ns,
              int threads = 1);
