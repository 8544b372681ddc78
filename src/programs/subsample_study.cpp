// The subsampling study for researchers: their own data, sweeps over k and n, one
// seed for everything, per-replication CSV, a summary with error bars, a plot.
#include <iostream>

#include "command_line/command_line.h"
#include "command_line/study_options.h"
#include "study/memory.h"
#include "study/sweep.h"

int main(int argc, char** argv)
{
  end_on_signals_without_partial_outputs();
  sweep_options options;
  if (const std::optional<int> status = parse_study_options(argc, argv, options, std::cout, std::cerr))
    return finish_output("subsample_study", *status);
  reuse_freed_memory();
  const int status = run_sweep(options, std::cout, std::cerr, wall_clock_ns, command_line_hooks());
  return finish_output("subsample_study", interrupted() ? 130 : status);
}
