// The simulation study: reads ./data/data.txt, fits the reference, and compares the
// estimators over the replications.
#include <iostream>

#include "command_line/analysis_options.h"
#include "command_line/command_line.h"
#include "study/memory.h"
#include "study/study.h"

int main(int argc, char** argv)
{
  end_on_signals_without_partial_outputs();
  analysis_options options;
  if (const std::optional<int> status = parse_analysis_options(argc, argv, options, std::cout, std::cerr))
    return finish_output("data_analysis", *status);
  reuse_freed_memory();
  return finish_output("data_analysis", run_study(study_defaults, default_data_path, wall_clock_ns, options.threads));
}
