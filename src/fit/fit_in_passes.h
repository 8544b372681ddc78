#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit/data_fit.h"
#include "fit/pass_progress.h"
#include "io/read_plan.h"
#include "io/row_stream.h"
#include "io/text_source.h"

// The fits of a data set read in passes: each method that streams (its row of the
// method table has a stream_fit) reads a delimited text again in every pass and never
// holds it, so that what a fit holds is bounded whatever the rows. The same fits over a
// stream run on data in memory (fit_methods), so a data set gives the same bits either
// way.

// Settings the data do not allow, worded with settings in braces; found during the
// first pass, where they need the rows' count.
class fit_settings_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes the data set of `plan` would take in memory, its rows estimated from the
// parts' sizes and the sample's bytes a row; -1 when the sizes are unknown (standard
// input).
long long in_memory_bytes(const read_plan& plan);

// How a run shows its progress: not at all, as a bar, or as a log's lines.
progress_style progress_style_of(const fit_options& options);

// The share of the memory available that a run without a memory limit lets its data
// set take: three quarters, the last quarter left for the fit's own memory (its
// scratch, sample and Gram sums) and the rest of the system.
inline constexpr double default_memory_share = 0.75;

// The bytes a run may hold for its data set: options.memory_limit, else
// default_memory_share of options.available_memory; nothing when both are unknown.
std::optional<long long> memory_limit_of(const fit_options& options);

// Why the data set of `plan` is read in passes ("" when it is read into memory): on
// options.stream; because in_memory_bytes exceed memory_limit_of(options), or the rows
// an in-memory data set can index; because a text whose size is known only as a bound
// (a .gz) may exceed the limit and every method streams; or because the size of a text
// is not known at all (standard input) and options.memory_limit is given. A text read
// into memory is read within the limit (delimited_options::memory_limit) all the same.
std::string passes_reason(const fit_options& options, const read_plan& plan);

// What keeps the methods of `options` from reading `plan`'s rows in passes, worded
// with settings in braces ("" when nothing does): check_fit_options' problems, then a
// method without a stream_fit (named with those that have one), a method of more than
// one pass on standard input, the tie rule that takes every tied row. `reason` says
// why the data set is read in passes.
std::string passes_problem(const fit_options& options, const text_source& source, const read_plan& plan,
                           const std::string& reason);

// What a method of `options` holds a process in its passes over `plan`'s rows (its
// stream_bytes, which k and p bound, and a pass's text), when it passes the memory
// limit that options.memory_limit gives, worded with settings in braces; "" when none
// does or no limit is given.
std::string held_in_passes_problem(const fit_options& options, const text_source& source, const read_plan& plan);

// The fits of a text read in passes, and what its read settled.
struct text_fits {
  std::vector<method_fit> fits;
  std::string response_name;
  std::vector<std::string> predictor_names;
  std::string offset_name;    // the offset column's name; empty without one
  std::int64_t rows = 0;      // the rows fitted
  std::int64_t dropped = 0;   // rows left out for a missing or infinite value, counted in the first pass
  int k = 0;
};

// Every method of `options` fitted over the stream of the text of `source` read by
// `plan` (settled from options.data), in order, on options.threads threads; with
// options.progress, the run's passes and their progress on `progress` (pass_progress). A Gaussian fit with an offset
// fits y - offset. The rows' count is known after the first pass: a data set without
// rows, with fewer than its coefficients, or with responses the family cannot fit
// throws data_file_error, and settings the count does not allow (k beyond the rows)
// throw fit_settings_error; without options.k, a data set of fewer rows than the
// default k is fitted again with k its rows. options.keep_going is asked before each
// method and each pass (computation_interrupted). Check passes_problem first.
// `make_rows` makes the stream the fits read, its responses checked by `check` (a
// stream across processes, say); empty, the text's own on options.threads threads.
using stream_maker = std::function<std::unique_ptr<row_stream>(const char* (*check)(double y))>;
text_fits fit_in_passes(const fit_options& options, const text_source& source, const read_plan& plan,
                        std::ostream& progress, nanosecond_clock seed_clock = wall_clock_ns,
                        nanosecond_clock timer = monotonic_clock_ns, const stream_maker& make_rows = {});
