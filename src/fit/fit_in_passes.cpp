/*
 * Decides whether a delimited text is read in passes or into memory, and runs the fits that read
 * it in passes. passes_reason compares the estimated in-memory size with what can be indexed and
 * with the memory limit. When it gives a reason, passes_problem looks for settings or sources that
 * rule streaming out, and fit_in_passes then fits the methods one after another over a single
 * row_stream. The row count is unknown until the first pass ends, so the checks that need it run
 * in a callback there, and a default k that proves too large starts the fits again. Messages carry
 * setting names in braces, which the caller words.
 */
#include "fit/fit_in_passes.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "fit/fit_view.h"
#include "fit/pass_progress.h"
#include "fit/shared_settings.h"
#include "io/row_stream.h"
#include "numerics/interruption.h"

namespace {

// The bytes of `text` bytes of a plan's parts as a data set in memory.
long long in_memory_bytes_of(const read_plan& plan, std::uint64_t text)
{
  // Header bytes hold no rows, so they come off before dividing. With two parts of data_offset 50,
  // text 10100, 20 bytes a row and p 4, the body is 10000 bytes, or 500 rows, and the result is
  // 500 * 8 * 5 = 20000.
  std::uint64_t headers = 0;
  for (const read_part& part : plan.parts) headers += part.data_offset;
  // The comparison keeps the unsigned subtraction from wrapping when the headers exceed the text.
  const double body = static_cast<double>(text > headers ? text - headers : 0);
  // The floor of 1.0 avoids a division by zero when the plan has no bytes a row.
  const double rows = body / std::max(plan.bytes_per_row, 1.0);
  // A row takes p + 1 doubles, the response being the extra one. The cap at 9e18 keeps the cast
  // within long long.
  return static_cast<long long>(std::min(rows * 8.0 * (plan.p + 1), 9e18));
}

// Whether every method of `o` has a fit over a stream under its settings; false for
// settings that name no method, which the fit in memory words.
bool every_method_streams(const fit_options& o)
{
  // Unlike fitted_methods, this tolerates names that do not resolve, since passes_reason may run
  // before the options are checked.
  std::string problem;
  const std::vector<std::string> methods = resolve_methods(o.methods, problem);
  if (!problem.empty() || methods.empty()) return false;
  return std::all_of(methods.begin(), methods.end(), [&](const std::string& name) {
    const method_row& row = method_named(name);
    return streams(row) && uses_stream_fit(row, o);
  });
}

}  // namespace

long long in_memory_bytes(const read_plan& plan)
{
  // A hint of 0 stands for an unknown size, and callers test for the negative result before using
  // it.
  if (plan.size_hint == 0) return -1;
  return in_memory_bytes_of(plan, plan.size_hint);
}

progress_style progress_style_of(const fit_options& o)
{
  // With progress off, progress_lines has no effect.
  if (!o.progress) return progress_style::none;
  return o.progress_lines ? progress_style::lines : progress_style::bar;
}

std::optional<long long> memory_limit_of(const fit_options& o)
{
  // A given limit is taken whole; the share applies to the available memory alone, so 16000000000
  // bytes available give a limit of 12000000000. A negative available_memory means it is unknown,
  // and then there is no limit.
  if (o.memory_limit) return o.memory_limit;
  if (o.available_memory < 0) return std::nullopt;
  return static_cast<long long>(static_cast<double>(o.available_memory) * default_memory_share);
}

// The tests run in order and the first that holds gives the wording: the request to stream, an
// unknown size, more rows than can be indexed, the estimate over the limit, and last a size bound
// over the limit.
std::string passes_reason(const fit_options& o, const read_plan& plan)
{
  if (o.stream) return "{stream} asks for it";
  if (!plan.size_bound && plan.size_hint == 0)
    return o.memory_limit ? "its size is not known before it is read, and {memory_limit} bounds what is held" : "";
  const long long bytes = in_memory_bytes(plan);
  if (bytes < 0) return "";
  // Undoes the multiplication in in_memory_bytes_of to get the estimated rows back.
  const long long rows = bytes / (8 * (plan.p + 1));
  // The row test comes first, so the product with p is formed only for rows within 32 bits and
  // cannot overflow 64.
  if (rows > std::numeric_limits<std::int32_t>::max() || rows * plan.p > max_matrix_elements)
    return "its " + std::to_string(rows) + " rows or so are more than a data set in memory can index";
  const std::optional<long long> limit = memory_limit_of(o);
  if (!limit) return "";
  const std::string limit_words = o.memory_limit ? "the memory limit of " + bytes_text(*limit)
                                                 : "the default memory limit of " + bytes_text(*limit) +
                                                       " (three quarters of the memory available)";
  if (bytes > *limit) return "it needs about " + bytes_text(bytes) + " in memory, more than " + limit_words;
  // A bound equal to the hint leaves nothing uncertain, and the estimate has already passed the
  // limit test above.
  if (plan.size_bound && *plan.size_bound == plan.size_hint) return "";
  // A compressed text's size is a guess until it is read: when its bound may pass the
  // limit and every method streams, it is read in passes; else it is read into memory
  // within the limit.
  const long long most = plan.size_bound ? in_memory_bytes_of(plan, *plan.size_bound) : -1;
  // A negative most means there is no bound at all. With a limit of 6 GB, an estimate of 4 GB and
  // a bound of 9 GB, the text is read in passes if the methods all stream, and into memory
  // otherwise.
  if ((most < 0 || most > *limit) && every_method_streams(o))
    return "its size is known only once it is read (about " + bytes_text(bytes) + " in memory, up to " +
           (most < 0 ? std::string("any size") : bytes_text(most)) + "), and it may need more than " + limit_words;
  return "";
}

namespace {

std::vector<std::string> fitted_methods(const fit_options& o)
{
  std::string problem;
  std::vector<std::string> methods = resolve_methods(o.methods, problem);
  // Callers must have options whose method names resolve; passes_problem makes sure of it by
  // running check_fit_options first.
  STUDY_CHECK(problem.empty());
  return methods;
}

// The methods that stream under a family, in table order, joined by ", ".
std::string streaming_methods(model_kind family)
{
  std::string list;
  for (const method_row& row : method_table())
    if (streams(row) && serves(row, family)) list += (list.empty() ? "" : ", ") + std::string(row.name);
  return list;
}

}  // namespace

std::string passes_problem(const fit_options& o, const text_source& source, const read_plan& plan,
                           const std::string& reason)
{
  // Must stay ahead of the calls to fitted_methods below, which insist on names that resolve.
  if (std::string problem = check_fit_options(o); !problem.empty()) return problem;
  const std::string why = plan.parts.at(0).name + " is read in passes (" + reason + ")";
  std::vector<std::string> in_memory;
  for (const std::string& name : fitted_methods(o))
    if (!streams(method_named(name))) in_memory.push_back(name);
  if (!in_memory.empty()) {
    std::string listed;
    for (const std::string& name : in_memory) listed += (listed.empty() ? "" : ", ") + name;
    const std::string streaming = streaming_methods(o.family);
    return "{methods}: " + listed + (in_memory.size() == 1 ? " fits" : " fit") + " in memory only, and " + why +
           (streaming.empty() ? "; no method streams" : "; the methods that stream are " + streaming);
  }
  for (const std::string& name : fitted_methods(o)) {
    const method_row& row = method_named(name);
    if (!uses_stream_fit(row, o))
      return "{ties} all: " + name + " takes every tied row under it, which a streamed fit cannot bound, and " + why +
             "; use {ties} exact";
  }
  if (!source.repeatable()) {
    // Standard input, or a pipe named as a file.
    const std::string& once = source.name(source.first_read_once());
    const std::string read_once = once == "standard input" ? "{data} -: standard input" : "{data} " + once + ": a pipe";
    // The passes of a request as the fits will make it; the stream itself is not read.
    const std::unique_ptr<row_stream> rows = text_row_stream(source, plan, 1);
    for (const std::string& name : fitted_methods(o)) {
      const method_row& row = method_named(name);
      // The row count is still unknown, so the default k is the one for the largest possible
      // count, as in the first turn of fit_in_passes. The environment gets null pointers because
      // the request serves only to count passes.
      const stream_request request{rows.get(), o.k.value_or(default_k(std::numeric_limits<std::int64_t>::max(), rows->p())),
                                   fit_environment_of(o, name, nullptr, nullptr, wall_clock_ns, {})};
      if (row.stream_passes(request) > 1)
        return read_once + " is read once, and " + name + " reads the data in up to " +
               std::to_string(row.stream_passes(request)) + " passes (" + row.stream_passes_rule +
               "); give it a file, or fit it in memory without {stream}";
    }
    // Each method makes its own pass.
    if (const std::vector<std::string> names = fitted_methods(o); names.size() > 1)
      return read_once + " is read once, and each of the " + std::to_string(names.size()) +
             " methods reads it in a pass of its own; fit one method at a time, give a file, or fit in memory "
             "without {stream}";
  }
  return "";
}

std::string held_in_passes_problem(const fit_options& o, const text_source& source, const read_plan& plan)
{
  if (!o.memory_limit) return "";
  const long long bytes = in_memory_bytes(plan);
  // Without a size estimate, n is the largest count, so that default_k and stream_bytes are asked
  // about the worst case.
  const std::int64_t n = bytes < 0 ? std::numeric_limits<std::int64_t>::max() : bytes / (8 * (plan.p + 1));
  // plan.p counts the offset column, which is not a predictor; the estimate of n above keeps it
  // because it takes memory in a row.
  const int p = plan.offset ? plan.p - 1 : plan.p;
  const int k = o.k.value_or(default_k(n, p));
  // This stream is made only to ask what a pass holds, and is dropped at once.
  const std::int64_t pass_bytes = text_row_stream(source, plan, o.threads)->pass_bytes();
  for (const std::string& name : fitted_methods(o)) {
    const method_row& row = method_named(name);
    // A method whose row states no stream_bytes is not held to the limit.
    if (!row.stream_bytes) continue;
    const std::int64_t held = row.stream_bytes(p, k, n, o.threads) + pass_bytes;
    if (held > *o.memory_limit)
      return "{memory_limit}: " + name + " holds about " + bytes_text(held) + " a process in its passes with k " +
             std::to_string(k) + " on " + std::to_string(p) + (p == 1 ? " predictor" : " predictors") +
             ", more than the memory limit of " + bytes_text(*o.memory_limit) + "; give a smaller {k} or a larger "
             "{memory_limit}";
  }
  return "";
}

namespace {

// A default k above the rows of a data set, found in its first pass: the fits start
// again with k the rows.
struct fewer_rows_than_default_k {
  // Used for the message when the text cannot be read again; a restart takes its count from the
  // rows variable of fit_in_passes.
  std::int64_t rows;
};

}  // namespace

text_fits fit_in_passes(const fit_options& o, const text_source& source, const read_plan& plan,
                        std::ostream& progress, nanosecond_clock seed_clock, nanosecond_clock timer_clock,
                        const stream_maker& make_rows)
{
  const model_row& family = model_of(o.family);
  const int p = plan.offset ? plan.p - 1 : plan.p;
  const std::string& path = plan.parts.at(0).name;
  if (p < 1) throw data_file_error(path + one_column_problem);
  const bool from_model = fitted_by_irls(family) || fitted_by_classes(family);
  // Null for a family fitted neither by IRLS nor by classes, whose responses then go unchecked as
  // they are read.
  const char* (*const check)(double) = from_model ? family.response_problem : nullptr;
  const std::unique_ptr<row_stream> text = make_rows ? make_rows(check) : text_row_stream(source, plan, o.threads, check);
  text_fits result;
  result.response_name = plan.names.at(0);
  // The plan's names run response, predictors, offset, so stopping at p leaves the offset's name
  // out.
  result.predictor_names.assign(plan.names.begin() + 1, plan.names.begin() + 1 + p);
  if (plan.offset) result.offset_name = plan.names.back();
  // What k must be for the methods on p predictors is known before any pass.
  if (o.k)
    if (const std::string problem = check_k_for_methods(fitted_methods(o), *o.k, p); !problem.empty())
      throw fit_settings_error(problem);
  // Families fitted by IRLS are given the offset itself; for the others fit_view subtracts it from
  // y.
  const bool shift = plan.offset && !fitted_by_irls(family);
  // Counted by the first pass, which every pass repeats.
  std::optional<std::int64_t> rows;
  std::int64_t dropped = 0;
  // Runs at most twice: a restart is thrown only while rows is empty, and rows is set before the
  // throw.
  for (;;) {
    // On the first turn, without a given k, this is the default for an unbounded count; after a
    // restart, it is the default for the rows counted.
    const int k = o.k ? *o.k : default_k(rows.value_or(std::numeric_limits<std::int64_t>::max()), p);
    const bool counted = rows.has_value();
    // After the first pass of the first fit, the checks that need the rows' count.
    const auto first_pass_over = [&](const pass_seen& seen) {
      // Called after every pass of every method, but only the first one has anything to settle.
      if (rows) return;
      rows = seen.counts.rows;
      dropped = seen.counts.dropped;
      if (const std::string problem = row_count_problem(path, *rows, dropped, p); !problem.empty())
        throw data_file_error(problem);
      if (from_model) {
        // The least and greatest responses stand in for the whole column, so the family can judge
        // it without the rows being kept.
        const double range[] = {seen.low, seen.high};
        if (const char* problem = family.responses_problem(range, 2)) throw data_file_error(path + ": " + problem);
      }
      // Must come before check_fit_settings, which would judge a k the user never chose. With a
      // default k of 1000 and 600 rows, this throws and the fits start again.
      if (!o.k && *rows < k) throw fewer_rows_than_default_k{*rows};
      fit_options sized = o;
      sized.k = k;
      if (const std::string problem = check_fit_settings(sized, *rows, p); !problem.empty())
        throw fit_settings_error(problem);
    };
    try {
      // After a restart first_pass_over returns at once, so the new k is checked here instead.
      if (counted) {
        fit_options sized = o;
        sized.k = k;
        if (const std::string problem = check_fit_settings(sized, *rows, p); !problem.empty())
          throw fit_settings_error(problem);
      }
      result.fits.clear();
      // The run's passes, each method's as its row states them: told before the first on
      // a terminal, and in each line of a log (whose lines start after ten seconds, so
      // that a short run's log holds its messages alone).
      int passes = 0;
      std::string each;
      for (const std::string& name : fitted_methods(o)) {
        const stream_request request{text.get(), k, fit_environment_of(o, name, nullptr, nullptr, seed_clock, {})};
        const int its = method_named(name).stream_passes(request);
        passes += its;
        each += (each.empty() ? "" : ", ") + name + " " + std::to_string(its);
      }
      const progress_style style = progress_style_of(o);
      if (style == progress_style::bar)
        progress << "subsample_fit: " << passes << (passes == 1 ? " pass" : " passes") << " over " << path
                 << " in all (" << each << ")\n";
      pass_progress bar(progress, style, passes, "subsample_fit: ", timer_clock);
      for (const std::string& name : fitted_methods(o)) {
        ask_keep_going(&o.keep_going);
        const method_row& row = method_named(name);
        // The observer hears of the same pass many times as bytes arrive; this lets the bar start
        // a pass only when the number changes.
        int seen_pass = 0;
        fit_view view(*text, shift, o.threads, &o.keep_going, [&](const pass_seen& seen) {
          bar.clear();
          first_pass_over(seen);
        });
        if (style != progress_style::none)
          view.observe([&](int pass, const std::string& pass_name, std::uint64_t read, std::uint64_t total) {
            if (pass != seen_pass) {
              seen_pass = pass;
              bar.start_pass(name, pass_name);
            }
            bar.bytes_read(read, total);
          });
        // The first method gets 0 rows on the first turn, as nothing is counted yet; later methods
        // get the count.
        method_fit fit =
            fit_over_stream(row, view, rows.value_or(0), o, k, seed_clock, timer_clock, result.predictor_names);
        // Set after the fit, because its own first pass may be what filled rows in.
        fit.rows = rows.value_or(0);
        fit.passes = view.passes();
        result.fits.push_back(std::move(fit));
      }
      result.rows = rows.value_or(0);
      result.dropped = dropped;
      result.k = k;
      return result;
    } catch (const fewer_rows_than_default_k& fewer) {
      // A restart needs a second read, so a source read once ends here and asks for an explicit k.
      if (!text->repeatable())
        throw fit_settings_error("{k} " + std::to_string(k) + ", the default, is more than the " +
                                 std::to_string(fewer.rows) + " rows of the data set, which is read once; give {k}");
    }
  }
}
