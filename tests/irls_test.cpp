// IRLS against closed forms (a logistic fit of a 2x2 table, Poisson fits of one
// factor whose estimates are the groups' log means), its iteration count and stopping
// rule, separation, the same bits on any number of threads, and uniform's GLM fit
// drawing the rows of its least-squares fit.
#include "models/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "estimators/UNIFORM_algorithm.h"
#include "numerics/least_squares.h"
#include "numerics/random.h"
#include "test_support.h"

using test_support::bits;

namespace {

const model_row& binomial = model_of(model_kind::binomial);
const model_row& poisson = model_of(model_kind::poisson);

// Rows of (y, x...) as a data set.
the_Data rows_of(const std::vector<std::vector<double>>& rows)
{
  const int p = static_cast<int>(rows.front().size()) - 1;
  the_Data data(static_cast<int>(rows.size()), p);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    data.y[i] = rows[i][0];
    for (int j = 0; j < p; ++j) data.X.entries[i * p + j] = rows[i][j + 1];
  }
  return data;
}

// The 2x2 table: x = 0 for 40 rows of which 10 are 1, x = 1 for 60 rows of which 45 are.
the_Data two_by_two()
{
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({i < 10 ? 1.0 : 0.0, 0.0});
  for (int i = 0; i < 60; ++i) rows.push_back({i < 45 ? 1.0 : 0.0, 1.0});
  return rows_of(rows);
}

// Three groups of counts, the second and third marked by one indicator each.
const std::vector<std::vector<double>> group_counts{{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {1, 0, 0}, {5, 1, 0}, {7, 1, 0},
                                                    {6, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 0, 1}, {2, 0, 1}, {2, 0, 1}};

void expect_relative(const std::vector<double>& got, const std::vector<double>& expected, double tolerance)
{
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t j = 0; j < got.size(); ++j)
    EXPECT_NEAR(got[j], expected[j], tolerance * std::fabs(expected[j])) << j;
}

constexpr irls_control tight{1e-14, 100};

}  // namespace

TEST(Irls, LogisticFitOfATwoByTwoTableIsItsLogOdds)
{
  const the_Data data = two_by_two();
  const irls_fit fit = fit_irls({&data}, binomial, tight);
  ASSERT_TRUE(fit.converged);
  const double odds0 = 10.0 / 30.0, odds1 = 45.0 / 15.0;
  expect_relative(fit.beta, {std::log(odds0), std::log(odds1) - std::log(odds0)}, 1e-11);
  const double v0 = 1.0 / 10 + 1.0 / 30, v1 = v0 + 1.0 / 45 + 1.0 / 15;
  expect_relative(glm_information_errors(fit).se, {std::sqrt(v0), std::sqrt(v0 + (v1 - v0))}, 1e-9);
  const double deviance = -2.0 * (25.0 * std::log(0.25) + 75.0 * std::log(0.75));
  EXPECT_NEAR(fit.deviance, deviance, 1e-12 * deviance);
  // The null model's mean is 55/100.
  const double null = -2.0 * (55.0 * std::log(0.55) + 45.0 * std::log(0.45));
  EXPECT_NEAR(null_deviance({&data}, binomial, tight), null, 1e-12 * null);
  EXPECT_FALSE(fit.boundary);
  EXPECT_EQ(status_of(fit), fit_status::fitted);
}

TEST(Irls, PoissonFitOfOneFactorIsItsGroupsLogMeans)
{
  const the_Data data = rows_of(group_counts);
  const irls_fit fit = fit_irls({&data}, poisson, tight);
  ASSERT_TRUE(fit.converged);
  expect_relative(fit.beta, {std::log(2.5), std::log(6.0 / 2.5), std::log(1.0 / 2.5)}, 1e-11);
  // The information's inverse: 1 / (group total) on the diagonal of each group's log mean.
  expect_relative(glm_information_errors(fit).se,
                  {std::sqrt(1.0 / 10), std::sqrt(1.0 / 10 + 1.0 / 18), std::sqrt(1.0 / 10 + 1.0 / 5)}, 1e-9);
}

TEST(Irls, PoissonOffsetMakesTheEstimatesLogRates)
{
  const the_Data data = rows_of(group_counts);
  // Exposures: each group's rate is its count over its exposure.
  const std::vector<double> exposure{1, 2, 1, 0.5, 2, 2, 3, 1, 1, 4, 2, 2};
  std::vector<double> offset;
  for (double t : exposure) offset.push_back(std::log(t));
  const irls_fit fit = fit_irls({&data, offset.data()}, poisson, tight);
  ASSERT_TRUE(fit.converged);
  const double rate0 = 10.0 / 4.5, rate1 = 18.0 / 7.0, rate2 = 5.0 / 10.0;
  expect_relative(fit.beta, {std::log(rate0), std::log(rate1 / rate0), std::log(rate2 / rate0)}, 1e-11);
  // The null model with the offset: one rate, 33 counts over 21.5.
  double null = 0.0;
  for (int i = 0; i < data.n; ++i) null += poisson.deviance(data.y[i], exposure[i] * 33.0 / 21.5, 1.0);
  EXPECT_NEAR(null_deviance({&data, offset.data()}, poisson, tight), null, 1e-10 * null);
}

TEST(Irls, StopsByGlmFitsRuleAndSaysWhenItDidNot)
{
  const the_Data data = two_by_two();
  const irls_fit fit = fit_irls({&data}, binomial, irls_control{});
  ASSERT_TRUE(fit.converged);
  EXPECT_GE(fit.iterations, 3);
  EXPECT_LE(fit.iterations, 10);
  // As many steps as it took converge; one fewer do not, with that estimate.
  EXPECT_TRUE(fit_irls({&data}, binomial, {1e-10, fit.iterations}).converged);
  const irls_fit short_of = fit_irls({&data}, binomial, {1e-10, fit.iterations - 1});
  EXPECT_FALSE(short_of.converged);
  EXPECT_EQ(short_of.iterations, fit.iterations - 1);
  EXPECT_EQ(status_of(short_of), fit_status::not_converged);
  EXPECT_TRUE(std::isfinite(short_of.beta[1]));
  // A tighter rule takes at least as many steps.
  EXPECT_GE(fit_irls({&data}, binomial, tight).iterations, fit.iterations);
}

TEST(Irls, SeparatedClassesGiveAnEstimateAtTheBoundary)
{
  const the_Data data = rows_of({{0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}});
  const irls_fit fit = fit_irls({&data}, binomial, irls_control{});
  EXPECT_TRUE(fit.boundary);
  EXPECT_EQ(status_of(fit), fit_status::boundary);
  for (double b : fit.beta) EXPECT_TRUE(std::isfinite(b));
  EXPECT_GT(fit.beta[1], 10.0);
}

TEST(Irls, SingularStepsSaySo)
{
  // The second predictor twice the first: without a rule that drops it, no finite step.
  const the_Data data = rows_of({{0, 1, 2}, {1, 2, 4}, {0, 3, 6}, {1, 4, 8}, {1, 5, 10}, {0, 6, 12}});
  const irls_fit fit = fit_irls({&data}, binomial, irls_control{});
  EXPECT_TRUE(fit.singular);
  EXPECT_EQ(status_of(fit), fit_status::singular);
  // Under the rule, the later column is aliased and the fit goes on without it.
  const aliasing_rule rule(true);
  const irls_fit dropped = fit_irls({&data}, binomial, irls_control{});
  EXPECT_FALSE(dropped.singular);
  EXPECT_EQ(rule.last_aliased(3), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(dropped.beta[2], 0.0);
}

TEST(Irls, GivesTheSameBitsOnOneThreeAndEightThreads)
{
  // Twelve predictors and 60 000 rows: every pass is shared out.
  constexpr int n = 60000, p = 12;
  the_Data data(n, p);
  splitmix64 generator(2024);
  std::vector<double> offset(n);
  for (int i = 0; i < n; ++i) {
    double eta = -0.5;
    for (int j = 0; j < p; ++j) {
      const double x = 2.0 * generator.uniform() - 1.0;
      data.X.entries[static_cast<std::size_t>(i) * p + j] = x;
      eta += 0.3 * x * ((j % 3) - 1);
    }
    offset[i] = 0.1 * generator.uniform();
    data.y[i] = generator.uniform() < binomial.mean(eta + offset[i]) ? 1.0 : 0.0;
  }
  struct fit_bits {
    std::vector<std::uint64_t> beta, ordinary, robust;
    std::uint64_t deviance;
    int iterations;
    bool operator==(const fit_bits&) const = default;
  };
  const auto bits_on = [&](int threads) {
    const glm_rows rows{&data, offset.data()};
    const irls_fit fit = fit_irls(rows, binomial, irls_control{}, threads);
    return fit_bits{bits(fit.beta), bits(glm_information_errors(fit).se),
                    bits(glm_sandwich_errors(rows, binomial, fit, threads).se), bits(fit.deviance), fit.iterations};
  };
  const fit_bits one = bits_on(1);
  EXPECT_EQ(bits_on(3), one);
  EXPECT_EQ(bits_on(8), one);
}

TEST(Irls, SandwichOfACorrectModelIsNearItsInformationErrors)
{
  constexpr int n = 20000;
  the_Data data(n, 1);
  splitmix64 generator(5);
  const uniform_source uniform = uniform_source::of(generator);
  for (int i = 0; i < n; ++i) {
    data.X.entries[i] = generator.uniform();
    data.y[i] = poisson.draw(std::exp(0.5 + data.X.entries[i]), uniform);
  }
  const irls_fit fit = fit_irls({&data}, poisson, irls_control{});
  const std::vector<double> ordinary = glm_information_errors(fit).se;
  const std::vector<double> robust = glm_sandwich_errors({&data}, poisson, fit).se;
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(robust[j] / ordinary[j], 1.0, 0.05) << j;
}

TEST(Irls, UniformFitsTheRowsItsLeastSquaresFitDraws)
{
  const the_Data data = two_by_two();
  the_Data copy = data;
  rand_stream least_squares_stream(31), glm_stream(31);
  UNIFORM_algorithm least_squares(&copy, 30, least_squares_stream);
  least_squares.Execute();
  UNIFORM_algorithm glm(&copy, 30, glm_stream, 1, glm_model{&binomial, nullptr, {}});
  const std::vector<double> beta = glm.Execute();
  EXPECT_EQ(glm.selected, least_squares.selected);
  EXPECT_EQ(glm_stream.drawn(), least_squares_stream.drawn());
  EXPECT_EQ(glm.rows_used(), 30);
  // The same bits as IRLS on those rows gathered in row order.
  std::vector<int> rows;
  for (int i = 0; i < data.n; ++i)
    if (glm.selected[i]) rows.push_back(i);
  const the_Data gathered = gather_rows(data, rows);
  EXPECT_EQ(bits(beta), bits(fit_irls({&gathered}, binomial, irls_control{}).beta));
}

TEST(Irls, AWeightedFitDoesNotDependOnTheScaleOfItsWeights)
{
  // Weights 1/pi of a subsample run into the thousands. The estimate is that of the
  // same weights scaled to mean 1; a start that took the weights as they are would put
  // every mean at its 0 or 1 and diverge.
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 100; ++i) {
    const double x = (i % 10) / 3.0 - 1.5, z = ((i * 7) % 13) / 4.0 - 1.5;
    rows.push_back({(i * 37) % 100 < 50 + 20 * x - 10 * z ? 1.0 : 0.0, x, z});
  }
  const the_Data data = rows_of(rows);
  std::vector<double> unit(100), large(100);
  for (int i = 0; i < 100; ++i) {
    unit[i] = 0.5 + (i % 4) * 0.25;
    large[i] = 2400.0 * unit[i];
  }
  const irls_fit reference = fit_irls({&data, nullptr, unit.data()}, binomial, tight);
  const irls_fit scaled = fit_irls({&data, nullptr, large.data()}, binomial, tight);
  ASSERT_TRUE(reference.converged);
  ASSERT_TRUE(scaled.converged);
  EXPECT_LT(scaled.iterations, 10);
  expect_relative(scaled.beta, reference.beta, 1e-9);
  for (const model_row* family : {&binomial, &poisson}) {
    const glm_rows unweighted{&data};
    EXPECT_EQ(bits(fit_irls(unweighted, *family, tight).beta),
              bits(fit_irls({&data, nullptr, std::vector<double>(100, 1.0).data()}, *family, tight).beta))
        << family->name;
  }
}
