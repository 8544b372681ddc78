// The quantile regression benchmark: "full" at tau = 0.75 on 1 000 000 rows of 8
// normal predictors (responses 1 + 0.5 sum x plus a standard normal deviate), on one
// thread and on every core, without and with its nid errors; beside quantreg's
// rq(method = "pfn") on the same data frame, timed in the same run
// (bench/quantile/quantile_peer.R), which R reads from a file written under the build
// folder's bench-data/. Ends with one table: the median times, and the largest
// relative difference between the two fits' coefficients.
//
//   quantile_bench [--no-peer] [benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "models/model_table.h"
#include "numerics/clock.h"
#include "numerics/machine.h"
#include "numerics/random.h"

namespace {

constexpr int bench_rows = 1'000'000;
constexpr int bench_p = 8;
constexpr double bench_tau = 0.75;
constexpr int peer_runs = 3;

// Built on the first call and shared by reference afterwards, so the fits and the file written for
// R all use the same rows.
the_Data& data()
{
  static the_Data made = [] {
    the_Data d(bench_rows, bench_p);
    d.normal_generate(50, available_cores());
    // The responses come from one generator in a serial loop, so each row's draw depends on the
    // rows before it; splitting the loop over threads would change the data.
    splitmix64 generator(51);
    const uniform_source uniform = uniform_source::of(generator);
    for (int i = 0; i < d.n; ++i) {
      double eta = 1.0;
      // Predictors are stored row by row: predictor 3 of row 2 is entry 2 * 8 + 3 = 19. The cast
      // makes the product a std::size_t, so a larger row count can't overflow int.
      for (int j = 0; j < bench_p; ++j) eta += 0.5 * d.X.entries[static_cast<std::size_t>(i) * bench_p + j];
      // A standard normal's 0.75 quantile is about 0.674, so a fit at tau = 0.75 should find an
      // intercept near 1.674 and slopes near 0.5.
      d.y[i] = least_squares().draw(eta, uniform);
    }
    return d;
  }();
  return made;
}

fit_result fit_once(int threads, bool errors, fit_timer& timer)
{
  fit_request request{&data(), 0, {}};
  request.environment.family = &quantile_model();
  request.environment.parameters.tau = bench_tau;
  request.environment.threads = threads;
  request.environment.standard_errors = errors;
  return method_named("full").fit(request, timer);
}

void BM_quantile_full(benchmark::State& state, int threads, bool errors)
{
  int passes = 0;
  for (auto _ : state) {
    fit_timer timer;
    const fit_result result = fit_once(threads, errors, timer);
    benchmark::DoNotOptimize(result.estimate.data());
    // The quantile details are tested before use, and the counter shows 0 without them; otherwise
    // it keeps the last iteration's passes.
    passes = result.quantile ? result.quantile->passes : 0;
  }
  state.counters["passes"] = passes;
}

// Empty coefficients mean that no fit was read; main tests their count before it uses the times.
struct peer_fit {
  double median = NAN, fastest = NAN;
  std::vector<double> coefficients;
};

peer_fit run_peer()
{
  std::filesystem::create_directories(QUANTILE_BENCH_DATA);
  const std::string path = std::string(QUANTILE_BENCH_DATA) + "/quantile.bin";
  {
    // The stream lives in its own block so that it is flushed and closed before R opens the file.
    std::ofstream out(path, std::ios::binary);
    const the_Data& d = data();
    std::vector<double> column(static_cast<std::size_t>(d.n));
    // Transposes the rows into columns: j = 0 to 7 are the predictors and j = 8 is the response.
    // The file has no header and holds 9 * 1,000,000 * 8 = 72,000,000 bytes, so the command line
    // carries the dimensions.
    for (int j = 0; j <= bench_p; ++j) {
      for (int i = 0; i < d.n; ++i)
        column[i] = j < bench_p ? d.X.entries[static_cast<std::size_t>(i) * bench_p + j] : d.y[i];
      out.write(reinterpret_cast<const char*>(column.data()), static_cast<std::streamsize>(column.size() * 8));
    }
  }
  const std::string command = "Rscript " + std::string(QUANTILE_BENCH_PEER) + " " + path + " " +
                              std::to_string(bench_rows) + " " + std::to_string(bench_p) + " " +
                              std::to_string(peer_runs) + " " + std::to_string(bench_tau);
  std::fprintf(stderr, "quantile_bench: quantreg's rq(method = \"pfn\"), %d calls: %s\n", peer_runs, command.c_str());
  peer_fit fit;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return fit;
  char line[4096];
  std::string text;
  while (std::fgets(line, sizeof line, pipe)) text += line;
  pclose(pipe);
  std::istringstream in(text);
  std::string word;
  // The output must start with the word pfn, then the median, the fastest time and the
  // coefficients, read until something isn't a number.
  if (!(in >> word) || word != "pfn") {
    std::fprintf(stderr, "quantile_bench: the peer printed no fit:\n%s", text.c_str());
    return fit;
  }
  in >> fit.median >> fit.fastest;
  for (double c; in >> c;) fit.coefficients.push_back(c);
  return fit;
}

// The median of `runs` timed calls of the fit on every core, without errors, and its estimate.
double engine_median(std::vector<double>& estimate)
{
  std::vector<double> seconds;
  for (int r = 0; r < peer_runs; ++r) {
    fit_timer timer;
    // The clock spans the whole call, and the fit_timer is there only because the fit takes one.
    // Each run overwrites the estimate, so the caller gets the last.
    const std::int64_t began = monotonic_clock_ns();
    estimate = fit_once(available_cores(), false, timer).estimate;
    seconds.push_back(static_cast<double>(monotonic_clock_ns() - began) / 1e9);
  }
  std::sort(seconds.begin(), seconds.end());
  // With three sorted times, index 3 / 2 = 1 is the middle one.
  return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
  bool with_peer = true;
  // --no-peer is taken out here, so the benchmark library never sees it.
  std::vector<char*> arguments;
  for (int a = 0; a < argc; ++a)
    if (std::strcmp(argv[a], "--no-peer") == 0)
      with_peer = false;
    else
      arguments.push_back(argv[a]);
  int count = static_cast<int>(arguments.size());
  const int cores = available_cores();
  // The tau in the names is literal text, so it must be changed together with bench_tau.
  for (int threads : {1, cores})
    for (int errors : {0, 1})
      benchmark::RegisterBenchmark(("quantile_full/tau:0.75/threads:" + std::to_string(threads) +
                                    (errors ? "/nid_errors" : ""))
                                       .c_str(),
                                   BM_quantile_full, threads, errors != 0)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
  benchmark::Initialize(&count, arguments.data());
  // Generates the data now, so that the first benchmark's time doesn't include it.
  data();
  benchmark::RunSpecifiedBenchmarks();
  std::vector<double> estimate;
  const double engine = engine_median(estimate);
  std::printf("\nquantile regression, tau = %g, %d rows x %d predictors, %d cores; median of %d calls\n", bench_tau,
              bench_rows, bench_p, cores, peer_runs);
  std::printf("  full (interior point, every core): %.3f s\n", engine);
  if (!with_peer) return 0;
  const peer_fit peer = run_peer();
  // Also ends the run here when the peer gave no fit, since its coefficients are then empty.
  if (peer.coefficients.size() != estimate.size()) return 0;
  double largest = 0.0;
  // Relative to the peer's value: 0.501 against 0.5 gives 0.002. Both lists must hold the
  // coefficients in the same order.
  for (std::size_t j = 0; j < estimate.size(); ++j)
    largest = std::max(largest, std::fabs(estimate[j] - peer.coefficients[j]) / std::fabs(peer.coefficients[j]));
  // The last figure is a ratio of medians: 2 s against 8 s prints 0.25, and below 1 means full was
  // faster.
  std::printf("  quantreg rq(method = \"pfn\"):       %.3f s (fastest %.3f s); full takes %.3g of its time\n",
              peer.median, peer.fastest, engine / peer.median);
  std::printf("  largest relative difference of the coefficients: %.3g\n", largest);
  return 0;
}
