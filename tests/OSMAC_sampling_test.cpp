#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "allocation_counter.h"
#include "estimators/OSMAC_algorithm.h"
#include "estimators/method_table.h"
#include "estimators/stream_steps.h"
#include "test_support.h"

using test_support::bits;

namespace {

// 3000 rows of two normal predictors with a logistic response of about 12 % ones.
the_Data logistic_rows()
{
  the_Data data = test_support::random_data(3000, 2, 14);
  splitmix64 draws(15);
  for (int i = 0; i < data.n; ++i) {
    const double eta = -2.0 + data.X.entries[2 * i] - 0.5 * data.X.entries[2 * i + 1];
    data.y[i] = draws.uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
  }
  return data;
}

glm_model binomial() { return {&model_of(model_kind::binomial), nullptr, {}}; }

// m of every row at the pilot: |y - p~| ||x~|| (L) or |y - p~| ||M~^-1 x~|| (A), as the
// fit's kernel makes it for a row whose response is y.
double score_had(const OSMAC_algorithm& fit, const the_Data& data, int i, double y)
{
  const model_row& family = model_of(model_kind::binomial);
  const glm_rows rows{&data, nullptr, nullptr};
  the_Data one(1, data.p);
  std::copy_n(data.X.entries.begin() + static_cast<std::ptrdiff_t>(i) * data.p, data.p, one.X.entries.begin());
  double m = family.residual_size(y, family.mean(linear_predictor(rows, i, fit.pilot_beta)));
  OSMAC_algorithm::scale_by_norms(one, fit.kind == OSMAC_algorithm::criterion::A ? fit.M_inverse.entries.data() : nullptr,
                                  &m);
  return m;
}

}  // namespace

// Poisson draws: S^ = n sum w m / sum w over the pilot, q_i = min(1, k (m_i 0.9 / S^ +
// 0.1 / n)); row i is kept when its own uniform under the draws' seed is below q_i, and
// weighted by 1/q_i; two passes.
TEST(OsmacSampling, PoissonDrawsKeepEachRowByItsOwnUniformBelowMinOneKPi)
{
  const the_Data data = logistic_rows();
  const int k = 400;
  for (auto kind : {OSMAC_algorithm::criterion::A, OSMAC_algorithm::criterion::L}) {
    const auto stream = memory_row_stream(data, {}, 1, "memory");
    OSMAC_algorithm fit(*stream, k, kind, seed_source::fixed(8), 1, binomial(), false, false,
                        {subsample_draw::poisson, subsample_likelihood::weighted});
    fit.Execute();
    EXPECT_EQ(stream->passes(), 2);
    double weighted = 0.0, weights = 0.0;
    for (std::size_t j = 0; j < fit.pilot_rows.size(); ++j) {
      const int i = static_cast<int>(fit.pilot_rows[j]);
      weighted += fit.pilot_weights[j] * score_had(fit, data, i, data.y[i]);
      weights += fit.pilot_weights[j];
    }
    const double total = 3000.0 * weighted / weights;
    EXPECT_NEAR(fit.score_sum, total, 1e-9 * total);
    std::uint64_t draw_seed = 0;
    {
      splitmix64 seeds(8);
      seeds.next();
      seeds.next();
      draw_seed = seeds.next();
    }
    std::vector<std::int64_t> kept;
    std::vector<double> q;
    for (int i = 0; i < data.n; ++i) {
      const double pi = std::min(1.0, k * (score_had(fit, data, i, data.y[i]) * (0.9 / fit.score_sum) + (1.0 - 0.9) / 3000.0));
      if (row_uniform(draw_seed, i) < pi) {
        kept.push_back(i);
        q.push_back(pi);
      }
    }
    EXPECT_EQ(fit.drawn_rows, kept);
    ASSERT_EQ(fit.drawn_probability.size(), q.size());
    for (std::size_t j = 0; j < q.size(); ++j) {
      EXPECT_NEAR(fit.drawn_probability[j], q[j], 1e-12 * q[j]) << j;
      EXPECT_EQ(fit.drawn.weights[j], 1.0 / fit.drawn_probability[j]) << j;
    }
    EXPECT_NEAR(static_cast<double>(kept.size()), k, 4 * std::sqrt(k));
  }
}

// The log-odds likelihood: the draws (with replacement, or Poisson's) fitted unweighted
// with the offset log(pi(1, x~) / pi(0, x~)), pi of a response of 1 and of 0 at the row.
TEST(OsmacSampling, TheLogOddsFitIsTheUnweightedFitWithTheOffsetOfTheProbabilitiesOfEitherResponse)
{
  const the_Data data = logistic_rows();
  const model_row& family = model_of(model_kind::binomial);
  for (subsample_draw draw : {subsample_draw::replace, subsample_draw::poisson}) {
    const auto stream = memory_row_stream(data, {}, 1, "memory");
    OSMAC_algorithm fit(*stream, 500, OSMAC_algorithm::criterion::A, seed_source::fixed(4), 1, binomial(), false, false,
                        {draw, subsample_likelihood::logodds});
    const std::vector<double> beta = fit.Execute();
    ASSERT_EQ(fit.logodds_offset.size(), fit.drawn_rows.size());
    for (std::size_t j = 0; j < fit.drawn_rows.size(); ++j) {
      const int i = static_cast<int>(fit.drawn_rows[j]);
      const double ratio = fit.probability_of(score_had(fit, data, i, 1.0)) / fit.probability_of(score_had(fit, data, i, 0.0));
      EXPECT_NEAR(fit.logodds_offset[j], std::log(ratio), 1e-12) << j;
      // A row's pi at its own response is the probability it was drawn by.
      if (draw == subsample_draw::poisson) {
        EXPECT_NEAR(fit.probability_of(score_had(fit, data, i, data.y[i])), fit.drawn_probability[j],
                    1e-12 * fit.drawn_probability[j]);
      }
    }
    EXPECT_EQ(bits(beta), bits(fit_irls({&fit.drawn.data, fit.logodds_offset.data(), nullptr}, family, {}).beta));
    const coefficient_errors errors = fit.standard_errors(beta);
    EXPECT_EQ(bits(errors.se), bits(glm_information_errors(fit.glm).se));
  }
}

// Through the table: the passes its row states, and the same bits in memory, streamed
// and on any number of threads, under each rule.
TEST(OsmacSampling, EveryRuleGivesTheSameBitsInMemoryStreamedAndOnAnyThreads)
{
  const the_Data data = logistic_rows();
  const model_row& family = model_of(model_kind::binomial);
  for (const char* name : {"OSMAC_A", "OSMAC_L"})
    for (subsample_draw draw : {subsample_draw::replace, subsample_draw::poisson})
      for (subsample_likelihood likelihood : {subsample_likelihood::weighted, subsample_likelihood::logodds}) {
        SCOPED_TRACE(std::string(name) + (draw == subsample_draw::poisson ? " poisson" : " replace") +
                     (likelihood == subsample_likelihood::logodds ? " logodds" : " weighted"));
        const method_row& row = method_named(name);
        std::vector<std::vector<std::uint64_t>> seen;
        for (int threads : {1, 3, 8}) {
          const auto stream = memory_row_stream(data, {}, threads, "memory");
          stream_request request;
          request.rows = stream.get();
          request.k = 300;
          request.environment.seed = seed_source::fixed(6);
          request.environment.standard_errors = true;
          request.environment.family = &family;
          request.environment.threads = threads;
          request.environment.sampling = {draw, likelihood};
          request.rows_in_memory = threads == 3;
          fit_timer timer([] { return std::int64_t{0}; });
          const fit_result fit = row.stream_fit(request, timer);
          EXPECT_EQ(stream->passes(), row.stream_passes(request));
          EXPECT_EQ(stream->passes(), draw == subsample_draw::poisson ? 2 : 3);
          seen.push_back(bits(fit.estimate));
          seen.push_back(bits(fit.errors.se));
        }
        EXPECT_EQ(seen[0], seen[2]);
        EXPECT_EQ(seen[0], seen[4]);
        EXPECT_EQ(seen[1], seen[3]);
        EXPECT_EQ(seen[1], seen[5]);
      }
}

// A fit in memory under Poisson draws, or the log-odds likelihood, allocates within what
// its row states (its kept rows k on average).
TEST(OsmacSampling, EveryRuleHoldsToTheStatedMemory)
{
  the_Data data = test_support::random_data(20000, 8, 31);
  for (int i = 0; i < data.n; ++i) data.y[i] = data.y[i] > 0.5 ? 1.0 : 0.0;
  const model_row& family = model_of(model_kind::binomial);
  for (const char* name : {"OSMAC_A", "OSMAC_L"})
    for (const sampling_rule rule : {sampling_rule{subsample_draw::poisson, subsample_likelihood::weighted},
                                     sampling_rule{subsample_draw::replace, subsample_likelihood::logodds},
                                     sampling_rule{subsample_draw::poisson, subsample_likelihood::logodds}}) {
      const method_row& row = method_named(name);
      rand_stream stream(5);
      std::ostringstream messages;
      fit_environment environment{&stream, &messages, seed_source::fixed(3), true};
      environment.family = &family;
      environment.sampling = rule;
      fit_timer timer([] { return std::int64_t{0}; });
      std::int64_t peak = 0;
      {
        allocation_counter counter;
        const fit_result fit = row.fit({&data, 2000, environment}, timer);
        peak = counter.peak_bytes();
      }
      const std::int64_t small = 64 * 1024 + 64 * 8 * 81;
      EXPECT_LE(peak, scratch_bytes_of(row, model_kind::binomial, data.n, data.p, 2000) + small) << name;
    }
}
