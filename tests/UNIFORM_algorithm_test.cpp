/*
 * Checks fits on a uniform random subsample of rows, and the full fit they are measured against,
 * in memory and from row streams. The in-memory tests look at which rows UNIFORM_algorithm flags
 * and how many random draws that takes. The streamed tests build a source, choose the family,
 * errors and seed through stream_environment, run the method by name through stream_fit, and
 * compare the result with an in-memory fit, either bit for bit through result_bits or to rounding.
 * Passes over the stream and peak memory are also held to the bounds that the method's table row
 * states. Fixtures are built once and shared between tests.
 */
#include "estimators/UNIFORM_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "estimators/method_table.h"
#include "estimators/stream_steps.h"
#include "stream_support.h"
#include "test_support.h"

using test_support::bits;
using test_support::draws_made_by;
using test_support::stream_fixture;

TEST(UniformSubsampling, AllRowsGiveTheFullFitBitForBit)
{
  the_Data data = test_support::random_data(1000, 8);
  UNIFORM_algorithm sampled(&data, data.n);
  UNIFORM_algorithm full(&data, data.n);
  // With k = n the flags cover the whole data set, so the subsample must be summed just as the
  // full fit sums it; another row order could change the last bits.
  EXPECT_EQ(bits(sampled.Execute()), bits(full.Execute_full()));
}

TEST(UniformSubsampling, FlagsExactlyKDistinctRowsWithNMinusOneDraws)
{
  the_Data data = test_support::random_data(300, 2);
  const the_Data before = data;
  long long draws = draws_made_by([&] {
    UNIFORM_algorithm fit(&data, 40);
    fit.Execute();
    // Checked inside the lambda because the fit, and its flags, live only there.
    EXPECT_EQ(std::count(fit.selected.begin(), fit.selected.end(), true), 40);
  });
  // A shuffle of 300 rows takes 299 draws whatever k is, so the number of draws used up depends on
  // n and not on the subsample's size.
  EXPECT_EQ(draws, 299);
  // Rows are chosen by flag and not moved: the caller's data must come back unchanged.
  EXPECT_EQ(bits(data.X.entries), bits(before.X.entries));
  EXPECT_EQ(bits(data.y), bits(before.y));
}

TEST(UniformSubsampling, OneRowDrawsNothing)
{
  the_Data data = test_support::random_data(1, 2);
  EXPECT_EQ(draws_made_by([&] {
              UNIFORM_algorithm fit(&data, 1);
              fit.Execute();
            }),
            0);
}

TEST(UniformSubsampling, FlagsThePermutationsFirstKRows)
{
  the_Data data = test_support::random_data(50, 1);
  seed_rand(3);
  UNIFORM_algorithm fit(&data, 5);
  fit.select();
  // Seeding again makes shuffled_indices repeat the draws that select() used. Without it the two
  // permutations would be unrelated.
  seed_rand(3);
  const std::vector<int> order = shuffled_indices(50);
  std::vector<bool> expected(50, false);
  for (int t = 0; t < 5; ++t) expected[order[t]] = true;
  // Only membership is compared: flags do not tell in which order the first five rows came.
  EXPECT_EQ(fit.selected, expected);
}

// ---- Streamed fits ----------------------------------------------------------------------

namespace {

// Rows "y,b,c,x1,x2,x3,o": a normal response y, a 0/1 response b, a count c, three
// predictors (x2 missing in some rows) and an offset o, of many digits.
std::string stream_text(int rows = 4000)
{
  std::string text = "y,b,c,x1,x2,x3,o\n";
  for (int i = 0; i < rows; ++i) {
    const double x1 = std::sin(i * 0.37) * 2;
    const double x2 = (i % 11) * 0.25 - 1;
    const double x3 = std::cos(i * 0.011);
    const double u = row_uniform(17, i);
    // The noise grows with |x1|, so its variance is not constant and ordinary and robust errors
    // have reason to differ.
    const double y = 1 + 0.5 * x1 - x2 + 0.25 * x3 + (u - 0.5) * (1 + std::fabs(x1));
    // b is 1 with the probability of a logistic model in x1 and x2; the same u also drives the
    // noise of y.
    const bool b = u < 1 / (1 + std::exp(-(0.3 + 0.8 * x1 - 0.5 * x2)));
    // Rounds down an exponential draw whose mean is exp(0.2 + 0.3 x1). With x1 = 0 and a uniform
    // of 0.9 that is 2.303 * 1.221 = 2.81, a count of 2. Taking 1 - u makes a uniform of 0 give
    // log(1), a count of 0, and not log(0).
    const int c = static_cast<int>(std::floor(-std::log(1 - row_uniform(18, i)) * std::exp(0.2 + 0.3 * x1)));
    // x2 is NA where i % 37 == 3, which is 109 of the 4000 rows (3, 40, ..., 3999); dropping them
    // leaves 3891.
    text += std::to_string(y) + "," + (b ? "1" : "0") + "," + std::to_string(c) + "," + std::to_string(x1) + "," +
            (i % 37 == 3 ? "NA" : std::to_string(x2)) + "," + std::to_string(x3) + "," +
            std::to_string(0.1 * std::sin(i * 0.05)) + "\n";
  }
  return text;
}

// The response column of a family.
const char* response_of(const model_row* family)
{
  if (family->kind == model_kind::gaussian) return "y";
  // A kind that is neither gaussian nor binomial is given the counts.
  return family->kind == model_kind::binomial ? "b" : "c";
}

// The text read with the response of a family, with or without the offset, with the
// rows of a missing value dropped or x2 left out.
const stream_fixture& fixture_of(const model_row* family, bool offset, bool drop)
{
  // Kept for the whole run, so each combination is written and read in only once. Entries are not
  // erased, which keeps the returned references valid.
  static std::map<std::string, std::unique_ptr<stream_fixture>> fixtures;
  // The key names the response and the two switches, such as "bod" for the binomial response with
  // offset and dropping. Families that share a response share a fixture.
  const std::string key = std::string(response_of(family)) + (offset ? "o" : "") + (drop ? "d" : "");
  std::unique_ptr<stream_fixture>& fixture = fixtures[key];
  if (!fixture) {
    delimited_options options;
    options.response = response_of(family);
    // x2 is the column with missing values, so it is left out when rows are not dropped.
    options.predictors = drop ? std::vector<std::string>{"x1", "x2", "x3"} : std::vector<std::string>{"x1", "x3"};
    if (offset) options.offset = "o";
    options.drop_missing = drop;
    fixture = std::make_unique<stream_fixture>(stream_text(), options, 700, 3000);
  }
  return *fixture;
}

// Everything a fit gives, as bits.
std::vector<std::uint64_t> result_bits(const fit_result& r)
{
  // Comparing bits lets a NaN equal the same NaN, which == on doubles would not, and tells apart
  // values that differ only in the last place. The order of the parts is free as long as both
  // sides of a comparison come through here.
  std::vector<std::uint64_t> out = bits(r.estimate);
  for (std::uint64_t b : bits(r.errors.se)) out.push_back(b);
  out.push_back(bits(r.errors.degrees_of_freedom));
  for (std::uint64_t b : bits(r.errors.covariance.entries)) out.push_back(b);
  out.push_back(static_cast<std::uint64_t>(r.rows_used));
  out.push_back(static_cast<std::uint64_t>(r.status));
  for (bool a : r.aliased) out.push_back(a);
  // A least-squares fit has no glm part, so its vector is shorter and cannot match that of a fit
  // that has one.
  if (r.glm) {
    out.push_back(bits(r.glm->deviance));
    out.push_back(bits(r.glm->null_deviance));
    out.push_back(static_cast<std::uint64_t>(r.glm->iterations));
    out.push_back(static_cast<std::uint64_t>(r.glm->rows));
    out.push_back(static_cast<std::uint64_t>(r.glm->rank));
    out.push_back(r.glm->converged);
    out.push_back(r.glm->boundary);
  }
  return out;
}

// Which standard errors a test asks for; stream_environment turns it into the two switches of
// fit_environment.
enum class errors_asked { none, ordinary, robust };

// The default seed is the same on each call, so two fits that name no seed draw the same
// subsample.
fit_environment stream_environment(const model_row* family, errors_asked errors, std::uint64_t seed = 5)
{
  fit_environment environment;
  environment.seed = seed_source::fixed(seed);
  // Robust errors switch on both flags: robust_errors says which kind, standard_errors that there
  // are any.
  environment.standard_errors = errors != errors_asked::none;
  environment.robust_errors = errors == errors_asked::robust;
  environment.family = family;
  return environment;
}

fit_result stream_fit(const char* method, row_stream& stream, int k, const fit_environment& environment)
{
  // The clock stands still at zero, so no result can depend on the time a fit takes.
  fit_timer timer([] { return std::int64_t{0}; });
  return method_named(method).stream_fit({&stream, k, environment}, timer);
}

// The in-memory "full" fit of a data set and its offsets.
fit_result memory_full_fit(the_Data& data, const std::vector<double>& offset, const fit_environment& environment)
{
  fit_timer timer([] { return std::int64_t{0}; });
  // An empty offset vector is passed as a null pointer, meaning no offset. Otherwise the fit reads
  // the caller's vector, which must outlive the call.
  return method_named("full").fit({&data, data.n, environment, offset.empty() ? nullptr : offset.data()}, timer);
}

// Some tests pick from this by index: 0 is least squares, 1 binomial, 2 Poisson.
const model_row* families[] = {&least_squares(), &model_of(model_kind::binomial), &model_of(model_kind::poisson)};

}  // namespace

TEST(StreamedFullAndUniform, GiveTheSameBitsFromAFileItsGzItsPartsAndMemoryOnAnyThreads)
{
  // Each method runs 30 settings: 6 for least squares, which takes no offset here, and 12 each for
  // binomial and Poisson. In each, the source kinds are read on one and on four threads.
  for (const char* method : {"full", "uniform"})
    for (const model_row* family : families)
      for (bool offset : {false, true}) {
        if (offset && !fitted_by_irls(*family)) continue;
        for (bool drop : {false, true})
          for (errors_asked errors : {errors_asked::none, errors_asked::ordinary, errors_asked::robust}) {
            SCOPED_TRACE(testing::Message() << method << " " << response_of(family) << (offset ? ", offset" : "")
                                            << (drop ? ", dropping" : "") << ", errors " << static_cast<int>(errors));
            const stream_fixture& fixture = fixture_of(family, offset, drop);
            const delimited_data loaded = fixture.loaded();
            const fit_environment environment = stream_environment(family, errors);
            const auto memory = memory_row_stream(loaded.data, loaded.offset, 1, "memory");
            // The reference is the loaded data streamed from memory on one thread; the other
            // sources and thread counts must reproduce it.
            const fit_result expected = stream_fit(method, *memory, 300, environment);
            // A fit that failed alike from each source would also match, so the reference must
            // first be a real fit with just the errors asked for.
            ASSERT_EQ(expected.status, fit_status::fitted);
            ASSERT_EQ(expected.errors.se.empty(), errors == errors_asked::none);
            // The full method is handed k = 300 too but must still use the whole data set.
            EXPECT_EQ(expected.rows_used, std::string(method) == "full" ? loaded.data.n : 300);
            const std::vector<std::uint64_t> want = result_bits(expected);
            for (int kind = 0; kind < stream_fixture::kinds; ++kind)
              for (int threads : {1, 4}) {
                SCOPED_TRACE(testing::Message() << stream_fixture::kind_name(kind) << ", " << threads << " threads");
                EXPECT_EQ(result_bits(stream_fit(method, *fixture.stream(kind, threads), 300, environment)), want);
              }
            EXPECT_EQ(result_bits(stream_fit(method, *memory_row_stream(loaded.data, loaded.offset, 3, "memory"), 300,
                                             environment)),
                      want);
          }
      }
}

// The streamed full fit is the in-memory one but for the order of its sums: the same
// estimate, errors, deviances and IRLS steps to rounding, in the passes its row states.
TEST(StreamedFullAndUniform, TheStreamedFullFitIsTheInMemoryFullFit)
{
  for (const model_row* family : families)
    for (bool offset : {false, true}) {
      if (offset && !fitted_by_irls(*family)) continue;
      // Limits of 1 and 2 stop IRLS early, so the unconverged result is compared as well. Least
      // squares takes no such steps and runs only once, at 50.
      for (int max_iterations : {1, 2, 50})
        for (errors_asked errors : {errors_asked::ordinary, errors_asked::robust}) {
          if (!fitted_by_irls(*family) && max_iterations != 50) continue;
          SCOPED_TRACE(testing::Message() << response_of(family) << (offset ? ", offset" : "") << ", at most "
                                          << max_iterations << " steps, errors " << static_cast<int>(errors));
          delimited_data loaded = fixture_of(family, offset, true).loaded();
          fit_environment environment = stream_environment(family, errors);
          environment.irls.max_iterations = max_iterations;
          const fit_result expected = memory_full_fit(loaded.data, loaded.offset, environment);
          // A stream made for this fit alone, so that passes() counts nothing else.
          const auto stream = fixture_of(family, offset, true).stream(0, 2);
          const fit_result streamed = stream_fit("full", *stream, 0, environment);
          EXPECT_EQ(streamed.status, expected.status);
          EXPECT_EQ(streamed.rows_used, loaded.data.n);
          ASSERT_EQ(streamed.estimate.size(), expected.estimate.size());
          // Streamed sums are grouped differently from those in memory, so agreement is asked to
          // about eleven digits, not to the bit.
          for (std::size_t j = 0; j < expected.estimate.size(); ++j) {
            EXPECT_NEAR(streamed.estimate[j], expected.estimate[j], 1e-11 * (1 + std::fabs(expected.estimate[j])));
            EXPECT_NEAR(streamed.errors.se[j], expected.errors.se[j], 1e-11 * expected.errors.se[j]);
          }
          EXPECT_EQ(streamed.errors.degrees_of_freedom, expected.errors.degrees_of_freedom);
          // Errors cost one more pass over the rows for least squares of either kind, but for IRLS
          // only when they are robust.
          const int error_pass = !fitted_by_irls(*family) || errors == errors_asked::robust ? 1 : 0;
          if (!fitted_by_irls(*family)) {
            EXPECT_FALSE(streamed.glm);
            EXPECT_EQ(stream->passes(), 1 + error_pass);
          } else {
            ASSERT_TRUE(streamed.glm && expected.glm);
            EXPECT_EQ(streamed.glm->iterations, expected.glm->iterations);
            EXPECT_EQ(streamed.glm->converged, expected.glm->converged);
            EXPECT_EQ(streamed.glm->boundary, expected.glm->boundary);
            EXPECT_EQ(streamed.glm->rows, expected.glm->rows);
            EXPECT_EQ(streamed.glm->rank, expected.glm->rank);
            EXPECT_NEAR(streamed.glm->deviance, expected.glm->deviance, 1e-11 * expected.glm->deviance);
            EXPECT_NEAR(streamed.glm->null_deviance, expected.glm->null_deviance, 1e-11 * expected.glm->null_deviance);
            // Stopped after one or two steps, the fit has not reached its minimum, so only a
            // converged one has to beat the null model.
            if (expected.glm->converged) {
              EXPECT_GT(expected.glm->null_deviance, expected.glm->deviance);
            }
            // The start, each step's coefficients; the null model's steps beside them.
            EXPECT_GE(stream->passes(), 1 + streamed.glm->iterations + error_pass);
            // Without an offset the count is exact: five steps with robust errors make 1 + 5 + 1 =
            // 7 passes. With one, the null model needs steps of its own, which may outnumber the
            // fit's, so only a lower limit holds.
            if (!offset) {
              EXPECT_EQ(stream->passes(), 1 + streamed.glm->iterations + error_pass);
            }
          }
          EXPECT_LE(stream->passes(), method_named("full").stream_passes({stream.get(), 0, environment}));
        }
    }
}

namespace {

// Poisson families whose deviance is infinite where IRLS's second step puts the mean of
// the one row of count 15: the step halves back to a finite deviance, or never does.
double capped_deviance(double y, double mu, double w, double cap)
{
  // Only means strictly between 2.8 and cap are infinite. For y = 15 and mu = 3.5, a cap of 3.2
  // gives the plain Poisson deviance, while HUGE_VAL gives infinity.
  if (y == 15 && mu > 2.8 && mu < cap) return std::numeric_limits<double>::infinity();
  return model_of(model_kind::poisson).deviance(y, mu, w);
}
// A copy of the Poisson row with only its deviance replaced, so the rest of the model stays
// Poisson. The deviance is a plain function pointer, so a lambda passed here cannot capture; that
// is why each caller writes its cap into the lambda's body.
model_row capped_poisson(double (*deviance)(double, double, double))
{
  model_row family = model_of(model_kind::poisson);
  family.deviance = deviance;
  return family;
}

}  // namespace

TEST(StreamedFullAndUniform, AStepOfNoFiniteDevianceHalvesBackAsInMemory)
{
  the_Data data(3000, 2);
  for (int i = 0; i < data.n; ++i) {
    const double x1 = std::sin(i * 0.37) * 2, x2 = (i % 11) * 0.25 - 1;
    data.X.entries[static_cast<std::size_t>(i) * 2] = x1;
    data.X.entries[static_cast<std::size_t>(i) * 2 + 1] = x2;
    data.y[i] = std::floor(-std::log(1 - row_uniform(18, i)) * std::exp(0.2 + 0.3 * x1 + 0.2 * x2));
  }
  const model_row recovering =
      capped_poisson([](double y, double mu, double w) { return capped_deviance(y, mu, w, 3.2); });
  const model_row never_finite =
      capped_poisson([](double y, double mu, double w) { return capped_deviance(y, mu, w, HUGE_VAL); });
  for (const model_row* family : {&recovering, &never_finite}) {
    SCOPED_TRACE(family == &recovering ? "recovering" : "never finite");
    const fit_environment environment = stream_environment(family, errors_asked::ordinary);
    const fit_result expected = memory_full_fit(data, {}, environment);
    const auto stream = memory_row_stream(data, {}, 2, "memory");
    const fit_result streamed = stream_fit("full", *stream, 0, environment);
    ASSERT_TRUE(streamed.glm && expected.glm);
    // Converging for one family and not for the other shows that the two ways out of the halving
    // are both reached.
    EXPECT_EQ(streamed.glm->converged, family == &recovering);
    EXPECT_EQ(streamed.glm->converged, expected.glm->converged);
    EXPECT_EQ(streamed.glm->iterations, expected.glm->iterations);
    EXPECT_EQ(streamed.status, expected.status);
    for (std::size_t j = 0; j < expected.estimate.size(); ++j)
      EXPECT_NEAR(streamed.estimate[j], expected.estimate[j], 1e-10 * (1 + std::fabs(expected.estimate[j])));
    if (family == &recovering) {
      EXPECT_NEAR(streamed.glm->deviance, expected.glm->deviance, 1e-11 * expected.glm->deviance);
    } else {
      // Equal infinities compare equal here, whereas their difference, as a nearness check would
      // form it, is NaN.
      EXPECT_EQ(streamed.glm->deviance, expected.glm->deviance);
    }
    // A pass beyond the start and the steps for each halving, within the stated bound.
    EXPECT_GT(stream->passes(), 1 + streamed.glm->iterations);
    EXPECT_LE(stream->passes(), method_named("full").stream_passes({stream.get(), 0, environment}));
  }
}

// An aliased column is left out as in memory: its coefficient NaN, the others fitted.
TEST(StreamedFullAndUniform, AnAliasedColumnIsLeftOutAsInMemory)
{
  // x3 is exactly twice x1. These are small whole numbers that survive being written as text, so
  // the dependence is exact and not merely close.
  std::string text = "y,b,x1,x2,x3\n";
  for (int i = 0; i < 3000; ++i)
    text += std::to_string(i % 7 + 0.5 * (i % 5) + row_uniform(3, i)) + "," + (row_uniform(4, i) < 0.4 ? "1" : "0") +
            "," + std::to_string(i % 7) + "," + std::to_string(i % 5) + "," + std::to_string(2 * (i % 7)) + "\n";
  for (const model_row* family : {families[0], families[1]}) {
    SCOPED_TRACE(response_of(family));
    delimited_options options;
    options.response = family ? "b" : "y";
    options.predictors = {"x1", "x2", "x3"};
    const stream_fixture fixture(text, options, 1000, 4000);
    delimited_data loaded = fixture.loaded();
    const fit_environment environment = stream_environment(family, errors_asked::ordinary);
    const fit_result expected = memory_full_fit(loaded.data, loaded.offset, environment);
    const fit_result streamed = stream_fit("full", *fixture.stream(1, 3), 0, environment);
    // Position 0 is the intercept, so the later of the two dependent columns, x3 at position 3, is
    // the one left out. The extra parentheses keep the commas in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(streamed.aliased, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(streamed.aliased, expected.aliased);
    EXPECT_TRUE(std::isnan(streamed.estimate[3]));
    EXPECT_TRUE(std::isnan(streamed.errors.se[3]));
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(streamed.estimate[j], expected.estimate[j], 1e-10);
    EXPECT_EQ(streamed.errors.degrees_of_freedom, expected.errors.degrees_of_freedom);
    EXPECT_EQ(streamed.status, expected.status);
  }
}

// The streamed uniform fit is the class's fit of the rows smallest_tags keeps under its
// seed, bit for bit, with its errors.
TEST(StreamedFullAndUniform, TheStreamedUniformFitIsTheClassOnTheRowsOfSmallestTags)
{
  for (const model_row* family : families)
    for (errors_asked errors : {errors_asked::ordinary, errors_asked::robust}) {
      SCOPED_TRACE(testing::Message() << response_of(family) << ", errors " << static_cast<int>(errors));
      const bool offset = fitted_by_irls(*family);
      const delimited_data loaded = fixture_of(family, offset, true).loaded();
      const fit_environment environment = stream_environment(family, errors, 77);
      const auto stream = memory_row_stream(loaded.data, loaded.offset, 1, "memory");
      // The seed 77 and the 250 rows must be those given to the streamed fit below, or the two
      // would fit different rows.
      tagged_rows tagged = smallest_tags(*stream, "rows", 77, 250);
      ASSERT_EQ(tagged.kept.data.n, 250);
      fit_timer timer([] { return std::int64_t{0}; });
      const fit_request request{&tagged.kept.data, 250, environment};
      // The model borrows the offsets of the kept rows, so tagged has to stay alive until the
      // expected fit is done.
      const glm_model model{family, offset ? tagged.kept.offset.data() : nullptr, environment.irls};
      const fit_result expected =
          timed_fit(request, timer, &UNIFORM_algorithm::fit_first_k,
                    request.errors(&UNIFORM_algorithm::standard_errors, &UNIFORM_algorithm::robust_errors),
                    &tagged.kept.data, 250, process_stream(), 3, model);
      // Read from another kind of source and on four threads, while the expected rows came from
      // memory on one: which rows are kept may not depend on how they are read.
      const auto stream_of_parts = fixture_of(family, offset, true).stream(2, 4);
      const fit_result streamed = stream_fit("uniform", *stream_of_parts, 250, environment);
      EXPECT_EQ(result_bits(streamed), result_bits(expected));
      if (fitted_by_irls(*family)) {
        // The uniform fit leaves the null deviance uncomputed and marks that with NaN.
        EXPECT_TRUE(std::isnan(streamed.glm->null_deviance));
      }
    }
}

// Over many seeds the uniform fits centre on the full fit, and each seed is its own.
TEST(StreamedFullAndUniform, UniformFitsOverManySeedsCentreOnTheFullFit)
{
  for (const model_row* family : {families[0], families[1]}) {
    SCOPED_TRACE(response_of(family));
    const delimited_data loaded = fixture_of(family, false, true).loaded();
    const auto stream = memory_row_stream(loaded.data, loaded.offset, 2, "memory");
    const std::vector<double> full =
        stream_fit("full", *stream, 0, stream_environment(family, errors_asked::none)).estimate;
    const int seeds = 300;
    const int m = static_cast<int>(full.size());
    std::vector<double> sum(m, 0.0), squares(m, 0.0);
    std::vector<double> first;
    for (int seed = 1; seed <= seeds; ++seed) {
      const std::vector<double> beta =
          stream_fit("uniform", *stream, 400, stream_environment(family, errors_asked::none, seed)).estimate;
      if (seed == 1) first = beta;
      // Two seeds giving the same bits would mean that the seed does not reach the choice of rows.
      if (seed == 2) {
        EXPECT_NE(bits(beta), bits(first));
      }
      for (int j = 0; j < m; ++j) {
        sum[j] += beta[j];
        squares[j] += beta[j] * beta[j];
      }
    }
    // Seed 1 again, after 299 other fits on the same stream, must give its first answer: nothing
    // may carry over from one fit to the next.
    EXPECT_EQ(bits(stream_fit("uniform", *stream, 400, stream_environment(family, errors_asked::none, 1)).estimate),
              bits(first));
    for (int j = 0; j < m; ++j) {
      const double mean = sum[j] / seeds;
      // The spread over seeds, from the mean of squares less the square of the mean. With 300
      // seeds the limit below is 4.5 / sqrt(300), about 0.26 of this spread.
      const double sd = std::sqrt(squares[j] / seeds - mean * mean);
      EXPECT_GT(sd, 0.0);
      // Within 4.5 standard errors of the mean (the subsample's small bias under IRLS
      // is far below that at k = 400).
      EXPECT_NEAR(mean, full[j], 4.5 * sd / std::sqrt(seeds)) << "coefficient " << j;
    }
  }
}

// What a streamed fit allocates stays within its row's bound and the stream's own, on
// a stream of rows far beyond both.
TEST(StreamedFullAndUniform, AllocateWithinTheirStatedBoundOnAStreamFarLargerThanIt)
{
  const std::int64_t rows = 4000000;
  const int p = 3;
  const auto fill = [](std::int64_t first_row, the_Data& into, double* offset) {
    for (int i = 0; i < into.n; ++i) {
      // The values follow the row's number in the whole stream, so a second pass, as the errors or
      // an IRLS step may need, sees the same rows.
      const std::int64_t row = first_row + i;
      double* x = into.X.entries.data() + static_cast<std::size_t>(i) * 3;
      x[0] = row_uniform(1, row) - 0.5;
      x[1] = row_uniform(2, row) - 0.5;
      x[2] = static_cast<double>(row % 13) / 13;
      const double u = row_uniform(3, row);
      into.y[i] = u < 1 / (1 + std::exp(-(x[0] + x[1]))) ? 1.0 : 0.0;
      offset[i] = 0.01 * x[2];
    }
  };
  for (const char* method : {"full", "uniform"})
    for (const model_row* family : {families[0], families[1]})
      for (errors_asked errors : {errors_asked::ordinary, errors_asked::robust}) {
        SCOPED_TRACE(testing::Message() << method << " " << response_of(family) << ", errors "
                                        << static_cast<int>(errors));
        const auto stream = function_row_stream(rows, p, true, fill, 1, "rows");
        const method_row& row = method_named(method);
        const int k = 2000;
        const std::int64_t stated = row.stream_bytes(p, k, rows, 1);
        // The rows would fill 4000000 * 5 * 8 = 160 MB, so the bound must be under 8 MB. This
        // keeps the peak check from passing with a bound loose enough to hold the data.
        EXPECT_LT(stated + stream->pass_bytes(), rows * (p + 2) * 8 / 20);
        std::int64_t peak = 0;
        {
          allocation_counter counter;
          const fit_result result = stream_fit(method, *stream, k, stream_environment(family, errors));
          // Read before the check below, so that memory used by the assertion itself is not
          // counted.
          peak = counter.peak_bytes();
          EXPECT_EQ(result.status, fit_status::fitted);
        }
        EXPECT_LE(peak, stated + stream->pass_bytes())
            << "stated " << stated << ", the stream's " << stream->pass_bytes();
      }
}

// 2^31 + 1000 rows made on the fly, y = 1 + 2 x exactly: the rows counted in 64 bits,
// the line found by both fits.
TEST(StreamedFullAndUniform, FitARowSourceOfMoreRowsThanThirtyTwoBitsCount)
{
  // This is 2147484648, past the largest 32-bit int, 2147483647, so a row number or count held in
  // an int would overflow.
  const std::int64_t rows = (std::int64_t{1} << 31) + 1000;
  const auto fill = [](std::int64_t first_row, the_Data& into, double*) {
    for (int i = 0; i < into.n; ++i) {
      // x cycles through 1024 values from -64 to 63.875 in steps of an eighth. These and 1 + 2 x
      // are exact in binary, so the rows lie on the line without rounding.
      const double x = static_cast<double>((first_row + i) & 1023) * 0.125 - 64;
      into.X.entries[static_cast<std::size_t>(i)] = x;
      into.y[i] = 1 + 2 * x;
    }
  };
  const auto stream = function_row_stream(rows, 1, false, fill, 4, "rows");
  const fit_result full = stream_fit("full", *stream, 0, stream_environment(&least_squares(), errors_asked::none));
  EXPECT_EQ(full.rows_used, rows);
  ASSERT_EQ(full.status, fit_status::fitted);
  EXPECT_NEAR(full.estimate[0], 1.0, 1e-6);
  EXPECT_NEAR(full.estimate[1], 2.0, 1e-8);
  const fit_result uniform = stream_fit("uniform", *stream, 1000, stream_environment(&least_squares(), errors_asked::ordinary));
  EXPECT_EQ(uniform.rows_used, 1000);
  EXPECT_NEAR(uniform.estimate[0], 1.0, 1e-9);
  EXPECT_NEAR(uniform.estimate[1], 2.0, 1e-9);
  // One pass for each fit: the full fit was asked for no errors, and the uniform fit gets its
  // errors from the rows it kept, without reading the stream again.
  EXPECT_EQ(stream->passes(), 2);
}
