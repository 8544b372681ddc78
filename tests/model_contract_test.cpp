#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "models/model_table.h"
#include "estimators/class_stream_solver.h"
#include "estimators/stream_solver.h"
#include "models/class_solver.h"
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
// on any threads. A model of several classes holds the same with its blocks' vectors of
// terms (the ClassModel tests below).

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
    if (fitted_by_classes(family)) continue;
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

// The solver's loop over rows in memory, in_memory(threads), and over a stream of them,
// streamed(stream) giving its fit and the stream's rows: each the same bits on 1, 3
// and 8 threads, the two the same steps to the same fit up to their sums' order.
template <class InMemory, class Streamed>
void expect_the_same_fit_in_memory_and_over_a_stream(const the_Data& data, InMemory in_memory_fit,
                                                     Streamed streamed_fit)
{
  const irls_fit in_memory = in_memory_fit(1);
  ASSERT_TRUE(in_memory.converged);
  const auto once = memory_row_stream(data, nullptr, 1, "rows");
  const auto [streamed, rows] = streamed_fit(*once);
  EXPECT_EQ(rows, data.n);
  EXPECT_TRUE(streamed.converged);
  EXPECT_EQ(streamed.iterations, in_memory.iterations);
  EXPECT_NEAR(streamed.deviance, in_memory.deviance, 1e-12 * in_memory.deviance);
  for (std::size_t j = 0; j < in_memory.beta.size(); ++j)
    EXPECT_NEAR(streamed.beta[j], in_memory.beta[j], 1e-12 * (1 + std::fabs(in_memory.beta[j])));
  for (int threads : {3, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(test_support::bits(in_memory_fit(threads).beta), test_support::bits(in_memory.beta));
    const auto stream = memory_row_stream(data, nullptr, threads, "rows");
    const irls_fit again = streamed_fit(*stream).first;
    EXPECT_EQ(test_support::bits(again.beta), test_support::bits(streamed.beta));
    EXPECT_EQ(test_support::bits(again.deviance), test_support::bits(streamed.deviance));
    EXPECT_EQ(test_support::bits(again.information.entries), test_support::bits(streamed.information.entries));
  }
}

// The loop over rows in memory (fit_irls) and a pass a step over a stream of the same
// rows: each gives the same bits on 1, 3 and 8 threads, and the two take the same steps
// to the same fit up to their sums' order (a stream adds a unit's sums, memory its
// threads' shares of the rows).
TEST(ModelContract, TheSolversLoopGivesTheSameFitInMemoryAndOverAStreamOnAnyThreads)
{
  for (const model_row& model : model_table()) {
    if (fitted_by_classes(model)) continue;
    if (model.solver == model_solver::interior_point) continue;  // below
    SCOPED_TRACE(model.name);
    const the_Data data = rows_for(model, 5000);
    expect_the_same_fit_in_memory_and_over_a_stream(
        data, [&](int threads) { return fit_irls({&data}, model, irls_control{}, threads); },
        [&](row_stream& stream) {
          const stream_irls_fit fit = fit_irls_over_stream(stream, model, irls_control{});
          return std::pair{fit.fit, fit.rows};
        });
  }
}

// ---- A model of several classes ------------------------------------------------------

// Rows of two predictors and a response of three classes, coded 0, 1, 2.
the_Data class_rows(int n = 40)
{
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < n; ++i) {
    const double a = std::sin(1.3 * i), b = std::cos(0.7 * i) + 0.5;
    const double u = 0.5 + 0.5 * std::sin(2.9 * i + 0.4) + 0.3 * a - 0.2 * b;
    rows.push_back({u < 0.35 ? 0.0 : u < 0.7 ? 1.0 : 2.0, a, b});
  }
  return test_support::data_from_rows(2, rows);
}

// Half the deviance and the score sum_i s_i (x) x~_i at beta, from the rows' terms.
double class_loss(const the_Data& data, const response_classes& classes, const std::vector<double>& beta)
{
  const int K = classes.blocks();
  std::vector<double> eta(K), p(K), s(K);
  double sum = 0.0;
  for (int i = 0; i < data.n; ++i) {
    class_predictors(data, i, beta, K, eta.data());
    sum += 0.5 * class_row_terms(eta.data(), K, classes.class_of(data.y[i]), 1.0, p.data(), s.data());
  }
  return sum;
}
std::vector<double> class_score(const the_Data& data, const response_classes& classes, const std::vector<double>& beta)
{
  const int K = classes.blocks(), m = data.p + 1;
  std::vector<double> eta(K), p(K), s(K), score(beta.size(), 0.0);
  for (int i = 0; i < data.n; ++i) {
    class_predictors(data, i, beta, K, eta.data());
    class_row_terms(eta.data(), K, classes.class_of(data.y[i]), 1.0, p.data(), s.data());
    for (int k = 0; k < K; ++k) {
      score[k * m] += s[k];
      for (int j = 0; j < data.p; ++j) score[k * m + j + 1] += s[k] * data.X.entries[i * data.p + j];
    }
  }
  return score;
}

TEST(ModelContract, AClassModelsScoreIsMinusTheGradientOfItsLossAndItsInformationTheExpectedHessian)
{
  const the_Data data = class_rows();
  const response_classes classes = classes_of(data.y.data(), data.y.size());
  ASSERT_EQ(classes.blocks(), 2);
  const std::vector<double> beta{0.2, 0.5, -0.4, -0.3, 0.1, 0.6};
  const the_Matrix information = class_information_at({&data}, classes, beta);
  const std::vector<double> s = class_score(data, classes, beta);
  const double h = 1e-5;
  for (std::size_t j = 0; j < beta.size(); ++j) {
    std::vector<double> up = beta, down = beta;
    up[j] += h;
    down[j] -= h;
    const double gradient = (class_loss(data, classes, up) - class_loss(data, classes, down)) / (2 * h);
    EXPECT_NEAR(-gradient, s[j], 1e-6 * (1 + std::fabs(s[j]))) << "coefficient " << j;
    // The softmax link is canonical: the score's derivative does not depend on y.
    const std::vector<double> s_up = class_score(data, classes, up), s_down = class_score(data, classes, down);
    for (std::size_t l = j; l < beta.size(); ++l) {
      const double hessian = -(s_up[l] - s_down[l]) / (2 * h);
      const double stated = information.entries[l * beta.size() + j];
      EXPECT_NEAR(hessian, stated, 1e-6 * (1 + std::fabs(stated))) << "entry " << l << ", " << j;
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

// A 0/1 predictor and three classes: each class's intercept is its log odds against
// the baseline where x is 0, its slope the log odds ratio of the 2 x 3 table. The codes
// (3, 7, 9) are the classes in order, 3 the baseline.
TEST(ModelContract, AClassModelsFitOfABinaryPredictorIsEachClasssLogOddsOfTheTable)
{
  const double counts[2][3] = {{4, 3, 6}, {2, 5, 3}};  // rows x = 0, 1; columns classes 3, 7, 9
  const double codes[3] = {3, 7, 9};
  std::vector<double> x, y;
  for (int g = 0; g < 2; ++g)
    for (int c = 0; c < 3; ++c)
      for (int t = 0; t < counts[g][c]; ++t) x.push_back(g), y.push_back(codes[c]);
  const the_Data data = test_support::data_from_columns(x, y);
  const response_classes classes = classes_of(data.y.data(), data.y.size());
  EXPECT_EQ(classes.labels(), (std::vector<std::string>{"3", "7", "9"}));
  const irls_fit fit = fit_classes({&data}, classes, irls_control{1e-14, 100});
  ASSERT_TRUE(fit.converged);
  ASSERT_EQ(fit.beta.size(), 4u);
  for (int k = 1; k < 3; ++k) {
    const double odds0 = std::log(counts[0][k] / counts[0][0]), odds1 = std::log(counts[1][k] / counts[1][0]);
    EXPECT_NEAR(fit.beta[2 * (k - 1)], odds0, 1e-10) << "class " << k;
    EXPECT_NEAR(fit.beta[2 * (k - 1) + 1], odds1 - odds0, 1e-10) << "class " << k;
  }
  EXPECT_FALSE(fit.boundary);
  // Rows without class 9 (a subsample's) have no finite estimate: a fit at the boundary.
  const the_Data without_9 = test_support::data_from_columns({0, 1, 0, 1}, {3, 7, 7, 3});
  EXPECT_TRUE(fit_classes({&without_9}, classes, irls_control{}).boundary);
  // The deviance of the intercepts alone is that of the class counts.
  EXPECT_NEAR(classes.null_deviance(),
              -2.0 * (6 * std::log(6.0 / 23) + 8 * std::log(8.0 / 23) + 9 * std::log(9.0 / 23)), 1e-12);
}

// Newton's method over rows in memory and a step's passes over a stream of them: each
// the same bits on 1, 3 and 8 threads, the two the same steps to the same fit up to
// their sums' order; the stream finds the same classes.
TEST(ModelContract, AClassModelsSolverGivesTheSameFitInMemoryAndOverAStreamOnAnyThreads)
{
  const the_Data data = class_rows(5000);
  const response_classes classes = classes_of(data.y.data(), data.y.size());
  const auto once = memory_row_stream(data, nullptr, 1, "rows");
  const response_classes found = classes_of_stream(*once, "classes");
  EXPECT_EQ(found.codes, classes.codes);
  EXPECT_EQ(found.counts, classes.counts);
  expect_the_same_fit_in_memory_and_over_a_stream(
      data, [&](int threads) { return fit_classes({&data}, classes, irls_control{}, threads); },
      [&](row_stream& stream) {
        const stream_class_fit fit = fit_classes_over_stream(stream, classes, irls_control{});
        return std::pair{fit.fit, fit.rows};
      });
}

}  // namespace
