/*
 * Declares --threads, the one option of data_analysis, and leaves parsing, help and error messages
 * to parse_command_line. The text passes through parse_thread_count, so `options` receives a plain
 * number even for 'all', and keeps the value it came with when the option is not given.
 */
#include "command_line/analysis_options.h"

#include <string>

#include "command_line/command_line.h"

std::optional<int> parse_analysis_options(int argc, const char* const* argv, analysis_options& options,
                                          std::ostream& out, std::ostream& err)
{
  CLI::App app{
      "The simulation study: reads ./data/data.txt, fits least squares on all rows as the reference, replaces the "
      "responses by the fitted values plus normal noise, and compares seven estimators over 1000 replications of a "
      "random half of the rows.",
      "data_analysis"};
  // The default shown by --help comes from a fresh struct, not from whatever the caller's
  // `options` holds.
  std::string threads = std::to_string(analysis_options{}.threads);
  app.add_option_function<std::string>(
         "--threads", [&](const std::string& text) { options.threads = parse_thread_count(text); },
         "Run the replications on T worker threads (a number >= 1, or 'all' for every core). Every printed error "
         "is the same for any T; the time lines are the study's timing result only for T = 1: with more threads "
         "they are measured under contention for memory bandwidth.")
      ->type_name("T")
      ->default_str(threads);
  return parse_command_line(app, argc, argv, out, err);
}
