// The streaming benchmark's tool:
//   stream_tool make PATH ROWS   writes its CSV: ROWS rows of a response and 8 normal
//       predictors (y = 1 + x1 + ... + x8 + N(0, 1)), each row's values drawn from its own
//       generator so that the file is the same on any number of threads, formatted on every
//       thread a batch at a time and written through a file beside it, renamed when complete;
//   stream_tool read PATH THREADS   times the reader on it: the file read into memory, and
//       a pass of a row stream that only counts the rows, each in GB/s of the file's bytes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "estimators/stream_steps.h"
#include "io/byte_source.h"
#include "io/delimited_reader.h"
#include "io/read_plan.h"
#include "io/row_stream.h"
#include "io/text_source.h"
#include "numerics/clock.h"
#include "io/number_text.h"
#include "numerics/shares.h"

namespace {

constexpr int predictors = 8;

// A standard normal deviate from two of the row's uniforms (Box-Muller).
double normal(std::uint64_t seed, std::int64_t row, int which)
{
  const double u = row_uniform(seed + 2 * static_cast<std::uint64_t>(which), row);
  const double v = row_uniform(seed + 2 * static_cast<std::uint64_t>(which) + 1, row);
  return std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(6.283185307179586 * v);
}

}  // namespace

int make_file(const std::string& path, std::int64_t rows)
{
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  byte_sink out(path + ".writing");
  std::string header = "y";
  for (int j = 1; j <= predictors; ++j) header += ",x" + std::to_string(j);
  out.write(header + "\n");
  constexpr std::int64_t batch = 1'000'000;
  std::vector<std::string> texts(static_cast<std::size_t>(threads));
  for (std::int64_t first = 0; first < rows; first += batch) {
    const auto count = static_cast<std::size_t>(std::min(batch, rows - first));
    const std::size_t shares = run_in_shares(count, threads, 1000, [&](std::size_t s, std::size_t begin, std::size_t end) {
      std::string& text = texts[s];
      text.clear();
      char number[32];
      double x[predictors];
      for (std::size_t i = begin; i < end; ++i) {
        const std::int64_t row = first + static_cast<std::int64_t>(i);
        double y = 1.0 + normal(7, row, predictors);
        for (int j = 0; j < predictors; ++j) y += (x[j] = normal(7, row, j));
        text.append(number, format_number(y, number));
        for (double v : x) {
          text += ',';
          text.append(number, format_number(v, number));
        }
        text += '\n';
      }
    });
    for (std::size_t s = 0; s < shares; ++s) out.write(texts[s]);
  }
  out.finish();
  std::filesystem::rename(path + ".writing", path);
  return 0;
}

// The seconds a call takes, by the monotonic clock.
template <class Call>
double seconds_of(Call call)
{
  const std::int64_t start = monotonic_clock_ns();
  call();
  return static_cast<double>(monotonic_clock_ns() - start) * 1e-9;
}

int time_reads(const std::string& path, int threads)
{
  const double bytes = static_cast<double>(std::filesystem::file_size(path));
  delimited_options options;
  options.threads = threads;
  const double in_memory = seconds_of([&] { read_delimited(path, options); });
  struct count_rows final : pass_work {
    void map(const row_unit&, std::vector<double>&) override {}
  } work;
  const text_source source = text_source::of_paths({path});
  const read_plan plan = settle_read_plan(source, options);
  const auto stream = text_row_stream(source, plan, threads);
  const double streamed = seconds_of([&] { stream->pass(work, "count"); });
  std::printf("in_memory_read_gb_s %.3f\nstreamed_pass_gb_s %.3f\n", bytes / in_memory * 1e-9, bytes / streamed * 1e-9);
  return 0;
}

int main(int argc, char** argv)
{
  const std::string what = argc > 1 ? argv[1] : "";
  if (argc == 4 && what == "make") return make_file(argv[2], std::atoll(argv[3]));
  if (argc == 4 && what == "read") return time_reads(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: stream_tool make PATH ROWS | stream_tool read PATH THREADS\n");
  return 2;
}
