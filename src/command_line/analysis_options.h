#pragma once

#include <optional>
#include <ostream>

// The options of data_analysis. With none it runs the study exactly as it is
// defined, on one thread.
struct analysis_options {
  int threads = 1;  // replication workers; with more than one the times are measured under contention
};

// Parses data_analysis's command line into `options`. Returns nothing when the
// study should run, otherwise the exit status (see parse_command_line).
std::optional<int> parse_analysis_options(int argc, const char* const* argv, analysis_options& options,
                                          std::ostream& out, std::ostream& err);
