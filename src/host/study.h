#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/settings.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "study/summary.h"
#include "study/sweep.h"

// The study over cells for a host: the command line's options under their names, the
// rows of the --csv file as columns, and the summary of such rows by the engine's own
// summary of a cell.

// The sweep's options of `settings`: the data source's (see set_data_source) and
// rows, train, k, reps, methods, seed, threads, level, errors ("ordinary" or
// "robust"), noise ("once", "each", "none"), ties ("all" or "exact"), memory_limit,
// family, epsilon and maxit, each range-checked as the command line checks it. Threads
// default to default_study_threads(); under a family, no methods stand for those that
// fit it. Returns the first problem, with settings in braces; "" when there is none.
std::string study_options_of(const host_settings& settings, sweep_options& options);

// The rows of a study: one per cell, replication and method, the columns of its CSV
// (csv_columns), the coefficients' errors and standard errors a column each.
struct study_rows {
  std::vector<int> rows, train, k, rep, rows_used;
  std::vector<std::string> method;
  std::vector<double> sq_error, df, time_s;
  std::vector<std::vector<double>> est, err, se;  // est[j], err[j], se[j]: coefficient j's column, the intercept's first
  // The seed subsample_fit takes to make each row's fit on its training rows; NaN for
  // a fit run on the shared stream.
  std::vector<double> fit_seed;
  // The noise's columns, the same in every row: its mode, its standard deviation, the
  // study's seed (none for the clock), and a family fitted by IRLS (empty for least
  // squares, which has no such column).
  std::string noise = "once";
  double noise_sd = 1.0;
  std::optional<double> seed;
  std::string family;

  std::size_t size() const { return rows.size(); }
  // The rows of one complete cell, as the CSV writer writes them.
  void add_cell(const cell_record& cell);
  // The names of the columns, in the CSV's order.
  std::vector<std::string> column_names() const;
};

// What a host's study hears while it runs, all on the calling thread.
struct host_study_hooks {
  // Called with the replications done and all the sweep's cells have, at most ten
  // times a second once the study has run a second; null for none.
  std::function<void(int done, int total)> progress;
  // Asked a few times a second: false stops the study ("interrupted", status 1).
  std::function<bool()> keep_going;
  // Whether the study may tune the allocator for large arrays, for good, as the
  // programs do (reuse_freed_memory, share_one_heap_for_large_arrays in
  // study/memory.h); a host asks for it, the engine never does so itself.
  bool tune_allocator = false;
  nanosecond_clock seed_clock = wall_clock_ns;  // the seed of a study without one
  nanosecond_clock clock = monotonic_clock_ns;  // the progress calls' timing
};

struct host_study_result {
  int status = 0;          // the sweep's exit status: 0; 1 data or interrupted; 2 settings refused
  std::string messages;    // what the study said, a line each, without a program's name
  std::string more_rows;   // the lines that say a method fitted more rows than k on average, settings in braces
  std::string printed;     // the summary the program prints
  study_rows rows;         // every complete cell's rows
  int total_replications = 0;
  // The predictors' names of the file or design read first (empty for the host's own
  // data), which name the coefficients' columns of the rows after the intercept.
  std::vector<std::string> predictor_names;
};

// The study of `options` on `given` (the host's data set, moved in; its values
// checked to be finite; not with a design) or, without, on the file or design of the
// options. Messages name settings by `setting_name` (their own names when null).
host_study_result host_study(const sweep_options& options, std::optional<the_Data> given,
                             const host_study_hooks& hooks = {},
                             const std::function<std::string(std::string_view)>& setting_name = {});

// The summary of `rows` (a study's, a subset of them, or several bound together) by
// the engine's own summary of a cell: grouped into cells (rows, train, k) and
// methods in the order they first appear, each cell's replications in increasing
// order. The rows hold the errors estimate - truth, so the truth is zero here: every
// figure is the one the study prints, se/sd to rounding.
std::vector<method_summary> summarise_rows(const study_rows& rows, double level);

// A summary as a host's table: the columns the R package's summary shows, scaled as
// the study prints them (MSE x 1000, times in ms), NaN where a figure is missing.
struct summary_table {
  std::vector<int> rows, train, k;
  std::vector<std::string> method;
  std::vector<double> mse_x1000, se_x1000, intercept, slopes, time_ms, vs_full, coverage, se_sd, rows_used;
  std::string coverage_name;  // the coverage column's name at the level ("cover95")
};
summary_table summary_table_of(const std::vector<method_summary>& summaries, double level);
