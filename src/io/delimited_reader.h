#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/delimited_dialect.h"
#include "io/row_pass.h"
#include "io/text_source.h"
#include "numerics/data.h"

// A data set read from a delimited text file (comma, tab, semicolon or blank
// separated; see delimited_dialect.h for how the dialect is settled). The file is
// streamed in blocks of whole lines, never held whole: with more than one thread, one
// reads (and decompresses) ahead while the others parse each block in chunks, cut at
// line breaks. The data set is the same bit for bit on any number of threads, and only
// the columns chosen are converted. Memory beyond the data set's arrays: three blocks of
// text and the values of two blocks.
//
// Columns: the response and the predictors are chosen by header name or by 1-based
// column number. A name the header has is that column, even when it is all digits;
// otherwise a selector of digits alone is a column number. Column numbers count the
// fields of a line, the row-name field included. By default the response is the first
// column that is not row names and the predictors are all other columns, in file order;
// chosen predictors come in the order given. Names: the header's (an empty name reads
// as V<number>); without a header, "y" for the default response, x1 ... xp for default
// predictors, and V<number> for a column chosen by number.
//
// Values: the correctly rounded double of the text, as strtod gives it, quoted or not,
// padded with blanks or not, with the decimal point or (forced, or detected in a file
// separated by ';') the decimal comma, the same bits either way; a number of the other
// kind is an error. Infinite values ("inf", "-Infinity" in any case, a decimal too large
// for a double such as 1e999) are errors, as a least-squares fit cannot use them, or
// rows left out as those with a missing value are. Hex and other text are errors when
// the column is used. Missing values: "NA", "NaN", "nan", the empty field and the
// options' tokens.
//
// Rows that all end in a separator (see delimited_dialect.h) are read with their columns
// where the header has them, and the read says so in a notice; the field after the last
// separator is no column.
//
// Blank lines (empty, or only blanks): passed over before the first row and after the
// last. Between rows, in the whitespace dialect they are passed over; in a file of one
// column a blank line is an empty field, that is a missing value; in other files it is
// an error. Line breaks inside quoted fields are refused with the line they start on.
//
// Errors throw data_file_error with a one-line message "PATH:LINE: ..." (or "PATH: ..."
// for the whole file); nothing partly read is ever returned.

struct delimited_options {
  std::optional<char> separator;            // forced: ',', '\t', ';' or ' ' (whitespace); detected when empty
  std::optional<bool> header;               // forced; detected when empty
  std::optional<std::string> response;      // header name or 1-based column number; default the first column
  std::vector<std::string> predictors;      // names or numbers, in the order wanted; empty: every other column
  std::optional<std::string> offset;        // a column read as the rows' offsets, by name or number; none by default
  // Why a response value cannot be used ("is not 0 or 1, ..."), or null: a row whose
  // response it refuses is an error naming its line and value. Null: any number.
  const char* (*response_check)(double y) = nullptr;
  std::optional<char> decimal;              // forced: '.' or ','; detected when empty
  std::vector<std::string> missing_tokens;  // more tokens that mean a missing value (NA, NaN, nan and "" always do)
  bool drop_missing = false;                // leave out rows with a missing or infinite value in a used column, instead of an error
  int threads = 1;                          // threads of the read: one reads ahead, the others parse
  std::size_t block_bytes = 0;              // text read and parsed at a time; 0: a 160th of the file, 1 to 4 MiB
  std::size_t sample_bytes = 64 << 10;      // the dialect is settled from the whole lines of the first bytes (at most 100)
  // Told the bytes read of the whole (0: unknown) as the read goes on; null: nothing is told.
  std::function<void(std::uint64_t read, std::uint64_t total)> progress;
  // The bytes the data set's arrays may ever take, their copy while they grow included
  // (0: any); a read that would need more stops with memory_limit_reached.
  std::uint64_t memory_limit = 0;
};

// A read into memory stopped at delimited_options::memory_limit: `rows` rows were read,
// and the next block needed more room than the limit leaves.
class memory_limit_reached : public data_file_error {
 public:
  memory_limit_reached(const std::string& name, std::int64_t rows, std::uint64_t limit)
      : data_file_error(name + ": more rows than " + std::to_string(limit) + " bytes hold (" + std::to_string(rows) +
                        " read so far)"),
        rows(rows), limit(limit)
  {
  }
  std::int64_t rows;
  std::uint64_t limit;
};

struct delimited_data {
  the_Data data{0, 0};                       // the response and the chosen predictors, in the order chosen
  std::string response_name;                 // its header name, or "y"
  std::vector<std::string> predictor_names;  // their header names, or x1 ... xp
  std::vector<double> offset;                // the offset column's values, a row each; empty without one
  std::string offset_name;                   // its header name, or V<number>
  long long dropped_rows = 0;                // rows left out for a missing or infinite value
  char separator = ',';                      // the dialect used
  bool header = false;
  char decimal = '.';
  bool trailing_separator = false;
  std::vector<std::string> notices;          // what the read settled that its user should know, a line each
};

// Reads the file at `path` (a directory: its part files, "-": standard input; see
// text_source.h); a gzip file (by its first bytes) is decompressed while it is parsed.
delimited_data read_delimited(const std::string& path, const delimited_options& options);

// The same for the parts of `source`, read as one data set. This is a pass of
// row_pass.h into memory: a data set of more values than an int counts is refused.
delimited_data read_delimited(const text_source& source, const delimited_options& options);

// The same for a text in memory, `name` standing for the file in messages.
delimited_data parse_delimited(std::string_view text, const delimited_options& options,
                               const std::string& name = "text");

// The sink that loads a pass's rows into memory, as read_delimited does. A block's
// tasks: grow the arrays to hold its rows (within their capacity, reserved when the
// block is opened, so they never move) and map the pages that the next block's rows
// will likely take (as many as this one's, cut at page-table boundaries so that the
// threads that map them do not wait on each other), early so that no thread is left
// with a long task at the end; then, late, copy each piece to its place once the room
// is made. A block past what an int indexes (rows, or the predictors' values) is
// refused naming `name`. Under `memory_limit` bytes (0: none) the arrays are reserved to
// the limit when the text's size is not known exactly (a .gz, standard input), so they
// never move, and otherwise grown only while the old and the new arrays fit in it
// together; past it, memory_limit_reached.
class data_set_sink final : public row_sink {
 public:
  data_set_sink(const read_plan& plan, int threads, std::string name, std::uint64_t memory_limit = 0);
  tasks open_block(const row_block& block) override;
  void run_task(const row_block& block, std::size_t task) override;
  std::vector<double> take_y() { return std::move(y_); }
  std::vector<double> take_x() { return std::move(x_); }

 private:
  const std::size_t p_;
  const int threads_;
  const std::string name_;
  const std::uint64_t memory_limit_;
  std::size_t most_rows_;  // the rows the limit holds; SIZE_MAX without one
  std::vector<double> y_;  // the response of every row opened
  std::vector<double> x_;  // their predictors, row after row
  std::atomic<bool> room_made_{false};  // the arrays hold the rows of the block open
  std::vector<std::pair<const char*, const char*>> ahead_;  // pages to map while the block open is copied
};
