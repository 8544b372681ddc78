/*
 * Checks how delimited text becomes rows, whatever it comes from: a file, a directory, gzip parts,
 * a pipe or text made on the fly. A text_source is first given to settle_read_plan, which fixes
 * the columns and where the data begins; read_rows then cuts the parts into byte ranges by that
 * plan and hands a row_sink the blocks in order. The sinks here record what they are given, and
 * most tests compare it between thread counts, block sizes or forms of the same text. The
 * pass_progress tests run on a fake clock that they move by hand.
 */
#include "io/row_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/delimited_reader.h"
#include "io/read_plan.h"
#include "io/text_source.h"
#include "numerics/data.h"
#include "fit/pass_progress.h"
#include "test_support.h"

using test_support::bits;
using test_support::temp_file;

namespace {

// Rows "i,y,x1,x2" with values of many digits, a header first when `header`.
std::string numbered_rows(int first, int rows, bool header = true)
{
  // A row depends on its number alone, so the texts of (0, 250) and (250, 449) without the second
  // header join into the text of (0, 699). Rows with i % 17 == 5, such as 5 and 22, have NA for x2
  // and are the ones that dropping() leaves out.
  std::string text = header ? "id,y,x1,x2\n" : "";
  for (int i = first; i < first + rows; ++i)
    text += "r" + std::to_string(i) + "," + std::to_string(i * 0.37 - 11) + "," + std::to_string(1.0 / (i + 3)) +
            "," + (i % 17 == 5 ? "NA" : std::to_string(i % 9 - 4.5)) + "\n";
  return text;
}

// The predictors are asked for in the opposite order of the file, so a reader that kept file order
// would give other entries.
delimited_options dropping(int threads, std::size_t block)
{
  delimited_options o;
  o.response = "y";
  o.predictors = {"x2", "x1"};
  o.drop_missing = true;
  o.threads = threads;
  o.block_bytes = block;
  return o;
}

// The stream is a temporary that is closed at the end of the statement, so the text is in the file
// when the function returns.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Rows are compared by bits, not within a tolerance, because a value must come out the same
// wherever a block boundary falls.
void expect_same_rows(const delimited_data& d, const delimited_data& expected)
{
  EXPECT_EQ(d.data.n, expected.data.n);
  EXPECT_EQ(bits(d.data.y), bits(expected.data.y));
  EXPECT_EQ(bits(d.data.X.entries), bits(expected.data.X.entries));
  EXPECT_EQ(d.dropped_rows, expected.dropped_rows);
  EXPECT_EQ(d.predictor_names, expected.predictor_names);
}

std::string error_of(const std::function<void()>& read)
{
  // Other exceptions pass through and fail the test, so an error of the wrong type is not mistaken
  // for the expected message.
  try {
    read();
  } catch (const data_file_error& e) {
    return e.what();
  }
  return "no error";
}

// A sink that records each block as it is opened and the rows its tasks see.
class recording_sink final : public row_sink {
 public:
  struct seen {
    std::size_t part;
    std::int64_t range, first_row, rows, first_line;
    // Compares all five fields, so two passes agree only when blocks have the same ranges, row
    // numbers and line numbers.
    bool operator==(const seen&) const = default;
  };
  tasks open_block(const row_block& block) override
  {
    // The rows of a block may come in several pieces, whose counts must add up to the number the
    // block gives.
    std::int64_t in_pieces = 0;
    for (const row_piece& piece : block.pieces) in_pieces += piece.rows;
    EXPECT_EQ(in_pieces, block.rows);
    blocks.push_back({block.part, block.range, block.first_row, block.rows, block.first_line});
    return {0, 1};
  }
  void run_task(const row_block& block, std::size_t) override
  {
    // Appends to one vector without a lock, so this sink relies on tasks that run one at a time
    // and in block order; the comparisons of y need that order as well.
    for (const row_piece& piece : block.pieces) y.insert(y.end(), piece.y, piece.y + piece.rows);
  }
  std::vector<seen> blocks;
  std::vector<double> y;
};

TEST(ReadPlan, RoundTripsThroughItsBytes)
{
  struct plan_case {
    const char* what;
    std::string text;
    delimited_options options;
  };
  // Each set of options moves the plan away from its defaults in other fields, so that the round
  // trip has something to lose in them.
  delimited_options chosen;
  chosen.response = "b";
  chosen.predictors = {"3", "a"};
  chosen.offset = "d";
  chosen.missing_tokens = {"-99", "?"};
  chosen.drop_missing = true;
  delimited_options forced;
  forced.separator = ';';
  forced.decimal = ',';
  forced.header = false;
  forced.block_bytes = 123;
  const std::vector<plan_case> cases = {
      {"a header, columns chosen, an offset and tokens", "a,b,c,d\n1,2,3,4\n5,6,7,8\n", chosen},
      {"row names and a trailing separator", "\"\",\"y\",\"x\",\n\"1\",1,2,\n\"2\",3,4,\n", {}},
      {"decimal commas without a header", "1,5;2\n3;4,25\n", forced},
      {"blank lines and a byte order mark", "\xEF\xBB\xBF\n\n  y x\n 1 2\n", {}},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.what);
    const read_plan plan = settle_read_plan(text_source::of_text(c.text, "t.csv"), c.options);
    const std::string bytes = encode(plan);
    const read_plan back = decode_read_plan(bytes);
    // Equal bytes alone would miss a field that encoding leaves out, since it would be absent both
    // times. The fields are therefore compared one by one below as well.
    EXPECT_EQ(encode(back), bytes);
    EXPECT_EQ(back.slot, plan.slot);
    EXPECT_EQ(back.names, plan.names);
    EXPECT_EQ(back.labels, plan.labels);
    EXPECT_EQ(back.missing_tokens, plan.missing_tokens);
    EXPECT_EQ(back.separator, plan.separator);
    EXPECT_EQ(back.decimal, plan.decimal);
    EXPECT_EQ(back.trailing, plan.trailing);
    EXPECT_EQ(back.offset, plan.offset);
    EXPECT_EQ(back.drop_missing, plan.drop_missing);
    EXPECT_EQ(bits(back.bytes_per_row), bits(plan.bytes_per_row));
    EXPECT_EQ(back.block_bytes, plan.block_bytes);
    ASSERT_EQ(back.parts.size(), 1u);
    EXPECT_EQ(back.parts[0].data_offset, plan.parts[0].data_offset);
    EXPECT_EQ(back.parts[0].data_line, plan.parts[0].data_line);
    // A plan sent to another process reads the same rows.
    recording_sink here, there;
    const text_source source = text_source::of_text(c.text, "t.csv");
    read_rows(source, plan, here, {});
    read_rows(source, back, there, {});
    EXPECT_EQ(bits(there.y), bits(here.y));
    // Bytes cut short are refused, never read as a plan.
    for (std::size_t cut : {std::size_t{0}, std::size_t{5}, bytes.size() / 2, bytes.size() - 1})
      EXPECT_THROW(decode_read_plan(std::string_view(bytes).substr(0, cut)), data_file_error) << cut;
  }
}

TEST(TextSource, ADirectoryOfPartsIsTheConcatenatedFileBitForBit)
{
  // Rows 0 to 249, none, 250 to 698 and 699: the parts join into the 700 rows of the whole file,
  // which is kept outside the directory.
  const temp_file whole(numbered_rows(0, 700), "whole.csv");
  const std::string dir = whole.directory() + "/parts";
  std::filesystem::create_directory(dir);
  // Parts of different sizes, one with its header only, one with a blank line at its end;
  // Spark's marker files are passed over.
  write_file(dir + "/part-00000.csv", numbered_rows(0, 250));
  write_file(dir + "/part-00001.csv", numbered_rows(250, 0));
  write_file(dir + "/part-00002.csv", numbered_rows(250, 449) + "\n");
  write_file(dir + "/part-00003.csv", numbered_rows(699, 1));
  write_file(dir + "/_SUCCESS", "");
  write_file(dir + "/.part-00000.csv.crc", "xx");
  const delimited_data expected = read_delimited(whole.path(), dropping(1, 0));
  // Dropped rows are counted too, so this shows that the yardstick itself has read all 700 lines.
  ASSERT_EQ(expected.data.n + expected.dropped_rows, 700);
  // A block of 5 bytes is shorter than a row, so many ranges hold no start of a row; one of 97
  // bytes holds about three rows, and one of 4096 many.
  for (const auto& [threads, block] : std::vector<std::pair<int, std::size_t>>{{1, 0}, {4, 0}, {1, 97}, {4, 97}, {4, 5}, {1, 4096}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
    expect_same_rows(read_delimited(dir, dropping(threads, block)), expected);
    // The same parts listed, a directory among them.
    const std::string second = whole.directory() + "/second";
    // The loop comes here once for each case, so the folder may exist already and the copies write
    // over the earlier ones.
    std::filesystem::create_directories(second);
    std::filesystem::copy_file(dir + "/part-00002.csv", second + "/a.csv", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(dir + "/part-00003.csv", second + "/b.csv", std::filesystem::copy_options::overwrite_existing);
    // A file and a folder are mixed in one list. The part with a header only is left out, which
    // changes no row.
    expect_same_rows(read_delimited(text_source::of_paths({dir + "/part-00000.csv", second}), dropping(threads, block)),
                     expected);
  }
}

TEST(TextSource, APartWhoseHeaderDiffersIsRefusedNamingIt)
{
  const temp_file first(numbered_rows(0, 5), "part-00000.csv");
  const std::string dir = first.directory();
  // This part has the right header and comes before the differing one, so the error must name the
  // part at fault and not just the second.
  write_file(dir + "/part-00001.csv", numbered_rows(5, 5));
  write_file(dir + "/part-00002.csv", "id,y,x1,x3\nr1,1,2,3\n");
  EXPECT_EQ(error_of([&] { read_delimited(dir, dropping(2, 0)); }),
            dir + "/part-00002.csv: its header (id,y,x1,x3) is not the header of " + dir +
                "/part-00000.csv (id,y,x1,x2); the parts of a data set share one header");
  // Here the header is a proper beginning of the first one, so comparing the columns that both
  // have would find no difference.
  write_file(dir + "/part-00002.csv", "id,y,x1\n");
  EXPECT_EQ(error_of([&] { read_delimited(dir, dropping(2, 0)); }),
            dir + "/part-00002.csv: its header (id,y,x1) is not the header of " + dir +
                "/part-00000.csv (id,y,x1,x2); the parts of a data set share one header");
  // With all parts gone the directory is still there, and the error is about the directory and not
  // a missing path.
  std::filesystem::remove(dir + "/part-00002.csv");
  std::filesystem::remove(dir + "/part-00001.csv");
  std::filesystem::remove(dir + "/part-00000.csv");
  EXPECT_EQ(error_of([&] { read_delimited(dir, dropping(2, 0)); }), dir + ": a directory without data files");
}

TEST(TextSource, AGzipPartGivesTheRowsOfItsText)
{
  const std::string text = numbered_rows(0, 900);
  const temp_file plain(text, "data.csv");
  const std::string gz_path = plain.directory() + "/data.csv.gz";
  gzFile gz = gzopen(gz_path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  // Closing writes out what zlib still holds, so the file is complete only once this has
  // succeeded.
  ASSERT_EQ(gzclose(gz), Z_OK);
  const delimited_data expected = read_delimited(plain.path(), dropping(1, 0));
  const text_source source = text_source::of_paths({gz_path});
  EXPECT_EQ(source.size_hint(), text.size());  // the text's bytes, not the file's
  for (int threads : {1, 4}) {
    expect_same_rows(read_delimited(source, dropping(threads, 211)), expected);
    // Each pass decompresses again.
    expect_same_rows(read_delimited(source, dropping(threads, 211)), expected);
  }
}

// Standard input replaced by a pipe that a thread fills with `text`, for the scope.
class piped_standard_input {
 public:
  explicit piped_standard_input(std::string text)
  {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // The old standard input is kept under another descriptor so that the destructor can put it
    // back.
    saved_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    // Standard input is now the read end, and the descriptor it was copied from is no longer
    // needed.
    close(ends[0]);
    writer_ = std::thread([fd = ends[1], text = std::move(text)] {
      for (std::size_t at = 0; at < text.size();) {
        // A write to a pipe may take fewer bytes than it is given, so the loop goes on from where
        // the last one stopped.
        const ssize_t wrote = write(fd, text.data() + at, text.size() - at);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
      }
      // The reader sees the end of its input only when the write end is closed.
      close(fd);
    });
  }
  ~piped_standard_input()
  {
    // Waits for the writer before standard input is put back. A text longer than the pipe holds
    // must have been read by then, or the writer would still be waiting for room and the join with
    // it.
    writer_.join();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
  std::thread writer_;
};

TEST(TextSource, StandardInputIsReadOnceAndASecondPassIsRefused)
{
  const std::string text = numbered_rows(0, 3000);  // more than the plan's first lines
  const delimited_data expected = parse_delimited(text, dropping(1, 0));
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    // A new pipe for each thread count, since the text of one can be read a single time.
    piped_standard_input input(text);
    const text_source source = text_source::of_paths({"-"});
    const delimited_options options = dropping(threads, 1000);
    // Settling the plan takes the first lines from the pipe. The pass below must still deliver
    // them, which the comparison with the parsed text shows.
    const read_plan plan = settle_read_plan(source, options);
    data_set_sink sink(plan, threads, "standard input");
    pass_options pass;
    pass.threads = threads;
    const pass_counts counts = read_rows(source, plan, sink, pass);
    EXPECT_EQ(counts.rows, expected.data.n);
    EXPECT_EQ(counts.dropped, expected.dropped_rows);
    EXPECT_EQ(bits(sink.take_y()), bits(expected.data.y));
    // The refusal comes from the source, which knows that it has been read; a new sink and the
    // same plan make no difference.
    data_set_sink again(plan, threads, "standard input");
    EXPECT_EQ(error_of([&] { read_rows(source, plan, again, pass); }),
              "standard input: read once already, and it cannot be read again; a data set read in more than one pass "
              "must be files or a directory");
  }
  // Refused when the source is made, before anything is read, so no pipe is set up for it.
  EXPECT_EQ(error_of([] { text_source::of_paths({"-", "-"}); }), "standard input: given twice as data");
}

TEST(RowPass, BlocksComeInOrderWithTheirFirstRowsWhateverTheThreads)
{
  const std::string text = numbered_rows(0, 400);
  const temp_file file(text, "data.csv");
  // The same file twice makes two parts with equal text, so blocks of the second differ from the
  // first in part and first row but not in range or line.
  const text_source source = text_source::of_paths({file.path(), file.path()});
  // From blocks shorter than a row to one that holds the whole text.
  for (std::size_t block : {7, 64, 1000, 1 << 20}) {
    SCOPED_TRACE(block);
    const read_plan plan = settle_read_plan(source, dropping(1, block));
    // What the blocks must be: the data lines by the range their first byte is in.
    std::vector<recording_sink::seen> expected;
    std::int64_t row = 0;
    for (std::size_t part = 0; part < 2; ++part) {
      std::int64_t line = 2;
      // at is the first byte of a row. The text ends with a line break, so after the last row the
      // search gives text.size() and the loop ends.
      for (std::size_t at = text.find('\n') + 1; at < text.size(); at = text.find('\n', at) + 1, ++line) {
        const std::int64_t range = block_of(at, plan.block_bytes);
        // x2 is the last column, so the two characters after the row's last comma tell whether it
        // is NA.
        const bool dropped = text.compare(text.find_last_of(',', text.find('\n', at)) + 1, 2, "NA") == 0;
        // The first data line that begins in a range opens its block, dropped or not, so
        // first_line may be the line of a row that is left out.
        if (expected.empty() || expected.back().part != part || expected.back().range != range)
          expected.push_back({part, range, row, 0, line});
        if (!dropped) {
          ++expected.back().rows;
          ++row;
        }
      }
    }
    // Ranges whose rows were all dropped are not handed to the sink.
    std::erase_if(expected, [](const recording_sink::seen& s) { return s.rows == 0; });
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(threads);
      recording_sink sink;
      pass_options pass;
      pass.threads = threads;
      const pass_counts counts = read_rows(source, plan, sink, pass);
      EXPECT_EQ(sink.blocks, expected);
      // NA stands in rows 5, 22 and so on to 396, which is 24 in each part. Of the 800 rows 48 are
      // dropped and 752 are kept, and row holds the latter.
      EXPECT_EQ(counts.rows, row);
      EXPECT_EQ(counts.blocks, static_cast<std::int64_t>(expected.size()));
      // Dropped in every pass the same way, and counted once in each.
      EXPECT_EQ(counts.dropped, 2 * 24);
    }
  }
}

// The blocks a pass of some runs of each part reads: one run a part, or none.
struct run_read {
  std::vector<recording_sink::seen> blocks;
  std::vector<double> y;
  pass_counts counts;
};
// An empty list of runs reads the whole source. Otherwise there is one run for each part, with its
// first and last range, both included, and the line it starts at.
run_read read_runs(const text_source& source, const read_plan& plan, std::vector<block_run> runs, int threads,
                   std::int64_t first_row)
{
  recording_sink sink;
  pass_options pass;
  pass.threads = threads;
  pass.blocks = std::move(runs);
  pass.first_row = first_row;
  const pass_counts counts = read_rows(source, plan, sink, pass);
  return {sink.blocks, sink.y, counts};
}

TEST(RowPass, RunsOfBlocksReadExactlyTheWholePassesBlocks)
{
  // A plain part and a .gz one, with dropped rows, a line longer than a block and a
  // last line without its line break.
  std::string text = numbered_rows(0, 300);
  // A row of more than 200 bytes spans several blocks of 7 or 64 bytes. The ranges in the middle
  // of it hold no start of a row and must neither repeat nor lose it.
  text.insert(text.find("\nr150,") + 1, "r_long," + std::string(200, '1') + ",1,2\n");
  // Takes off the last line break, so the last row ends with the text.
  text.pop_back();
  const temp_file file(text, "data.csv");
  const std::string gz = file.directory() + "/data.csv.gz";
  gzFile out = gzopen(gz.c_str(), "wb");
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  gzclose(out);
  const text_source source = text_source::of_paths({file.path(), gz});
  constexpr std::int64_t everything = std::numeric_limits<std::int64_t>::max();
  for (std::size_t block : {7, 64, 1000}) {
    SCOPED_TRACE(block);
    const read_plan plan = settle_read_plan(source, dropping(1, block));
    // The number of ranges in the text, rounded up; a cut there or beyond leaves nothing for the
    // second run.
    const auto ranges = static_cast<std::int64_t>(text.size() / block) + 1;
    const std::int64_t header_range = block_of(plan.parts[0].data_offset, block);
    for (std::size_t part = 0; part < 2; ++part) {
      SCOPED_TRACE(part);
      // A run from 0 to -1 is empty, so the part that is not under test is passed over.
      std::vector<block_run> only(2, block_run{0, -1, 0});
      only[part] = {0, everything, 0};
      const run_read whole = read_runs(source, plan, only, 1, 0);
      ASSERT_FALSE(whole.blocks.empty());
      // The cuts cover the edges: 0 leaves the first run empty, the header's range and the one
      // after it lie where data begins, and the last three are at the end of the text and past it.
      for (const std::int64_t cut : {std::int64_t{0}, header_range, header_range + 1, ranges / 3, ranges / 2,
                                     ranges - 1, ranges, ranges + 5}) {
        for (int threads : {1, 3}) {
          SCOPED_TRACE(testing::Message() << "cut " << cut << ", threads " << threads);
          // Before the cut, then from it, told the lines before it.
          only[part] = {0, cut - 1, 0};
          const run_read before = read_runs(source, plan, only, threads, 0);
          // The second run cannot know how many lines came before its first range, so it is told:
          // the line where the data begins plus the lines that the first run counted.
          only[part] = {cut, everything, plan.parts[part].data_line + before.counts.lines[part]};
          // The row number goes on from the rows that the first run kept, so the joined blocks
          // carry the numbers of a whole pass.
          const run_read after = read_runs(source, plan, only, threads, before.counts.rows);
          std::vector<recording_sink::seen> blocks = before.blocks;
          blocks.insert(blocks.end(), after.blocks.begin(), after.blocks.end());
          EXPECT_EQ(blocks, whole.blocks);
          std::vector<double> y = before.y;
          y.insert(y.end(), after.y.begin(), after.y.end());
          EXPECT_EQ(bits(y), bits(whole.y));
          EXPECT_EQ(before.counts.rows + after.counts.rows, whole.counts.rows);
          EXPECT_EQ(before.counts.dropped + after.counts.dropped, whole.counts.dropped);
          EXPECT_EQ(before.counts.lines[part] + after.counts.lines[part], whole.counts.lines[part]);
          // The part with the empty run has no lines counted.
          EXPECT_EQ(after.counts.lines[1 - part], 0);
        }
      }
    }
  }
}

TEST(RowPass, AFaultInARunIsNamedByTheLineItsRunIsTold)
{
  std::string text = numbered_rows(0, 200);
  // The replaced text runs into the old value, giving the field oops33.400000, which is not a
  // number.
  text.replace(text.find("\nr120,") + 1, 5, "r120,oops");
  const temp_file file(text, "data.csv");
  const text_source source = text_source::of_paths({file.path()});
  const read_plan plan = settle_read_plan(source, dropping(1, 64));
  // The range after the one where row 100 begins. Row 120 lies hundreds of bytes further on, so
  // the bad field is read by the second run.
  const std::int64_t cut = static_cast<std::int64_t>(text.find("\nr100,") / 64) + 1;
  const run_read before = read_runs(source, plan, {{0, cut - 1, 0}}, 2, 0);
  const std::int64_t first_line = plan.parts[0].data_line + before.counts.lines[0];
  // The two messages must be the same text, line number included, as the whole pass counts from
  // the start and the run from first_line.
  EXPECT_EQ(error_of([&] { read_runs(source, plan, {{cut, std::numeric_limits<std::int64_t>::max(), first_line}}, 2,
                                     before.counts.rows); }),
            error_of([&] { read_runs(source, plan, {}, 2, 0); }));
  // A run of no rows is no fault.
  EXPECT_EQ(read_runs(source, plan, {{0, -1, 0}}, 1, 0).counts.rows, 0);
}

// A text made on the fly: `rows` lines "1\n", read in pieces of any size.
text_source generated_ones(std::int64_t rows)
{
  text_source::part part{"generated", static_cast<std::uint64_t>(rows) * 2, [rows] {
                           // Each opening gets a position of its own, so a later pass starts again
                           // at the first byte. It is shared so that copies of the returned
                           // function go on from one place.
                           auto at = std::make_shared<std::uint64_t>(0);
                           return read_function([rows, at](char* into, std::size_t size) {
                             // Two bytes a row. Once none are left n is 0, which tells the reader
                             // that the text has ended.
                             const std::uint64_t left = static_cast<std::uint64_t>(rows) * 2 - *at;
                             const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
                             // Even positions hold the digit and odd ones the line break, counted
                             // from the start of the text, so a piece may begin in the middle of a
                             // row.
                             for (std::size_t i = 0; i < n; ++i) into[i] = (*at + i) % 2 ? '\n' : '1';
                             *at += n;
                             return n;
                           });
                         }};
  return text_source::of_parts({part});
}

class counting_sink final : public row_sink {
 public:
  tasks open_block(const row_block& block) override
  {
    // A gap, an overlap or a block out of order shows here as a first row that is not the one
    // expected next. A pass that starts at another row needs next_row set to it beforehand.
    EXPECT_EQ(block.first_row, next_row);
    next_row = block.first_row + block.rows;
    // No tasks are asked for: opening the blocks is enough to follow the row numbers.
    return {};
  }
  void run_task(const row_block&, std::size_t) override {}
  std::int64_t next_row = 0;
};

TEST(RowPass, RowNumbersPastThirtyTwoBitsDoNotOverflow)
{
  // The rows of a source that follow 2^31 + 1000 - 5000 rows read elsewhere: numbered
  // past 2^31 without a wrap.
  constexpr std::int64_t before = (std::int64_t{1} << 31) + 1000 - 5000;
  const text_source source = generated_ones(5000);
  delimited_options options;
  options.block_bytes = 1000;
  const read_plan plan = settle_read_plan(source, options);
  counting_sink sink;
  sink.next_row = before;
  pass_options pass;
  pass.threads = 3;
  pass.first_row = before;
  const pass_counts counts = read_rows(source, plan, sink, pass);
  EXPECT_EQ(counts.rows, 5000);
  EXPECT_EQ(sink.next_row, (std::int64_t{1} << 31) + 1000);
  // Byte ranges of a part of more than 2^32 bytes.
  EXPECT_EQ(block_of(std::uint64_t{5} << 32, 4 << 20), std::int64_t{5} << 10);

  // Loading into memory refuses what an int cannot index, naming the source.
  data_set_sink memory(plan, 1, "big.csv");
  // First row 2147483637 and 11 rows make 2147483648, one more than an int holds. The block has no
  // pieces because it must be refused when it is opened, before any row is copied.
  const row_block past{0, 0, std::numeric_limits<std::int32_t>::max() - 10, 11, 1, {}};
  EXPECT_EQ(error_of([&] { memory.open_block(past); }),
            "big.csv: more rows than a data set in memory holds (2147483648 rows or more of 0 values; at most "
            "2147483647 values and as many rows)");
}

// Nanoseconds, set by the tests, so that times and rates come out exactly.
std::int64_t fake_now = 0;
std::int64_t fake_clock() { return fake_now; }

TEST(PassProgress, ShowsThePassOfTheRunOnlyAfterASecondWithItsRateAndClearsItsLine)
{
  std::ostringstream out;
  fake_now = 0;
  {
    pass_progress bar(out, progress_style::bar, 3, "subsample_fit: ", fake_clock);
    bar.start_pass("full", "Gram sums");
    fake_now = 1'000'000'000;
    // The first pass reads its 2 GB in one second; the rate and the time left below count it in.
    bar.bytes_read(2'000'000'000, 2'000'000'000);
    // Empties what the first pass has written, so the check below is about the second one alone.
    out.str("");
    bar.start_pass("full", "residuals");
    // 0.9 seconds into the second pass, although 1.9 into the run: the wait of a second is counted
    // from the start of the pass.
    fake_now = 1'900'000'000;
    bar.bytes_read(100, 2'000'000'000);
    EXPECT_EQ(out.str(), "");  // a pass under a second says nothing
    fake_now = 2'500'000'000;
    // A quarter of the pass fills six cells of the bar. The 3.5 GB left at 1 GB a second take 3.5
    // seconds, shown as 0:04.
    bar.bytes_read(500'000'000, 2'000'000'000);
    // 2.5 GB in 2.5 s; 1.5 GB of this pass and 2 GB of the last left.
    EXPECT_EQ(out.str(), "\r\033[Kfull: pass 2/3 (residuals) [######..................] 0.50 of 2.00 GB, 1.00 GB/s, "
                         "0:02 elapsed, 0:04 left");
    // 0.05 seconds after the last drawing, too soon for another, so 0.60 must not appear.
    fake_now = 2'550'000'000;
    bar.bytes_read(600'000'000, 2'000'000'000);  // not ten times a second
    EXPECT_EQ(out.str().find("0.60"), std::string::npos);
  }
  // Checked after the inner scope because it is the destructor that clears the line: back to its
  // start, then erase to its end.
  EXPECT_TRUE(out.str().ends_with("\r\033[K"));  // cleared when it goes

  std::ostringstream quiet;
  pass_progress off(quiet, progress_style::none, 1, "", fake_clock);
  off.start_pass("", "reading");
  // Far beyond any waiting time, so the silence comes from the style and not from the clock.
  fake_now = 100'000'000'000;
  off.bytes_read(1, 2);
  off.clear();
  EXPECT_EQ(quiet.str(), "");
}

TEST(PassProgress, InALogWritesALineOnlyEveryTenSeconds)
{
  std::ostringstream log;
  fake_now = 0;
  pass_progress lines(log, progress_style::lines, 1, "subsample_fit: ", fake_clock);
  lines.start_pass("uniform", "drawing");
  // Told every five seconds, written at 10 and 20. At 10 seconds 0.4 GB give 0.04 GB a second, and
  // the 0.6 GB left take 15 seconds; at 20 seconds the 0.2 GB left take 5.
  const std::pair<std::int64_t, std::uint64_t> told[] = {
      {5'000'000'000, 100'000'000}, {10'000'000'000, 400'000'000}, {15'000'000'000, 600'000'000},
      {20'000'000'000, 800'000'000}};
  for (const auto& [now, read] : told) {
    fake_now = now;
    lines.bytes_read(read, 1'000'000'000);
  }
  EXPECT_EQ(log.str(),
            "subsample_fit: uniform: pass 1/1 (drawing), 0.40 of 1.00 GB, 0.04 GB/s, 0:10 elapsed, 0:15 left\n"
            "subsample_fit: uniform: pass 1/1 (drawing), 0.80 of 1.00 GB, 0.04 GB/s, 0:20 elapsed, 0:05 left\n");
  lines.clear();  // a log keeps its lines
  EXPECT_TRUE(log.str().ends_with("left\n"));
}

TEST(PassProgress, APassTellsTheBytesItHasReadUpToTheWhole)
{
  const std::string text = numbered_rows(0, 2000);
  const text_source source = text_source::of_text(text, "t.csv");
  const read_plan plan = settle_read_plan(source, dropping(1, 1000));
  for (int threads : {1, 3}) {
    std::vector<std::uint64_t> told;
    pass_options pass;
    pass.threads = threads;
    // Pushes without a lock, so the callback relies on being called by one thread at a time, also
    // when three threads read.
    pass.progress = [&](std::uint64_t read, std::uint64_t total) {
      EXPECT_EQ(total, text.size());
      told.push_back(read);
    };
    counting_sink sink;
    read_rows(source, plan, sink, pass);
    ASSERT_FALSE(told.empty());
    // Threads may finish their ranges in another order, yet the bytes told must not go back.
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    // The last call tells the full size, header included, so a progress bar ends full.
    EXPECT_EQ(told.back(), text.size());
  }
}

}  // namespace

TEST(RowPass, ACountOnlyPassCountsTheRowsAndLinesOfAWholeOne)
{
  // Blank lines before and after the rows, a quoted field, rows of many lengths.
  std::string text = "\n\nid,y,x1,x2\n";
  // The last field grows from 1 to 13 digits, so the row starts fall at changing places in the
  // blocks of 997 bytes.
  for (int i = 0; i < 3000; ++i)
    text += "r" + std::to_string(i) + "," + std::to_string(i * 0.37) + ",\"" + std::to_string(i % 7) + "\"," +
            std::string(static_cast<std::size_t>(i % 13 + 1), '1') + "\n";
  text += "\n\n";
  const text_source source = text_source::of_text(text, "t.csv");
  delimited_options options;
  options.block_bytes = 997;
  options.response = "y";
  options.predictors = {"x1", "x2"};
  const read_plan plan = settle_read_plan(source, options);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // Two sinks, because each one follows the row numbers from 0 by itself.
    counting_sink whole, counted;
    pass_options pass;
    pass.threads = threads;
    const pass_counts expected = read_rows(source, plan, whole, pass);
    // The other options stay as they were, so any difference comes from counting alone.
    pass.count_only = true;
    const pass_counts counts = read_rows(source, plan, counted, pass);
    EXPECT_EQ(counts.rows, expected.rows);
    EXPECT_EQ(counts.rows, 3000);
    // Compares the line counts of the parts, which a later run needs to name the right line in an
    // error.
    EXPECT_EQ(counts.lines, expected.lines);
    EXPECT_EQ(counts.blocks, expected.blocks);
  }
}

TEST(TextSource, AnOutputIsTheInputThatIsTheSameFileWhateverItsName)
{
  const temp_file data("y,x\n1,2\n", "data.csv");
  const std::string d = data.directory();
  std::filesystem::create_directory(d + "/parts");
  for (const char* part : {"/parts/part-00000.csv", "/parts/part-00001.csv", "/parts/_SUCCESS", "/parts/.hidden.csv"})
    std::ofstream(d + part) << "y,x\n3,4\n";
  // Three ways to a second name: the symbolic and the hard link lead to the same file, while the
  // copy has equal bytes but is another file and must not match.
  std::filesystem::create_symlink(data.path(), d + "/link.csv");
  std::filesystem::create_hard_link(d + "/parts/part-00001.csv", d + "/hard.csv");
  std::filesystem::copy_file(data.path(), d + "/copy.csv");
  const std::string file = data.path(), parts = d + "/parts";
  const struct {
    std::string output;
    std::vector<std::string> inputs;
    // The path returned is the input as it was given or found in its directory, not the output's
    // name for it.
    std::string input;  // "" for none
  } cases[] = {
      {file, {file}, file},
      {d + "/./data.csv", {file}, file},
      {d + "/link.csv", {file}, file},
      {file, {d + "/link.csv"}, d + "/link.csv"},
      {parts + "/part-00001.csv", {parts}, parts + "/part-00001.csv"},
      {d + "/hard.csv", {"-", file, parts}, parts + "/part-00001.csv"},
      {file, {parts, file}, file},
      {d + "/copy.csv", {file, parts}, ""},
      {parts + "/_SUCCESS", {parts}, ""},
      {parts + "/.hidden.csv", {parts}, ""},
      {d + "/new.csv", {file, parts}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // An input "-" has no path to compare and is passed over. A file that a directory read leaves
    // out, such as _SUCCESS, is no input, and an output that does not exist yet matches none.
    EXPECT_EQ(input_file_at(c.output, c.inputs), c.input);
  }
  // A new file in a directory of parts would be read as one next time.
  std::filesystem::create_directory_symlink(parts, d + "/parts-link");
  const struct {
    std::string output;
    std::vector<std::string> inputs;
    std::string directory;  // "" for none
  } folders[] = {
      {parts + "/results.csv", {parts}, parts},
      {d + "/parts-link/results.csv", {file, parts}, parts},
      {parts + "/results.csv", {d + "/parts-link"}, d + "/parts-link"},
      {d + "/results.csv", {file, parts}, ""},
      {"results.csv", {parts}, ""},
  };
  for (const auto& c : folders) {
    SCOPED_TRACE(c.output);
    // The folder is matched by what it is, so a link to it counts on either side, and the answer
    // is spelled as the input was.
    EXPECT_EQ(input_directory_holding(c.output, c.inputs), c.directory);
  }
}

namespace {

// Returns nothing because the ASSERT macros need a void function. A failed one leaves this helper
// only, and the calling test goes on.
void write_gzip(const std::string& path, const std::string& text)
{
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

}  // namespace

TEST(TextSource, FoldersInADirectoryAreReadWhereTheirNamesFall)
{
  const temp_file whole(numbered_rows(0, 400), "whole.csv");
  const std::string dir = whole.directory() + "/parts";
  // The folder b sorts between a.csv and c.csv, and inside it inner sorts between 1.csv and z.csv.
  // Read in that order the pieces are rows 0 to 99, 100 to 149, 150 to 199, 200 to 299 and 300 to
  // 399.
  std::filesystem::create_directories(dir + "/b/inner");
  write_file(dir + "/a.csv", numbered_rows(0, 100));
  write_file(dir + "/b/1.csv", numbered_rows(100, 50));
  write_file(dir + "/b/inner/x.csv", numbered_rows(150, 50));
  write_file(dir + "/b/z.csv", numbered_rows(200, 100));
  write_file(dir + "/c.csv", numbered_rows(300, 100));
  std::filesystem::create_directory(dir + "/_temporary");
  // Its header would be refused if the folder were read, so the test also shows that names
  // beginning with an underscore are passed over for folders.
  write_file(dir + "/_temporary/old.csv", "not,a,part\n");
  const delimited_data expected = read_delimited(whole.path(), dropping(1, 0));
  for (int threads : {1, 4}) expect_same_rows(read_delimited(dir, dropping(threads, 300)), expected);
  // Counts files and not folders: a.csv, the three under b, and c.csv.
  EXPECT_EQ(text_source::of_paths({dir}).parts(), 5u);
  // An output in a folder of it would be read as a part the next time.
  EXPECT_EQ(input_directory_holding(dir + "/b/inner/results.csv", {dir}), dir);
}

TEST(TextSource, WhatADirectoryHoldsThatIsNoPartIsRefusedNamingIt)
{
  const temp_file first(numbered_rows(0, 5), "part-00000.csv");
  const std::string dir = first.directory();
  const struct {
    // Puts one thing into the directory that cannot be read as a part. The cases are closures
    // because each must act after the previous one has been cleared away.
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {[&] {
         std::filesystem::create_directory(dir + "/a=1");
         std::filesystem::create_directory(dir + "/a=2");
         write_file(dir + "/a=1/part-00000.csv", numbered_rows(5, 5));
       },
       dir + ": holds partition folders named key=value (a=1, a=2), whose names hold a column that their files do "
             "not; give the folders themselves as the data, or move their files into folders without '=' in their "
             "names"},
      {[&] { std::filesystem::create_symlink(dir + "/gone.csv", dir + "/part-00001.csv"); },
       dir + "/part-00001.csv: a symbolic link to " + dir + "/gone.csv, which does not exist"},
      {[&] { ASSERT_EQ(mkfifo((dir + "/part-00001.csv").c_str(), 0600), 0); },
       dir + "/part-00001.csv: neither a file nor a folder, in a directory read as parts"},
      {[&] { std::filesystem::create_directory_symlink(dir, dir + "/loop"); },
       dir + "/loop: a link to a folder it is in; its parts would be read for ever"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Leaves the one good part, so the error can come only from what the case adds. remove_all
    // takes away a symbolic link itself and does not follow it.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename() != "part-00000.csv") std::filesystem::remove_all(entry.path());
    c.make();
    EXPECT_EQ(error_of([&] { read_delimited(dir, dropping(2, 0)); }), c.error);
  }
  // The partition folders given themselves are read as parts.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename() != "part-00000.csv") std::filesystem::remove_all(entry.path());
  std::filesystem::create_directory(dir + "/a=1");
  write_file(dir + "/a=1/part-00000.csv", numbered_rows(5, 5));
  const delimited_data partition = read_delimited(dir + "/a=1", dropping(1, 0));
  // Rows 5 to 9 are read, of which row 5 has NA and is dropped, so the sum and not n is 5.
  EXPECT_EQ(partition.data.n + partition.dropped_rows, 5);
}

TEST(TextSource, PartsCutFromAFileAfterItsHeaderAreReadAsRowsAndSaidSo)
{
  const std::string text = numbered_rows(0, 600);
  const temp_file whole(text, "whole.csv");
  const std::string dir = whole.directory() + "/split";
  std::filesystem::create_directory(dir);
  // Cut at line breaks as split -l does: the header in the first part only, the last
  // part one row.
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    // The first two cuts fall at the first line break after a third and two thirds of the text.
    // The third is the break before the last row, found by searching back from size() - 2 so that
    // the final break is not taken.
    const std::size_t stop = part == 3 ? text.size() : part == 2 ? text.find_last_of('\n', text.size() - 2) + 1
                                                                 : text.find('\n', text.size() * (part + 1) / 3) + 1;
    write_file(dir + "/x" + std::string(1, static_cast<char>('a' + part)), text.substr(at, stop - at));
    at = stop;
  }
  const delimited_data expected = read_delimited(whole.path(), dropping(1, 0));
  for (int threads : {1, 4}) {
    const delimited_data read = read_delimited(dir, dropping(threads, 500));
    expect_same_rows(read, expected);
    // xb, xc and xd begin with a row. The notice says so because a first line taken as data could
    // also be a header that was not recognised.
    EXPECT_EQ(read.notices, std::vector<std::string>{dir + "/xa: the header is in the first part only; 3 parts (" +
                                                     dir + "/xb the first) begin with a data row, read as one"});
  }
  // A part that begins with another header is still refused.
  write_file(dir + "/xc", "id,y,x1,x3\n" + numbered_rows(0, 3, false));
  EXPECT_EQ(error_of([&] { read_delimited(dir, dropping(2, 0)); }),
            dir + "/xc: its header (id,y,x1,x3) is not the header of " + dir +
                "/xa (id,y,x1,x2); the parts of a data set share one header");
}

TEST(RowPass, ADirectoryOfGzipPartsGivesTheConcatenatedFilesBitsOnAnyThreads)
{
  std::string text;
  const temp_file whole("", "whole.csv");
  const std::string dir = whole.directory() + "/gz";
  std::filesystem::create_directory(dir);
  for (int part = 0; part < 9; ++part) {
    // The parts have from 150 to 446 rows, so decompressing them takes unequal time, and only the
    // first has a header. Some row names occur twice, which does no harm as the id column is not
    // read.
    const std::string rows = numbered_rows(part * 300, 150 + part * 37, part == 0);
    text += rows;
    write_gzip(dir + "/part-0000" + std::to_string(part) + ".csv.gz", rows);
  }
  // Written after the loop, when the text of all nine parts is known.
  write_file(whole.path(), text);
  const text_source parts = text_source::of_paths({dir});
  // Settled once and used for all the passes below, so the block boundaries are the same whatever
  // the number of threads.
  const read_plan plan = settle_read_plan(parts, dropping(1, 1000));
  recording_sink one;
  pass_options single;
  read_rows(parts, plan, one, single);
  const delimited_data expected = read_delimited(whole.path(), dropping(1, 1000));
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    expect_same_rows(read_delimited(dir, dropping(threads, 1000)), expected);
    recording_sink sink;
    pass_options pass;
    pass.threads = threads;
    read_rows(parts, plan, sink, pass);
    // Parts may be ready in another order than they are listed, but the sink must see the blocks
    // as on one thread.
    EXPECT_EQ(sink.blocks, one.blocks);
    EXPECT_EQ(bits(sink.y), bits(one.y));
  }
  // A part found corrupt while decompressed ahead is named.
  const std::string path = dir + "/part-00005.csv.gz";
  std::string bytes;
  {
    // The inner scope closes the file before it is written again.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The changed bytes lie past the gzip header, so the file still looks like gzip and the damage
  // shows up only as it is decompressed.
  for (std::size_t i = 40; i < 80; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x33);
  write_file(path, bytes);
  for (int threads : {1, 8}) {
    recording_sink sink;
    pass_options pass;
    pass.threads = threads;
    // The path is the sixth of nine parts, so naming the first part, or the one being delivered at
    // that moment, would not pass.
    EXPECT_TRUE(error_of([&] { read_rows(parts, plan, sink, pass); }).starts_with(path + ":")) << threads;
  }
}

TEST(TextSource, ZstdOrBzip2OnStandardInputIsRefusedNamingThePipe)
{
  const struct {
    std::string start;
    std::string tool;
  } cases[] = {{std::string("\x28\xb5\x2f\xfd\x24\x10", 6), "zstd"}, {"BZh91AY&SY", "bzip2"}};
  for (const auto& c : cases) {
    // Little more than 100 bytes, which fit in a pipe at once, so the writing thread ends even
    // though the reader gives up at the first bytes.
    piped_standard_input input(c.start + std::string(100, 'x'));
    const text_source source = text_source::of_paths({"-"});
    // Refused while the plan is settled, before any row is read or a sink is needed.
    EXPECT_EQ(error_of([&] { settle_read_plan(source, dropping(1, 0)); }),
              "standard input: " + c.tool + "-compressed, which is read from a file only; give the file as the data, "
                                            "or decompress it into the pipe (" + c.tool + " -dc FILE | ...)");
  }
}
