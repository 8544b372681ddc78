#pragma once

#include <optional>
#include <ostream>

#include "study/sweep.h"

inline constexpr const char* subsample_study_version = "subsample_study 1.0";

// Parses subsample_study's command line into `options` (threads default to every
// core, the progress bar to whether standard error is a terminal). Returns nothing
// when the sweep should run, otherwise the exit status (see parse_command_line).
std::optional<int> parse_study_options(int argc, const char* const* argv, sweep_options& options,
                                       std::ostream& out, std::ostream& err);
