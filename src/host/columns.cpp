#include "host/columns.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

#include "numerics/check.h"
#include "numerics/shares.h"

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
void copy_columns(const std::vector<const double*>& columns, double* rows, std::size_t begin, std::size_t end,
                  bool* finite)
{
  const std::size_t p = columns.size();
  constexpr std::size_t block = 256;
  std::uint64_t not_finite = 0;
  for (std::size_t start = begin; start < end; start += block) {
    const std::size_t stop = std::min(end, start + block);
    for (std::size_t j = 0; j < p; ++j) {
      const double* column = columns[j];
      double* out = rows + j;
      for (std::size_t i = start; i < stop; ++i) {
        out[i * p] = column[i];
        not_finite |= (std::bit_cast<std::uint64_t>(column[i]) & exponent) == exponent;
      }
    }
  }
  *finite = not_finite == 0;
}

// Rows [start, stop) of a typed column into column j of `rows`, p values a row;
// returns whether a value was not finite. Integer types are always finite.
template <class T>
std::uint64_t copy_typed(const typed_column& column, double* rows, std::size_t p, std::size_t j, std::size_t start,
                         std::size_t stop)
{
  std::uint64_t not_finite = 0;
  const char* at = column.first + static_cast<std::ptrdiff_t>(start) * column.stride;
  double* out = rows + start * p + j;
  for (std::size_t i = start; i < stop; ++i, at += column.stride, out += p) {
    T value;
    std::memcpy(&value, at, sizeof value);
    *out = static_cast<double>(value);
    if constexpr (std::is_floating_point_v<T>) not_finite |= (std::bit_cast<std::uint64_t>(*out) & exponent) == exponent;
  }
  return not_finite;
}

// The same for an integer column of 1, 2, 4 or 8 bytes, signed or not by the types.
template <class I8, class I16, class I32, class I64>
std::uint64_t copy_integers(const typed_column& column, double* rows, std::size_t p, std::size_t j, std::size_t start,
                            std::size_t stop)
{
  switch (column.size) {
    case 1: return copy_typed<I8>(column, rows, p, j, start, stop);
    case 2: return copy_typed<I16>(column, rows, p, j, start, stop);
    case 4: return copy_typed<I32>(column, rows, p, j, start, stop);
    case 8: return copy_typed<I64>(column, rows, p, j, start, stop);
  }
  STUDY_CHECK(readable_type(column.kind, column.size));
  return 0;
}

std::uint64_t copy_typed_block(const typed_column& column, double* rows, std::size_t p, std::size_t j,
                               std::size_t start, std::size_t stop)
{
  if (column.kind == 'i')
    return copy_integers<std::int8_t, std::int16_t, std::int32_t, std::int64_t>(column, rows, p, j, start, stop);
  if (column.kind == 'u')
    return copy_integers<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>(column, rows, p, j, start, stop);
  if (column.kind == 'f' && column.size == 8) return copy_typed<double>(column, rows, p, j, start, stop);
  if (column.kind == 'f' && column.size == 4) return copy_typed<float>(column, rows, p, j, start, stop);
  if (column.kind == 'b' && column.size == 1) return copy_typed<bool>(column, rows, p, j, start, stop);
  STUDY_CHECK(readable_type(column.kind, column.size));
  return 0;
}

// Maps the pages of [start, start + bytes) before anything is written there, on up
// to four threads at once (beyond four they wait on each other for the process's page
// table): faulting in every page on one thread as the first write reaches it is most
// of the time of a copy of a large matrix. Where the system cannot, the pages are
// mapped as they are first written, as always.
void map_pages(const void* start, std::size_t bytes, int threads)
{
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t page = 4096;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
  if (last <= first) return;
  const std::uintptr_t pages = (last - first) / page;
  const int workers = std::clamp(threads, 1, 4);
  const auto map = [=](int w) {
    const std::uintptr_t begin = first + pages * w / workers * page, end = first + pages * (w + 1) / workers * page;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  };
  std::vector<std::thread> pool;
  int started = 1;
  try {
    for (; started < workers; ++started) pool.emplace_back(map, started);
  } catch (const std::system_error&) {
  }
  map(0);
  for (int w = started; w < workers; ++w) map(w);  // the ranges of threads that could not start
  for (std::thread& worker : pool) worker.join();
#else
  static_cast<void>(start), static_cast<void>(bytes), static_cast<void>(threads);
#endif
}

// Copies rows [0, rows) by `copy` (rows [begin, end) into `out`, setting whether
// every value is finite) on up to `threads` threads, each its own range of rows, into
// the rows of a data set of p predictors with the responses `y`.
template <class Copy>
given_data copied(std::size_t rows, int p, const double* y, int threads, const Copy& copy)
{
  const std::size_t values = rows * static_cast<std::size_t>(p);
  // A thread for every million values at most: fewer gain nothing over starting it.
  const int workers =
      static_cast<int>(std::clamp<std::size_t>(values >> 20, 1, static_cast<std::size_t>(std::max(threads, 1))));
  std::vector<double> entries;
  entries.reserve(values);
  if (workers > 1) map_pages(entries.data(), values * sizeof(double), workers);
  entries.resize(values);
  std::vector<double> responses(y, y + rows);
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
      pool.emplace_back(copy, entries.data(), covered, end, &finite[w]);
      covered = end;
    }
  } catch (const std::system_error&) {
  }
  bool own = true, rest = true;
  copy(entries.data(), 0, own_end, &own);
  copy(entries.data(), covered, rows, &rest);
  for (std::thread& worker : pool) worker.join();
  given_data given{the_Data(p, std::move(entries), std::move(responses))};
  given.finite_x = own && rest && std::all_of(finite.get() + 1, finite.get() + workers, [](bool f) { return f; });
  given.finite_y = all_finite(given.data.y);
  return given;
}

}  // namespace

given_data data_of_columns(const std::vector<const double*>& columns, int n, const double* y, int threads)
{
  return copied(static_cast<std::size_t>(n), static_cast<int>(columns.size()), y, threads,
                [&columns](double* rows, std::size_t begin, std::size_t end, bool* finite) {
                  copy_columns(columns, rows, begin, end, finite);
                });
}

given_data data_of_rows(const double* rows, int n, int p, const double* y, int threads)
{
  const std::size_t width = static_cast<std::size_t>(p);
  return copied(static_cast<std::size_t>(n), p, y, threads,
                [rows, width](double* out, std::size_t begin, std::size_t end, bool* finite) {
                  std::uint64_t not_finite = 0;
                  for (std::size_t v = begin * width; v < end * width; ++v) {
                    out[v] = rows[v];
                    not_finite |= (std::bit_cast<std::uint64_t>(rows[v]) & exponent) == exponent;
                  }
                  *finite = not_finite == 0;
                });
}

bool readable_type(char kind, int size)
{
  switch (kind) {
    case 'f': return size == 8 || size == 4;
    case 'i':
    case 'u': return size == 8 || size == 4 || size == 2 || size == 1;
    case 'b': return size == 1;
    default: return false;
  }
}

given_data data_of_typed_columns(const std::vector<typed_column>& columns, int n, const double* y, int threads)
{
  const bool doubles = std::all_of(columns.begin(), columns.end(), [](const typed_column& c) {
    return c.kind == 'f' && c.size == 8 && c.stride == static_cast<std::ptrdiff_t>(sizeof(double)) &&
           reinterpret_cast<std::uintptr_t>(c.first) % alignof(double) == 0;
  });
  if (doubles) {
    std::vector<const double*> plain;
    for (const typed_column& c : columns) plain.push_back(reinterpret_cast<const double*>(c.first));
    return data_of_columns(plain, n, y, threads);
  }
  const std::size_t p = columns.size();
  return copied(static_cast<std::size_t>(n), static_cast<int>(p), y, threads,
                [&columns, p](double* rows, std::size_t begin, std::size_t end, bool* finite) {
                  constexpr std::size_t block = 256;
                  std::uint64_t not_finite = 0;
                  for (std::size_t start = begin; start < end; start += block) {
                    const std::size_t stop = std::min(end, start + block);
                    for (std::size_t j = 0; j < p; ++j) not_finite |= copy_typed_block(columns[j], rows, p, j, start, stop);
                  }
                  *finite = not_finite == 0;
                });
}

std::vector<double> doubles_of_column(const typed_column& column, std::size_t n, bool& finite)
{
  std::vector<double> values(n);
  finite = copy_typed_block(column, values.data(), 1, 0, 0, n) == 0;
  return values;
}

bool finite_doubles(const double* values, std::size_t count, int threads)
{
  // Below this many values a thread gains nothing over starting it.
  constexpr std::size_t values_a_thread = std::size_t{1} << 20;
  std::atomic<std::uint64_t> not_finite{0};
  run_in_shares(count, threads, values_a_thread, [&](std::size_t, std::size_t first, std::size_t last) {
    // Four accumulators, so that the loop is not one chain of dependent ors.
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    std::size_t i = first;
    for (; i + 4 <= last; i += 4) {
      a |= (std::bit_cast<std::uint64_t>(values[i]) & exponent) == exponent;
      b |= (std::bit_cast<std::uint64_t>(values[i + 1]) & exponent) == exponent;
      c |= (std::bit_cast<std::uint64_t>(values[i + 2]) & exponent) == exponent;
      d |= (std::bit_cast<std::uint64_t>(values[i + 3]) & exponent) == exponent;
    }
    for (; i < last; ++i) a |= (std::bit_cast<std::uint64_t>(values[i]) & exponent) == exponent;
    not_finite.fetch_or(a | b | c | d);
  });
  return not_finite.load() == 0;
}

bool finite_predictors(const the_Data& data)
{
  std::uint64_t not_finite = 0;
  const std::size_t width = static_cast<std::size_t>(data.X.ncol);
  for (std::size_t i = 0; i < static_cast<std::size_t>(data.n); ++i)
    for (std::size_t j = 0; j < static_cast<std::size_t>(data.p); ++j)
      not_finite |= (std::bit_cast<std::uint64_t>(data.X.entries[i * width + j]) & exponent) == exponent;
  return not_finite == 0;
}

bool finite_responses(const the_Data& data) { return all_finite(data.y); }

std::string non_finite_problem(const given_data& given)
{
  if (!given.finite_x) return "NA/NaN/Inf in the predictors";
  if (!given.finite_y) return "NA/NaN/Inf in the response";
  return "";
}
