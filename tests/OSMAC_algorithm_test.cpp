/*
 * Checks the two-stage subsampling fit against numbers worked by hand, and against itself with the
 * kernels switched. The calls run in order: pilot() fits the first-stage rows, and compute() turns
 * that fit's residuals into scores, their sum and the row probabilities. Execute() runs the whole
 * fit and also fills the rows drawn. The kernel choice is process-wide state that outlasts a fit,
 * so the tests that change it put it back.
 */
#include "estimators/OSMAC_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>

#include "numerics/cpu.h"
#include "test_support.h"

// x = 0, 1, 2, 3 and y = 1, 3, 2, 5, with k large enough that the pilot is every row:
// beta0 = (1.1, 1.1), residuals -0.1, 0.8, -1.3, 0.6; M = [[1, 1.5], [1.5, 3.5]],
// M^-1 = [[2.8, -1.2], [-1.2, 0.8]], so M^-1 (1, x) = (2.8, -1.2), (1.6, -0.4),
// (0.4, 0.4), (-0.8, 1.2).
TEST(OptimalSubsampling, ScoresAndProbabilitiesOfBothCriteriaAgreeWithTheHandWorkedPilot)
{
  struct score_case {
    OSMAC_algorithm::criterion kind;
    std::vector<double> scores;
  };
  // L multiplies |residual| by the length of (1, x), and A by the length of M^-1 (1, x). Row 0
  // under A has 2.8^2 + 1.2^2 = 9.28, hence 0.1 * sqrt(9.28).
  const score_case cases[] = {
      {OSMAC_algorithm::criterion::L, {0.1 * 1.0, 0.8 * std::sqrt(2.0), 1.3 * std::sqrt(5.0), 0.6 * std::sqrt(10.0)}},
      {OSMAC_algorithm::criterion::A,
       {0.1 * std::sqrt(9.28), 0.8 * std::sqrt(2.72), 1.3 * std::sqrt(0.32), 0.6 * std::sqrt(2.08)}},
  };
  for (bool baseline : {false, true}) {
    use_baseline_kernels(baseline);
    for (const score_case& c : cases) {
      the_Data data = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 2, 5});
      OSMAC_algorithm fit(&data, 40, c.kind, seed_source::fixed(3));
      EXPECT_EQ(fit.r0, 4);
      fit.pilot();
      EXPECT_NEAR(fit.pilot_beta[0], 1.1, 1e-13);
      EXPECT_NEAR(fit.pilot_beta[1], 1.1, 1e-13);
      fit.compute();
      double sum = 0;
      for (double m : c.scores) sum += m;
      EXPECT_NEAR(fit.score_sum, sum, 1e-12);
      // Scores carry 0.9 of the probability and the other 0.1 is spread evenly, 0.1 / 4 = 0.025 a
      // row, so a row with score 0 can still be drawn.
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(fit.probabilities[i], 0.9 * c.scores[i] / sum + 0.025, 1e-13) << i;
    }
  }
  // Reached because the checks above are EXPECTs; an ASSERT returning early would leave later
  // tests on the baseline kernels.
  use_baseline_kernels(false);
}

TEST(OptimalSubsampling, PilotSizeAndBothKernelsGiveTheSameBits)
{
  the_Data data = test_support::random_data(1003, 8, 4);  // a remainder after the four-row blocks
  for (auto kind : {OSMAC_algorithm::criterion::A, OSMAC_algorithm::criterion::L}) {
    OSMAC_algorithm wide(&data, 300, kind, seed_source::fixed(6));
    EXPECT_EQ(wide.r0, 60);
    const std::vector<double> beta = wide.Execute();
    EXPECT_EQ(wide.pilot_rows.size(), 60u);
    EXPECT_EQ(wide.drawn.rows.size(), 300u);
    use_baseline_kernels(true);
    OSMAC_algorithm narrow(&data, 300, kind, seed_source::fixed(6));
    const std::vector<double> beta_baseline = narrow.Execute();
    use_baseline_kernels(false);
    EXPECT_EQ(test_support::bits(narrow.probabilities), test_support::bits(wide.probabilities));
    EXPECT_EQ(test_support::bits(beta_baseline), test_support::bits(beta));
  }
  OSMAC_algorithm small_k(&data, 10, OSMAC_algorithm::criterion::L);
  EXPECT_EQ(small_k.r0, 18);  // 2(p+1)
}

TEST(OptimalSubsampling, ZeroScoresGiveNaN)
{
  // Responses on a line: every pilot residual is exactly zero.
  the_Data data = test_support::data_from_columns({0, 1, 2, 3, 4, 5}, {1, 3, 5, 7, 9, 11});
  OSMAC_algorithm fit(&data, 30, OSMAC_algorithm::criterion::L, seed_source::fixed(1));
  for (double b : fit.Execute()) EXPECT_TRUE(std::isnan(b));
  EXPECT_TRUE(fit.drawn.rows.empty());
}
