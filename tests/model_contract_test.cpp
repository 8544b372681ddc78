#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "models/model_table.h"
#include "estimators/stream_solver.h"
#include "io/row_stream.h"
#include "estimators/quantile_stream.h"
#include "models/quantile_solver.h"
#include "models/solver.h"
#include "test_support.h"
#include <algorithm>

// What every model of the table must hold, whatever it is: its score is the gradient
// of its loss (half the deviance), its information the expected negative Hessian, its
// maximum-likelihood fit meets the known optima of a 2 x 2 table (for the models of a
// smooth loss), quantile regression's fit of the intercept alone is the sample quantile,
// and the solver's loop gives the same fit over rows in memory and over a stream of them
// on any threads.

namespace {

// Rows of two predictors whose responses each family can fit.
the_Data rows_for(const model_row& family, int n = 40)
{
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < n; ++i) {
    const double a = std::sin(1.3 * i), b = std::cos(0.7 * i) + 0.5;
    double y = 0.4 + a - 0.3 * b + 0.5 * std::sin(3.1 * i);
    if (family.kind == model_kind::binomial) y = y > 0.3 ? 1 : 0;
    if (family.kind == model_kind::poisson) y = std::floor(std::exp(y));
    rows.push_back({y, a, b});
  }
  return test_support::data_from_rows(2, rows);
}

// Half the deviance at beta: the loss whose minimum is the maximum-likelihood fit.
double loss(const the_Data& data, const model_row& family, const std::vector<double>& beta)
{
  double sum = 0.0;
  for (int i = 0; i < data.n; ++i)
    sum += 0.5 * family.deviance(data.y[i], family.mean(linear_predictor({&data}, i, beta)), 1.0);
  return sum;
}

// The score at beta: sum_i s_i x~_i.
std::vector<double> score(const the_Data& data, const model_row& family, const std::vector<double>& beta)
{
  std::vector<double> s(beta.size(), 0.0);
  for (int i = 0; i < data.n; ++i) {
    const double factor = score_factor(family, data.y[i], linear_predictor({&data}, i, beta), 1.0);
    s[0] += factor;
    for (int j = 0; j < data.p; ++j) s[j + 1] += factor * data.X.entries[i * data.p + j];
  }
  return s;
}

TEST(ModelContract, TheScoreIsMinusTheGradientOfTheLossAndTheInformationItsExpectedHessian)
{
  const std::vector<double> beta{0.2, 0.5, -0.4};
  const double h = 1e-5;
  for (const model_row& family : model_table()) {
    if (family.solver == model_solver::interior_point) continue;  // the check loss has no gradient at 0
    SCOPED_TRACE(family.name);
    const the_Data data = rows_for(family);
    const std::vector<double> s = score(data, family, beta);
    const the_Matrix information = information_at({&data}, family, beta);
    for (std::size_t j = 0; j < beta.size(); ++j) {
      std::vector<double> up = beta, down = beta;
      up[j] += h;
      down[j] -= h;
      const double gradient = (loss(data, family, up) - loss(data, family, down)) / (2 * h);
      EXPECT_NEAR(-gradient, s[j], 1e-6 * (1 + std::fabs(s[j]))) << "coefficient " << j;
      // The score's derivative along beta_j is minus column j of the Hessian of the
      // log-likelihood; for these canonical links it does not depend on y, so it is
      // the expected one.
      const std::vector<double> s_up = score(data, family, up), s_down = score(data, family, down);
      for (std::size_t l = j; l < beta.size(); ++l) {
        const double hessian = -(s_up[l] - s_down[l]) / (2 * h);
        const double stated = information.entries[l * beta.size() + j];  // lower triangle
        EXPECT_NEAR(hessian, stated, 1e-6 * (1 + std::fabs(stated))) << "entry " << l << ", " << j;
      }
    }
  }
}

// A 0/1 predictor: the fit's intercept is the link of the mean response where it is 0,
// its slope the difference of the links of the two groups' means (the log odds ratio
// of a 2 x 2 table, the log rate ratio, the difference of means).
TEST(ModelContract, ABinaryPredictorsFitIsTheLinkOfEachGroupsMean)
{
  struct table_case {
    model_kind family;
    std::vector<double> group0, group1;  // the responses where x is 0, and 1
  };
  const table_case cases[] = {
      {model_kind::gaussian, {1.5, 2.0, 4.0, 0.25}, {7.0, 5.5, 6.0}},
      {model_kind::binomial, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1, 1, 0}},
      {model_kind::poisson, {0, 3, 1, 2}, {5, 4, 9, 2, 6}},
  };
  for (const table_case& c : cases) {
    const model_row& family = model_of(c.family);
    SCOPED_TRACE(family.name);
    std::vector<double> x, y;
    for (double v : c.group0) x.push_back(0), y.push_back(v);
    for (double v : c.group1) x.push_back(1), y.push_back(v);
    const the_Data data = test_support::data_from_columns(x, y);
    const auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double e : v) sum += e;
      return sum / static_cast<double>(v.size());
    };
    const double link0 = family.link(mean(c.group0)), link1 = family.link(mean(c.group1));
    const irls_fit fit = fit_irls({&data}, family, irls_control{1e-14, 100});
    ASSERT_TRUE(fit.converged);
    EXPECT_NEAR(fit.beta[0], link0, 1e-10);
    EXPECT_NEAR(fit.beta[1], link1 - link0, 1e-10);
  }
}

// The loop over rows in memory (fit_irls) and a pass a step over a stream of the same
// rows: each gives the same bits on 1, 3 and 8 threads, and the two take the same steps
// to the same fit up to their sums' order (a stream adds a unit's sums, memory its
// threads' shares of the rows).
TEST(ModelContract, TheSolversLoopGivesTheSameFitInMemoryAndOverAStreamOnAnyThreads)
{
  for (const model_row& model : model_table()) {
    if (model.solver == model_solver::interior_point) continue;  // below
    SCOPED_TRACE(model.name);
    const the_Data data = rows_for(model, 5000);
    const irls_fit in_memory = fit_irls({&data}, model, irls_control{});
    ASSERT_TRUE(in_memory.converged);
    const auto once = memory_row_stream(data, nullptr, 1, "rows");
    const stream_irls_fit streamed = fit_irls_over_stream(*once, model, irls_control{});
    EXPECT_EQ(streamed.rows, data.n);
    EXPECT_TRUE(streamed.fit.converged);
    EXPECT_EQ(streamed.fit.iterations, in_memory.iterations);
    EXPECT_NEAR(streamed.fit.deviance, in_memory.deviance, 1e-12 * in_memory.deviance);
    for (std::size_t j = 0; j < in_memory.beta.size(); ++j)
      EXPECT_NEAR(streamed.fit.beta[j], in_memory.beta[j], 1e-12 * (1 + std::fabs(in_memory.beta[j])));
    for (int threads : {3, 8}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(test_support::bits(fit_irls({&data}, model, irls_control{}, threads).beta),
                test_support::bits(in_memory.beta));
      const auto stream = memory_row_stream(data, nullptr, threads, "rows");
      const stream_irls_fit again = fit_irls_over_stream(*stream, model, irls_control{});
      EXPECT_EQ(test_support::bits(again.fit.beta), test_support::bits(streamed.fit.beta));
      EXPECT_EQ(test_support::bits(again.fit.deviance), test_support::bits(streamed.fit.deviance));
    }
  }
}

// The tau-quantile of n responses, y_(ceil(n tau)) where n tau is not a whole number,
// is the one minimiser of the check loss of the intercept alone: the fit is that
// response, exactly, a vertex of one row.
TEST(ModelContract, QuantileRegressionOfTheInterceptAloneIsTheSampleQuantile)
{
  std::vector<double> y;
  for (int i = 0; i < 41; ++i) y.push_back(std::sin(2.1 * i) + 0.01 * i);
  the_Data data(41, 0);
  data.y = y;
  std::vector<double> sorted = y;
  std::sort(sorted.begin(), sorted.end());
  for (double tau : {0.1, 0.5, 0.75, 0.9}) {
    SCOPED_TRACE(tau);
    quantile_control control;
    control.tau = tau;
    const quantile_fit fit = fit_quantile({&data}, control);
    EXPECT_TRUE(fit.vertex);
    EXPECT_EQ(fit.beta[0], sorted[static_cast<std::size_t>(std::ceil(41 * tau)) - 1]);
  }
}

// The interior point over rows in memory and a pass a step over a stream: the same
// bits on 1, 3 and 8 threads each, and the same vertex from both.
TEST(ModelContract, TheInteriorPointGivesTheSameFitInMemoryAndOverAStreamOnAnyThreads)
{
  const the_Data data = rows_for(quantile_model(), 5000);
  for (double tau : {0.25, 0.75}) {
    SCOPED_TRACE(tau);
    quantile_control control;
    control.tau = tau;
    const quantile_fit in_memory = fit_quantile({&data}, control);
    ASSERT_TRUE(in_memory.vertex);
    const auto once = memory_row_stream(data, nullptr, 1, "rows");
    const stream_quantile_fit streamed = fit_quantile_over_stream(*once, control);
    EXPECT_EQ(streamed.rows, data.n);
    EXPECT_TRUE(streamed.fit.vertex);
    EXPECT_EQ(streamed.fit.basis, in_memory.basis);
    EXPECT_EQ(test_support::bits(streamed.fit.beta), test_support::bits(in_memory.beta));
    EXPECT_NEAR(streamed.fit.loss, in_memory.loss, 1e-12 * in_memory.loss);
    for (int threads : {3, 8}) {
      SCOPED_TRACE(threads);
      const quantile_fit again = fit_quantile({&data}, control, threads);
      EXPECT_EQ(test_support::bits(again.beta), test_support::bits(in_memory.beta));
      EXPECT_EQ(test_support::bits(again.loss), test_support::bits(in_memory.loss));
      const auto stream = memory_row_stream(data, nullptr, threads, "rows");
      const stream_quantile_fit over = fit_quantile_over_stream(*stream, control);
      EXPECT_EQ(test_support::bits(over.fit.beta), test_support::bits(streamed.fit.beta));
      EXPECT_EQ(test_support::bits(over.fit.loss), test_support::bits(streamed.fit.loss));
    }
  }
}

}  // namespace
