// The rows of smallest tag (uniform's draw, OSMAC's pilot) from rows in memory and from
// a text whose rows a pass has counted, on one thread and on three: with the ceiling
// a stream that knows its rows puts on the candidates, and without it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "estimators/stream_steps.h"
#include "io/delimited_reader.h"
#include "io/read_plan.h"
#include "io/row_stream.h"
#include "io/text_source.h"
#include "bench_data.h"
#include "numerics/data.h"

namespace {

constexpr int bench_rows = 1 << 18;
constexpr int bench_p = 8;
constexpr std::int64_t bench_r = bench_rows / 8;  // the study's share: k of the training rows

const the_Data& rows_in_memory()
{
  static const the_Data data = bench::normal_rows(bench_rows, bench_p);
  return data;
}

// The same rows as a comma-separated text with a header, written once; removed at exit.
struct text_file {
  std::string path =
      (std::filesystem::temp_directory_path() / ("tags_bench_" + std::to_string(getpid()) + ".csv")).string();
  text_file()
  {
    const the_Data& data = rows_in_memory();
    std::FILE* out = std::fopen(path.c_str(), "w");
    std::fputs("y", out);
    for (int j = 0; j < bench_p; ++j) std::fprintf(out, ",x%d", j + 1);
    std::fputs("\n", out);
    for (int i = 0; i < data.n; ++i) {
      std::fprintf(out, "%.9g", data.y[i]);
      for (int j = 0; j < bench_p; ++j) std::fprintf(out, ",%.9g", data.X.entries[static_cast<std::size_t>(i) * bench_p + j]);
      std::fputs("\n", out);
    }
    std::fclose(out);
  }
  ~text_file() { std::filesystem::remove(path); }
};

const std::string& text_path()
{
  static const text_file file;
  return file.path;
}

// range(0): threads; range(1): 1 with the ceiling smallest_tags puts, 0 without one.
void tags_of(benchmark::State& state, row_stream& stream)
{
  const bool ceiling = state.range(1) != 0;
  for (auto _ : state) {
    const tagged_rows tagged = ceiling ? smallest_tags(stream, "rows", 7, bench_r)
                                       : smallest_tags_below(stream, "rows", 7, bench_r, ~std::uint64_t{0});
    benchmark::DoNotOptimize(tagged.kept.data.y.data());
  }
  state.counters["rows/s"] = benchmark::Counter(bench_rows, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_smallest_tags_memory(benchmark::State& state)
{
  const auto stream = memory_row_stream(rows_in_memory(), {}, static_cast<int>(state.range(0)), "memory");
  tags_of(state, *stream);
}

void BM_smallest_tags_text(benchmark::State& state)
{
  const text_source source = text_source::of_paths({text_path()});
  const read_plan plan = settle_read_plan(source, delimited_options{});
  const auto stream = text_row_stream(source, plan, static_cast<int>(state.range(0)));
  smallest_tags(*stream, "count", 7, bench_r);  // the pass that counts the rows
  tags_of(state, *stream);
}

}  // namespace

BENCHMARK(BM_smallest_tags_memory)->ArgsProduct({{1, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smallest_tags_text)->ArgsProduct({{1, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
