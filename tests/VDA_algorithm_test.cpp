/*
 * Checks an estimator that cuts the rows into 2p equal blocks and fits a line through their means.
 * The tests pin three things apart: the numbers from the blocks, the count of random draws a run
 * takes, and the output when blocks are empty. A run draws n - 1 times for its permutation even
 * though the coefficients do not depend on it, so code that shares the stream relies on that
 * count.
 */
#include "estimators/VDA_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support.h"

using test_support::bits;
using test_support::captured_stdout;
using test_support::data_from_columns;
using test_support::draws_made_by;


TEST(VdaEstimator, WorkedExampleFitsTheLineThroughTheTwoBlockMeans)
{
  // With n = 9 and p = 1 the block size is (9/2)/1 = 4, so two blocks cover rows 0 to 7 and the
  // odd ninth row (50, 0) must have no effect.
  the_Data data = data_from_columns({0, 1, 2, 3, 4, 5, 6, 7, 50}, {1, 1, 2, 4, 5, 5, 6, 8, 0});
  VDA_algorithm fit(&data);
  EXPECT_EQ(fit.r, 4);
  std::vector<double> beta;
  EXPECT_EQ(draws_made_by([&] {
              fit.select_and_average();
              fit.compute();
              // Only the lower triangle is filled. The block means are (1.5, 2) and (5.5, 6), so
              // the last entry is 4 * 1.5 * 1.5 + 4 * 5.5 * 5.5 = 130, and the line has slope 4/4
              // = 1 and intercept 0.5.
              EXPECT_EQ(fit.XtX.entries, (std::vector<double>{8, 0, 28, 130}));
              EXPECT_EQ(fit.Xty, (std::vector<double>{32, 144}));
              beta = fit.solve();
            }),
            8);
  EXPECT_EQ(beta, (std::vector<double>{0.5, 1}));
}

TEST(VdaEstimator, TooFewRowsForAGroupReportsEveryGroupOddSetFirst)
{
  the_Data data = test_support::random_data(15, 8);
  VDA_algorithm fit(&data);
  // (15/2)/8 is 7/8, which integer division makes 0, so all 2 * 8 = 16 groups are empty.
  EXPECT_EQ(fit.r, 0);
  captured_stdout out;
  std::vector<double> beta;
  EXPECT_EQ(draws_made_by([&] { beta = fit.Execute(); }), 14);
  EXPECT_EQ(out.str(), [] {
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "No averaging data ???\n";
    return sixteen;
  }());
  ASSERT_EQ(beta.size(), 9u);
  for (double b : beta) EXPECT_TRUE(std::isnan(b));
}

TEST(VdaEstimator, ExplainedEmptyBlocksGiveNanAndOneLineAndStillDrawThePermutation)
{
  the_Data data = test_support::random_data(15, 8);
  std::ostringstream lines;
  // With this rule the explanation goes once to the given stream and standard output stays empty.
  VDA_algorithm fit(&data, process_stream(), lines, empty_group_rule{true, nullptr});
  captured_stdout out;
  std::vector<double> beta;
  EXPECT_EQ(draws_made_by([&] { beta = fit.Execute(); }), 14);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(lines.str(), "VDA: no estimate: its 2p = 16 blocks have (n/2)/p = 0 rows, 15 rows being fewer than 2p\n");
  ASSERT_EQ(beta.size(), 9u);
  for (double b : beta) EXPECT_TRUE(std::isnan(b));

  the_Data enough = test_support::random_data(200, 3);
  std::ostringstream none;
  // Where blocks have rows, the rule must change neither the bits of the result nor print a line.
  VDA_algorithm study(&enough), explained(&enough, process_stream(), none, empty_group_rule{true, nullptr});
  EXPECT_EQ(bits(explained.Execute()), bits(study.Execute()));
  EXPECT_EQ(none.str(), "");
}

TEST(VdaEstimator, StudySizesUseSixteenBlocksAndLeaveTheLastTwelveRowsOut)
{
  the_Data data = test_support::random_data(191084, 8);
  const the_Data before = data;
  VDA_algorithm fit(&data);
  // 191084/2 = 95542 and 95542/8 gives 11942, so 16 * 11942 = 191072 rows are used.
  EXPECT_EQ(fit.r, 11942);
  std::vector<double> beta;
  EXPECT_EQ(draws_made_by([&] { beta = fit.Execute(); }), 191083);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(fit.odd_count[i], 11942);
    EXPECT_EQ(fit.even_count[i], 11942);
  }
  EXPECT_EQ(bits(data.X.entries), bits(before.X.entries));
  EXPECT_EQ(bits(data.y), bits(before.y));

  // Extreme values in the twelve unused rows would shift the coefficients if one of those rows
  // entered a block.
  for (int q = 191072; q < 191084; ++q) {
    data.y[q] = 1e6;
    data.X.entries[q * 8 + 3] = -1e6;
  }
  VDA_algorithm changed(&data);
  EXPECT_EQ(bits(changed.Execute()), bits(beta));
}

TEST(VdaEstimator, CoefficientsDoNotDependOnTheStreamButTheDrawsAdvanceIt)
{
  the_Data data = test_support::random_data(1000, 3);
  seed_rand(1);
  VDA_algorithm first(&data);
  const std::vector<double> a = first.Execute();
  seed_rand(2);
  VDA_algorithm second(&data);
  EXPECT_EQ(bits(second.Execute()), bits(a));
  EXPECT_EQ(draws_made_by([&] { VDA_algorithm(&data).Execute(); }), 999);
  the_Data one_row = test_support::random_data(1, 3);
  EXPECT_EQ(draws_made_by([&] { VDA_algorithm(&one_row).Execute(); }), 0);
}

TEST(VdaEstimator, NoPredictorsNeedNoDivisionByZero)
{
  // With p = 0 the block size cannot come from dividing by p. It must be 0, leaving a lone NaN
  // intercept.
  the_Data data(6, 0);
  VDA_algorithm fit(&data);
  EXPECT_EQ(fit.r, 0);
  const std::vector<double> beta = fit.Execute();
  ASSERT_EQ(beta.size(), 1u);
  EXPECT_TRUE(std::isnan(beta[0]));
}
