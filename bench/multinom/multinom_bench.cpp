// The multinomial benchmark: full's fit of multinomial logistic regression (Newton's
// method, ordinary errors) on 1 000 000 rows of 4 normal predictors and 3 classes, on
// one thread and on every core, over the rows in memory and over a stream of them (as
// subsample_fit fits them), beside nnet::multinom on the same data frame, timed in
// the same run (bench/multinom/multinom_peer.R). Ends with a table of both and the
// largest difference of their coefficients.
//
//   multinom_bench [--no-peer] [benchmark options]
//
// Before anything is timed, the fit on 1 thread and on every core must give the same bits.
// R reads the data from a file written under the build folder's bench-data/.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "models/class_solver.h"
#include "numerics/machine.h"

namespace {

constexpr int bench_rows = 1'000'000;
constexpr int bench_p = 4;
constexpr int peer_runs = 3;
// Class 1's and class 2's coefficients (intercept first), against class 0.
const std::vector<double> bench_beta{0.3, 0.5, -0.5, 0.25, 0.0, -0.2, -0.4, 0.3, 0.0, 0.5};

the_Data& bench_data()
{
  static the_Data data = [] {
    the_Data made(bench_rows, bench_p);
    made.normal_generate(60, available_cores());
    class_responses(made, bench_beta, splitmix64(61));
    return made;
  }();
  return data;
}

// full's fit of the rows in memory: the method's fit of a data set, or (streamed) its
// fit of a row stream of the rows where they stand, as subsample_fit makes it.
fit_result fit_once(int threads, fit_timer& timer, bool streamed = false)
{
  rand_stream stream(1);
  std::ostringstream messages;
  fit_request request{&bench_data(), bench_rows, {&stream, &messages, seed_source::fixed(7), true}};
  request.environment.threads = threads;
  request.environment.family = &model_of(model_kind::multinomial);
  if (!streamed) return method_named("full").fit(request, timer);
  const std::unique_ptr<row_stream> rows = memory_row_stream(bench_data(), nullptr, threads, "rows");
  return method_named("full").stream_fit({rows.get(), bench_rows, request.environment, true}, timer);
}

void BM_multinomial_full(benchmark::State& state)
{
  const int threads = static_cast<int>(state.range(0));
  const bool streamed = state.range(1) != 0;
  double seconds = 0.0;
  for (auto _ : state) {
    fit_timer timer;
    const fit_result result = fit_once(threads, timer, streamed);
    benchmark::DoNotOptimize(result.estimate.data());
    seconds += static_cast<double>(timer.nanoseconds()) * 1e-9;
    state.SetIterationTime(static_cast<double>(timer.nanoseconds()) * 1e-9);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(bench_rows) * state.iterations() / seconds);
}

std::string data_path() { return std::string(MULTINOM_BENCH_DATA) + "/multinom.bin"; }

void write_peer_data()
{
  std::filesystem::create_directories(MULTINOM_BENCH_DATA);
  const the_Data& data = bench_data();
  std::ofstream out(data_path(), std::ios::binary);
  std::vector<double> column(static_cast<std::size_t>(bench_rows));
  for (int j = 0; j < bench_p; ++j) {
    for (int i = 0; i < bench_rows; ++i) column[i] = data.X.entries[static_cast<std::size_t>(i) * bench_p + j];
    out.write(reinterpret_cast<const char*>(column.data()), static_cast<std::streamsize>(column.size() * sizeof(double)));
  }
  out.write(reinterpret_cast<const char*>(data.y.data()), static_cast<std::streamsize>(data.y.size() * sizeof(double)));
}

// nnet's median and fastest seconds and its coefficients; none when R did not run.
struct peer_fit {
  double median = NAN, fastest = NAN;
  std::vector<double> coefficients;
};
peer_fit run_peer()
{
  write_peer_data();
  const std::string command = std::string("Rscript '") + MULTINOM_BENCH_PEER + "' '" + data_path() + "' " +
                              std::to_string(bench_rows) + " " + std::to_string(bench_p) + " " +
                              std::to_string(peer_runs);
  std::fprintf(stderr, "multinom_bench: nnet::multinom, %d calls: %s\n", peer_runs, command.c_str());
  peer_fit fit;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return fit;
  std::string text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "multinom_bench: nnet::multinom did not run (are Rscript and r-cran-nnet installed?)\n");
    return fit;
  }
  std::istringstream in(text);
  in >> fit.median >> fit.fastest;
  for (double v; in >> v;) fit.coefficients.push_back(v);
  return fit;
}

}  // namespace

int main(int argc, char** argv)
{
  bool peer = true;
  std::vector<char*> arguments;
  for (int a = 0; a < argc; ++a)
    if (std::strcmp(argv[a], "--no-peer") == 0)
      peer = false;
    else
      arguments.push_back(argv[a]);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());

  const int cores = available_cores();
  fit_timer check;
  const fit_result one = fit_once(1, check), all = fit_once(cores, check);
  if (std::memcmp(one.estimate.data(), all.estimate.data(), one.estimate.size() * sizeof(double)) != 0 ||
      std::memcmp(one.errors.se.data(), all.errors.se.data(), one.errors.se.size() * sizeof(double)) != 0) {
    std::fprintf(stderr, "multinom_bench: the fit on 1 and %d threads differs\n", cores);
    return 1;
  }
  for (int streamed : {0, 1})
    for (int threads : {1, cores})
      benchmark::RegisterBenchmark(streamed ? "multinomial_full_streamed" : "multinomial_full",
                                   BM_multinomial_full)
          ->Args({threads, streamed})
          ->ArgNames({"threads", "streamed"})
          ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();

  fit_timer timed;
  fit_once(cores, timed);
  std::printf("\nfull, multinomial, %d rows x %d predictors, 3 classes: %.3f s on %d threads, %d Newton steps\n",
              bench_rows, bench_p, static_cast<double>(timed.nanoseconds()) * 1e-9, cores, one.glm->iterations);
  if (!peer) return 0;
  const peer_fit r = run_peer();
  if (r.coefficients.size() != one.estimate.size()) return 0;
  double largest = 0.0;
  for (std::size_t j = 0; j < r.coefficients.size(); ++j)
    largest = std::max(largest, std::fabs(r.coefficients[j] - one.estimate[j]));
  std::printf("nnet::multinom: median %.3f s, fastest %.3f s of %d calls; largest |coefficient difference| %.3g\n",
              r.median, r.fastest, peer_runs, largest);
  return 0;
}
