#include "numerics/standard_errors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "estimators/IBOSS_algorithm.h"
#include "test_support.h"

// x = 0, 1, 2, 3 and y = 1, 3, 2, 5: beta = (1.1, 1.1), residuals -0.1, 0.8, -1.3, 0.6,
// RSS = 2.7, (X'X)^-1 = [[0.7, -0.3], [-0.3, 0.2]].
namespace {
const std::vector<double> beta{1.1, 1.1};

// A 2 x 2 Gram matrix by its lower triangle.
the_Matrix gram(double a00, double a10, double a11)
{
  the_Matrix G;
  G.init(2, 2);
  G.entries = {a00, 0.0, a10, a11};
  return G;
}
}  // namespace

TEST(StandardErrors, OrdinaryFitUsesTheResidualsOverMMinusPMinusOne)
{
  the_Data data = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 2, 5});
  const coefficient_errors errors = ordinary_errors(data, beta, gram(4, 6, 14));
  EXPECT_EQ(errors.degrees_of_freedom, 2.0);
  EXPECT_NEAR(errors.se[0], std::sqrt(1.35 * 0.7), 1e-14);  // sigma^2 = 2.7 / 2
  EXPECT_NEAR(errors.se[1], std::sqrt(1.35 * 0.2), 1e-14);

  // Only the taken rows count, and an intercept column of its own enters the Gram matrix.
  the_Data padded = test_support::data_from_columns({0, 9, 1, 2, 3}, {1, 50, 3, 2, 5});
  const double ones[] = {1, 1, 1, 1, 1};
  const coefficient_errors taken =
      ordinary_errors(padded, 5, [](int i) { return i != 1; }, intercept_column_rows{ones}, beta, gram(4, 6, 14));
  EXPECT_EQ(taken.degrees_of_freedom, 2.0);
  EXPECT_NEAR(taken.se[0], errors.se[0], 1e-14);
  // Too few rows for a variance: NaN.
  the_Data two = test_support::data_from_columns({0, 1}, {1, 3});
  for (double se : ordinary_errors(two, {1, 2}, gram(2, 1, 1)).se) EXPECT_TRUE(std::isnan(se));
}

TEST(StandardErrors, SandwichSquaresTheWeights)
{
  // Equal weights 2: B = 2 X'X = [[8, 12], [12, 28]] and the meat 4 sum e^2 z z', so the sandwich is the
  // unweighted (X'X)^-1 (sum e^2 z z') (X'X)^-1, with sum e^2 z z' = [[2.7, 5.1], [5.1, 10.64]]:
  // variances 0.1386 and 0.0566. A weight instead of its square would halve them.
  the_Data sample = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 2, 5});
  const coefficient_errors errors =
      sandwich_errors(sample, 4, [](int) { return true; }, [](int) { return 2.0; }, beta, gram(8, 12, 28));
  EXPECT_TRUE(std::isinf(errors.degrees_of_freedom));
  EXPECT_NEAR(errors.se[0], std::sqrt(0.1386), 1e-14);
  EXPECT_NEAR(errors.se[1], std::sqrt(0.0566), 1e-14);
}

TEST(StandardErrors, RobustErrorsAreTheSandwichOfTheOrdinaryFitScaledByMOverMMinusPMinusOne)
{
  // The unweighted sandwich above, [[0.1386, -0.0324], [-0.0324, 0.0566]], times 4 / 2.
  the_Data data = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 2, 5});
  const coefficient_errors errors = robust_errors(data, beta, gram(4, 6, 14));
  EXPECT_EQ(errors.degrees_of_freedom, 2.0);
  const double expected[] = {0.2772, -0.0648, -0.0648, 0.1132};
  ASSERT_EQ(errors.covariance.entries.size(), 4u);
  for (int e = 0; e < 4; ++e) EXPECT_NEAR(errors.covariance.entries[e], expected[e], 1e-14) << e;
  EXPECT_EQ(errors.se[0], std::sqrt(errors.covariance.entries[0]));
  EXPECT_EQ(errors.se[1], std::sqrt(errors.covariance.entries[3]));
  // Only the taken rows count; too few of them for the scale: NaN.
  the_Data two = test_support::data_from_columns({0, 1, 9}, {1, 3, 8});
  const coefficient_errors none = robust_errors(two, 3, [](int i) { return i < 2; }, {1, 2}, gram(2, 1, 1));
  for (double se : none.se) EXPECT_TRUE(std::isnan(se));
}

TEST(StandardErrors, GroupMeansWeightTheirCountsOverGMinusPMinusOneGroups)
{
  // p = 2, groups (count, mean x, mean y): (2, (1,0), 1), (3, (0,1), 2) | (1, (1,1), 4), (4, (2,1), 3),
  // as the accumulation leaves them: sums divided by sqrt(count). Worked in exact
  // fractions: beta = (29, 26, 93) / 55, sigma^2 = 108/55 on 4 - 3 = 1 degree of freedom,
  // variances 3834/3025, 864/3025, 3726/3025.
  std::vector<int> first_count{2, 3}, second_count{1, 4};
  std::vector<double> first_y{1 * std::sqrt(2.0), 2 * std::sqrt(3.0)}, second_y{4.0, 3 * 2.0};
  the_Matrix first_X, second_X;
  first_X.init(2, 2);
  second_X.init(2, 2);
  first_X.entries = {std::sqrt(2.0), 0, 0, std::sqrt(3.0)};
  second_X.entries = {1, 1, 2 * 2.0, 1 * 2.0};
  const std::vector<double> b{29.0 / 55, 26.0 / 55, 93.0 / 55};
  const coefficient_errors errors =
      group_mean_errors(2, {first_count, first_y, first_X}, {second_count, second_y, second_X}, b);
  EXPECT_EQ(errors.degrees_of_freedom, 1.0);
  EXPECT_NEAR(errors.se[0], std::sqrt(3834.0 / 3025), 1e-13);
  EXPECT_NEAR(errors.se[1], std::sqrt(864.0 / 3025), 1e-13);
  EXPECT_NEAR(errors.se[2], std::sqrt(3726.0 / 3025), 1e-13);

  // An empty group is left out; with G <= p + 1 there is no variance.
  first_count[1] = 0;
  for (double se : group_mean_errors(2, {first_count, first_y, first_X}, {second_count, second_y, second_X}, b).se)
    EXPECT_TRUE(std::isnan(se));
}

TEST(StandardErrors, AdjustedInterceptHasNoneAndTheSlopesKeepIbosss)
{
  the_Data data = test_support::random_data(400, 3, 2);
  IBOSS_algorithm fit(&data, 60);
  const std::vector<double> b = fit.Execute_adjust();
  const coefficient_errors adjusted = fit.standard_errors_adjusted(b);
  const coefficient_errors plain = fit.standard_errors(b);
  EXPECT_TRUE(std::isnan(adjusted.se[0]));
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(adjusted.se[j], plain.se[j]);
}
