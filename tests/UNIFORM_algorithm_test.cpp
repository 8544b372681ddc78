#include "estimators/UNIFORM_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

using test_support::bits;
using test_support::draws_made_by;

TEST(UniformSubsampling, AllRowsGiveTheFullFitBitForBit)
{
  the_Data data = test_support::random_data(1000, 8);
  UNIFORM_algorithm sampled(&data, data.n);
  UNIFORM_algorithm full(&data, data.n);
  EXPECT_EQ(bits(sampled.Execute()), bits(full.Execute_full()));
}

TEST(UniformSubsampling, FlagsExactlyKDistinctRowsWithNMinusOneDraws)
{
  the_Data data = test_support::random_data(300, 2);
  const the_Data before = data;
  long long draws = draws_made_by([&] {
    UNIFORM_algorithm fit(&data, 40);
    fit.Execute();
    EXPECT_EQ(std::count(fit.selected.begin(), fit.selected.end(), true), 40);
  });
  EXPECT_EQ(draws, 299);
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
  seed_rand(3);
  const std::vector<int> order = shuffled_indices(50);
  std::vector<bool> expected(50, false);
  for (int t = 0; t < 5; ++t) expected[order[t]] = true;
  EXPECT_EQ(fit.selected, expected);
}
