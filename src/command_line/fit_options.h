#pragma once

#include <optional>
#include <ostream>

#include "fit/data_fit.h"

inline constexpr const char* subsample_fit_version = "subsample_fit 1.0";

// Parses subsample_fit's command line into `options` (threads default to every core).
// Returns nothing when the fits should run, otherwise the exit status (see
// parse_command_line).
std::optional<int> parse_fit_options(int argc, const char* const* argv, fit_options& options, std::ostream& out,
                                     std::ostream& err);
// The same for its build across processes, whose help says that it always streams and
// what each process holds.
std::optional<int> parse_mpi_fit_options(int argc, const char* const* argv, fit_options& options, std::ostream& out,
                                         std::ostream& err);
