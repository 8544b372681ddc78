/*
 * Feeds short samples to detect_dialect and checks what it settles from the text and from whatever
 * is forced: separator, decimal sign, header, row names, a final empty field and the line where
 * data begin. One table covers separators and headers, a second decimal commas and rows one field
 * longer than their header. The remaining tests cover samples refused with a data_file_error, the
 * counts kept for a size estimate, extra missing tokens, and split_line, which cuts a single line
 * into fields.
 */
#include "io/delimited_dialect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "numerics/data.h"

namespace {

struct dialect_case {
  const char* what;
  std::string sample;
  // An empty optional leaves the choice to detection; a value overrides it.
  std::optional<char> separator;  // forced
  std::optional<bool> header;     // forced
  char expected_separator;
  bool expected_header;
  bool row_names;
  // Counts the fields of a row, row name included. In the write.table sample the header has 2
  // names over rows of 3 fields, so this is 3 and names gains an empty first entry.
  int fields;
  std::vector<std::string> names;
  long long data_line;
};

TEST(DetectDialect, SettlesSeparatorHeaderAndRowNamesOfCommonWriters)
{
  const std::vector<dialect_case> cases = {
      {"R write.csv", "\"\",\"y\",\"x1\"\n\"1\",1.5,2\n\"2\",3,4\n", {}, {}, ',', true, true, 3, {"", "y", "x1"}, 2},
      {"pandas to_csv", ",y,x1\n0,1.5,2\n1,3,4\n", {}, {}, ',', true, true, 3, {"", "y", "x1"}, 2},
      {"TSV with a quoted header", "\"y\"\t\"x 1\"\t\"a \"\"b\"\"\"\n1\t2\t3\n", {}, {}, '\t', true, false, 3,
       {"y", "x 1", "a \"b\""}, 2},
      {"semicolons and CRLF", "y;x1\r\n1,5;2\r\n3;4\r\n", {}, {}, ';', true, false, 2, {"y", "x1"}, 2},
      {"blank-separated, ragged blanks", "  1 2  3\n4 5 6  \n", {}, {}, ' ', false, false, 3, {}, 1},
      {"R write.table: the header has no row-name field", "\"y\" \"x1\"\n\"1\" 1.5 2\n\"2\" 3 4\n", {}, {}, ' ', true,
       true, 3, {"", "y", "x1"}, 2},
      {"a text column keeps its first row as data", "a,1\nb,2\n", {}, {}, ',', false, false, 2, {}, 1},
      {"missing values below a header", "y,x\nNA,1\n2,\n", {}, {}, ',', true, false, 2, {"y", "x"}, 2},
      {"a header alone", "y,x\n", {}, {}, ',', true, false, 2, {"y", "x"}, 2},
      {"one column", "y\n1\n\n2\n", {}, {}, ',', true, false, 1, {"y"}, 2},
      {"quoted separators and padding", "1, \"a,b\" , 3\n4, \"c\", 6\n", {}, {}, ',', false, false, 3, {}, 1},
      {"blank lines before the header", "\n \n\"y\",x\r\n1,2\n", {}, {}, ',', true, false, 2, {"y", "x"}, 4},
      {"the most agreeing separator when none fits", "1,2,3\n4,5\n6,7,8\n", {}, {}, ',', false, false, 3, {}, 1},
      {"tabs before blanks", "a b\tc\n1 2\t3\n", {}, {}, '\t', true, false, 2, {"a b", "c"}, 2},
      {"infinities are numbers", "Inf,-inf\n1,2\n", {}, {}, ',', false, false, 2, {}, 1},
      {"a forced separator and header", "1;2,3\n4;5,6\n", ';', true, ';', true, false, 2, {"1", "2,3"}, 2},
  };
  for (const dialect_case& c : cases) {
    SCOPED_TRACE(c.what);
    const delimited_dialect d = detect_dialect(c.sample, c.separator, c.header, {}, {});
    EXPECT_EQ(d.separator, c.expected_separator);
    EXPECT_EQ(d.header, c.expected_header);
    EXPECT_EQ(d.row_names, c.row_names);
    EXPECT_EQ(d.fields, c.fields);
    EXPECT_EQ(d.names, c.names);
    EXPECT_EQ(d.data_line, c.data_line);
  }
}

TEST(DetectDialect, TellsDecimalCommasAndRowsEndingInASeparatorFromRowNames)
{
  struct case_ {
    const char* what;
    std::string sample;
    std::optional<char> decimal;  // forced
    char separator;
    char expected_decimal;
    bool header;
    bool trailing;
    bool row_names;
    // The empty field after a final separator counts here: "y,x" over "1,2," gives 3, and the
    // pandas sample, with its index as well, gives 4.
    int fields;
  };
  // A header one field short has two readings. Rows like "1,2," have an empty extra field at the
  // end, rows like "r1,1,2" a row name at the front; a quoted empty field at the end is a real
  // field, so it too points to a row name. Between semicolons the more frequent decimal sign wins:
  // two commas beat one point.
  const std::vector<case_> cases = {
      {"write.csv2", "\"\";\"y\";\"x\"\n\"1\";1,5;-2,25\n\"2\";3;4\n", {}, ';', ',', true, false, true, 3},
      {"write.csv2 without a header or row names", "1,5;2,25\n3,5;4,75\n", {}, ';', ',', false, false, false, 2},
      {"points between semicolons", "y;x\n1.5;2\n", {}, ';', '.', true, false, false, 2},
      {"integers between semicolons", "y;x\n1;2\n", {}, ';', '.', true, false, false, 2},
      {"more commas than points", "y;x\n1,5;2,5\n3.5;4\n", {}, ';', ',', true, false, false, 2},
      {"commas between tabs are no decimal unless forced", "y\tx\n1,5\t2\n", {}, '\t', '.', true, false, false, 2},
      {"commas between tabs, forced", "y\tx\n1,5\t2\n", ',', '\t', ',', true, false, false, 2},
      {"forced commas never separate", "1,5\n2,5\n", ',', ';', ',', false, false, false, 1},
      {"a text column with semicolons keeps commas as separators", "id,note\n1,a;b\n2,c;d\n", {}, ',', '.', true,
       false, false, 2},
      {"a header one short, rows ending in a separator", "y,x\n1,2,\n3,4,\n", {}, ',', '.', true, true, false, 3},
      {"a header one short, rows that do not", "y,x\nr1,1,2\nr2,3,4\n", {}, ',', '.', true, false, true, 3},
      {"a header ending in a separator too", "y,x,\n1,2,\n", {}, ',', '.', true, true, false, 3},
      {"an empty last name above values", "y,x,\n1,2,3\n", {}, ',', '.', true, false, false, 3},
      {"a named last column of empty fields", "y,x,z\n1,2,\n", {}, ',', '.', true, false, false, 3},
      {"a quoted empty field is a field", "y,x\n1,2,\"\"\n", {}, ',', '.', true, false, true, 3},
      {"no header", "1,2,\n3,4,\n", {}, ',', '.', false, true, false, 3},
      {"a pandas index", ",y,x,\n0,1,2,\n", {}, ',', '.', true, true, true, 4},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    const delimited_dialect d = detect_dialect(c.sample, {}, {}, c.decimal, {});
    EXPECT_EQ(d.separator, c.separator);
    EXPECT_EQ(d.decimal, c.expected_decimal);
    EXPECT_EQ(d.header, c.header);
    EXPECT_EQ(d.trailing_separator, c.trailing);
    EXPECT_EQ(d.row_names, c.row_names);
    EXPECT_EQ(d.fields, c.fields);
  }
}

TEST(DetectDialect, RefusesAShortHeaderOverRowsOfWhichSomeEndInASeparator)
{
  try {
    // The first two rows fit a final separator and the last fits a row name, so neither reading
    // holds for all three.
    detect_dialect("y,x\n1,2,\n3,4,\n5,6,7\n", {}, {}, {}, {}, "data.csv");
    FAIL() << "no error";
  } catch (const data_file_error& e) {
    EXPECT_STREQ(e.what(), "data.csv:4: this row does not end in a separator, but line 2 does; with a header one field "
                           "short of the rows, either every row ends in one or none does (the first field is then a "
                           "row name)");
  }
}

TEST(DetectDialect, CountsTheSampleRowsAfterTheHeaderForTheSizeEstimate)
{
  const delimited_dialect d = detect_dialect("y,x\n1,2\n\n30,40", {}, {}, {}, {});
  // "y,x" and its line break take 4 bytes. The rows take 4 and 5 bytes, 9 together; the blank line
  // between them adds to neither the rows nor their bytes.
  EXPECT_EQ(d.data_offset, 4u);
  EXPECT_EQ(d.sample_rows, 2);
  EXPECT_EQ(d.sample_row_bytes, 9u);
}

TEST(DetectDialect, AnExtraMissingTokenIsNotTextOfAHeader)
{
  EXPECT_TRUE(detect_dialect("n/a,1\n2,3\n", {}, {}, {}, {}).header);
  EXPECT_FALSE(detect_dialect("n/a,1\n2,3\n", {}, {}, {}, {"n/a"}).header);
}

TEST(DetectDialect, RefusesAHeaderWithBrokenQuotingNamingTheLine)
{
  try {
    detect_dialect("\ny,\"x\n1,2\n", {}, true, {}, {}, "data.csv");
    FAIL() << "no error";
  } catch (const data_file_error& e) {
    EXPECT_STREQ(e.what(), "data.csv:2: a quoted field is not closed on its line (the header's field 2)");
  }
}

TEST(SplitLine, UnquotesDoubledQuotesAndTrimsPadding)
{
  std::vector<std::string> fields;
  // Padding outside the quotes goes, the blank inside them stays, and the carriage return is
  // trimmed from the last field. A null result means the line was split without a fault.
  EXPECT_EQ(split_line(" a , \"b,\"\"c\"\" \" ,,d\r", ',', fields), nullptr);
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "b,\"c\" ", "", "d"}));
  // Starts at -1 so that the index written on a fault shows; it counts from 0, so the second field
  // gives 1.
  int field = -1;
  EXPECT_STREQ(split_line("1,\"2\"x,3", ',', fields, &field), "text follows the closing quote of a quoted field");
  EXPECT_EQ(field, 1);
}

}  // namespace
