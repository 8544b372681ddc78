#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "models/simulated_data.h"
#include "fit/study_sizes.h"

// The options of generate_data.
struct generate_options {
  data_set_recipe recipe{"t", study_defaults.rows, study_defaults.predictors, {}, "normal"};  // the data set written
  std::optional<std::uint64_t> seed;     // seed of the design (the responses take seed + 1); default the clock
  std::string out = "data/data.txt";     // the file written
};

// Parses generate_data's command line into `options`. Returns nothing when the data
// set should be written, otherwise the exit status (see parse_command_line).
std::optional<int> parse_generate_options(int argc, const char* const* argv, generate_options& options,
                                          std::ostream& out, std::ostream& err);
