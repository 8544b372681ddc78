#include "estimators/IBOSS_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "test_support.h"

using test_support::bits;
using test_support::data_from_columns;

namespace {

std::vector<int> selected_rows(const IBOSS_algorithm& fit)
{
  std::vector<int> rows;
  for (int i = 0; i < fit.n; ++i)
    if (fit.selected[i]) rows.push_back(i);
  return rows;
}

}  // namespace

TEST(IbossSelection, TiesAtACutTakeEveryEqualValue)
{
  the_Data data = data_from_columns({5, 9, 9, 1, 1}, {0, 0, 0, 0, 0});
  IBOSS_algorithm fit(&data, 2);
  EXPECT_EQ(fit.r, 1);
  fit.select();
  EXPECT_EQ(selected_rows(fit), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(fit.upper_threshold[0], 9.0);
  EXPECT_EQ(fit.lower_threshold[0], 1.0);
}

TEST(IbossSelection, StudySizesTakeTwoRRowsPerColumnOnDistinctValues)
{
  the_Data data = test_support::random_data(191084, 8);
  const the_Data before = data;
  IBOSS_algorithm fit(&data, 23885);
  EXPECT_EQ(fit.r, 1492);
  fit.select();
  EXPECT_EQ(std::count(fit.selected.begin(), fit.selected.end(), true), 23872);
  fit.select();  // repeatable
  EXPECT_EQ(std::count(fit.selected.begin(), fit.selected.end(), true), 23872);
  EXPECT_EQ(bits(data.X.entries), bits(before.X.entries));
  EXPECT_EQ(bits(data.y), bits(before.y));
}

TEST(IbossSelection, PermutingTheRowsPermutesTheSelection)
{
  the_Data data = test_support::random_data(3000, 3);
  for (int i = 0; i < 3000; i += 7) data.X.entries[i * 3 + 1] = 0.5;  // ties too
  the_Data permuted = data;
  std::vector<int> order(3000);
  for (int i = 0; i < 3000; ++i) order[i] = (i * 1237) % 3000;  // 1237 is prime to 3000
  for (int i = 0; i < 3000; ++i) {
    permuted.y[i] = data.y[order[i]];
    for (int j = 0; j < 3; ++j) permuted.X.entries[i * 3 + j] = data.X.entries[order[i] * 3 + j];
  }
  IBOSS_algorithm a(&data, 300);
  IBOSS_algorithm b(&permuted, 300);
  a.select();
  b.select();
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(b.selected[i], a.selected[order[i]]) << i;
  EXPECT_EQ(a.upper_threshold, b.upper_threshold);
  EXPECT_EQ(a.lower_threshold, b.lower_threshold);
}

TEST(IbossSelection, ARowTakenByOneColumnIsNoCandidateForTheNext)
{
  // Column 0 takes rows 0 (max) and 1 (min); their column-1 extremes must not count.
  the_Data data = test_support::data_from_rows(2, {{0, 10, 100}, {0, -10, -100}, {0, 1, 5}, {0, 2, 1}, {0, 3, 3}});
  IBOSS_algorithm fit(&data, 4);
  ASSERT_EQ(fit.r, 1);
  fit.select();
  EXPECT_EQ(fit.upper_threshold[1], 5.0);
  EXPECT_EQ(fit.lower_threshold[1], 1.0);
  EXPECT_EQ(selected_rows(fit), (std::vector<int>{0, 1, 2, 3}));
}

TEST(IbossSelection, ValuesThatAreNotNumbersAreNeverChosen)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  the_Data data = data_from_columns({nan, 3, 1, 2, nan, 5}, {0, 0, 0, 0, 0, 0});
  IBOSS_algorithm fit(&data, 2);
  fit.select();
  EXPECT_FALSE(fit.selected[0]);
  EXPECT_FALSE(fit.selected[4]);
}

TEST(IbossSelection, FewerThanTwoRCandidatesTakeEveryRemainingCandidate)
{
  // r = 2. Column 0 ties at its lower cut take seven rows; column 1 then has two
  // candidates (rows 7 and 8) or none, and takes all it has.
  the_Data some = test_support::data_from_rows(
      2, {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5}, {0, 5, 6}, {0, 9, 7}, {0, 3, 8}, {0, 4, 9}});
  IBOSS_algorithm fit(&some, 8);
  ASSERT_EQ(fit.r, 2);
  fit.select();
  EXPECT_EQ(selected_rows(fit), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  the_Data none = test_support::data_from_rows(2, {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 5, 4}, {0, 9, 5}});
  IBOSS_algorithm all_taken(&none, 8);
  all_taken.select();
  EXPECT_EQ(selected_rows(all_taken).size(), 5u);
  EXPECT_TRUE(std::isnan(all_taken.upper_threshold[1]));
}

TEST(IbossSelection, NoRowsPerColumnOrNoPredictorsSelectNothingAndFitNaN)
{
  the_Data one_column = data_from_columns({1, 2, 3}, {1, 2, 3});
  IBOSS_algorithm r_zero(&one_column, 1);
  EXPECT_EQ(r_zero.r, 0);
  for (double b : r_zero.Execute()) EXPECT_TRUE(std::isnan(b));
  EXPECT_EQ(std::count(r_zero.selected.begin(), r_zero.selected.end(), true), 0);

  the_Data no_predictors(4, 0);
  IBOSS_algorithm p_zero(&no_predictors, 10);
  EXPECT_EQ(p_zero.r, 0);
  const std::vector<double> beta = p_zero.Execute();
  ASSERT_EQ(beta.size(), 1u);
  EXPECT_TRUE(std::isnan(beta[0]));
}

TEST(IbossFit, WorkedExampleAndItsAdjustedIntercept)
{
  the_Data data = data_from_columns({0, 1, 2}, {1, 4, 5});
  IBOSS_algorithm fit(&data, 2);
  fit.select();
  EXPECT_EQ(selected_rows(fit), (std::vector<int>{0, 2}));
  fit.compute();
  EXPECT_EQ(fit.XtX.entries, (std::vector<double>{2, 0, 2, 4}));
  EXPECT_EQ(fit.Xty, (std::vector<double>{6, 10}));

  IBOSS_algorithm plain(&data, 2);
  EXPECT_EQ(plain.Execute(), (std::vector<double>{1, 2}));
  IBOSS_algorithm adjusted(&data, 2);
  const std::vector<double> beta = adjusted.Execute_adjust();
  EXPECT_EQ(bits(beta[0]), bits(1.3333333333333335));
  EXPECT_EQ(beta[1], 2.0);
}

TEST(IbossFit, AdjustedFitKeepsTheSlopesBitForBitAndLeavesTheDataAlone)
{
  the_Data data = test_support::random_data(5000, 8);
  const the_Data before = data;
  IBOSS_algorithm plain(&data, 800);
  IBOSS_algorithm adjusted(&data, 800);
  const std::vector<double> a = plain.Execute();
  const std::vector<double> b = adjusted.Execute_adjust();
  std::vector<std::uint64_t> slopes_a = bits(a);
  std::vector<std::uint64_t> slopes_b = bits(b);
  EXPECT_NE(slopes_a[0], slopes_b[0]);
  slopes_a.erase(slopes_a.begin());
  slopes_b.erase(slopes_b.begin());
  EXPECT_EQ(slopes_a, slopes_b);
  EXPECT_EQ(bits(data.X.entries), bits(before.X.entries));
  EXPECT_EQ(bits(data.y), bits(before.y));
}

TEST(IbossFit, CenteredPredictorsMakeTheAdjustedInterceptTheMeanResponse)
{
  the_Data data = test_support::data_from_rows(1, {{1, -2}, {2, -1}, {4, 0}, {3, 1}, {5, 2}});
  IBOSS_algorithm fit(&data, 2);
  EXPECT_EQ(fit.Execute_adjust()[0], 15.0 / 5.0);
}

// ---- The exact tie rule ----------------------------------------------------------

namespace {

// n rows of p predictors whose values are rounded to `levels` distinct values a
// column (many ties at every cut), or left distinct with levels = 0.
the_Data rounded_data(int n, int p, int levels, std::uint64_t seed)
{
  the_Data data = test_support::random_data(n, p, seed);
  if (levels > 0)
    for (double& v : data.X.entries) v = std::floor(v * levels) / levels;
  return data;
}

std::vector<int> exact_selection(the_Data& data, int k, std::uint64_t seed, int threads = 1)
{
  IBOSS_algorithm fit(&data, k, threads, tie_rule::exact, seed_source::fixed(seed));
  fit.select();
  return selected_rows(fit);
}

}  // namespace

TEST(IbossExactTies, OnDistinctValuesTheTwoRulesChooseTheSameRowsAndCuts)
{
  struct shape {
    int n, p, k;
  };
  // Few and many candidates a column, a column with fewer than 2r left, and the
  // sizes of the threaded passes.
  for (const shape& s : {shape{50, 1, 2}, shape{300, 3, 40}, shape{40, 4, 60}, shape{20000, 8, 2000},
                         shape{200003, 5, 3000}}) {
    SCOPED_TRACE(std::to_string(s.n) + " rows of " + std::to_string(s.p) + ", k " + std::to_string(s.k));
    the_Data data = rounded_data(s.n, s.p, 0, 41);
    IBOSS_algorithm all(&data, s.k, 4);
    all.select();
    IBOSS_algorithm exact(&data, s.k, 4, tie_rule::exact, seed_source::fixed(9));
    exact.select();
    EXPECT_EQ(exact.selected, all.selected);
    EXPECT_EQ(bits(exact.upper_threshold), bits(all.upper_threshold));
    EXPECT_EQ(bits(exact.lower_threshold), bits(all.lower_threshold));
    EXPECT_EQ(bits(exact.Execute()), bits(all.Execute()));
  }
}

TEST(IbossExactTies, WithTiesEveryColumnTakesExactlyRASideAndASeedRepeatsTheChoice)
{
  struct tie_case {
    int n, p, k, levels;
  };
  // Two values a column (a 0/1 column), a few, and many with some ties.
  for (const tie_case& c : {tie_case{5000, 3, 600, 2}, tie_case{20000, 8, 2000, 7}, tie_case{60000, 5, 1000, 500}}) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels");
    the_Data data = rounded_data(c.n, c.p, c.levels, 43);
    const the_Data before = data;
    IBOSS_algorithm all(&data, c.k);
    all.select();
    const int r = (c.k / 2) / c.p;
    EXPECT_GT(all.rows_used(), 2 * r * c.p);  // the fixture has ties beyond the needs

    IBOSS_algorithm exact(&data, c.k, 1, tie_rule::exact, seed_source::fixed(5));
    exact.select();
    EXPECT_EQ(exact.rows_used(), 2 * r * c.p);
    // The first column's cuts come from the same candidates under both rules.
    EXPECT_EQ(bits(exact.upper_threshold[0]), bits(all.upper_threshold[0]));
    EXPECT_EQ(bits(exact.lower_threshold[0]), bits(all.lower_threshold[0]));
    const std::vector<int> rows = selected_rows(exact);
    EXPECT_EQ(exact_selection(data, c.k, 5), rows);
    EXPECT_EQ(exact_selection(data, c.k, 5, 4), rows);  // on any number of threads
    EXPECT_NE(exact_selection(data, c.k, 6), rows);
    EXPECT_EQ(bits(data.X.entries), bits(before.X.entries));
  }
}

TEST(IbossExactTies, TheTiedRowsTakenFollowThePartialShuffleOfTheGenerator)
{
  // r = 1 on 5, 9, 9, 1, 1: one 9 and one 1. The first draw picks among the 9s (rows 1
  // and 2), the second among the 1s (rows 3 and 4).
  the_Data data = data_from_columns({5, 9, 9, 1, 1}, {0, 0, 0, 0, 0});
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    splitmix64 generator(seed);
    const int upper = 1 + static_cast<int>(generator.below(2));
    const int lower = 3 + static_cast<int>(generator.below(2));
    EXPECT_EQ(exact_selection(data, 2, seed), (std::vector<int>{std::min(upper, lower), std::max(upper, lower)}))
        << seed;
  }
  // One value at both cuts: the ties of both sides come from one list, 2r of them.
  the_Data flat = data_from_columns({3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(exact_selection(flat, 4, 2).size(), 4u);
}

TEST(IbossExactTies, WhichTiedRowAColumnTakesChangesTheNextColumnsCandidates)
{
  // Column 0 ties rows 0 and 1 at its upper cut (r = 1) and takes one of them, and row
  // 2 at its lower cut. Column 1 then takes row 1's 8 when row 0 was taken, and row 5's
  // 7 otherwise; row 4's 1 either way.
  the_Data data =
      test_support::data_from_rows(2, {{0, 9, 4}, {0, 9, 8}, {0, 0, 6}, {0, 5, 5}, {0, 5, 1}, {0, 5, 7}});
  bool saw_row_0 = false, saw_row_1 = false;
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    const std::vector<int> rows = exact_selection(data, 4, seed);
    ASSERT_EQ(rows.size(), 4u) << seed;
    const bool took_0 = rows[0] == 0;
    saw_row_0 |= took_0;
    saw_row_1 |= !took_0;
    const std::vector<int> expected = took_0 ? std::vector<int>{0, 1, 2, 4} : std::vector<int>{1, 2, 4, 5};
    EXPECT_EQ(rows, expected) << seed;
  }
  EXPECT_TRUE(saw_row_0 && saw_row_1);
}

TEST(IbossExactTies, EveryTiedRowIsTakenAsOftenWhereverItStands)
{
  // Four rows tie at the upper cut, which needs two of them: over many seeds each is
  // taken half the time, the first row as often as the last.
  the_Data data = data_from_columns({7, 0, 7, 3, 7, 2, 7, 1}, std::vector<double>(8, 0.0));
  const int seeds = 4000;
  std::vector<int> taken(8, 0);
  for (int seed = 1; seed <= seeds; ++seed)
    for (int row : exact_selection(data, 4, static_cast<std::uint64_t>(seed))) ++taken[row];
  for (int row : {0, 2, 4, 6}) EXPECT_NEAR(taken[row] / static_cast<double>(seeds), 0.5, 0.04) << row;
  EXPECT_EQ(taken[1], seeds);  // 0 and 1, the two smallest, every time
  EXPECT_EQ(taken[7], seeds);
}

TEST(IbossExactTies, TheSmallestKOfTheTableFitsUnderEitherRule)
{
  for (int p : {1, 2, 3, 5}) {
    const int k = IBOSS_algorithm::minimum_k(p);
    for (tie_rule ties : {tie_rule::all, tie_rule::exact}) {
      SCOPED_TRACE(std::to_string(p) + " predictors, rule " + (ties == tie_rule::all ? "all" : "exact"));
      // The first column a 0/1 one, the others distinct.
      the_Data data = test_support::random_data(400, p, 47);
      for (int i = 0; i < data.n; ++i) data.X.entries[static_cast<std::size_t>(i) * p] = i % 2;
      IBOSS_algorithm fit(&data, k, 1, ties, seed_source::fixed(3));
      const std::vector<double> beta = fit.Execute();
      EXPECT_EQ(fit.r, 1);
      EXPECT_GE(fit.rows_used(), p + 1);
      if (ties == tie_rule::exact) {
        EXPECT_EQ(fit.rows_used(), 2 * p);
      }
      for (double b : beta) EXPECT_TRUE(std::isfinite(b));
    }
  }
}
