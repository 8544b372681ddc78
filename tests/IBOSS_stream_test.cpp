#include "estimators/IBOSS_algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "estimators/method_table.h"
#include "stream_fit_support.h"

using test_support::bits;
using test_support::stream_fixture;

namespace {

// Rows "y,a,b,c": a of five values and b of a few dozen, so that the cuts tie, c of
// distinct ones; with `missing`, b is missing in some rows.
std::string tied_text(int rows, bool missing)
{
  std::string text = "y,a,b,c\n";
  for (int i = 0; i < rows; ++i) {
    const double a = i % 5;
    const double b = std::round(std::sin(i * 0.7) * 30) / 10;
    const double c = std::cos(i * 1e-3) + 1.0 / (i + 3);
    const double y = 1 + 2 * a - b + 0.5 * c + std::sin(i * 1.3);
    text += std::to_string(y) + "," + std::to_string(a) + "," +
            (missing && i % 19 == 4 ? "NA" : std::to_string(b)) + "," + std::to_string(c) + "\n";
  }
  return text;
}

// Rows "y,x1,..,xp" of p predictors of seven values each.
std::string wide_text(int rows, int p)
{
  std::string text = "y";
  for (int j = 1; j <= p; ++j) text += ",x" + std::to_string(j);
  text += "\n";
  for (int i = 0; i < rows; ++i) {
    text += std::to_string(std::sin(i * 0.3));
    for (int j = 0; j < p; ++j) text += "," + std::to_string(row_tag(j, i) % 7);
    text += "\n";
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

// The rule by brute force: column by column, the open rows sorted by (value, tag);
// the last r, then the first r of the rest, or every open row when there are at most 2r.
std::vector<std::int64_t> reference_selection(const the_Data& data, int k, std::uint64_t seed)
{
  const int p = data.p;
  const int r = p > 0 ? (k / 2) / p : 0;
  std::vector<bool> taken(static_cast<std::size_t>(data.n), false);
  for (int j = 0; j < p && r > 0; ++j) {
    std::vector<std::int64_t> open;
    for (std::int64_t i = 0; i < data.n; ++i)
      if (!taken[static_cast<std::size_t>(i)]) open.push_back(i);
    const auto value = [&](std::int64_t i) { return data.X.entries[static_cast<std::size_t>(i) * p + j]; };
    if (open.size() <= 2 * static_cast<std::size_t>(r)) {
      for (std::int64_t i : open) taken[static_cast<std::size_t>(i)] = true;
      continue;
    }
    std::sort(open.begin(), open.end(), [&](std::int64_t a, std::int64_t b) {
      return value(a) != value(b) ? value(a) > value(b) : row_tag(seed, a) > row_tag(seed, b);
    });
    for (int t = 0; t < r; ++t) taken[static_cast<std::size_t>(open[t])] = true;
    open.erase(open.begin(), open.begin() + r);
    std::sort(open.begin(), open.end(), [&](std::int64_t a, std::int64_t b) {
      return value(a) != value(b) ? value(a) < value(b) : row_tag(seed, a) < row_tag(seed, b);
    });
    for (int t = 0; t < r; ++t) taken[static_cast<std::size_t>(open[t])] = true;
  }
  std::vector<std::int64_t> rows;
  for (std::int64_t i = 0; i < data.n; ++i)
    if (taken[static_cast<std::size_t>(i)]) rows.push_back(i);
  return rows;
}

// n rows of p predictors of `values` values each, and a response.
the_Data few_valued(int n, int p, int values)
{
  the_Data data(n, p);
  for (int i = 0; i < n; ++i) {
    data.y[i] = i * 0.25;
    for (int j = 0; j < p; ++j)
      data.X.entries[static_cast<std::size_t>(i) * p + j] = static_cast<double>(row_tag(j + 11, i) % values);
  }
  return data;
}

}  // namespace

TEST(IbossStream, EverySourceGivesTheSameBits)
{
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "rows dropped" : "no rows dropped");
    const stream_fixture fixture(tied_text(3000, drop), options(drop), 700, 2000);
    for (const char* method : {"IBOSS", "IBOSS_ADJUST"})
      for (int k : {30, 300})
        for (bool robust : {false, true}) {
          const fit_result fit = test_support::expect_same_fit_from_every_source(fixture, method, k, 21, robust);
          EXPECT_EQ(fit.rows_used, 2 * (k / 6) * 3) << method << " " << k;
          EXPECT_TRUE(std::isfinite(fit.errors.se[1])) << method << " " << k;
        }
  }
  // 40 predictors: the lists keep the rows' numbers alone, and a second pass gathers
  // the selected rows.
  ASSERT_EQ(IBOSS_stream::passes(40, 1100), 2);
  const stream_fixture wide(wide_text(3000, 40), options(false), 700, 20000);
  for (const char* method : {"IBOSS", "IBOSS_ADJUST"})
    EXPECT_EQ(test_support::expect_same_fit_from_every_source(wide, method, 1100, 8).rows_used, 2 * 13 * 40);
}

TEST(IbossStream, TheSelectionIsTheRuleOrderedByValueThenTag)
{
  // Many ties everywhere, or one value (the two ends among the same values); rows few
  // enough that later columns have at most 2r open rows or none, none a column at all
  // (r = 0), units past the first, and lists that keep no values (40 predictors).
  const struct {
    int n, p, k, values;
  } cases[] = {{7, 3, 12, 3},    {3, 2, 40, 3},      {5, 1, 1, 3},   {40, 3, 18, 3},  {300, 3, 60, 3},
               {2500, 4, 80, 3}, {2500, 2, 3000, 3}, {50, 2, 12, 1}, {3000, 3, 90, 1}, {3000, 40, 1100, 3}};
  for (const auto& c : cases) {
    const the_Data data = few_valued(c.n, c.p, c.values);
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.n << " rows, p " << c.p << ", k " << c.k << ", " << c.values
                                      << " values, seed " << seed);
      const std::vector<std::int64_t> expected = reference_selection(data, c.k, seed);
      for (int threads : {1, 4}) {
        const auto stream = memory_row_stream(data, {}, threads, "memory");
        IBOSS_stream fit(*stream, c.k, seed_source::fixed(seed));
        fit.select(false);
        EXPECT_EQ(fit.selected.rows, expected);
        ASSERT_EQ(fit.selected.data.n, static_cast<int>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
          const auto row = static_cast<std::size_t>(expected[i]);
          EXPECT_EQ(fit.selected.data.y[i], data.y[row]);
          for (int j = 0; j < c.p; ++j)
            EXPECT_EQ(fit.selected.data.X.entries[i * c.p + j], data.X.entries[row * c.p + j]);
        }
      }
    }
  }
}

TEST(IbossStream, OnDistinctValuesItIsTheClassUnderTheExactRule)
{
  // Normal values tie nowhere: the class's exact rule chooses the same rows, and the
  // fits agree bit for bit, the adjusted intercept (and the errors, whose residuals
  // take it) too where all rows are one unit.
  // With 3 rows (r = 25) the first column takes them all; with 60, the second column
  // takes the 10 the first left.
  for (int n : {3, 60, 1000, 5000}) {
    the_Data data = test_support::random_data(n, 4, 3);
    const auto stream = memory_row_stream(data, {}, 2, "memory");
    for (const char* method : {"IBOSS", "IBOSS_ADJUST"})
      for (bool robust : {false, true}) {
        SCOPED_TRACE(testing::Message() << method << ", " << n << " rows" << (robust ? ", robust" : ""));
        fit_environment environment;
        environment.seed = seed_source::fixed(4);
        environment.standard_errors = true;
        environment.robust_errors = robust;
        environment.ties = tie_rule::exact;
        fit_timer timer([] { return std::int64_t{0}; });
        const fit_result in_memory = method_named(method).fit({&data, 200, environment}, timer);
        const fit_result streamed = test_support::stream_fit_of(method, *stream, 200, 9, robust);
        EXPECT_EQ(streamed.rows_used, in_memory.rows_used);
        const bool one_unit = n <= rows_a_unit;
        // The errors take their residuals from the estimate, the adjusted intercept too.
        if (std::string(method) == "IBOSS_ADJUST" && !one_unit)
          for (std::size_t j = 1; j < in_memory.errors.se.size(); ++j)
            EXPECT_NEAR(streamed.errors.se[j], in_memory.errors.se[j], 1e-12 * in_memory.errors.se[j]) << j;
        else
          EXPECT_EQ(bits(streamed.errors.se), bits(in_memory.errors.se));
        for (std::size_t j = 0; j < in_memory.estimate.size(); ++j) {
          if (j > 0 || std::string(method) == "IBOSS" || one_unit)
            EXPECT_EQ(bits(streamed.estimate[j]), bits(in_memory.estimate[j])) << j;
          else
            EXPECT_NEAR(streamed.estimate[j], in_memory.estimate[j], 1e-12 * std::fabs(in_memory.estimate[j]));
        }
      }
  }
}

TEST(IbossStream, EveryTiedRowIsTakenAsOftenOverSeeds)
{
  // Ten rows of one value, r = 2: each seed's tags take four; each row about 4/10 of
  // 3000 times.
  the_Data flat(10, 1);
  const auto stream = memory_row_stream(flat, {}, 1, "memory");
  std::vector<int> taken(10, 0);
  for (std::uint64_t seed = 0; seed < 3000; ++seed) {
    IBOSS_stream fit(*stream, 4, seed_source::fixed(seed));
    fit.select(false);
    ASSERT_EQ(fit.selected.rows.size(), 4u);
    for (std::int64_t row : fit.selected.rows) ++taken[static_cast<std::size_t>(row)];
  }
  for (int t : taken) EXPECT_NEAR(t, 1200, 120);
}

TEST(IbossStream, HoldsWhatItsRowStatesOnRowsFarBeyondIt)
{
  // 2^23 rows of 4 predictors and 2^20 of 40 (whose lists keep no values) made on the
  // fly, 335 and 344 MB, on the calling thread.
  const struct {
    std::int64_t rows;
    int p, k;
  } cases[] = {{std::int64_t{1} << 23, 4, 4000}, {std::int64_t{1} << 20, 40, 1100}};
  for (const auto& c : cases) {
    const int p = c.p;
    const auto stream = function_row_stream(
        c.rows, p, false,
        [p](std::int64_t first, the_Data& into, double*) {
          for (int i = 0; i < into.n; ++i) {
            into.y[i] = row_uniform(1, first + i);
            for (int j = 0; j < p; ++j)
              into.X.entries[static_cast<std::size_t>(i) * p + j] = static_cast<double>(row_tag(j, first + i) % 1000);
          }
        },
        1, "generated");
    for (const char* method : {"IBOSS", "IBOSS_ADJUST"}) {
      SCOPED_TRACE(testing::Message() << method << ", " << p << " predictors");
      const method_row& row = method_named(method);
      const std::int64_t stated = row.stream_bytes(p, c.k, c.rows, 1);
      EXPECT_GT(c.rows * (p + 1) * 8, 10 * (stated + stream->pass_bytes()));
      std::int64_t peak = 0;
      fit_result fit;
      {
        allocation_counter counter;
        fit = test_support::stream_fit_of(method, *stream, c.k, 5);
        peak = counter.peak_bytes();
      }
      EXPECT_EQ(fit.rows_used, 2 * (c.k / 2 / p) * p);
      EXPECT_LE(peak, stated + stream->pass_bytes()) << "stated " << stated;
    }
  }
}
