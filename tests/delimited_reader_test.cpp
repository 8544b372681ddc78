/*
 * Feeds the reader of delimited text with strings and files and checks the values bit by bit, the
 * column names, what it found out about the format, and the exact wording of its errors.
 * parse_delimited takes text in memory and read_delimited takes a path, plain or gzip. Most tests
 * loop over a table whose cases start from default options and change a few. Tests of threads and
 * block sizes compare each way of cutting the text with one expected result, since the cutting
 * must not show. Larger inputs come from generators with fixed seeds, so both sides of a
 * comparison can be built anew.
 */
#include "io/delimited_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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

// Filled by position from the table below. set receives default options and changes what the case
// needs, so a case shows just what is special about it.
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
  // In the first case the empty first name marks a column of row names, which is neither response
  // nor predictor. The matrix is listed row by row: 2, -3 from the first line, then 1000, 4 from
  // the second.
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
         // Columns that are not chosen need not hold numbers. Without this choice the text of id
         // would be read as data and refused.
         o.response = "y";
         o.predictors = {"x"};
       },
       "y", {"x"}, {1, 3}, {2, 4}, 0, ',', true},
      {"infinities and decimals too large dropped and counted, underflow read as zero",
       "y,x,z\nInf,1,0\n1,-inf,0\n2,Infinity,0\n1e999,3,0\n4,-1E999,0\n5,-1e-400,Inf\n",
       [](delimited_options& o) {
         // Five of the six rows go: three for a written infinity, two because 1e999 and -1E999
         // overflow to one. -1e-400 underflows to -0.0 and stays, and the Inf in its row does not
         // count because z is not used.
         o.drop_missing = true;
         o.predictors = {"x"};
       },
       "y", {"x"}, {5}, {-0.0}, 5, ',', true},
      {"infinities in a column not used", "y,x,z\n1,2,Inf\n", [](delimited_options& o) { o.predictors = {"x"}; }, "y",
       {"x"}, {1}, {2}, 0, ',', true},
      {"missing values of each kind dropped and counted", "y,x\n1,NA\nNaN,2\n3,\n4,nan\n\"NA\",5\n5,6\n-999,7\n",
       [](delimited_options& o) {
         // The extra token adds to the usual ones and does not replace them: NA, NaN, an empty
         // field, nan and a quoted NA are still missing, so with -999 six of the seven rows are
         // dropped.
         o.drop_missing = true;
         o.missing_tokens = {"-999"};
       },
       "y", {"x"}, {5}, {6}, 6, ',', true},
      {"a missing value in an unused column", "y,x,z\n1,2,NA\n", [](delimited_options& o) { o.predictors = {"x"}; },
       "y", {"x"}, {1}, {2}, 0, ',', true},
      {"no header, no final line break", "1,2\n3,4", no_options, "y", {"x1"}, {1, 3}, {2, 4}, 0, ',', false},
      {"columns chosen by number without a header", "1,2,3\n4,5,6\n",
       [](delimited_options& o) {
         // Column numbers count from 1. Columns chosen this way in a file without a header are
         // named V and their number, where the default choice names them y and x1.
         o.response = "3";
         o.predictors = {"1"};
       },
       "V3", {"V1"}, {3, 6}, {1, 4}, 0, ',', false},
      {"a header name of digits is a name first", "1,2,y\n5,6,7\n",
       [](delimited_options& o) {
         // No column is called 3, so 3 is taken as a number and gives the third column, y. 2 and 1
         // are names in this header and are matched as names.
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
         // A first line of numbers is otherwise taken as data, as in the case without a header
         // above, so a header of digits has to be asked for.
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
    // New options for every case, so that one case's settings cannot leak into the next.
    delimited_options options;
    c.set(options);
    const delimited_data d = parse_delimited(c.text, options);
    EXPECT_EQ(d.response_name, c.response_name);
    EXPECT_EQ(d.predictor_names, c.predictor_names);
    EXPECT_EQ(d.data.n, static_cast<int>(c.y.size()));
    EXPECT_EQ(d.data.p, static_cast<int>(c.predictor_names.size()));
    // Compared through bits and not by ==, for which -0.0 and 0.0 are equal; the underflow case
    // expects the negative zero.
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

// Gives the message as a string so that a table can hold it. Text that parses gives "no error",
// which then shows up as a plain mismatch. Exceptions of another type pass through and fail the
// test.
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
  // Line numbers start at 1 and count the header and blank lines; a column is given by name and
  // number, or by number alone without a header. Quoted text is cut to 40 characters. In the last
  // case dropping is on, but the missing value does not hide the text in z: a row to be dropped is
  // still checked to its end.
  const std::vector<error_case> cases = {
      {"text in a used column", "y,x\n1,2\n1,abc\n", no_options,
       "data.csv:3: column 'x' (column 2) holds 'abc', which is not a number; a column of text cannot be the response "
       "or a predictor"},
      {"long text is cut", "x,y\n1," + std::string(50, 'a') + "\n", [](delimited_options& o) { o.response = "y"; },
       "data.csv:2: column 'y' (column 2) holds '" + std::string(40, 'a') +
           "...', which is not a number; a column of text cannot be the response or a predictor"},
      {"hex is not a number", "1\n0x1p3\n", no_options,
       "data.csv:2: column 1 holds '0x1p3', which is not a number; a column of text cannot be the response or a predictor"},
      {"an infinity", "y,x\n1,2\n3,-Inf\n", no_options,
       "data.csv:3: column 'x' (column 2) holds '-Inf', which is infinite; with --missing drop such rows are left out"},
      {"a value too large is infinite", "y\n1e999\n", no_options,
       "data.csv:2: column 'y' (column 1) holds '1e999', which is infinite; with --missing drop such rows are left out"},
      {"a quoted infinity", "y,x\n\" inf \",2\n", no_options,
       "data.csv:2: column 'y' (column 1) holds 'inf', which is infinite; with --missing drop such rows are left out"},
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
  // Chosen where a shortcut in the conversion would round wrongly. 9007199254740993 is 2^53 + 1,
  // halfway between two doubles, and goes to the even one, 2^53.
  // 179769313486231580793728971405301e276 lies just below the point where rounding gives infinity,
  // so it must be read as the largest double.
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

// A 64-bit linear congruential generator whose calls give its top 53 bits: the
// fixtures' own reproducible numbers.
struct lcg53 {
  std::uint64_t state;
  // The unsigned product wraps modulo 2^64, which is the generator's modulus. A result below 2^53
  // converts to double without rounding, so dividing it by 9007199254740992 gives a number from 0
  // up to but not including 1.
  std::uint64_t operator()()
  {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  }
};

// A file of many blocks: numbers written in several ways, quoted fields with separators
// and doubled quotes here and there, a text column that is not used, CRLF on some lines.
std::string many_lines(int rows)
{
  // The name "x,1" holds the separator, so the header has to be split by the same quoting rules as
  // the rows.
  std::string text = "id,y,\"x,1\",x2,note\n";
  // The fixed start makes the text a function of the number of rows. Each draw moves the state on,
  // so adding or removing one changes everything after it.
  lcg53 next{12345};
  char number[40];
  for (int i = 0; i < rows; ++i) {
    text += "r" + std::to_string(i) + ",";
    for (int j = 0; j < 3; ++j) {
      // The first two numbers of a row lie between -50 and 50, the third between -0.0005 and
      // 0.0005, so that to_chars has both plain decimals and exponents to choose from.
      const double v = (static_cast<double>(next()) / 9007199254740992.0 - 0.5) * (j == 2 ? 1e-3 : 100.0);
      const char* end = std::to_chars(number, number + sizeof number, v).ptr;
      std::string field(static_cast<const char*>(number), end);
      // Quotes go on before the padding, so the blanks end up outside them. The reader has to
      // strip blanks first and quotes second.
      if (next() % 7 == 0) field = "\"" + field + "\"";
      if (next() % 11 == 0) field = " " + field + " ";
      text += field + ",";
    }
    // This column is never chosen, but its comma and doubled quotes must still be scanned
    // properly, or the end of the row would be misplaced.
    text += next() % 5 == 0 ? "\"a, \"\"quoted\"\" note\"" : "plain";
    text += next() % 3 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// The predictors are asked for in the opposite order to the file, so a reader that kept the file's
// order would fail. sample sets how much of the text is looked at first, 65536 bytes unless a test
// makes it smaller.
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
  // The reference comes from text in memory on one thread; the runs below read the same text from
  // a file, with a sample of 200 bytes and other cuts.
  const delimited_data reference = parse_delimited(text, chosen_columns(1, 0));
  ASSERT_EQ(reference.data.n, 3000);
  ASSERT_EQ(reference.predictor_names, (std::vector<std::string>{"x2", "x,1"}));
  // Blocks of 7 bytes are shorter than any line of this text, so lines, fields and quoted parts
  // are split between blocks and have to be put together again.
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
    // An independent check of the reference itself; until here the runs have been compared with
    // one another alone.
    std::vector<std::string> fields;
    split_line(line, ',', fields);
    ASSERT_EQ(bits(reference.data.y[i]), bits(std::strtod(fields[1].c_str(), nullptr))) << line;
    // Field 2 of the file is "x,1", chosen as the second predictor, so row i has it at 2 * i + 1
    // of the row-major matrix; 2 * i holds x2.
    ASSERT_EQ(bits(reference.data.X.entries[2 * i + 1]), bits(std::strtod(fields[2].c_str(), nullptr))) << line;
  }
}

TEST(ReadDelimited, TheFirstFaultOfTheFileIsReportedOnAnyNumberOfThreads)
{
  // A quoted line break on line 7001, text in a used column on line 8001, too few
  // fields on line 9001: the first is reported, however the file is cut.
  std::string text = "y,x,z\n";
  for (int line = 2; line <= 10000; ++line) {
    // This text takes up two lines, 7001 and 7002, so line is advanced once more. Without that the
    // later faults would sit one line below the numbers they are meant for.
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
      // ADD_FAILURE records the failure and carries on, so the remaining combinations are still
      // tried.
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
  // The numbers run from 1 to 29999 and 2307 of them are multiples of 13. Odd multiples become NA
  // and even ones a blank line, which in a file of one column is a missing value and not a line to
  // pass over.
  for (int i = 1; i < 30000; ++i) {
    if (i % 13 == 0) {
      text += i % 2 ? "NA\n" : "\n";
      ++missing;
    } else {
      text += std::to_string(i) + "\n";
    }
  }
  text += "\n\n";  // blank lines at the end are passed over, not dropped
  // Blocks of 9 bytes hold little more than one number, so missing values and blank lines fall on
  // many block edges, where a line could be counted twice or not at all.
  for (const auto& [threads, block] : std::vector<std::pair<int, std::size_t>>{{1, 0}, {2, 50}, {5, 9}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
    delimited_options o;
    o.drop_missing = true;
    o.threads = threads;
    o.block_bytes = block;
    const delimited_data d = parse_delimited(text, o);
    EXPECT_EQ(d.dropped_rows, missing);
    // 29999 - 2307 = 27692 rows. 29999 is no multiple of 13, so it has to be the last value kept,
    // ahead of the two blank lines at the end.
    ASSERT_EQ(d.data.n, 29999 - missing);
    EXPECT_EQ(d.data.y.back(), 29999.0);
  }
}

// gzclose writes out what zlib still holds, so the file is complete after it and not before; its
// result is checked for that reason. A failed ASSERT leaves this helper but not the test that
// called it.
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
  // Three threads and blocks of 4096 bytes make the reader cut the text while it is being
  // unpacked; the plain file read on one thread says what must come out.
  const delimited_data d = read_delimited(gz_path, chosen_columns(3, 4096));
  EXPECT_EQ(bits(d.data.y), bits(expected.data.y));
  EXPECT_EQ(bits(d.data.X.entries), bits(expected.data.X.entries));

  // A byte changed in the middle, then the file cut short.
  const auto size = std::filesystem::file_size(gz_path);
  for (const auto& [what, message] :
       std::vector<std::pair<std::string, std::string>>{{"corrupt", "corrupt compressed data (incorrect data check)"},
                                                        {"cut", "the compressed data are cut short (unexpected end of file)"}}) {
    if (what == "corrupt") {
      // Opening for both input and output keeps the existing bytes, where output alone would empty
      // the file. One byte in the middle is overwritten and the length stays the same.
      std::fstream file(gz_path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(size / 2));
      file.put('\x5a');
    } else {
      // Writes the file whole again first, because the corrupt pass has damaged it. Cutting the
      // damaged file could bring up the other message.
      write_gzip(gz_path, text);
      std::filesystem::resize_file(gz_path, size / 2);
    }
    // The message names the file without a line, as the fault lies in the compressed bytes, and it
    // must not depend on which thread meets it.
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

// A file of numbers written in several ways (exponents, signs, no leading digit,
// integers), some quoted or padded, some lines CRLF: with `separator` between fields and
// `decimal` as every number's decimal separator.
std::string numbers_file(int rows, char separator, char decimal, bool header)
{
  std::string text = header ? std::string("y") + separator + "x1" + separator + "x2\n" : "";
  // The same start on every call is what lets the test below compare two files: with equal rows
  // and header, texts of different separator and decimal hold the same numbers in the same places.
  // No draw depends on either of the two characters.
  lcg53 next{987};
  char number[40];
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < 3; ++j) {
      // One scale for each column, giving values up to 500, 5e-8 and 5e299 in size, so that
      // positive and negative exponents both occur.
      const double scale[] = {1e3, 1e-7, 1e300};
      const double v = (static_cast<double>(next()) / 9007199254740992.0 - 0.5) * scale[j];
      std::string field(number, std::to_chars(number, number + sizeof number, v).ptr);
      if (next() % 13 == 0) field = std::to_string(static_cast<int>(next() % 1000));
      // Turns "0.25" into ".25". It looks for a point, so it must come before the replacement
      // below; after it, a file of commas would keep its zeros and no longer match. The draw
      // stands first in the condition and so is made whatever the field holds.
      if (next() % 17 == 0 && field.find('.') != std::string::npos && field[0] == '0') field.erase(0, 1);
      std::replace(field.begin(), field.end(), '.', decimal);
      if (next() % 7 == 0) field = "\"" + field + "\"";
      if (next() % 11 == 0) field = " " + field + " ";
      text += (j ? std::string(1, separator) : "") + field;
    }
    text += next() % 3 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// A default read of the file with commas between fields and decimal points gives the expected
// bits; the file with semicolons and decimal commas must give the same ones.
TEST(ReadDelimited, DecimalCommasGiveTheBitsOfTheSameFileWithPoints)
{
  for (const bool header : {true, false}) {
    SCOPED_TRACE(header ? "with a header" : "without a header, as write.csv2 writes it with col.names = FALSE");
    const delimited_data points = parse_delimited(numbers_file(3000, ',', '.', header), {});
    ASSERT_EQ(points.data.n, 3000);
    const std::string commas = numbers_file(3000, ';', ',', header);
    const temp_file file(commas, "commas.csv");
    for (const auto& [threads, block] : std::vector<std::pair<int, std::size_t>>{{1, 0}, {3, 1000}, {5, 61}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, blocks of " << block);
      // Neither separator nor decimal is set here, so the reader has to find both from the text.
      delimited_options o;
      o.threads = threads;
      o.block_bytes = block;
      const delimited_data d = read_delimited(file.path(), o);
      EXPECT_EQ(d.separator, ';');
      EXPECT_EQ(d.decimal, ',');
      EXPECT_EQ(d.header, header);
      EXPECT_EQ(bits(d.data.y), bits(points.data.y));
      EXPECT_EQ(bits(d.data.X.entries), bits(points.data.X.entries));
    }
  }
  // Forced, in a file of another separator.
  delimited_options forced;
  forced.decimal = ',';
  // The tab is still found by itself when just the decimal is forced. "3," has no digits after its
  // comma and reads as 3.0; ",5" has none before it and reads as 0.5.
  const delimited_data tabs = parse_delimited("y\tx\n1,5\t-2,25e-3\n\"3,\"\t,5\n", forced);
  EXPECT_EQ(tabs.separator, '\t');
  EXPECT_EQ(bits(tabs.data.y), bits(std::vector<double>{1.5, 3.0}));
  EXPECT_EQ(bits(tabs.data.X.entries), bits(std::vector<double>{-2.25e-3, 0.5}));
}

TEST(ReadDelimited, AFileThatMixesDecimalPointsAndCommasIsRefusedAtTheLine)
{
  std::string late_point = "y;x\n";
  for (int line = 2; line < 5000; ++line) late_point += std::to_string(line) + ",5;1,25\n";
  late_point += "1;2.5\n";
  std::string late_comma = "y;x\n";
  for (int line = 2; line < 5000; ++line) late_comma += std::to_string(line) + ".5;1\n";
  late_comma += "1;2,5\n";
  // Makes a setter for one character. The inner function holds its own copy of c, because the
  // parameter is gone by the time the case runs.
  auto decimal = [](char c) { return [c](delimited_options& o) { o.decimal = c; }; };
  // The more frequent kind decides, and on a tie the first one seen: "1;2.5" then "3,5;4" has one
  // of each, the point comes first, so 3,5 is refused. The hint about --decimal comma is missing
  // where the separator is a comma, since that pair of settings is itself refused.
  const std::vector<error_case> cases = {
      {"a point in a file of commas", "y;x\n1,5;2\n3;4.5\n", no_options,
       "data.csv:3: column 'x' (column 2) holds '4.5', a number with a decimal point in a file of decimal commas"},
      {"a point after the sample", late_point, no_options,
       "data.csv:5000: column 'x' (column 2) holds '2.5', a number with a decimal point in a file of decimal commas"},
      {"a comma after the sample", late_comma, no_options,
       "data.csv:5000: column 'x' (column 2) holds '2,5', a number with a decimal comma in a file of decimal points "
       "(--decimal comma reads decimal commas)"},
      {"as many of each: the first one seen", "y;x\n1;2.5\n3,5;4\n", no_options,
       "data.csv:3: column 'y' (column 1) holds '3,5', a number with a decimal comma in a file of decimal points "
       "(--decimal comma reads decimal commas)"},
      {"commas where points are forced", "y;x\n1,5;2\n", decimal('.'),
       "data.csv:2: column 'y' (column 1) holds '1,5', a number with a decimal comma in a file of decimal points "
       "(--decimal comma reads decimal commas)"},
      {"a quoted comma in a file separated by commas", "y,x\n\"1,5\",2\n", no_options,
       "data.csv:2: column 'y' (column 1) holds '1,5', a number with a decimal comma in a file of decimal points"},
      {"two commas", "y;x\n1,5;2,5\n1,2,5;2\n", no_options,
       "data.csv:3: column 'y' (column 1) holds '1,2,5', which is not a number; a column of text cannot be the response "
       "or a predictor"},
      {"decimal commas with commas between fields", "y,x\n1,2\n",
       [](delimited_options& o) {
         // This clash lies in the options and not in a row, so its message has the file's name but
         // no line number.
         o.decimal = ',';
         o.separator = ',';
       },
       "data.csv: decimal commas need a separator other than the comma"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int threads : {1, 4}) {
      delimited_options options;
      c.set(options);
      options.threads = threads;
      options.block_bytes = 4096;
      EXPECT_EQ(error_of(c.text, options), c.message) << threads << " threads";
    }
  }
}

TEST(ReadDelimited, RowsThatEndInASeparatorKeepTheirColumnsAndSaySo)
{
  // The notice starts with "text", the name used for input in memory when the caller gives none.
  const std::string notice = "text: every row ends in a separator; the empty field after it is passed over, not read as "
                             "a column";
  struct trailing_case {
    const char* what;
    std::string text;
    std::function<void(delimited_options&)> set;
    std::string response_name;
    std::vector<std::string> predictor_names;
    std::vector<double> y;
    std::vector<double> x;
    bool trailing;
  };
  // Rows one field longer than the header can mean two things. In "y,x" over "1,2," every row ends
  // in an empty field, so that field is passed over and y is 1. In "y,x" over "r1,1,2" the last
  // field holds a value, so the first is a row name. With three names over "1,2," the lengths
  // agree: z is a real column, its values are missing, and both rows are dropped.
  const std::vector<trailing_case> cases = {
      {"a header one field short", "delay,distance,hour\n-2,950,6\n5,300,7\n",
       [](delimited_options& o) { o.response = "delay"; }, "delay", {"distance", "hour"}, {-2, 5}, {950, 6, 300, 7},
       false},
      {"a header one field short, rows ending in a separator", "delay,distance,hour\n-2,950,6,\n5,300,7,\n",
       [](delimited_options& o) { o.response = "delay"; }, "delay", {"distance", "hour"}, {-2, 5}, {950, 6, 300, 7},
       true},
      {"a header that ends in one too", "y,x,\r\n1,2,\r\n3,4, \r\n", no_options, "y", {"x"}, {1, 3}, {2, 4}, true},
      {"no header", "1,2,\n3,4,\n", no_options, "y", {"x1"}, {1, 3}, {2, 4}, true},
      {"a pandas index too", ",y,x,\n0,1,2,\n1,3,4,\n", no_options, "y", {"x"}, {1, 3}, {2, 4}, true},
      {"tabs", "y\tx\n1\t2\t\n3\t4\t\n", no_options, "y", {"x"}, {1, 3}, {2, 4}, true},
      {"decimal commas", "y;x\n1,5;2,5;\n3;4;\n", no_options, "y", {"x"}, {1.5, 3}, {2.5, 4}, true},
      {"row names, unchanged", "y,x\nr1,1,2\nr2,3,4\n", no_options, "y", {"x"}, {1, 3}, {2, 4}, false},
      {"an empty last column that is a column", "y,x,z\n1,2,\n3,4,\n", [](delimited_options& o) { o.drop_missing = true; },
       "y", {"x", "z"}, {}, {}, false},
  };
  for (const trailing_case& c : cases) {
    SCOPED_TRACE(c.what);
    delimited_options options;
    c.set(options);
    const delimited_data d = parse_delimited(c.text, options);
    EXPECT_EQ(d.response_name, c.response_name);
    EXPECT_EQ(d.predictor_names, c.predictor_names);
    EXPECT_EQ(bits(d.data.y), bits(c.y));
    EXPECT_EQ(bits(d.data.X.entries), bits(c.x));
    EXPECT_EQ(d.trailing_separator, c.trailing);
    // The notice and the flag go together: one notice where the final separator was passed over,
    // none elsewhere.
    EXPECT_EQ(d.notices, c.trailing ? std::vector<std::string>{notice} : std::vector<std::string>{});
  }

  // Every other count of fields is refused at its line.
  std::string late_text = "y,x\n", late_short = "y,x\n";
  for (int line = 2; line < 300; ++line) late_text += "1,2,\n", late_short += "1,2,\n";
  late_text += "1,2,3\n";
  late_short += "1,2\n";
  const std::string either = "; with a header one field short of the rows, either every row ends in one or none does "
                             "(the first field is then a row name)";
  // The same mistake has two wordings. Seen in the sample, the reader cannot yet say which reading
  // was meant and explains both; past it the layout is settled, and the row is measured against
  // that.
  const std::vector<error_case> errors = {
      {"some rows end in a separator, the first does", "y,x\n1,2,\n3,4,5\n", no_options,
       "data.csv:3: this row does not end in a separator, but line 2 does" + either},
      {"some rows end in a separator, the first does not", "y,x\n1,2,3\n4,5,6\n7,8,\n", no_options,
       "data.csv:4: this row ends in a separator, but line 2 does not" + either},
      {"text after the last column past the sample", late_text, no_options,
       "data.csv:300: this row holds '3' after its last column, where the rows end in a separator"},
      {"a row without the final separator past the sample", late_short, no_options,
       "data.csv:300: 2 fields on this line, but rows have 3: 2 columns and the empty field after a final separator"},
      {"a field too many", "y,x\n1,2,\n3,4,,\n", no_options,
       "data.csv:3: 4 fields on this line, but rows have 3: 2 columns and the empty field after a final separator"},
      {"the field after the final separator is no column", "y,x\n1,2,\n", [](delimited_options& o) { o.predictors = {"3"}; },
       "data.csv: there is no column 3; the file has 2 columns"},
      {"a header two fields short", "y\n1,2,\n3,4,\n", no_options, "data.csv:2: 3 fields on this line, but the header has 1"},
  };
  for (const error_case& c : errors) {
    SCOPED_TRACE(c.what);
    for (int threads : {1, 3}) {
      delimited_options options;
      c.set(options);
      options.threads = threads;
      options.sample_bytes = 200;
      options.block_bytes = 512;
      EXPECT_EQ(error_of(c.text, options), c.message) << threads << " threads";
    }
  }
}

TEST(ReadDelimited, GzipIsKnownByItsFirstBytesWhateverItsName)
{
  const std::string text = many_lines(500);
  const temp_file folder(text, "plain.csv");
  const delimited_data expected = read_delimited(folder.path(), chosen_columns(1, 0));
  // One file is compressed but named .csv, the other is plain text named .gz, so going by the name
  // would be wrong for both.
  const std::string compressed = folder.directory() + "/data.csv", plain_gz = folder.directory() + "/plain.csv.gz";
  write_gzip(compressed, text);
  std::filesystem::copy_file(folder.path(), plain_gz);
  for (const std::string& path : {compressed, plain_gz}) {
    SCOPED_TRACE(path);
    const delimited_data d = read_delimited(path, chosen_columns(2, 4096));
    EXPECT_EQ(bits(d.data.y), bits(expected.data.y));
    EXPECT_EQ(bits(d.data.X.entries), bits(expected.data.X.entries));
  }
}

TEST(ReadDelimited, AMissingFileIsNamed)
{
  // The file cannot be opened, so the message has no line number and no file prefix, and it ends
  // with the system's own reason.
  try {
    read_delimited("/nonexistent/data.csv", {});
    FAIL() << "no error";
  } catch (const data_file_error& e) {
    EXPECT_STREQ(e.what(), "cannot open /nonexistent/data.csv: No such file or directory");
  }
}

}  // namespace

// Under a memory limit the data set's arrays never pass it: a text within it reads as
// without one, a larger one stops with the rows read, the plain file and its .gz (whose
// size is a guess, its arrays reserved to the limit at once) alike.
TEST(ReadDelimited, AReadIntoMemoryStaysWithinItsMemoryLimit)
{
  std::string text = "y,x\n";
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  temp_file plain(text, "d.csv");
  const std::string gz = plain.directory() + "/d.csv.gz";
  gzFile out = gzopen(gz.c_str(), "wb");
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  gzclose(out);
  delimited_options free_options;
  free_options.block_bytes = 4096;
  const the_Data whole = read_delimited(plain.path(), free_options).data;
  // The limit itself still counts as within: 5000 rows of two doubles take 5000 * 2 * 8 = 80000
  // bytes, so 80000 reads and 79999, one byte less, stops.
  struct limit_case {
    std::uint64_t limit;
    bool reads;
  };
  // 5000 rows of a response and one predictor take 80000 bytes.
  const limit_case cases[] = {{200000, true}, {80000, true}, {79999, false}, {20000, false}};
  for (const std::string& path : {std::string(plain.path()), gz})
    for (const limit_case& c : cases) {
      SCOPED_TRACE(testing::Message() << path << " within " << c.limit);
      delimited_options options = free_options;
      options.memory_limit = c.limit;
      if (c.reads) {
        const the_Data read = read_delimited(path, options).data;
        EXPECT_EQ(read.y, whole.y);
      } else {
        try {
          read_delimited(path, options);
          ADD_FAILURE() << "read past the limit";
        } catch (const memory_limit_reached& reached) {
          // How many rows were in when the reader stopped may differ between the plain file and
          // the compressed one, so just the upper bound is checked. The limit is handed back as it
          // was given.
          EXPECT_LT(reached.rows, 5000);
          EXPECT_EQ(reached.limit, c.limit);
        }
      }
    }
}
