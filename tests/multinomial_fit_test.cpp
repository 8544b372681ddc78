#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fit/data_fit.h"
#include "fit/fit_program.h"
#include "io/csv_field.h"
#include "estimators/class_fits.h"
#include "estimators/stream_steps.h"
#include "models/class_solver.h"
#include "numerics/least_squares.h"
#include "test_support.h"

// subsample_fit's multinomial logistic regression against its peers on a small fixture:
// R's nnet::multinom and statsmodels' MNLogit.

using test_support::temp_file;

namespace {

// y (classes 0, 1, 2 drawn from a softmax model of a and b), a, b of 60 rows, with a
// header. The figures below were made from this text as a file, fixture.csv:
//   R:      d <- read.csv("fixture.csv"); d$y <- factor(d$y)
//           f <- nnet::multinom(y ~ a + b, d, reltol = 1e-16, abstol = 1e-20, maxit = 1000)
//           coef(f); sqrt(diag(vcov(f)))
//   Python: r = statsmodels.api.MNLogit(d.y, sm.add_constant(d[["a", "b"]]))
//           r.fit(method="newton", tol=1e-14, maxiter=200)       .params, .bse
//           r.fit(method="newton", tol=1e-14, maxiter=200, cov_type="HC0")  .bse
std::string fixture()
{
  std::string text = "y,a,b\n";
  for (int i = 0; i < 60; ++i) {
    const double a = std::sin(1.3 * i), b = std::cos(0.7 * i) + 0.5;
    const double u = (std::sin(2.9 * i + 0.4) + 1) / 2;
    const double e1 = 0.3 + 0.8 * a - 0.5 * b, e2 = -0.2 - 0.6 * a + 0.9 * b;
    const double z = 1 + std::exp(e1) + std::exp(e2), p0 = 1 / z, p1 = std::exp(e1) / z;
    char line[96];
    std::snprintf(line, sizeof line, "%d,%.17g,%.17g\n", u < p0 ? 0 : u < p0 + p1 ? 1 : 2, a, b);
    text += line;
  }
  return text;
}

// Class 1's block (intercept, a, b), then class 2's.
const std::vector<double> nnet_estimate{-0.64983544175856844, 1.5921855353567491,   -0.56362713506242812,
                                        0.0011716301558646466, -0.26190024547219426, 0.49217626151035093};
const std::vector<double> nnet_se{0.48725074319489764, 0.65876216234745755, 0.56294149041563135,
                                  0.38334837403039324, 0.44415766590387395, 0.42827337633483381};
const std::vector<double> mnlogit_estimate{-0.64983544026591833, 1.5921855321730152,   -0.5636271350455383,
                                           0.0011716299551995091, -0.26190024636153036, 0.4921762613641133};
const std::vector<double> mnlogit_se{0.48725074280125968, 0.65876216176180358, 0.56294149024596873,
                                     0.38334837405032657, 0.44415766588853256, 0.42827337635222174};
const std::vector<double> mnlogit_hc0{0.46832371634665027, 0.60806390346240835, 0.5846270266640855,
                                      0.38025283660423925, 0.44551128138799362, 0.41144400585095603};

struct csv_fit {
  std::vector<std::string> classes, names;
  std::vector<double> estimate, se;
};

// subsample_fit's full fit of the fixture, its CSV read back.
csv_fit fit_fixture(bool robust, bool stream, int threads)
{
  temp_file data(fixture());
  temp_file csv("");
  fit_options options;
  options.data.path = data.path();
  options.methods = {"full"};
  options.family = model_kind::multinomial;
  options.irls.epsilon = 1e-14;
  options.robust = robust;
  options.stream = stream;
  options.threads = threads;
  options.csv_path = csv.path();
  std::ostringstream out, err;
  EXPECT_EQ(run_fit(options, out, err), 0) << err.str();
  std::ifstream in(csv.path());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("method,k,rows,seconds,class,coefficient,estimate,std_error,", 0), 0u) << line;
  csv_fit fit;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    fit.classes.push_back(fields.at(4));
    fit.names.push_back(fields.at(5));
    fit.estimate.push_back(std::stod(fields.at(6)));
    fit.se.push_back(std::stod(fields.at(7)));
  }
  return fit;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tolerance)
{
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(got[j], want[j], tolerance) << "coefficient " << j;
}

TEST(MultinomialFit, FullEqualsNnetsMultinomAndStatsmodelsMNLogitInMemoryAndOverAStream)
{
  struct fit_case {
    bool robust, stream;
    int threads;
  };
  for (const fit_case c : {fit_case{false, false, 1}, fit_case{true, false, 3}, fit_case{false, true, 1},
                           fit_case{true, true, 8}}) {
    SCOPED_TRACE(std::string(c.robust ? "robust" : "ordinary") + (c.stream ? ", stream" : ", memory") + ", " +
                 std::to_string(c.threads) + " threads");
    const csv_fit fit = fit_fixture(c.robust, c.stream, c.threads);
    EXPECT_EQ(fit.classes, (std::vector<std::string>{"1", "1", "1", "2", "2", "2"}));
    EXPECT_EQ(fit.names, (std::vector<std::string>{"(Intercept)", "a", "b", "(Intercept)", "a", "b"}));
    // nnet's optimiser stops within about 1e-9 of the optimum; MNLogit's Newton steps at it.
    expect_near(fit.estimate, nnet_estimate, 1e-8);
    expect_near(fit.estimate, mnlogit_estimate, 1e-12);
    if (c.robust) {
      expect_near(fit.se, mnlogit_hc0, 1e-12);
    } else {
      expect_near(fit.se, nnet_se, 1e-8);
      expect_near(fit.se, mnlogit_se, 1e-12);
    }
  }
}

TEST(MultinomialFit, TheTableSetsEachClasssBlockApartAsSummaryMultinomDoes)
{
  temp_file data(fixture());
  fit_options options;
  options.data.path = data.path();
  options.methods = {"full"};
  options.family = model_kind::multinomial;
  std::ostringstream out, err;
  ASSERT_EQ(run_fit(options, out, err), 0) << err.str();
  const std::string text = out.str();
  const std::size_t first = text.find("\n1 vs 0 "), second = text.find("\n2 vs 0 ");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_NE(text.find("family multinomial"), std::string::npos) << text;
  EXPECT_NE(text.find("Null deviance: 126.83  on 59"), std::string::npos) << text;
  EXPECT_NE(text.find("Residual deviance: 112.57  on 54"), std::string::npos) << text;
  EXPECT_NE(text.find("sandwich of the score"), std::string::npos) << text;
}

// Rows of three classes drawn from a softmax model of three predictors.
the_Data class_data(int n)
{
  the_Data data(n, 3);
  data.normal_generate(21);
  class_responses(data, {0.2, 0.8, -0.5, 0.3, -0.4, -0.3, 0.6, 0.1}, splitmix64(22));
  return data;
}

// The subsampling methods: each fit is Newton's method on the rows it drew (unweighted
// for uniform, weighted by 1/pi for OSMAC), with the classes of every row, and a
// stream of the rows gives the same bits on any threads.
TEST(MultinomialFit, TheSubsamplersFitTheirDrawsAndAStreamGivesTheSameBits)
{
  const the_Data data = class_data(20000);
  const response_classes classes = classes_of(data.y.data(), data.y.size());
  for (const char* method : {"uniform", "OSMAC_A", "OSMAC_L"}) {
    SCOPED_TRACE(method);
    fit_options options;
    options.methods = {method};
    options.family = model_kind::multinomial;
    options.seed = 5;
    options.keep_drawn_rows = true;
    const method_fit fit = fit_methods(data, options, 600).at(0);
    ASSERT_TRUE(fit.problem.empty()) << fit.problem;
    ASSERT_EQ(fit.result.estimate.size(), 8u);
    EXPECT_EQ(fit.result.class_labels, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(fit.result.rows_used, 600);
    // The draws, repeats listed again, and the weights they were fitted with.
    const drawn_rows& drawn = *fit.result.drawn;
    std::vector<int> rows;
    std::vector<double> weights;
    for (std::size_t j = 0; j < drawn.rows.size(); ++j)
      for (int t = 0; t < drawn.multiplicity[j]; ++t) {
        rows.push_back(static_cast<int>(drawn.rows[j]));
        weights.push_back(drawn.weight[j]);
      }
    const the_Data draws = gather_rows(data, rows);
    const bool weighted = std::string(method) != "uniform";
    const irls_fit refit = fit_classes({&draws, nullptr, weighted ? weights.data() : nullptr}, classes, options.irls);
    EXPECT_EQ(test_support::bits(fit.result.estimate), test_support::bits(refit.beta));
    for (int threads : {1, 3}) {
      options.threads = threads;
      const auto stream = memory_row_stream(data, nullptr, threads, "rows");
      const method_fit streamed = fit_over_stream(method_named(method), *stream, data.n, options, 600);
      EXPECT_EQ(test_support::bits(streamed.result.estimate), test_support::bits(fit.result.estimate));
      EXPECT_EQ(test_support::bits(streamed.result.errors.se), test_support::bits(fit.result.errors.se));
    }
  }
}

// OSMAC's draws by the published rule, recomputed from outside: the pilot of r0 =
// max(2K(p + 1), floor(k/5)) rows of smallest tag under the first seed the fit's seed
// gives, its fit b~ and M~ = H~ / r0; each drawn row's pi_i = 0.9 m_i / sum m + 0.1 / n
// with m_i = ||M~^-1 (s_i (x) x~_i)|| (A) or ||s_i|| ||x~_i|| (L), s_i = y_i - p~_i.
TEST(MultinomialFit, OsmacDrawsRowsByItsScoresOfThePilotsResiduals)
{
  const the_Data data = class_data(5000);
  const response_classes classes = classes_of(data.y.data(), data.y.size());
  const int K = classes.blocks(), m = data.p + 1, k = 400;
  for (const bool A : {true, false}) {
    SCOPED_TRACE(A ? "A" : "L");
    const auto rows = memory_row_stream(data, nullptr, 1, "rows");
    fit_environment environment;
    environment.seed = seed_source::fixed(77);
    environment.family = &model_of(model_kind::multinomial);
    environment.keep_drawn_rows = true;
    fit_timer timer;
    const fit_result fit = class_osmac_stream_fit({rows.get(), k, environment, true}, timer, A);
    ASSERT_TRUE(fit.drawn.has_value());

    splitmix64 seeds(77);
    const std::uint64_t pilot_seed = seeds.next();
    const int r0 = std::max(2 * K * m, k / 5);
    const tagged_rows pilot = smallest_tags(*rows, "pilot", pilot_seed, r0);
    ASSERT_EQ(pilot.kept.data.n, r0);
    const irls_fit tilde = fit_classes({&pilot.kept.data}, classes, irls_control{});
    the_Matrix M = tilde.information;
    for (double& entry : M.entries) entry /= r0;
    const the_Matrix M_inverse = gram_inverse(M);
    std::vector<double> score(static_cast<std::size_t>(data.n));
    double total = 0.0;
    for (int i = 0; i < data.n; ++i) {
      std::vector<double> eta(K), p(K), s(K), z;
      class_predictors(data, i, tilde.beta, K, eta.data());
      class_row_terms(eta.data(), K, classes.class_of(data.y[i]), 1.0, p.data(), s.data());
      const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.p;
      for (int c = 0; c < K; ++c) {
        z.push_back(s[c]);
        for (int j = 0; j < data.p; ++j) z.push_back(s[c] * x[j]);
      }
      double squares = 0.0;
      if (A) {
        for (int a = 0; a < K * m; ++a) {
          double v = 0.0;
          for (int b = 0; b < K * m; ++b) v += M_inverse.entries[a * K * m + b] * z[b];
          squares += v * v;
        }
      } else {
        double residuals = 0.0, size = 1.0;
        for (int c = 0; c < K; ++c) residuals += s[c] * s[c];
        for (int j = 0; j < data.p; ++j) size += x[j] * x[j];
        squares = residuals * size;
      }
      score[i] = std::sqrt(squares);
      total += score[i];
    }
    const drawn_rows& drawn = *fit.drawn;
    ASSERT_FALSE(drawn.rows.empty());
    for (std::size_t j = 0; j < drawn.rows.size(); ++j) {
      const double pi = 0.9 * score[drawn.rows[j]] / total + 0.1 / data.n;
      EXPECT_NEAR(drawn.probability[j], pi, 1e-12 * pi) << "row " << drawn.rows[j];
      EXPECT_EQ(drawn.weight[j], 1.0 / drawn.probability[j]);
    }
  }
}

}  // namespace
