// The streamed fits that draw rows by probability: OSMAC_A, OSMAC_L (every family),
// LEV_SHRINK, LEV_UNW and SLEV; and the in-memory fits that are those streamed fits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "allocation_counter.h"
#include "estimators/method_table.h"
#include "estimators/stream_steps.h"
#include "models/solver.h"
#include "numerics/least_squares.h"
#include "numerics/sampling.h"
#include "stream_support.h"

using test_support::bits;
using test_support::stream_fixture;

namespace {

// Rows "y,a,b,c,o" of a model of the family, o an offset; with `missing`, some b are NA.
std::string model_text(model_kind kind, bool missing, int rows = 3000)
{
  std::mt19937_64 random(static_cast<unsigned>(kind) * 100 + (missing ? 1 : 0));
  std::normal_distribution<double> noise(0.0, 0.7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::string text = "y,a,b,c,o\n";
  for (int i = 0; i < rows; ++i) {
    const double a = std::sin(i * 0.37) * 2;
    const double b = (i % 9 - 4.5) / 3;
    const double c = std::cos(i * 0.011) + uniform(random);
    const double o = 0.1 * (i % 3);
    const double eta = 0.2 + 0.5 * a - 0.3 * b + 0.4 * c;
    double y = 0;
    if (kind == model_kind::gaussian) y = 1 + eta + noise(random);
    if (kind == model_kind::binomial) y = uniform(random) < 1 / (1 + std::exp(-eta)) ? 1 : 0;
    if (kind == model_kind::poisson) y = static_cast<double>(std::poisson_distribution<int>(std::exp(eta + o))(random));
    text += std::to_string(y) + "," + std::to_string(a) + "," + (missing && i % 23 == 5 ? "NA" : std::to_string(b)) +
            "," + std::to_string(c) + "," + std::to_string(o) + "\n";
  }
  return text;
}

delimited_options options_for(model_kind kind, bool dropping)
{
  delimited_options o;
  o.response = "y";
  o.predictors = {"a", "b", "c"};
  if (kind == model_kind::poisson) o.offset = "o";
  o.response_check = model_of(kind).response_problem;
  o.drop_missing = dropping;
  return o;
}

// One fixture a family, with and without dropped rows.
const stream_fixture& fixture(model_kind kind, bool dropping)
{
  static std::unique_ptr<stream_fixture> made[3][2];
  auto& f = made[static_cast<int>(kind)][dropping ? 1 : 0];
  if (!f) f = std::make_unique<stream_fixture>(model_text(kind, dropping), options_for(kind, dropping), 700, 2000);
  return *f;
}

struct fit_case {
  const char* method;
  model_kind family;
  int k;
};

const fit_case cases[] = {
    {"OSMAC_A", model_kind::gaussian, 300},  {"OSMAC_L", model_kind::gaussian, 300},
    {"OSMAC_A", model_kind::binomial, 400},  {"OSMAC_L", model_kind::binomial, 400},
    {"OSMAC_A", model_kind::poisson, 400},   {"OSMAC_L", model_kind::poisson, 400},
    {"LEV_SHRINK", model_kind::gaussian, 300}, {"LEV_UNW", model_kind::gaussian, 300},
    {"SLEV", model_kind::gaussian, 300},
};

stream_request request_of(row_stream& stream, const fit_case& c, std::uint64_t seed, int threads = 1)
{
  stream_request r;
  r.rows = &stream;
  r.k = c.k;
  r.environment.seed = seed_source::fixed(seed);
  r.environment.standard_errors = true;
  r.environment.threads = threads;
  if (c.family != model_kind::gaussian) r.environment.family = &model_of(c.family);
  return r;
}

fit_result fit(row_stream& stream, const fit_case& c, std::uint64_t seed, int threads = 1)
{
  fit_timer timer;
  return method_named(c.method).stream_fit(request_of(stream, c, seed, threads), timer);
}

auto fingerprint(const fit_result& r)
{
  return std::make_tuple(bits(r.estimate), bits(r.errors.se), bits(r.errors.covariance.entries), r.rows_used,
                         static_cast<int>(r.status));
}

// The full fit of the loaded rows: least squares, or IRLS under the family.
std::vector<double> full_fit(const delimited_data& loaded, model_kind kind)
{
  if (kind == model_kind::gaussian) {
    the_Matrix XtX;
    std::vector<double> Xty;
    return fit_every_row(loaded.data, unit_rows{}, XtX, Xty);
  }
  const glm_rows rows{&loaded.data, loaded.offset.empty() ? nullptr : loaded.offset.data(), nullptr};
  return fit_irls(rows, model_of(kind), irls_control{}).beta;
}

std::string case_name(const fit_case& c) { return std::string(c.method) + " " + model_of(c.family).name; }

}  // namespace

TEST(StreamDrawFits, EveryMethodGivesTheSameBitsFromEverySourceAndThreads)
{
  for (const fit_case& c : cases)
    for (const bool dropping : {false, true}) {
      SCOPED_TRACE(case_name(c) + (dropping ? ", rows dropped" : ""));
      const stream_fixture& f = fixture(c.family, dropping);
      const delimited_data loaded = f.loaded();
      if (dropping) {
        ASSERT_GT(loaded.dropped_rows, 0);
      }
      const auto memory = memory_row_stream(loaded.data, loaded.offset, 1, "memory");
      const fit_result expected = fit(*memory, c, 11);
      ASSERT_EQ(expected.status, fit_status::fitted);
      EXPECT_EQ(expected.rows_used, c.k);
      EXPECT_EQ(memory->passes(), method_named(c.method).stream_passes(request_of(*memory, c, 11)));
      for (int kind = 0; kind < stream_fixture::kinds; ++kind)
        for (int threads : {1, 4}) {
          SCOPED_TRACE(testing::Message() << stream_fixture::kind_name(kind) << ", " << threads << " threads");
          EXPECT_EQ(fingerprint(fit(*f.stream(kind, threads), c, 11, threads)), fingerprint(expected));
        }
      EXPECT_EQ(fingerprint(fit(*memory_row_stream(loaded.data, loaded.offset, 3, "memory"), c, 11, 3)),
                fingerprint(expected));
      // Another seed draws other rows.
      EXPECT_NE(bits(fit(*memory, c, 12).estimate), bits(expected.estimate));
    }
}

TEST(StreamDrawFits, EstimatesLieNearTheFullFitByTheirErrors)
{
  // Over 20 seeds, each coefficient within 4 of its standard errors of the full fit,
  // and their mean within 3.5 errors / sqrt(20): the same estimator, not merely the same bits.
  for (const fit_case& c : cases) {
    SCOPED_TRACE(case_name(c));
    const delimited_data loaded = fixture(c.family, false).loaded();
    const std::vector<double> full = full_fit(loaded, c.family);
    const auto stream = memory_row_stream(loaded.data, loaded.offset, 2, "memory");
    std::vector<double> mean(full.size(), 0.0), se(full.size(), 0.0);
    constexpr int seeds = 20;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
      const fit_result r = fit(*stream, c, seed);
      for (std::size_t j = 0; j < full.size(); ++j) {
        EXPECT_LT(std::fabs(r.estimate[j] - full[j]), 4 * r.errors.se[j]) << "coefficient " << j << ", seed " << seed;
        mean[j] += r.estimate[j] / seeds;
        se[j] += r.errors.se[j] / seeds;
      }
    }
    for (std::size_t j = 0; j < full.size(); ++j)
      EXPECT_LT(std::fabs(mean[j] - full[j]), 3.5 * se[j] / std::sqrt(double{seeds})) << "coefficient " << j;
  }
}

TEST(StreamDrawFits, SlevTakesKDistinctRowsAndPlacesMoreDrawsWhenTheFirstFallShort)
{
  // 500 rows: k = 100 comes from the first placing pass; k = 480 and k = 500 (every
  // row) need more, and the fit then is the weighted fit of exactly those rows.
  const delimited_data loaded = fixture(model_kind::gaussian, false).loaded();
  the_Data rows(500, loaded.data.p);
  std::copy_n(loaded.data.y.begin(), 500, rows.y.begin());
  std::copy_n(loaded.data.X.entries.begin(), 500 * rows.p, rows.X.entries.begin());
  for (const int k : {100, 480, 500, 900}) {
    SCOPED_TRACE(k);
    const auto stream = memory_row_stream(rows, {}, 2, "memory");
    const fit_result r = fit(*stream, {"SLEV", model_kind::gaussian, k}, 5);
    EXPECT_EQ(r.status, fit_status::fitted);
    EXPECT_EQ(r.rows_used, std::min(k, 500));
    if (k == 100) {
      EXPECT_EQ(stream->passes(), 3);
    } else {
      EXPECT_GT(stream->passes(), 3);
    }
    for (double b : r.estimate) EXPECT_TRUE(std::isfinite(b));
  }
  // Every row taken: the same bits as for k = n whatever k beyond it.
  const auto a = memory_row_stream(rows, {}, 1, "memory");
  const auto b = memory_row_stream(rows, {}, 4, "memory");
  EXPECT_EQ(fingerprint(fit(*a, {"SLEV", model_kind::gaussian, 500}, 5)),
            fingerprint(fit(*b, {"SLEV", model_kind::gaussian, 900}, 5, 4)));
}

TEST(StreamDrawFits, SlevWithItsLeveragesKeptTakesTheSameRowsInItsOwnBatches)
{
  // The kept leverages cut the first batch to the draws that all but surely reach k
  // rows: the same draws in other batches, so the same bits, on one placing pass where
  // the first 2k draws would do.
  const delimited_data loaded = fixture(model_kind::gaussian, false).loaded();
  for (const int k : {30, 100, 300, 480, 900}) {
    SCOPED_TRACE(k);
    const auto read = memory_row_stream(loaded.data, {}, 2, "memory");
    const auto kept = memory_row_stream(loaded.data, {}, 2, "memory");
    const fit_case c{"SLEV", model_kind::gaussian, k};
    stream_request in_memory = request_of(*kept, c, 5, 2);
    in_memory.rows_in_memory = true;
    fit_timer timer;
    EXPECT_EQ(fingerprint(method_named("SLEV").stream_fit(in_memory, timer)), fingerprint(fit(*read, c, 5, 2)));
    EXPECT_EQ(kept->passes(), read->passes());
  }
}

TEST(StreamDrawFits, ASingularDesignDrawsNothing)
{
  // Column b twice: the leverages and the A-optimal scores cannot be drawn by without
  // the aliasing rule; with it, the fits drop the aliased column as the classes do.
  the_Data rows(3000, 2);
  const delimited_data loaded = fixture(model_kind::gaussian, false).loaded();
  for (int i = 0; i < rows.n; ++i) {
    rows.y[i] = loaded.data.y[i];
    rows.X.entries[2 * i] = rows.X.entries[2 * i + 1] = loaded.data.X.entries[3 * i + 1];
  }
  const auto stream = memory_row_stream(rows, {}, 1, "memory");
  for (const char* method : {"LEV_SHRINK", "LEV_UNW", "SLEV"}) {
    SCOPED_TRACE(method);
    fit_case c{method, model_kind::gaussian, 200};
    stream_request kept = request_of(*stream, c, 3);
    kept.environment.drop_aliased = false;
    fit_timer timer;
    const fit_result without_rule = method_named(method).stream_fit(kept, timer);
    EXPECT_FALSE(has_estimate(without_rule.status));
    const fit_result with_rule = fit(*stream, c, 3);
    EXPECT_EQ(with_rule.status, fit_status::fitted);
    EXPECT_EQ(with_rule.aliased, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(std::isnan(with_rule.estimate[2]));
  }
}

TEST(StreamDrawFits, PlacedDrawsInAnyOrderAreWhereTheSortedDrawsFall)
{
  const delimited_data loaded = fixture(model_kind::gaussian, true).loaded();
  const auto stream = memory_row_stream(loaded.data, {}, 3, "memory");
  const row_scores score = [](const row_unit& u, std::vector<double>& into) {
    for (int i = 0; i < u.rows->n; ++i) into[i] = std::fabs(u.rows->y[i]);
  };
  const stream_draws sorted = draw_from_stream(*stream, "total", "draws", score, 0.8, 200, 9);
  // The same targets reversed: the same rows, reversed.
  const draw_totals totals = total_scores(*stream, "total", score, 0.8);
  splitmix64 generator(9);
  std::vector<double> targets = sorted_uniforms(200, generator);
  for (double& x : targets) x *= totals.total;
  std::reverse(targets.begin(), targets.end());
  const stream_draws reversed = place_draws(*stream, "draws", score, totals, targets);
  std::vector<std::int64_t> rows = reversed.kept.rows;
  std::reverse(rows.begin(), rows.end());
  EXPECT_EQ(rows, sorted.kept.rows);
  EXPECT_EQ(reversed.kept.data.y[0], sorted.kept.data.y[199]);
  EXPECT_EQ(reversed.probability.back(), sorted.probability.front());
}

TEST(StreamDrawFits, AFitHoldsNoMoreThanItsRowStates)
{
  // 2^22 rows of 4 predictors made on the fly (168 MB as a data set), on one thread, so
  // that every allocation of the fit is the calling thread's.
  constexpr std::int64_t n = std::int64_t{1} << 22;
  constexpr int p = 4;
  for (const model_kind kind : {model_kind::gaussian, model_kind::binomial, model_kind::poisson}) {
    const auto stream = function_row_stream(
        n, p, kind == model_kind::poisson,
        [kind](std::int64_t first, the_Data& into, double* offset) {
          for (int i = 0; i < into.n; ++i) {
            const std::int64_t row = first + i;
            double eta = 0.1;
            for (int j = 0; j < p; ++j) {
              const double x = row_uniform(static_cast<std::uint64_t>(j), row) * 2 - 1;
              into.X.entries[static_cast<std::size_t>(i) * p + j] = x;
              eta += 0.3 * x;
            }
            const double u = row_uniform(99, row);
            into.y[i] = kind == model_kind::gaussian ? eta + u - 0.5
                        : kind == model_kind::binomial ? (u < 1 / (1 + std::exp(-eta)) ? 1.0 : 0.0)
                                                         : std::floor(u * 4);
            if (offset) offset[i] = 0.05;
          }
        },
        1, "made");
    for (const char* method : {"OSMAC_A", "OSMAC_L", "LEV_SHRINK", "LEV_UNW", "SLEV"}) {
      const method_row& row = method_named(method);
      if (!serves(row, kind)) continue;
      SCOPED_TRACE(std::string(method) + " " + model_of(kind).name);
      const fit_case c{method, kind, 2000};
      const std::int64_t bound = row.stream_bytes(p, c.k, n, 1) + stream->pass_bytes();
      ASSERT_LT(bound * 10, n * (p + 1) * 8);
      allocation_counter counter;
      const fit_result r = fit(*stream, c, 21);
      EXPECT_EQ(r.status, fit_status::fitted);
      EXPECT_LE(counter.peak_bytes(), bound);
    }
  }
}

namespace {
const row_stream* watched = nullptr;
std::int64_t passes_made() { return watched->passes(); }
}  // namespace

TEST(StreamDrawFits, TheTimerSpansEveryPass)
{
  // A clock that reads the passes made: the fit's time is all of them.
  for (const fit_case& c : cases) {
    SCOPED_TRACE(case_name(c));
    const delimited_data loaded = fixture(c.family, false).loaded();
    const auto stream = memory_row_stream(loaded.data, loaded.offset, 1, "memory");
    watched = stream.get();
    fit_timer timer(passes_made);
    method_named(c.method).stream_fit(request_of(*stream, c, 4), timer);
    EXPECT_EQ(timer.nanoseconds(), stream->passes());
    EXPECT_EQ(timer.nanoseconds(), method_named(c.method).stream_passes(request_of(*stream, c, 4)));
  }
  watched = nullptr;
}

TEST(StreamDrawFits, ARareClassGivesTheCaseControlPilotAllItsRows)
{
  // 12 rows of class 1 in 3000: the pilot of 80 takes all 12 and 68 of class 0.
  const delimited_data loaded = fixture(model_kind::binomial, false).loaded();
  the_Data rows = loaded.data;
  for (int i = 0; i < rows.n; ++i) rows.y[i] = i % 250 == 7 ? 1.0 : 0.0;
  for (const char* method : {"OSMAC_A", "OSMAC_L"}) {
    SCOPED_TRACE(method);
    const fit_case c{method, model_kind::binomial, 400};
    const fit_result one = fit(*memory_row_stream(rows, {}, 1, "memory"), c, 8);
    EXPECT_TRUE(has_estimate(one.status));
    EXPECT_EQ(one.rows_used, 400);
    EXPECT_EQ(fingerprint(fit(*memory_row_stream(rows, {}, 4, "memory"), c, 8, 4)), fingerprint(one));
  }
}

TEST(StreamDrawFits, EveryInMemoryFitIsItsStreamedFitOfTheSameRowsFromAFile)
{
  // A row defined by its streamed fit fits a data set in memory as that fit of its
  // rows: the same bits as the rows read from the file, its errors and draws included,
  // with the offsets where the request has them, on any number of threads.
  std::vector<fit_case> in_memory_cases(std::begin(cases), std::end(cases));
  in_memory_cases.push_back({"countsketch", model_kind::gaussian, 300});
  for (const fit_case& c : in_memory_cases) {
    if (std::string(c.method) == "SLEV") continue;  // SLEV keeps an in-memory class of its own
    for (const bool dropping : {false, true}) {
      SCOPED_TRACE(case_name(c) + (dropping ? ", rows dropped" : ""));
      const stream_fixture& f = fixture(c.family, dropping);
      delimited_data loaded = f.loaded();
      const fit_result streamed = fit(*f.stream(0, 2), c, 11, 2);
      for (int threads : {1, 3}) {
        fit_request in_memory{&loaded.data, c.k, {}};
        in_memory.environment.seed = seed_source::fixed(11);
        in_memory.environment.standard_errors = true;
        in_memory.environment.threads = threads;
        if (c.family != model_kind::gaussian) in_memory.environment.family = &model_of(c.family);
        if (!loaded.offset.empty()) in_memory.offset = loaded.offset.data();
        fit_timer timer;
        const fit_result expected = method_named(c.method).fit(in_memory, timer);
        EXPECT_EQ(fingerprint(expected), fingerprint(streamed)) << threads << " threads";
      }
    }
  }
}
