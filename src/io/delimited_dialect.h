#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The dialect of a delimited text file, settled once from its first lines: the
// separator, whether the first line names the columns, and whether the first column
// holds row names. The chunk parser (delimited_reader.h) takes it as settled.
//
// Rules, in the order they are applied:
// - Lines end in "\n" or "\r\n". A line is blank when it holds nothing but the blanks
//   that pad fields (' ', and '\t' unless it is the separator). Blank lines before the
//   first line that is not blank are passed over; that line is the header, when there is
//   one. The sample is read up to its first 100 lines that are not blank.
// - Separators: ',', '\t' and ';' are tried first. One fits when every sample line after
//   the first has the same number of fields, more than one, and the first line has that
//   many or one fewer (a header without a name for the row-name column, as R's
//   write.table writes it, or rows that end in a separator). Of those that fit, the one
//   that gives the most fields wins (ties in the order ',', '\t', ';'), except that ','
//   loses to '\t' or ';' when their fields after the first line are all numbers or
//   missing and some have decimal commas (write.csv2's files without a header, where ','
//   would split the numbers). Then runs of blanks
//   (' ') by the same test. When nothing fits, the separator that splits the most lines
//   into the same count as the first data line is taken, so that the parser names the
//   line that differs; when no line splits at all, the file has one column and ',' is
//   its separator. With decimal commas forced, ',' is never the separator.
// - Decimal commas: with ';' as the separator, the numbers have decimal commas when more
//   fields of the sample are numbers only with a decimal comma ("1,5") than only with a
//   decimal point ("1.5"), or as many and a comma comes first. Elsewhere the point is
//   the decimal separator unless forced.
//   The parser refuses a number of the other kind in a used column, naming its line.
// - Quoting follows RFC 4180: a field that begins with '"' (after blanks) runs to the
//   next single '"'; "" inside it is one quote. A field is trimmed of blanks (' ', and
//   '\t' when '\t' is not the separator) around it and around its quotes.
// - Header: a first line with a field that is neither a number nor a missing value in a
//   column whose other sample lines hold only numbers and missing values is a header,
//   and so is such a line when it is the only one. (A text column that is text in every
//   line does not make its first line a header, so a file of data rows with a text
//   column keeps its first row.)
// - A trailing separator: when every data line of the sample ends in an empty field
//   (unquoted) after a separator, and the header is one field short of them or ends in
//   an empty name too, or there is no header, that field is no column: the rows end in
//   a separator, as some exporters write them. The parser refuses a later row with text
//   there, naming its line.
// - Row names: with a header, a first column whose name is empty, or a header one field
//   short of data lines that do not end in an empty field, holds row names (R's
//   write.csv writes "","y",..., pandas' to_csv ,y,...); that column is never data. A
//   header one field short of data lines of which some end in an empty field and some
//   do not fits neither reading: detect_dialect refuses it, naming the first line that
//   differs from the first data line.

// Whether a field's text (unquoted and trimmed) means a missing value: "NA", "NaN",
// "nan", the empty field, or one of `extra`.
bool is_missing_token(std::string_view text, const std::vector<std::string>& extra);

// How a text is laid out.
struct delimited_dialect {
  char separator = ',';            // ',', '\t', ';', or ' ' for runs of blanks
  bool header = false;             // the first line that is not blank names the columns
  bool row_names = false;          // the first field of every row is a row name, never data
  bool header_short = false;       // the header has no field for the row names
  bool trailing_separator = false; // the last field of every row is the empty one after a final separator
  char decimal = '.';              // the decimal separator of the numbers: '.' or ','
  int fields = 0;                  // fields a row holds, its row name included; 0: no line at all
  std::vector<std::string> names;  // with a header, one per field ("" for the row names); else empty
  std::size_t data_offset = 0;     // bytes of the sample before the first data line (blank lines, header)
  long long data_line = 1;         // the 1-based line number of that first data line
  long long sample_rows = 0;       // lines of the sample after data_offset that are not blank
  std::size_t sample_row_bytes = 0;  // the bytes of those lines, line breaks included
};

// Settles the dialect from `sample`: the first lines of a text, whole (the last one may
// lack its line break when the text ends there). A separator, header or decimal
// separator given is taken as it is. Throws data_file_error naming `name` (and the
// line) for a header line whose quoting is broken, for a header one field short of rows
// that end in an empty field only in part, and for decimal commas forced with ',' as
// the separator.
delimited_dialect detect_dialect(std::string_view sample, std::optional<char> separator, std::optional<bool> header,
                                 std::optional<char> decimal, const std::vector<std::string>& missing_tokens,
                                 const std::string& name = "text");

// The fields of one line (its line break and a final '\r' removed) in a dialect of
// separator `separator`: each unquoted (with "" made one quote) and trimmed. Returns
// nullptr, or the problem with the quoting of field `*problem_field` (0-based).
const char* split_line(std::string_view line, char separator, std::vector<std::string>& fields,
                       int* problem_field = nullptr);
