#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "estimators/method_table.h"
#include "fit/data_set.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "models/solver.h"

// subsample_fit: the estimators applied to a data set's own responses, no
// simulation. Each method fits the whole data set with k rows (or sketch rows) and
// reports its coefficients with standard errors and intervals, as summary(lm) does.
// Messages word settings in braces (see shared_settings.h).

struct fit_options {
  data_source data;                                           // the data file and its columns
  std::vector<std::string> methods{"full", "OSMAC_A", "IBOSS"};  // fitted in this order
  std::optional<int> k;                                       // rows or sketch rows; default default_k(n, p)
  std::optional<std::uint32_t> seed;                          // every random choice; default the clock
  double level = 0.95;                                        // the confidence level of the intervals
  int threads = 1;                                            // threads inside each fit and for reading
  bool robust = true;                                         // HC1 errors where a method offers them
  // Whether the intervals are for the full fit of these rows instead of the model's
  // parameter (fit/interval_target.h).
  bool intervals_for_full_fit = false;
  tie_rule ties = tie_rule::exact;                            // IBOSS's ties at a cut: k rows exactly
  sampling_rule sampling;                                     // OSMAC's draws, and its likelihood under binomial
  std::string csv_path;                                       // the coefficients in long form; empty for none
  std::string save_rows_path;                                 // the rows each method drew; empty for none
  bool keep_drawn_rows = false;                               // each fit's drawn rows in its result, saved or not
  model_kind family = model_kind::gaussian;                 // the model; gaussian is least squares
  irls_control irls;                                          // how IRLS stops, for the other families
  model_parameters parameters;                                // the model's parameters: quantile regression's tau
  bool progress = false;                                      // the progress of a long read on err
  bool progress_lines = false;                                // as a line every 10 s (a log), not a bar (a terminal)
  // Whether the data set is read in passes and never held (see fit/fit_in_passes.h):
  // always with `stream`, and when it would not fit in memory_limit, the bytes the run
  // may hold, or in the `available_memory` the front end found (-1: unknown) when there
  // is no limit.
  bool stream = false;
  std::optional<long long> memory_limit;
  long long available_memory = -1;
  // Asked on the calling thread before each method and before each step of IRLS:
  // false stops the fits with computation_interrupted (numerics/interruption.h).
  std::function<bool()> keep_going;
};

// The methods of `methods` that fit `family`, in their order.
std::vector<std::string> methods_serving_family(const std::vector<std::string>& methods, model_kind family);

// The k of a fit without one: 20 rows a coefficient and at least 1000, at most n.
int default_k(std::int64_t n, int p);

// What is wrong with the settings, as far as can be seen before any data is read (a
// CSV that is a file of the data among them), worded with settings in braces; "" when
// nothing is.
std::string check_fit_options(const fit_options& options);

// What keeps the settings from running on a data set of n rows of p predictors
// (a name that is no method or named twice, a k beyond the rows or below a method's
// minimum, a level outside (0, 1)), worded with settings in braces; "" when nothing does.
std::string check_fit_settings(const fit_options& options, std::int64_t n, int p);

// One method's fit of the data set.
struct method_fit {
  std::string method;
  const method_row* row = nullptr;  // the table's row of `method`
  int k = 0;
  std::int64_t rows = 0; // the data set's rows
  fit_result result;     // the estimate, its errors with their covariance, and the rows it used
  // The fit's own span (construction and fit, as the method's timer takes it), which
  // the study reports; and the whole span of the call, every pass over the data and
  // the standard errors' included, which subsample_fit reports in `seconds`.
  std::int64_t nanoseconds = 0;
  std::int64_t span_nanoseconds = 0;
  double seconds = 0.0;  // span_nanoseconds in seconds
  std::string problem;   // why there is no finite estimate; empty when there is one
  int passes = 0;        // the passes over the data file of a fit read in passes; 0 for one in memory
  // Of a binomial fit whose rows are separated (fit/identification.h): p+1 flags, the
  // coefficients its rows do not identify (infinite estimates without errors), and the
  // line that names them; empty otherwise.
  std::vector<bool> not_identified;
  std::string separation;
  // Why a study counts it as failed, in a word ("one class", "separation", "complete
  // separation"); "" when its rows identify it.
  std::string failure;
};

// What a method's fit draws from under `options`: the stream, messages and generator
// of its own (the seed rule of options.seed, or `seed_clock`), its errors, threads,
// tie rule, family and IRLS's rule, and the names of the predictors (none: x1, x2, ...).
fit_environment fit_environment_of(const fit_options& options, const std::string& method, rand_stream* stream,
                                   std::ostream* messages, nanosecond_clock seed_clock,
                                   const std::vector<std::string>& predictor_names);

// Whether a method's fit under `options` is its row's stream_fit: a method that
// streams, but for one whose fit may take more rows than k under the tie rule that
// takes every tied row, when that rule is asked (a fit over a stream cannot bound it;
// in memory the method's class fits it).
bool uses_stream_fit(const method_row& row, const fit_options& options);

// The fit of `row` (a method that streams) by its stream_fit over `rows`, a data set
// of n rows, with subsample size k and draws of its own as fit_methods' fits have
// them: one method's fit over a stream, whether its rows are in memory or in a file.
method_fit fit_over_stream(const method_row& row, row_stream& rows, std::int64_t n, const fit_options& options,
                           int k, nanosecond_clock seed_clock = wall_clock_ns,
                           nanosecond_clock timer = monotonic_clock_ns,
                           const std::vector<std::string>& predictor_names = {});

// One method's fit of `data` (and `offset`, data.n values or none) with subsample
// size k under `options`, as fit_methods makes each of its fits: the study's fits of a
// seeded run are this too, so that a replication's fit equals subsample_fit's on its
// training rows. The method's own lines ("new: ...") go to `messages`; the problem is
// left to the caller.
method_fit fit_method(const method_row& row, const the_Data& data, const std::vector<double>& offset,
                      const fit_options& options, int k, std::ostream& messages,
                      nanosecond_clock seed_clock = wall_clock_ns, nanosecond_clock timer = monotonic_clock_ns,
                      const std::vector<std::string>& predictor_names = {});

// Every method of `options` fitted on `data` with subsample size k, in order, each
// with draws of its own: from the seed rule of options.seed (the same on every run
// and thread count), or from `seed_clock`. A method that streams is fitted over a
// stream of the rows in memory (memory_row_stream; see uses_stream_fit), so that a
// data set read in passes gives the same bits; the others fit in memory. A method that overwrites its data set fits
// a copy. Its errors follow its rule, robust where asked and offered. A fit that
// cannot mean anything gives NaN, its problem naming the cause and the columns
// (`predictor_names`; x1, x2, ... when empty). Under options.family, each fit's linear
// predictor adds `offset` (data.n values, or none when empty); a Gaussian fit with an
// offset fits y - offset instead.
std::vector<method_fit> fit_methods(const the_Data& data, const fit_options& options, int k,
                                    nanosecond_clock seed_clock = wall_clock_ns,
                                    nanosecond_clock timer = monotonic_clock_ns,
                                    const std::vector<std::string>& predictor_names = {},
                                    const std::vector<double>& offset = {});

// The warnings of a fit that has an estimate (IRLS did not converge; fitted means at
// the edge of the family's range), a line each.
std::vector<std::string> fit_warnings(const fit_result& result);

// A coefficient's line of the table: its estimate, standard error, t (or z) value,
// two-sided p-value and interval at `level`; NaN where there is no error.
struct coefficient_line {
  double estimate, se, statistic, p_value, lower, upper;
};
std::vector<coefficient_line> coefficient_lines(const fit_result& result, double level);

// The rule of a method's standard errors in words, robust where asked and offered;
// under a family fitted by IRLS, the rule of those fits.
std::string error_rule(const method_row& row, bool robust);
std::string error_rule(const method_row& row, bool robust, model_kind family);

// The line that names the aliased coefficients among `names` ("km is aliased with the
// other columns (rank 8 of 9)"); "" when none is.
std::string aliased_text(const std::vector<bool>& aliased, const std::vector<std::string>& names);

// The names of the coefficients: "(Intercept)", then the predictors'.
std::vector<std::string> coefficient_names(const std::vector<std::string>& predictor_names);

// The names of a fit's coefficients from those of one block: those, or for a model of
// several classes each class's block of them ("2:x1", models/class_solver.h).
std::vector<std::string> names_of_fit(const fit_result& result, const std::vector<std::string>& names);

// One block per fit in the shape of summary(lm): a heading (method, k, the rows it
// used of the data set's, time, and the distance to "full" when it was fitted too), a
// line that says why when a method used more rows than k, the errors' rule, the
// aliased coefficients when there are any, then a line a coefficient, NA for an
// aliased one. `setting_name` names a setting in the line about k.
void print_fits(std::ostream& out, const std::vector<method_fit>& fits, const std::vector<std::string>& names,
                const fit_options& options, const std::function<std::string(std::string_view)>& setting_name = {});

// The line that says a fit used more rows than k, why, and how to get k, with settings
// in braces; "" when it did not.
std::string more_rows_than_k_line(const method_fit& fit);

// The fits in long form, one RFC 4180 row a method and coefficient, every number in
// round-trip precision, NA for an aliased coefficient's; k is empty for a method that
// fits every row, and rows_used holds the rows (sketch rows, group means) of each fit.
// Throws data_file_error when the file cannot be written.
void write_fits_csv(const std::string& path, const std::vector<method_fit>& fits,
                    const std::vector<std::string>& names, double level);

// The rows each fit drew, one RFC 4180 row a drawn row, in the fits' order and row
// order: the method, the row's number (from 1, counting the rows read as data, those
// left out for a missing value not counted), the times it was drawn, its probability
// (in one draw, or of inclusion for draws without replacement) and the weight the fit
// gives each of its draws, in round-trip precision. A fit without drawn rows (of every
// row, of rows it made, or with nothing drawn) writes none. Throws data_file_error when
// the file cannot be written.
void write_drawn_rows_csv(const std::string& path, const std::vector<method_fit>& fits);

// The lines that say which fits left no rows in that file and why, and how its row
// numbers count when `dropped` rows were left out for a missing value, with settings
// in braces.
std::vector<std::string> drawn_rows_notes(const std::vector<method_fit>& fits, std::int64_t dropped);
