// The estimators on a data set's own responses: coefficients with standard errors,
// p-values and intervals, one block per method.
#include <iostream>

#include "command_line/command_line.h"
#include "command_line/fit_options.h"
#include "fit/data_fit.h"
#include "fit/fit_program.h"
#include "study/memory.h"

int main(int argc, char** argv)
{
  end_on_signals_without_partial_outputs();
  fit_options options;
  if (const std::optional<int> status = parse_fit_options(argc, argv, options, std::cout, std::cerr))
    return finish_output("subsample_fit", *status);
  reuse_freed_memory();
  return finish_output("subsample_fit", run_fit(options, std::cout, std::cerr, option_name));
}
