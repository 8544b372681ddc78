// Writes a synthetic data set in the study's input format: one row per line, the
// response first, then the predictors.
#include <iostream>

#include "command_line/command_line.h"
#include "command_line/generate_options.h"
#include "numerics/clock.h"
#include "io/whitespace_file.h"
#include "models/simulated_data.h"

int main(int argc, char** argv)
{
  end_on_signals_without_partial_outputs();
  generate_options options;
  if (const std::optional<int> status = parse_generate_options(argc, argv, options, std::cout, std::cerr))
    return finish_output("generate_data", *status);
  const std::uint64_t seed = options.seed ? *options.seed : static_cast<std::uint64_t>(wall_clock_ns());
  try {
    write_data_file(generate_data_set(options.recipe, seed), options.out);
  } catch (const data_file_error& error) {
    std::cerr << "generate_data: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "generate_data: wrote " << options.recipe.rows << " rows (" << options.recipe.design << " design, "
            << options.recipe.noise << " noise, seed " << seed << ") to " << options.out << "\n";
  return 0;
}
