#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "estimators/method_table.h"
#include "models/quantile_solver.h"
#include "test_support.h"

// Quantile regression's exact fit and its "nid" errors against R's quantreg on a small
// fixture. The pinned values were made with R 4 and quantreg by
//   i <- 0:59; a <- sin(1.3*i); b <- cos(0.7*i) + 0.5
//   y <- 0.4 + a - 0.3*b + 0.5*sin(3.1*i) + 0.8*cos(2.3*i)^3
//   f <- rq(y ~ a + b, tau = tau, method = "br"); coef(f)
//   sum(f$residuals * (tau - (f$residuals < 0))); summary(f, se = "nid")$coefficients[, 2]
// printed with sprintf("%.17g"). The errors agree to about 2e-8 relative, the
// precision of the bandwidth's normal quantiles here.

namespace {

the_Data fixture()
{
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 60; ++i) {
    const double a = std::sin(1.3 * i), b = std::cos(0.7 * i) + 0.5, c = std::cos(2.3 * i);
    rows.push_back({0.4 + a - 0.3 * b + 0.5 * std::sin(3.1 * i) + 0.8 * (c * c * c), a, b});
  }
  return test_support::data_from_rows(2, rows);
}

struct rq_case {
  double tau;
  std::vector<double> coefficients;
  double loss;
  std::vector<double> nid_se;
};

const rq_case rq_cases[] = {
    {0.25,
     {-0.075553569271605156, 1.032392548643023, -0.2614711215639357},
     11.08493808491003,
     {0.13949152877225515, 0.15357933296982634, 0.14756006177383316}},
    {0.5,
     {0.47576963669187455, 0.82997578814217632, -0.35306601642504543},
     14.433625896994966,
     {0.13409626686405729, 0.16606587511059603, 0.16495932918332631}},
    {0.75,
     {0.78899506391638907, 0.98996670621550209, -0.17639018382678445},
     11.183051792061212,
     {0.16991373403824547, 0.19193715255933849, 0.18574530412739451}},
};

TEST(Quantile, TheFitIsRqsVertexAndItsErrorsSummaryRqsNid)
{
  const the_Data data = fixture();
  for (const rq_case& c : rq_cases) {
    SCOPED_TRACE(c.tau);
    quantile_control control;
    control.tau = c.tau;
    const quantile_fit fit = fit_quantile({&data}, control);
    ASSERT_TRUE(fit.vertex);
    EXPECT_EQ(fit.basis.size(), 3u);
    EXPECT_EQ(fit.gap, 0.0);
    for (std::size_t j = 0; j < c.coefficients.size(); ++j)
      EXPECT_NEAR(fit.beta[j], c.coefficients[j], 1e-12 * (1 + std::fabs(c.coefficients[j]))) << j;
    EXPECT_NEAR(fit.loss, c.loss, 1e-12 * c.loss);
    // The method's fit, with its errors, on 1 and 3 threads.
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      the_Data rows = data;
      fit_request request{&rows, 0, {}, nullptr};
      request.environment.family = &quantile_model();
      request.environment.parameters.tau = c.tau;
      request.environment.standard_errors = true;
      request.environment.threads = threads;
      fit_timer timer;
      const fit_result result = method_named("full").fit(request, timer);
      EXPECT_EQ(test_support::bits(result.estimate), test_support::bits(fit.beta));
      ASSERT_TRUE(result.quantile.has_value());
      EXPECT_TRUE(result.quantile->vertex);
      EXPECT_EQ(result.rows_used, 60);
      EXPECT_EQ(result.errors.degrees_of_freedom, 57.0);
      for (std::size_t j = 0; j < c.nid_se.size(); ++j)
        EXPECT_NEAR(result.errors.se[j], c.nid_se[j], 1e-7 * c.nid_se[j]) << j;
    }
  }
}

}  // namespace

namespace {

// uniform, OSMAC_A and OSMAC_L under quantile regression: B subsamples of floor(k/B) draws,
// Student t on B - 1, their mean near the full fit (within 4 of its standard errors),
// and the same bits on 1 and 3 threads.
TEST(Quantile, TheSubsamplingFitsAverageBSubsamplesOfKOverBDraws)
{
  the_Data data(20000, 2);
  splitmix64 generator(7);
  for (int i = 0; i < data.n; ++i) {
    const double a = generator.uniform() * 2 - 1, b = generator.uniform();
    const double noise = std::tan(3.0 * (generator.uniform() - 0.5));  // heavy tails
    data.X.entries[2 * i] = a;
    data.X.entries[2 * i + 1] = b;
    data.y[i] = 1.0 + a - 2.0 * b + noise;
  }
  struct method_case {
    const char* method;
    int subsamples;
  };
  for (const method_case c : {method_case{"uniform", 5}, method_case{"OSMAC_A", 5}, method_case{"OSMAC_L", 5},
                              method_case{"OSMAC_L", 8}}) {
    SCOPED_TRACE(testing::Message() << c.method << ", B = " << c.subsamples);
    std::vector<double> first;
    for (int threads : {1, 3}) {
      the_Data rows = data;
      fit_request request{&rows, 2003, {}, nullptr};
      request.environment.family = &quantile_model();
      request.environment.parameters = {0.75, c.subsamples};
      request.environment.standard_errors = true;
      request.environment.seed = seed_source::fixed(11);
      request.environment.threads = threads;
      fit_timer timer;
      const fit_result result = method_named(c.method).fit(request, timer);
      ASSERT_TRUE(has_estimate(result.status));
      EXPECT_EQ(result.rows_used, 2003 / c.subsamples * c.subsamples);
      EXPECT_EQ(result.errors.degrees_of_freedom, c.subsamples - 1);
      if (threads == 1) {
        first = result.estimate;
        request.environment.standard_errors = false;
        the_Data again = data;
        request.data = &again;
        const fit_result full = method_named("full").fit(request, timer);
        for (std::size_t j = 0; j < 3; ++j)
          EXPECT_LT(std::fabs(result.estimate[j] - full.estimate[j]), 4 * result.errors.se[j]) << j;
      } else {
        EXPECT_EQ(test_support::bits(result.estimate), test_support::bits(first));
      }
    }
  }
}

}  // namespace
