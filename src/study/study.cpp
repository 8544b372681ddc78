#include "study/study.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "numerics/least_squares.h"

const std::vector<std::string>& method_names()
{
  static const std::vector<std::string> names = study_method_names();
  return names;
}

experiment_table make_experiments(const std::vector<std::string>& names, const study_sizes& sizes)
{
  experiment_table experiments;
  for (const std::string& name : names) experiments[name] = std::make_unique<one_experiment>(name, sizes);
  return experiments;
}

std::vector<double> reference_fit(const the_Data& full, int threads)
{
  // The uniform estimator's fit of every row, its Gram matrix shared out over threads.
  the_Matrix XtX;
  std::vector<double> Xty;
  return fit_every_row(full, unit_rows{}, XtX, Xty, nullptr, threads);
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

void regenerate_responses(the_Data& full, const std::vector<double>& reference, std::uint64_t seed, int threads)
{
  full.normal_generate_y(reference, seed, threads);
}

void run_study_replications(const the_Data& full, const std::vector<double>& reference,
                            const std::vector<std::string>& names, experiment_table& experiments,
                            const study_sizes& sizes, int threads, nanosecond_clock seed_clock)
{
  replication_plan plan;
  plan.full = &full;
  plan.reference = &reference;
  for (const std::string& name : names) plan.methods.push_back(experiments.at(name).get());
  plan.training_rows = sizes.training_rows;
  plan.training_capacity = training_capacity(sizes.training_rows, names);
  plan.draws_per_replication = draws_per_replication(full.n, sizes.training_rows, names, sizes.subsample);
  plan.count = sizes.replications;
  plan.threads = threads;
  plan.method_seed = [seed_clock](int, const std::string&) { return seed_source(seed_clock); };

  const std::vector<replication_outcome> outcomes =
      run_replications(plan, [](int replication, const replication_outcome& outcome) {
        std::cout << outcome.messages << "complete " << replication + 1 << " \n" << std::flush;
      });
  for (const replication_outcome& outcome : outcomes)
    for (std::size_t m = 0; m < names.size(); ++m)
      if (outcome.fits[m]) experiments.at(names[m])->record(*outcome.fits[m]);
}

std::string missing_data_hint(const std::string& path)
{
  if (path != default_data_path || std::filesystem::exists(path)) return "";
  return " (make data creates a synthetic data set)";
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

namespace {

// Extends the heap by about `bytes` in pieces below the mmap threshold, asks for huge
// pages on each piece and frees the pieces, which join the heap's top: later arrays
// are carved from that range. Nothing is written, so nothing is committed yet; when
// the heap cannot grow, the reservation stops where it is.
void reserve_heap_in_huge_pages(long long bytes)
{
  constexpr std::size_t piece = std::size_t{128} << 20;
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  // The top must stay when the pieces are freed: no trimming at all.
  mallopt(M_TRIM_THRESHOLD, -1);
  std::vector<void*> pieces;
  for (long long left = bytes; left > 0; left -= static_cast<long long>(piece)) {
    void* block = std::malloc(piece);
    if (!block) break;
    pieces.push_back(block);
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + piece) & ~(huge_page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // only a hint: no error matters
  }
  for (void* block : pieces) std::free(block);
}

}  // namespace

void share_one_heap_for_large_arrays(long long training_set_bytes, long long run_bytes)
{
  if (training_set_bytes < (32LL << 20)) return;
  mallopt(M_ARENA_MAX, 1);
  reserve_heap_in_huge_pages(run_bytes);
}

int run_study(const study_sizes& sizes, const char* path, nanosecond_clock seed_clock, int threads)
{
  reuse_freed_memory();
  const std::vector<std::string>& names = method_names();
  experiment_table experiments = make_experiments(names, sizes);

  the_Data full(sizes.rows, sizes.predictors);
  try {
    full.readFile(path);
  } catch (const data_file_error& error) {
    std::cerr << "data_analysis: " << error.what() << missing_data_hint(path) << std::endl;
    return 1;
  }
  const std::vector<double> reference = reference_fit(full, threads);
  print_listing(full, reference);
  regenerate_responses(full, reference, static_cast<std::uint64_t>(seed_clock()), threads);

  try {
    run_study_replications(full, reference, names, experiments, sizes, threads, seed_clock);
  } catch (const replication_failure& error) {
    std::cerr << "data_analysis: " << error.what() << std::endl;
    return 1;
  }
  print_report(names, experiments);
  return 0;
}
