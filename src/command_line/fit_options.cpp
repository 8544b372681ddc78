/*
 * Turns the command line of the fitting program into a fit_options that the caller owns. Defaults
 * that depend on the machine are written into it first; CLI11 then stores what the user gives,
 * directly in a field or through a small lambda, and a last callback settles the method list and
 * checks the options as a whole. Both public entry points share this one parser, so they accept
 * the same options and apply the same checks.
 */
#include "command_line/fit_options.h"

#include <unistd.h>

#include "command_line/command_line.h"
#include "estimators/method_table.h"
#include "fit/shared_settings.h"
#include "numerics/machine.h"

namespace {

// Said by the build across processes (mpirun), after what the program does.
constexpr const char* across_processes_words =
    " This build runs across the processes of mpirun and always reads the data in passes, as with --stream: each "
    "process reads its share of the file's blocks in every pass and holds a few blocks of text, the rows it "
    "exchanges with the others at its blocks' edges, and the method's state, which k and p bound (a sketch of k "
    "rows, the k rows drawn, the Gram sums), never the data set; --memory-limit bounds each process. Rank 0 "
    "prints, writes the CSV and shows the progress.";

// CLI11 holds references to fields of o, and the lambdas capture o as well, but the parse ends
// before this function returns, so nothing keeps them afterwards. across_processes changes the
// help text and nothing else.
std::optional<int> parse_options(int argc, const char* const* argv, fit_options& o, std::ostream& out,
                                 std::ostream& err, bool across_processes)
{
  CLI::App app{std::string("Applies the estimators to a data set's own responses: each method fits the whole data set "
                           "with k rows (or sketch rows) and reports its coefficients with standard errors, p-values "
                           "and intervals.") +
                   (across_processes ? across_processes_words : ""),
               "subsample_fit"};
  app.set_version_flag("--version", subsample_fit_version);
  // These four fields are filled before the parse, so that an option left out keeps the machine's
  // default. --threads may overwrite the first and --quiet clears the second; the other two have
  // no option here.
  o.threads = default_fit_threads();
  o.progress = true;
  // isatty gives 1 for a terminal and 0 otherwise, so with standard error redirected to a log this
  // is true and progress comes as lines instead of a bar.
  o.progress_lines = isatty(STDERR_FILENO) != 1;
  o.available_memory = available_memory();

  add_data_paths_option(app, o.data,
                        "Data file: comma, tab, semicolon or whitespace separated, with or without a header, .gz read "
                        "as it is decompressed; by default the response is the first column and the predictors all "
                        "others (see --response and --use). A directory stands for its part files (part-00000.csv, "
                        "...) in name order, - for standard input; several, separated by commas or given with --data "
                        "again, are read as one data set, each with the header of the first")
      ->required();
  // The pointer is kept because --offset, further down, has to exclude this option: a free-format
  // file has no named or numbered columns to take an offset from.
  auto* predictors = app.add_option("--predictors", o.data.predictors,
                                    "Predictors per row of a free-format file of numbers in any layout");
  add_data_options(app, o.data, predictors);
  // The option itself is kept for the final callback, since the family that the methods must suit
  // may come later on the command line.
  auto* methods_option = add_methods_option(app, o.methods,
                     "Methods in the order they are fitted, or 'all' (the rule of each one's standard errors "
                     "follows it; with --errors robust, HC1 where it says so):",
                     true);
  // No default value is captured because it depends on the data. By the rule in the help text, 10
  // coefficients give 1000 rows (20 x 10 is below the floor) and 100 give 2000, if the data has
  // that many.
  app.add_option("--k", o.k,
                 "Rows (or sketch rows) of each fit: at most the data's rows and at least each method's minimum "
                 "(default 20 a coefficient, at least 1000 and at most the rows)");
  app.add_option("--seed", o.seed,
                 "Makes every random choice, and so the output, the same on every run and number of threads "
                 "(default: seeded from the clock)");
  // capture_default_str reads o.level at this moment, so the help shows the value that the
  // caller's options came with.
  app.add_option("--level", o.level, "Confidence level of the intervals")->capture_default_str();
  // A function takes the text because the value may be a word as well as a number. default_str
  // only sets what the help prints; the real default is the one stored in o.threads above, and the
  // two have to be kept in step.
  app.add_option_function<std::string>(
         "--threads", [&](const std::string& text) { o.threads = parse_thread_count(text, false); },
         "Threads inside each fit and for reading: a number >= 1, or 'all' for every core; results are the same "
         "for any number")
      ->type_name("T")
      ->default_str("all");
  add_errors_option(app, o.robust,
                    "The standard errors of the methods that fit rows of the data by ordinary least squares: robust "
                    "(HC1, right whether or not every row has the same error variance) or ordinary (sigma^2 "
                    "(X'X)^-1, right only when they all have)");
  // The IsMember check runs before the function, so the target is one of the two words and
  // comparing with "fit" decides it: "fit" stores true, "parameter" false. Without --target the
  // function does not run and the field keeps its initial value.
  app.add_option_function<std::string>(
         "--target", [&o](const std::string& target) { o.intervals_for_full_fit = target == "fit"; },
         "What the intervals of a fit weighted by 1/pi under a family (OSMAC_A, OSMAC_L) are for: parameter, the "
         "model's (its sandwich plus the full fit's variance, estimated from its draws), or fit, the full fit of "
         "these rows (its sandwich alone, the spread of its draws about that fit)")
      ->check(CLI::IsMember({"parameter", "fit"}))
      ->default_str("parameter");
  // For example, k = 1000 and p = 8 give r = (1000 / 2) / 8 = 62 in integer division, so the exact
  // rule takes at most 2 x 62 x 8 = 992 rows.
  add_ties_option(app, o.ties,
                  "What IBOSS and IBOSS_ADJUST do with values equal to a column's cut: exact takes exactly r = k / 2p "
                  "rows on each side of each column, the tied rows drawn at random (reproducible with --seed), so "
                  "that a fit has 2 r p <= k rows; all takes every tied row, as data_analysis's study does, and may "
                  "fit many more than k rows on data with repeated values");
  add_sampling_options(app, o.sampling);
  app.add_option("--csv", o.csv_path, "Write one row per method and coefficient to this CSV file (default: none)");
  app.add_option("--save-rows", o.save_rows_path,
                 "Write the rows each method drew to this CSV file, one line a row: method, row (from 1, counting "
                 "the data rows read, rows left out for a missing value not counted), multiplicity (times drawn), "
                 "probability (of one draw, or of inclusion for uniform's draws without replacement) and weight "
                 "(what the fit weights each draw by: 1/probability, or 1 for an unweighted fit). Methods that fit "
                 "every row or rows they made write none (default: none)");
  add_family_options(app, o.family, o.irls,
                     "The model: gaussian (least squares) or a family fitted by maximum likelihood (IRLS), its z "
                     "values, Wald intervals and deviances printed as summary(glm) prints them:");
  add_parameter_options(app, o.parameters);
  // In a Poisson fit with a log link, an exposure of 10 goes in as log 10, about 2.303, which
  // multiplies that row's mean by 10.
  app.add_option("--offset", o.data.offset,
                 "A column of a delimited file added to each row's linear predictor (for a gaussian fit, subtracted "
                 "from the response), by header name or 1-based number; the offset of a Poisson rate is log "
                 "exposure")
      ->excludes(predictors);
  app.add_flag("--stream", o.stream,
               "Read the data in passes and never hold it, whatever its size: each method that streams reads the "
               "file again in each of its passes (a .gz decompressed again), with the same numbers as in memory");
  // A callback is used because the flag has to clear a field that starts as true, whereas a plain
  // flag would set it.
  app.add_flag_callback("--quiet", [&o] { o.progress = false; },
                        "No progress of a long read: on a terminal a bar of the method, the pass of all the run's "
                        "passes, the rate and the time left; elsewhere (a log, mpirun) a line of them every 10 s "
                        "once a read has gone 10 s");
  add_memory_limit_option(app, o.memory_limit,
                          "a data set that would not fit is read in passes, as with --stream; so is a .gz file whose "
                          "size, known only once it is read, could pass the limit when every method streams, and "
                          "standard input under a given limit. A data set read into memory is read within the limit "
                          "and refused as out of memory past it, nothing more loaded. Without a limit, the data set "
                          "may take three quarters of the memory available, the rest left for the fit's own");
  // CLI11 runs this once all options are stored, so checks that compare several options do not
  // depend on their order on the command line.
  app.callback([&] {
    // This has to precede the check, so that the check sees the method list as settled for the
    // family.
    resolve_methods_of_family(*methods_option, o.family, o.methods);
    // An empty text means no problem. Throwing CLI11's own error type from inside the parse sends
    // a bad combination of options down the same path as a misspelt option.
    if (const std::string problem = worded(check_fit_options(o), option_name); !problem.empty())
      throw CLI::ValidationError(problem);
  });
  // Everything above only registers options; argv is read here, while app and the captured locals
  // are still alive.
  return parse_command_line(app, argc, argv, out, err);
}

}  // namespace

std::optional<int> parse_fit_options(int argc, const char* const* argv, fit_options& o, std::ostream& out,
                                     std::ostream& err)
{
  return parse_options(argc, argv, o, out, err, false);
}

// Only the flag differs from the single-process entry point, so an option added to parse_options
// reaches both programs.
std::optional<int> parse_mpi_fit_options(int argc, const char* const* argv, fit_options& o, std::ostream& out,
                                         std::ostream& err)
{
  return parse_options(argc, argv, o, out, err, true);
}
