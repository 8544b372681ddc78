/*
 * Checks the two-step subsampling fit stage by stage: a pilot fit gives coefficients, these score
 * each row, and rows are then drawn with probabilities built from the scores. A four-row case
 * compares the scores and probabilities with hand-worked numbers, a larger one compares the two
 * kernel sets bit for bit, and the last covers data that give nothing to draw from. The kernel
 * choice is a switch shared by the tests, so those that set it put it back.
 */
#include "estimators/OSMAC_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "numerics/cpu.h"
#include "test_support.h"

using test_support::bits;

// x = 0, 1, 2, 3 and y = 1, 3, 2, 5, with k large enough that the pilot is every row:
// beta0 = (1.1, 1.1), residuals -0.1, 0.8, -1.3, 0.6; M = [[1, 1.5], [1.5, 3.5]],
// M^-1 = [[2.8, -1.2], [-1.2, 0.8]], so M^-1 (1, x) = (2.8, -1.2), (1.6, -0.4),
// (0.4, 0.4), (-0.8, 1.2). Each draw is weighted by 1/pi of its row.
TEST(OptimalSubsampling, ScoresAndProbabilitiesOfBothCriteriaAgreeWithTheHandWorkedPilot)
{
  struct score_case {
    OSMAC_algorithm::criterion kind;
    std::vector<double> scores;
  };
  const score_case cases[] = {
      {OSMAC_algorithm::criterion::L, {0.1 * 1.0, 0.8 * std::sqrt(2.0), 1.3 * std::sqrt(5.0), 0.6 * std::sqrt(10.0)}},
      {OSMAC_algorithm::criterion::A,
       {0.1 * std::sqrt(9.28), 0.8 * std::sqrt(2.72), 1.3 * std::sqrt(0.32), 0.6 * std::sqrt(2.08)}},
  };
  const the_Data data = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 2, 5});
  const auto stream = memory_row_stream(data, {}, 1, "memory");
  for (bool baseline : {false, true}) {
    use_baseline_kernels(baseline);
    for (const score_case& c : cases) {
      // With k = 40 and four rows, the 40 draws must repeat rows, so drawn_rows holds duplicates.
      OSMAC_algorithm fit(*stream, 40, c.kind, seed_source::fixed(3));
      fit.pilot();
      EXPECT_EQ(fit.pilot_rows, (std::vector<std::int64_t>{0, 1, 2, 3}));
      EXPECT_NEAR(fit.pilot_beta[0], 1.1, 1e-13);
      EXPECT_NEAR(fit.pilot_beta[1], 1.1, 1e-13);
      if (c.kind == OSMAC_algorithm::criterion::A) {
        const double inverse[4] = {2.8, -1.2, -1.2, 0.8};
        for (int e = 0; e < 4; ++e) EXPECT_NEAR(fit.M_inverse.entries[e], inverse[e], 1e-12) << e;
      }
      // Needs pilot() first, since the scores come from the pilot's coefficients and, under A,
      // from M_inverse.
      fit.select();
      double sum = 0;
      for (double m : c.scores) sum += m;
      EXPECT_NEAR(fit.score_sum, sum, 1e-12);
      ASSERT_EQ(fit.drawn_rows.size(), 40u);
      std::set<std::int64_t> drawn;
      for (std::size_t t = 0; t < fit.drawn_rows.size(); ++t) {
        const auto i = static_cast<std::size_t>(fit.drawn_rows[t]);
        // The 0.025 is 0.1 / n for n = 4, a floor that keeps the weight finite however small the
        // score. Under L the scores sum to about 6.036, so row 0 has 0.9 * 0.1 / 6.036 + 0.025,
        // about 0.040, and a weight near 25.
        EXPECT_NEAR(1.0 / fit.drawn.weights[t], 0.9 * c.scores[i] / sum + 0.025, 1e-13) << i;
        drawn.insert(fit.drawn_rows[t]);
      }
      // Row 0 is unlikely enough under L to be missed in 40 draws, so not all four rows are
      // required.
      EXPECT_GE(drawn.size(), 3u);
    }
  }
  use_baseline_kernels(false);
}

TEST(OptimalSubsampling, PilotSizeAndBothKernelsGiveTheSameBits)
{
  const the_Data data = test_support::random_data(1003, 8, 4);  // a remainder after the four-row blocks
  const auto stream = memory_row_stream(data, {}, 1, "memory");
  for (auto kind : {OSMAC_algorithm::criterion::A, OSMAC_algorithm::criterion::L}) {
    OSMAC_algorithm wide(*stream, 300, kind, seed_source::fixed(6));
    const std::vector<double> beta = wide.Execute();
    EXPECT_EQ(wide.pilot_rows.size(), 60u);
    EXPECT_EQ(wide.drawn_rows.size(), 300u);
    use_baseline_kernels(true);
    // The same seed as the wide fit, so that any difference in the draws comes from the kernels.
    OSMAC_algorithm narrow(*stream, 300, kind, seed_source::fixed(6));
    const std::vector<double> beta_baseline = narrow.Execute();
    use_baseline_kernels(false);
    EXPECT_EQ(bits(narrow.score_sum), bits(wide.score_sum));  // every row's score, summed in row order
    EXPECT_EQ(narrow.drawn_rows, wide.drawn_rows);
    EXPECT_EQ(bits(narrow.drawn.weights), bits(wide.drawn.weights));
    EXPECT_EQ(bits(beta_baseline), bits(beta));
  }
  EXPECT_EQ(OSMAC_algorithm::pilot_size(1003, 8, 300), 60);
  // A fifth of k would be 2 here, too few for nine coefficients, so the lower bound decides.
  EXPECT_EQ(OSMAC_algorithm::pilot_size(1003, 8, 10), 18);  // 2(p+1)
  EXPECT_EQ(OSMAC_algorithm::pilot_size(12, 8, 10), 12);    // at most n
}

TEST(OptimalSubsampling, ZeroScoresGiveNaN)
{
  // Responses on a line: every pilot residual is exactly zero.
  const the_Data data = test_support::data_from_columns({0, 1, 2, 3, 4, 5}, {1, 3, 5, 7, 9, 11});
  // With no rows there is no pilot to score from, and the outcome must match that of a zero score
  // sum.
  const the_Data empty(0, 1);
  for (const the_Data* rows : {&data, &empty}) {
    const auto stream = memory_row_stream(*rows, {}, 1, "memory");
    OSMAC_algorithm fit(*stream, 30, OSMAC_algorithm::criterion::L, seed_source::fixed(1));
    for (double b : fit.Execute()) EXPECT_TRUE(std::isnan(b));
    EXPECT_FALSE(fit.can_select());
    EXPECT_TRUE(fit.drawn_rows.empty());
    EXPECT_EQ(fit.rows_used(), 0);
  }
}
