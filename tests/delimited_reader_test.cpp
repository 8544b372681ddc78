#include "io/delimited_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

using test_support::bits;
using test_support::temp_file;

namespace {

struct read_case {
  const char* what;
  std::string text;
  std::function<void(delimited_options&)> set;  // options other than the defaults
  std::string response_name;
  std::vector<std::string> predictor_names;
  std::vector<double> y;
  std::vector<double> x;  // row-major
  long long dropped;
  char separator;
  bool header;
};

void no_options(delimited_options&) {}

TEST(ReadDelimited, ReadsTheFilesCommonWritersWrite)
{
  const double inf = HUGE_VAL;
  const std::vector<read_case> cases = {
      {"R write.csv with row names", "\"\",\"y\",\"x1\",\"x2\"\n\"1\",1.5,2,-3\n\"2\",0.25,1e3,4\n", no_options, "y",
       {"x1", "x2"}, {1.5, 0.25}, {2, -3, 1000, 4}, 0, ',', true},
      {"pandas to_csv", ",y,x1\n0,1.5,2\n1,3,4\n", no_options, "y", {"x1"}, {1.5, 3}, {2, 4}, 0, ',', true},
      {"TSV with a quoted header", "\"y\"\t\"x one\"\t\"x \"\"two\"\"\"\n1\t2\t3\n", no_options, "y",
       {"x one", "x \"two\""}, {1}, {2, 3}, 0, '\t', true},
      {"semicolons, CRLF and a byte order mark", "\xEF\xBB\xBFy;x\r\n1;2\r\n3;4", no_options, "y", {"x"}, {1, 3},
       {2, 4}, 0, ';', true},
      {"blank-separated with blank lines", "  y   x\n\n 1\t2 \r\n\n3 4\n\n", no_options, "y", {"x"}, {1, 3}, {2, 4}, 0,
       ' ', true},
      {"R write.table with row names", "\"y\" \"x\"\n\"a\" 1 2\n\"b\" 3 4\n", no_options, "y", {"x"}, {1, 3}, {2, 4}, 0,
       ' ', true},
      {"padded and quoted numbers", "y , x\n 1 ,\" 2 \"\n\"-3\",+4\n", no_options, "y", {"x"}, {1, -3}, {2, 4}, 0, ',',
       true},
      {"an unused text column", "id,y,x\nabc,1,2\n\"d,\"\"e\"\"\",3,4\n",
       [](delimited_options& o) {
         o.response = "y";
         o.predictors = {"x"};
       },
       "y", {"x"}, {1, 3}, {2, 4}, 0, ',', true},
      {"infinities", "y,x\nInf,-inf\n+1,Infinity\n", no_options, "y", {"x"}, {inf, 1}, {-inf, inf}, 0, ',', true},
      {"missing values of each kind dropped and counted", "y,x\n1,NA\nNaN,2\n3,\n4,nan\n\"NA\",5\n5,6\n-999,7\n",
       [](delimited_options& o) {
         o.drop_missing = true;
         o.missing_tokens = {"-999"};
       },
       "y", {"x"}, {5}, {6}, 6, ',', true},
      {"a missing value in an unused column", "y,x,z\n1,2,NA\n", [](delimited_options& o) { o.predictors = {"x"}; },
       "y", {"x"}, {1}, {2}, 0, ',', true},
      {"no header, no final line break", "1,2\n3,4", no_options, "y", {"x1"}, {1, 3}, {2, 4}, 0, ',', false},
      {"columns chosen by number without a header", "1,2,3\n4,5,6\n",
       [](delimited_options& o) {
         o.response = "3";
         o.predictors = {"1"};
       },
       "V3", {"V1"}, {3, 6}, {1, 4}, 0, ',', false},
      {"a header name of digits is a name first", "1,2,y\n5,6,7\n",
       [](delimited_options& o) {
         o.response = "3";
         o.predictors = {"2", "1"};
       },
       "y", {"2", "1"}, {7}, {6, 5}, 0, ',', true},
      {"predictors in the order given", "y,a,b,c\n1,2,3,4\n", [](delimited_options& o) { o.predictors = {"c", "a"}; },
       "y", {"c", "a"}, {1}, {4, 2}, 0, ',', true},
      {"a response chosen by name, the rest predictors", "a,y,b\n1,2,3\n", [](delimited_options& o) { o.response = "y"; },
       "y", {"a", "b"}, {2}, {1, 3}, 0, ',', true},
      {"one column with a blank line dropped", "y\n1\n\n2\n\n\n", [](delimited_options& o) { o.drop_missing = true; },
       "y", {}, {1, 2}, {}, 1, ',', true},
      {"a forced header and separator", "1;2\n3;4\n",
       [](delimited_options& o) {
         o.header = true;
         o.separator = ';';
       },
       "1", {"2"}, {3}, {4}, 0, ';', true},
      {"blank lines before the first row and after the last", "\n\ny,x\n\n1,2\n3,4\n\n\n", no_options, "y", {"x"},
       {1, 3}, {2, 4}, 0, ',', true},
      {"more blank lines at the start than the sample holds", " \n\n\t\n\ny,x\n1,2\n",
       [](delimited_options& o) { o.sample_bytes = 3; }, "y", {"x"}, {1}, {2}, 0, ',', true},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    delimited_options options;
    c.set(options);
    const delimited_data d = parse_delimited(c.text, options);
    EXPECT_EQ(d.response_name, c.response_name);
    EXPECT_EQ(d.predictor_names, c.predictor_names);
    EXPECT_EQ(d.data.n, static_cast<int>(c.y.size()));
    EXPECT_EQ(d.data.p, static_cast<int>(c.predictor_names.size()));
    EXPECT_EQ(bits(d.data.y), bits(c.y));
    EXPECT_EQ(bits(d.data.X.entries), bits(c.x));
    EXPECT_EQ(d.dropped_rows, c.dropped);
    EXPECT_EQ(d.separator, c.separator);
    EXPECT_EQ(d.header, c.header);
  }
}

struct error_case {
  const char* what;
  std::string text;
  std::function<void(delimited_options&)> set;
  std::string message;
};

std::string error_of(const std::string& text, const delimited_options& options, const std::string& name = "data.csv")
{
  try {
    parse_delimited(text, options, name);
  } catch (const data_file_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(ReadDelimited, NamesTheFileLineColumnAndProblemOfEveryFault)
{
  const std::vector<error_case> cases = {
      {"text in a used column", "y,x\n1,2\n1,abc\n", no_options,
       "data.csv:3: column 'x' (column 2) holds 'abc', which is not a number; a column of text cannot be the response "
       "or a predictor"},
      {"long text is cut", "x,y\n1," + std::string(50, 'a') + "\n", [](delimited_options& o) { o.response = "y"; },
       "data.csv:2: column 'y' (column 2) holds '" + std::string(40, 'a') +
           "...', which is not a number; a column of text cannot be the response or a predictor"},
      {"hex is not a number", "1\n0x1p3\n", no_options,
       "data.csv:2: column 1 holds '0x1p3', which is not a number; a column of text cannot be the response or a predictor"},
      {"a value too large", "y\n1e999\n", no_options,
       "data.csv:2: column 'y' (column 1) holds '1e999', which is out of the range of a double"},
      {"a missing value", "y,x\n1,NA\n", no_options,
       "data.csv:2: column 'x' (column 2) holds a missing value ('NA'); with --missing drop such rows are left out"},
      {"an empty field", "y\tx\n\t1\n", no_options,
       "data.csv:2: column 'y' (column 1) holds a missing value (an empty field); with --missing drop such rows are left "
       "out"},
      {"a blank line in one column", "y\n1\n\n2\n", no_options,
       "data.csv:3: column 'y' (column 1) holds a missing value (an empty field); with --missing drop such rows are left "
       "out"},
      {"too few fields", "y,x,z\n1,2,3\n4,5\n", no_options, "data.csv:3: 2 fields on this line, but the header has 3"},
      {"too many fields", "1,2\n3,4,\"5,6\"\n", no_options, "data.csv:2: 3 fields on this line, but the first line has 2"},
      {"rows of blanks not one per line", "1 2 3\n4 5\n6\n", no_options,
       "data.csv:2: 2 fields on this line, but the first line has 3; a file whose rows are not one per line needs "
       "--predictors"},
      {"a header short of the row names", "y,x\na,1,2\nb,3\n", no_options,
       "data.csv:3: 2 fields on this line, but rows have 3: a row name and the header's 2"},
      {"a blank line between rows", "y,x\n1,2\n\n3,4\n", no_options,
       "data.csv:3: a blank line between rows of 2 fields (blank lines are passed over only before the first row and "
       "after the last)"},
      {"a quoted line break", "y,x\n1,2\n3,\"4\n5\"\n", no_options,
       "data.csv:3: a quoted field in column 'x' (column 2) is not closed on its line; fields that span lines are not read"},
      {"a quoted line break in an unused column", "y,x,z\n1,2,\"a\nb\"\n", [](delimited_options& o) { o.predictors = {"x"}; },
       "data.csv:2: a quoted field in column 'z' (column 3) is not closed on its line; fields that span lines are not "
       "read"},
      {"text after a closing quote", "y,x\n1,\"2\"3\n", no_options,
       "data.csv:2: text follows the closing quote of a quoted field in column 'x' (column 2)"},
      {"a header and no rows", "y,x\n\n", no_options, "data.csv: a header line, but no data rows"},
      {"an empty file", "", no_options, "data.csv: the file is empty"},
      {"a byte order mark alone", "\xEF\xBB\xBF", no_options, "data.csv: the file is empty"},
      {"blank lines alone", "\n \n", no_options, "data.csv: the file holds no rows, only blank lines"},
      {"an unknown name", "y,x1,x2\n1,2,3\n", [](delimited_options& o) { o.predictors = {"x1", "z"}; },
       "data.csv: no column is named 'z'; the header names y, x1, x2"},
      {"a name without a header", "1,2\n", [](delimited_options& o) { o.response = "y"; },
       "data.csv: no column is named 'y'; the file has no header, so columns are chosen by number, 1 to 2"},
      {"a column number past the last", "y,x\n1,2\n", [](delimited_options& o) { o.predictors = {"3"}; },
       "data.csv: there is no column 3; the file has 2 columns"},
      {"a column chosen twice", "y,x\n1,2\n", [](delimited_options& o) { o.predictors = {"x", "2"}; },
       "data.csv: column 'x' (column 2) is chosen twice"},
      {"the response as a predictor", "y,x\n1,2\n", [](delimited_options& o) { o.predictors = {"y"}; },
       "data.csv: column 'y' (column 1) is both the response and a predictor"},
      {"a name two columns share", "y,x,x\n1,2,3\n", [](delimited_options& o) { o.predictors = {"x"}; },
       "data.csv: 2 columns are named 'x' (columns 2 and 3); choose one by number"},
      {"the first fault of a row wins", "y,x,z\n1,NA,abc\n", [](delimited_options& o) { o.drop_missing = true; },
       "data.csv:2: column 'z' (column 3) holds 'abc', which is not a number; a column of text cannot be the response "
       "or a predictor"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    delimited_options options;
    c.set(options);
    EXPECT_EQ(error_of(c.text, options), c.message);
  }
}

TEST(ReadDelimited, NumbersAreStrtodsBitForBit)
{
  const std::vector<std::string> texts = {
      "2.2250738585072011e-308", "2.2250738585072012e-308", "4.9406564584124654e-324", "2.4703282292062328e-324",
      "1e-400", "-1e-400", "9007199254740993", "1.00000000000000011102230246251565404236316680908203125",
      "0.1", "123456789012345678901234567890e-30", "1.7976931348623157e308", "+0.5", ".5", "5.", "-0",
      "7.0420557077594588669468784357561207962098443483187940792729600000e+59", "0.000000000000000000000000000000001",
      "179769313486231580793728971405301e276", "-2.5E-3"};
  std::string text;
  for (const std::string& t : texts) text += t + "\n";
  const delimited_data d = parse_delimited(text, {});
  ASSERT_EQ(d.data.n, static_cast<int>(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(bits(d.data.y[i]), bits(std::strtod(texts[i].c_str(), nullptr))) << texts[i];
}

// A file of many blocks: numbers written in several ways, quoted fields with separators
// and doubled quotes here and there, a text column that is not used, CRLF on some lines.
std::string many_lines(int rows)
{
  std::string text = "id,y,\"x,1\",x2,note\n";
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  char number[40];
  for (int i = 0; i < rows; ++i) {
    text += "r" + std::to_string(i) + ",";
    for (int j = 0; j < 3; ++j) {
      const double v = (static_cast<double>(next()) / 9007199254740992.0 - 0.5) * (j == 2 ? 1e-3 : 100.0);
      const char* end = std::to_chars(number, number + sizeof number, v).ptr;
      std::string field(static_cast<const char*>(number), end);
      if (next() % 7 == 0) field = "\"" + field + "\"";
      if (next() % 11 == 0) field = " " + field + " ";
      text += field + ",";
    }
    text += next() % 5 == 0 ? "\"a, \"\"quoted\"\" note\"" : "plain";
    text += next() % 3 == 0 ? "\r\n" : "\n";
  }
  return text;
}

delimited_options chosen_columns(int threads, std::size_t block, std::size_t sample = 64 << 10)
{
  delimited_options o;
  o.sample_bytes = sample;
  o.response = "y";
  o.predictors = {"x2", "x,1"};
  o.threads = threads;
  o.block_bytes = block;
  return o;
}

TEST(ReadDelimited, ManyBlocksOnAnyNumberOfThreadsGiveTheSameDataSet)
{
  const std::string text = many_lines(3000);
  const temp_file file(text, "many.csv");
  const delimited_data reference = parse_delimited(text, chosen_columns(1, 0));
  ASSERT_EQ(reference.data.n, 3000);
  ASSERT_EQ(reference.predictor_names, (std::vector<std::string>{"x2", "x,1"}));
  for (const auto& [threads, block] : std::vector<std::pair<int, std::size_t>>{{1, 1000}, {3, 1000}, {4, 97}, {8, 7}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
    const delimited_data d = read_delimited(file.path(), chosen_columns(threads, block, 200));
    EXPECT_EQ(bits(d.data.y), bits(reference.data.y));
    EXPECT_EQ(bits(d.data.X.entries), bits(reference.data.X.entries));
  }
  // Each value is strtod's of its text.
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  for (int i = 0; i < 3000 && std::getline(lines, line); ++i) {
    std::vector<std::string> fields;
    split_line(line, ',', fields);
    ASSERT_EQ(bits(reference.data.y[i]), bits(std::strtod(fields[1].c_str(), nullptr))) << line;
    ASSERT_EQ(bits(reference.data.X.entries[2 * i + 1]), bits(std::strtod(fields[2].c_str(), nullptr))) << line;
  }
}

TEST(ReadDelimited, TheFirstFaultOfTheFileIsReportedOnAnyNumberOfThreads)
{
  // A quoted line break on line 7001, text in a used column on line 8001, too few
  // fields on line 9001: the first is reported, however the file is cut.
  std::string text = "y,x,z\n";
  for (int line = 2; line <= 10000; ++line) {
    if (line == 7001)
      text += "1,2,\"a\nb\"\n", ++line;
    else if (line == 8001)
      text += "1,abc,3\n";
    else if (line == 9001)
      text += "1,2\n";
    else
      text += std::to_string(line) + ",2.5,\"x,y\"\n";
  }
  const temp_file file(text, "faults.csv");
  const std::string expected = std::string(file.path()) +
                               ":7001: a quoted field in column 'z' (column 3) is not closed on its line; fields that "
                               "span lines are not read";
  for (const auto& [threads, block] : std::vector<std::pair<int, std::size_t>>{{1, 0}, {1, 500}, {4, 500}, {6, 64}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
    delimited_options o;
    o.predictors = {"x"};
    o.threads = threads;
    o.block_bytes = block;
    try {
      read_delimited(file.path(), o);
      ADD_FAILURE() << "no error";
    } catch (const data_file_error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

TEST(ReadDelimited, DropsAndBlankLinesAcrossBlocksAreCountedOnce)
{
  std::string text = "y\n";
  long long missing = 0;
  for (int i = 1; i < 30000; ++i) {
    if (i % 13 == 0) {
      text += i % 2 ? "NA\n" : "\n";
      ++missing;
    } else {
      text += std::to_string(i) + "\n";
    }
  }
  text += "\n\n";  // blank lines at the end are passed over, not dropped
  for (const auto& [threads, block] : std::vector<std::pair<int, std::size_t>>{{1, 0}, {2, 50}, {5, 9}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
    delimited_options o;
    o.drop_missing = true;
    o.threads = threads;
    o.block_bytes = block;
    const delimited_data d = parse_delimited(text, o);
    EXPECT_EQ(d.dropped_rows, missing);
    ASSERT_EQ(d.data.n, 29999 - missing);
    EXPECT_EQ(d.data.y.back(), 29999.0);
  }
}

void write_gzip(const std::string& path, const std::string& text)
{
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

TEST(ReadDelimited, ReadsGzipWhileParsingAndRefusesATruncatedOne)
{
  const std::string text = many_lines(2000);
  const temp_file plain(text, "data.csv");
  const std::string gz_path = plain.directory() + "/data.csv.gz";
  write_gzip(gz_path, text);
  const delimited_data expected = read_delimited(plain.path(), chosen_columns(1, 0));
  const delimited_data d = read_delimited(gz_path, chosen_columns(3, 4096));
  EXPECT_EQ(bits(d.data.y), bits(expected.data.y));
  EXPECT_EQ(bits(d.data.X.entries), bits(expected.data.X.entries));

  // A byte changed in the middle, then the file cut short.
  const auto size = std::filesystem::file_size(gz_path);
  for (const auto& [what, message] :
       std::vector<std::pair<std::string, std::string>>{{"corrupt", "corrupt compressed data (incorrect data check)"},
                                                        {"cut", "the compressed data are cut short (unexpected end of file)"}}) {
    if (what == "corrupt") {
      std::fstream file(gz_path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(size / 2));
      file.put('\x5a');
    } else {
      write_gzip(gz_path, text);
      std::filesystem::resize_file(gz_path, size / 2);
    }
    for (int threads : {1, 3}) {
      SCOPED_TRACE(what + " on " + std::to_string(threads) + " threads");
      try {
        read_delimited(gz_path, chosen_columns(threads, 4096));
        ADD_FAILURE() << "no error";
      } catch (const data_file_error& e) {
        EXPECT_EQ(std::string(e.what()), gz_path + ": " + message);
      }
    }
  }
}

TEST(ReadDelimited, AMissingFileIsNamed)
{
  try {
    read_delimited("/nonexistent/data.csv", {});
    FAIL() << "no error";
  } catch (const data_file_error& e) {
    EXPECT_STREQ(e.what(), "cannot open /nonexistent/data.csv: No such file or directory");
  }
}

}  // namespace
