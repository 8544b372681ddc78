/*
 * Checks that a row stream hands out the same rows in the same order whatever its source and
 * thread count, and that it notices when the data differ between passes. Each test gives pass a
 * pass_work: map turns one unit of rows into a partial, and fold receives the partials in row
 * order. recording_work keeps what it folded, so that two passes can be compared, while
 * counting_work leaves the checking to the counts that pass returns. The last two tests need a
 * first pass before the data change, because the second is held against it.
 */
#include "io/row_stream.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stream_support.h"

using test_support::stream_fixture;

namespace {

// Rows "y,x1,x2,x3" of many digits, some with a missing value.
std::string table_text(int rows)
{
  std::string text = "y,x1,x2,x3\n";
  // The missing value is in x2, in rows 5, 22, 39 and so on, counted from 0; 3000 rows hold 177 of
  // them, so 2823 are left when such rows are dropped.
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
    EXPECT_LT(unit.worker, workers_);
    double sum = 0.0;
    for (int i = 0; i < unit.rows->n; ++i) {
      sum += unit.rows->y[i];
      // The weights tell the terms apart: y counts once, the first predictor twice, the second
      // three times and the offset seven times, so swapped columns or a misplaced offset show in
      // the sum.
      for (int j = 0; j < unit.rows->p; ++j) sum += unit.rows->X.entries[i * unit.rows->p + j] * (j + 2);
      if (unit.offset) sum += unit.offset[i] * 7;
    }
    partial = {static_cast<double>(unit.first_row), static_cast<double>(unit.rows->n), sum};
  }
  void fold(std::int64_t first_row, std::int64_t rows, const std::vector<double>& partial) override
  {
    // next_ starts at 0 and moves on by each unit's rows, so a gap, a repeat or a swap of units
    // fails here. It is not set back between passes, so a work serves one pass only.
    EXPECT_EQ(first_row, next_);
    EXPECT_EQ(partial[0], static_cast<double>(first_row));
    EXPECT_EQ(partial[1], static_cast<double>(rows));
    next_ = first_row + rows;
    seen.push_back(first_row);
    seen.push_back(rows);
    // The sum is kept as its bit pattern, so that comparing two seen lists asks for equal bits and
    // not just for equal values.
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
    // The predictors are named in another order than the file's columns, so column 0 of X must
    // come from x2 and column 1 from x1.
    options.predictors = {"x2", "x1"};
    if (offset) options.offset = "x3";
    options.drop_missing = true;
    // 5000 rows, 294 of them dropped: units cross blocks and parts everywhere.
    const stream_fixture fixture(table_text(5000), options, 777, 1500);
    const delimited_data loaded = fixture.loaded();
    recording_work memory;
    memory_row_stream(loaded.data, loaded.offset, 1, "memory")->pass(memory, "test");
    // Three numbers are recorded for each unit, and the division rounds up because the last unit
    // may be short.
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
      // Each row's y is its own number, so the two ends of a unit show where it lies. A double
      // holds whole numbers exactly up to 2^53, far above these, so they can be compared for
      // equality.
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
        // first is 64 bits wide, so the sum is too: the last row's number is 2147484647, which a
        // 32-bit int cannot count up to with rows to spare.
        for (int i = 0; i < into.n; ++i) into.y[i] = static_cast<double>(first + i);
      },
      8, "generated");
  stream->pass(work, "numbers");
  EXPECT_EQ(work.last, rows);
}

namespace {

// A work that only counts.
struct counting_work final : pass_work {
  void map(const row_unit&, std::vector<double>&) override {}
};

enum class change_moment { between_passes, during_the_second };

struct file_change {
  const char* name;
  // The text the changed file holds, of the text it held.
  std::string (*changed)(const std::string& text);
  // Whether the change leaves the size as it was (a rewrite in place, told by its time).
  bool same_size;
};

std::string appended(const std::string& text)
{
  std::string more = text;
  for (int i = 0; i < 20; ++i) more += "1,2,3,4\n";
  return more;
}
std::string cut_at_a_line(const std::string& text) { return text.substr(0, text.find('\n', text.size() / 2) + 1); }
// Drops the newline too and the last three characters before it. The last field has six decimals,
// so the final row keeps its four fields and only loses digits.
std::string cut_inside_a_line(const std::string& text) { return text.substr(0, text.find('\n', text.size() / 2) - 3); }
// Needs a digit from 1 to 9 in the second half of the text. A 4 becomes 5 and a 9 becomes 8, never
// 10, so the length stays the same.
std::string one_digit_rewritten(const std::string& text)
{
  std::string same = text;
  char& digit = same[same.find_first_of("123456789", same.size() / 2)];
  digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
  return same;
}

// Puts `text` into `path` in place (the same inode), gzip-compressed when `gz`, with a
// modification time a second past what it had, so that a rewrite is told by its time
// even on a file system whose clock is coarse.
void rewrite_in_place(const std::string& path, const std::string& text, bool gz)
{
  // The time is read before writing, since the write itself moves it, and set only after the file
  // is closed: gzclose does that in one branch, the end of the temporary stream's statement in the
  // other.
  const auto before = std::filesystem::last_write_time(path);
  if (gz) {
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
  } else {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  std::filesystem::last_write_time(path, before + std::chrono::seconds(1));
}

std::string file_text(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(RowStream, AFileThatChangesAfterTheFirstPassEndsTheNextNamingIt)
{
  const file_change changes[] = {{"20 lines appended", appended, false},
                                 {"cut at a line", cut_at_a_line, false},
                                 {"cut inside a line", cut_inside_a_line, false},
                                 {"a digit rewritten", one_digit_rewritten, true}};
  delimited_options options;
  options.response = "y";
  options.drop_missing = true;
  for (const file_change& change : changes)
    for (change_moment moment : {change_moment::between_passes, change_moment::during_the_second})
      for (int kind = 0; kind < stream_fixture::kinds; ++kind) {
        // A .gz file rewritten while it is decompressed is corrupt, not changed.
        if (kind == 1 && moment == change_moment::during_the_second) continue;
        SCOPED_TRACE(testing::Message() << change.name << (moment == change_moment::between_passes ? ", between" : ", during")
                                        << " passes, " << stream_fixture::kind_name(kind));
        const stream_fixture fixture(table_text(3000), options, 1000, 2048);
        // Of a directory, its last part changes.
        const std::string changed = kind == 2 ? fixture.source(kind).name(fixture.source(kind).parts() - 1)
                                              : fixture.path(kind);
        // The change works on plain text, so for the .gz file the table is made again instead of
        // reading the compressed bytes.
        const std::string text = kind == 1 ? table_text(3000) : file_text(changed);
        const auto stream = fixture.stream(kind, 2);
        counting_work work;
        const stream_counts first = stream->pass(work, "first");
        EXPECT_EQ(first.rows + first.dropped, 3000);
        const auto change_file = [&] { rewrite_in_place(changed, change.changed(text), kind == 1); };
        bool done = false;
        if (moment == change_moment::between_passes)
          change_file();
        else
          stream->observe([&](int pass, const std::string&, std::uint64_t, std::uint64_t) {
            // The observer is set after the first pass, so its first call belongs to the second
            // one; done keeps the later calls from writing the file again.
            if (pass == 2 && !done) change_file();
            done = true;
          });
        try {
          stream->pass(work, "second");
          ADD_FAILURE() << "no error";
        } catch (const data_file_error& error) {
          const std::string message = error.what();
          // rfind from position 0 can match only at the start, so the message must open with the
          // file's name; for a directory that is the name of the changed part.
          EXPECT_EQ(message.rfind(changed + ": ", 0), 0u) << message;
          EXPECT_NE(message.find("; the data changed while it was read"), std::string::npos) << message;
          // (A .gz file's compressed size changes with any byte.)
          if (kind != 1) {
            EXPECT_EQ(message.find(" bytes when first read") != std::string::npos, !change.same_size) << message;
          }
        }
      }
}

TEST(RowStream, APassOfOtherRowsThanTheFirstSaysTheDataChanged)
{
  // A text made on the fly, without a file to check, that gains 20 rows.
  std::vector<std::string> texts(2, "y,x\n");
  for (int i = 0; i < 100; ++i) texts[0] += std::to_string(i) + ",1\n";
  texts[1] = texts[0];
  for (int i = 0; i < 20; ++i) texts[1] += "7,2\n";
  auto opened = std::make_shared<int>(0);
  text_source::part part;
  part.name = "made.csv";
  // The callable is copied into the source, so the count sits behind a shared pointer that the
  // copies have in common. The first opening reads texts[0] and each later one texts[1].
  part.open = [&texts, opened] {
    const std::string& text = texts[std::min<std::size_t>(static_cast<std::size_t>((*opened)++), 1)];
    auto at = std::make_shared<std::size_t>(0);
    return read_function([&text, at](char* into, std::size_t size) {
      const std::size_t n = std::min(size, text.size() - *at);
      std::memcpy(into, text.data() + *at, n);
      *at += n;
      return n;
    });
  };
  const text_source source = text_source::of_parts({part});
  // Settling the plan may open the source, so the count is set back to 0 afterwards and the first
  // pass gets the 100 rows.
  const read_plan plan = settle_read_plan(source, delimited_options{});
  *opened = 0;
  const auto stream = text_row_stream(source, plan, 1);
  counting_work work;
  EXPECT_EQ(stream->pass(work, "first").rows, 100);
  try {
    stream->pass(work, "second");
    ADD_FAILURE() << "no error";
  } catch (const data_file_error& error) {
    EXPECT_STREQ(error.what(), "made.csv: 120 rows in pass 2, where the first pass read 100; the data changed while it was read");
  }
}
