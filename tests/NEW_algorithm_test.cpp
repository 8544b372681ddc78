#include "estimators/NEW_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support.h"

using test_support::bits;
using test_support::captured_stdout;
using test_support::data_from_columns;
using test_support::data_from_rows;
using test_support::draws_made_by;

namespace {

std::vector<int> group_rows(const NEW_algorithm& fit, int j, bool upper)
{
  // Rows of a one-predictor group, recovered from the cuts and the flags.
  std::vector<int> rows;
  for (int q = 0; q < fit.n; ++q) {
    const double v = fit.data_set->X.entries[q * fit.data_set->X.ncol + j];
    if (!fit.selected[q]) continue;
    if (upper ? v >= fit.upper_threshold[j] : (v < fit.upper_threshold[j] && v <= fit.lower_threshold[j]))
      rows.push_back(q);
  }
  return rows;
}

}  // namespace

TEST(NewEstimator, WorkedExampleFitsTheLineThroughTheTwoGroupMeans)
{
  the_Data data = data_from_columns({3, 8, 1, 6, 0, 7, 2, 5, 4}, {2, 8, 1, 6, 0, 7, 1, 3, 100});
  NEW_algorithm fit(&data);
  EXPECT_EQ(fit.r, 4);
  fit.select_and_average();
  EXPECT_EQ(fit.upper_threshold[0], 5.0);
  EXPECT_EQ(fit.lower_threshold[0], 3.0);
  EXPECT_EQ(group_rows(fit, 0, true), (std::vector<int>{1, 3, 5, 7}));
  EXPECT_EQ(group_rows(fit, 0, false), (std::vector<int>{0, 2, 4, 6}));
  EXPECT_EQ(fit.upper_X_sum.entries[0], 26.0);
  EXPECT_EQ(fit.upper_y_sum[0], 24.0);
  EXPECT_EQ(fit.lower_X_sum.entries[0], 6.0);
  EXPECT_EQ(fit.lower_y_sum[0], 4.0);
  EXPECT_FALSE(fit.selected[8]);
  fit.compute();
  EXPECT_EQ(fit.XtX.entries, (std::vector<double>{8, 0, 32, 178}));
  EXPECT_EQ(fit.Xty, (std::vector<double>{28, 162}));
  EXPECT_EQ(fit.solve(), (std::vector<double>{-0.5, 1}));
}

TEST(NewEstimator, TiesJoinTheirCutsGroupAndTheUpperCutIsComparedFirst)
{
  struct tie_case {
    std::vector<double> x;
    double upper_cut, lower_cut;
    int upper_rows, lower_rows;
  };
  const tie_case cases[] = {
      {{1, 1, 1, 1, 1, 2, 3, 4, 5}, 2, 1, 4, 5},    // ties at the lower cut
      {{0, 1, 5, 5, 5, 5, 5, 9, 10}, 5, 5, 7, 2},   // tied middle
      {{5, 5, 5, 5, 5, 5, 5, 5, 5}, 5, 5, 9, 0},    // all equal
  };
  for (const tie_case& c : cases) {
    the_Data data = data_from_columns(c.x, std::vector<double>(9, 1.0));
    NEW_algorithm fit(&data);
    fit.select_and_average();
    EXPECT_EQ(fit.upper_threshold[0], c.upper_cut);
    EXPECT_EQ(fit.lower_threshold[0], c.lower_cut);
    EXPECT_EQ(fit.upper_count[0], c.upper_rows);
    EXPECT_EQ(fit.lower_count[0], c.lower_rows);
  }
}

TEST(NewEstimator, AllValuesEqualReportsTheEmptyLowerGroupOnceAndFitsNonFinite)
{
  the_Data data = data_from_columns(std::vector<double>(9, 5.0), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  NEW_algorithm fit(&data);
  captured_stdout out;
  const std::vector<double> beta = fit.Execute();
  EXPECT_EQ(out.str(), "No averaging data ???\n");
  EXPECT_FALSE(std::isfinite(beta[0]) && std::isfinite(beta[1]));
}

TEST(NewEstimator, AColumnWithFewerThanTwoRMinusOneCandidatesSplitsThemAtTheMiddle)
{
  // r = 2. Column 0 takes rows 0..6 (five tied at its lower cut), which leaves rows 7
  // and 8 for column 1: r becomes 1, so one joins each of its groups.
  the_Data data = data_from_rows(2, {{1, 0, 1}, {1, 0, 2}, {1, 0, 3}, {1, 0, 4}, {1, 0, 5}, {1, 5, 6}, {1, 9, 7},
                                     {2, 3, 10}, {3, 4, -10}});
  NEW_algorithm fit(&data);
  ASSERT_EQ(fit.r, 2);
  fit.select_and_average();
  EXPECT_EQ(fit.lower_count[0], 5);
  EXPECT_EQ(fit.upper_count[0], 2);
  EXPECT_EQ(fit.upper_count[1], 1);
  EXPECT_EQ(fit.lower_count[1], 1);
  EXPECT_EQ(fit.upper_y_sum[1], 2.0);
  EXPECT_EQ(fit.lower_y_sum[1], 3.0);
}

TEST(NewEstimator, AColumnLeftWithoutCandidatesReportsBothOfItsGroups)
{
  // r = 2: column 0's cuts 5 and 0 take all nine rows.
  the_Data data = data_from_rows(
      2, {{1, 0, 1}, {1, 0, 2}, {1, 0, 3}, {1, 0, 4}, {1, 0, 5}, {1, 0, 6}, {1, 0, 7}, {1, 5, 8}, {1, 9, 9}});
  NEW_algorithm fit(&data);
  ASSERT_EQ(fit.r, 2);
  captured_stdout out;
  fit.Execute();
  EXPECT_EQ(fit.lower_count[1], 0);
  EXPECT_EQ(fit.upper_count[1], 0);
  EXPECT_EQ(out.str(), "No averaging data ???\nNo averaging data ???\n");
}

TEST(NewEstimator, NoRowsPerGroupOrNoPredictorsNeedNoDivisionByZero)
{
  the_Data few = test_support::random_data(15, 8);  // r = 0
  NEW_algorithm r_zero(&few);
  captured_stdout out;
  for (double b : r_zero.Execute()) EXPECT_TRUE(std::isnan(b));
  EXPECT_EQ(out.str().size(), 16 * std::string("No averaging data ???\n").size());

  the_Data no_predictors(6, 0);
  NEW_algorithm p_zero(&no_predictors);
  const std::vector<double> beta = p_zero.Execute();
  ASSERT_EQ(beta.size(), 1u);
  EXPECT_TRUE(std::isnan(beta[0]));
}

TEST(NewEstimator, ExplainedEmptyGroupsGiveNanAndOneLineNamingEachGroupAndColumn)
{
  const std::vector<std::string> names{"distance", "weekend"};
  struct empty_case {
    const char* what;
    the_Data data;
    const std::vector<std::string>* names;
    std::string line;
  };
  // r = 2: column 0's cuts take the rows 0..6 tied at 0 and leave column 1 nothing.
  const the_Data tied = data_from_rows(
      2, {{1, 0, 1}, {1, 0, 2}, {1, 0, 3}, {1, 0, 4}, {1, 0, 5}, {1, 0, 6}, {1, 0, 7}, {1, 5, 8}, {1, 9, 9}});
  // A 0/1 column whose zeros fill both cuts of r = 4 rows: its lower group stays empty.
  const the_Data zero_one = data_from_rows(
      2, {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}, {6, 6, 0}, {7, 7, 0}, {8, 8, 0}, {9, 9, 1},
          {1, 10, 0}, {2, 11, 0}, {3, 12, 0}, {4, 13, 0}, {5, 14, 0}, {6, 15, 0}, {7, 16, 0}, {8, 17, 1}});
  const empty_case cases[] = {
      {"a column left without candidates", tied, &names,
       "new: no estimate: both groups of weekend are empty (values tie at the cuts, and a tied value joins its "
       "cut's group whole)\n"},
      {"a 0/1 column", zero_one, &names,
       "new: no estimate: the lower group of weekend is empty (values tie at the cuts, and a tied value joins its "
       "cut's group whole)\n"},
      {"without names", zero_one, nullptr,
       "new: no estimate: the lower group of x2 is empty (values tie at the cuts, and a tied value joins its "
       "cut's group whole)\n"},
      {"no rows a group", test_support::random_data(15, 8), &names,
       "new: no estimate: its groups have (n/2)/p = 0 rows, 15 rows being fewer than 2p = 16\n"},
  };
  for (const empty_case& c : cases) {
    the_Data data = c.data;
    std::ostringstream lines;
    NEW_algorithm fit(&data, lines, 1, empty_group_rule{true, c.names});
    captured_stdout out;
    const std::vector<double> beta = fit.Execute();
    EXPECT_EQ(lines.str(), c.line) << c.what;
    EXPECT_EQ(out.str(), "") << c.what;
    for (double b : beta) EXPECT_TRUE(std::isnan(b)) << c.what;
    for (double se : fit.standard_errors(beta).se) EXPECT_FALSE(std::isfinite(se)) << c.what;
  }

  // Groups that all have rows fit as the study's rule does, bit for bit.
  the_Data data = test_support::random_data(500, 3);
  std::ostringstream none;
  NEW_algorithm study(&data), explained(&data, none, 1, empty_group_rule{true, nullptr});
  EXPECT_EQ(bits(explained.Execute()), bits(study.Execute()));
  EXPECT_EQ(none.str(), "");
}

TEST(NewEstimator, StudySizesGroup11942RowsEachLeaveTwelveAndDrawNothing)
{
  the_Data data = test_support::random_data(191084, 8);
  const the_Data before = data;
  NEW_algorithm fit(&data);
  EXPECT_EQ(fit.r, 11942);
  EXPECT_EQ(draws_made_by([&] { fit.Execute(); }), 0);
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(fit.upper_count[j], 11942);
    EXPECT_EQ(fit.lower_count[j], 11942);
  }
  EXPECT_EQ(std::count(fit.selected.begin(), fit.selected.end(), false), 12);
  EXPECT_EQ(bits(data.X.entries), bits(before.X.entries));
  EXPECT_EQ(bits(data.y), bits(before.y));
}

namespace {

// Rows of p predictors: integers with many ties in the even columns, continuous values in
// the odd ones, negative and positive zeros among them.
the_Data tied_rows(int n, int p, std::uint64_t seed)
{
  the_Data data(n, p);
  splitmix64 g(seed);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < p; ++j)
      data.X.entries[i * p + j] = j % 2 == 0 ? static_cast<double>(g.below(7)) - 3.0 : (g.uniform() - 0.5) * 1e3;
    // Past a million rows, column 0 is mostly in [1, 1.06), values whose keys share
    // their leading 16 bits: its cuts lie in a bin of more than 2^20 candidates.
    if (n > 1'000'000 && g.below(10) != 0) data.X.entries[i * p] = 1.0 + g.uniform() * 0.06;
    if (i % 97 == 3) data.X.entries[i * p] = -0.0;
    data.y[i] = 1.0 + data.X.entries[i * p] - 2 * data.X.entries[i * p + p - 1] + g.uniform();
  }
  return data;
}

}  // namespace

TEST(NewEstimator, OnAStreamItFindsTheClasssCutsAndGroupsWithTheSameBitsFromAnySource)
{
  std::ostream nowhere(nullptr);
  struct case_ {
    int n, p;
  };
  // Small and tied; more rows than a unit; a bin of more than 2^20 candidates, narrowed
  // to the last bits (column 0 has seven values only).
  for (const case_ c : {case_{9, 1}, case_{5000, 3}, case_{1'300'000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.n << " rows, " << c.p << " predictors");
    the_Data data = tied_rows(c.n, c.p, 11);
    NEW_algorithm in_memory(&data, nowhere);
    const std::vector<double> expected = in_memory.Execute();
    std::vector<std::uint64_t> first;
    // On 1 and 4 threads, each row's group kept between passes or not.
    for (const auto& [threads, keep_groups] : {std::pair{1, false}, std::pair{4, false}, std::pair{1, true},
                                              std::pair{4, true}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, groups kept " << keep_groups);
      const auto stream = memory_row_stream(data, {}, threads, "memory");
      NEW_stream fit(*stream, nowhere, {}, keep_groups);
      const std::vector<double> beta = fit.Execute();
      if (first.empty()) first = bits(beta);
      EXPECT_EQ(bits(beta), first);
      EXPECT_EQ(fit.rows_used(), in_memory.rows_used());
      EXPECT_EQ(bits(fit.groups().upper_threshold), bits(in_memory.upper_threshold));
      EXPECT_EQ(bits(fit.groups().lower_threshold), bits(in_memory.lower_threshold));
      EXPECT_EQ(fit.groups().upper_count, in_memory.upper_count);
      EXPECT_EQ(fit.groups().lower_count, in_memory.lower_count);
      // Sums added in another order: the estimate agrees to rounding.
      for (std::size_t j = 0; j < beta.size(); ++j) EXPECT_NEAR(beta[j], expected[j], 1e-9 * (1 + std::fabs(expected[j])));
      EXPECT_LE(stream->passes(), 4 * c.p + 1);
      // Up to 2^20 rows, the first column's histogram and its cuts' values, then each
      // further column's candidates in one pass, and the group sums.
      if (c.n == 5000) {
        EXPECT_EQ(stream->passes(), c.p + 2);
      }
    }
  }
}
