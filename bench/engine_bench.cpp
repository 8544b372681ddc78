// The replication engine on the default data: replications per second on one thread
// and on every core, and the bound that memory bandwidth sets on the speed-up (every
// thread streaming its own large array).
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "numerics/machine.h"
#include "study/replication_engine.h"

namespace {

void BM_replications(benchmark::State& state)
{
  const int threads = static_cast<int>(state.range(0));
  const bench::study_data& data = bench::default_study_data();
  const std::vector<std::string>& names = method_names();
  std::vector<std::unique_ptr<one_experiment>> records;
  replication_plan plan;
  plan.full = &data.full;
  plan.reference = &data.reference;
  for (const std::string& name : names) {
    records.push_back(std::make_unique<one_experiment>(name));
    plan.methods.push_back(records.back().get());
  }
  plan.training_rows = study_defaults.training_rows;
  plan.training_capacity = training_capacity(plan.training_rows, names);
  plan.draws_per_replication = draws_per_replication(data.full.n, plan.training_rows, names, study_defaults.subsample);
  plan.count = std::max(8, 4 * threads);
  plan.threads = threads;
  for (auto _ : state) benchmark::DoNotOptimize(run_replications(plan));
  state.counters["replications/s"] =
      benchmark::Counter(static_cast<double>(plan.count), benchmark::Counter::kIsIterationInvariantRate);
}

// T threads each sum their own 64 MiB array, far larger than any cache, at once:
// the memory traffic that T replications running side by side can have.
void BM_stream_bandwidth(benchmark::State& state)
{
  const int threads = static_cast<int>(state.range(0));
  constexpr std::size_t values = std::size_t{8} << 20;
  std::vector<std::vector<double>> arrays(threads, std::vector<double>(values, 1.0));
  std::vector<double> totals(threads);
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        const double* x = arrays[t].data();
        double sums[8] = {};  // independent accumulators: the pass is bound by reading
        for (std::size_t i = 0; i < values; i += 8)
          for (int a = 0; a < 8; ++a) sums[a] += x[i + a];
        totals[t] = sums[0] + sums[7];
      });
    for (std::thread& worker : workers) worker.join();
    benchmark::DoNotOptimize(totals.data());
  }
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(threads * values * sizeof(double)) / 1e9,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

const bool registered = [] {
  const int cores = available_cores();
  auto* replications = benchmark::RegisterBenchmark("BM_replications", BM_replications);
  replications->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  if (cores > 1) replications->Arg(cores);
  auto* bandwidth = benchmark::RegisterBenchmark("BM_stream_bandwidth", BM_stream_bandwidth);
  bandwidth->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  if (cores > 1) bandwidth->Arg(cores);
  return true;
}();

}  // namespace
