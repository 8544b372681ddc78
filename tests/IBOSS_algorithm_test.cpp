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
