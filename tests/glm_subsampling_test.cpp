// The GLM subsampling methods: the case-control draw, the pilot and the scores of
// OSMAC_A and OSMAC_L for binomial and Poisson against values computed here, their
// sandwich, seeds and aliased columns; LCC's draw rule, its log-odds correction and
// the independence of every method's numbers from the list.
#include "estimators/LCC_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "estimators/OSMAC_algorithm.h"
#include "estimators/method_table.h"
#include "fit/data_fit.h"
#include "numerics/sampling.h"
#include "test_support.h"

using test_support::bits;

namespace {

const model_row& binomial = model_of(model_kind::binomial);
const model_row& poisson = model_of(model_kind::poisson);
constexpr irls_control tight{1e-14, 100};

double logit(double p) { return std::log(p / (1.0 - p)); }

// n rows of p standard normal predictors with responses of the family at
// eta = intercept + 0.5 (x1 - x2 + x3 - ...) (x1 alone for p = 1).
the_Data glm_data(int n, int p, const model_row& family, double intercept, std::uint64_t seed)
{
  the_Data data(n, p);
  data.normal_generate(seed);
  splitmix64 generator(seed + 1);
  for (int i = 0; i < n; ++i) {
    double eta = intercept;
    for (int j = 0; j < p; ++j) eta += (j % 2 == 0 ? 0.5 : -0.5) * data.X.entries[i * p + j];
    data.y[i] = family.draw(family.mean(eta), uniform_source::of(generator));
  }
  return data;
}

glm_model model_of(const model_row& family, const double* offset = nullptr) { return {&family, offset, tight}; }

// sqrt(a'a) of a 2-vector.
double norm2(double a, double b) { return std::sqrt(a * a + b * b); }

}  // namespace

TEST(CaseControlDraw, TakesHalfFromEachClassOrAllOfTheSmallerAndWeighsByTheInverseRate)
{
  struct draw_case {
    int zeros, ones, r;
    int from_zeros, from_ones;
  };
  const draw_case cases[] = {
      {30, 10, 8, 4, 4}, {30, 10, 9, 4, 5}, {30, 2, 8, 6, 2}, {3, 30, 8, 3, 5}, {5, 5, 10, 5, 5}, {7, 1, 1, 0, 1},
  };
  for (const draw_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zeros) + " zeros, " + std::to_string(c.ones) + " ones, r = " + std::to_string(c.r));
    std::vector<double> y;
    for (int i = 0; i < c.zeros + c.ones; ++i) y.push_back(i % 3 == 1 && i / 3 < c.ones ? 1.0 : 0.0);
    // The ones that the pattern leaves over go last.
    int ones = 0;
    for (double v : y) ones += v == 1.0;
    for (int i = static_cast<int>(y.size()) - 1; ones < c.ones; --i)
      if (y[i] == 0.0) y[i] = 1.0, ++ones;
    splitmix64 generator(11);
    const case_control_rows drawn = draw_case_control(y, c.r, generator);
    ASSERT_EQ(drawn.rows.size(), static_cast<std::size_t>(c.r));
    int taken_zeros = 0, taken_ones = 0;
    for (std::size_t t = 0; t < drawn.rows.size(); ++t) {
      if (t > 0) {
        EXPECT_LT(drawn.rows[t - 1], drawn.rows[t]);
      }
      const bool one = y[drawn.rows[t]] == 1.0;
      (one ? taken_ones : taken_zeros)++;
      EXPECT_EQ(drawn.weights[t], one ? static_cast<double>(c.ones) / c.from_ones
                                      : static_cast<double>(c.zeros) / c.from_zeros);
    }
    EXPECT_EQ(taken_zeros, c.from_zeros);
    EXPECT_EQ(taken_ones, c.from_ones);
  }
}

TEST(CaseControlDraw, MergesTheRowsEachClassGivesInRowOrderWithItsWeight)
{
  // 6 zeros and 4 ones, r = 5: 2 of the zeros (weight 3) and 3 of the ones (weight 4/3).
  std::vector<std::pair<int, std::int64_t>> asked;
  const case_control_rows drawn = case_control_draw(5, 6, 4, [&](int c, std::int64_t count) {
    asked.emplace_back(c, count);
    return c == 0 ? std::vector<std::int64_t>{1, 7} : std::vector<std::int64_t>{0, 4, 9};
  });
  EXPECT_EQ(asked, (std::vector<std::pair<int, std::int64_t>>{{0, 2}, {1, 3}}));
  EXPECT_EQ(drawn.rows, (std::vector<std::int64_t>{0, 1, 4, 7, 9}));
  const double one = 4.0 / 3.0;
  EXPECT_EQ(drawn.weights, (std::vector<double>{one, 3.0, one, 3.0, one}));
  EXPECT_EQ(drawn.of_ones, (std::vector<bool>{true, false, true, false, true}));
}

// One 0/1 predictor, 30 zeros and 10 ones, k = 40: r0 = 8, four rows of each class
// weighted 7.5 and 2.5. The weighted fit of one binary predictor is the weighted 2x2
// table's log odds; M~, the scores and pi follow from it here, by hand.
TEST(GlmOptimalSubsampling, TheCaseControlPilotAndTheScoresOfBothCriteriaAgreeWithTheWeightedTable)
{
  std::vector<double> x, y;
  for (int i = 0; i < 40; ++i) {
    x.push_back(i % 2);
    y.push_back(i < 20 && i % 4 < 2 ? 1.0 : 0.0);  // five ones at each x
  }
  int ones = 0;
  for (double v : y) ones += v == 1.0;
  ASSERT_EQ(ones, 10);
  for (auto kind : {OSMAC_algorithm::criterion::A, OSMAC_algorithm::criterion::L}) {
    SCOPED_TRACE(kind == OSMAC_algorithm::criterion::A ? "A" : "L");
    const the_Data data = test_support::data_from_columns(x, y);
    const auto stream = memory_row_stream(data, {}, 1, "memory");
    OSMAC_algorithm fit(*stream, 40, kind, seed_source::fixed(5), 1, model_of(binomial));
    ASSERT_EQ(OSMAC_algorithm::pilot_size(40, 1, 40), 8);
    fit.pilot();
    // The weighted table: w y and w in each group of x.
    double successes[2] = {0, 0}, totals[2] = {0, 0}, weight_sum = 0;
    ASSERT_EQ(fit.pilot_rows.size(), 8u);
    for (std::size_t t = 0; t < fit.pilot_rows.size(); ++t) {
      const auto i = static_cast<std::size_t>(fit.pilot_rows[t]);
      const double w = y[i] == 1.0 ? 2.5 : 7.5;
      EXPECT_EQ(fit.pilot_weights[t], w);
      successes[static_cast<int>(x[i])] += w * y[i];
      totals[static_cast<int>(x[i])] += w;
      weight_sum += w;
    }
    const double p0 = successes[0] / totals[0], p1 = successes[1] / totals[1];
    ASSERT_TRUE(p0 > 0 && p0 < 1 && p1 > 0 && p1 < 1) << "the seed's pilot separates the classes";
    EXPECT_NEAR(fit.pilot_beta[0], logit(p0), 1e-9);
    EXPECT_NEAR(fit.pilot_beta[1], logit(p1) - logit(p0), 1e-9);
    EXPECT_EQ(weight_sum, 40.0);
    // M~ = [[a + b, b], [b, b]] / sum w with a = totals0 p0 (1 - p0), b = totals1 p1 (1 - p1).
    const double a = totals[0] * p0 * (1 - p0) / weight_sum, b = totals[1] * p1 * (1 - p1) / weight_sum;
    const double det = (a + b) * b - b * b;
    const double inv[2][2] = {{b / det, -b / det}, {-b / det, (a + b) / det}};
    if (kind == OSMAC_algorithm::criterion::A) {
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
          EXPECT_NEAR(fit.M_inverse.entries[r * 2 + c], inv[r][c], 1e-8 * std::fabs(inv[r][c]));
    }
    fit.select();
    std::vector<double> scores;
    double sum = 0;
    for (int i = 0; i < 40; ++i) {
      const double mu = x[i] == 1.0 ? p1 : p0;
      const double norm = kind == OSMAC_algorithm::criterion::L
                              ? norm2(1.0, x[i])
                              : norm2(inv[0][0] + inv[0][1] * x[i], inv[1][0] + inv[1][1] * x[i]);
      scores.push_back(std::fabs(y[i] - mu) * norm);
      sum += scores.back();
    }
    EXPECT_NEAR(fit.score_sum, sum, 1e-8 * sum);
    // Each of the 40 draws weighted by 1/pi of its row.
    ASSERT_EQ(fit.drawn_rows.size(), 40u);
    for (std::size_t t = 0; t < fit.drawn_rows.size(); ++t) {
      const auto i = static_cast<std::size_t>(fit.drawn_rows[t]);
      EXPECT_NEAR(1.0 / fit.drawn.weights[t], 0.9 * scores[i] / sum + 0.1 / 40, 1e-10) << i;
    }
  }
}

// A Poisson pilot is the least-squares pilot's uniform draw, weight 1 a row.
TEST(GlmOptimalSubsampling, APoissonPilotDrawsTheRowsOfTheLeastSquaresPilot)
{
  const the_Data data = glm_data(3000, 3, poisson, 0.5, 8);
  const auto stream = memory_row_stream(data, {}, 1, "memory");
  OSMAC_algorithm counts(*stream, 500, OSMAC_algorithm::criterion::A, seed_source::fixed(9), 1, model_of(poisson));
  OSMAC_algorithm squares(*stream, 500, OSMAC_algorithm::criterion::A, seed_source::fixed(9));
  counts.pilot();
  squares.pilot();
  EXPECT_EQ(counts.pilot_rows, squares.pilot_rows);
  EXPECT_EQ(counts.pilot_rows.size(), 100u);
  EXPECT_EQ(counts.pilot_weights, std::vector<double>(100, 1.0));
  EXPECT_TRUE(squares.pilot_weights.empty());
}

// The errors for the full fit are M^-1 V M^-1 over the draws at the estimate, computed
// here from the drawn rows, their weights and the estimate with one predictor; those
// for the parameter add k M^-1, the full fit's variance.
TEST(GlmOptimalSubsampling, TheErrorsAreTheSandwichOfTheWeightedDrawsAtTheEstimate)
{
  for (const model_row* family : {&binomial, &poisson}) {
    SCOPED_TRACE(family->name);
    const the_Data data = glm_data(4000, 1, *family, family == &binomial ? -1.0 : 0.3, 12);
    const auto stream = memory_row_stream(data, {}, 1, "memory");
    OSMAC_algorithm fit(*stream, 400, OSMAC_algorithm::criterion::L, seed_source::fixed(2), 1, model_of(*family),
                        false, /*errors_for_full_fit=*/true);
    const std::vector<double> beta = fit.Execute();
    const coefficient_errors errors = fit.standard_errors(beta);
    fit.errors_for_full_fit = false;
    const coefficient_errors for_parameter = fit.standard_errors(beta);
    double M[3] = {0, 0, 0}, V[3] = {0, 0, 0};  // (0,0), (1,0), (1,1)
    for (int t = 0; t < fit.drawn.data.n; ++t) {
      const double xi = fit.drawn.data.X.entries[t], w = fit.drawn.weights[t];
      const double mu = family->mean(beta[0] + xi * beta[1]);
      const double v = w * family->variance(mu), s = w * w * (fit.drawn.data.y[t] - mu) * (fit.drawn.data.y[t] - mu);
      M[0] += v, M[1] += v * xi, M[2] += v * xi * xi;
      V[0] += s, V[1] += s * xi, V[2] += s * xi * xi;
    }
    const double det = M[0] * M[2] - M[1] * M[1];
    const double B[2][2] = {{M[2] / det, -M[1] / det}, {-M[1] / det, M[0] / det}};
    const double W[2][2] = {{V[0], V[1]}, {V[1], V[2]}};
    for (int j = 0; j < 2; ++j) {
      double variance = 0;
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) variance += B[j][a] * W[a][b] * B[b][j];
      EXPECT_NEAR(errors.se[j], std::sqrt(variance), 1e-10 * std::sqrt(variance)) << j;
      const double parameter = variance + fit.drawn.data.n * B[j][j];
      EXPECT_NEAR(for_parameter.se[j], std::sqrt(parameter), 1e-10 * std::sqrt(parameter)) << j;
    }
    EXPECT_TRUE(std::isinf(errors.degrees_of_freedom));
  }
}

// Through the table: a seed gives the same bits again and another seed other ones;
// the rows used are the k draws, or the kept rows; an aliased column is NaN and
// flagged, the other coefficients finite.
TEST(GlmOptimalSubsampling, SeedsRowsUsedAndAliasedColumnsOfEveryGlmSubsamplingMethod)
{
  struct method_case {
    const char* name;
    const model_row* family;
  };
  const method_case cases[] = {{"OSMAC_A", &binomial}, {"OSMAC_L", &binomial}, {"OSMAC_A", &poisson},
                               {"OSMAC_L", &poisson},  {"LCC", &binomial}};
  for (const method_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.family->name);
    const method_row& row = *find_method(c.name);
    ASSERT_TRUE(serves(row, c.family->kind));
    the_Data data = glm_data(6000, 3, *c.family, c.family == &binomial ? -1.5 : 0.2, 21);
    auto fit = [&](the_Data& fitted, std::uint64_t seed) {
      std::ostringstream messages;
      rand_stream stream(1);
      fit_request request{&fitted, 600, {&stream, &messages, seed_source::fixed(seed), true}};
      request.environment.family = c.family;
      fit_timer timer;
      const fit_result result = row.fit(request, timer);
      EXPECT_EQ(stream.drawn(), 0u);
      return result;
    };
    const fit_result first = fit(data, 4), again = fit(data, 4), other = fit(data, 5);
    EXPECT_EQ(bits(first.estimate), bits(again.estimate));
    EXPECT_EQ(bits(first.errors.se), bits(again.errors.se));
    EXPECT_NE(bits(first.estimate), bits(other.estimate));
    EXPECT_EQ(first.status, fit_status::fitted);
    ASSERT_TRUE(first.glm.has_value());
    EXPECT_TRUE(first.glm->converged);
    if (std::string(c.name) == "LCC") {
      EXPECT_NEAR(first.rows_used, 600, 5 * std::sqrt(600.0));
      EXPECT_EQ(first.glm->rows, first.rows_used);
    } else {
      EXPECT_EQ(first.rows_used, 600);
    }
    // x3 a copy of x2: aliased, NA, the rest finite.
    the_Data aliased = data;
    for (int i = 0; i < aliased.n; ++i) aliased.X.entries[i * 3 + 2] = aliased.X.entries[i * 3 + 1];
    const fit_result with_copy = fit(aliased, 4);
    ASSERT_EQ(with_copy.aliased.size(), 4u);
    EXPECT_EQ(with_copy.aliased, (std::vector<bool>{false, false, false, true}));
    EXPECT_TRUE(std::isnan(with_copy.estimate[3]));
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(with_copy.estimate[j])) << j;
    EXPECT_TRUE(has_estimate(with_copy.status));
  }
}

// Row i is kept when the i-th uniform after the pilot's draws is below c |y_i - p~_i|,
// c = min(1, k / sum), the same rows on any number of threads.
TEST(LocalCaseControl, KeepsEachRowByItsOwnUniformBelowCTimesItsPilotResidual)
{
  the_Data data = glm_data(30011, 4, binomial, -2.0, 41);  // rows not a multiple of a chunk
  for (int k : {800, 30000}) {
    SCOPED_TRACE(k);
    LCC_algorithm one(&data, k, model_of(binomial), seed_source::fixed(7), 1);
    one.pilot();
    one.compute();
    std::vector<double> residuals = one.acceptance;
    double sum = 0;
    for (int i = 0; i < data.n; ++i) {
      const double p = binomial.mean(linear_predictor({&data}, i, one.pilot_beta));
      EXPECT_EQ(residuals[i], std::fabs(data.y[i] - p)) << i;
      sum += residuals[i];
    }
    EXPECT_EQ(one.acceptance_sum, sum);
    EXPECT_EQ(one.scale, std::min(1.0, k / sum));
    // The uniforms: the generator after the pilot's draws, one a row in row order.
    splitmix64 generator(7);
    glm_pilot pilot = fit_glm_pilot(data, model_of(binomial), one.r0, generator, 1);
    EXPECT_EQ(pilot.rows, one.pilot_fit.rows);
    std::vector<int> kept;
    for (int i = 0; i < data.n; ++i)
      if (generator.uniform() < one.scale * residuals[i]) kept.push_back(i);
    one.select();
    EXPECT_EQ(one.kept_rows, kept);
    LCC_algorithm three(&data, k, model_of(binomial), seed_source::fixed(7), 3);
    three.Execute();
    EXPECT_EQ(three.kept_rows, kept);
    if (k > sum) {
      EXPECT_EQ(one.scale, 1.0);
    }
  }
}

// The kept rows' own fit estimates beta - beta~, near 0; the correction adds beta~
// back, which puts the estimate within a few standard errors of the full fit.
TEST(LocalCaseControl, ThePilotsCoefficientsCorrectTheKeptRowsFit)
{
  the_Data data = glm_data(100000, 3, binomial, -3.0, 51);
  LCC_algorithm lcc(&data, 3000, model_of(binomial), seed_source::fixed(3), 2);
  const std::vector<double> beta = lcc.Execute();
  const coefficient_errors errors = lcc.standard_errors(beta);
  const irls_fit full = fit_irls({&data}, binomial, tight, 2);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(bits(beta[j]), bits(lcc.glm.beta[j] + lcc.pilot_beta[j])) << j;
    EXPECT_LT(std::fabs(beta[j] - full.beta[j]), 4 * errors.se[j]) << j;
    EXPECT_LT(std::fabs(lcc.glm.beta[j]), std::fabs(full.beta[j]) / 2) << j;
  }
  // The errors are the inverse information of the kept rows' fit plus the pilot's
  // sandwich, entry by entry.
  const coefficient_errors kept = glm_information_errors(lcc.glm);
  const coefficient_errors pilot =
      glm_sandwich_errors(lcc.pilot_fit.fitted(), binomial, lcc.pilot_fit.fit, 2);
  for (int j = 0; j < 4; ++j)
    EXPECT_EQ(bits(errors.se[j]), bits(std::sqrt(kept.covariance.entries[j * 4 + j] + pilot.covariance.entries[j * 4 + j])))
        << j;
}

// Each method draws from a generator of its own: adding LCC to a list, or leaving
// OSMAC_A out, changes no other method's bits.
TEST(LocalCaseControl, TheListOfMethodsChangesNoOtherMethodsNumbers)
{
  const the_Data data = glm_data(5000, 3, binomial, -1.0, 61);
  auto fits = [&](std::vector<std::string> methods) {
    fit_options options;
    options.methods = methods;
    options.family = model_kind::binomial;
    options.seed = 17;
    std::map<std::string, std::vector<std::uint64_t>> by_name;
    for (const method_fit& fit : fit_methods(data, options, 500)) by_name[fit.method] = bits(fit.result.estimate);
    return by_name;
  };
  const auto all = fits({"full", "uniform", "OSMAC_A", "OSMAC_L", "LCC"});
  const auto some = fits({"uniform", "OSMAC_L"});
  const auto lcc = fits({"LCC", "OSMAC_A"});
  EXPECT_EQ(some.at("uniform"), all.at("uniform"));
  EXPECT_EQ(some.at("OSMAC_L"), all.at("OSMAC_L"));
  EXPECT_EQ(lcc.at("LCC"), all.at("LCC"));
  EXPECT_EQ(lcc.at("OSMAC_A"), all.at("OSMAC_A"));
}

// LCC fits binomial only, and the table and its lists say so.
TEST(LocalCaseControl, TheTableServesItForBinomialAlone)
{
  const method_row& row = *find_method("LCC");
  EXPECT_EQ(families_of(row), "binomial");
  const std::vector<std::string> gaussian_all = all_method_names();
  EXPECT_EQ(std::count(gaussian_all.begin(), gaussian_all.end(), "LCC"), 0);
  const std::vector<std::string> binomial_all = all_method_names(model_kind::binomial);
  EXPECT_EQ(binomial_all, (std::vector<std::string>{"full", "uniform", "OSMAC_A", "OSMAC_L", "LCC"}));
  EXPECT_EQ(methods_serving(model_kind::poisson), "full, uniform, OSMAC_A, OSMAC_L");
}
