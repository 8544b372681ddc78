#include "columns_to_rows.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t exponent = 0x7ff0000000000000;  // all ones: NA, NaN or an infinity

bool all_finite(const std::vector<double>& values)
{
  std::uint64_t not_finite = 0;
  for (double v : values) not_finite |= (std::bit_cast<std::uint64_t>(v) & exponent) == exponent;
  return not_finite == 0;
}

// Rows [begin, end) of the data set: a block of rows at a time, each column read
// down the block into its place in every row. Sets `finite` to whether every value
// copied is.
void copy_rows(const double* x, std::size_t n, int p, int first, double* rows, std::size_t begin, std::size_t end,
               bool* finite)
{
  constexpr std::size_t block = 256;
  std::uint64_t not_finite = 0;
  for (std::size_t start = begin; start < end; start += block) {
    const std::size_t stop = std::min(end, start + block);
    for (int j = 0; j < p; ++j) {
      const double* column = x + static_cast<std::size_t>(first + j) * n;
      double* out = rows + j;
      for (std::size_t i = start; i < stop; ++i) {
        out[i * p] = column[i];
        not_finite |= (std::bit_cast<std::uint64_t>(column[i]) & exponent) == exponent;
      }
    }
  }
  *finite = not_finite == 0;
}

}  // namespace

given_data data_of_columns(const double* x, int n, int columns, int first, const double* y, int threads)
{
  const int p = columns - first;
  const std::size_t rows = static_cast<std::size_t>(n);
  std::vector<double> entries(rows * static_cast<std::size_t>(p));
  std::vector<double> responses(y, y + rows);
  // A thread for every million values at most: fewer gain nothing over starting it.
  const std::size_t values = entries.size();
  const int workers =
      static_cast<int>(std::clamp<std::size_t>(values >> 20, 1, static_cast<std::size_t>(std::max(threads, 1))));
  // This thread copies the first range; a thread that cannot be started leaves the
  // ranges from its own on to this one too.
  const std::size_t own_end = rows / workers;
  std::size_t covered = own_end;
  std::vector<std::thread> pool;
  std::unique_ptr<bool[]> finite(new bool[workers]);  // each thread writes its own
  std::fill(finite.get(), finite.get() + workers, true);
  try {
    for (int w = 1; w < workers; ++w) {
      const std::size_t end = rows * (w + 1) / workers;
      pool.emplace_back(copy_rows, x, rows, p, first, entries.data(), covered, end, &finite[w]);
      covered = end;
    }
  } catch (const std::system_error&) {
  }
  bool own = true, rest = true;
  copy_rows(x, rows, p, first, entries.data(), 0, own_end, &own);
  copy_rows(x, rows, p, first, entries.data(), covered, rows, &rest);
  for (std::thread& worker : pool) worker.join();
  given_data given{the_Data(p, std::move(entries), std::move(responses))};
  given.finite_x = own && rest && std::all_of(finite.get() + 1, finite.get() + workers, [](bool f) { return f; });
  given.finite_y = all_finite(given.data.y);
  return given;
}
