/*
 * Checks the sums X'X and X'y behind least squares and the coefficients solved from them. The
 * small tests compare one estimator's sums and solution with values worked by hand, down to
 * singular systems. The larger ones run the fast accumulations, on one thread or several, against
 * a plain reference and compare bit patterns, so a change in the order of additions fails them.
 * The kernel choice is a global switch that each user sets back to false.
 */
#include "numerics/least_squares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "estimators/UNIFORM_algorithm.h"
#include "numerics/cpu.h"
#include "test_support.h"

using test_support::bits;
using test_support::data_from_columns;

TEST(GramAccumulation, WorkedExampleFillsTheLowerTriangleOnly)
{
  the_Data data = data_from_columns({0, 1, 2}, {1, 3, 5});
  UNIFORM_algorithm fit(&data, 3);
  // compute() is called here without Execute_full, so the rows it sums are flagged by hand.
  fit.selected.assign(3, true);
  fit.compute();
  // Row by row: the count 3, the upper place left at 0, then sum x = 0 + 1 + 2 = 3 and sum x^2 = 0
  // + 1 + 4 = 5. The right-hand side is sum y = 9 and sum xy = 0 + 3 + 10 = 13.
  EXPECT_EQ(fit.XtX.entries, (std::vector<double>{3, 0, 3, 5}));
  EXPECT_EQ(fit.Xty, (std::vector<double>{9, 13}));

  fit.compute();  // a second call starts from scratch
  // Sums added onto the first call's would read 6, 0, 6, 10.
  EXPECT_EQ(fit.XtX.entries, (std::vector<double>{3, 0, 3, 5}));
  EXPECT_EQ(fit.Xty, (std::vector<double>{9, 13}));
}

TEST(NormalEquations, WorkedExampleSolvesExactly)
{
  the_Data data = data_from_columns({0, 1, 2}, {1, 3, 5});
  UNIFORM_algorithm fit(&data, 3);
  const std::vector<double> beta = fit.Execute_full();
  EXPECT_EQ(beta, (std::vector<double>{1, 2}));
  // After the solve: one elimination step with f = 1.
  EXPECT_EQ(fit.XtX.entries[3], 2.0);
  // The solve works in place: f = 3 / 3 turns the 5 into 5 - 3 = 2 and the 13 into 13 - 9 = 4.
  // Back substitution then gives the slope 4 / 2 = 2 and the intercept (9 - 3 * 2) / 3 = 1.
  EXPECT_EQ(fit.Xty[1], 4.0);
}

TEST(NormalEquations, WithoutPredictorsTheCoefficientIsTheMeanOfTheFlaggedResponses)
{
  the_Data data(4, 0);
  // Only the first three rows are to count: the 100 in the fourth would move the mean from 7/3 to
  // 107/4.
  data.y = {1, 2, 4, 100};
  UNIFORM_algorithm fit(&data, 3);
  const std::vector<double> beta = fit.Execute_full();
  ASSERT_EQ(beta.size(), 1u);
  EXPECT_EQ(fit.XtX.entries, (std::vector<double>{3}));
  EXPECT_EQ(beta[0], 7.0 / 3.0);
}

TEST(NormalEquations, NoFlaggedRowOrAConstantColumnGivesNonFiniteCoefficients)
{
  the_Data data = data_from_columns({2, 2, 2}, {1, 3, 5});
  // With no row flagged every sum is 0, and 0 / 0 is NaN.
  UNIFORM_algorithm none(&data, 0);
  for (double b : none.Execute_full()) EXPECT_TRUE(std::isnan(b));
  // The column of twos gives sums 3, 6, 12 and 9, 18. Elimination with f = 6 / 3 = 2 leaves 12 -
  // 12 = 0 as the pivot and 18 - 18 = 0 beside it, so the slope is no finite number.
  UNIFORM_algorithm constant(&data, 3);
  const std::vector<double> beta = constant.Execute_full();
  EXPECT_FALSE(std::isfinite(beta[0]) && std::isfinite(beta[1]));
}

TEST(NormalEquations, RecoversAnExactPlaneUpToRounding)
{
  the_Data data = test_support::random_data(200, 4);
  const std::vector<double> truth{0.5, -1, 2, 0.25, 3};
  for (int i = 0; i < data.n; ++i) {
    double v = truth[0];
    for (int j = 0; j < 4; ++j) v += truth[j + 1] * data.X.entries[i * 4 + j];
    // The responses carry no noise, so what separates the fit from the truth is rounding alone.
    data.y[i] = v;
  }
  UNIFORM_algorithm fit(&data, data.n);
  const std::vector<double> beta = fit.Execute_full();
  for (int j = 0; j <= 4; ++j) EXPECT_NEAR(beta[j], truth[j], 1e-12);
}

namespace {

// The Gram accumulation of `data` with the given policy: the fast version on the
// AVX2 or the baseline kernels, or the reference.
template <bool with_response, class Rows>
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> gram_bits(const the_Data& data, const Rows& policy,
                                                                            int version)
{
  the_Matrix XtX;
  XtX.init(data.p + 1, data.p + 1);
  // Starting from values that differ by place shows a kernel that overwrites instead of adding, or
  // that writes to the upper triangle, since the whole matrix is compared.
  for (std::size_t e = 0; e < XtX.entries.size(); ++e) XtX.entries[e] = 0.25 * static_cast<double>(e);  // onto values
  std::vector<double> Xty(data.p + 1, 0.5);
  // Keeps rows 0, 2, 3, 5, 6 and so on, so that kept rows are not all neighbours and packing has
  // gaps to skip.
  auto odd_rows_and_the_first = [](int i) { return i % 3 != 1; };
  // Version 0 leaves the default kernels on, 1 forces the baseline ones, and 2 runs the reference.
  use_baseline_kernels(version == 1);
  if (version == 2)
    accumulate_gram_reference<with_response>(data, data.n, odd_rows_and_the_first, policy, XtX, Xty);
  else
    accumulate_gram<with_response>(data, data.n, odd_rows_and_the_first, policy, XtX, Xty);
  use_baseline_kernels(false);
  return {bits(XtX.entries), bits(Xty)};
}

}  // namespace

TEST(GramAccumulation, FastKernelsEqualTheReferenceBitForBitAtEveryWidth)
{
  // Fewer rows than a block of packed rows, a block and a remainder, several blocks.
  for (int p : {1, 2, 3, 7, 8, 9, 16, 50, 101})
    for (int n : {5, gram_detail::tile_block_rows, 2 * gram_detail::tile_block_rows + 17}) {
      const the_Data data = test_support::random_data(n, p, 100 + p);
      std::vector<double> weights(n), column(n);
      for (int i = 0; i < n; ++i) {
        // At least 0.1, so the policy that divides by the weights never meets a zero.
        weights[i] = 0.1 + data.y[i] * data.y[i];
        column[i] = data.y[i] - 0.5;
      }
      for (int version : {0, 1})
       for (bool shifted : {false, true}) {
        // Under a rule that drops aliased columns the sums are about shifted columns.
        const aliasing_rule rule(shifted);
        const std::string where = "p " + std::to_string(p) + ", n " + std::to_string(n) + (version ? ", baseline" : "") +
                                  (shifted ? ", shifted" : "");
        // Both calls run under the same aliasing rule; only the version differs.
        EXPECT_EQ(gram_bits<true>(data, unit_rows{}, version), gram_bits<true>(data, unit_rows{}, 2)) << where;
        EXPECT_EQ(gram_bits<false>(data, unit_rows{}, version), gram_bits<false>(data, unit_rows{}, 2)) << where;
        EXPECT_EQ(gram_bits<true>(data, divided_rows{weights.data()}, version),
                  gram_bits<true>(data, divided_rows{weights.data()}, 2))
            << where;
        EXPECT_EQ(gram_bits<true>(data, multiplied_rows{weights.data()}, version),
                  gram_bits<true>(data, multiplied_rows{weights.data()}, 2))
            << where;
        EXPECT_EQ(gram_bits<true>(data, intercept_column_rows{column.data()}, version),
                  gram_bits<true>(data, intercept_column_rows{column.data()}, 2))
            << where;
      }
    }
}

TEST(GramAccumulation, SharedOutOverThreadsEqualsTheReferenceBitForBit)
{
  // Rows enough that five threads share the tiles, over several stretches and a
  // remainder; threads fewer and more than tiles.
  for (int p : {3, 9, 50, 101}) {
    const std::size_t tiles = gram_detail::tile_places(p + 2, p + 1).size();
    const std::size_t stretch = every_row_stretch_blocks * gram_detail::tile_block_rows;
    // The division rounds down by less than one row, which the 77 more than makes up, so rows
    // times tiles still reach five workers' worth. The 77 also leaves a stretch unfilled at the
    // end.
    const int n = static_cast<int>(std::max(5 * every_row_tile_rows_a_worker / tiles, 3 * stretch)) + 77;
    const the_Data data = test_support::random_data(n, p, 200 + p);
    std::vector<double> weights(n);
    for (int i = 0; i < n; ++i) weights[i] = 0.1 + data.y[i] * data.y[i];
    // Zero threads stands for the reference. The response flag is a run-time value here but a
    // template argument below, hence four guarded calls of which exactly one runs.
    auto every_row = [&](auto policy, bool with_response, int threads) {
      the_Matrix XtX;
      XtX.init(p + 1, p + 1);
      for (std::size_t e = 0; e < XtX.entries.size(); ++e) XtX.entries[e] = 0.25 * static_cast<double>(e);
      std::vector<double> Xty(with_response ? p + 1 : 0, 0.5);  // none without the response, as the leverages pass
      // The threaded version takes no row filter, so the reference must be given one that keeps
      // every row.
      auto all = [](int) { return true; };
      if (threads == 0 && with_response) accumulate_gram_reference<true>(data, n, all, policy, XtX, Xty);
      if (threads == 0 && !with_response) accumulate_gram_reference<false>(data, n, all, policy, XtX, Xty);
      if (threads > 0 && with_response) accumulate_gram_every_row<true>(data, policy, XtX, Xty, threads);
      if (threads > 0 && !with_response) accumulate_gram_every_row<false>(data, policy, XtX, Xty, threads);
      std::vector<std::uint64_t> sums = bits(XtX.entries);
      // Appended to the sums so that equal sums taken about different shifts still fail.
      for (std::uint64_t v : bits(XtX.shift)) sums.push_back(v);  // the shift they were taken about
      return std::make_pair(sums, bits(Xty));
    };
    for (int threads : {2, 5, 64})
      for (bool with_response : {true, false})
       for (bool shifted : {false, true}) {
        // No call receives this object: the rule holds while it is in scope, for the threaded run
        // and the reference alike.
        const aliasing_rule rule(shifted);
        const std::string where =
            "p " + std::to_string(p) + ", " + std::to_string(threads) + " threads" + (shifted ? ", shifted" : "");
        EXPECT_EQ(every_row(unit_rows{}, with_response, threads), every_row(unit_rows{}, with_response, 0)) << where;
        EXPECT_EQ(every_row(divided_rows{weights.data()}, with_response, threads),
                  every_row(divided_rows{weights.data()}, with_response, 0))
            << where;
      }
    // Set after the loops above, so they ran on the default kernels; this repeats one case on the
    // baseline ones.
    use_baseline_kernels(true);
    EXPECT_EQ(every_row(unit_rows{}, true, 5), every_row(unit_rows{}, true, 0)) << "p " << p << ", baseline";
    use_baseline_kernels(false);
  }
}
