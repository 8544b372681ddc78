/*
 * Checks selection by rank, and the column cuts built on it, against sorted copies and worked
 * values. The tests climb in layers: the Floyd-Rivest loop on an inclusive range of positions,
 * select_nth on pointers, extreme_cuts on one column, then extreme_value_columns on whole matrices
 * and the first_entries list. Selection rearranges its buffer, so inputs are copied where they are
 * needed again. use_baseline_kernels changes a setting that outlasts the call, so the tests that
 * turn it on turn it off at their end.
 */
#include "numerics/select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/cpu.h"
#include "test_support.h"

using test_support::bits;

namespace {

// A strict less-than that records its arguments.
struct recording_less {
  // The loop must take the comparison by reference, or the calls it records would be lost with the
  // copy.
  std::vector<std::pair<double, double>> calls;
  bool operator()(double a, double b)
  {
    calls.emplace_back(a, b);
    return a < b;
  }
};

std::vector<double> iota_values(int n)
{
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), 0.0);
  return v;
}

}  // namespace

TEST(FloydRivest, SampleWindowMatchesTheWorkedValues)
{
  struct window_case {
    std::int64_t k, left, right;
  };
  // For k = 100 the window reaches 15 positions down and 35 up, for k = 900 it reaches 36 down and
  // 14 up: 50 from end to end in both, leaning towards the middle of the range.
  const window_case cases[] = {{100, 85, 135}, {499, 483, 533}, {900, 864, 914}};
  for (const window_case& c : cases) {
    const sample_window w = floyd_rivest_sample_window(0, 999, c.k);
    EXPECT_EQ(w.left, c.left) << c.k;
    EXPECT_EQ(w.right, c.right) << c.k;
  }
  // Clamped at both ends.
  EXPECT_EQ(floyd_rivest_sample_window(0, 999, 0).left, 0);
  EXPECT_EQ(floyd_rivest_sample_window(0, 999, 999).right, 999);
}

TEST(FloydRivest, OnlyRangesOfMoreThan601ValuesTakeTheSampleStep)
{
  // With values equal to positions, the first comparison names the right end in use:
  // the range's own end when it partitions directly, the window's end otherwise.
  for (int size : {601, 602}) {
    std::vector<double> v = iota_values(size);
    std::reverse(v.begin(), v.end());
    // The copy keeps the values where they stood at first, since the loop moves them. All are
    // distinct, so a recorded argument points to one position: of 601 values, position 200 holds
    // 400 and position 600 holds 0.
    std::vector<double> reversed = v;
    recording_less less;
    const std::int64_t k = size / 3;
    floyd_rivest_select_loop(v.data(), 0, size - 1, k, less);
    ASSERT_FALSE(less.calls.empty());
    // For 602 values the sample is selected first, on a window small enough to be partitioned
    // directly, so its right end is the one compared first.
    const std::int64_t first_right = (size == 601) ? size - 1 : floyd_rivest_sample_window(0, size - 1, k).right;
    EXPECT_EQ(less.calls.front().first, reversed[k]) << size;
    EXPECT_EQ(less.calls.front().second, reversed[first_right]) << size;
    EXPECT_EQ(v[k], static_cast<double>(k));
  }
}

TEST(FloydRivest, PartitionsAboutTheTargetOnEveryKindOfInput)
{
  std::mt19937_64 engine(1);
  std::normal_distribution<double> normal;
  std::vector<std::pair<const char*, std::vector<double>>> inputs;
  for (int n : {2, 3, 10, 601, 602, 5000}) {
    std::vector<double> random(n);
    for (double& x : random) x = normal(engine);
    std::vector<double> sorted = random;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> reversed(sorted.rbegin(), sorted.rend());
    std::vector<double> few_values(n);
    for (double& x : few_values) x = std::floor(normal(engine));
    inputs.push_back({"random", random});
    inputs.push_back({"sorted", sorted});
    inputs.push_back({"reversed", reversed});
    inputs.push_back({"all equal", std::vector<double>(n, 4.0)});
    inputs.push_back({"few distinct", few_values});
  }
  for (const auto& [kind, values] : inputs) {
    const int n = static_cast<int>(values.size());
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (int k : {0, n / 2, n - 1, (n * 9) / 10}) {
      SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n) + " k=" + std::to_string(k));
      // Sentinels outside the range must stay untouched.
      std::vector<double> buffer{-1e300};
      buffer.insert(buffer.end(), values.begin(), values.end());
      buffer.push_back(1e300);
      std::less<double> less;
      // The bounds are inclusive and shifted by one for the sentinel: with n = 10 and k = 5 the
      // loop works on positions 1 to 10 and must put the value of rank 5 at position 6.
      floyd_rivest_select_loop(buffer.data(), 1, n, k + 1, less);
      EXPECT_EQ(buffer.front(), -1e300);
      EXPECT_EQ(buffer.back(), 1e300);
      const double at_k = buffer[k + 1];
      EXPECT_EQ(at_k, sorted[k]);
      for (int i = 1; i <= k; ++i) ASSERT_LE(buffer[i], at_k);
      for (int i = k + 2; i <= n; ++i) ASSERT_GE(buffer[i], at_k);
      // Sorting what lies between the sentinels shows that the values were only moved, with none
      // lost or doubled.
      std::vector<double> rearranged(buffer.begin() + 1, buffer.end() - 1);
      std::sort(rearranged.begin(), rearranged.end());
      EXPECT_EQ(rearranged, sorted);
    }
  }
}

TEST(FloydRivest, EndsAndStaysInItsRangeWhenValuesAreNotNumbers)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937_64 engine(2);
  std::uniform_real_distribution<double> uniform;
  for (int n : {5, 700, 3000}) {
    std::vector<double> buffer(n + 2);
    // Every less-than with a NaN is false, so the values have no consistent order for the loop to
    // find. Only its end and its bounds are checked, not the value at n / 2.
    for (double& x : buffer) x = uniform(engine) < 0.3 ? nan : uniform(engine);
    // Set after the filling, which may have put a NaN there: a NaN is not equal to itself, and the
    // check would fail.
    buffer.front() = 7.0;
    buffer.back() = 8.0;
    std::less<double> less;
    floyd_rivest_select_loop(buffer.data(), 1, n, n / 2, less);
    EXPECT_EQ(buffer.front(), 7.0);
    EXPECT_EQ(buffer.back(), 8.0);
  }
}

TEST(SelectNth, TargetAtTheEndDoesNothingAndTheLastElementIsSelectedNormally)
{
  std::vector<double> v{3, 1, 2};
  select_nth(v.data(), v.data() + 3, v.data() + 3);
  EXPECT_EQ(v, (std::vector<double>{3, 1, 2}));
  select_nth(v.data(), v.data(), v.data());  // empty run
  // Each call works on the order the one before left; a target at the last place gives the largest
  // value, one at the first place the smallest.
  select_nth(v.data(), v.data() + 2, v.data() + 3);
  EXPECT_EQ(v[2], 3.0);
  select_nth(v.data(), v.data(), v.data() + 3);
  EXPECT_EQ(v[0], 1.0);
}

TEST(ExtremeCuts, AreTheRthLargestAndSmallestAndShrinkForFewCandidates)
{
  struct cuts_case {
    std::vector<double> values;
    int r;
    double upper, lower;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equal values count separately: in the third case the four largest are 10, 9, 5 and 5, so the
  // upper cut is 5. Where r is too large it shrinks to (count + 1) / 2, so four values with r = 3
  // use r = 2 and give 6 and 4.
  const cuts_case cases[] = {
      {{5, 9, 9, 1, 1}, 1, 9, 1},
      {{3, 8, 1, 6, 0, 7, 2, 5, 4}, 4, 5, 3},
      {{0, 1, 5, 5, 5, 5, 5, 9, 10}, 4, 5, 5},
      {{4, 2, 6}, 2, 4, 4},      // 2r - 1 candidates: both cuts are the median
      {{4, 2}, 2, 4, 2},         // fewer: r becomes 1, every candidate is at a cut
      {{4, 2, 6, 8}, 3, 6, 4},   // fewer: r becomes 2
      {{7}, 5, 7, 7},
      {{}, 2, nan, nan},         // no candidate
      {{1, 2, 3}, 0, nan, nan},  // r = 0
  };
  for (const cuts_case& c : cases) {
    std::vector<double> buffer = c.values;
    const column_cuts cuts = extreme_cuts(buffer.data(), static_cast<int>(buffer.size()), c.r);
    if (std::isnan(c.upper)) {
      EXPECT_TRUE(std::isnan(cuts.upper) && std::isnan(cuts.lower));
    } else {
      EXPECT_EQ(cuts.upper, c.upper) << c.values.size() << " r=" << c.r;
      EXPECT_EQ(cuts.lower, c.lower) << c.values.size() << " r=" << c.r;
    }
  }
}

TEST(ExtremeCuts, EqualTheTwoSelectionsInPlaceBitForBitOnLargeColumns)
{
  // Large columns take the cuts from short lists where they can; every kind of column
  // must give the bits of the two selections in place.
  auto in_place = [](std::vector<double> values, int r) {
    const int count = static_cast<int>(values.size());
    // With ordered values, the r largest now fill the places from count - r on, so the second
    // selection need only search the places before them. That holds while 2r is at most count.
    select_nth(values.data(), values.data() + (count - r), values.data() + count);
    const double upper = values[count - r];
    select_nth(values.data(), values.data() + (r - 1), values.data() + (count - r));
    // Bits are returned because == takes 0.0 and -0.0 for equal and a NaN for unequal to itself.
    return std::pair{bits(upper), bits(values[r - 1])};
  };
  std::mt19937_64 g(11);
  std::normal_distribution<double> normal;
  const int n = 100'003;
  std::vector<std::pair<std::string, std::vector<double>>> columns;
  auto column = [&](const std::string& name, auto value) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = value(i);
    columns.emplace_back(name, v);
  };
  column("normal", [&](int) { return normal(g); });
  column("ascending", [](int i) { return i * 0.5; });
  column("descending", [](int i) { return -i * 0.5; });
  column("four values", [&](int) { return static_cast<double>(g() % 4); });
  column("constant", [](int) { return 2.5; });
  // Only 1001 of the rows can be other than zero, so with r = 6000 both cuts fall among the zeros,
  // whose sign depends on where the selection moves them.
  column("signed zeros at the cuts", [&](int i) { return i % 100 == 0 ? normal(g) : (g() % 2 ? 0.0 : -0.0); });
  column("one not a number", [&](int i) { return i == n / 3 ? std::nan("") : normal(g); });
  column("heavy tails", [&](int) { const double z = normal(g); return z * z * z * z * z; });
  for (bool baseline : {false, true}) {
    use_baseline_kernels(baseline);
    for (const auto& [name, values] : columns)
      for (int r : {1, 125, 6000}) {
        std::vector<double> buffer = values;
        const column_cuts cuts = extreme_cuts(buffer.data(), n, r);
        EXPECT_EQ(std::pair(bits(cuts.upper), bits(cuts.lower)), in_place(values, r))
            << name << ", r " << r << (baseline ? ", baseline" : "");
      }
  }
  use_baseline_kernels(false);
}

TEST(ExtremeValueColumns, CopyEveryRowOfEveryColumnAtAnyWidthAndStride)
{
  for (bool baseline : {false, true}) {
    use_baseline_kernels(baseline);
    for (int p : {1, 3, 4, 7, 9})
      for (int rows : {1, 3, 4, 9, 10}) {
        const int stride = p + 2;  // rows with room after them
        std::vector<double> X(static_cast<std::size_t>(rows) * stride);
        // Every entry is distinct, so a wrong row, column or stride shows: with p = 3 the stride
        // is 5, and column 1 of row 2 must be X[11] = 11.5.
        for (std::size_t e = 0; e < X.size(); ++e) X[e] = 0.5 + static_cast<double>(e);
        const extreme_value_columns columns(X.data(), stride, rows, p);
        for (int j = 0; j < p; ++j)
          for (int q = 0; q < rows; ++q)
            ASSERT_EQ(columns.column(j)[q], X[static_cast<std::size_t>(q) * stride + j])
                << "p " << p << ", rows " << rows << ", column " << j << ", row " << q << (baseline ? ", baseline" : "");
      }
  }
  use_baseline_kernels(false);
}

TEST(ExtremeValueColumns, SelectionIsTheSameOnEveryKernelWhetherFewOrManyRowsJoin)
{
  // r = 20 takes the short lists and the classification that writes only where rows
  // join; r = 2000 the selection in place and the one that writes every four rows.
  const int n = 60'001, p = 5;
  std::mt19937_64 g(5);
  std::normal_distribution<double> normal;
  std::vector<double> X(static_cast<std::size_t>(n) * p);
  for (double& x : X) x = normal(g);
  for (int r : {20, 2000}) {
    struct outcome {
      std::vector<bool> selected;
      std::vector<double> upper, lower;
      std::vector<int> group;
      bool operator==(const outcome&) const = default;
    };
    auto select_with = [&](bool baseline) {
      use_baseline_kernels(baseline);
      outcome o{std::vector<bool>(n, false), std::vector<double>(p), std::vector<double>(p), std::vector<int>(n, -1)};
      o.selected[7] = true;  // a row taken before the selection
      extreme_value_columns(X.data(), p, n, p).select(o.selected, r, o.upper, o.lower, &o.group);
      use_baseline_kernels(false);
      return o;
    };
    const outcome wide = select_with(false);
    EXPECT_TRUE(wide == select_with(true)) << "r " << r;
    // Each column adds r rows at either end that no earlier column took, and row 7 was there
    // before: 201 rows for r = 20 and 20001 for r = 2000.
    EXPECT_EQ(std::count(wide.selected.begin(), wide.selected.end(), true), 1 + 2 * r * p) << "r " << r;
  }
}

TEST(ExtremeValueColumns, SelectionOnThreadsGivesTheOneThreadResultsOnEveryKindOfColumn)
{
  // Rows enough for eight threads; columns whose cuts come from short lists, from the
  // selection in place, or from lists that fall into one chunk (rows in order).
  const int n = 270'001;
  std::mt19937_64 g(13);
  std::normal_distribution<double> normal;
  const std::vector<std::function<double(int)>> kinds = {
      [&](int) { return normal(g); },
      [](int i) { return i * 0.5; },
      [&](int) { return static_cast<double>(g() % 4); },
      [&](int i) { return i % 100 == 0 ? normal(g) : (g() % 2 ? 0.0 : -0.0); },
      [&](int i) { return i == n / 3 ? std::nan("") : normal(g); },
      [&](int) { const double z = normal(g); return z * z * z * z * z; },
  };
  const int p = static_cast<int>(kinds.size());
  std::vector<double> X(static_cast<std::size_t>(n) * p);
  // The generators share g, and filling the matrix row by row fixes the order of the draws. X is
  // filled once, so each run sees the same values.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j) X[static_cast<std::size_t>(i) * p + j] = kinds[j](i);
  struct outcome {
    std::vector<bool> selected;
    // Cuts are kept as bits, so a NaN cut equals the same NaN and 0.0 differs from -0.0.
    std::vector<std::uint64_t> upper, lower;
    std::vector<int> group;
    bool operator==(const outcome&) const = default;
  };
  for (int r : {20, 3000})
    for (bool baseline : {false, true}) {
      use_baseline_kernels(baseline);
      auto select_on = [&](int threads) {
        outcome o{std::vector<bool>(n, false), {}, {}, std::vector<int>(n, -1)};
        o.selected[11] = true;  // a row taken before the selection
        std::vector<double> upper(p), lower(p);
        extreme_value_columns(X.data(), p, n, p, threads).select(o.selected, r, upper, lower, &o.group, threads);
        o.upper = bits(upper);
        o.lower = bits(lower);
        return o;
      };
      // The reference is made anew for each r and kernel setting, so the threaded runs are
      // compared with one thread on the same kernels.
      const outcome one = select_on(1);
      for (int threads : {3, 8})
        EXPECT_TRUE(select_on(threads) == one) << "r " << r << ", " << threads << " threads" << (baseline ? ", baseline" : "");
    }
  use_baseline_kernels(false);
}

TEST(FirstEntries, KeepTheFirstUnderTheOrderEachWithItsValues)
{
  struct entry {
    double value;
    std::size_t slot;
  };
  struct before {
    bool operator()(const entry& a, const entry& b) const { return a.value < b.value; }
  };
  struct list_case {
    std::size_t capacity, room;
  };
  // Trimmed at every second offer, several times, and never before the end.
  for (const list_case c : {list_case{1, 2}, list_case{10, 13}, list_case{10, 1000}}) {
    SCOPED_TRACE(std::to_string(c.capacity) + " of room " + std::to_string(c.room));
    first_entries<entry, before> list;
    // 0 .. 99 in a scrambled order, each with the values (v, -v).
    for (int i = 0; i < 100; ++i) {
      // 37 and 100 share no factor, so i * 37 % 100 takes each value from 0 to 99 once: 0, 37, 74,
      // 11 and so on.
      const entry e{static_cast<double>(i * 37 % 100), 0};
      if (!list.admits(e)) continue;
      list.add(e, c.capacity, c.room, 2, [&](double* to) {
        to[0] = e.value;
        to[1] = -e.value;
      });
    }
    // The list may hold more than capacity until now; with room 1000 the 100 offers never fill it,
    // and this call does all the trimming.
    list.keep_first(c.capacity);
    std::vector<double> kept;
    for (const entry& e : list.kept) {
      kept.push_back(e.value);
      EXPECT_EQ(list.values_of(e, 2)[0], e.value);
      EXPECT_EQ(list.values_of(e, 2)[1], -e.value);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<double> first(c.capacity);
    std::iota(first.begin(), first.end(), 0.0);
    EXPECT_EQ(kept, first);
    EXPECT_TRUE(list.barred);
    // The bar is the last entry kept under the order: with capacity 10 the list holds 0 to 9 and
    // the bar is 9.
    EXPECT_EQ(list.bar.value, static_cast<double>(c.capacity - 1));
  }
}
