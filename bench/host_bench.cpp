// The host layer's own costs on 1 000 000 rows of 50 predictors: the copy of a host's
// columns (an R matrix, a Fortran-ordered array) and of its rows into a data set on 1,
// 4 and every thread, and an OSMAC_A fit with k = 5000 through host_fit beside the same
// fit through fit_methods, whose difference is what the layer adds (the result's
// arrays and the printed block). Real time, since the copies' and fits' threads do the
// work.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fit/data_fit.h"
#include "host/columns.h"
#include "host/fit.h"
#include "numerics/machine.h"

namespace {

constexpr int host_rows = 1000000;
constexpr int host_p = 50;

const the_Data& host_data()
{
  static const the_Data made = [] {
    the_Data data(host_rows, host_p);
    data.normal_generate(41, available_cores());
    data.normal_generate_y(std::vector<double>(host_p + 1, 1.0), 42, available_cores());
    return data;
  }();
  return made;
}

// The data set's columns, as a column-major host holds them.
const std::vector<double>& host_columns()
{
  static const std::vector<double> made = [] {
    const the_Data& data = host_data();
    std::vector<double> columns(static_cast<std::size_t>(host_rows) * host_p);
    for (std::size_t i = 0; i < static_cast<std::size_t>(host_rows); ++i)
      for (std::size_t j = 0; j < static_cast<std::size_t>(host_p); ++j)
        columns[j * host_rows + i] = data.X.entries[i * host_p + j];
    return columns;
  }();
  return made;
}

void BM_host_copy_columns(benchmark::State& state)
{
  const the_Data& data = host_data();
  std::vector<const double*> columns;
  for (int j = 0; j < host_p; ++j) columns.push_back(host_columns().data() + static_cast<std::size_t>(j) * host_rows);
  for (auto _ : state) benchmark::DoNotOptimize(data_of_columns(columns, host_rows, data.y.data(), state.range(0)));
}

void BM_host_copy_rows(benchmark::State& state)
{
  const the_Data& data = host_data();
  for (auto _ : state)
    benchmark::DoNotOptimize(data_of_rows(data.X.entries.data(), host_rows, host_p, data.y.data(), state.range(0)));
}

void BM_host_fit_OSMAC_A(benchmark::State& state)
{
  host_fit_settings settings;
  settings.method = "OSMAC_A";
  settings.k = 5000;
  settings.seed = 1;
  settings.threads = static_cast<double>(available_cores());
  for (auto _ : state) benchmark::DoNotOptimize(host_fit(host_data(), settings));
}

void BM_engine_fit_OSMAC_A(benchmark::State& state)
{
  fit_options options;
  options.methods = {"OSMAC_A"};
  options.seed = 1;
  options.threads = available_cores();
  for (auto _ : state) benchmark::DoNotOptimize(fit_methods(host_data(), options, 5000));
}

const bool registered = [] {
  for (int threads : {1, 4, available_cores()}) {
    benchmark::RegisterBenchmark("BM_host_copy_columns", BM_host_copy_columns)
        ->Arg(threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
    benchmark::RegisterBenchmark("BM_host_copy_rows", BM_host_copy_rows)
        ->Arg(threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
  }
  benchmark::RegisterBenchmark("BM_host_fit_OSMAC_A", BM_host_fit_OSMAC_A)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
  benchmark::RegisterBenchmark("BM_engine_fit_OSMAC_A", BM_engine_fit_OSMAC_A)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
  return true;
}();

}  // namespace
