#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <iostream>
#include <vector>

#include "estimators/method_table.h"
#include "study/study.h"

namespace bench {

// The full data set and its reference coefficients: the default data file when there
// is one, otherwise the same kind of data generated in memory; responses regenerated
// as the study does.
using study_data = prepared_data;

inline const study_data& default_study_data()
{
  static const study_data loaded = [] {
    data_source source;
    if (!std::filesystem::exists(default_data_path)) {
      std::cerr << "bench: " << default_data_path << " not found; using a generated t design\n";
      source.design.emplace("t");  // (assigning the literal trips a false warning of GCC 12)
    }
    preparation how;
    how.seed = 0;
    return prepare_data_set(source, study_defaults.rows, how);
  }();
  return loaded;
}

inline const the_Data& full_data() { return default_study_data().full; }

// The first replication's training set, drawn as the driver draws it.
inline const the_Data& training_data()
{
  static const the_Data training = draw_training_set(full_data(), study_defaults.training_rows);
  return training;
}

// The design with its intercept column, column-major (n rows, p+1 columns): what the
// LAPACK and BLAS peers take.
inline std::vector<double> column_major_design(const the_Data& data)
{
  const std::size_t n = static_cast<std::size_t>(data.n), p = static_cast<std::size_t>(data.p);
  std::vector<double> a(n * (p + 1));
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = 1.0;
    for (std::size_t j = 0; j < p; ++j) a[(j + 1) * n + i] = data.X.entries[i * p + j];
  }
  return a;
}

// One fit of a method of the table on `source` per iteration, on `threads` threads
// inside the fit; a method that overwrites its data set gets a fresh copy each time,
// not timed.
inline void time_fits(benchmark::State& state, const method_row& row, const the_Data& source, int k,
                      bool standard_errors = false, int threads = 1)
{
  the_Data data = source;
  // Room for the rows the method appends, as the engine's training sets have.
  const auto room = static_cast<std::size_t>(row.grown_rows(source.n));
  data.X.entries.reserve(room * static_cast<std::size_t>(source.p));
  data.y.reserve(room);
  rand_stream stream(1);
  std::ostringstream messages;
  fit_timer timer;
  // With standard errors, what they cost: each call's time less its fit's own span,
  // both measured in the same call, so that it cannot be negative (it holds the
  // errors and the estimator's destruction).
  double errors_seconds = 0.0;
  for (auto _ : state) {
    if (row.overwrites_data) {
      state.PauseTiming();
      data = source;
      state.ResumeTiming();
    }
    fit_request request{&data, k, {&stream, &messages, seed_source::fixed(7), standard_errors}};
    request.environment.threads = threads;
    const std::int64_t start = monotonic_clock_ns();
    benchmark::DoNotOptimize(row.fit(request, timer));
    errors_seconds += static_cast<double>(monotonic_clock_ns() - start - timer.nanoseconds()) / 1e9;
  }
  if (standard_errors) state.counters["errors_s"] = benchmark::Counter(errors_seconds, benchmark::Counter::kAvgIterations);
}

// `rows` rows of p normal predictors, each response their sum, one and noise: the rows
// the streamed steps' benchmarks read.
inline the_Data normal_rows(int rows, int p)
{
  the_Data d(rows, p);
  d.normal_generate(3);
  d.normal_generate_y(std::vector<double>(static_cast<std::size_t>(p) + 1, 1.0), 4);
  return d;
}

}  // namespace bench
