#include "numerics/least_squares.h"

#include <gtest/gtest.h>

#include <cmath>

#include "estimators/UNIFORM_algorithm.h"
#include "test_support.h"

using test_support::bits;
using test_support::data_from_columns;

TEST(GramAccumulation, WorkedExampleFillsTheLowerTriangleOnly)
{
  the_Data data = data_from_columns({0, 1, 2}, {1, 3, 5});
  UNIFORM_algorithm fit(&data, 3);
  fit.selected.assign(3, true);
  fit.compute();
  EXPECT_EQ(fit.XtX.entries, (std::vector<double>{3, 0, 3, 5}));
  EXPECT_EQ(fit.Xty, (std::vector<double>{9, 13}));

  fit.compute();  // a second call starts from scratch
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
  EXPECT_EQ(fit.Xty[1], 4.0);
}

TEST(NormalEquations, WithoutPredictorsTheCoefficientIsTheMeanOfTheFlaggedResponses)
{
  the_Data data(4, 0);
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
  UNIFORM_algorithm none(&data, 0);
  for (double b : none.Execute_full()) EXPECT_TRUE(std::isnan(b));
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
    data.y[i] = v;
  }
  UNIFORM_algorithm fit(&data, data.n);
  const std::vector<double> beta = fit.Execute_full();
  for (int j = 0; j <= 4; ++j) EXPECT_NEAR(beta[j], truth[j], 1e-12);
}
