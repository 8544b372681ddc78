#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

// ---- Floyd-Rivest selection ------------------------------------------------------
// Rearranges begin[left..right] in place so that begin[k] holds the value an
// ascending sort would put there, no value before it is greater and no value after it
// is less. Ranges of more than 601 values first select recursively inside a sample
// window around k. Only comp (a strict less-than) is used, only left..right is
// touched, and nothing is allocated. Values that are not a number still end the
// call, but then the ordering does not hold.
template <class Compare>
void floyd_rivest_select_loop(double* begin, std::int64_t left, std::int64_t right, std::int64_t k,
                              Compare& comp);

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

// ---- Cuts of extreme-value selection --------------------------------------------
// The two cuts of one predictor column over its `count` candidates in buffer[0..count):
// `upper` the r-th largest and `lower` the r-th smallest value, duplicates counted.
// With fewer than 2r-1 candidates, r shrinks to (count+1)/2 so that every candidate
// lies at or beyond a cut. With no candidate or r = 0 both cuts are NaN, which no
// value reaches. The buffer is rearranged.
struct column_cuts {
  double upper;
  double lower;
};
column_cuts extreme_cuts(double* buffer, int count, int r);

// ---- Implementation --------------------------------------------------------------

template <class Compare>
void floyd_rivest_select_loop(double* begin, std::int64_t left, std::int64_t right, std::int64_t k,
                              Compare& comp)
{
  while (right > left) {
    if (right - left > 600) {
      const sample_window window = floyd_rivest_sample_window(left, right, k);
      floyd_rivest_select_loop(begin, window.left, window.right, k, comp);
    }

    const double pivot = begin[k];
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
