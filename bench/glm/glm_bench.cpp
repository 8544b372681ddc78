// The GLM benchmark: the full logistic and Poisson fits by IRLS on 1 000 000 rows of 20
// normal predictors on every core, beside R's glm on the same data frame under the same
// stopping rule, measured in the same run (bench/glm/glm_peer.R); one weighted Gram pass
// on every core, what each IRLS step cannot do without; and every subsampling method of
// the table that serves the family, with k = 5000; and on the same predictors a logistic
// response with 0.5 % ones, for the rare-event methods (which refuse the even classes)
// beside its full fit. Ends with one table of them all.
//
//   glm_bench [--no-peer] [benchmark options]
//
// Before anything is timed, every fit is made on 1, 3 and every thread, and the run
// aborts unless the estimates, their errors, deviances and iterations are the same bits.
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
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "estimators/method_table.h"
#include "models/model_table.h"
#include "models/solver.h"
#include "numerics/least_squares.h"
#include "numerics/random.h"
#include "study/memory.h"
#include "numerics/machine.h"

namespace {

constexpr int bench_rows = 1'000'000;
constexpr int bench_p = 20;
constexpr int bench_k = 5000;
constexpr int peer_runs = 3;  // R's glm calls of each family; their median is the peer's time
constexpr std::uint64_t design_seed = 40;

// A family of the benchmark and the coefficients its responses are drawn with: the
// intercept and one slope for every predictor. Logistic slopes of 0.2 give linear
// predictors of standard deviation 0.89 and about as many ones as zeros; Poisson
// means exp(0.5 + 0.1 sum x) stay near 1.8, every one finite.
struct bench_family {
  const char* label;  // the data set's name in the benchmarks' names and the table
  model_kind kind;
  double intercept;
  double slope;
  std::uint64_t response_seed;
};
// The third, an intercept of -5.75, has 0.5 % ones; R's peer fits the first two.
constexpr bench_family bench_families[] = {{"binomial", model_kind::binomial, 0.0, 0.2, 41},
                                           {"poisson", model_kind::poisson, 0.5, 0.1, 42},
                                           {"binomial-rare", model_kind::binomial, -5.75, 0.2, 43}};
constexpr int family_count = static_cast<int>(std::size(bench_families));
constexpr int peer_family_count = 2;
constexpr int rare_index = 2;

// The rare-event methods keep every one and refuse k at or below them: they run on the
// rare ones alone, and the other methods on the others.
bool keeps_every_one(const method_row& row) { return std::string_view(row.name).starts_with("RARE_"); }

const model_row& family_at(int index) { return model_of(bench_families[index].kind); }

// The shared design and a response of every family drawn from its means, row by row.
the_Data make_data(const the_Data& design, const bench_family& how)
{
  the_Data data = design;
  const model_row& family = model_of(how.kind);
  splitmix64 generator(how.response_seed);
  const uniform_source uniform = uniform_source::of(generator);
  for (int i = 0; i < data.n; ++i) {
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * bench_p;
    double eta = how.intercept;
    for (int j = 0; j < bench_p; ++j) eta += how.slope * x[j];
    data.y[i] = family.draw(family.mean(eta), uniform);
  }
  return data;
}

// The data set of each family, made once.
the_Data& data_at(int index)
{
  static std::vector<the_Data> sets = [] {
    the_Data design(bench_rows, bench_p);
    design.normal_generate(design_seed, available_cores());
    std::vector<the_Data> made;
    for (const bench_family& how : bench_families) made.push_back(make_data(design, how));
    return made;
  }();
  return sets[index];
}

// The methods of the table that serve a family, in table order (on the rare ones, the
// full fit and the rare-event methods).
std::vector<const method_row*> methods_for(int index)
{
  std::vector<const method_row*> rows;
  for (const method_row& row : method_table())
    if (serves(row, family_at(index).kind) &&
        (index == rare_index ? keeps_every_one(row) || fits_every_row(row) : !keeps_every_one(row)))
      rows.push_back(&row);
  return rows;
}

// One fit of a method on a family's data set: its shared stream and its own seed fixed,
// so that every call draws the same rows.
fit_result fit_once(const method_row& row, the_Data& data, int index, int threads, bool standard_errors,
                    fit_timer& timer, sampling_rule sampling = {})
{
  rand_stream stream(1);
  std::ostringstream messages;
  fit_request request{&data, bench_k, {&stream, &messages, seed_source::fixed(7), standard_errors}};
  request.environment.threads = threads;
  request.environment.family = &family_at(index);
  request.environment.sampling = sampling;
  return row.fit(request, timer);
}

// A fresh copy of a data set for a method that overwrites its own, with room for the
// rows it appends.
the_Data fresh_copy(const method_row& row, const the_Data& source)
{
  the_Data data = source;
  const auto room = static_cast<std::size_t>(row.grown_rows(source.n));
  data.X.entries.reserve(room * static_cast<std::size_t>(source.p));
  data.y.reserve(room);
  return data;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_fit(const fit_result& a, const fit_result& b)
{
  if (!same_bits(a.estimate, b.estimate) || !same_bits(a.errors.se, b.errors.se) ||
      !same_bits(a.errors.covariance.entries, b.errors.covariance.entries) || a.status != b.status ||
      a.rows_used != b.rows_used || a.glm.has_value() != b.glm.has_value())
    return false;
  return !a.glm || (a.glm->iterations == b.glm->iterations && same_bits(a.glm->deviance, b.glm->deviance) &&
                    same_bits(a.glm->null_deviance, b.glm->null_deviance));
}

// OSMAC_A of the binomial data under Poisson draws: its scores and draws in one pass.
constexpr sampling_rule poisson_draws{subsample_draw::poisson, subsample_likelihood::weighted};
const method_row& poisson_method() { return method_named("OSMAC_A"); }
std::string poisson_name(int threads)
{
  return std::string("BM_glm_fit/binomial/OSMAC_A-poisson/threads:") + std::to_string(threads);
}
void BM_poisson_fit(benchmark::State& state, int threads)
{
  fit_timer timer;
  for (auto _ : state)
    benchmark::DoNotOptimize(fit_once(poisson_method(), data_at(0), 0, threads, false, timer, poisson_draws));
}

// Each method's fit on every core, kept from the check for the table.
std::map<std::pair<int, const method_row*>, fit_result> fits_on_every_core;

// Every fit on 1, 3 and every thread, with its errors: the same bits, or the run stops.
void check_same_bits_on_any_threads()
{
  const int cores = available_cores();
  std::vector<int> thread_counts{1, 3, cores};
  std::sort(thread_counts.begin(), thread_counts.end());
  thread_counts.erase(std::unique(thread_counts.begin(), thread_counts.end()), thread_counts.end());
  for (int index = 0; index < family_count; ++index)
    for (const method_row* row : methods_for(index)) {
      std::optional<fit_result> first;
      for (int threads : thread_counts) {
        the_Data data = fresh_copy(*row, data_at(index));
        fit_timer timer;
        fit_result result = fit_once(*row, data, index, threads, true, timer);
        if (!first) {
          first = std::move(result);
          continue;
        }
        if (!same_fit(*first, result)) {
          std::fprintf(stderr, "glm_bench: %s of the %s family gives other bits on %d threads than on %d\n",
                       row->name, bench_families[index].label, threads, thread_counts.front());
          std::abort();
        }
        if (threads == cores) fits_on_every_core.emplace(std::pair{index, row}, std::move(result));
      }
      if (cores == 1) fits_on_every_core.emplace(std::pair{index, row}, std::move(*first));
      std::fprintf(stderr, "glm_bench: %s, %s: the same bits on %zu thread counts\n", row->name, bench_families[index].label,
                   thread_counts.size());
    }
  std::optional<fit_result> first;
  for (int threads : thread_counts) {
    fit_timer timer;
    fit_result result = fit_once(poisson_method(), data_at(0), 0, threads, true, timer, poisson_draws);
    if (first && !same_fit(*first, result)) {
      std::fprintf(stderr, "glm_bench: OSMAC_A under Poisson draws gives other bits on %d threads\n", threads);
      std::abort();
    }
    if (!first) first = std::move(result);
  }
}

std::string fit_name(const method_row& row, int index, int threads)
{
  return std::string("BM_glm_fit/") + bench_families[index].label + "/" + row.name + "/threads:" + std::to_string(threads);
}

std::string gram_name(int index, int threads)
{
  return std::string("BM_weighted_gram/") + bench_families[index].label + "/threads:" + std::to_string(threads);
}

// One fit of a method, without its errors (the study times them apart).
void BM_glm_fit(benchmark::State& state, const method_row* row, int index, int threads)
{
  the_Data& source = data_at(index);
  std::optional<the_Data> copy;
  fit_timer timer;
  for (auto _ : state) {
    the_Data* data = &source;
    if (row->overwrites_data) {
      state.PauseTiming();
      copy.emplace(fresh_copy(*row, source));
      data = &*copy;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(fit_once(*row, *data, index, threads, false, timer));
  }
}

// One weighted Gram pass over every row as an IRLS step makes it: X~'WX~ and X~'Wz at
// the working weights and response of the first step.
void BM_weighted_gram(benchmark::State& state, int index, int threads)
{
  const the_Data& data = data_at(index);
  const model_row& family = family_at(index);
  std::vector<double> weight(data.n), working(data.n);
  for (int i = 0; i < data.n; ++i) {
    const double mu = family.start(data.y[i], 1.0);
    const double eta = family.link(mu);
    const double d = family.mean_derivative(eta);
    working[i] = eta + (data.y[i] - mu) / d;
    weight[i] = d * d / family.variance(mu);
  }
  the_Matrix XtWX;
  std::vector<double> XtWz;
  for (auto _ : state) {
    XtWX.init(data.p + 1, data.p + 1);
    XtWz.assign(data.p + 1, 0.0);
    accumulate_gram_every_row(data, working_rows{weight.data(), working.data()}, XtWX, XtWz, threads);
    benchmark::DoNotOptimize(XtWX.entries.data());
  }
}

void register_benchmarks()
{
  const int cores = available_cores();
  for (int index = 0; index < family_count; ++index) {
    for (const method_row* row : methods_for(index)) {
      benchmark::RegisterBenchmark(fit_name(*row, index, cores).c_str(), BM_glm_fit, row, index, cores)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      // The full fit on one thread too, for the speed-up of its threads.
      if (fits_every_row(*row) && cores > 1)
        benchmark::RegisterBenchmark(fit_name(*row, index, 1).c_str(), BM_glm_fit, row, index, 1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(gram_name(index, cores).c_str(), BM_weighted_gram, index, cores)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark(poisson_name(cores).c_str(), BM_poisson_fit, cores)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// The console report, and the real time of every repetition of every benchmark (or
// only their median, when the repetitions are reported as aggregates alone).
class table_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double s = run.GetAdjustedRealTime() / 1e3;  // ms -> s
      if (run.run_type == Run::RT_Iteration) seconds[run.run_name.function_name].push_back(s);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians[run.run_name.function_name] = s;
    }
  }
  std::map<std::string, std::vector<double>> seconds;
  std::map<std::string, double> medians;
};

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t m = values.size() / 2;
  return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2.0;
}

// A benchmark's median and fastest repetition, in seconds; negative when unknown.
struct timing {
  double median = -1.0;
  double fastest = -1.0;
  bool measured() const { return median >= 0.0; }
};

timing timing_of(const table_reporter& reporter, const std::string& name)
{
  const auto it = reporter.seconds.find(name);
  if (it != reporter.seconds.end() && !it->second.empty())
    return {median(it->second), *std::min_element(it->second.begin(), it->second.end())};
  const auto aggregate = reporter.medians.find(name);
  if (aggregate != reporter.medians.end()) return {aggregate->second, -1.0};
  return {};
}

// What R's glm gave on a family's data.
struct peer_fit {
  timing time;
  int iterations = 0;
  std::vector<double> coefficients;
};

std::string data_path() { return std::string(GLM_BENCH_DATA) + "/glm-" + std::to_string(bench_rows) + "x" +
                                 std::to_string(bench_p) + ".bin"; }

// The data R reads, column by column: the predictors, then each family's response.
void write_peer_data()
{
  std::filesystem::create_directories(GLM_BENCH_DATA);
  const std::string path = data_path();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<double> column(bench_rows);
  const the_Data& design = data_at(0);
  for (int j = 0; j < bench_p; ++j) {
    for (int i = 0; i < bench_rows; ++i) column[i] = design.X.entries[static_cast<std::size_t>(i) * bench_p + j];
    out.write(reinterpret_cast<const char*>(column.data()), static_cast<std::streamsize>(column.size() * sizeof(double)));
  }
  for (int index = 0; index < peer_family_count; ++index)
    out.write(reinterpret_cast<const char*>(data_at(index).y.data()),
              static_cast<std::streamsize>(bench_rows * sizeof(double)));
  if (!out.flush()) {
    std::fprintf(stderr, "glm_bench: cannot write %s\n", path.c_str());
    std::exit(EXIT_FAILURE);
  }
}

// R's glm on every family, by name; empty, with a line saying why, when R cannot run.
std::map<std::string, peer_fit> run_peer()
{
  std::map<std::string, peer_fit> fits;
  write_peer_data();
  const irls_control control;
  char epsilon[32];
  std::snprintf(epsilon, sizeof epsilon, "%.17g", control.epsilon);
  const std::string command = std::string("Rscript '") + GLM_BENCH_PEER + "' '" + data_path() + "' " +
                              std::to_string(bench_rows) + " " + std::to_string(bench_p) + " " +
                              std::to_string(peer_runs) + " " + epsilon + " " + std::to_string(control.max_iterations);
  std::fprintf(stderr, "glm_bench: R's glm, %d calls of each family: %s\n", peer_runs, command.c_str());
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return fits;
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "glm_bench: R's glm did not run (is Rscript installed?); its rows are left out\n");
    return {};
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    peer_fit fit;
    if (!(fields >> name >> fit.time.median >> fit.time.fastest >> fit.iterations)) continue;
    for (double value; fields >> value;) fit.coefficients.push_back(value);
    fits[name] = std::move(fit);
  }
  return fits;
}

// The largest difference between two sets of coefficients, NaN when their sizes differ.
double largest_difference(const std::vector<double>& a, const std::vector<double>& b)
{
  if (a.size() != b.size()) return std::nan("");
  double largest = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) largest = std::max(largest, std::fabs(a[j] - b[j]));
  return largest;
}

void print_table(const table_reporter& reporter, const std::map<std::string, peer_fit>& peer)
{
  const int cores = available_cores();
  const irls_control control;
  std::printf("\nGLM fits on %d rows of %d normal predictors, k = %d, %d threads; ours: median and fastest of\n"
              "the repetitions, R: of %d glm() calls, each of the same stopping rule (epsilon %g, at most %d\n"
              "iterations); the ratio is of the medians\n",
              bench_rows, bench_p, bench_k, cores, peer_runs, control.epsilon, control.max_iterations);
  std::printf("%-13s %-30s %11s %11s %6s  %s\n", "family", "fit", "median (ms)", "fastest", "iter.", "ratio");
  auto row_of = [](const char* family, const std::string& fit, timing t, int iterations, const std::string& ratio) {
    const std::string steps = iterations > 0 ? std::to_string(iterations) : "";
    char fastest[32] = "-";
    if (t.fastest >= 0.0) std::snprintf(fastest, sizeof fastest, "%.1f", t.fastest * 1e3);
    std::printf("%-13s %-30s %11.1f %11s %6s  %s\n", family, fit.c_str(), t.median * 1e3, fastest, steps.c_str(),
                ratio.c_str());
  };
  auto ratio_text = [](double value, const char* of, double bound) {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f %s (expected at most %g)", value, of, bound);
    return std::string(text);
  };
  auto speed_up_text = [](double value) {
    char text[48];
    std::snprintf(text, sizeof text, "speed-up of every core %.2f", value);
    return std::string(text);
  };
  std::vector<std::string> notes;
  for (int index = 0; index < family_count; ++index) {
    const char* family = bench_families[index].label;
    const std::vector<const method_row*> rows = methods_for(index);
    const auto full = std::find_if(rows.begin(), rows.end(), [](const method_row* row) { return fits_every_row(*row); });
    if (full == rows.end()) continue;
    const fit_result& ours = fits_on_every_core.at({index, *full});
    const int iterations = ours.glm ? ours.glm->iterations : 0;
    const timing full_time = timing_of(reporter, fit_name(**full, index, cores));
    const auto r = peer.find(family);
    if (r != peer.end()) {
      row_of(family, "R glm()", r->second.time, r->second.iterations, "");
      char note[160];
      std::snprintf(note, sizeof note, "%s: the largest difference between our full fit's coefficients and R's: %.2g",
                    family, largest_difference(ours.estimate, r->second.coefficients));
      notes.push_back(note);
    }
    if (full_time.measured())
      row_of(family, std::string((*full)->name) + ", " + std::to_string(cores) + " threads", full_time, iterations,
             r != peer.end() ? ratio_text(full_time.median / r->second.time.median, "of R's", 1.0 / 20) : "");
    const timing one = timing_of(reporter, fit_name(**full, index, 1));
    if (one.measured() && cores > 1)
      row_of(family, std::string((*full)->name) + ", 1 thread", one, iterations,
             full_time.measured() ? speed_up_text(one.median / full_time.median) : "");
    const timing gram = timing_of(reporter, gram_name(index, cores));
    if (gram.measured())
      row_of(family, "weighted Gram pass", gram, 0,
             full_time.measured() && iterations > 0
                 ? ratio_text(full_time.median / (iterations * gram.median),
                              ("full / (" + std::to_string(iterations) + " x pass)").c_str(), 1.5)
                 : "");
    for (const method_row* row : rows) {
      if (row == *full) continue;
      const timing t = timing_of(reporter, fit_name(*row, index, cores));
      if (!t.measured()) continue;
      const fit_result& fit = fits_on_every_core.at({index, row});
      row_of(family, row->name, t, fit.glm ? fit.glm->iterations : 0,
             full_time.measured()
                 ? ratio_text(t.median / full_time.median, "of full", keeps_every_one(*row) ? 0.3 : 1.0 / 5)
                 : "");
    }
    if (const timing t = timing_of(reporter, poisson_name(cores)); index == 0 && t.measured()) {
      stream_request request;
      request.environment.family = &family_at(0);
      request.environment.sampling = poisson_draws;
      row_of(family,
             "OSMAC_A, Poisson, " + std::to_string(poisson_method().stream_passes(request)) + " passes", t, 0,
             full_time.measured() ? ratio_text(t.median / full_time.median, "of full", 1.0 / 5) : "");
    }
  }
  long long ones = 0;
  for (double y : data_at(rare_index).y) ones += y != 0.0;
  std::printf("%s: %lld ones of %d rows; the rare-event methods keep them all and about %lld zeros\n",
              bench_families[rare_index].label, ones, bench_rows, bench_k - ones);
  for (const std::string& note : notes) std::printf("%s\n", note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
  bool with_peer = true;
  std::vector<char*> arguments;
  for (int a = 0; a < argc; ++a) {
    if (std::strcmp(argv[a], "--no-peer") == 0)
      with_peer = false;
    else
      arguments.push_back(argv[a]);
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  reuse_freed_memory();  // as the study does
  check_same_bits_on_any_threads();
  register_benchmarks();
  table_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const std::map<std::string, peer_fit> peer = with_peer ? run_peer() : std::map<std::string, peer_fit>{};
  print_table(reporter, peer);
  return 0;
}
