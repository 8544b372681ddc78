#include "estimators/SKETCH_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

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
  the_Data data = test_support::data_from_columns(x, y);
  SKETCH_algorithm fit(&data, 4, SKETCH_algorithm::sketch::count, seed_source::fixed(11));
  fit.sketch_rows();
  std::vector<int> bucket_of(n, -1);
  int negative = 0;
  for (int b = 0; b < 4; ++b) {
    auto value = static_cast<long long>(fit.sketched.y[b]);
    EXPECT_EQ(static_cast<double>(value), fit.sketched.y[b]);
    double sign_sum = 0;
    for (int i = 0; i < n; ++i, value /= 3) {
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
    EXPECT_EQ(value, 0);
    EXPECT_EQ(fit.intercept_column[b], sign_sum) << b;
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
  SKETCH_algorithm fit(&data, 8, SKETCH_algorithm::sketch::count, seed_source::fixed(5));
  fit.sketch_rows();
  // Bucket b holds about 5000 rows with signs of mean 0: |sum| ~ sqrt(5000) ~ 71.
  for (int b = 0; b < 8; ++b) EXPECT_LT(std::fabs(fit.intercept_column[b]), 5 * 71.0) << b;
}

TEST(GaussianSketch, ExpectedSketchGramIsTheDataGram)
{
  // E[S'S] = I for S = G / sqrt(k): the sketch keeps the Gram matrix on average.
  the_Data data = test_support::random_data(40, 2, 9);
  SKETCH_algorithm fit(&data, 5000, SKETCH_algorithm::sketch::gaussian, seed_source::fixed(4));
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
  EXPECT_NEAR(cx, sx, 0.06 * std::sqrt(40.0 * sxx));
  EXPECT_NEAR(xx, sxx, 0.06 * sxx);
}

TEST(Sketch, NoSketchRowFitsNaN)
{
  the_Data data = test_support::random_data(50, 2);
  for (auto kind : {SKETCH_algorithm::sketch::count, SKETCH_algorithm::sketch::gaussian}) {
    SKETCH_algorithm fit(&data, 0, kind, seed_source::fixed(1));
    for (double b : fit.Execute()) EXPECT_TRUE(std::isnan(b));
  }
}
