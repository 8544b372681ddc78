#include "numerics/select.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "numerics/cpu.h"

sample_window floyd_rivest_sample_window(std::int64_t left, std::int64_t right, std::int64_t k)
{
  const std::int64_t n = right - left + 1;
  const std::int64_t i = k - left + 1;
  const double dn = static_cast<double>(n);
  const double z = std::log(dn);
  const double s = 0.5 * std::exp((z + z) / 3.0);
  double sd = 0.5 * std::sqrt(((z * s) * (dn - s)) / dn);
  if (i < n / 2) sd = -sd;
  const double dk = static_cast<double>(k);
  const auto new_left = static_cast<std::int64_t>((dk - (static_cast<double>(i) * s) / dn) + sd);
  const auto new_right = static_cast<std::int64_t>((dk + (static_cast<double>(n - i) * s) / dn) + sd);
  return {std::max(left, new_left), std::min(right, new_right)};
}

void select_nth(double* begin, double* mid, double* end)
{
  if (mid == end) return;
  std::less<double> less;
  floyd_rivest_select_loop(begin, 0, (end - begin) - 1, mid - begin, less);
}

namespace {

// Two lists being filled, and whether a value that is not a number was met.
struct short_lists {
  double* upper;
  double* lower;
  int upper_count = 0;
  int lower_count = 0;
  bool not_a_number = false;
};

// Appends the values of values[first..last) at or above `high` to the upper list and
// those at or below `low` to the lower one, in order.
inline void list_beyond(const double* values, int first, int last, double high, double low, short_lists& lists)
{
  for (int q = first; q < last; ++q) {
    const double v = values[q];
    lists.upper[lists.upper_count] = v;
    lists.upper_count += v >= high;
    lists.lower[lists.lower_count] = v;
    lists.lower_count += v <= low;
    lists.not_a_number |= v != v;
  }
}

// The same four values at a time: most fours hold no value beyond either threshold
// and no value that is not a number, which one test of the lanes tells; the others
// are listed one by one.
[[gnu::target("avx2")]] void list_beyond_avx2(const double* values, int first, int last, double high, double low,
                                              short_lists& lists)
{
  const __m256d highs = _mm256_set1_pd(high);
  const __m256d lows = _mm256_set1_pd(low);
  int q = first;
  for (; q + 4 <= last; q += 4) {
    const __m256d v = _mm256_loadu_pd(values + q);
    // Not (low < v < high) in every lane, a value that is not a number included.
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(v, highs, _CMP_LT_OQ), _mm256_cmp_pd(v, lows, _CMP_GT_OQ));
    if (_mm256_movemask_pd(inside) != 0xf) list_beyond(values, q, q + 4, high, low, lists);
  }
  list_beyond(values, q, last, high, low, lists);
}

// Whether extreme_cuts tries the short lists for `count` candidates and r rows a cut.
bool short_lists_pay(int count, int r) { return count >= 8192 && 64LL * r <= count; }

// The room of each short list, and the stretch it may run past it by.
int short_list_room(int r) { return 64 * r + 4096; }
constexpr int list_stretch = 1024;

// The r-th largest and the r-th smallest of values[0..count) without moving them:
// thresholds from a sample, one pass that lists the values at or beyond them, and a
// selection within each short list. An order statistic is one value whatever finds
// it, so these are the values the selection in place leaves at the cut positions,
// except in what that selection decides by its order: which zero (0.0 or -0.0) stands
// at a cut, and anything where a value is not a number. Returns false for those, and
// when a list would be long or misses its r-th value; the caller then selects in place.
bool cuts_from_short_lists(const double* values, int count, int r, column_cuts& cuts)
{
  constexpr int sample_size = 1024;
  const double share = static_cast<double>(sample_size) * (2.0 * r) / count;  // expected sample values beyond
  const int beyond = static_cast<int>(share + 3.0 * std::sqrt(share) + 2.0);
  if (beyond >= sample_size / 4) return false;
  double sample[sample_size];
  for (int s = 0; s < sample_size; ++s) sample[s] = values[static_cast<std::int64_t>(s) * count / sample_size];
  std::nth_element(sample, sample + (sample_size - 1 - beyond), sample + sample_size);
  const double high = sample[sample_size - 1 - beyond];
  std::nth_element(sample, sample + beyond, sample + (sample_size - 1 - beyond));
  const double low = sample[beyond];
  if (!(low < high)) return false;  // also when the sample holds a value that is not a number

  // The listing goes a stretch at a time while both lists have room for a stretch.
  const int room = short_list_room(r);
  constexpr int stretch = list_stretch;
  // Not zeroed: only what is listed is read.
  const auto upper_list = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(room) + stretch);
  const auto lower_list = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(room) + stretch);
  short_lists lists{upper_list.get(), lower_list.get()};
  const bool avx2 = cpu_has_avx2();
  for (int first = 0; first < count; first += stretch) {
    if (lists.upper_count > room || lists.lower_count > room) return false;
    const int last = std::min(count, first + stretch);
    if (avx2)
      list_beyond_avx2(values, first, last, high, low, lists);
    else
      list_beyond(values, first, last, high, low, lists);
  }
  const int upper_count = lists.upper_count, lower_count = lists.lower_count;
  if (lists.not_a_number || upper_count < r || lower_count < r) return false;
  select_nth(upper_list.get(), upper_list.get() + (upper_count - r), upper_list.get() + upper_count);
  select_nth(lower_list.get(), lower_list.get() + (r - 1), lower_list.get() + lower_count);
  cuts = {upper_list[upper_count - r], lower_list[r - 1]};
  return cuts.upper != 0.0 && cuts.lower != 0.0;
}

}  // namespace

column_cuts extreme_cuts(double* buffer, int count, int r)
{
  if (count == 0 || r <= 0) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    return {none, none};
  }
  if (count < 2 * r - 1) r = (count + 1) / 2;
  // Many candidates and few taken: the cuts from short lists, when they can be had so.
  column_cuts cuts;
  if (short_lists_pay(count, r) && cuts_from_short_lists(buffer, count, r, cuts)) return cuts;
  select_nth(buffer, buffer + (count - r), buffer + count);
  const double upper = buffer[count - r];
  select_nth(buffer, buffer + (r - 1), buffer + (count - r));
  return {upper, buffer[r - 1]};
}

std::int64_t extreme_value_columns::scratch_bytes(int n, int p, int r)
{
  const std::int64_t columns = bytes_of_doubles(std::int64_t{n} * (p > 0 ? p + 1 : 1));
  const std::int64_t lists = short_lists_pay(n, r) ? 2 * bytes_of_doubles(short_list_room(r) + list_stretch) : 0;
  return columns + n + lists;
}

namespace {

// columns[j * rows + q] = X[q * stride + j] for rows [first, last).
void copy_to_columns(const double* X, std::size_t stride, std::size_t rows, int p, std::size_t first, std::size_t last,
                     double* columns)
{
  for (std::size_t q = first; q < last; ++q) {
    const double* row = X + q * stride;
    for (int j = 0; j < p; ++j) columns[j * rows + q] = row[j];
  }
}

// The same, four rows by four columns at a time: four row loads, a transpose in
// registers, four column stores. Returns the first row left for copy_to_columns,
// which also copies the columns past the last multiple of four.
[[gnu::target("avx2")]] std::size_t copy_to_columns_avx2(const double* X, std::size_t stride, std::size_t rows, int p,
                                                         double* columns)
{
  const int wide = p / 4 * 4;
  std::size_t q = 0;
  for (; q + 4 <= rows; q += 4) {
    const double* row = X + q * stride;
    for (int j = 0; j < wide; j += 4) {
      const __m256d r0 = _mm256_loadu_pd(row + j);
      const __m256d r1 = _mm256_loadu_pd(row + stride + j);
      const __m256d r2 = _mm256_loadu_pd(row + 2 * stride + j);
      const __m256d r3 = _mm256_loadu_pd(row + 3 * stride + j);
      const __m256d low01 = _mm256_unpacklo_pd(r0, r1);   // r0[0] r1[0] r0[2] r1[2]
      const __m256d high01 = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
      const __m256d low23 = _mm256_unpacklo_pd(r2, r3);
      const __m256d high23 = _mm256_unpackhi_pd(r2, r3);
      double* column = columns + static_cast<std::size_t>(j) * rows + q;
      _mm256_storeu_pd(column, _mm256_permute2f128_pd(low01, low23, 0x20));
      _mm256_storeu_pd(column + rows, _mm256_permute2f128_pd(high01, high23, 0x20));
      _mm256_storeu_pd(column + 2 * rows, _mm256_permute2f128_pd(low01, low23, 0x31));
      _mm256_storeu_pd(column + 3 * rows, _mm256_permute2f128_pd(high01, high23, 0x31));
    }
    for (int j = wide; j < p; ++j)
      for (std::size_t t = 0; t < 4; ++t) columns[j * rows + q + t] = row[t * stride + j];
  }
  return q;
}

}  // namespace

extreme_value_columns::extreme_value_columns(const double* X, int stride, int n, int p)
    : rows_(static_cast<std::size_t>(n > 0 ? n : 0)),
      p_(p),
      storage_(std::make_unique_for_overwrite<double[]>(rows_ * (p > 0 ? p + 1 : 1))),
      buffer_(storage_.get()),
      columns_(storage_.get() + rows_)
{
  const auto row_stride = static_cast<std::size_t>(stride);
  const std::size_t done = cpu_has_avx2() ? copy_to_columns_avx2(X, row_stride, rows_, p, columns_) : 0;
  copy_to_columns(X, row_stride, rows_, p, done, rows_, columns_);
}

namespace {

// One classification pass over rows [begin, end) of a column (see select): returns
// the new number of gathered candidates.
int classify_rows(std::size_t begin, std::size_t end, const double* values, const double* next_values,
                  const column_cuts& cuts, int upper_group, int lower_group, unsigned char* open, int* group,
                  double* buffer, int next)
{
  for (std::size_t q = begin; q < end; ++q) {
    const bool is_candidate = open[q];
    const double v = values[q];
    const int to_upper = is_candidate & (v >= cuts.upper);
    const int to_lower = is_candidate & !to_upper & (v <= cuts.lower);
    if (group) {
      const int kept = group[q];
      group[q] = kept + to_upper * (upper_group - kept) + to_lower * (lower_group - kept);
    }
    const bool stays = is_candidate & !to_upper & !to_lower;
    open[q] = stays;
    buffer[next] = next_values[q];
    next += stays;
  }
  return next;
}

// The same pass four rows at a time: the comparisons in vector lanes (ordered, so a
// value that is not a number meets neither cut), the gathered values packed left.
// Returns the new number of gathered candidates; rows from the returned `done` on
// are left for classify_rows.
// With `rare_joins`, the flags and groups of four rows are written (and the groups
// read) only when one of the rows joins a group: a branch worth taking when few do.
template <bool rare_joins>
[[gnu::target("avx2")]] int classify_rows_avx2(std::size_t rows, const double* values, const double* next_values,
                                               const column_cuts& cuts, int upper_group, int lower_group,
                                               unsigned char* open, int* group, double* buffer, std::size_t& done)
{
  // For each 4-bit mask of staying lanes: the float indices that move those lanes'
  // doubles to the front, in order.
  alignas(32) static const int pack[16][8] = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {2, 3, 0, 1, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
      {4, 5, 0, 1, 2, 3, 6, 7}, {0, 1, 4, 5, 2, 3, 6, 7}, {2, 3, 4, 5, 0, 1, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
      {6, 7, 0, 1, 2, 3, 4, 5}, {0, 1, 6, 7, 2, 3, 4, 5}, {2, 3, 6, 7, 0, 1, 4, 5}, {0, 1, 2, 3, 6, 7, 4, 5},
      {4, 5, 6, 7, 0, 1, 2, 3}, {0, 1, 4, 5, 6, 7, 2, 3}, {2, 3, 4, 5, 6, 7, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}};
  const __m256d upper = _mm256_set1_pd(cuts.upper);
  const __m256d lower = _mm256_set1_pd(cuts.lower);
  const __m128i upper_id = _mm_set1_epi32(upper_group);
  const __m128i lower_id = _mm_set1_epi32(lower_group);
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  int next = 0;
  std::size_t q = 0;
  for (; q + 4 <= rows; q += 4) {
    std::uint32_t open_bytes;
    std::memcpy(&open_bytes, open + q, 4);
    const __m256i candidate =
        _mm256_cmpgt_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(open_bytes))), _mm256_setzero_si256());
    const __m256d v = _mm256_loadu_pd(values + q);
    const __m256d is_candidate = _mm256_castsi256_pd(candidate);
    const __m256d to_upper = _mm256_and_pd(is_candidate, _mm256_cmp_pd(v, upper, _CMP_GE_OQ));
    const __m256d to_lower = _mm256_andnot_pd(to_upper, _mm256_and_pd(is_candidate, _mm256_cmp_pd(v, lower, _CMP_LE_OQ)));
    const __m256d joins = _mm256_or_pd(to_upper, to_lower);
    const __m256d stays = _mm256_andnot_pd(joins, is_candidate);
    const int stay_bits = _mm256_movemask_pd(stays);

    // The flags and groups of these rows change only when one of them joins.
    if (!rare_joins || _mm256_movemask_pd(joins) != 0) {
      if (group) {
        const __m128i upper32 =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(to_upper), low_halves));
        const __m128i lower32 =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(to_lower), low_halves));
        __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + q));
        g = _mm_blendv_epi8(g, upper_id, upper32);
        g = _mm_blendv_epi8(g, lower_id, lower32);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group + q), g);
      }
      std::uint32_t stay_bytes = 0;
      for (int lane = 0; lane < 4; ++lane)
        stay_bytes |= static_cast<std::uint32_t>((stay_bits >> lane) & 1) << (8 * lane);
      std::memcpy(open + q, &stay_bytes, 4);
    }

    const __m256 gathered = _mm256_castpd_ps(_mm256_loadu_pd(next_values + q));
    const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(pack[stay_bits]));
    _mm256_storeu_ps(reinterpret_cast<float*>(buffer + next), _mm256_permutevar8x32_ps(gathered, order));
    next += __builtin_popcount(static_cast<unsigned>(stay_bits));
  }
  done = q;
  return next;
}

}  // namespace

void extreme_value_columns::select(std::vector<bool>& selected, int r, std::vector<double>& upper,
                                   std::vector<double>& lower, std::vector<int>* group_of)
{
  if (p_ < 1) return;
  const std::size_t rows = rows_;
  double* const buffer = buffer_;
  int* const group = group_of ? group_of->data() : nullptr;
  // One byte per row during the passes (1 while the row is a candidate); the packed
  // flags are written back at the end.
  std::vector<unsigned char> candidate(rows);
  for (std::size_t q = 0; q < rows; ++q) candidate[q] = !selected[q];
  unsigned char* const open = candidate.data();
  const bool wide = cpu_has_avx2();

  int count = 0;
  const double* first = column(0);
  for (std::size_t q = 0; q < rows; ++q)
    if (open[q]) buffer[count++] = first[q];
  for (int j = 0; j < p_; ++j) {
    const column_cuts cuts = extreme_cuts(buffer, count, r);
    upper[j] = cuts.upper;
    lower[j] = cuts.lower;
    const double* values = column(j);
    // After the last column nothing is gathered; the writes then go to the buffer
    // from the column itself and are never read.
    const double* next_values = j + 1 < p_ ? column(j + 1) : values;
    std::size_t done = 0;
    int next = 0;
    // One row in 32 or more joining (nearly a quarter of the fours) makes the branch
    // unpredictable.
    if (wide && 32LL * r < count)
      next = classify_rows_avx2<true>(rows, values, next_values, cuts, j, p_ + j, open, group, buffer, done);
    else if (wide)
      next = classify_rows_avx2<false>(rows, values, next_values, cuts, j, p_ + j, open, group, buffer, done);
    count = classify_rows(done, rows, values, next_values, cuts, j, p_ + j, open, group, buffer, next);
  }
  for (std::size_t q = 0; q < rows; ++q)
    if (!open[q]) selected[q] = true;
}
