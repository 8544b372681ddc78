#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit/data_fit.h"
#include "io/read_plan.h"
#include "io/row_stream.h"
#include "io/text_source.h"

// subsample_fit over a data set read in passes: each method that streams (its row of
// the method table has a stream_fit) reads a delimited text again in every pass and
// never holds it, so that what a fit holds is bounded whatever the rows. The same
// streamed fits run on data in memory (fit_methods), so a data set gives the same bits
// either way.

// Settings the data do not allow, worded with settings in braces; found during the
// first pass, where they need the rows' count.
class fit_settings_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a method's fit under `options` is its streamed fit: a method that streams,
// but for one whose fit may take more rows than k under the tie rule that takes every
// tied row, when that rule is asked (a streamed fit cannot bound it; in memory the
// method's class fits it).
bool fits_streamed(const method_row& row, const fit_options& options);

// `rows` as a fit reads it, `keep_going` (none: nothing) asked before each pass, so
// that a long fit can be stopped between passes (computation_interrupted).
std::unique_ptr<row_stream> asking_stream(row_stream& rows, const std::function<bool()>* keep_going);

// The bytes the data set of `plan` would take in memory, its rows estimated from the
// parts' sizes and the sample's bytes a row; -1 when the sizes are unknown (standard
// input).
long long in_memory_bytes(const read_plan& plan);

// Why the data set of `plan` is streamed ("" when it is read into memory): on
// options.stream, or because in_memory_bytes exceed the memory limit (or the memory
// available), or the rows an in-memory data set can index.
std::string streaming_reason(const fit_options& options, const read_plan& plan);

// What keeps the methods of `options` from streaming `plan`'s rows, worded with
// settings in braces ("" when nothing does): a method without a streamed fit (named
// with those that have one), a method of more than one pass on standard input, the
// tie rule that takes every tied row. `reason` says why the data set streams.
std::string streaming_problem(const fit_options& options, const text_source& source, const read_plan& plan,
                              const std::string& reason);

// The fits of a streamed data set, and what its read settled.
struct streamed_fits {
  std::vector<method_fit> fits;
  std::string response_name;
  std::vector<std::string> predictor_names;
  std::string offset_name;    // the offset column's name; empty without one
  std::int64_t rows = 0;      // the rows fitted
  std::int64_t dropped = 0;   // rows left out for a missing or infinite value, counted in the first pass
  int k = 0;
};

// Every method of `options` fitted by its streamed fit of the text of `source` read by
// `plan` (settled from options.data), in order, on options.threads threads; with
// options.progress, a bar of each pass on `progress`. A Gaussian fit with an offset
// fits y - offset. The rows' count is known after the first pass: a data set without
// rows, with fewer than its coefficients, or with responses the family cannot fit
// throws data_file_error, and settings the count does not allow (k beyond the rows)
// throw fit_settings_error; without options.k, a data set of fewer rows than the
// default k is fitted again with k its rows. options.keep_going is asked before each
// method and each pass (computation_interrupted). Check streaming_problem first.
// `make_rows` makes the stream the fits read, its responses checked by `check` (a
// stream across processes, say); empty, the text's own on options.threads threads.
using stream_maker = std::function<std::unique_ptr<row_stream>(const char* (*check)(double y))>;
streamed_fits fit_streamed(const fit_options& options, const text_source& source, const read_plan& plan,
                           std::ostream& progress, nanosecond_clock seed_clock = wall_clock_ns,
                           nanosecond_clock timer = monotonic_clock_ns, const stream_maker& make_rows = {});

// What keeps the data set of `plan` from its streamed fits, worded with settings in
// braces ("" when nothing does): the options' problems, then streaming_problem's.
std::string streamed_fit_problem(const fit_options& options, const text_source& source, const read_plan& plan,
                                 const std::string& reason);

// subsample_fit's run on a data set read in passes (`reason` says why), by fit_streamed
// over `make_rows`' stream: the fits printed on `out` and written to the CSV as those of
// a data set in memory. Returns the exit status as run_fit does; throws data_file_error.
int run_streamed_fit(const fit_options& options, const text_source& source, const read_plan& plan,
                     const std::string& reason, std::ostream& out, std::ostream& err,
                     const std::function<std::string(std::string_view)>& setting_name, nanosecond_clock seed_clock,
                     const stream_maker& make_rows = {});
