/*
 * Builds command-line options on CLI11, parses them, and ends a program cleanly. The add_
 * functions bind options to the caller's variables by reference, so those must live until parsing
 * is over; the values arrive while parse_command_line runs, and an error thrown by a check or a
 * callback becomes its one-line message and status 2. resolve_methods_of_family comes after the
 * parse, since it needs both the family and the methods listed. Signal handling is set up before
 * any output is written, and finish_output is called after the last of it.
 */
#include "command_line/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>
#include <iostream>

#include "estimators/method_table.h"
#include "fit/setting_schema.h"
#include "fit/shared_settings.h"
#include "io/byte_source.h"
#include "numerics/check.h"
#include "numerics/machine.h"
#include "numerics/random.h"

namespace {

// The option library's "Could not convert: --k = abc" as "--k: 'abc' is not a whole
// number", by the kind of value the option takes; other errors as they are.
std::string reworded(const CLI::App& app, const CLI::Error& error)
{
  const std::string text = error.what();
  const std::string prefix = "Could not convert: ";
  const std::size_t equals = text.find(" = ");
  // Three things must hold before the text is taken apart: the error's kind, the prefix and the "
  // = ". If one is absent, as after a change of the library's wording, the user still gets the
  // library's own message.
  if (error.get_name() != "ConversionError" || text.rfind(prefix, 0) != 0 || equals == std::string::npos) return text;
  const std::string name = text.substr(prefix.size(), equals - prefix.size());
  const std::string value = text.substr(equals + 3);
  // The lookup that does not throw is needed because this runs while an error is being reported;
  // an unknown name gives an empty kind and the general wording at the end.
  const CLI::Option* option = app.get_option_no_throw(name);
  const std::string kind = option ? option->get_type_name() : "";
  const std::size_t sign = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
  // Text made of digits after an optional sign was a whole number that did not fit its type. For a
  // UINT, -5 is therefore reported as below 0, while 5x and a lone - are reported as not whole
  // numbers.
  const bool digits = value.size() > sign && value.find_first_not_of("0123456789", sign) == std::string::npos;
  if (kind == "INT" || kind == "UINT") {
    if (!digits) return name + ": '" + value + "' is not a whole number";
    if (kind == "UINT" && value[0] == '-') return name + ": " + value + " is below 0";
    return name + ": " + value + " is too large";
  }
  return name + ": '" + value + "' is not " + (kind == "FLOAT" ? "a number" : "a value it takes");
}

}  // namespace

// The validator keeps its own copy of the range, so the argument need not outlive the call. As
// CLI11 expects, an empty string returned means the text is accepted, and anything else is the
// error message.
CLI::Validator in_range(const setting_range& range)
{
  return CLI::Validator(
      [range](std::string& text) -> std::string {
        long long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // This comes before the general test of ec, which would call a number with too many digits
        // no whole number at all.
        if (ec == std::errc::result_out_of_range) return text + " is too large";
        // Comparing end with the end of the text refuses trailing characters: from_chars reads 12
        // from 12x without an error. Empty text and a leading + are refused through ec.
        if (ec != std::errc() || end != text.data() + text.size()) return "'" + text + "' is not a whole number";
        return range_problem(range, static_cast<double>(value));
      },
      "");
}

CLI::Validator at_least(long long least)
{
  // As a double the largest long long rounds up to 2^63, which no parsed value exceeds, so only
  // the lower bound has an effect.
  return in_range({static_cast<double>(least), static_cast<double>(std::numeric_limits<long long>::max())});
}

CLI::Validator in_range_of(std::string_view setting)
{
  const std::optional<setting_range> range = range_of(setting);
  // The setting's name comes from the program, not from the user, so a name without a range is a
  // programming error and not a usage error.
  STUDY_CHECK(range.has_value());
  return in_range(*range);
}

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err)
{
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::Success& done) {  // --help, --version
    // CLI11 reports a request for help as an exception derived from CLI::Error, so this handler
    // has to stand before the one for errors; otherwise --help would end with status 2.
    return app.exit(done, out, err);
  } catch (const CLI::Error& error) {
    err << app.get_name() << ": " << reworded(app, error) << "\n"
        << "Usage: " << app.get_name() << " [OPTIONS]; run '" << app.get_name() << " --help' for the options.\n";
    return 2;
  }
}

CLI::Option* add_methods_option(CLI::App& app, std::vector<std::string>& methods, const std::string& intro,
                                bool with_errors)
{
  // The names that methods holds on entry are the default shown in the help, so the caller fills
  // it before this call. Without the option on the command line they stay in force.
  std::string defaults;
  for (const std::string& name : methods) defaults += (defaults.empty() ? "" : ",") + name;
  std::string described = intro;
  for (const method_row& row : method_table()) {
    const std::string rule = minimum_k_rule(row);
    described += std::string("\n  ") + row.name + ": " + row.description + (rule.empty() ? "" : " (k ≥ " + rule + ")");
    if (with_errors) described += std::string("; errors: ") + row.errors + (row.robust ? "; or HC1" : "");
  }
  return as_list(app.add_option_function<std::vector<std::string>>(
                     "--methods",
                     [&methods](const std::vector<std::string>& listed) {
                       // resolve_methods reports through problem instead of throwing, and methods
                       // is assigned even then. The exception ends the parse, so a list with a
                       // problem is not run.
                       std::string problem;
                       methods = resolve_methods(listed, problem);
                       if (!problem.empty()) throw CLI::ValidationError(worded(problem, option_name));
                     },
                     described))
      ->default_str(defaults);
}

CLI::Option* as_list(CLI::Option* option)
{
  // The delimiter splits the argument first and the transform then sees one value at a time, so
  // "distance, dep_hour" arrives as "distance" and " dep_hour" and only the second loses a blank.
  return option->delimiter(',')->transform(
      [](std::string value) {
        // Only spaces and tabs at the ends go; blanks inside a name stay. A value of nothing but
        // blanks becomes empty in the loop below, and the search for its first character then
        // finds the end.
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        while (!value.empty() && blank(value.back())) value.pop_back();
        const auto first = std::find_if_not(value.begin(), value.end(), blank);
        return std::string(first, value.end());
      },
      "", "trimmed");
}

CLI::Option* add_data_paths_option(CLI::App& app, data_source& data, const std::string& description)
{
  // Turning extra arguments off at the end of this chain makes each --data take one argument, so a
  // word after it is not swallowed as another path. Several paths need commas or a repeated
  // --data.
  return as_list(app.add_option_function<std::vector<std::string>>(
                     "--data",
                     [&data](const std::vector<std::string>& paths) {
                       // The function runs only when the option was given, so there is a first
                       // path. For a,b,c the path is a and the further paths are b and c,
                       // replacing earlier ones.
                       data.path = paths.front();
                       data.further_paths.assign(paths.begin() + 1, paths.end());
                     },
                     description))
      ->type_name("PATH")
      ->allow_extra_args(false);
}

std::vector<CLI::Option*> add_data_options(CLI::App& app, data_source& data, CLI::Option* predictors)
{
  std::vector<CLI::Option*> options;
  options.push_back(app.add_option("--response", data.response,
                                   "The response column of a delimited file, by header name or 1-based number "
                                   "(default the first column)"));
  options.push_back(as_list(app.add_option("--use", data.use,
                                           "The predictor columns, by header names or 1-based numbers, separated by "
                                           "commas, in the order wanted (default every other column; columns not "
                                           "used are not read, so a text column may stay in the file)")));
  options.push_back(app.add_option_function<std::string>(
                           "--separator", [&data](const std::string& name) { data.separator = separator_named(name); },
                           "The separator of a delimited file: comma, tab, semicolon or whitespace (default: "
                           "detected from the first lines)")
                        ->check(CLI::IsMember(choices_of("separator"))));
  // Two flags set one value between them, so that giving neither leaves data.header as it was and
  // the header is detected. They exclude each other because the result would otherwise hang on
  // which callback ran last.
  CLI::Option* header = app.add_flag_callback(
      "--header", [&data] { data.header = true; }, "The first line names the columns (default: detected)");
  CLI::Option* no_header = app.add_flag_callback(
      "--no-header", [&data] { data.header = false; }, "The first line is data (default: detected)");
  header->excludes(no_header);
  options.push_back(header);
  options.push_back(no_header);
  options.push_back(app.add_option_function<std::string>(
                           "--decimal", [&data](const std::string& name) { data.decimal = decimal_named(name); },
                           "The decimal separator of the numbers: dot or comma, the same values either way (default: "
                           "detected, commas only in a file separated by semicolons; a file that mixes the two is "
                           "refused at the first line that differs)")
                        ->check(CLI::IsMember(choices_of("decimal"))));
  // CLI11 runs the check before the function, so a misspelt rule is refused and does not quietly
  // count as "error". The other options here that compare with a single word rely on the same
  // order.
  options.push_back(app.add_option_function<std::string>(
                           "--missing", [&data](const std::string& rule) { data.drop_missing = rule == "drop"; },
                           "A missing value (NA, NaN, nan, an empty field, or a token of --na) or an infinite one (Inf, "
                           "1e999) in a used column: error (the default, naming the line) or drop (the row is left "
                           "out, and the output says how many were)")
                        ->check(CLI::IsMember(choices_of("missing"))));
  options.push_back(
      as_list(app.add_option("--na", data.missing_tokens, "More tokens that mean a missing value, separated by commas")));
  // Exclusion works in both directions in CLI11, so this one call for each option also covers
  // --predictors. An option added to this function must be put in the list to be covered, and
  // predictors must already exist.
  for (CLI::Option* option : options) option->excludes(predictors);
  return options;
}

CLI::Option* add_errors_option(CLI::App& app, bool& robust, const std::string& description)
{
  return app
      .add_option_function<std::string>(
          "--errors", [&robust](const std::string& rule) { robust = rule == "robust"; }, description)
      ->check(CLI::IsMember(choices_of("errors")))
      ->default_str(robust ? "robust" : "ordinary");
}

namespace {

// A number with a unit of bytes (K, M, G or T, each 1024 of the one before, with or
// without B or iB after it, in either case) rewritten as the whole number of bytes,
// rounded down: 1.5G is 1610612736. Anything else is left for at_least to word.
CLI::Validator byte_units()
{
  // Works on the text, before it is converted. An empty return means no objection, whether the
  // text was rewritten or left alone for the range check that follows.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // digits ends the whole part and number ends the whole numeral, point included: for 1.5GiB
        // they are 1 and 3, and the unit starts at 3.
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        std::size_t number = digits;
        if (digits > 0 && number < text.size() && text[number] == '.') {
          ++number;
          while (number < text.size() && text[number] >= '0' && text[number] <= '9') ++number;
        }
        // A numeral without a unit is already in bytes and passes unchanged. So does 12.5, which
        // the range check then refuses as not a whole number.
        if (digits == 0 || number == text.size()) return "";
        std::string unit;
        for (char c : text.substr(number)) unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // GiB and GB both shrink to the single letter g. A lone b keeps its one letter, is not
        // found among the units, and so leaves the text as it was.
        if (unit.size() == 3 && unit.substr(1) == "ib") unit.resize(1);
        if (unit.size() == 2 && unit[1] == 'b') unit.resize(1);
        const std::size_t place = unit.size() == 1 ? std::string_view("kmgt").find(unit[0]) : std::string_view::npos;
        if (place == std::string_view::npos) return "";
        long long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
        const int shift = 10 * static_cast<int>(place + 1);
        // Comparing with the limit shifted down keeps the left shift below from overflowing: for G
        // the shift is 30 and the largest whole part is 8589934591.
        if (ec != std::errc() || value > (std::numeric_limits<long long>::max() >> shift)) return text + " is too large";
        // The fraction's bytes, exactly: its first 18 digits times the unit, over 10^digits.
        unsigned __int128 fraction = 0, scale = 1;
        // 18 digits stay below 10^18, under 2^60, so even shifted by the 40 bits of T they fit in
        // 128 bits. For 1.5G, fraction is 5 and scale 10, and (5 << 30) / 10 is 536870912, which
        // added to 1073741824 gives the 1610612736 above.
        for (std::size_t at = digits + 1; at < number && at < digits + 19; ++at) {
          fraction = fraction * 10 + static_cast<unsigned>(text[at] - '0');
          scale *= 10;
        }
        const auto part = static_cast<long long>((fraction << shift) / scale);
        const long long whole = value << shift;
        if (part > std::numeric_limits<long long>::max() - whole) return text + " is too large";
        text = std::to_string(whole + part);
        return "";
      },
      "");
}

}  // namespace

CLI::Option* add_memory_limit_option(CLI::App& app, std::optional<long long>& limit,
                                     const std::string& staying_within)
{
  // The transform must precede the check, which accepts only whole numbers: 512M has to be
  // 536870912 by the time the range is tested.
  return app
      .add_option("--memory-limit", limit,
                  "The bytes this run may hold (bytes, or with a unit: 512M, 1.5G, 2GiB; default: "
                  "what the system has available, less a reserve for the fit's own memory; see below). To stay within them, " +
                      staying_within)
      ->type_name("BYTES")
      ->transform(byte_units())
      ->check(in_range_of("memory_limit"));
}

CLI::Option* add_ties_option(CLI::App& app, tie_rule& ties, const std::string& description)
{
  return app
      .add_option_function<std::string>(
          "--ties", [&ties](const std::string& rule) { ties = rule == "exact" ? tie_rule::exact : tie_rule::all; },
          description)
      ->check(CLI::IsMember(choices_of("ties")))
      ->default_str(ties == tie_rule::exact ? "exact" : "all");
}

void add_sampling_options(CLI::App& app, sampling_rule& rule)
{
  // default_str only words the help and assigns nothing. When the options are not given, rule
  // keeps what the caller put in it, so a changed default has to be changed in both places.
  app.add_option_function<std::string>(
         "--sampling",
         [&rule](const std::string& word) {
           rule.draw = word == "poisson" ? subsample_draw::poisson : subsample_draw::replace;
         },
         "How OSMAC_A and OSMAC_L draw: replace, k draws with replacement by pi; or poisson, each "
         "row kept on its own with probability min(1, k pi), sum(m) estimated from the pilot, so the scores and the "
         "draws are one pass and the rows fitted are k on average")
      ->check(CLI::IsMember(choices_of("sampling")))
      ->default_str("replace");
  app.add_option_function<std::string>(
         "--likelihood",
         [&rule](const std::string& word) {
           rule.likelihood = word == "logodds" ? subsample_likelihood::logodds : subsample_likelihood::weighted;
         },
         "The likelihood OSMAC_A and OSMAC_L fit their rows by under binomial: weighted, by 1/pi, with sandwich "
         "errors; or logodds, unweighted with the offset log(pi(1, x) / pi(0, x)), pi(y, x) the row's probability "
         "had its response been y, with the inverse information of that fit as errors")
      ->check(CLI::IsMember(choices_of("likelihood")))
      ->default_str("weighted");
}

CLI::Option* add_family_options(CLI::App& app, model_kind& family, irls_control& irls, const std::string& intro)
{
  std::string families = intro;
  for (const model_row& f : model_table())
    families += std::string("\n  ") + f.name + " (link " + f.link_name + ", responses " + f.responses +
                "): " + methods_serving(f.kind);
  families += "\nWithout --methods (or with all), the methods that fit the family";
  CLI::Option* option = app.add_option_function<std::string>(
                               "--family",
                               [&family](const std::string& name) {
                                 // The name is looked up here and not through a list check, so
                                 // that the message can show the families there are. family
                                 // changes only once the name is found.
                                 const model_row* found = find_model(name);
                                 if (!found)
                                   throw CLI::ValidationError("--family: '" + name + "' is no family (" +
                                                              model_list() + ")");
                                 family = found->kind;
                               },
                               families)
                            ->type_name("NAME")
                            ->default_str(model_of(family).name);
  app.add_option("--epsilon", irls.epsilon, "IRLS stops when |dev - dev_old| / (|dev| + 0.1) falls below this")
      ->capture_default_str();
  app.add_option("--maxit", irls.max_iterations, "IRLS stops after this many iterations, converged or not")
      ->capture_default_str();
  // Only the --family option is returned; --epsilon and --maxit write straight into irls, whose
  // values on entry are the defaults shown.
  return option;
}

CLI::Option* add_parameter_options(CLI::App& app, model_parameters& parameters)
{
  app.add_option("--subsamples", parameters.subsamples,
                 "B: under --family quantile, uniform, OSMAC_A and OSMAC_L fit B subsamples of k/B draws each and report "
                 "their mean, its covariance the fits' sample covariance / B")
      ->capture_default_str();
  return app.add_option("--tau", parameters.tau, "The quantile quantile regression fits (--family quantile), in (0, 1)")
      ->capture_default_str();
}

void resolve_methods_of_family(const CLI::Option& methods_option, model_kind family,
                               std::vector<std::string>& methods)
{
  // Under gaussian the names the --methods callback resolved, or the caller's defaults, stand as
  // they are.
  if (family == model_kind::gaussian) return;
  std::vector<std::string> listed = methods_option.results();
  // Defaults chosen for gaussian may not fit another family, so an absent list is resolved as
  // "all" and does not fall back on what methods holds.
  if (listed.empty()) listed = {"all"};
  std::string problem;
  methods = resolve_methods(listed, problem, family);
  if (!problem.empty()) throw CLI::ValidationError(worded(problem, option_name));
}

std::string option_name(std::string_view setting) { return option_of(setting); }

namespace {

// Writes to standard output are buffered: flushes it, and returns false when any
// write to it failed (a full disk, a closed pipe), so that a program can say so and
// end with a failure instead of success.
bool standard_output_written()
{
  // The C++ stream is flushed first, because what it holds may pass into the C library's buffer,
  // which fflush then writes out.
  std::cout.flush();
  const bool stream_good = !std::cout.fail();
  errno = 0;
  // ferror also catches a write that failed earlier: the stream's error mark stays set even when
  // the last flush has nothing left to write.
  const bool file_good = std::fflush(stdout) == 0 && !std::ferror(stdout);
  return stream_good && file_good;
}

}  // namespace

extern "C" void end_on_signal(int signal)
{
  remove_partial_outputs();
  // Without the default action restored, the raise would only lead back into this handler.
  std::signal(signal, SIG_DFL);
  // The signal is blocked while its handler runs, so the raised one takes effect on return. The
  // parent process then sees a death by signal and not an ordinary exit status.
  std::raise(signal);
}

void end_on_signals_without_partial_outputs()
{
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction action {};
    // Called with no new action, sigaction only reads the present one. A program started under
    // nohup has SIGHUP ignored, and installing the handler would let a hangup end it.
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    // Clears what was just read, so that no flag of the former action carries over to the new one.
    action = {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

int finish_output(const char* program, int status)
{
  // A failed write replaces any status with 1, even one that already meant failure. Output written
  // after this call is not covered by it.
  if (standard_output_written()) return status;
  std::cerr << program << ": cannot write standard output" << std::endl;
  return 1;
}

int parse_thread_count(const std::string& text, bool run_replications)
{
  int threads = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threads);
  // "all" is tested before ec, since from_chars fails on it and leaves threads at 0.
  if (text == "all")
    threads = available_cores();
  else if (ec != std::errc() || end != text.data() + text.size())
    throw CLI::ValidationError("--threads", "'" + text + "' is neither a whole number nor 'all'");
  else if (threads < 1)
    throw CLI::ValidationError("--threads", text + " is below 1");
  // Tested once "all" has become a number, so "all" is refused too where it means several cores,
  // and passes where there is one. Callers whose threads run no replications pass false and skip
  // the limit.
  if (threads > 1 && run_replications && !rand_stream::positionable)
    throw CLI::ValidationError("--threads",
                               "this build draws from the C library's rand(), whose stream cannot be positioned, so "
                               "the replications run on one thread only");
  return threads;
}
