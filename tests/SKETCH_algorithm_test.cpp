/*
 * Checks two random sketches that shrink a data set to k rows before a fit: count_sketch, which
 * reads a row stream, and SKETCH_algorithm, which reads data in memory. Some tests call
 * sketch_rows() alone and then compare intercept_column and sketched with sums worked out here.
 * Others run a whole fit, by method name or through Execute(), and look at its estimates, row
 * count or memory. The sketches are given fixed seeds, so a statistical limit does not pass or
 * fail by luck of the sketch from run to run.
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
#include "test_support.h"

using test_support::bits;
using test_support::stream_fixture;

namespace {

// Rows "y,a,b,c" of many digits; with `missing`, b is missing in some rows.
std::string table_text(int rows, bool missing)
{
  std::string text = "y,a,b,c\n";
  for (int i = 0; i < rows; ++i) {
    const double a = std::sin(i * 0.37) * 3;
    const double b = 1.0 / (i + 3);
    const double c = std::cos(i * 1e-3);
    const double y = 1 + 2 * a - b + 0.5 * c + std::sin(i * 1.3);
    // to_string keeps six decimals, so the text differs a little from the values y was computed
    // with; that does not matter, as the sources are compared with each other. Among 3000 rows, i
    // % 23 == 5 marks 131 (5, 28, ..., 2995), which leaves 2869 when they are dropped.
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

TEST(CountSketch, EverySourceGivesTheSameBits)
{
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "rows dropped" : "no rows dropped");
    const stream_fixture fixture(table_text(3000, drop), options(drop), 700, 2000);
    // Fewer buckets than a unit's rows, and more.
    for (int k : {20, 2500}) {
      const fit_result fit = test_support::expect_same_fit_from_every_source(fixture, "countsketch", k, 33);
      // The fit reports its k sketch rows as the rows used, not the rows it read from the stream.
      EXPECT_EQ(fit.rows_used, k);
      EXPECT_TRUE(std::isfinite(fit.estimate[1])) << k;
    }
  }
}

TEST(CountSketch, SketchRowsAreEachUnitsSignedSumsAddedInRowOrder)
{
  const the_Data data = test_support::random_data(5000, 3, 8);
  for (int k : {5, 700, 3000}) {
    SCOPED_TRACE(k);
    const std::uint64_t seed = 12;
    const int p = data.p;
    const std::size_t width = static_cast<std::size_t>(p) + 2;
    // One row a bucket: the sum of signs first, then the p signed predictor sums, then the signed
    // response sum at p + 1.
    std::vector<double> expected(static_cast<std::size_t>(k) * width, 0.0);
    // Floating-point sums depend on their grouping, so the expected values are built in two
    // levels: rows into their unit's buckets, then units into the total, in order. One running sum
    // over the 5000 rows could differ in the last bits and fail the comparison.
    for (int first = 0; first < data.n; first += rows_a_unit) {
      std::map<std::uint32_t, std::vector<double>> unit;
      for (int i = first; i < std::min(data.n, first + rows_a_unit); ++i) {
        const sketch_place place = count_sketch_place(row_tag(seed, i), static_cast<std::uint32_t>(k));
        // try_emplace makes a zero row the first time the unit meets this bucket and otherwise
        // finds the one already there, so earlier sums are kept.
        std::vector<double>& to = unit.try_emplace(place.bucket, width, 0.0).first->second;
        to[0] += place.sign;
        for (int j = 0; j < p; ++j) to[1 + j] += place.sign * data.X.entries[static_cast<std::size_t>(i) * p + j];
        to[p + 1] += place.sign * data.y[i];
      }
      for (const auto& [bucket, sums] : unit)
        for (std::size_t t = 0; t < width; ++t) expected[bucket * width + t] += sums[t];
    }
    // Both thread counts are held to the same expected bits: the order in which units are added
    // may not depend on which thread finishes first.
    for (int threads : {1, 3}) {
      const auto stream = memory_row_stream(data, {}, threads, "memory");
      count_sketch fit(*stream, k, seed_source::fixed(seed));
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

TEST(CountSketch, BucketsAreExactlyUniformAndSignsFair)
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
  // A count has standard deviation sqrt(140000 * 1/7 * 6/7), about 131, and the negatives among
  // 20000 rows about 71, so the limits lie near four deviations.
  for (int b = 0; b < 7; ++b) {
    EXPECT_NEAR(count[b], rows / 7, 500) << b;
    EXPECT_NEAR(negative[b], count[b] / 2, 300) << b;
  }
  // 3 * 2^29 buckets: the high half of (t >> 32) * k alone would give the buckets of
  // each three whose remainder is 2 two values of t >> 32 in eight, the others three;
  // drawn again where it would, each remainder takes a third.
  const std::uint32_t k = 3u << 29;
  std::vector<int> remainder(3, 0);
  for (int i = 0; i < 90000; ++i) ++remainder[count_sketch_place(row_tag(5, i), k).bucket % 3];
  // Without drawing again the counts would be near 33750, 33750 and 22500, far outside the limit;
  // an even split has a standard deviation of about 141.
  for (int c : remainder) EXPECT_NEAR(c, 30000, 700);
}

TEST(CountSketch, TheEstimateIsNearTheFullFit)
{
  the_Data data = test_support::random_data(40000, 3, 2);
  const auto stream = memory_row_stream(data, {}, 4, "memory");
  fit_environment environment;
  fit_timer timer([] { return std::int64_t{0}; });
  const fit_result full = method_named("full").fit({&data, 0, environment}, timer);
  for (std::uint64_t seed : {1u, 2u}) {
    const fit_result sketch = test_support::stream_fit_of("countsketch", *stream, 2000, seed, false, 4);
    // The allowance is in the sketch's own standard errors, so it tests the reported errors as
    // well as the estimates.
    for (std::size_t j = 0; j < full.estimate.size(); ++j)
      EXPECT_NEAR(sketch.estimate[j], full.estimate[j], 4 * sketch.errors.se[j]) << j;
  }
}

TEST(CountSketch, HoldsWhatItsRowStatesOnRowsFarBeyondIt)
{
  // 2^23 rows of 4 predictors made on the fly, 335 MB, on the calling thread.
  constexpr std::int64_t rows = std::int64_t{1} << 23;
  constexpr int p = 4;
  const auto stream = function_row_stream(
      rows, p, false,
      [](std::int64_t first, the_Data& into, double*) {
        for (int i = 0; i < into.n; ++i) {
          // Values come from the row's number in the whole stream, first + i, so a row does not
          // depend on how the stream is cut into blocks.
          into.y[i] = row_uniform(1, first + i);
          for (int j = 0; j < p; ++j)
            into.X.entries[static_cast<std::size_t>(i) * p + j] = row_uniform(j + 2, first + i);
        }
      },
      1, "generated");
  const method_row& row = method_named("countsketch");
  for (int k : {100, 20000}) {
    const std::int64_t stated = row.stream_bytes(p, k, rows, 1);
    // Keeps the memory check meaningful: the rows take ten times more than the allowance, so a fit
    // that stored them could not pass.
    EXPECT_GT(rows * (p + 1) * 8, 10 * (stated + stream->pass_bytes()));
    std::int64_t peak = 0;
    fit_result fit;
    {
      // Counting starts after the stream is built, and the peak is read while the counter is still
      // alive.
      allocation_counter counter;
      fit = test_support::stream_fit_of("countsketch", *stream, k, 5);
      peak = counter.peak_bytes();
    }
    EXPECT_EQ(fit.rows_used, k);
    EXPECT_LE(peak, stated + stream->pass_bytes()) << k << ", stated " << stated;
  }
}

// With responses 3^i, a sketch row's response is a sum of +-3^i over its rows, which
// balanced ternary decodes uniquely: which rows went to the bucket, and with which sign.
TEST(CountSketch, EveryRowLandsInOneBucketWithOneSignAndTheInterceptColumnIsSketchedToo)
{
  const int n = 14;
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    y[i] = std::pow(3.0, i);
    x[i] = 2.0 * y[i];
  }
  const the_Data data = test_support::data_from_columns(x, y);
  const auto stream = memory_row_stream(data, {}, 1, "memory");
  count_sketch fit(*stream, 4, seed_source::fixed(11));
  fit.sketch_rows();
  std::vector<int> bucket_of(n, -1);
  int negative = 0;
  for (int b = 0; b < 4; ++b) {
    auto value = static_cast<long long>(fit.sketched.y[b]);
    // The sums stay below 3^14 / 2, about 2.4 million, so a double holds them exactly and the cast
    // loses nothing.
    EXPECT_EQ(static_cast<double>(value), fit.sketched.y[b]);
    double sign_sum = 0;
    for (int i = 0; i < n; ++i, value /= 3) {
      // C++ remainders take the sign of the value, so 2 stands for -1 with a carry and -2 for 1. A
      // bucket holding +3 and -1 has the sum 2: digit -1 for row 0, then (2 + 1) / 3 = 1, digit 1
      // for row 1.
      long long digit = value % 3;  // -2 .. 2
      if (digit == 2 || digit == -1) digit = -1;
      else if (digit == -2 || digit == 1) digit = 1;
      value -= digit;
      if (digit == 0) continue;
      EXPECT_EQ(bucket_of[i], -1) << "row " << i << " in two buckets";
      bucket_of[i] = b;
      sign_sum += static_cast<double>(digit);
      negative += digit < 0;
    }
    // Anything left over would be a weight that no row has.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(fit.intercept_column[b], sign_sum) << b;
    // x is twice y and doubling is exact, so equality shows that predictor and response took the
    // same signs and buckets.
    EXPECT_EQ(fit.sketched.X.entries[b], 2.0 * fit.sketched.y[b]) << b;
  }
  for (int i = 0; i < n; ++i) EXPECT_NE(bucket_of[i], -1) << i;
  EXPECT_GT(negative, 0);
  EXPECT_LT(negative, n);
}

TEST(CountSketch, BucketsAndSignsAreUniform)
{
  the_Data data(40000, 1);
  for (int i = 0; i < 40000; ++i) data.X.entries[i] = 1.0;
  const auto stream = memory_row_stream(data, {}, 1, "memory");
  count_sketch fit(*stream, 8, seed_source::fixed(5));
  // The intercept column is a bucket's sum of signs; with signs that never cancelled it would be
  // near 5000 rather than under 355.
  fit.sketch_rows();
  // Bucket b holds about 5000 rows with signs of mean 0: |sum| ~ sqrt(5000) ~ 71.
  for (int b = 0; b < 8; ++b) EXPECT_LT(std::fabs(fit.intercept_column[b]), 5 * 71.0) << b;
}

TEST(GaussianSketch, ExpectedSketchGramIsTheDataGram)
{
  // E[S'S] = I for S = G / sqrt(k): the sketch keeps the Gram matrix on average.
  the_Data data = test_support::random_data(40, 2, 9);
  SKETCH_algorithm fit(&data, 5000, seed_source::fixed(4));
  fit.sketch_rows();
  double cc = 0, cx = 0, xx = 0;
  for (int b = 0; b < 5000; ++b) {
    const double c = fit.intercept_column[b], x0 = fit.sketched.X.entries[b * 2];
    cc += c * c;
    cx += c * x0;
    xx += x0 * x0;
  }
  double sx = 0, sxx = 0;
  for (int i = 0; i < 40; ++i) {
    sx += data.X.entries[i * 2];
    sxx += data.X.entries[i * 2] * data.X.entries[i * 2];
  }
  // Each entry's standard deviation is about sqrt(2/k) of its scale: within 6%.
  EXPECT_NEAR(cc, 40.0, 0.06 * 40.0);
  // sx can be close to zero, so the limit is scaled by the lengths of the two columns instead of
  // by sx itself.
  EXPECT_NEAR(cx, sx, 0.06 * std::sqrt(40.0 * sxx));
  EXPECT_NEAR(xx, sxx, 0.06 * sxx);
}

TEST(Sketch, NoSketchRowFitsNaN)
{
  the_Data data = test_support::random_data(50, 2);
  // With k = 0 there is nothing to fit from; both classes must answer NaN coefficients rather than
  // fail or return numbers.
  SKETCH_algorithm gaussian(&data, 0, seed_source::fixed(1));
  for (double b : gaussian.Execute()) EXPECT_TRUE(std::isnan(b));
  const auto stream = memory_row_stream(data, {}, 1, "memory");
  count_sketch count(*stream, 0, seed_source::fixed(1));
  for (double b : count.Execute()) EXPECT_TRUE(std::isnan(b));
  EXPECT_EQ(count.rows_used(), 0);
}
