// Writes the streaming benchmark's CSV: `rows` rows of a response and 8 normal
// predictors (y = 1 + x1 + ... + x8 + N(0, 1)), each row's values drawn from its own
// generator so that the file is the same on any number of threads, formatted on every
// thread a batch at a time and written through a file beside it, renamed when complete.
//   make_big_csv PATH ROWS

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

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_big_csv PATH ROWS\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::int64_t rows = std::atoll(argv[2]);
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
