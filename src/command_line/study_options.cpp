/*
 * Turns the command line of the study program into sweep_options and connects Ctrl-C to a running
 * sweep. The parser writes defaults, registers the options with CLI11 and ends in a callback that
 * runs the same check_sweep_options that other callers can use. The interrupt side shares one
 * flag: the signal handler sets it, the hook given to the sweep polls it, and interrupted()
 * reports it afterwards. The flag is never cleared, so an interrupt holds for the rest of the
 * process.
 */
#include "command_line/study_options.h"

#include <unistd.h>

#include <csignal>

#include "command_line/command_line.h"
#include "study/memory.h"
#include "estimators/method_table.h"
#include "models/simulated_data.h"

// The same option_name is given to the sweep as a hook, so problems found before the run and
// during it name settings in the same way.
std::string check_sweep_options(const sweep_options& options)
{
  return worded(check_sweep_settings(options), option_name);
}

namespace {

// volatile sig_atomic_t is a type the language lets a signal handler write while ordinary code
// reads it; a plain bool or int carries no such guarantee.
volatile std::sig_atomic_t interrupt_signal = 0;

// The first Ctrl-C asks the sweep to stop after the replications in flight; a second
// one ends the program at once, its partial outputs removed.
extern "C" void on_interrupt(int)
{
  // The handler only records the request. The sweep learns of it the next time it calls
  // keep_going, which is why work already in flight can finish.
  interrupt_signal = 1;
  // Replacing the handler from within is what makes the second Ctrl-C different from the first.
  // POSIX lists signal among the functions that a handler may call.
  std::signal(SIGINT, end_on_signal);
}

}  // namespace

// Besides building the hooks, this installs a handler for the whole process, so it belongs before
// the sweep starts; until then Ctrl-C keeps the action it had.
sweep_hooks command_line_hooks()
{
  sweep_hooks hooks;
  hooks.setting_name = option_name;
  std::signal(SIGINT, on_interrupt);
  // The lambda captures nothing, since the flag has static storage, so the hooks can be copied and
  // can outlive this function.
  hooks.keep_going = [] { return interrupt_signal == 0; };
  hooks.shape_heap = share_one_heap_for_large_arrays;
  return hooks;
}

bool interrupted() { return interrupt_signal != 0; }

std::optional<int> parse_study_options(int argc, const char* const* argv, sweep_options& o, std::ostream& out,
                                       std::ostream& err)
{
  CLI::App app{"The subsampling study for your own questions: every method of the list on R replications of each "
               "cell (a data set and a subsample size k), with a summary table, per-replication CSV and a plot. "
               "With no options it is the study of data_analysis.",
               "subsample_study"};
  app.set_version_flag("--version", subsample_study_version);
  o.threads = default_study_threads();
  o.progress = isatty(STDERR_FILENO) == 1;

  // default_str changes only the default that the help prints and stores nothing in o.data. The
  // pointer is kept so that --design can exclude this option.
  auto* data = add_data_paths_option(
                   app, o.data,
                   "Data file: comma, tab, semicolon or whitespace separated, with or without a header, .gz read as it "
                   "is decompressed; by default the response is the first column and the predictors all others (see "
                   "--response and --use); with --predictors, free-format numbers. A directory stands for its part "
                   "files in name order, - for standard input; several, separated by commas or given with --data "
                   "again, are read as one data set. The default file is read as data_analysis reads it")
                   ->default_str(default_data_path);
  auto* predictors = app.add_option(
      "--predictors", o.data.predictors,
      "Predictors per row: of a free-format data file (numbers in any layout), or of a generated design (default 8)");
  const std::vector<CLI::Option*> columns = add_data_options(app, o.data, predictors);
  // The text is built from the model table, so a new family shows up in the help by itself.
  // Entries are joined as "name: coefficients; name: coefficients", with no separator before the
  // first.
  std::string drawn;
  for (const model_row& family : model_table())
    drawn += std::string(drawn.empty() ? "" : "; ") + family.name + ": " + design_coefficients_text(family.kind);
  // Excluding --data is checked only between options actually given, so the default data file does
  // not clash with --design.
  auto* design = app.add_option("--design", o.data.design,
                                "Generate the data set instead: " + design_list() + " (responses by --family, " +
                                    drawn + ")")
                     ->check(CLI::IsMember(design_names()))
                     ->excludes(data);
  // These options describe the columns of a file, which a generated data set does not have.
  for (CLI::Option* option : columns) design->excludes(option);
  as_list(app.add_option("--rows", o.rows,
                         "With --design: the rows of the data set, or a comma-separated list to sweep (default " +
                             std::to_string(default_design_rows) + ")"))
      ->needs(design);
  // By the rules in the help, 1001 rows with neither --train nor --k given make training sets of
  // 500 rows and a subsample size of 500 / 8 = 62, both rounded down.
  app.add_option("--train", o.train, "Rows of each training set (default half the rows, rounded down)");
  as_list(app.add_option("--k", o.k,
                         "Subsample size, or a comma-separated list to sweep, each k once (default train/8, rounded "
                         "down). A k below the minimum of a method of --methods (shown with it there, p the "
                         "predictors) is refused"));
  app.add_option("--reps", o.replications, "Replications of each cell")->capture_default_str();
  // Collects the methods that 'all' leaves out. The reason printed after them below is fixed text
  // about cost, so a method left out of 'all' for another reason needs that wording changed too.
  std::string left_out;
  for (const method_row& row : method_table())
    if (!row.in_all) left_out += std::string(left_out.empty() ? "" : ", ") + row.name;
  auto* methods_option = add_methods_option(app, o.methods,
                     "Methods in the order they run, or 'all': every method" +
                         (left_out.empty() ? std::string() : " but " + left_out + " (whose cost grows with rows x k)") +
                         ":",
                     false);
  app.add_option("--seed", o.seed,
                 "Decides every random choice: the design, the noise, the shared stream (seeded as srand seeds it) "
                 "and each fit of a method with a generator of its own (default: the study's own randomness, the noise "
                 "and those fits seeded from the clock)");
  // The printed default depends on whether the shared random stream can be positioned, while the
  // value used comes from default_study_threads() above; a change to one has to be matched in the
  // other.
  app.add_option_function<std::string>(
         "--threads", [&](const std::string& text) { o.threads = parse_thread_count(text); },
         "Replication workers: a number >= 1, or 'all' for every core; results are the same for any number")
      ->type_name("T")
      ->default_str(rand_stream::positionable ? "all" : "1");
  app.add_option("--csv", o.csv_path, "Write one row per cell, replication and method to this CSV file (default: none)");
  app.add_option("--keep-training", o.keep_training,
                 "Write each replication's training rows to this folder as a CSV (rowsN-repR.csv), which "
                 "subsample_fit reads: with --seed FIT_SEED (the CSV's fit_seed) it makes the study's fit "
                 "(default: none)")
      ->type_name("DIR");
  app.add_option("--plot", o.plot_path, "Draw MSE x 1000 against k, rows or time with gnuplot (.png or .svg; default: none)");
  app.add_option("--gnuplot", o.gnuplot, "The gnuplot program to run")->capture_default_str();
  app.add_option("--level", o.level,
                 "Confidence level of the intervals whose coverage the summary shows (the column is named after it)")
      ->capture_default_str();
  // Lists the methods whose table row has robust set, so the help for --errors follows the table.
  std::string offering;
  for (const method_row& row : method_table())
    if (row.robust) offering += std::string(offering.empty() ? "" : ", ") + row.name;
  // Parsed into a local instead of o.robust, so that leaving --errors out can be told from asking
  // for ordinary errors. It has to live until the parse returns, because CLI11 writes to it by
  // reference.
  bool robust = false;  // --errors, when given
  CLI::Option* errors_option = add_errors_option(
      app, robust,
      "The standard errors of the methods that fit rows of the data by ordinary least squares (" + offering +
          "): ordinary (sigma^2 (X'X)^-1) or robust (HC1); the other methods keep their own rule. Under a family "
          "fitted by IRLS the default is robust (the sandwich of the score), as subsample_fit's");
  // The accepted names are made from the list of modes, so a mode added there is accepted and
  // checked without another edit here.
  std::vector<std::string> noise_names;
  for (noise_mode mode : noise_modes) noise_names.push_back(noise_name(mode));
  // The result of noise_named is dereferenced without a test because the IsMember check has
  // already limited the name to noise_names. This relies on noise_named knowing every name that
  // noise_name produces.
  app.add_option_function<std::string>(
         "--noise", [&o](const std::string& name) { o.noise = *noise_named(name); },
         "Where the responses come from: once, regenerated once as the full fit plus N(0, 1) noise (data_analysis's "
         "study); each, fresh N(0, 1) noise around the full fit for every replication's training set, the same in "
         "every cell, so that every method's coverage and se/sd measure its intervals; none, the data's own "
         "responses, scored against the full fit of all rows (a data file only). The truth is the full fit in "
         "every mode")
      ->check(CLI::IsMember(noise_names))
      ->default_str(noise_name(o.noise));
  add_ties_option(app, o.ties,
                  "What IBOSS and IBOSS_ADJUST do with values equal to a column's cut: all takes every tied row, as "
                  "data_analysis's study does (so a fit may have more than k rows on data with repeated values); "
                  "exact takes exactly r = k / 2p rows on each side of each column, the tied rows drawn at random, "
                  "so that a fit has 2 r p <= k rows");
  add_sampling_options(app, o.sampling);
  add_family_options(app, o.family, o.irls,
                     "The model every fit and the truth fit, and the responses are drawn from: gaussian (least "
                     "squares, data_analysis's study) or a family fitted by maximum likelihood (IRLS), the truth then "
                     "the maximum-likelihood fit of all rows and the regenerated responses draws from the family with "
                     "its means:");
  add_parameter_options(app, o.parameters);
  add_memory_limit_option(app, o.memory_limit,
                          "the study runs fewer threads when theirs would not fit, and refuses a data set that does "
                          "not fit as out of memory");
  // Runs after all options are stored, so --family and --methods may come in either order. The
  // methods are settled first because the check at the end judges the final list.
  app.callback([&] {
    resolve_methods_of_family(*methods_option, o.family, o.methods);
    // With "--errors ordinary" the count is 1 and robust is false, so false is stored as an
    // explicit choice; without the option o.robust stays as it was, leaving the default to depend
    // on the family.
    if (errors_option->count() > 0) o.robust = robust;
    if (const std::string problem = check_sweep_options(o); !problem.empty()) throw CLI::ValidationError(problem);
  });
  // The command line is read only here, so the option pointers and locals used by the callback are
  // still valid when it runs.
  return parse_command_line(app, argc, argv, out, err);
}
