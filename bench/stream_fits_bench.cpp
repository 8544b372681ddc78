// The streamed fits of IBOSS, IBOSS_ADJUST and countsketch over rows in memory, beside
// a pass that only counts the rows: what each method's work costs a row once the rows
// are read, on one thread and on three, for a small and a large k.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "io/row_stream.h"
#include "bench_data.h"
#include "numerics/data.h"

namespace {

// Both benchmarks wrap one shared data set in a memory row stream before the timed loop, so
// neither generating the rows nor building the stream is timed. The counting pass gives the cost
// of walking the rows, and a fit's time above it is the method's own work. The first benchmark
// argument is the thread count and the second, for the fits, is k.
constexpr int bench_rows = 1 << 21;
constexpr int bench_p = 8;

const the_Data& bench_rows_in_memory()
{
  static const the_Data data = bench::normal_rows(bench_rows, bench_p);
  return data;
}

void count_rows_pass(benchmark::State& state)
{
  const auto stream = memory_row_stream(bench_rows_in_memory(), {}, static_cast<int>(state.range(0)), "memory");
  struct count_rows final : pass_work {
    void map(const row_unit&, std::vector<double>&) override {}
  } work;
  for (auto _ : state) benchmark::DoNotOptimize(stream->pass(work, "count"));
  // The library multiplies this by the iterations and divides by the elapsed time: 10 passes in
  // 0.1 s give 209,715,200 rows/s.
  state.counters["rows/s"] = benchmark::Counter(bench_rows, benchmark::Counter::kIsIterationInvariantRate);
}

void streamed_fit(benchmark::State& state, const std::string& method)
{
  const int threads = static_cast<int>(state.range(0));
  const auto stream = memory_row_stream(bench_rows_in_memory(), {}, threads, "memory");
  stream_request request;
  // A plain pointer: the stream must outlive the request, and each iteration's fit reads through
  // this same stream.
  request.rows = stream.get();
  request.k = static_cast<int>(state.range(1));
  request.environment.seed = seed_source::fixed(5);
  request.environment.threads = threads;
  const method_row& row = method_named(method);
  for (auto _ : state) {
    fit_timer timer;
    benchmark::DoNotOptimize(row.stream_fit(request, timer));
  }
  state.counters["rows/s"] = benchmark::Counter(bench_rows, benchmark::Counter::kIsIterationInvariantRate);
  // A computed figure in units of 10^6 bytes, not a measurement.
  state.counters["bound MB"] = static_cast<double>(row.stream_bytes(bench_p, request.k, bench_rows, threads)) / 1e6;
}

}  // namespace

// Wall time, because work done on other threads would be missing from the main thread's CPU time.
BENCHMARK(count_rows_pass)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(streamed_fit, IBOSS, std::string("IBOSS"))
    ->ArgsProduct({{1, 3}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(streamed_fit, IBOSS_ADJUST, std::string("IBOSS_ADJUST"))
    ->ArgsProduct({{1, 3}, {1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(streamed_fit, countsketch, std::string("countsketch"))
    ->ArgsProduct({{1, 3}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
