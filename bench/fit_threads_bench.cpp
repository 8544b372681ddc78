// One fit of every method on a large wide data set, on one thread and on every core
// inside the fit: 1 000 000 rows of 50 normal predictors, responses from coefficients
// 1 and normal noise, k = 5000. Real time, since the fit's own threads do the work.
#include "fit_threads_bench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_data.h"
#include "estimators/method_table.h"
#include "numerics/machine.h"

namespace {

constexpr int wide_rows = 1000000;
constexpr int wide_p = 50;
constexpr int wide_k = 5000;

// Built on the first call, which BM_wide_fit makes before its timing loop starts, so generation is
// not timed and a run that filters these benchmarks out never pays for it.
const the_Data& wide_data()
{
  static const the_Data made = [] {
    the_Data data(wide_rows, wide_p);
    data.normal_generate(31, available_cores());
    data.normal_generate_y(std::vector<double>(wide_p + 1, 1.0), 32, available_cores());
    return data;
  }();
  return made;
}

void BM_wide_fit(benchmark::State& state, const method_row* row, int threads)
{
  bench::time_fits(state, *row, wide_data(), wide_k, false, threads);
}

// Registration and the table's lookup both build the key here, so the two cannot drift apart:
// OSMAC_A on 4 threads is BM_wide_fit/OSMAC_A/threads:4.
std::string wide_fit_name(const method_row& row, int threads)
{
  std::string name = "BM_wide_fit/";
  name.append(row.name).append("/threads:").append(std::to_string(threads));
  return name;
}

// Runs during static initialization, before main. With a single core only the count 1 is kept,
// which avoids registering the same name twice.
const bool registered = [] {
  const int cores = available_cores();
  std::vector<int> thread_counts{1};
  if (cores > 1) thread_counts.push_back(cores);
  for (const method_row& row : method_table())
    if (row.in_all && serves(row, model_kind::gaussian))
      for (int threads : thread_counts) {
        // The benchmark holds the row's address, so the table's rows must stay in place until the
        // run ends.
        benchmark::RegisterBenchmark(wide_fit_name(row, threads).c_str(), BM_wide_fit, &row, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.3);
      }
  return true;
}();

}  // namespace

void print_wide_fit_table(const std::map<std::string, double>& seconds)
{
  const int cores = available_cores();
  // Gives -1 for a benchmark that has no time, which no measured time can equal.
  auto time_of = [&](const method_row& row, int threads) {
    const auto it = seconds.find(wide_fit_name(row, threads));
    return it == seconds.end() ? -1.0 : it->second;
  };
  // The table's first method on one thread stands for the whole group: without its time nothing is
  // printed, even if others were measured.
  if (time_of(method_table()[0], 1) < 0) return;
  std::printf("\n%-16s %10s %10s %10s   (ms, %d rows of %d predictors, k = %d)\n", "one fit", "1 thread",
              (std::to_string(cores) + " threads").c_str(), "speed-up", wide_rows, wide_p, wide_k);
  for (const method_row& row : method_table()) {
    // Times of 0.8 s and 0.2 s print as 800.0, 200.0 and 4.00; on one core both lookups find the
    // same entry and the ratio is 1.00.
    const double one = time_of(row, 1), all = time_of(row, cores);
    if (one < 0 || all < 0) continue;
    std::printf("%-16s %10.1f %10.1f %10.2f\n", row.name, one * 1e3, all * 1e3, one / all);
  }
}
