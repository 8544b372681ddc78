#include "estimators/RARE_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "allocation_counter.h"
#include "fit/fit_program.h"
#include "estimators/method_table.h"
#include "estimators/stream_steps.h"
#include "stream_fit_support.h"
#include "numerics/least_squares.h"
#include "test_support.h"

using test_support::bits;

namespace {

using criterion = RARE_algorithm::criterion;

// n rows of p normal predictors whose ones are rare: y = 1 with probability
// 1 / (1 + exp(4.5 - sum x)).
the_Data rare_ones(int n, int p, std::uint64_t seed)
{
  the_Data data = test_support::random_data(n, p, seed);
  splitmix64 draws(seed + 1);
  for (int i = 0; i < n; ++i) {
    double eta = -4.5;
    for (int j = 0; j < p; ++j) eta += data.X.entries[static_cast<std::size_t>(i) * p + j];
    data.y[i] = draws.uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
  }
  return data;
}

glm_model binomial() { return {&model_of(model_kind::binomial), nullptr, {}}; }

}  // namespace

// One predictor, L: phi_i = p~_i sqrt(1 + x_i^2) at the pilot's beta~, S0 its sum over the
// zeros in row order, pi(x) = min(1, (k - n1) phi / S0). Every one is kept, a zero when
// its own uniform is below pi, and every kept row (a one too) has the offset -log pi(x).
TEST(RareEvents, KeepsEveryOneAndTheZerosByPiWithTheOffsetMinusLogPi)
{
  std::vector<double> x, y;
  for (int i = 0; i < 400; ++i) {
    x.push_back(std::sin(i * 0.37) * 2.0);
    y.push_back(i % 23 == 5 || (i % 7 == 0 && x.back() > 1.2) ? 1.0 : 0.0);
  }
  const the_Data data = test_support::data_from_columns(x, y);
  const model_row& family = model_of(model_kind::binomial);
  const int k = 120;
  for (bool in_memory : {false, true}) {
    const auto stream = memory_row_stream(data, {}, 1, "memory");
    RARE_algorithm fit(*stream, k, criterion::L, seed_source::fixed(11), 1, binomial(), in_memory);
    const std::vector<double> beta = fit.Execute();
    EXPECT_EQ(stream->passes(), RARE_algorithm::passes);
    std::int64_t ones = 0;
    double total = 0.0;
    std::vector<double> phi(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      phi[i] = family.mean(fit.pilot_fit.pilot_beta[0] + x[i] * fit.pilot_fit.pilot_beta[1]) * std::sqrt(1.0 + x[i] * x[i]);
      if (y[i] != 0.0)
        ++ones;
      else
        total += phi[i];
    }
    EXPECT_EQ(fit.ones, ones);
    EXPECT_EQ(bits(fit.zero_score_sum), bits(total));
    std::vector<std::int64_t> expected;
    std::vector<double> offsets;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double pi = std::min(1.0, static_cast<double>(k - ones) * phi[i] / total);
      if (y[i] != 0.0 || row_uniform(fit.keep_seed, static_cast<std::int64_t>(i)) < pi) {
        expected.push_back(static_cast<std::int64_t>(i));
        offsets.push_back(-std::log(pi));
      }
    }
    EXPECT_EQ(fit.kept_rows, expected);
    EXPECT_EQ(bits(fit.kept_offset), bits(offsets));
    EXPECT_EQ(fit.rows_used(), static_cast<std::int64_t>(expected.size()));
    // The estimate is the unweighted fit of those rows with those offsets.
    const the_Data kept = gather_rows(data, std::vector<int>(expected.begin(), expected.end()));
    EXPECT_EQ(bits(beta), bits(fit_irls({&kept, offsets.data(), nullptr}, family, {}).beta));
  }
}

// k at or below the ones is refused with both figures.
TEST(RareEvents, RefusesKAtOrBelowTheOnes)
{
  const the_Data data = rare_ones(3000, 2, 5);
  std::int64_t ones = 0;
  for (double v : data.y) ones += v != 0.0;
  ASSERT_GT(ones, 20);
  for (const auto& [kind, name] : {std::pair{criterion::A, "RARE_A"}, std::pair{criterion::L, "RARE_L"}})
    for (std::int64_t k : {ones, ones - 10}) {
      const auto stream = memory_row_stream(data, {}, 1, "memory");
      RARE_algorithm fit(*stream, static_cast<int>(k), kind, seed_source::fixed(2), 1, binomial());
      try {
        fit.Execute();
        ADD_FAILURE() << name << " k = " << k;
      } catch (const std::invalid_argument& refused) {
        EXPECT_EQ(std::string(refused.what()), std::string(name) + " keeps all " + std::to_string(ones) +
                                                   " rows with y = 1 and needs k above them; k = " + std::to_string(k));
      }
    }
}

// Through the table, on rare ones: the same bits on 1, 3 and 8 threads, in memory (its
// phi kept a row) and streamed, the passes its row states, errors beside the estimate,
// what it allocates within its statement, and an estimate near the full fit's.
TEST(RareEvents, TheTableRowsFitRareOnesAlikeInMemoryStreamedAndOnAnyThreads)
{
  const the_Data data = rare_ones(60001, 4, 9);
  const int k = 4000;
  const model_row& family = model_of(model_kind::binomial);
  const irls_fit full = fit_irls({&data, nullptr, nullptr}, family, {});
  for (const char* name : {"RARE_A", "RARE_L"}) {
    SCOPED_TRACE(name);
    const method_row& row = method_named(name);
    EXPECT_TRUE(serves(row, model_kind::binomial));
    EXPECT_FALSE(serves(row, model_kind::gaussian));
    fit_result first;
    for (int threads : {1, 3, 8}) {
      the_Data copy = data;
      rand_stream stream(5);
      std::ostringstream messages;
      fit_environment environment{&stream, &messages, seed_source::fixed(3), true};
      environment.family = &family;
      environment.threads = threads;
      fit_timer timer([] { return std::int64_t{0}; });
      std::int64_t peak = 0;
      fit_result fit;
      {
        allocation_counter counter;
        fit = row.fit({&copy, k, environment}, timer);
        peak = counter.peak_bytes();
      }
      if (threads == 1) {
        first = fit;
        const std::int64_t small = 64 * 1024 + 64 * 8 * 25;
        EXPECT_LE(peak, scratch_bytes_of(row, model_kind::binomial, data.n, data.p, k) + small);
      }
      EXPECT_EQ(test_support::fit_bits(fit), test_support::fit_bits(first)) << threads << " threads";
    }
    EXPECT_EQ(first.status, fit_status::fitted);
    EXPECT_NEAR(static_cast<double>(first.rows_used), k, 4 * std::sqrt(k));
    ASSERT_EQ(first.errors.se.size(), 5u);
    for (std::size_t j = 0; j < 5; ++j) EXPECT_LT(std::fabs(first.estimate[j] - full.beta[j]), 4 * first.errors.se[j]) << j;
    const auto streamed = memory_row_stream(data, {}, 2, "memory");
    stream_request request;
    request.rows = streamed.get();
    request.k = k;
    request.environment.seed = seed_source::fixed(3);
    request.environment.standard_errors = true;
    request.environment.family = &family;
    fit_timer timer([] { return std::int64_t{0}; });
    const fit_result from_stream = row.stream_fit(request, timer);
    EXPECT_EQ(streamed->passes(), row.stream_passes(request));
    EXPECT_EQ(test_support::fit_bits(from_stream), test_support::fit_bits(first));
  }
}

// subsample_fit refuses k at or below the ones with status 2, in memory and streamed, and
// OSMAC's log-odds likelihood under a family other than binomial before any work.
TEST(RareEvents, SubsampleFitRefusesWhatTheDataOrTheFamilyDoNotAllow)
{
  const the_Data data = rare_ones(3000, 2, 5);
  std::string text = "y,a,b\n";
  std::int64_t ones = 0;
  for (int i = 0; i < data.n; ++i) {
    ones += data.y[i] != 0.0;
    text += std::to_string(static_cast<int>(data.y[i])) + "," + std::to_string(data.X.entries[2 * i]) + "," +
            std::to_string(data.X.entries[2 * i + 1]) + "\n";
  }
  test_support::temp_file file(text, "rare.csv");
  struct refusal_case {
    std::vector<std::string> methods;
    model_kind family;
    subsample_likelihood likelihood;
    bool stream;
    std::string err;
  };
  const std::string too_few = "subsample_fit: RARE_L keeps all " + std::to_string(ones) +
                              " rows with y = 1 and needs k above them; k = " + std::to_string(ones) + "\n";
  const refusal_case cases[] = {
      {{"RARE_L"}, model_kind::binomial, subsample_likelihood::weighted, false, too_few},
      {{"RARE_L"}, model_kind::binomial, subsample_likelihood::weighted, true, too_few},
      {{"full", "OSMAC_L"}, model_kind::gaussian, subsample_likelihood::logodds, false,
       "subsample_fit: --likelihood logodds: 'OSMAC_L' fits the log-odds likelihood under the binomial family only, "
       "and the family is gaussian\n"},
  };
  for (const refusal_case& c : cases) {
    fit_options options;
    options.data.path = file.path();
    options.data.response = "y";
    options.methods = c.methods;
    options.family = c.family;
    options.sampling.likelihood = c.likelihood;
    options.stream = c.stream;
    options.k = static_cast<int>(ones);
    options.seed = 1;
    std::ostringstream out, err;
    EXPECT_EQ(run_fit(options, out, err, [](std::string_view s) { return "--" + std::string(s); },
                      [] { return std::int64_t{1}; }),
              2);
    // Its last line: a streamed fit says first that the file is read in passes.
    const std::string said = err.str();
    const std::size_t before_last = said.size() < 2 ? std::string::npos : said.rfind('\n', said.size() - 2);
    EXPECT_EQ(said.substr(before_last == std::string::npos ? 0 : before_last + 1), c.err);
  }
}
