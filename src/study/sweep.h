#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fit/data_fit.h"
#include "fit/shared_settings.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "study/prepared_data.h"
#include "study/replication_engine.h"
#include "study/study.h"
#include "study/summary.h"

// subsample_study: the study over cells. A cell is one data set (read from a file, or
// generated with a number of rows) and one subsample size k; each cell runs every
// method on R replications through the replication engine. With no options it is the
// study of data_analysis: the same data, sizes, methods and randomness.
//
// Problems are worded with the settings in braces, "{k} 5000 is more than ...": the
// caller says how a setting is named to its user (an option "--k" on the command line).
// A brace of the user's own text is doubled in such a message (see shared_settings.h).

struct sweep_options {
  data_source data;                                 // the data file, or the design to generate
  std::vector<int> rows;                            // with a design: rows of each data set (default the study's)
  std::optional<int> train;                         // rows of each training set (default half the rows)
  std::vector<int> k;                               // subsample sizes (default train / 8)
  int replications = study_defaults.replications;   // replications of each cell
  std::vector<std::string> methods = method_names();  // run in this order in each replication
  std::optional<std::uint32_t> seed;                // every random choice; default the study's randomness
  int threads = 1;                                  // replication workers (the program's default: every core)
  std::string csv_path;                             // per-replication CSV; empty for none
  std::string keep_training;                        // a folder for each replication's training rows; empty for none
  std::string plot_path;                            // .png or .svg; empty for none
  std::string gnuplot = "gnuplot";                  // the plotting program, looked up on PATH
  bool progress = false;                            // a progress bar on the error stream
  std::optional<long long> memory_limit;            // bytes the run may hold; default what the system has
  double level = 0.95;                              // the confidence level of the intervals whose coverage is shown
  // HC1 errors (a fit by IRLS: the sandwich) where a method offers them; by default
  // (none) under a family fitted by IRLS, as subsample_fit's, not for least squares.
  std::optional<bool> robust;
  noise_mode noise = noise_mode::once;              // where the responses come from (none: a data file only)
  tie_rule ties = tie_rule::all;                    // IBOSS's ties at a cut: all taken, as data_analysis does
  sampling_rule sampling;                           // OSMAC's draws, and its likelihood under binomial
  // The model every fit and the truth fit, and the responses are drawn from: gaussian
  // (least squares) or a family fitted by IRLS stopping by `irls`.
  model_kind family = model_kind::gaussian;
  irls_control irls = {};
  model_parameters parameters = {};  // quantile regression's tau and B
};

// Whether the study's fits give their robust errors: as asked, or the family's default.
bool robust_errors_of(const sweep_options& options);

// The settings of subsample_fit under which a study's fits are made (each with its
// replication's seed): its errors, ties, family and IRLS's rule, on one thread.
fit_options study_fit_settings(const sweep_options& options);

// A setting the sweep cannot run with, worded as above; exit status 2.
class sweep_usage_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What is wrong with the settings, as far as can be seen before any data is read (a
// CSV or plot that is a file of the data among them), worded as above; "" when nothing
// is.
std::string check_sweep_settings(const sweep_options& options);

// How a sweep prepares its data sets: from its seed, threads, memory limit and noise.
preparation preparation_of(const sweep_options& options, nanosecond_clock seed_clock);

// The records and the replication plan of one cell, for all its replications: the
// shared stream starts at the same place in every cell, the methods with their own
// generator are seeded from the seed rule or from `seed_clock` at the moment of use,
// and under noise_mode::each every replication's noise is keyed by data.noise_seed.
// With `reuses`, the methods whose fit does not depend on k are left to the outcomes
// of the data set's first cell (replication_plan::known).
struct cell_setup {
  cell_sizes sizes;                                      // the cell's rows, training rows and k
  std::vector<std::unique_ptr<one_experiment>> records;  // one per method; the plan points to them
  replication_plan plan;
};
cell_setup set_up_cell(const sweep_options& options, const prepared_data& data, const cell_sizes& sizes,
                       int cell_index, int threads, nanosecond_clock seed_clock, bool reuses = false);

// The outcomes of a cell set up with `reuses`, completed with those of the first cell
// of its data set: every method's slot filled, in place.
void fill_known_outcomes(const cell_setup& cell, const std::vector<replication_outcome>& first_cell,
                         std::vector<replication_outcome>& outcomes);

// One complete cell: its sizes, the methods in order, every replication's outcome and
// the reference the fits were scored against, and its summaries.
struct cell_record {
  const cell_sizes& sizes;
  const std::vector<std::string>& methods;
  const std::vector<replication_outcome>& outcomes;
  const std::vector<double>& reference;
  const std::vector<method_summary>& summaries;
};

// What the methods of one cell said, once per method and text with the number of
// replications that said it ("new: no estimate: ... [in 3 of 20 replications]"), in
// the order of `methods`: the lines each method wrote (they begin with its name), and
// for a method without lines of its own, its fits without a finite estimate. Lines of
// no method's come last.
std::vector<std::string> cell_messages(const std::vector<std::string>& methods,
                                       const std::vector<replication_outcome>& outcomes);

// What a caller changes in a sweep. By default one process does everything, and a
// setting is named as it is spelled in sweep_options' comments.
struct sweep_hooks {
  // Prepares the data set of the cells with `rows` rows (prepare_data_set by default;
  // a cluster also hands it to the other processes).
  std::function<prepared_data(const sweep_options&, int rows, nanosecond_clock)> prepare;
  // Whether the data set is the options' file (checked to fit in memory before it is
  // read), not a host's own rows handed to `prepare`.
  bool data_is_the_file = true;
  // Runs the replications of cell `cell_index` and returns all their outcomes in
  // order, calling replication_done on this thread for each finished replication
  // (run_replications on `plan` by default).
  std::function<std::vector<replication_outcome>(const cell_setup& cell, int cell_index,
                                                 const std::function<void()>& replication_done)>
      run_cell;
  int processes = 1;  // processes whose threads run at once
  // How a setting is named in messages ("k" by default).
  std::function<std::string(std::string_view)> setting_name;
  // Called with each complete cell, before its summary is printed.
  std::function<void(const cell_record&)> cell_done;
  // Called on this thread with each finished replication of every process.
  std::function<void()> replication_done;
  // Asked a few times a second while replications run: false stops the sweep, which
  // then says "interrupted" and ends with status 1.
  std::function<bool()> keep_going;
  // Called once the cells are planned, before any replication runs, with the
  // replications of all cells together.
  std::function<void(int replications)> planned;
  // Called once the cells are planned with the bytes of the largest training set and
  // what the run is expected to hold, to shape the process's heap for them
  // (share_one_heap_for_large_arrays, which a program may do for good); null: the heap
  // is left as it is.
  std::function<void(long long training_set_bytes, long long run_bytes)> shape_heap;
  // What begins each line of the messages on `err`: the program's name.
  std::string message_prefix = "subsample_study: ";
};

// The whole sweep: summary on `out`, messages and progress on `err`, CSV and plot as
// asked. Returns the exit status: 0; 1 for a data, output or replication failure; 2
// for settings the data set does not allow. Completed cells stay in the CSV.
int run_sweep(const sweep_options& options, std::ostream& out, std::ostream& err,
              nanosecond_clock seed_clock = wall_clock_ns, const sweep_hooks& hooks = {});
