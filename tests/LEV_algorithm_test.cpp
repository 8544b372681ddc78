/*
 * Checks leverage-based row sampling with replacement against answers worked out independently of
 * the estimator. A four-row design with hand-computed leverages pins the drawing probabilities
 * through the weights kept beside the draws. A larger random design then has its fit rebuilt from
 * the recorded draws, and is run again on a three-thread stream for identical bits. The last test
 * covers designs whose Gram matrix cannot be inverted, where nothing may be drawn.
 */
#include "estimators/LEV_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "test_support.h"

using test_support::bits;

// x = 0, 1, 2, 3: the Gram matrix is [[4, 6], [6, 14]], its inverse [[14, -6], [-6, 4]] / 20,
// so h = (14 - 12x + 4x^2) / 20 = 0.7, 0.3, 0.3, 0.7 and S = 2.
TEST(LeverageSampling, ProbabilitiesAreTheShrunkOrPlainLeverageShares)
{
  struct probability_case {
    LEV_algorithm::variant kind;
    std::vector<double> pi;
  };
  // Unweighted shares are h / S, such as 0.7 / 2 = 0.35. The shrunk ones mix in a tenth of the
  // uniform share 1/4, giving 0.9 * 0.35 + 0.025 = 0.34 and 0.9 * 0.15 + 0.025 = 0.16.
  const probability_case cases[] = {
      {LEV_algorithm::variant::unweighted, {0.35, 0.15, 0.15, 0.35}},
      {LEV_algorithm::variant::shrunk, {0.9 * 0.35 + 0.025, 0.9 * 0.15 + 0.025, 0.9 * 0.15 + 0.025, 0.9 * 0.35 + 0.025}},
  };
  for (const probability_case& c : cases) {
    const the_Data data = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 2, 5});
    const auto stream = memory_row_stream(data, {}, 1, "memory");
    LEV_algorithm fit(*stream, 40, c.kind, seed_source::fixed(1));
    fit.compute();
    fit.select();
    EXPECT_NEAR(fit.leverage_sum, 2.0, 1e-14);
    // Forty draws of four rows: each row drawn, each draw weighted by its row's 1/pi.
    ASSERT_EQ(fit.drawn_rows.size(), 40u);
    std::set<std::int64_t> drawn;
    for (std::size_t t = 0; t < fit.drawn_rows.size(); ++t) {
      const auto i = static_cast<std::size_t>(fit.drawn_rows[t]);
      // Weights hold 1/pi under both variants, so inverting one recovers the probability even
      // where the fit ignores it.
      EXPECT_NEAR(1.0 / fit.drawn.weights[t], c.pi[i], 1e-14) << i;
      EXPECT_EQ(fit.drawn.data.y[t], data.y[i]);
      drawn.insert(fit.drawn_rows[t]);
    }
    EXPECT_EQ(drawn.size(), 4u);
  }
}

TEST(LeverageSampling, DrawsKRowsWithRepeatsAndWeightsOnlyTheShrunkFit)
{
  const the_Data data = test_support::random_data(400, 2, 3);
  const auto stream = memory_row_stream(data, {}, 1, "memory");
  for (auto kind : {LEV_algorithm::variant::unweighted, LEV_algorithm::variant::shrunk}) {
    LEV_algorithm fit(*stream, 600, kind, seed_source::fixed(8));  // more draws than rows: repeats for sure
    const std::vector<double> beta = fit.Execute();
    ASSERT_EQ(fit.drawn_rows.size(), 600u);
    // Repeated draws count each time, so this may exceed the 400 rows of the data.
    EXPECT_EQ(fit.rows_used(), 600);
    EXPECT_TRUE(std::is_sorted(fit.drawn_rows.begin(), fit.drawn_rows.end()));
    std::vector<std::int64_t> distinct = fit.drawn_rows;
    // std::unique merges only neighbours, so this count of distinct rows relies on the sorted
    // order checked above.
    EXPECT_LT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 400);

    // The same fit by hand: the drawn rows, each with weight 1 or 1/pi.
    the_Matrix XtX;
    std::vector<double> Xty;
    XtX.init(3, 3);
    Xty.assign(3, 0.0);
    for (std::size_t t = 0; t < fit.drawn_rows.size(); ++t) {
      const auto i = static_cast<std::size_t>(fit.drawn_rows[t]);
      const double w = kind == LEV_algorithm::variant::shrunk ? fit.drawn.weights[t] : 1.0;
      const double z[3] = {1.0, data.X.entries[i * 2], data.X.entries[i * 2 + 1]};
      for (int a = 0; a < 3; ++a) {
        // Only the lower triangle is summed, row by row; the upper entries are mirrored from it
        // before the solve, for example (0,1) at index 1 from (1,0) at index 3.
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

    // The same seed on three threads: the same draws and bits.
    const auto three = memory_row_stream(data, {}, 3, "memory");
    LEV_algorithm again(*three, 600, kind, seed_source::fixed(8));
    EXPECT_EQ(bits(again.Execute()), bits(beta));
    EXPECT_EQ(again.drawn_rows, fit.drawn_rows);
  }
}

TEST(LeverageSampling, SingularDesignGivesNaNWithoutDrawing)
{
  the_Data constant = test_support::random_data(100, 2);
  // A column of 4s is four times the intercept column, which makes the Gram matrix singular.
  for (int i = 0; i < 100; ++i) constant.X.entries[i * 2 + 1] = 4.0;
  const the_Data empty(0, 2);
  // The cast gives both list elements the same pointer type, without which the braced list would
  // not compile.
  for (const the_Data* data : {static_cast<const the_Data*>(&constant), &empty}) {
    const auto stream = memory_row_stream(*data, {}, 1, "memory");
    LEV_algorithm fit(*stream, 20, LEV_algorithm::variant::shrunk, seed_source::fixed(2));
    for (double b : fit.Execute()) EXPECT_TRUE(std::isnan(b));
    EXPECT_FALSE(fit.can_select());
    EXPECT_TRUE(fit.drawn_rows.empty());
    EXPECT_EQ(fit.rows_used(), 0);
  }
}
