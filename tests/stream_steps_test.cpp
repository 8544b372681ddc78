/*
 * Steps over a row stream are held to two standards here: the same bits from every source and
 * thread count tried, and agreement with a result worked out from the rows in memory or from known
 * probabilities. The shared helper runs a step on the memory stream with one thread, then on the
 * file, its .gz and its parts, then on memory again with three threads, comparing each result with
 * the first. Expectations written inside a step therefore run once for each of those streams. One
 * fixture, built at first use, serves the tests that need text.
 */
#include "estimators/stream_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "numerics/least_squares.h"
#include "stream_support.h"

using test_support::bits;
using test_support::stream_fixture;

namespace {

// Rows "y,a,b,c" of many digits, some with a missing value, 3000 of them.
std::string table_text(int rows = 3000)
{
  std::string text = "y,a,b,c\n";
  // Column b is NA at i = 5, 28, ..., 2995, which is 131 of the default 3000 rows. Tests must take
  // their row count from the loaded data, not from this loop.
  for (int i = 0; i < rows; ++i)
    text += std::to_string(std::sin(i * 0.37) * 11) + "," + std::to_string(1.0 / (i + 3)) + "," +
            (i % 23 == 5 ? "NA" : std::to_string(i % 9 - 4.5)) + "," + std::to_string(std::cos(i * 1e-3)) + "\n";
  return text;
}

delimited_options dropping()
{
  delimited_options o;
  o.response = "y";
  o.drop_missing = true;
  return o;
}

const stream_fixture& fixture()
{
  // Static, so the files are written and their read plans settled once for all tests. At 700 lines
  // a part the 3000 lines make five parts, the last of 200, and blocks of 2000 bytes cut the text
  // many times.
  static const stream_fixture f(table_text(), dropping(), 700, 2000);
  return f;
}

// Runs `step` on every kind of stream on 1 and 4 threads and on the rows in memory,
// expecting the same result from each.
template <class Step>
void expect_same_from_every_stream(Step step)
{
  const delimited_data loaded = fixture().loaded();
  // The stream is a temporary gone at the end of the statement, so a step must return values it
  // owns, comparable with ==.
  const auto expected = step(*memory_row_stream(loaded.data, loaded.offset, 1, "memory"));
  for (int kind = 0; kind < stream_fixture::kinds; ++kind)
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << stream_fixture::kind_name(kind) << ", " << threads << " threads");
      EXPECT_EQ(step(*fixture().stream(kind, threads)), expected);
    }
  EXPECT_EQ(step(*memory_row_stream(loaded.data, loaded.offset, 3, "memory")), expected);
}

// The (tag under `seed`, row) of rows 0 .. n-1 in increasing order, and the rows of
// the first r of them in row order.
std::vector<std::pair<std::uint64_t, std::int64_t>> tag_order(std::int64_t n, std::uint64_t seed)
{
  std::vector<std::pair<std::uint64_t, std::int64_t>> all;
  for (std::int64_t i = 0; i < n; ++i) all.emplace_back(row_tag(seed, i), i);
  // Pairs compare by tag first and row second, so equal tags would fall in row order.
  std::sort(all.begin(), all.end());
  return all;
}
std::vector<std::int64_t> smallest_rows(const std::vector<std::pair<std::uint64_t, std::int64_t>>& by_tag,
                                        std::int64_t r)
{
  std::vector<std::int64_t> rows;
  // Needs r no larger than the number of pairs.
  for (std::int64_t i = 0; i < r; ++i) rows.push_back(by_tag[static_cast<std::size_t>(i)].second);
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

TEST(StreamSteps, GramSumsAreTheUnitsSumsAddedInRowOrder)
{
  const delimited_data loaded = fixture().loaded();
  const the_Data& data = loaded.data;
  // The definition: each unit's sums from zero, added in order.
  const int m = data.p + 1;
  the_Matrix XtX;
  XtX.init(m, m);
  std::vector<double> Xty(m, 0.0);
  // Floating-point addition depends on grouping, so one running sum over all rows could differ in
  // its last bits. Summing unit by unit, with a shorter last unit where the rows run out, is what
  // makes an exact comparison possible.
  for (int first = 0; first < data.n; first += rows_a_unit) {
    const int n = std::min(rows_a_unit, data.n - first);
    the_Data unit(n, data.p);
    std::copy_n(data.y.begin() + first, n, unit.y.begin());
    // Entries lie row by row, p to a row, so a unit starting at row `first` begins at entry first
    // * p.
    std::copy_n(data.X.entries.begin() + first * data.p, n * data.p, unit.X.entries.begin());
    the_Matrix A;
    A.init(m, m);
    std::vector<double> b(m, 0.0);
    accumulate_gram(unit, n, [](int) { return true; }, unit_rows{}, A, b);
    for (int e = 0; e < m * m; ++e) XtX.entries[e] += A.entries[e];
    for (int t = 0; t < m; ++t) Xty[t] += b[t];
  }
  expect_same_from_every_stream([&](row_stream& s) {
    const stream_gram g = gram_of_stream(s, "gram");
    EXPECT_EQ(bits(g.XtX.entries), bits(XtX.entries));
    EXPECT_EQ(g.rows, data.n);
    return std::make_tuple(bits(g.XtX.entries), bits(g.Xty));
  });
  // Weighted rows with a working response, as IRLS sums them.
  expect_same_from_every_stream([](row_stream& s) {
    const stream_gram g = gram_of_stream(s, "gram", [](const row_unit& u, std::vector<double>& factor,
                                                       std::vector<double>& working) {
      // This callback sizes `working` itself but writes `factor` by index, so it relies on
      // `factor` arriving with room for the unit's rows.
      working.resize(static_cast<std::size_t>(u.rows->n));
      for (int i = 0; i < u.rows->n; ++i) {
        factor[i] = 1.0 + std::fabs(u.rows->y[i]);
        // The term in first_row + i ties the response to the row's number in the whole stream, so
        // a unit numbered wrongly on some thread would change the sums.
        working[i] = u.rows->y[i] * 0.5 + static_cast<double>(u.first_row + i) * 1e-4;
      }
    });
    return std::make_tuple(bits(g.XtX.entries), bits(g.Xty));
  });
}

TEST(StreamSteps, SmallestTagsAreTheRowsOfSmallestTagInRowOrder)
{
  const delimited_data loaded = fixture().loaded();
  const the_Data& data = loaded.data;
  // The ends matter: 0 must keep nothing and data.n must keep every row.
  for (const std::int64_t r : {std::int64_t{0}, std::int64_t{1}, std::int64_t{57}, std::int64_t{data.n}}) {
    SCOPED_TRACE(r);
    const std::vector<std::int64_t> expected = smallest_rows(tag_order(data.n, 99), r);
    expect_same_from_every_stream([&](row_stream& s) {
      const tagged_rows t = smallest_tags(s, "sample", 99, r);
      EXPECT_EQ(t.kept.rows, expected);
      EXPECT_EQ(t.rows, data.n);
      for (std::size_t j = 0; j < t.kept.rows.size(); ++j)
        EXPECT_EQ(t.kept.data.y[j], data.y[static_cast<std::size_t>(t.kept.rows[j])]);
      return std::make_tuple(t.kept.rows, bits(t.kept.data.X.entries));
    });
  }
  // Among the rows a test accepts only.
  const auto stream = memory_row_stream(data, loaded.offset, 4, "memory");
  const tagged_rows positive =
      smallest_tags(*stream, "sample", 5, 40, [](const row_unit& u, int i) { return u.rows->y[i] > 0; });
  EXPECT_EQ(positive.kept.rows.size(), 40u);
  for (double y : positive.kept.data.y) EXPECT_GT(y, 0);
  // Row 0 has y = 0, which the test y > 0 refuses, so fewer than all rows can be eligible.
  EXPECT_LT(positive.eligible, data.n);
}

TEST(StreamSteps, SmallestTagsUnderACeilingAreTheSameRowsPassingAgainWhenTooFewAreUnderIt)
{
  const delimited_data loaded = fixture().loaded();
  const the_Data& data = loaded.data;
  constexpr std::int64_t r = 57;
  const std::vector<std::pair<std::uint64_t, std::int64_t>> all = tag_order(data.n, 99);
  const std::vector<std::int64_t> expected = smallest_rows(all, r);
  // Ranks count from 0: with distinct tags, tag(r - 1) has exactly 57 rows at or below it and one
  // pass is enough, while tag(r - 2) has 56, one too few, and forces a second.
  const auto tag = [&](std::int64_t rank) { return all[static_cast<std::size_t>(rank)].first; };
  // The ceiling, and the passes it takes: one while r rows are at or below it.
  const std::vector<std::pair<std::uint64_t, int>> cases{
      {~std::uint64_t{0}, 1}, {tag(r + 100), 1}, {tag(r - 1), 1}, {tag(r - 2), 2}, {0, 2}};
  for (const auto& [ceiling, passes] : cases) {
    SCOPED_TRACE(ceiling);
    const auto memory = memory_row_stream(data, loaded.offset, 3, "memory");
    const auto text = fixture().stream(0, 4);
    for (row_stream* s : {memory.get(), text.get()}) {
      // passes() counts over the stream's life, so the difference isolates this call.
      const int before = s->passes();
      EXPECT_EQ(smallest_tags_below(*s, "sample", 99, r, ceiling).kept.rows, expected);
      EXPECT_EQ(s->passes() - before, passes);
    }
  }
  // A text knows its rows once a pass has counted them, and smallest_tags puts its
  // ceiling from then on: the same rows.
  const auto text = fixture().stream(0, 1);
  EXPECT_EQ(text->known_rows(), -1);
  EXPECT_EQ(smallest_tags(*text, "sample", 99, r).kept.rows, expected);
  EXPECT_EQ(text->known_rows(), data.n);
  EXPECT_EQ(smallest_tags(*text, "sample", 99, r).kept.rows, expected);
  // One pass for each call: the ceiling chosen once the rows were known left enough rows under it
  // to need no second pass.
  EXPECT_EQ(text->passes(), 2);
}

TEST(StreamSteps, UniformSamplesTakeEveryRowEquallyOften)
{
  // 100 rows, 10 a sample, 4000 seeds: each row about 400 times.
  the_Data data(100, 1);
  for (int i = 0; i < 100; ++i) data.y[i] = i;
  const auto stream = memory_row_stream(data, {}, 2, "memory");
  std::vector<int> times(100, 0);
  for (std::uint64_t seed = 0; seed < 4000; ++seed)
    for (std::int64_t row : smallest_tags(*stream, "sample", seed, 10).kept.rows) ++times[row];
  // A count has mean 4000 * 10 / 100 = 400 and standard deviation about 19, so 80 allows just over
  // four deviations. The seeds are fixed, so the outcome repeats.
  for (int t : times) EXPECT_NEAR(t, 400, 80);
}

TEST(StreamSteps, DrawsFollowTheProbabilitiesWithTheSameBitsFromEveryStream)
{
  // Scores: |y| + the row's a.
  const row_scores score = [](const row_unit& u, std::vector<double>& into) {
    // Entry i * p is the first predictor of row i, column a, which is positive here, so every
    // score is above zero.
    for (int i = 0; i < u.rows->n; ++i) into[i] = std::fabs(u.rows->y[i]) + u.rows->X.entries[i * u.rows->p];
  };
  expect_same_from_every_stream([&](row_stream& s) {
    const stream_draws d = draw_from_stream(s, "total", "draws", score, 0.9, 500, 17);
    EXPECT_TRUE(d.drawable);
    EXPECT_EQ(d.kept.rows.size(), 500u);
    // Draws are with replacement, so a row may appear several times; sorted here means never
    // decreasing.
    EXPECT_TRUE(std::is_sorted(d.kept.rows.begin(), d.kept.rows.end()));
    return std::make_tuple(d.kept.rows, bits(d.probability), bits(d.kept.data.y));
  });

  // On 4 rows of scores 0, 1, 2, 5 with no uniform part, 20000 draws: about 0, 1/8, 2/8, 5/8.
  the_Data four(4, 1);
  for (int i = 0; i < 4; ++i) four.y[i] = std::vector<double>{0, 1, 2, 5}[i];
  const auto stream = memory_row_stream(four, {}, 1, "memory");
  const row_scores by_y = [](const row_unit& u, std::vector<double>& into) {
    for (int i = 0; i < u.rows->n; ++i) into[i] = u.rows->y[i];
  };
  const stream_draws d = draw_from_stream(*stream, "total", "draws", by_y, 1.0, 20000, 3);
  std::vector<int> times(4, 0);
  for (std::int64_t row : d.kept.rows) ++times[row];
  // With the whole weight on the scores, a row of score 0 can never be drawn.
  EXPECT_EQ(times[0], 0);
  EXPECT_NEAR(times[1], 2500, 200);
  EXPECT_NEAR(times[2], 5000, 250);
  EXPECT_NEAR(times[3], 12500, 300);
  // Rows come back in order, so the last draw is of row 3, and 5/8 is exact in binary, which
  // permits an exact comparison.
  EXPECT_EQ(d.probability.back(), 5.0 / 8.0);

  // A negative score draws nothing.
  const row_scores negative = [](const row_unit& u, std::vector<double>& into) {
    for (int i = 0; i < u.rows->n; ++i) into[i] = u.rows->y[i] - 1;
  };
  // The scores become -1, 0, 1 and 4. Their sum is positive, yet the single negative one must make
  // the whole draw undrawable.
  EXPECT_FALSE(draw_from_stream(*stream, "total", "draws", negative, 0.9, 10, 3).drawable);
}

TEST(StreamSteps, RowsByNumberAreKeptWithTheirValues)
{
  const delimited_data loaded = fixture().loaded();
  // Numbers index the loaded rows, not the lines of the text. The repeated 5 must be kept twice,
  // each in its own place, and the first and last rows are both asked for.
  const std::vector<std::int64_t> rows{0, 5, 5, 1023, 1024, 2047, loaded.data.n - 1};
  expect_same_from_every_stream([&](row_stream& s) {
    const kept_rows kept = rows_numbered(s, "gather", rows);
    for (std::size_t j = 0; j < rows.size(); ++j)
      EXPECT_EQ(bits(kept.data.y[j]), bits(loaded.data.y[static_cast<std::size_t>(rows[j])]));
    return bits(kept.data.X.entries);
  });
}
