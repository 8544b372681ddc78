/*
 * Checks a randomized Hadamard sketch followed by least squares on the rows kept. The constructor
 * pads the caller's data to a power of two and flags the rows to keep; sign_flipping(),
 * transform(), compute() and solve() then follow in that order, which is what Execute() runs.
 * Padding, signs and transform overwrite the caller's data set, so comparisons need separate
 * copies. Flags and signs both draw from the shared stream, so a repeatable fit must be seeded
 * before construction.
 */
#include "estimators/SRHT_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "estimators/UNIFORM_algorithm.h"
#include "test_support.h"

using test_support::bits;
using test_support::draws_made_by;

TEST(SrhtEstimator, StudySizesPadTo262144RowsAndDrawForFlagsThenSigns)
{
  the_Data data = test_support::random_data(191084, 8);
  SRHT_algorithm* fit = nullptr;
  // 2^18 = 262144 is the first power of two not below 191084. Flagging costs one draw fewer than
  // the padded rows, whatever k is, and the signs later cost one draw a row. The fit lives on the
  // heap because it is built inside the counting lambda and used after it.
  EXPECT_EQ(draws_made_by([&] { fit = new SRHT_algorithm(&data, 23885); }), 262143);
  EXPECT_EQ(fit->n, 262144);
  // The data set keeps its own n while its storage grows, so code reading data.n afterwards sees
  // the unpadded count.
  EXPECT_EQ(data.n, 191084);
  EXPECT_EQ(data.X.nrow, 262144);
  EXPECT_EQ(data.y.size(), 262144u);
  EXPECT_EQ(data.X.entries.size(), 262144u * 8);
  EXPECT_TRUE(std::all_of(data.y.begin() + 191084, data.y.end(), [](double v) { return v == 0.0; }));
  EXPECT_EQ(std::count(fit->selected.begin(), fit->selected.end(), true), 23885);
  EXPECT_EQ(draws_made_by([&] { fit->Execute(); }), 262144);
  delete fit;
}

TEST(SrhtEstimator, PaddedRowCountIsTheNextPowerOfTwo)
{
  struct size_case {
    int n, N;
  };
  for (const size_case c : {size_case{0, 1}, {1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}}) {
    the_Data data(c.n, 2);
    SRHT_algorithm fit(&data, 1);
    EXPECT_EQ(fit.n, c.N) << c.n;
    EXPECT_EQ(data.X.nrow, c.N);
    EXPECT_EQ(fit.intercept_column.size(), static_cast<std::size_t>(c.N));
  }
}

TEST(SrhtEstimator, TransformUsesTheRoundedSumButterflyInNaturalOrder)
{
  the_Data data(4, 1);
  data.y = {1, 2, 3, 4};
  data.X.entries = {0.1, 0.2, 0.3, 1e16};
  SRHT_algorithm fit(&data, 4);
  fit.transform(0, 4);
  // Neighbours combine first, (1, 2, 3, 4) to (3, -1, 7, -1), then entries two apart, giving (10,
  // -2, -4, 0). The intercept's four ones gather in its first entry.
  EXPECT_EQ(data.y, (std::vector<double>{10, -2, -4, 0}));
  EXPECT_EQ(fit.intercept_column, (std::vector<double>{4, 0, 0, 0}));
  // Each butterfly is a = u + v, b = a - (v + v), so b comes from the rounded sum.
  auto butterfly = [](double& a, double& b) {
    const double u = a, v = b;
    a = u + v;
    b = a - (v + v);
  };
  std::vector<double> x{0.1, 0.2, 0.3, 1e16};
  butterfly(x[0], x[1]);
  butterfly(x[2], x[3]);
  butterfly(x[0], x[2]);
  butterfly(x[1], x[3]);
  EXPECT_EQ(bits(data.X.entries), bits(x));
}

TEST(SrhtEstimator, OneRowDrawsOneSignAndFitsThatRow)
{
  the_Data data(1, 0);
  data.y = {3};
  SRHT_algorithm* fit = nullptr;
  EXPECT_EQ(draws_made_by([&] { fit = new SRHT_algorithm(&data, 5); }), 0);
  std::vector<double> beta;
  EXPECT_EQ(draws_made_by([&] { beta = fit->Execute(); }), 1);
  EXPECT_EQ(beta, (std::vector<double>{3}));  // (-3 * -1) / (-1 * -1) or 3 / 1
  delete fit;
}

TEST(SrhtEstimator, SignFlipTurnsZerosIntoNegativeZeros)
{
  the_Data data(2, 1);
  SRHT_algorithm fit(&data, 2);
  seed_rand(1);
  // The fit is built before seeding because its flags take a draw too. Reseeding then lets
  // sign_flipping() consume the same two numbers recorded here, and an odd one must negate even a
  // zero.
  std::vector<int> draws{std::rand(), std::rand()};
  seed_rand(1);
  fit.sign_flipping();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(std::signbit(data.y[i]), draws[i] % 2 == 1) << i;
}

TEST(SrhtEstimator, KeepingEveryRowGivesOrdinaryLeastSquaresUpToRounding)
{
  the_Data data = test_support::random_data(300, 3);
  // The sketch overwrites its data, so the reference fit needs a copy made beforehand.
  the_Data copy = data;
  UNIFORM_algorithm ols(&copy, 300);
  const std::vector<double> expected = ols.Execute_full();
  // 300 rows pad to 512 and all are kept. Sign flips and the full transform only scale every inner
  // product by 512, which cancels in the normal equations.
  SRHT_algorithm fit(&data, 512);
  const std::vector<double> beta = fit.Execute();
  for (int j = 0; j <= 3; ++j) EXPECT_NEAR(beta[j], expected[j], 1e-9) << j;
}

TEST(SrhtEstimator, KeepingNoRowOrHavingNoRowGivesNonFiniteCoefficients)
{
  the_Data data = test_support::random_data(20, 2);
  SRHT_algorithm none_kept(&data, 0);
  for (double b : none_kept.Execute()) EXPECT_TRUE(std::isnan(b));
  the_Data empty(0, 2);
  SRHT_algorithm no_rows(&empty, 5);
  // No rows still pad to one, and that row's intercept is 0 rather than 1, so padding adds nothing
  // to the fit.
  EXPECT_EQ(no_rows.intercept_column, (std::vector<double>{0.0}));
  for (double b : no_rows.Execute()) EXPECT_FALSE(std::isfinite(b));
}

TEST(SrhtEstimator, FreshCopiesFromTheSameStreamStateGiveIdenticalCoefficients)
{
  const the_Data original = test_support::random_data(1000, 4);
  the_Data a = original;
  the_Data b = original;
  seed_rand(77);
  const std::vector<double> first = SRHT_algorithm(&a, 100).Execute();
  seed_rand(77);
  const std::vector<double> second = SRHT_algorithm(&b, 100).Execute();
  EXPECT_EQ(bits(first), bits(second));
}

TEST(SrhtEstimator, ExecuteEqualsItsStepsRunOneAfterTheOther)
{
  const the_Data original = test_support::random_data(5000, 8);
  for (int p : {8, 3}) {
    the_Data a = original;
    the_Data b = original;
    if (p != 8) a = b = test_support::random_data(5000, p);
    seed_rand(5);
    const std::vector<double> executed = SRHT_algorithm(&a, 700).Execute();
    seed_rand(5);
    // Construction belongs after the seed, since the flags are drawn there, before the signs.
    SRHT_algorithm steps(&b, 700);
    steps.sign_flipping();
    steps.transform(0, steps.n);
    steps.compute();
    EXPECT_EQ(bits(steps.solve()), bits(executed)) << p;
    EXPECT_EQ(bits(a.X.entries), bits(b.X.entries)) << p;
    EXPECT_EQ(bits(a.y), bits(b.y)) << p;
  }
}

TEST(SrhtEstimator, BlockedTransformEqualsTheLevelByLevelTransformOnWideRows)
{
  // Enough rows for passes of several large levels, with fewer rows per stream than
  // for narrow rows.
  auto butterfly = [](double& a, double& b) {
    const double u = a, v = b;
    a = u + v;
    b = a - (v + v);
  };
  for (const auto& [rows, p] : {std::pair{1 << 18, 9}, std::pair{(1 << 15) - 3, 50}}) {
    the_Data data = test_support::random_data(rows, p, 31);
    SRHT_algorithm fit(&data, 10);
    // The copies are taken after construction, so they already include the padding rows, and
    // before transform() overwrites the originals.
    std::vector<double> intercept = fit.intercept_column;
    std::vector<double> y = data.y;
    std::vector<double> X = data.X.entries;
    const std::size_t N = intercept.size();
    // The plain reference order: h is the distance between partners and doubles each level, 1, 2,
    // 4 up to N/2. Any regrouping of levels must apply the same butterflies to each value in this
    // order, or the roundings and so the bits change.
    for (std::size_t h = 1; h < N; h *= 2)
      for (std::size_t base = 0; base < N; base += 2 * h)
        for (std::size_t i = base; i < base + h; ++i) {
          butterfly(intercept[i], intercept[i + h]);
          butterfly(y[i], y[i + h]);
          for (int j = 0; j < p; ++j) butterfly(X[i * p + j], X[(i + h) * p + j]);
        }
    fit.transform(0, fit.n);
    EXPECT_EQ(bits(fit.intercept_column), bits(intercept)) << p;
    EXPECT_EQ(bits(data.y), bits(y)) << p;
    EXPECT_EQ(bits(data.X.entries), bits(X)) << p;
  }
}
