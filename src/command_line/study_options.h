#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "study/sweep.h"

inline constexpr const char* subsample_study_version = "subsample_study 1.0";

// What is wrong with the options before any data is read, naming the option; "" when
// nothing is.
std::string check_sweep_options(const sweep_options& options);

// The hooks of a sweep run from this command line: settings named as its options, and
// Ctrl-C (SIGINT) stopping the sweep after the replications in flight, the finished
// cells kept; a second Ctrl-C ends the program at once; the heap shaped for large
// arrays, for good.
sweep_hooks command_line_hooks();

// Whether Ctrl-C stopped the sweep: the program then exits with 130, as a shell
// reports a program ended by it.
bool interrupted();

// Parses subsample_study's command line into `options` (threads default to every
// core, the progress bar to whether standard error is a terminal). Returns nothing
// when the sweep should run, otherwise the exit status (see parse_command_line).
std::optional<int> parse_study_options(int argc, const char* const* argv, sweep_options& options,
                                       std::ostream& out, std::ostream& err);
