/*
 * Checks that a row stream hands out the same units of rows whatever the rows come from and
 * however many threads work on them. The work object does the checking: map reduces a unit to a
 * small partial result, and fold takes the partials in row order and records them. Records from
 * different streams are then compared with that of a single-threaded pass over memory. A second
 * test numbers rows past 2^31.
 */
#include "io/row_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "stream_support.h"

using test_support::stream_fixture;

namespace {

// Rows "y,x1,x2,x3" of many digits, some with a missing value.
std::string table_text(int rows)
{
  std::string text = "y,x1,x2,x3\n";
  for (int i = 0; i < rows; ++i)
    text += std::to_string(i * 0.37 - 11) + "," + std::to_string(1.0 / (i + 3)) + "," +
            (i % 17 == 5 ? "NA" : std::to_string(i % 9 - 4.5)) + "," + std::to_string(i * 1e-3) + "\n";
  return text;
}

// Each unit's first row, rows and a running sum of its values, in fold order; and
// that maps never overlap a fold out of order.
class recording_work final : public pass_work {
 public:
  void start(int workers) override { workers_ = workers; }
  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    // map writes to nothing but its own partial, so several workers can be in it at once; the
    // shared record is left to fold.
    EXPECT_LT(unit.worker, workers_);
    double sum = 0.0;
    for (int i = 0; i < unit.rows->n; ++i) {
      sum += unit.rows->y[i];
      // X is stored row by row. y has weight 1, the predictors 2 and 3 and the offset 7, so values
      // that swap columns change the sum.
      for (int j = 0; j < unit.rows->p; ++j) sum += unit.rows->X.entries[i * unit.rows->p + j] * (j + 2);
      if (unit.offset) sum += unit.offset[i] * 7;
    }
    partial = {static_cast<double>(unit.first_row), static_cast<double>(unit.rows->n), sum};
  }
  void fold(std::int64_t first_row, std::int64_t rows, const std::vector<double>& partial) override
  {
    EXPECT_EQ(first_row, next_);
    EXPECT_EQ(partial[0], static_cast<double>(first_row));
    EXPECT_EQ(partial[1], static_cast<double>(rows));
    next_ = first_row + rows;
    seen.push_back(first_row);
    seen.push_back(rows);
    // Stores the bit pattern of the sum, so that comparing integers demands exact equality and not
    // just close values.
    seen.push_back(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(partial[2])));
  }
  std::vector<std::int64_t> seen;

 private:
  int workers_ = 0;
  std::int64_t next_ = 0;
};

}  // namespace

TEST(RowStream, UnitsAreTheSameFromAFileItsGzItsPartsAndMemoryOnAnyThreads)
{
  for (bool offset : {false, true}) {
    SCOPED_TRACE(offset ? "with an offset" : "without an offset");
    delimited_options options;
    options.response = "y";
    options.predictors = {"x2", "x1"};
    if (offset) options.offset = "x3";
    options.drop_missing = true;
    // 5000 rows, 294 of them dropped: units cross blocks and parts everywhere.
    const stream_fixture fixture(table_text(5000), options, 777, 1500);
    const delimited_data loaded = fixture.loaded();
    recording_work memory;
    memory_row_stream(loaded.data, loaded.offset, 1, "memory")->pass(memory, "test");
    // Three numbers are recorded per unit, and the division rounds up to count a last unit that is
    // not full. The 4706 rows kept of 5000 are what gets divided.
    ASSERT_EQ(memory.seen.size(), 3u * ((loaded.data.n + rows_a_unit - 1) / rows_a_unit));
    for (int kind = 0; kind < stream_fixture::kinds; ++kind)
      for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << stream_fixture::kind_name(kind) << ", " << threads << " threads");
        const auto stream = fixture.stream(kind, threads);
        EXPECT_EQ(stream->p(), 2);
        EXPECT_EQ(stream->has_offset(), offset);
        recording_work work;
        const stream_counts counts = stream->pass(work, "test");
        EXPECT_EQ(counts.rows, loaded.data.n);
        EXPECT_EQ(counts.dropped, loaded.dropped_rows);
        EXPECT_EQ(work.seen, memory.seen);
        // Memory is also read with several threads, against the same single-threaded record.
        recording_work again;
        memory_row_stream(loaded.data, loaded.offset, threads, "memory")->pass(again, "test");
        EXPECT_EQ(again.seen, memory.seen);
      }
  }
}

TEST(RowStream, RowsMadeOnTheFlyAreNumberedPastThirtyTwoBits)
{
  // The last units of a stream of 2^31 + 1000 rows: only their rows are made.
  constexpr std::int64_t rows = (std::int64_t{1} << 31) + 1000;
  struct last_rows final : pass_work {
    void map(const row_unit& unit, std::vector<double>& partial) override
    {
      // Needs a unit of at least one row. Each y is the number of its row, and whole numbers of
      // this size are exact in a double, so the first and last value show where the unit lies.
      partial = {unit.rows->y[0], unit.rows->y[unit.rows->n - 1]};
    }
    void fold(std::int64_t first_row, std::int64_t n, const std::vector<double>& partial) override
    {
      EXPECT_EQ(partial[0], static_cast<double>(first_row));
      EXPECT_EQ(partial[1], static_cast<double>(first_row + n - 1));
      last = first_row + n;
    }
    std::int64_t last = 0;
  } work;
  const auto stream = function_row_stream(
      rows, 1, false,
      [](std::int64_t first, the_Data& into, double*) {
        // `first` has 64 bits, so the sum does not wrap where the row number passes 2^31.
        for (int i = 0; i < into.n; ++i) into.y[i] = static_cast<double>(first + i);
      },
      8, "generated");
  stream->pass(work, "numbers");
  // The last fold must end at 2147484648, the full number of rows.
  EXPECT_EQ(work.last, rows);
}
