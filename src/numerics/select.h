#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "numerics/bytes.h"
#include <memory>
#include <vector>

#include "numerics/random.h"

// ---- Floyd-Rivest selection ------------------------------------------------------
// Rearranges begin[left..right] in place so that begin[k] holds the value an
// ascending sort would put there, no value before it is greater and no value after it
// is less. Ranges of more than 601 values first select recursively inside a sample
// window around k. Only comp (a strict less-than) is used, only left..right is
// touched, and nothing is allocated. Values that are not a number still end the
// call, but then the ordering does not hold.
template <class T, class Compare>
void floyd_rivest_select_loop(T* begin, std::int64_t left, std::int64_t right, std::int64_t k, Compare& comp);

// The sample window of a range of more than 601 values: the positions around k inside
// which the loop first selects recursively, clamped to left..right.
struct sample_window {
  std::int64_t left;
  std::int64_t right;
};
sample_window floyd_rivest_sample_window(std::int64_t left, std::int64_t right, std::int64_t k);

// Entry form on a half-open run: selects position mid of [begin, end); nothing to do
// when mid == end.
void select_nth(double* begin, double* mid, double* end);
// The same of integers (keys whose order stands for values').
void select_nth_key(std::uint64_t* begin, std::uint64_t* mid, std::uint64_t* end);

// ---- Cuts of extreme-value selection --------------------------------------------
// The two cuts of one predictor column over its `count` candidates in buffer[0..count):
// `upper` the r-th largest and `lower` the r-th smallest value, duplicates counted.
// With fewer than 2r-1 candidates, r shrinks to (count+1)/2 so that every candidate
// lies at or beyond a cut. With no candidate or r = 0 both cuts are NaN, which no
// value reaches. The buffer may be rearranged.
struct column_cuts {
  double upper;
  double lower;
};
column_cuts extreme_cuts(double* buffer, int count, int r);

// ---- Extreme-value selection, column by column -----------------------------------
// What a column does with its candidates whose value equals one of its cuts.
enum class tie_rule {
  all,    // takes every one, so a column takes more than r rows on a side where values tie
  exact,  // takes as many as make r rows on that side, in an order drawn from a generator
};

// The predictors of a data set copied column by column, with one candidate buffer,
// in a single allocation of n * (p + 1) doubles: read once from the row-major design,
// so that every later pass reads one contiguous column instead of striding through
// all rows.
class extreme_value_columns {
 public:
  // With `threads`, the copy is made on up to that many threads.
  extreme_value_columns(const double* X, int stride, int n, int p, int threads = 1);

  const double* column(int j) const { return columns_ + static_cast<std::size_t>(j) * rows_; }

  // For each column j = 0..p-1 in order: the candidates are the rows whose flag is
  // still clear; their column-j values, in row order, fill the buffer and give the
  // column's cuts (stored in upper[j] and lower[j]); then every candidate at or above
  // the upper cut joins upper group j, and every other candidate at or below the
  // lower cut joins lower group j. A row that joins a group has its flag set and is
  // no candidate for later columns. When group_of is given, the rows that join record
  // their group there (j for upper group j, p + j for lower group j) and the others
  // keep their entry. The pass that classifies column j's candidates also gathers
  // column j+1's, and has no branch on the data. With `threads`, the passes over the
  // rows (the gathering, the listing of the short lists, the classification) are
  // shared out by chunks of rows over up to that many threads, with the same results;
  // the selections stay on one.
  void select(std::vector<bool>& selected, int r, std::vector<double>& upper, std::vector<double>& lower,
              std::vector<int>* group_of = nullptr, int threads = 1);

  // The same column by column, but each column takes exactly r rows on each side (all
  // its candidates when it has at most 2r): the candidates beyond a cut, then, of those
  // equal to it, as many as are missing, in an order `generator` draws (a partial
  // shuffle of them in row order, the upper cut's before the lower's; no draw where
  // the ties are all needed). Where no column has more ties at a cut than it needs,
  // this is select's choice. It allocates nothing that select does not: the tied
  // rows are listed in the candidate buffer. Its passes run on one thread.
  void select_exactly(std::vector<bool>& selected, int r, std::vector<double>& upper, std::vector<double>& lower,
                      splitmix64& generator);

  // The bytes a copy of n rows of p predictors holds with a select of r rows from
  // each end: the columns and the candidate buffer, a byte a row while select runs,
  // and the short lists of the cuts where they are used.
  // select_exactly holds the same.
  static std::int64_t scratch_bytes(int n, int p, int r);

 private:
  // The selection on one thread, exactly as select_exactly when `exact` is given.
  void select_on_one_thread(std::vector<bool>& selected, int r, std::vector<double>& upper,
                            std::vector<double>& lower, int* group, splitmix64* exact);

  std::size_t rows_;
  int p_;
  std::unique_ptr<double[]> storage_;  // the candidate buffer, then the p columns
  double* buffer_;
  double* columns_;
};

// ---- The first entries of a stream --------------------------------------------------
// The first `capacity` under the strict total order `Before` of the entries offered one
// at a time, each kept with `width` values at a slot of its own (Entry has a member
// `slot`). Entries join unsorted until the list holds `room` (more than capacity); then
// it keeps its first `capacity` and the last of them becomes the bar, which a later
// entry must come before to join: so that most offers cost a comparison, and a joining
// entry a copy of its values. The slots never move once given.
template <class Entry, class Before>
struct first_entries {
  std::vector<Entry> kept;              // in no order
  std::vector<double> values;           // a slot's `width` values at slot * width
  std::vector<std::size_t> free_slots;  // of the entries left out
  bool barred = false;
  Entry bar{};
  std::vector<Entry> order;  // keep_first's scratch

  // Whether `e` may be among the first.
  bool admits(const Entry& e) const { return !barred || Before{}(e, bar); }
  // Adds an entry that admits accepts, at a slot whose values fill(slot's values) writes.
  template <class Fill>
  void add(Entry e, std::size_t capacity, std::size_t room, std::size_t width, Fill&& fill)
  {
    if (kept.capacity() == 0) {
      kept.reserve(room);
      values.reserve(room * width);
    }
    if (free_slots.empty()) {
      e.slot = width > 0 ? values.size() / width : 0;
      values.resize(values.size() + width);
    } else {
      e.slot = free_slots.back();
      free_slots.pop_back();
    }
    if (width > 0) fill(values.data() + e.slot * width);
    kept.push_back(e);
    if (kept.size() >= room) keep_first(capacity);
  }
  // Keeps the first `capacity` (at least 1) of those kept, in the order they came (as a
  // stream's worker meets them, mostly row order), and the bar: the capacity-th,
  // found among copies of the entries.
  void keep_first(std::size_t capacity)
  {
    if (kept.size() <= capacity) return;
    order.assign(kept.begin(), kept.end());
    const auto last = order.begin() + static_cast<std::ptrdiff_t>(capacity - 1);
    std::nth_element(order.begin(), last, order.end(), Before{});
    bar = *last;
    barred = true;
    std::size_t first = 0;
    for (const Entry& e : kept)
      if (Before{}(bar, e))
        free_slots.push_back(e.slot);
      else
        kept[first++] = e;
    kept.resize(first);
  }
  // The values of a kept entry.
  const double* values_of(const Entry& e, std::size_t width) const { return values.data() + e.slot * width; }
};

// ---- Implementation --------------------------------------------------------------

template <class T, class Compare>
void floyd_rivest_select_loop(T* begin, std::int64_t left, std::int64_t right, std::int64_t k, Compare& comp)
{
  while (right > left) {
    if (right - left > 600) {
      const sample_window window = floyd_rivest_sample_window(left, right, k);
      floyd_rivest_select_loop(begin, window.left, window.right, k, comp);
    }

    const T pivot = begin[k];
    std::int64_t i = left;
    std::int64_t j = right;
    std::swap(begin[left], begin[k]);
    const bool to_swap = comp(begin[left], begin[right]);
    if (to_swap) std::swap(begin[left], begin[right]);
    do {
      std::swap(begin[i], begin[j]);
      ++i;
      --j;
      while (comp(begin[i], pivot)) ++i;
      while (comp(pivot, begin[j])) --j;
    } while (i < j);
    if (to_swap) {
      std::swap(begin[left], begin[j]);
    } else {
      ++j;
      std::swap(begin[right], begin[j]);
    }

    if (j <= k) left = j + 1;
    if (k <= j) right = j - 1;
  }
}
