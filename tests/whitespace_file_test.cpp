/*
 * Checks the whitespace-separated number reader and the writer of the_Data through real files. The
 * dimensions given to the_Data fix how much is read: n rows of p + 1 numbers, the response going
 * to y and the predictors to X.entries row after row. Tests of good input compare the stored
 * values, bit for bit where == would be too lenient. Tests of bad input expect a data_file_error
 * and check its message, and the last test sends random data through writeFile and back.
 */
#include "io/whitespace_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "test_support.h"

using test_support::bits;
using test_support::temp_file;

// Every layout of the same numbers gives the same data set: response first, then
// the predictors of each row.
TEST(ReadFile, AnyLayoutOfTheNumbersGivesTheSameDataSet)
{
  // Each text starts with the six numbers of two rows of three. In the last one the token not-read
  // would raise an error if the reader went past the sixth number.
  const char* layouts[] = {
      "1 2 3\n4 5 6\n",
      "1\n2\n3\n4\n5\n6\n",
      "1 2 3 4 5 6",
      "\t1\t2\r\n3 \n\n  4\t5\f6\v\n",
      "+1 2.0 3e0\n4. .5e1 6\n",
      "1 2 3\n4 5 6\n7 8 not-read\n",  // numbers after the last row are never read
  };
  for (const char* text : layouts) {
    SCOPED_TRACE(text);
    temp_file file(text);
    the_Data data(2, 2);
    ASSERT_NO_THROW(data.readFile(file.path()));
    EXPECT_EQ(data.y, (std::vector<double>{1, 4}));
    EXPECT_EQ(data.X.entries, (std::vector<double>{2, 3, 5, 6}));
  }
}

TEST(ReadFile, ReadsTheSameDoublesAsTheCorrectlyRoundedConversion)
{
  const char* tokens[] = {"0.1", "-2.5e-3", "1e300", "4.9406564584124654e-324", "-0", "123456789.123456789",
                          "2.2250738585072011e-308"};
  std::string text;
  for (const char* t : tokens) text += std::string(t) + " ";
  temp_file file(text);
  // Seven tokens make one row: 0.1 is the response and the other six are predictors, hence the j +
  // 1 below.
  the_Data data(1, 6);
  ASSERT_NO_THROW(data.readFile(file.path()));
  EXPECT_EQ(bits(data.y[0]), bits(std::strtod(tokens[0], nullptr)));
  for (int j = 0; j < 6; ++j) EXPECT_EQ(bits(data.X.entries[j]), bits(std::strtod(tokens[j + 1], nullptr))) << j;
}

TEST(ReadFile, MissingFileNamesThePathAndTheReason)
{
  the_Data data(2, 1);
  try {
    data.readFile("/nonexistent/dir/data.txt");
    FAIL() << "no error";
  } catch (const data_file_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open /nonexistent/dir/data.txt: No such file or directory");
  }
}

TEST(ReadFile, DirectoryIsReportedAsUnreadable)
{
  temp_file file;
  the_Data data(1, 1);
  try {
    data.readFile(file.directory().c_str());
    FAIL() << "no error";
  } catch (const data_file_error& e) {
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
}

TEST(ReadFile, ShortFileNamesExpectedAndFoundCountsAndKeepsWhatWasRead)
{
  // Two rows of 1 + 2 numbers need six and the file has five. The 5 still lands in X.entries[2],
  // while X.entries[3] keeps its initial 0.
  temp_file file("1 2 3\n4 5\n");
  the_Data data(2, 2);
  try {
    data.readFile(file.path());
    FAIL() << "no error";
  } catch (const data_file_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(file.path()) + ": expected 6 numbers (2 rows of 3), found 5");
  }
  EXPECT_EQ(data.y, (std::vector<double>{1, 4}));
  EXPECT_EQ(data.X.entries, (std::vector<double>{2, 3, 5, 0}));
  EXPECT_EQ(data.n, 2);
  EXPECT_EQ(data.X.entries.size(), 4u);
}

TEST(ReadFile, BadTokenNamesLineTextRowAndColumn)
{
  struct bad_case {
    const char* text;
    const char* expected;  // message after "<path>:"
  };
  const bad_case cases[] = {
      {"1 2 3\n4 x5 6\n", "2: 'x5' is not a number (it would be row 2, predictor 1)"},
      {"1 2 3\n\n\nabc 5 6\n", "4: 'abc' is not a number (it would be row 2, the response)"},
      {"1 2 nan\n", "1: 'nan' is not a number (it would be row 1, predictor 2)"},
      {"1 2 inf\n", "1: 'inf' is not a number (it would be row 1, predictor 2)"},
      {"1 2 3,5\n", "1: '3,5' is not a number (it would be row 1, predictor 2)"},
      {"1 2 0x10\n", "1: '0x10' is not a number (it would be row 1, predictor 2)"},
      {"1 +-2 3\n", "1: '+-2' is not a number (it would be row 1, predictor 1)"},
      {"1 2 +\n", "1: '+' is not a number (it would be row 1, predictor 2)"},
      {"1 1e999 3\n", "1: '1e999' is out of the range of a double (it would be row 1, predictor 1)"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.text);
    temp_file file(c.text);
    the_Data data(2, 2);
    try {
      data.readFile(file.path());
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const data_file_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string(file.path()) + ":" + c.expected);
    }
  }
}

TEST(ReadFile, ParsesInTheCLocaleWhateverTheUserLocale)
{
  // Null means the locale is not available; nothing has changed then, and there is nothing to
  // restore. The read below uses EXPECT, not ASSERT, so that a failure still reaches the restoring
  // call.
  const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
  temp_file file("1.5 2.25\n");
  the_Data data(1, 1);
  EXPECT_NO_THROW(data.readFile(file.path()));
  if (previous) std::setlocale(LC_ALL, "C");
  EXPECT_EQ(data.y[0], 1.5);
  EXPECT_EQ(data.X.entries[0], 2.25);
}

TEST(ReadFile, TokensAcrossTheReadBufferBoundaryAreReadWhole)
{
  // Over 1 MiB of numbers, so tokens straddle the reader's buffer.
  const int n = 60000;
  std::string text;
  // The fractions .125 and .5 are exact in binary, so the values can be compared with ==.
  for (int i = 0; i < n; ++i) text += std::to_string(i) + ".125 -" + std::to_string(i) + ".5\n";
  temp_file file(text);
  the_Data data(n, 1);
  ASSERT_NO_THROW(data.readFile(file.path()));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(data.y[i], i + 0.125) << i;
    ASSERT_EQ(data.X.entries[i], -i - 0.5) << i;
  }
}

TEST(WriteFile, WritesWhatReadsBackBitForBit)
{
  the_Data data = test_support::random_data(500, 3);
  // Negative zero equals 0.0 under ==, so only the bit comparison below notices a lost sign. The
  // 1e-310 is subnormal.
  data.y[7] = -0.0;
  data.X.entries[5] = 1e-310;
  temp_file file;
  data.writeFile(file.path());
  the_Data back(500, 3);
  back.readFile(file.path());
  EXPECT_EQ(bits(back.y), bits(data.y));
  EXPECT_EQ(bits(back.X.entries), bits(data.X.entries));
}
