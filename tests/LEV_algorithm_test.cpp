/*
 * Checks leverage-based row sampling on three levels: the probabilities against hand-worked
 * values, the fitted coefficients against a weighted least-squares solve rebuilt in the test, and
 * the outcome when the design cannot be inverted. Probabilities come from compute(), the draw from
 * select(), and Execute() yields the coefficients. Fixed seeds let two separate fits draw the same
 * rows, which the rebuilt solve depends on.
 */
#include "estimators/LEV_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "test_support.h"

// x = 0, 1, 2, 3: the Gram matrix is [[4, 6], [6, 14]], its inverse [[14, -6], [-6, 4]] / 20,
// so h = (14 - 12x + 4x^2) / 20 = 0.7, 0.3, 0.3, 0.7 and S = 2.
TEST(LeverageSampling, ProbabilitiesAreTheShrunkOrPlainLeverageShares)
{
  struct probability_case {
    LEV_algorithm::variant kind;
    std::vector<double> pi;
  };
  // Plain shares are h / S, so row 0 gets 0.7 / 2 = 0.35. The shrunk ones mix 0.9 of that with 0.1
  // spread evenly over the 4 rows: 0.315 + 0.025 = 0.34.
  const probability_case cases[] = {
      {LEV_algorithm::variant::unweighted, {0.35, 0.15, 0.15, 0.35}},
      {LEV_algorithm::variant::shrunk, {0.9 * 0.35 + 0.025, 0.9 * 0.15 + 0.025, 0.9 * 0.15 + 0.025, 0.9 * 0.35 + 0.025}},
  };
  for (const probability_case& c : cases) {
    the_Data data = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 2, 5});
    LEV_algorithm fit(&data, 10, c.kind, seed_source::fixed(1));
    fit.compute();
    EXPECT_NEAR(fit.leverage_sum, 2.0, 1e-14);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(fit.probabilities[i], c.pi[i], 1e-14) << i;
    EXPECT_NEAR(fit.cumulative_probabilities.back(), 1.0, 1e-14);
  }
}

TEST(LeverageSampling, DrawsKRowsWithRepeatsAndWeightsOnlyTheShrunkFit)
{
  the_Data data = test_support::random_data(400, 2, 3);
  for (auto kind : {LEV_algorithm::variant::unweighted, LEV_algorithm::variant::shrunk}) {
    LEV_algorithm fit(&data, 600, kind, seed_source::fixed(8));  // more draws than rows: repeats for sure
    const std::vector<double> beta = fit.Execute();
    ASSERT_EQ(fit.drawn.rows.size(), 600u);
    EXPECT_TRUE(std::is_sorted(fit.drawn.rows.begin(), fit.drawn.rows.end()));
    // Copied because std::unique overwrites its range; it drops only neighbouring repeats, so it
    // counts distinct rows only on sorted input.
    std::vector<int> distinct = fit.drawn.rows;
    EXPECT_LT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 400);

    // The same fit by hand: the drawn rows, each with weight 1 or 1/pi.
    LEV_algorithm again(&data, 600, kind, seed_source::fixed(8));
    again.compute();
    again.select();
    EXPECT_EQ(again.drawn.rows, fit.drawn.rows);
    the_Matrix XtX;
    std::vector<double> Xty;
    XtX.init(3, 3);
    Xty.assign(3, 0.0);
    for (std::size_t t = 0; t < fit.drawn.rows.size(); ++t) {
      const int i = fit.drawn.rows[t];
      // Dividing by pi offsets the unequal chances: a row with pi = 0.005 weighs 200.
      const double w = kind == LEV_algorithm::variant::shrunk ? 1.0 / fit.probabilities[i] : 1.0;
      const double z[3] = {1.0, data.X.entries[i * 2], data.X.entries[i * 2 + 1]};
      for (int a = 0; a < 3; ++a) {
        // Fills the lower triangle only; the copies after the loop mirror it, such as entry 6 (row
        // 2, column 0) into entry 2.
        for (int b = 0; b <= a; ++b) XtX.entries[a * 3 + b] += (z[a] * z[b]) * w;
        Xty[a] += (z[a] * data.y[i]) * w;
      }
    }
    // Same terms, other order of the (a, b) loops: equal up to rounding.
    XtX.entries[1] = XtX.entries[3];
    XtX.entries[2] = XtX.entries[6];
    XtX.entries[5] = XtX.entries[7];
    the_Matrix B;
    B.init(3, 1);
    the_Matrix C;
    C.init(3, 1);
    C.entries = Xty;
    Matrix_solve(XtX, B, C);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(beta[j], B.entries[j], 1e-10) << j;
  }
}

TEST(LeverageSampling, SingularDesignGivesNaNWithoutDrawing)
{
  the_Data constant = test_support::random_data(100, 2);
  // A column of 4s is 4 times the intercept column, so the Gram matrix is singular.
  for (int i = 0; i < 100; ++i) constant.X.entries[i * 2 + 1] = 4.0;
  the_Data empty(0, 2);
  for (the_Data* data : {&constant, &empty}) {
    LEV_algorithm fit(data, 20, LEV_algorithm::variant::shrunk, seed_source::fixed(2));
    for (double b : fit.Execute()) EXPECT_TRUE(std::isnan(b));
    EXPECT_TRUE(fit.drawn.rows.empty());
  }
}
