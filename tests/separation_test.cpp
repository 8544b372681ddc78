#include "numerics/separation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numerics/random.h"
#include "test_support.h"

namespace {

// n rows of a normal column x0 and a dummy x1 set on `level` rows, y from the logistic
// model 0.3 + 0.8 x0 - 0.5 x1.
the_Data logistic_rows(int n, const std::vector<int>& level)
{
  return test_support::logistic_level_rows(n, level, {0.3, 0.8, -0.5}, 3);
}

struct separation_case {
  const char* name;
  the_Data data;
  bool separated;
  std::vector<int> separated_rows;  // every row when it holds -1
  std::vector<int> signs;           // of the direction, intercept first; 2: any
};

std::vector<separation_case> cases()
{
  std::vector<separation_case> table;
  // Overlap: a logistic sample with both classes at every x.
  table.push_back({"overlap", logistic_rows(400, {1, 2, 3, 50, 60, 70, 80}), false, {}, {0, 0, 0}});
  // A dummy whose rows are all 0: quasi-complete separation along -x1.
  {
    the_Data d = logistic_rows(400, {5, 17, 99});
    for (int i : {5, 17, 99}) d.y[i] = 0.0;
    table.push_back({"a level of one class", std::move(d), true, {5, 17, 99}, {0, 0, -1}});
  }
  // The same, all 1: along +x1.
  {
    the_Data d = logistic_rows(400, {8, 9});
    for (int i : {8, 9}) d.y[i] = 1.0;
    table.push_back({"a level of the other class", std::move(d), true, {8, 9}, {0, 0, 1}});
  }
  // Complete separation: y = 1 exactly where x0 > 0.
  {
    the_Data d = logistic_rows(300, {});
    for (int i = 0; i < d.n; ++i) d.y[i] = d.X.entries[static_cast<std::size_t>(i) * 2] > 0.0 ? 1.0 : 0.0;
    table.push_back({"complete", std::move(d), true, {-1}, {2, 1, 0}});
  }
  // Quasi-complete: y = 0 where x0 < 1, y = 1 where x0 > 1, both classes at x0 = 1;
  // x1 is 0 on every row, so no direction moves it.
  {
    the_Data d = test_support::data_from_rows(2, {{0, 0, 0}, {0, 0.5, 0}, {0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}});
    table.push_back({"quasi-complete", std::move(d), true, {0, 1, 4, 5}, {-1, 1, 0}});
  }
  // One class: every row 0, separated along the intercept.
  {
    the_Data d = logistic_rows(50, {});
    for (double& y : d.y) y = 0.0;
    table.push_back({"one class", std::move(d), true, {-1}, {-1, 2, 2}});
  }
  return table;
}

TEST(Separation, TheLinearProgramFindsTheSeparatedRowsAndTheirDirection)
{
  for (const separation_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const separation s = find_separation(c.data);
    EXPECT_EQ(s.separated, c.separated);
    std::vector<int> rows;
    for (int i = 0; i < c.data.n; ++i)
      if (s.separated_rows[i]) rows.push_back(i);
    if (c.separated_rows == std::vector<int>{-1}) {
      EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.data.n));
      EXPECT_EQ(s.left, 0);
    } else {
      EXPECT_EQ(rows, c.separated_rows);
      EXPECT_EQ(s.left, c.data.n - static_cast<std::int64_t>(rows.size()));
    }
    for (std::size_t j = 0; j < c.signs.size(); ++j) {
      if (c.signs[j] == 2) continue;
      const int sign = (s.direction[j] > 0) - (s.direction[j] < 0);
      EXPECT_EQ(sign, c.signs[j]) << "column " << j;
    }
  }
}

TEST(Separation, ASubsetOfRowsIsTestedOnItsOwn)
{
  // Rows 0..199 overlap; among rows 5, 17 and 99 alone (all on the level, all 0)
  // every row is separated.
  the_Data d = logistic_rows(200, {5, 17, 99});
  for (int i : {5, 17, 99}) d.y[i] = 0.0;
  const std::vector<std::int64_t> subset{5, 17, 99};
  const separation s = find_separation(d, &subset);
  EXPECT_TRUE(s.separated);
  EXPECT_EQ(s.separated_rows, std::vector<bool>(3, true));
  EXPECT_EQ(s.left, 0);
}

TEST(Separation, ManyLevelsOfWhichSomeAreOfOneClass)
{
  // A factor of 40 levels (dummies, the first level the base) over 2000 rows; levels 7
  // and 23 hold only 0s, level 31 only 1s: exactly their rows are separated, the
  // first two towards -Inf and the third towards +Inf.
  const int n = 2000, levels = 40;
  the_Data d(n, levels - 1);
  splitmix64 draws(9);
  for (int i = 0; i < n; ++i) {
    const int level = i % levels;
    if (level > 0) d.X.entries[static_cast<std::size_t>(i) * (levels - 1) + (level - 1)] = 1.0;
    d.y[i] = level == 7 || level == 23 ? 0.0 : level == 31 ? 1.0 : (draws.uniform() < 0.3 ? 1.0 : 0.0);
  }
  const separation s = find_separation(d);
  ASSERT_TRUE(s.separated);
  for (int i = 0; i < n; ++i) {
    const int level = i % levels;
    EXPECT_EQ(s.separated_rows[i], level == 7 || level == 23 || level == 31) << "row " << i;
  }
  EXPECT_LT(s.direction[7], 0.0);
  EXPECT_LT(s.direction[23], 0.0);
  EXPECT_GT(s.direction[31], 0.0);
  EXPECT_EQ(infinite_side(s.direction[7]), "-Inf");
  EXPECT_EQ(infinite_side(s.direction[31]), "+Inf");
}

}  // namespace
