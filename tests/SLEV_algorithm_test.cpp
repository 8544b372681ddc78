/*
 * Checks sampling by leverage from the scores to the final fit. compute() turns the data into
 * leverages and cumulative probabilities, select() looks uniform numbers up in these to flag
 * distinct rows, and solve() fits the flagged rows; Execute() runs the whole sequence. The
 * randomness comes from the clock handed to the constructor, not from the shared stream, so a
 * fixed clock makes a fit repeatable. The row lookup exists in two forms, find_index and
 * row_search, which must agree on every number tried here.
 */
#include "estimators/SLEV_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "test_support.h"

using test_support::bits;
using test_support::draws_made_by;

namespace {

// Constant clocks stand in for real time: two fits given the same one draw the same rows, and the
// two values differ so that the draws can differ.
std::int64_t clock_a() { return 1000; }
std::int64_t clock_b() { return 2000; }

}  // namespace

TEST(SlevEstimator, StudySizesDrawExactlyKDistinctRowsWithLeveragesSummingToP1)
{
  the_Data data = test_support::random_data(191084, 8);
  const the_Data before = data;
  SLEV_algorithm fit(&data, 23885, clock_a);
  long long draws = draws_made_by([&] {
    fit.compute();
    fit.select();
  });
  EXPECT_EQ(draws, 0);  // the shared stream is untouched
  EXPECT_NEAR(fit.leverage_sum, 9.0, 1e-9);
  EXPECT_EQ(std::count(fit.selected.begin(), fit.selected.end(), true), 23885);
  EXPECT_NEAR(fit.cumulative_probabilities.back(), 1.0, 1e-12);
  const std::vector<double> beta = fit.solve();
  for (double b : beta) EXPECT_NEAR(b, 1.0, 0.1);
  EXPECT_EQ(bits(data.X.entries), bits(before.X.entries));
  EXPECT_EQ(bits(data.y), bits(before.y));
}

TEST(SlevEstimator, PinnedClockRepeatsTheRowsAndAnotherClockChangesThem)
{
  the_Data data = test_support::random_data(2000, 3);
  SLEV_algorithm a(&data, 200, clock_a);
  SLEV_algorithm b(&data, 200, clock_a);
  SLEV_algorithm c(&data, 200, clock_b);
  const std::vector<double> beta_a = a.Execute();
  EXPECT_EQ(bits(b.Execute()), bits(beta_a));
  EXPECT_NE(bits(c.Execute()), bits(beta_a));
  // The probabilities depend on the data alone, so another clock leaves their bits unchanged and
  // moves only the rows flagged.
  EXPECT_EQ(bits(a.probabilities), bits(c.probabilities));
  EXPECT_NE(a.selected, c.selected);
}

TEST(SlevEstimator, WithoutPredictorsSamplesUniformlyAndFitsTheMeanOfTheDrawnResponses)
{
  the_Data data(100, 0);
  for (int i = 0; i < 100; ++i) data.y[i] = i * 0.5;
  SLEV_algorithm fit(&data, 10, clock_a);
  const std::vector<double> beta = fit.Execute();
  // With the intercept as the only column, each of the 100 rows has leverage 1/100, so sampling by
  // leverage becomes uniform.
  for (double p : fit.probabilities) EXPECT_NEAR(p, 0.01, 1e-15);
  double sum = 0;
  for (int i = 0; i < 100; ++i)
    if (fit.selected[i]) sum += data.y[i];
  ASSERT_EQ(beta.size(), 1u);
  EXPECT_NEAR(beta[0], sum / 10, 1e-12);
}

TEST(SlevEstimator, FindIndexReturnsTheFirstCumulativeValueAboveU)
{
  struct search_case {
    std::vector<double> cumulative;
    double u;
    int row;
  };
  const search_case cases[] = {
      {{1.0}, 0.0, 0},
      {{1.0}, 0.99, 0},
      {{1.0}, 5.0, 0},
      {{0.3, 1.0}, 0.1, 0},
      {{0.3, 1.0}, 0.3, 1},  // equal to a boundary: the next row
      {{0.3, 1.0}, 0.7, 1},
      {{0.2, 0.4, 0.6, 0.8, 0.999}, 0.4, 2},
      {{0.2, 0.4, 0.6, 0.8, 0.999}, 0.0, 0},
      {{0.2, 0.4, 0.6, 0.8, 0.999}, 0.9995, 4},  // at or above the last value: the last row
      {{0.2, 0.4, 0.6, 0.8, 0.999}, 0.999, 4},
      {{0.2, 0.2, 0.2, 0.5, 1.0}, 0.2, 3},       // rows of probability 0 are skipped
  };
  for (const search_case& c : cases) {
    the_Data data(static_cast<int>(c.cumulative.size()), 1);
    SLEV_algorithm fit(&data, 1);
    // The table is set by hand in place of compute(), which is why the data set is built with as
    // many rows as the case has values.
    fit.cumulative_probabilities = c.cumulative;
    EXPECT_EQ(fit.find_index(c.u), c.row) << c.u;
  }
}

TEST(SlevEstimator, SingularDataReturnsNaNWithoutDrawing)
{
  the_Data constant = test_support::random_data(500, 2);
  for (int i = 0; i < 500; ++i) constant.X.entries[i * 2 + 1] = 3.0;
  the_Data duplicated = test_support::random_data(500, 3);
  for (int i = 0; i < 500; ++i) duplicated.X.entries[i * 3 + 2] = duplicated.X.entries[i * 3];
  the_Data zeros(500, 3);
  the_Data empty(0, 3);
  // A constant column repeats the intercept, a copied column repeats its source, and zeros or no
  // rows leave nothing to invert. All four must end in p + 1 NaNs with no row flagged.
  for (the_Data* data : {&constant, &duplicated, &zeros, &empty}) {
    SLEV_algorithm fit(data, 50, clock_a);
    const std::vector<double> beta = fit.Execute();
    ASSERT_EQ(beta.size(), static_cast<std::size_t>(data->p + 1));
    for (double b : beta) EXPECT_TRUE(std::isnan(b));
    EXPECT_EQ(std::count(fit.selected.begin(), fit.selected.end(), true), 0);
  }
}

TEST(SlevEstimator, MoreRowsRequestedThanThereAreTakesEveryRow)
{
  the_Data data = test_support::random_data(30, 2);
  SLEV_algorithm fit(&data, 1000, clock_a);
  // k is cut to the row count in the constructor; drawing distinct rows could not reach 1000 out
  // of 30.
  EXPECT_EQ(fit.k, 30);
  fit.Execute();
  EXPECT_EQ(std::count(fit.selected.begin(), fit.selected.end(), true), 30);
}

TEST(SlevEstimator, NoRowRequestedFitsNaN)
{
  the_Data data = test_support::random_data(30, 2);
  SLEV_algorithm fit(&data, 0, clock_a);
  for (double b : fit.Execute()) EXPECT_TRUE(std::isnan(b));
}

TEST(SlevEstimator, BlockedRowSearchAgreesWithFindIndexOnCumulativeProbabilities)
{
  the_Data data = test_support::random_data(1000, 3);
  for (int i = 0; i < 1000; i += 17) data.X.entries[i * 3] = 40.0;  // a few rows of high leverage
  SLEV_algorithm fit(&data, 10, clock_a);
  fit.compute();
  std::vector<double> us{0.0, std::nextafter(1.0, 0.0), fit.cumulative_probabilities.back(), 1.0};
  // Numbers equal to a table entry are where "above" and "at or above" give different rows, so
  // random numbers alone would hardly test them.
  for (int i = 0; i < 1000; i += 7) us.push_back(fit.cumulative_probabilities[i]);  // boundaries
  minimal_standard g(5);
  for (int i = 0; i < 20000; ++i) us.push_back(g.uniform());
  const SLEV_algorithm::row_search search(fit.cumulative_probabilities);
  for (double u : us) ASSERT_EQ(search.find(u), fit.find_index(u)) << u;
  // Rows of probability zero, between and at the ends.
  the_Data steps_data(200, 1);
  SLEV_algorithm steps_fit(&steps_data, 1);
  // Integer division gives runs of ten equal entries, 0 for rows 0 to 9, 0.05 for rows 10 to 19,
  // and so on. Thus u = 0 finds row 10 and u = 0.07 finds row 20.
  for (int i = 0; i < 200; ++i) steps_fit.cumulative_probabilities[i] = (i / 10) * 0.05;
  const SLEV_algorithm::row_search steps(steps_fit.cumulative_probabilities);
  for (double u : {0.0, 0.05, 0.07, 0.5, 0.95, 0.96, 1.0}) ASSERT_EQ(steps.find(u), steps_fit.find_index(u)) << u;
}
