// Benchmarks of one fit of every method on a study-sized training set, against the
// floor: one streaming pass over every value of the same training set. Ends with a
// table of each fit's time and its ratio to the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "numerics/select.h"
#include "bench_data.h"
#include "fit_threads_bench.h"
#include "width_bench.h"
#include "numerics/machine.h"
#include "study/replication_engine.h"
#include "study/memory.h"
#include "study/study.h"
#include "study/sweep.h"
#include "fit/data_fit.h"

#ifdef HAVE_LAPACK
extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                       double* b, const int* ldb, double* work, const int* lwork, int* info);
#endif

namespace {

void BM_floor(benchmark::State& state)
{
  const the_Data& data = bench::training_data();
  for (auto _ : state) {
    // Independent accumulators, so the pass is bound by reading, not by one sum's latency.
    double sums[8] = {};
    const double* x = data.X.entries.data();
    const std::size_t size = data.X.entries.size();
    for (std::size_t i = 0; i + 8 <= size; i += 8)
      for (int a = 0; a < 8; ++a) sums[a] += x[i + a];
    for (std::size_t i = 0; i < data.y.size(); ++i) sums[i % 8] += data.y[i];
    benchmark::DoNotOptimize(sums);
  }
}
BENCHMARK(BM_floor)->Unit(benchmark::kMillisecond);

// The subsample size of a method's benchmark: the study's, and 500 for a method whose
// cost grows with rows x k (those that --methods all leaves out).
int bench_k(const method_row& row) { return row.in_all ? study_defaults.subsample : 500; }

// One fit of a method of the table on the training set.
void BM_fit(benchmark::State& state, const method_row* row, bool standard_errors)
{
  bench::time_fits(state, *row, bench::training_data(), bench_k(*row), standard_errors);
}

// The same fit as a seeded study makes it (fit_method, subsample_fit's fit): its own
// timer's span, which the study reports, its errors left out as the study leaves them.
void BM_study_fit(benchmark::State& state, const method_row* row)
{
  const the_Data& data = bench::training_data();
  sweep_options study;
  study.seed = 1;
  fit_options settings = study_fit_settings(study);
  settings.seed = 7;
  std::ostringstream messages;
  for (auto _ : state) {
    const method_fit fit = fit_method(*row, data, {}, settings, bench_k(*row), messages);
    state.SetIterationTime(static_cast<double>(fit.nanoseconds) / 1e9);
  }
}

void BM_read_file(benchmark::State& state)
{
  if (!std::filesystem::exists(default_data_path)) {
    state.SkipWithError("no data file; run make data");
    return;
  }
  the_Data data(study_defaults.rows, study_defaults.predictors);
  for (auto _ : state) data.readFile(default_data_path);
}
BENCHMARK(BM_read_file)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_split(benchmark::State& state)
{
  const the_Data& full = bench::full_data();
  for (auto _ : state) benchmark::DoNotOptimize(draw_training_set(full, study_defaults.training_rows));
}
BENCHMARK(BM_split)->Unit(benchmark::kMillisecond);

#ifdef HAVE_LAPACK
// LAPACK's least-squares driver (QR) on the same rows, design with intercept.
void BM_lapack_full(benchmark::State& state)
{
  const the_Data& data = bench::training_data();
  const int m = data.n, n = data.p + 1, nrhs = 1;
  std::vector<double> a = bench::column_major_design(data), b = data.y;
  int lwork = -1, info = 0;
  double query = 0;
  dgels_("N", &m, &n, &nrhs, a.data(), &m, b.data(), &m, &query, &lwork, &info);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  for (auto _ : state) {
    state.PauseTiming();  // dgels overwrites both
    a = bench::column_major_design(data);
    b = data.y;
    state.ResumeTiming();
    dgels_("N", &m, &n, &nrhs, a.data(), &m, b.data(), &m, work.data(), &lwork, &info);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_lapack_full)->Unit(benchmark::kMillisecond);
#endif

std::vector<double> column_values()
{
  const the_Data& data = bench::training_data();
  std::vector<double> v(data.n);
  for (int i = 0; i < data.n; ++i) v[i] = data.X.entries[i * data.p];
  return v;
}

// One selection of the 1492nd largest value of a training-set column, on a fresh copy.
template <class Select>
void run_selection(benchmark::State& state, Select select)
{
  const std::vector<double> values = column_values();
  std::vector<double> buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer = values;
    state.ResumeTiming();
    select(buffer.data(), buffer.data() + (buffer.size() - 1492), buffer.data() + buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_select_nth(benchmark::State& state) { run_selection(state, select_nth); }
void BM_std_nth_element(benchmark::State& state)
{
  run_selection(state, [](double* begin, double* mid, double* end) { std::nth_element(begin, mid, end); });
}
BENCHMARK(BM_select_nth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_nth_element)->Unit(benchmark::kMillisecond);

// The console report, plus the real time of every benchmark for the closing table.
class table_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        // The fastest of the repetitions: the least disturbed by the rest of the machine.
        const double s = run.GetAdjustedRealTime() / 1e3;  // ms -> s
        const auto [it, fresh] = seconds.emplace(run.run_name.function_name, s);
        if (!fresh) it->second = std::min(it->second, s);
        for (const auto& [counter, value] : run.counters) {
          double& best = rates[run.benchmark_name() + " " + counter];
          best = std::max(best, static_cast<double>(value));
          const auto [least, first] = least_counters.emplace(run.benchmark_name() + " " + counter, value);
          if (!first) least->second = std::min(least->second, static_cast<double>(value));
        }
      }
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> rates;  // the best of the repetitions of each counter, by run and counter name
  std::map<std::string, double> least_counters;  // the least of them (for counters of time)

  double rate(const std::string& key) const
  {
    const auto it = rates.find(key);
    return it == rates.end() ? 0.0 : it->second;
  }
};

}  // namespace

// Replications per second on one thread and on every core, and the speed-up that
// memory bandwidth allows: every core streaming its own array against one.
void print_engine_table(const table_reporter& reporter)
{
  const int cores = available_cores();
  const std::string all = std::to_string(cores);
  const double one_rate = reporter.rate("BM_replications/1/iterations:1/real_time replications/s");
  const double all_rate = reporter.rate("BM_replications/" + all + "/iterations:1/real_time replications/s");
  const double one_bandwidth = reporter.rate("BM_stream_bandwidth/1/real_time GB/s");
  const double all_bandwidth = reporter.rate("BM_stream_bandwidth/" + all + "/real_time GB/s");
  if (one_rate <= 0.0) return;
  std::printf("\n%-34s %12s %12s %10s\n", "engine", "1 thread", (all + " threads").c_str(), "ratio");
  std::printf("%-34s %12.2f %12.2f %10.2f\n", "replications per second", one_rate, all_rate, all_rate / one_rate);
  if (one_bandwidth > 0.0)
    std::printf("%-34s %12.2f %12.2f %10.2f\n", "streaming bandwidth (GB/s)", one_bandwidth, all_bandwidth,
                all_bandwidth / one_bandwidth);
}

int main(int argc, char** argv)
{
  reuse_freed_memory();  // as the study does
  for (const method_row& row : method_table()) {
    if (!serves(row, model_kind::gaussian)) continue;  // the training set is least squares'
    benchmark::RegisterBenchmark((std::string("BM_fit/") + row.name).c_str(), BM_fit, &row, false)
        ->Unit(benchmark::kMillisecond);
    // The same fit and then its standard errors, which the study times apart from the fit.
    benchmark::RegisterBenchmark((std::string("BM_fit_and_errors/") + row.name).c_str(), BM_fit, &row, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_study_fit/") + row.name).c_str(), BM_study_fit, &row)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  table_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  print_engine_table(reporter);
  print_width_table(reporter.seconds);
  print_wide_fit_table(reporter.seconds);
  const auto floor = reporter.seconds.find("BM_floor");
  if (floor == reporter.seconds.end()) return 0;
  const double F = floor->second;
  std::printf("\n%-14s %12s %10s %8s %12s %12s %12s %10s\n", "fit", "time (ms)", "time / F", "k", "errors (ms)",
              "errors/fit", "study (ms)", "study/fit");
  std::printf("%-14s %12.3f %10.2f\n", "floor F", F * 1e3, 1.0);
  for (const method_row& row : method_table()) {
    const auto it = reporter.seconds.find(std::string("BM_fit/") + row.name);
    if (it == reporter.seconds.end()) continue;
    // Timed inside each call of the fit and errors together, so never negative.
    const auto with = reporter.least_counters.find(std::string("BM_fit_and_errors/") + row.name + " errors_s");
    const double errors = with == reporter.least_counters.end() ? 0.0 : with->second;
    // The study's fit of the method in a seeded run, through the one definition.
    const auto study = reporter.seconds.find(std::string("BM_study_fit/") + row.name);
    const double study_s = study == reporter.seconds.end() ? 0.0 : study->second;
    std::printf("%-14s %12.3f %10.2f %8d %12.3f %12.2f %12.3f %10.2f\n", row.name, it->second * 1e3, it->second / F,
                bench_k(row), errors * 1e3, errors / it->second, study_s * 1e3, study_s / it->second);
  }
  for (const char* name : {"read_file", "split", "lapack_full", "select_nth", "std_nth_element"}) {
    const auto it = reporter.seconds.find(std::string("BM_") + name);
    if (it != reporter.seconds.end()) std::printf("%-14s %12.3f %10.2f\n", name, it->second * 1e3, it->second / F);
  }
  return 0;
}
