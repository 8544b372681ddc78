// Each family's functions on values worked by hand, its checks of responses, and its
// draws' means and variances.
#include "models/model_table.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "numerics/random.h"

namespace {

const model_row& gaussian = model_of(model_kind::gaussian);
const model_row& binomial = model_of(model_kind::binomial);
const model_row& poisson = model_of(model_kind::poisson);

// The value is computed while the table is built, so a case holds only numbers and the label to
// print on failure.
struct function_case {
  const char* what;
  double value;
  double expected;
};

}  // namespace

TEST(Family, FunctionsGiveTheirHandWorkedValues)
{
  // Some of the arithmetic: the gaussian deviance is 2 (3 - 1)^2 = 8; the logistic derivative at
  // log 3 is 0.75 * 0.25 = 3/16; the binomial start is (1 + 0.5) / (1 + 1) = 0.75; the poisson
  // deviance of 4 at 2 is 2 (4 log(4/2) - (4 - 2)).
  const function_case cases[] = {
      {"gaussian link", gaussian.link(2.5), 2.5},
      {"gaussian deviance: w (y - mu)^2", gaussian.deviance(3.0, 1.0, 2.0), 8.0},
      {"gaussian start", gaussian.start(-4.0, 1.0), -4.0},
      {"logit of 1/4", binomial.link(0.25), std::log(1.0 / 3.0)},
      {"logistic of 0", binomial.mean(0.0), 0.5},
      {"logistic of log 3", binomial.mean(std::log(3.0)), 0.75},
      {"logistic of -log 3", binomial.mean(-std::log(3.0)), 0.25},
      {"logistic derivative at 0", binomial.mean_derivative(0.0), 0.25},
      {"logistic derivative at log 3: 3/16", binomial.mean_derivative(std::log(3.0)), 3.0 / 16.0},
      {"binomial variance", binomial.variance(0.2), 0.2 * 0.8},
      {"binomial deviance of y=1 at 1/2", binomial.deviance(1.0, 0.5, 1.0), 2.0 * std::log(2.0)},
      {"binomial deviance of y=0 at 1/4, weight 2", binomial.deviance(0.0, 0.25, 2.0), -4.0 * std::log(0.75)},
      {"binomial start (w y + 1/2) / (w + 1)", binomial.start(1.0, 1.0), 0.75},
      {"log of e", poisson.link(std::exp(1.0)), 1.0},
      {"exp of log 3", poisson.mean(std::log(3.0)), 3.0},
      {"poisson variance", poisson.variance(3.5), 3.5},
      {"poisson deviance of y=0: 2 mu", poisson.deviance(0.0, 2.0, 1.0), 4.0},
      {"poisson deviance of y=mu", poisson.deviance(2.0, 2.0, 1.0), 0.0},
      {"poisson deviance of 4 at 2", poisson.deviance(4.0, 2.0, 1.0), 2.0 * (4.0 * std::log(2.0) - 2.0)},
      {"poisson start y + 0.1", poisson.start(0.0, 1.0), 0.1},
  };
  // The tolerance is absolute near 0 and relative for large values: 9e-15 for an expected 8.
  for (const function_case& c : cases) EXPECT_NEAR(c.value, c.expected, 1e-15 * (1.0 + std::fabs(c.expected))) << c.what;
}

TEST(Family, MeansStayInsideTheRangeAndReachItsBoundaryFarOut)
{
  // In doubles 1 / (1 + exp(-40)) rounds to exactly 1, and exp(800) overflows. The strict bounds
  // therefore hold only if the mean is kept off 0 and 1, and the derivative must stay positive
  // there as well.
  for (double eta : {-800.0, -40.0, 40.0, 800.0}) {
    const double mu = binomial.mean(eta);
    EXPECT_GT(mu, 0.0) << eta;
    EXPECT_LT(mu, 1.0) << eta;
    EXPECT_TRUE(binomial.at_boundary(mu)) << eta;
    EXPECT_GT(binomial.mean_derivative(eta), 0.0) << eta;
  }
  // The logistic of 10 is about 0.99995, close to 1 but not yet counted as boundary.
  EXPECT_FALSE(binomial.at_boundary(binomial.mean(10.0)));
  EXPECT_GT(poisson.mean(-800.0), 0.0);
  EXPECT_TRUE(poisson.at_boundary(poisson.mean(-800.0)));
  EXPECT_FALSE(poisson.at_boundary(poisson.mean(-10.0)));
}

// response_problem judges one value and responses_problem a whole column; both return null when
// there is nothing to refuse. Poisson accepts 7.5, so a response need not be a whole number, only
// not negative.
TEST(Family, ResponseChecksRefuseWhatTheFamilyCannotFit)
{
  struct response_case {
    const model_row& family;
    double y;
    bool refused;
  } cases[] = {{binomial, 0.0, false}, {binomial, 1.0, false}, {binomial, 0.5, true}, {binomial, 2.0, true},
               {binomial, -1.0, true}, {poisson, 0.0, false},  {poisson, 7.5, false}, {poisson, -0.5, true},
               {gaussian, -1e300, false}};
  for (const response_case& c : cases)
    EXPECT_EQ(c.family.response_problem(c.y) != nullptr, c.refused) << c.family.name << " " << c.y;

  // Values that pass singly can fail together: binomial refuses a column of one class, and poisson
  // refuses all zeros but accepts all ones.
  const std::vector<double> zeros{0, 0, 0}, ones{1, 1}, both{0, 1, 0};
  EXPECT_NE(binomial.responses_problem(zeros.data(), zeros.size()), nullptr);
  EXPECT_NE(binomial.responses_problem(ones.data(), ones.size()), nullptr);
  EXPECT_EQ(binomial.responses_problem(both.data(), both.size()), nullptr);
  EXPECT_NE(poisson.responses_problem(zeros.data(), zeros.size()), nullptr);
  EXPECT_EQ(poisson.responses_problem(ones.data(), ones.size()), nullptr);
}

TEST(Family, NamesFindTheirFamilies)
{
  // Compares addresses, so the lookup must return the table's own row and not a copy.
  for (const model_row& family : model_table()) EXPECT_EQ(find_model(family.name), &family);
  // An unknown name gives null, and logistic is not an alias of binomial.
  EXPECT_EQ(find_model("logistic"), nullptr);
  EXPECT_EQ(model_list(), "gaussian, binomial, poisson, multinomial, quantile");
  EXPECT_FALSE(fitted_by_irls(gaussian));
  EXPECT_TRUE(fitted_by_irls(binomial));
}

TEST(Family, DrawsHaveTheFamilysMeanAndVariance)
{
  // The variances follow from the means: 0.3 * 0.7 = 0.21 for binomial, the mean itself for
  // poisson, and 1 for the gaussian draws.
  struct draw_case {
    const model_row& family;
    double mu;
    double variance;
  } cases[] = {{binomial, 0.3, 0.21}, {poisson, 0.5, 0.5}, {poisson, 3.0, 3.0},
               {poisson, 55.0, 55.0}, {gaussian, -2.0, 1.0}};
  constexpr int draws = 200000;
  for (const draw_case& c : cases) {
    // Each case restarts from the same seed, so results repeat from run to run and do not depend
    // on the order of the cases.
    splitmix64 generator(99);
    const uniform_source uniform = uniform_source::of(generator);
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < draws; ++i) {
      const double y = c.family.draw(c.mu, uniform);
      // Binomial and poisson draws must also be responses their own family accepts, such as
      // exactly 0 or 1 for binomial.
      if (c.family.kind != model_kind::gaussian) {
        EXPECT_EQ(c.family.response_problem(y), nullptr);
      }
      sum += y;
      squares += y * y;
    }
    // For binomial at 0.3 the mean may be off by 5 * sqrt(0.21 / 200000), about 0.005; for poisson
    // at 55, by about 0.083.
    const double mean = sum / draws;
    const double variance = squares / draws - mean * mean;
    // Five standard errors of the mean, and a tenth of the variance.
    EXPECT_NEAR(mean, c.mu, 5.0 * std::sqrt(c.variance / draws)) << c.family.name << " " << c.mu;
    EXPECT_NEAR(variance, c.variance, 0.1 * c.variance) << c.family.name << " " << c.mu;
  }
}
