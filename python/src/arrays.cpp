/*
 * Reads typed, strided columns into one row-major array of doubles and looks for NaN and
 * infinities in the same pass. rows_of_columns splits the rows into shares; within a share,
 * copy_block picks the C++ type from a column's kind and size, and copy_column copies. The flags
 * are ored from value to column to share, then into an atomic that the shares have in common.
 * all_finite applies the same bit test to doubles that need no copy. Columns must satisfy
 * readable_type beforehand, since copy_block's check fails on other types.
 */
#include "arrays.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "numerics/check.h"
#include "numerics/shares.h"

namespace {

constexpr std::uint64_t exponent = 0x7ff0000000000000;  // all ones: NaN or an infinity

// Compares bits as integers, so the result can be ored without a branch: 1.0 has exponent bits
// 0x3ff and gives 0, an infinity or a NaN has 0x7ff and gives 1.
inline std::uint64_t not_finite_bits(double v) { return (std::bit_cast<std::uint64_t>(v) & exponent) == exponent; }

// Rows [start, stop) of column j into `rows`, p values a row; returns whether a value
// was not finite. Integer types are always finite.
template <class T>
std::uint64_t copy_column(const typed_column& column, double* rows, std::size_t p, std::size_t j, std::size_t start,
                          std::size_t stop)
{
  std::uint64_t not_finite = 0;
  // The cast keeps the product signed, as the stride is negative for a reversed array.
  const char* at = column.first + static_cast<std::ptrdiff_t>(start) * column.stride;
  double* out = rows + start * p + j;
  for (std::size_t i = start; i < stop; ++i, at += column.stride, out += p) {
    T value;
    // Copied as bytes because a strided value need not be aligned for T.
    std::memcpy(&value, at, sizeof value);
    *out = static_cast<double>(value);
    if constexpr (std::is_floating_point_v<T>) not_finite |= not_finite_bits(*out);
  }
  return not_finite;
}

std::uint64_t copy_block(const typed_column& column, double* rows, std::size_t p, std::size_t j, std::size_t start,
                         std::size_t stop)
{
  switch (column.kind) {
    case 'f':
      if (column.size == 8) return copy_column<double>(column, rows, p, j, start, stop);
      if (column.size == 4) return copy_column<float>(column, rows, p, j, start, stop);
      break;
    case 'i':
      if (column.size == 8) return copy_column<std::int64_t>(column, rows, p, j, start, stop);
      if (column.size == 4) return copy_column<std::int32_t>(column, rows, p, j, start, stop);
      if (column.size == 2) return copy_column<std::int16_t>(column, rows, p, j, start, stop);
      if (column.size == 1) return copy_column<std::int8_t>(column, rows, p, j, start, stop);
      break;
    case 'u':
      if (column.size == 8) return copy_column<std::uint64_t>(column, rows, p, j, start, stop);
      if (column.size == 4) return copy_column<std::uint32_t>(column, rows, p, j, start, stop);
      if (column.size == 2) return copy_column<std::uint16_t>(column, rows, p, j, start, stop);
      if (column.size == 1) return copy_column<std::uint8_t>(column, rows, p, j, start, stop);
      break;
    case 'b':
      if (column.size == 1) return copy_column<bool>(column, rows, p, j, start, stop);
      break;
  }
  // Reached for a kind and size with no case above. readable_type refuses these too, so the check
  // fails; a type added there needs a case here.
  STUDY_CHECK(readable_type(column.kind, column.size));
  return 0;
}

// Below this many values a thread gains nothing over starting it.
constexpr std::size_t values_a_thread = std::size_t{1} << 20;

}  // namespace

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

std::vector<double> rows_of_columns(const std::vector<typed_column>& columns, std::size_t n, int threads,
                                    bool& finite)
{
  const std::size_t p = columns.size();
  std::vector<double> rows(n * p);
  std::atomic<std::uint64_t> not_finite{0};
  // Counted in rows but worth about 2^20 values: 10 columns give 104857 rows. The inner max avoids
  // a division by zero without columns, the outer one keeps a row when p exceeds 2^20.
  const std::size_t grain = std::max<std::size_t>(1, values_a_thread / std::max<std::size_t>(p, 1));
  run_in_shares(n, threads, grain, [&](std::size_t, std::size_t first, std::size_t last) {
    constexpr std::size_t block = 256;
    std::uint64_t own = 0;
    for (std::size_t start = first; start < last; start += block) {
      const std::size_t stop = std::min(last, start + block);
      for (std::size_t j = 0; j < p; ++j) own |= copy_block(columns[j], rows.data(), p, j, start, stop);
    }
    // One atomic operation a share; the loops above touch only the local flag.
    not_finite.fetch_or(own);
  });
  finite = not_finite.load() == 0;
  return rows;
}

bool all_finite(const double* values, std::size_t count, int threads)
{
  std::atomic<std::uint64_t> not_finite{0};
  run_in_shares(count, threads, values_a_thread, [&](std::size_t, std::size_t first, std::size_t last) {
    // Four accumulators, so that the loop is not one chain of dependent ors.
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    std::size_t i = first;
    // Ten values from 0 take two rounds here, and the last two go to the loop below.
    for (; i + 4 <= last; i += 4) {
      a |= not_finite_bits(values[i]);
      b |= not_finite_bits(values[i + 1]);
      c |= not_finite_bits(values[i + 2]);
      d |= not_finite_bits(values[i + 3]);
    }
    for (; i < last; ++i) a |= not_finite_bits(values[i]);
    not_finite.fetch_or(a | b | c | d);
  });
  return not_finite.load() == 0;
}
