#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "study/replication_engine.h"
#include "study/study.h"
#include "study/summary.h"

// subsample_study: the study over cells. A cell is one data set (read from a file, or
// generated with a number of rows) and one subsample size k; each cell runs every
// method on R replications through the replication engine. With no options it is the
// study of data_analysis: the same data, sizes, methods and randomness.

struct sweep_options {
  std::string data_path = default_data_path;        // the data file, read with the shape it shows
  std::optional<int> predictors;                    // a free-format file's predictors; a design's (default 8)
  std::optional<std::string> design;                // generate the data set instead of reading it
  std::vector<int> rows;                            // with design: rows of each data set (default the study's)
  std::optional<int> train;                         // rows of each training set (default half the rows)
  std::vector<int> k;                               // subsample sizes (default train / 8)
  int replications = study_defaults.replications;   // replications of each cell
  std::vector<std::string> methods = method_names();  // run in this order in each replication ("all": the table's)
  std::optional<std::uint32_t> seed;                // every random choice; default the study's randomness
  int threads = 1;                                  // replication workers (the program's default: every core)
  std::string csv_path;                             // per-replication CSV; empty for none
  std::string plot_path;                            // .png or .svg; empty for none
  std::string gnuplot = "gnuplot";                  // the plotting program, looked up on PATH
  bool progress = false;                            // a progress bar on the error stream
  std::optional<long long> memory_limit;            // bytes this process may use; default what the system has
  double level = 0.95;                              // the confidence level of the intervals whose coverage is shown
};

inline constexpr int default_design_rows = study_defaults.rows;
inline constexpr int default_design_predictors = study_defaults.predictors;

// Every random choice of a sweep with --seed S, from S by one fixed rule.
struct sweep_seeds {
  std::uint32_t S;
  std::uint64_t design() const { return S; }  // the predictors; the first responses take S + 1
  unsigned labels() const { return S + 2u; }  // the mixture design's label stream
  std::uint64_t noise() const { return std::uint64_t{S} + 3; }  // the regenerated responses
  unsigned stream() const { return S; }        // the shared stream, seeded as srand(S) seeds rand()
  // The own generator of `method` in replication r of cell c (the "SLEV" fits and
  // the newer methods): S, c, r and the method's name mixed into 64 bits, so that no
  // method's draws depend on which other methods run.
  std::uint64_t method(int cell, int replication, const std::string& method) const;
};

// A usage problem that shows only once the data set is known (k > train, train >
// rows): exit status 2.
class sweep_usage_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A data set ready for the replications: responses regenerated from the reference fit.
struct prepared_data {
  the_Data full;
  std::vector<double> reference;
};

// The data set of the cells with `rows` rows (ignored for a file): read or generated,
// fitted, its responses regenerated. Throws data_file_error.
prepared_data prepare_data_set(const sweep_options& options, int rows, nanosecond_clock seed_clock);

// Checks what can be checked before any data is read; returns the problem, or "".
std::string check_sweep_options(const sweep_options& options);

// The bytes one worker holds for the given sizes: its training set, a copy of it
// when an overwriting method runs before another, the largest scratch of the methods
// (they run one after the other) and the split.
long long thread_bytes(int rows, int train, int p, int k, const std::vector<std::string>& methods);

// How many of `requested` workers fit in `available_bytes` with their training sets
// and the largest scratch of the methods (they run one after the other) for the
// given sizes (at least 1).
int threads_that_fit(int requested, int rows, int train, int p, int k, const std::vector<std::string>& methods,
                     long long available_bytes);

// The memory the system can still give, in bytes; -1 when unknown.
long long available_memory();

// The memory a sweep may use: the system's, capped by --memory-limit.
long long usable_memory(const sweep_options& options);

// Throws std::bad_alloc when a data set of `rows` rows and p predictors would not fit
// in --memory-limit, as an allocation beyond it would.
void check_data_set_fits(const sweep_options& options, long long rows, long long p);

// The records and the replication plan of one cell, for all its replications: the
// shared stream starts at the same place in every cell, and the methods with their own
// generator are seeded from the seed rule or from `seed_clock` at the moment of use.
struct cell_setup {
  cell_sizes sizes;                                      // the cell's rows, training rows and k
  std::vector<std::unique_ptr<one_experiment>> records;  // one per method; the plan points to them
  replication_plan plan;
};
cell_setup set_up_cell(const sweep_options& options, const prepared_data& data, const cell_sizes& sizes,
                       int cell_index, int threads, nanosecond_clock seed_clock);

// What a cluster changes in a sweep. By default one process does everything.
struct sweep_hooks {
  // Prepares the data set of the cells with `rows` rows (prepare_data_set by default;
  // a cluster also hands it to the other processes).
  std::function<prepared_data(const sweep_options&, int rows, nanosecond_clock)> prepare;
  // Runs the replications of cell `cell_index` and returns all their outcomes in
  // order, calling replication_done on this thread for each finished replication
  // (run_replications on `plan` by default).
  std::function<std::vector<replication_outcome>(const cell_setup& cell, int cell_index,
                                                 const std::function<void()>& replication_done)>
      run_cell;
  int processes = 1;  // processes whose threads run at once
};

// The whole sweep: summary on `out`, messages and progress on `err`, CSV and plot as
// asked. Returns the exit status: 0; 1 for a data, output or replication failure; 2
// for sizes the data set does not allow. Completed cells stay in the CSV.
int run_sweep(const sweep_options& options, std::ostream& out, std::ostream& err,
              nanosecond_clock seed_clock = wall_clock_ns, const sweep_hooks& hooks = {});
