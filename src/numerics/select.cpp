#include "numerics/select.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "numerics/cpu.h"
#include "numerics/huge_pages.h"
#include "numerics/shares.h"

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

void select_nth_key(std::uint64_t* begin, std::uint64_t* mid, std::uint64_t* end)
{
  if (mid == end) return;
  std::less<std::uint64_t> less;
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

// The rows a thread copies to columns at a time, and the rows below which the
// selection stays on one thread; the chunks of rows of a selection on threads, for
// each thread.
constexpr std::size_t column_chunk_rows = 8192;
constexpr std::size_t select_rows_a_worker = 32768;
constexpr std::size_t select_chunks_a_worker = 4;

// Whether extreme_cuts tries the short lists for `count` candidates and r rows a cut.
bool short_lists_pay(int count, int r) { return count >= 8192 && 64LL * r <= count; }

// The room of each short list, and the stretch it may run past it by.
int short_list_room(int r) { return 64 * r + 4096; }
constexpr int list_stretch = 1024;

// The thresholds of the short lists of `count` values from a sample of 1024 of them
// (rearranged): far enough out that some r values lie beyond each. False when no such
// thresholds can be had (few values, or one that is not a number).
constexpr int sample_size = 1024;
bool thresholds_from_sample(double* sample, int count, int r, double& high, double& low)
{
  const double share = static_cast<double>(sample_size) * (2.0 * r) / count;  // expected sample values beyond
  const int beyond = static_cast<int>(share + 3.0 * std::sqrt(share) + 2.0);
  if (beyond >= sample_size / 4) return false;
  std::nth_element(sample, sample + (sample_size - 1 - beyond), sample + sample_size);
  high = sample[sample_size - 1 - beyond];
  std::nth_element(sample, sample + beyond, sample + (sample_size - 1 - beyond));
  low = sample[beyond];
  return low < high;  // false also when the sample holds a value that is not a number
}

// The cuts from complete short lists: the r-th largest of the upper list and the r-th
// smallest of the lower one. False when a list misses its r-th value, a value was not
// a number, or a cut is a zero (see cuts_from_short_lists).
bool cuts_from_lists(double* upper_list, int upper_count, double* lower_list, int lower_count, bool not_a_number, int r,
                     column_cuts& cuts)
{
  if (not_a_number || upper_count < r || lower_count < r) return false;
  select_nth(upper_list, upper_list + (upper_count - r), upper_list + upper_count);
  select_nth(lower_list, lower_list + (r - 1), lower_list + lower_count);
  cuts = {upper_list[upper_count - r], lower_list[r - 1]};
  return cuts.upper != 0.0 && cuts.lower != 0.0;
}

// Lists values[first..last) beyond the thresholds, four at a time where the processor allows.
inline void list_values_beyond(bool avx2, const double* values, int first, int last, double high, double low,
                               short_lists& lists)
{
  if (avx2)
    list_beyond_avx2(values, first, last, high, low, lists);
  else
    list_beyond(values, first, last, high, low, lists);
}

// The r-th largest and the r-th smallest of values[0..count) without moving them:
// thresholds from a sample, one pass that lists the values at or beyond them, and a
// selection within each short list. An order statistic is one value whatever finds
// it, so these are the values the selection in place leaves at the cut positions,
// except in what that selection decides by its order: which zero (0.0 or -0.0) stands
// at a cut, and anything where a value is not a number. Returns false for those, and
// when a list would be long or misses its r-th value; the caller then selects in place.
bool cuts_from_short_lists(const double* values, int count, int r, column_cuts& cuts)
{
  double sample[sample_size];
  for (int s = 0; s < sample_size; ++s) sample[s] = values[static_cast<std::int64_t>(s) * count / sample_size];
  double high, low;
  if (!thresholds_from_sample(sample, count, r, high, low)) return false;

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
    list_values_beyond(avx2, values, first, std::min(count, first + stretch), high, low, lists);
  }
  return cuts_from_lists(upper_list.get(), lists.upper_count, lower_list.get(), lists.lower_count, lists.not_a_number,
                         r, cuts);
}

// The cuts by the two selections in place; needs count >= 2r - 1.
column_cuts cuts_in_place(double* buffer, int count, int r)
{
  select_nth(buffer, buffer + (count - r), buffer + count);
  const double upper = buffer[count - r];
  select_nth(buffer, buffer + (r - 1), buffer + (count - r));
  return {upper, buffer[r - 1]};
}

// The r of a column of `count` candidates: at most (count + 1) / 2, so that every
// candidate lies at or beyond a cut.
int rows_a_cut(int count, int r) { return count < 2 * r - 1 ? (count + 1) / 2 : r; }

}  // namespace

column_cuts extreme_cuts(double* buffer, int count, int r)
{
  if (count == 0 || r <= 0) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    return {none, none};
  }
  r = rows_a_cut(count, r);
  // Many candidates and few taken: the cuts from short lists, when they can be had so.
  column_cuts cuts;
  if (short_lists_pay(count, r) && cuts_from_short_lists(buffer, count, r, cuts)) return cuts;
  return cuts_in_place(buffer, count, r);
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

// The same for rows [first, last), four rows by four columns at a time: four row
// loads, a transpose in registers, four column stores. Returns the first row left for
// copy_to_columns, which also copies the columns past the last multiple of four.
[[gnu::target("avx2")]] std::size_t copy_to_columns_avx2(const double* X, std::size_t stride, std::size_t rows, int p,
                                                         std::size_t first, std::size_t last, double* columns)
{
  const int wide = p / 4 * 4;
  std::size_t q = first;
  for (; q + 4 <= last; q += 4) {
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

extreme_value_columns::extreme_value_columns(const double* X, int stride, int n, int p, int threads)
    : rows_(static_cast<std::size_t>(n > 0 ? n : 0)),
      p_(p),
      storage_(std::make_unique_for_overwrite<double[]>(rows_ * (p > 0 ? p + 1 : 1))),
      buffer_(storage_.get()),
      columns_(storage_.get() + rows_)
{
  prefer_huge_pages(storage_.get(), sizeof(double) * rows_ * (p > 0 ? p + 1 : 1));
  // Chunks of rows on the threads: each value is a copy, whoever makes it.
  const auto row_stride = static_cast<std::size_t>(stride);
  const bool avx2 = cpu_has_avx2();
  run_in_chunks(rows_, threads, column_chunk_rows, [&](int, std::size_t first, std::size_t last) {
    const std::size_t done = avx2 ? copy_to_columns_avx2(X, row_stride, rows_, p, first, last, columns_) : first;
    copy_to_columns(X, row_stride, rows_, p, done, last, columns_);
  });
}

namespace {

// Classifies row q of a column whose value is v: a candidate at or above the upper cut
// joins the upper group, else one at or below the lower cut the lower group, without a
// branch on the data. Writes the row's flag (and its group, when there are groups) and
// returns whether it stays a candidate.
[[gnu::always_inline]] inline bool classify_row(std::size_t q, double v, const column_cuts& cuts, int upper_group,
                                                int lower_group, unsigned char* open, int* group)
{
  const bool is_candidate = open[q];
  const int to_upper = is_candidate & (v >= cuts.upper);
  const int to_lower = is_candidate & !to_upper & (v <= cuts.lower);
  if (group) {
    const int kept = group[q];
    group[q] = kept + to_upper * (upper_group - kept) + to_lower * (lower_group - kept);
  }
  const bool stays = is_candidate & !to_upper & !to_lower;
  open[q] = stays;
  return stays;
}

// The same for rows q .. q+3 at once, the comparisons in vector lanes (ordered, so a
// value that is not a number meets neither cut): returns the mask of the rows that
// stay. With `rare_joins`, the flags and groups are written (and the groups read) only
// when one of the rows joins a group: a branch worth taking when few do.
struct four_row_cuts {
  __m256d upper, lower;
  __m128i upper_id, lower_id;
  __m256i low_halves;
};

[[gnu::target("avx2"), gnu::always_inline]] inline four_row_cuts four_row_cuts_of(const column_cuts& cuts, int upper_group,
                                                               int lower_group)
{
  return {_mm256_set1_pd(cuts.upper), _mm256_set1_pd(cuts.lower), _mm_set1_epi32(upper_group),
          _mm_set1_epi32(lower_group), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)};
}

template <bool rare_joins>
[[gnu::target("avx2"), gnu::always_inline]] inline int classify_four_rows(std::size_t q, const double* values,
                                                                          const four_row_cuts& c, unsigned char* open,
                                                                          int* group)
{
  std::uint32_t open_bytes;
  std::memcpy(&open_bytes, open + q, 4);
  const __m256i candidate =
      _mm256_cmpgt_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(open_bytes))), _mm256_setzero_si256());
  const __m256d v = _mm256_loadu_pd(values + q);
  const __m256d is_candidate = _mm256_castsi256_pd(candidate);
  const __m256d to_upper = _mm256_and_pd(is_candidate, _mm256_cmp_pd(v, c.upper, _CMP_GE_OQ));
  const __m256d to_lower = _mm256_andnot_pd(to_upper, _mm256_and_pd(is_candidate, _mm256_cmp_pd(v, c.lower, _CMP_LE_OQ)));
  const __m256d joins = _mm256_or_pd(to_upper, to_lower);
  const int stay_bits = _mm256_movemask_pd(_mm256_andnot_pd(joins, is_candidate));
  if (!rare_joins || _mm256_movemask_pd(joins) != 0) {
    if (group) {
      const __m128i upper32 =
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(to_upper), c.low_halves));
      const __m128i lower32 =
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(to_lower), c.low_halves));
      __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + q));
      g = _mm_blendv_epi8(g, c.upper_id, upper32);
      g = _mm_blendv_epi8(g, c.lower_id, lower32);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(group + q), g);
    }
    std::uint32_t stay_bytes = 0;
    for (int lane = 0; lane < 4; ++lane)
      stay_bytes |= static_cast<std::uint32_t>((stay_bits >> lane) & 1) << (8 * lane);
    std::memcpy(open + q, &stay_bytes, 4);
  }
  return stay_bits;
}

// One classification pass over rows [begin, end) of a column (see select): returns
// the new number of gathered candidates.
int classify_rows(std::size_t begin, std::size_t end, const double* values, const double* next_values,
                  const column_cuts& cuts, int upper_group, int lower_group, unsigned char* open, int* group,
                  double* buffer, int next)
{
  for (std::size_t q = begin; q < end; ++q) {
    const bool stays = classify_row(q, values[q], cuts, upper_group, lower_group, open, group);
    buffer[next] = next_values[q];
    next += stays;
  }
  return next;
}

// The same pass over rows [begin, end) four rows at a time (classify_four_rows), the
// gathered values packed left from buffer[next] on. Returns the new number of gathered
// candidates; rows from the returned `done` on are left for classify_rows.
template <bool rare_joins>
[[gnu::target("avx2")]] int classify_rows_avx2(std::size_t begin, std::size_t end, const double* values,
                                               const double* next_values, const column_cuts& cuts, int upper_group,
                                               int lower_group, unsigned char* open, int* group, double* buffer,
                                               int next, std::size_t& done)
{
  // For each 4-bit mask of staying lanes: the float indices that move those lanes'
  // doubles to the front, in order.
  alignas(32) static const int pack[16][8] = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {2, 3, 0, 1, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
      {4, 5, 0, 1, 2, 3, 6, 7}, {0, 1, 4, 5, 2, 3, 6, 7}, {2, 3, 4, 5, 0, 1, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
      {6, 7, 0, 1, 2, 3, 4, 5}, {0, 1, 6, 7, 2, 3, 4, 5}, {2, 3, 6, 7, 0, 1, 4, 5}, {0, 1, 2, 3, 6, 7, 4, 5},
      {4, 5, 6, 7, 0, 1, 2, 3}, {0, 1, 4, 5, 6, 7, 2, 3}, {2, 3, 4, 5, 6, 7, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}};
  const four_row_cuts four = four_row_cuts_of(cuts, upper_group, lower_group);
  std::size_t q = begin;
  for (; q + 4 <= end; q += 4) {
    const int stay_bits = classify_four_rows<rare_joins>(q, values, four, open, group);
    const __m256 gathered = _mm256_castpd_ps(_mm256_loadu_pd(next_values + q));
    const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(pack[stay_bits]));
    _mm256_storeu_ps(reinterpret_cast<float*>(buffer + next), _mm256_permutevar8x32_ps(gathered, order));
    next += __builtin_popcount(static_cast<unsigned>(stay_bits));
  }
  done = q;
  return next;
}

// ---- The selection on threads ---------------------------------------------------
// One pass over the rows a column: its classification (as classify_rows, without the
// gathering), and the listing of the next column's values of the rows that stay
// candidates, for that column's short lists. The thresholds of the next column come
// from the candidates before the pass: they decide only how long the lists are, and
// an order statistic is one value whatever lists hold it.

// A column's thresholds on threads, and whether its values are listed at all, or
// gathered instead, when its cuts will be selected in place.
struct list_thresholds {
  bool listing = false;
  bool gathering = false;
  double high = 0.0;
  double low = 0.0;
};

// Appends v to the lists as list_beyond does.
[[gnu::always_inline]] inline void list_one(double v, double high, double low, short_lists& lists)
{
  lists.upper[lists.upper_count] = v;
  lists.upper_count += v >= high;
  lists.lower[lists.lower_count] = v;
  lists.lower_count += v <= low;
  lists.not_a_number |= v != v;
}

// The pass over rows [begin, end): classifies `values` and, with `next`, lists the
// next column's values of the rows that stay. Returns the rows that stay.
int classify_and_list(std::size_t begin, std::size_t end, const double* values, const double* next_values,
                      const column_cuts& cuts, int upper_group, int lower_group, unsigned char* open, int* group,
                      const list_thresholds* next, short_lists& lists)
{
  int staying = 0;
  for (std::size_t q = begin; q < end; ++q) {
    const bool stays = classify_row(q, values[q], cuts, upper_group, lower_group, open, group);
    staying += stays;
    if (next && stays) list_one(next_values[q], next->high, next->low, lists);
  }
  return staying;
}

// The same pass four rows at a time, the comparisons in vector lanes; a four whose
// staying rows hold a next value beyond a threshold (or not a number) lists them one
// by one. Rows from the returned `done` on are left for classify_and_list.
template <bool rare_joins>
[[gnu::target("avx2")]] int classify_and_list_avx2(std::size_t begin, std::size_t end, const double* values,
                                                   const double* next_values, const column_cuts& cuts, int upper_group,
                                                   int lower_group, unsigned char* open, int* group,
                                                   const list_thresholds* next, short_lists& lists, std::size_t& done)
{
  const four_row_cuts four = four_row_cuts_of(cuts, upper_group, lower_group);
  const __m256d highs = _mm256_set1_pd(next ? next->high : 0.0);
  const __m256d lows = _mm256_set1_pd(next ? next->low : 0.0);
  int staying = 0;
  std::size_t q = begin;
  for (; q + 4 <= end; q += 4) {
    const int stay_bits = classify_four_rows<rare_joins>(q, values, four, open, group);
    staying += __builtin_popcount(static_cast<unsigned>(stay_bits));
    if (next) {
      const __m256d w = _mm256_loadu_pd(next_values + q);
      // low < w < high in every lane, which a value that is not a number is not.
      const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(w, highs, _CMP_LT_OQ), _mm256_cmp_pd(w, lows, _CMP_GT_OQ));
      if ((stay_bits & ~_mm256_movemask_pd(inside)) != 0)
        for (int lane = 0; lane < 4; ++lane)
          if ((stay_bits >> lane) & 1) list_one(next_values[q + lane], next->high, next->low, lists);
    }
  }
  done = q;
  return staying;
}

// The pass over rows [begin, end) with the wide kernel where the processor has it,
// listing while the lists have room for a stretch of rows more (`full` once they
// have not). Returns the rows that stay.
int classify_and_list_chunk(bool wide, bool rare_joins, std::size_t begin, std::size_t end, const double* values,
                            const double* next_values, const column_cuts& cuts, int upper_group, int lower_group,
                            unsigned char* open, int* group, const list_thresholds* next, short_lists& lists,
                            int list_room, bool& full)
{
  int staying = 0;
  for (std::size_t first = begin; first < end; first += list_stretch) {
    const std::size_t last = std::min(end, first + list_stretch);
    if (next && (lists.upper_count + list_stretch > list_room || lists.lower_count + list_stretch > list_room)) {
      full = true;
      next = nullptr;
    }
    std::size_t done = first;
    if (wide && rare_joins)
      staying += classify_and_list_avx2<true>(first, last, values, next_values, cuts, upper_group, lower_group, open,
                                              group, next, lists, done);
    else if (wide)
      staying += classify_and_list_avx2<false>(first, last, values, next_values, cuts, upper_group, lower_group, open,
                                               group, next, lists, done);
    staying += classify_and_list(done, last, values, next_values, cuts, upper_group, lower_group, open, group, next,
                                 lists);
  }
  return staying;
}

// The selection of extreme_value_columns::select on up to `workers` threads, with its
// results bit for bit. The rows are cut into fixed chunks, and each pass over rows
// goes a chunk at a time, a free thread taking the next chunk; a pass is over when its
// last chunk is, whichever threads did them, so that a thread held up by the rest of
// the machine holds up only the chunk it has. Each chunk lists into its own room, and
// the lists joined in chunk order are the candidates' in row order. What depends on
// every chunk (a column's cuts, from the joined lists or from the selection in place
// of the candidates gathered, and the next column's thresholds) is worked out by the
// first thread to come to it while the others wait.
void select_on_threads(const double* columns, double* buffer, std::size_t rows, int p, std::vector<bool>& selected,
                       int r, std::vector<double>& upper, std::vector<double>& lower, int* group, int workers)
{
  const auto column = [&](int j) { return columns + static_cast<std::size_t>(j) * rows; };
  const std::size_t chunk_rows =
      std::max<std::size_t>(rows / (static_cast<std::size_t>(workers) * select_chunks_a_worker) / 64 * 64, 64);
  const int chunks = static_cast<int>((rows + chunk_rows - 1) / chunk_rows);
  auto chunk_begin = [&](int c) { return static_cast<std::size_t>(c) * chunk_rows; };
  auto chunk_end = [&](int c) { return std::min(rows, static_cast<std::size_t>(c + 1) * chunk_rows); };
  std::vector<unsigned char> candidate(rows);
  unsigned char* const open = candidate.data();
  // What each chunk's pass left: the rows that stay candidates and its lists.
  struct chunk_outcome {
    int staying = 0;
    int upper_count = 0, lower_count = 0;
    bool not_a_number = false, full = false;
  };
  std::vector<chunk_outcome> outcomes(chunks);
  // Each chunk's room in the two short lists: what the serial listing allows, so that
  // the extremes of a column whose rows are in order fit in one chunk; and the room of
  // the joined lists.
  const int room = short_list_room(r);
  const int list_room = static_cast<int>(std::min<std::size_t>(chunk_rows, static_cast<std::size_t>(room)) + list_stretch);
  const std::size_t joined_room = static_cast<std::size_t>(room) + list_stretch;
  const auto lists_storage =
      std::make_unique_for_overwrite<double[]>(2 * static_cast<std::size_t>(list_room) * chunks + 2 * joined_room);
  double* const chunk_lists = lists_storage.get();
  double* const joined_upper = chunk_lists + 2 * static_cast<std::size_t>(list_room) * chunks;
  double* const joined_lower = joined_upper + joined_room;
  auto chunk_upper = [&](int c) { return chunk_lists + 2 * static_cast<std::size_t>(list_room) * c; };
  auto chunk_lower = [&](int c) { return chunk_upper(c) + list_room; };
  const bool wide = cpu_has_avx2();

  // The passes in order: the first, which finds the candidates and lists column 0,
  // then one a column; the chunks taken and done of each.
  struct alignas(64) pass_progress {
    std::atomic<int> taken{0};
    std::atomic<int> done{0};
  };
  const std::unique_ptr<pass_progress[]> progress(new pass_progress[static_cast<std::size_t>(p) + 1]);
  auto run_pass = [&](int pass, auto work) {
    pass_progress& g = progress[pass];
    for (int c = g.taken.fetch_add(1, std::memory_order_relaxed); c < chunks;
         c = g.taken.fetch_add(1, std::memory_order_relaxed)) {
      work(c);
      if (g.done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) g.done.notify_all();
    }
  };
  auto wait_for_pass = [&](int pass) {
    std::atomic<int>& done = progress[pass].done;
    for (int d = done.load(std::memory_order_acquire); d != chunks; d = done.load(std::memory_order_acquire))
      done.wait(d, std::memory_order_acquire);
  };
  // A step that one thread works out for all, the others waiting for it: 0 not begun,
  // 1 being worked out, 2 done.
  auto once = [](std::atomic<int>& state, auto work) {
    int expected = 0;
    if (state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      work();
      state.store(2, std::memory_order_release);
      state.notify_all();
      return;
    }
    for (int s = state.load(std::memory_order_acquire); s != 2; s = state.load(std::memory_order_acquire))
      state.wait(s, std::memory_order_acquire);
  };
  // Each column's thresholds (step 0 for column 0, then step j+1 with column j's cuts).
  struct alignas(64) column_step {
    std::atomic<int> state{0};
    list_thresholds thresholds;  // of this column's lists
    int count = 0;               // this column's candidates
    column_cuts cuts{};
  };
  const std::unique_ptr<column_step[]> steps(new column_step[static_cast<std::size_t>(p) + 1]);
  // The thresholds of column j's lists from its values at the first candidates from
  // 1024 rows evenly apart on, for `count` candidates or about.
  auto thresholds_of = [&](int j, auto is_candidate, int count) {
    list_thresholds t;
    const int r_cut = rows_a_cut(count, r);
    if (count == 0 || r <= 0) return t;
    // The short lists pay for fewer candidates than this column's neither.
    t.gathering = !short_lists_pay(count, r_cut);
    if (t.gathering) return t;
    double sample[sample_size];
    const double* values = column(j);
    for (int s = 0; s < sample_size; ++s) {
      std::size_t q = static_cast<std::size_t>(s) * rows / sample_size;
      while (q + 1 < rows && !is_candidate(q)) ++q;
      sample[s] = values[q];
    }
    t.listing = thresholds_from_sample(sample, count, r_cut, t.high, t.low);
    t.gathering = !t.listing;
    return t;
  };
  // Column j's cuts after the pass that made its candidates and lists.
  auto cuts_of = [&](int j, const list_thresholds& listed, int count) {
    column_cuts cuts;
    if (count == 0 || r <= 0) {
      const double none = std::numeric_limits<double>::quiet_NaN();
      return column_cuts{none, none};
    }
    const int r_cut = rows_a_cut(count, r);
    if (listed.listing && short_lists_pay(count, r_cut)) {
      int upper_count = 0, lower_count = 0;
      bool usable = true, not_a_number = false;
      for (int c = 0; c < chunks && usable; ++c) {
        const chunk_outcome& o = outcomes[c];
        usable = !o.full && upper_count + o.upper_count <= static_cast<int>(joined_room) &&
                 lower_count + o.lower_count <= static_cast<int>(joined_room);
        if (!usable) break;
        not_a_number |= o.not_a_number;
        std::copy_n(chunk_upper(c), o.upper_count, joined_upper + upper_count);
        std::copy_n(chunk_lower(c), o.lower_count, joined_lower + lower_count);
        upper_count += o.upper_count;
        lower_count += o.lower_count;
      }
      if (usable && cuts_from_lists(joined_upper, upper_count, joined_lower, lower_count, not_a_number, r_cut, cuts))
        return cuts;
    }
    // The candidates together in row order, then the selections in place: gathered
    // by the pass from each chunk's first row on, or else now.
    int placed = 0;
    if (listed.gathering) {
      for (int c = 0; c < chunks; ++c) {
        std::memmove(buffer + placed, buffer + chunk_begin(c), sizeof(double) * static_cast<std::size_t>(outcomes[c].staying));
        placed += outcomes[c].staying;
      }
    } else {
      const double* values = column(j);
      for (std::size_t q = 0; q < rows; ++q)
        if (open[q]) buffer[placed++] = values[q];
    }
    return cuts_in_place(buffer, count, r_cut);
  };

  auto work = [&] {
    // Rows flagged before are few: the first thresholds are for about every row.
    once(steps[0].state, [&] {
      steps[0].thresholds = thresholds_of(0, [&](std::size_t q) { return !selected[q]; }, static_cast<int>(rows));
    });
    run_pass(0, [&](int c) {
      chunk_outcome& o = outcomes[c];
      short_lists lists{chunk_upper(c), chunk_lower(c)};
      const list_thresholds* next = steps[0].thresholds.listing ? &steps[0].thresholds : nullptr;
      const bool gathering = steps[0].thresholds.gathering;
      const double* first = column(0);
      double* gathered = buffer + chunk_begin(c);
      o = chunk_outcome{};
      for (std::size_t q = chunk_begin(c); q < chunk_end(c); ++q) {
        const bool stays = !selected[q];
        open[q] = stays;
        if (gathering) gathered[o.staying] = first[q];
        o.staying += stays;
        if (next && stays) list_one(first[q], next->high, next->low, lists);
      }
      o.upper_count = lists.upper_count;
      o.lower_count = lists.lower_count;
      o.not_a_number = lists.not_a_number;
    });
    for (int j = 0; j < p; ++j) {
      column_step& step = steps[j + 1];
      once(step.state, [&] {
        wait_for_pass(j);
        int count = 0;
        for (int c = 0; c < chunks; ++c) count += outcomes[c].staying;
        steps[j].count = count;
        step.cuts = cuts_of(j, steps[j].thresholds, count);
        upper[j] = step.cuts.upper;
        lower[j] = step.cuts.lower;
        if (j + 1 < p) step.thresholds = thresholds_of(j + 1, [&](std::size_t q) { return open[q] != 0; }, count);
      });
      const list_thresholds* next = step.thresholds.listing ? &step.thresholds : nullptr;
      const double* values = column(j);
      const double* next_values = j + 1 < p ? column(j + 1) : values;
      const bool rare_joins = 32LL * r < steps[j].count;
      run_pass(j + 1, [&](int c) {
        chunk_outcome& o = outcomes[c];
        short_lists lists{chunk_upper(c), chunk_lower(c)};
        o = chunk_outcome{};
        if (step.thresholds.gathering) {
          const int start = static_cast<int>(chunk_begin(c));
          std::size_t done = chunk_begin(c);
          int next_free = start;
          if (wide && rare_joins)
            next_free = classify_rows_avx2<true>(chunk_begin(c), chunk_end(c), values, next_values, step.cuts, j, p + j,
                                                 open, group, buffer, start, done);
          else if (wide)
            next_free = classify_rows_avx2<false>(chunk_begin(c), chunk_end(c), values, next_values, step.cuts, j,
                                                  p + j, open, group, buffer, start, done);
          o.staying = classify_rows(done, chunk_end(c), values, next_values, step.cuts, j, p + j, open, group, buffer,
                                    next_free) -
                      start;
          return;
        }
        o.staying = classify_and_list_chunk(wide, rare_joins, chunk_begin(c), chunk_end(c), values, next_values,
                                            step.cuts, j, p + j, open, group, next, lists, list_room, o.full);
        o.upper_count = lists.upper_count;
        o.lower_count = lists.lower_count;
        o.not_a_number = lists.not_a_number;
      });
    }
  };
  run_in_shares(static_cast<std::size_t>(workers), workers, 1, [&](std::size_t, std::size_t, std::size_t) { work(); });
  // Every pass is over once every thread has come back.
  for (std::size_t q = 0; q < rows; ++q)
    if (!open[q]) selected[q] = true;
}

}  // namespace

namespace {

// The candidates of a column beyond and at its cuts, counted over their values.
struct cut_counts {
  int above = 0, at_upper = 0, below = 0, at_lower = 0;
};

// The counts over values[first..count) added to `c`; with one value at both cuts, its
// ties are counted at the upper cut only.
void count_at_cuts_from(const double* values, int first, int count, const column_cuts& cuts, cut_counts& c)
{
  const bool one_value = cuts.upper == cuts.lower;
  for (int q = first; q < count; ++q) {
    const double v = values[q];
    c.above += v > cuts.upper;
    c.at_upper += v == cuts.upper;
    c.below += v < cuts.lower;
    c.at_lower += v == cuts.lower && !one_value;
  }
}

// The same four values at a time, each count in vector lanes.
[[gnu::target("avx2")]] cut_counts count_at_cuts_avx2(const double* values, int count, const column_cuts& cuts)
{
  const __m256d upper = _mm256_set1_pd(cuts.upper);
  const __m256d lower = _mm256_set1_pd(cuts.lower);
  // A comparison's lane is all ones (-1) where it holds: subtracting it counts.
  __m256i above = _mm256_setzero_si256(), at_upper = above, below = above, at_lower = above;
  int q = 0;
  for (; q + 4 <= count; q += 4) {
    const __m256d v = _mm256_loadu_pd(values + q);
    above = _mm256_sub_epi64(above, _mm256_castpd_si256(_mm256_cmp_pd(v, upper, _CMP_GT_OQ)));
    at_upper = _mm256_sub_epi64(at_upper, _mm256_castpd_si256(_mm256_cmp_pd(v, upper, _CMP_EQ_OQ)));
    below = _mm256_sub_epi64(below, _mm256_castpd_si256(_mm256_cmp_pd(v, lower, _CMP_LT_OQ)));
    at_lower = _mm256_sub_epi64(at_lower, _mm256_castpd_si256(_mm256_cmp_pd(v, lower, _CMP_EQ_OQ)));
  }
  alignas(32) std::int64_t lanes[4][4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), above);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), at_upper);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), below);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), at_lower);
  int totals[4];
  for (int t = 0; t < 4; ++t) totals[t] = static_cast<int>(lanes[t][0] + lanes[t][1] + lanes[t][2] + lanes[t][3]);
  cut_counts c{totals[0], totals[1], totals[2], cuts.upper == cuts.lower ? 0 : totals[3]};
  count_at_cuts_from(values, q, count, cuts, c);
  return c;
}

// The candidates values[0..count) beyond and at the cuts.
cut_counts count_at_cuts(const double* values, int count, const column_cuts& cuts)
{
  if (cpu_has_avx2()) return count_at_cuts_avx2(values, count, cuts);
  cut_counts c;
  count_at_cuts_from(values, 0, count, cuts, c);
  return c;
}

// The first `needed` of the rows list[0..size) after a partial shuffle: for t = 0,
// 1, .., needed-1, list[t] is exchanged with list[t + below(size - t)].
void draw_rows(double* list, int size, int needed, splitmix64& generator)
{
  for (int t = 0; t < needed && t + 1 < size; ++t)
    std::swap(list[t], list[t + static_cast<int>(generator.below(static_cast<std::uint32_t>(size - t)))]);
}

// Takes, of the candidates of column `values` equal to a cut, as many as make r on
// each side with those beyond it (needed_upper and needed_lower; with one value at
// both cuts, their sum from the one list), drawn by `generator`; returns the cuts
// that then take the rows strictly beyond them. The tied rows are listed in `lists`
// (room for every candidate) as exact doubles, the upper cut's from the front and
// the lower cut's from the back, each in row order.
column_cuts take_ties(std::size_t rows, const double* values, const column_cuts& cuts, int needed_upper,
                      int needed_lower, unsigned char* open, double* lists, int room, splitmix64& generator)
{
  const bool one_value = cuts.upper == cuts.lower;
  int upper_ties = 0, lower_ties = 0;
  for (std::size_t q = 0; q < rows; ++q) {
    if (!open[q]) continue;
    if (values[q] == cuts.upper)
      lists[upper_ties++] = static_cast<double>(q);
    else if (values[q] == cuts.lower)
      lists[room - 1 - lower_ties++] = static_cast<double>(q);
  }
  double* const lower_list = lists + (room - lower_ties);
  std::reverse(lower_list, lists + room);
  const auto take = [&](double* list, int size, int needed) {
    needed = std::clamp(needed, 0, size);
    if (needed < size) draw_rows(list, size, needed, generator);
    for (int t = 0; t < needed; ++t) open[static_cast<std::size_t>(list[t])] = 0;
  };
  if (one_value) {
    take(lists, upper_ties, needed_upper + needed_lower);
  } else {
    take(lists, upper_ties, needed_upper);
    take(lower_list, lower_ties, needed_lower);
  }
  const double infinity = std::numeric_limits<double>::infinity();
  return {std::nextafter(cuts.upper, infinity), std::nextafter(cuts.lower, -infinity)};
}

}  // namespace

void extreme_value_columns::select(std::vector<bool>& selected, int r, std::vector<double>& upper,
                                   std::vector<double>& lower, std::vector<int>* group_of, int threads)
{
  if (p_ < 1) return;
  const int workers = static_cast<int>(share_count(rows_, threads, select_rows_a_worker));
  if (workers > 1) {
    select_on_threads(columns_, buffer_, rows_, p_, selected, r, upper, lower, group_of ? group_of->data() : nullptr,
                      workers);
    return;
  }
  select_on_one_thread(selected, r, upper, lower, group_of ? group_of->data() : nullptr, nullptr);
}

void extreme_value_columns::select_exactly(std::vector<bool>& selected, int r, std::vector<double>& upper,
                                           std::vector<double>& lower, splitmix64& generator)
{
  if (p_ < 1) return;
  select_on_one_thread(selected, r, upper, lower, nullptr, &generator);
}

void extreme_value_columns::select_on_one_thread(std::vector<bool>& selected, int r, std::vector<double>& upper,
                                                 std::vector<double>& lower, int* group, splitmix64* exact)
{
  const std::size_t rows = rows_;
  double* const buffer = buffer_;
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
    column_cuts cuts = extreme_cuts(buffer, count, r);
    upper[j] = cuts.upper;
    lower[j] = cuts.lower;
    const double* values = column(j);
    // With more candidates than 2r and more of them at a cut than that side needs, the
    // exact rule takes the ties it needs first, and the pass below the rows beyond.
    if (exact && count > 2 * r) {
      const cut_counts c = count_at_cuts(buffer, count, cuts);
      const bool one_value = cuts.upper == cuts.lower;
      const int needed_upper = r - c.above, needed_lower = r - c.below;
      const bool surplus = one_value ? c.at_upper > needed_upper + needed_lower
                                     : c.at_upper > needed_upper || c.at_lower > needed_lower;
      if (surplus) cuts = take_ties(rows, values, cuts, needed_upper, needed_lower, open, buffer, count, *exact);
    }
    // After the last column nothing is gathered; the writes then go to the buffer
    // from the column itself and are never read.
    const double* next_values = j + 1 < p_ ? column(j + 1) : values;
    std::size_t done = 0;
    int next = 0;
    // One row in 32 or more joining (nearly a quarter of the fours) makes the branch
    // unpredictable.
    if (wide && 32LL * r < count)
      next = classify_rows_avx2<true>(0, rows, values, next_values, cuts, j, p_ + j, open, group, buffer, 0, done);
    else if (wide)
      next = classify_rows_avx2<false>(0, rows, values, next_values, cuts, j, p_ + j, open, group, buffer, 0, done);
    count = classify_rows(done, rows, values, next_values, cuts, j, p_ + j, open, group, buffer, next);
  }
  for (std::size_t q = 0; q < rows; ++q)
    if (!open[q]) selected[q] = true;
}
