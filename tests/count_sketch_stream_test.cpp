/*
 * Checks the count sketch fit of rows that arrive as a stream: agreement between sources, bucket
 * sums against a plain reference, the spread of buckets and signs, closeness to the full fit, and
 * peak memory. The seed and a row's number give its bucket and sign, so the reference is worked
 * out without the stream. Sums are formed within units of rows_a_unit rows and then added in row
 * order, and the comparisons to the bit rely on that grouping.
 */
#include "estimators/SKETCH_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "estimators/method_table.h"
#include "estimators/stream_steps.h"
#include "stream_fit_support.h"

using test_support::bits;
using test_support::stream_fixture;

namespace {

// Rows "y,a,b,c" of many digits; with `missing`, b is missing in some rows.
std::string table_text(int rows, bool missing)
{
  // With i % 23 == 5, rows 5, 28, 51 and so on lose b: of 3000 rows 131 go and 2869 stay, still
  // more than the 2500 buckets of the larger sketch.
  std::string text = "y,a,b,c\n";
  for (int i = 0; i < rows; ++i) {
    const double a = std::sin(i * 0.37) * 3;
    const double b = 1.0 / (i + 3);
    const double c = std::cos(i * 1e-3);
    const double y = 1 + 2 * a - b + 0.5 * c + std::sin(i * 1.3);
    text += std::to_string(y) + "," + std::to_string(a) + "," +
            (missing && i % 23 == 5 ? "NA" : std::to_string(b)) + "," + std::to_string(c) + "\n";
  }
  return text;
}

delimited_options options(bool drop)
{
  delimited_options o;
  o.response = "y";
  o.drop_missing = drop;
  return o;
}

}  // namespace

TEST(CountSketchStream, EverySourceGivesTheSameBits)
{
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "rows dropped" : "no rows dropped");
    const stream_fixture fixture(table_text(3000, drop), options(drop), 700, 2000);
    // Fewer buckets than a unit's rows, and more.
    for (int k : {20, 2500}) {
      const fit_result fit = test_support::expect_same_fit_from_every_source(fixture, "countsketch", k, 33);
      // The fit is made on the sketch's rows, one a bucket, so rows_used is k and not the number
      // of data rows read.
      EXPECT_EQ(fit.rows_used, k);
      EXPECT_TRUE(std::isfinite(fit.estimate[1])) << k;
    }
  }
}

TEST(CountSketchStream, SketchRowsAreEachUnitsSignedSumsAddedInRowOrder)
{
  const the_Data data = test_support::random_data(5000, 3, 8);
  for (int k : {5, 700, 3000}) {
    SCOPED_TRACE(k);
    const std::uint64_t seed = 12;
    const int p = data.p;
    // A sketch row is the intercept sum, then p predictor sums, then the response sum.
    const std::size_t width = static_cast<std::size_t>(p) + 2;
    std::vector<double> expected(static_cast<std::size_t>(k) * width, 0.0);
    for (int first = 0; first < data.n; first += rows_a_unit) {
      // Floating-point sums depend on the order of addition, so each unit is gathered by itself
      // before it joins the total. Adding rows straight to expected could change the last bits and
      // fail the comparison below.
      std::map<std::uint32_t, std::vector<double>> unit;
      for (int i = first; i < std::min(data.n, first + rows_a_unit); ++i) {
        const sketch_place place = count_sketch_place(row_tag(seed, i), static_cast<std::uint32_t>(k));
        std::vector<double>& to = unit.try_emplace(place.bucket, width, 0.0).first->second;
        to[0] += place.sign;
        for (int j = 0; j < p; ++j) to[1 + j] += place.sign * data.X.entries[static_cast<std::size_t>(i) * p + j];
        to[p + 1] += place.sign * data.y[i];
      }
      for (const auto& [bucket, sums] : unit)
        for (std::size_t t = 0; t < width; ++t) expected[bucket * width + t] += sums[t];
    }
    for (int threads : {1, 3}) {
      const auto stream = memory_row_stream(data, {}, threads, "memory");
      count_sketch_stream fit(*stream, k, seed_source::fixed(seed));
      fit.sketch_rows();
      for (int b = 0; b < k; ++b) {
        const double* row = expected.data() + static_cast<std::size_t>(b) * width;
        ASSERT_EQ(bits(fit.intercept_column[b]), bits(row[0])) << b;
        for (int j = 0; j < p; ++j)
          ASSERT_EQ(bits(fit.sketched.X.entries[static_cast<std::size_t>(b) * p + j]), bits(row[1 + j])) << b;
        ASSERT_EQ(bits(fit.sketched.y[b]), bits(row[p + 1])) << b;
      }
    }
  }
}

TEST(CountSketchStream, BucketsAreExactlyUniformAndSignsFair)
{
  // Seven buckets: each about a seventh of the rows, half of them negative.
  constexpr int rows = 140000;
  std::vector<int> count(7, 0), negative(7, 0);
  for (int i = 0; i < rows; ++i) {
    const sketch_place place = count_sketch_place(row_tag(4, i), 7);
    ASSERT_LT(place.bucket, 7u);
    ++count[place.bucket];
    if (place.sign < 0) ++negative[place.bucket];
  }
  for (int b = 0; b < 7; ++b) {
    // The expected count is 20000 with a standard deviation of about 131, so 500 is nearly four of
    // them; for the signs, 300 is about four of 71.
    EXPECT_NEAR(count[b], rows / 7, 500) << b;
    EXPECT_NEAR(negative[b], count[b] / 2, 300) << b;
  }
  // 3 * 2^29 buckets: the high half of (t >> 32) * k alone would give the buckets of
  // each three whose remainder is 2 two values of t >> 32 in eight, the others three;
  // drawn again where it would, each remainder takes a third.
  const std::uint32_t k = 3u << 29;
  std::vector<int> remainder(3, 0);
  for (int i = 0; i < 90000; ++i) ++remainder[count_sketch_place(row_tag(5, i), k).bucket % 3];
  // The uneven draw described above would put about 22500 of the 90000 rows on remainder 2 and
  // 33750 on each other one, far outside 700 of 30000.
  for (int c : remainder) EXPECT_NEAR(c, 30000, 700);
}

TEST(CountSketchStream, TheEstimateIsNearTheFullFit)
{
  the_Data data = test_support::random_data(40000, 3, 2);
  const auto stream = memory_row_stream(data, {}, 4, "memory");
  fit_environment environment;
  fit_timer timer([] { return std::int64_t{0}; });
  const fit_result full = method_named("full").fit({&data, 0, environment}, timer);
  for (std::uint64_t seed : {1u, 2u}) {
    const fit_result sketch = test_support::stream_fit_of("countsketch", *stream, 2000, seed, false, 4);
    for (std::size_t j = 0; j < full.estimate.size(); ++j)
      EXPECT_NEAR(sketch.estimate[j], full.estimate[j], 4 * sketch.errors.se[j]) << j;
  }
}

TEST(CountSketchStream, HoldsWhatItsRowStatesOnRowsFarBeyondIt)
{
  // 2^23 rows of 4 predictors made on the fly, 335 MB, on the calling thread.
  constexpr std::int64_t rows = std::int64_t{1} << 23;
  constexpr int p = 4;
  const auto stream = function_row_stream(
      rows, p, false,
      [](std::int64_t first, the_Data& into, double*) {
        for (int i = 0; i < into.n; ++i) {
          // Values depend only on the column's number and the row's place in the whole stream, so
          // they do not change with how the rows are cut into blocks.
          into.y[i] = row_uniform(1, first + i);
          for (int j = 0; j < p; ++j)
            into.X.entries[static_cast<std::size_t>(i) * p + j] = row_uniform(j + 2, first + i);
        }
      },
      1, "generated");
  const method_row& row = method_named("countsketch");
  for (int k : {100, 20000}) {
    const std::int64_t stated = row.stream_bytes(p, k, rows, 1);
    // Keeps the case meaningful: the data must be over ten times the allowed memory, so a fit that
    // stored the rows could not pass.
    EXPECT_GT(rows * (p + 1) * 8, 10 * (stated + stream->pass_bytes()));
    std::int64_t peak = 0;
    fit_result fit;
    {
      // The counter lives only around the fit, so the checks and their messages add nothing to the
      // peak.
      allocation_counter counter;
      fit = test_support::stream_fit_of("countsketch", *stream, k, 5);
      peak = counter.peak_bytes();
    }
    EXPECT_EQ(fit.rows_used, k);
    EXPECT_LE(peak, stated + stream->pass_bytes()) << k << ", stated " << stated;
  }
}
