#include "study/study.h"

#include <malloc.h>

#include <iostream>

#include "estimators/SRHT_algorithm.h"
#include "estimators/UNIFORM_algorithm.h"
#include "numerics/random.h"

const std::vector<std::string>& method_names()
{
  static const std::vector<std::string> names{"full", "new", "VDA", "IBOSS", "uniform", "SLEV", "SRHT"};
  return names;
}

experiment_table make_experiments(const std::vector<std::string>& names, const study_sizes& sizes)
{
  experiment_table experiments;
  for (const std::string& name : names) experiments[name] = std::make_unique<one_experiment>(name, sizes);
  return experiments;
}

std::vector<double> reference_fit(the_Data& full)
{
  UNIFORM_algorithm estimator(&full, full.n);
  return estimator.Execute_full();
}

void print_listing(const the_Data& full, const std::vector<double>& reference)
{
  const int rows = std::min(10, full.n);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < full.p; ++j) std::cout << full.X.entries[i * full.X.ncol + j] << " ";
    std::cout << std::endl;
  }
  std::cout << "FULL LSE" << std::endl;
  for (double beta : reference) std::cout << beta << " ";
  std::cout << std::endl;
}

void regenerate_responses(the_Data& full, const std::vector<double>& reference, std::uint64_t seed)
{
  full.normal_generate_y(reference, seed);
}

the_Data draw_training_set(const the_Data& full, int training_rows)
{
  the_Data training(training_rows, full.p);
  // Room for the zero rows that SRHT appends, so that growing the set later copies
  // nothing.
  const auto padded = static_cast<std::size_t>(SRHT_algorithm::padded_rows(training_rows));
  training.X.entries.reserve(padded * static_cast<std::size_t>(full.p));
  training.y.reserve(padded);
  const std::vector<int> row_order = shuffled_indices(full.n);
  const int p = full.p;
  constexpr int lookahead = 16;  // rows fetched into cache ahead of their copy
  const int last_column = p > 0 ? p - 1 : 0;  // a row may straddle two cache lines
  for (int t = 0; t < training_rows; ++t) {
    if (t + lookahead < training_rows) {
      const int ahead = row_order[t + lookahead];
      const double* row = full.X.entries.data() + static_cast<std::size_t>(ahead) * full.X.ncol;
      __builtin_prefetch(row);
      __builtin_prefetch(row + last_column);
      __builtin_prefetch(&full.y[ahead]);
    }
    const int q = row_order[t];
    const double* from = full.X.entries.data() + static_cast<std::size_t>(q) * full.X.ncol;
    double* to = training.X.entries.data() + static_cast<std::size_t>(t) * training.X.ncol;
    for (int j = 0; j < p; ++j) to[j] = from[j];
    training.y[t] = full.y[q];
  }
  return training;
}

void run_replications(const the_Data& full, const std::vector<double>& reference, const std::vector<std::string>& names,
                      experiment_table& experiments, const study_sizes& sizes)
{
  for (int r = 0; r < sizes.replications; ++r) {
    the_Data training_set = draw_training_set(full, sizes.training_rows);
    for (const std::string& name : names) experiments.at(name)->run(&training_set, reference);
    std::cout << "complete " << r + 1 << " \n";
  }
}

void print_report(const std::vector<std::string>& names, experiment_table& experiments)
{
  for (const std::string& name : names) {
    one_experiment& record = *experiments.at(name);
    record.average();
    record.print();
  }
}

void reuse_freed_memory()
{
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

int run_study(const study_sizes& sizes, const char* path, nanosecond_clock seed_clock)
{
  reuse_freed_memory();
  const std::vector<std::string>& names = method_names();
  experiment_table experiments = make_experiments(names, sizes);

  the_Data full(sizes.rows, sizes.predictors);
  try {
    full.readFile(path);
  } catch (const data_file_error& error) {
    std::cerr << "data_analysis: " << error.what() << std::endl;
    return 1;
  }
  const std::vector<double> reference = reference_fit(full);
  print_listing(full, reference);
  regenerate_responses(full, reference, static_cast<std::uint64_t>(seed_clock()));

  run_replications(full, reference, names, experiments, sizes);
  print_report(names, experiments);
  return 0;
}
