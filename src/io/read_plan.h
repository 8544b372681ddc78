#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/delimited_dialect.h"
#include "io/text_source.h"

// How a delimited text is read, settled once from its first lines (see
// delimited_reader.h for the rules) before any pass: the dialect, which field goes
// where, the missing-value rules, the size of the blocks a pass hands out, and where the
// data start in each part. Plain values only, so that it can be copied, and sent to
// another process as the bytes `encode` makes.
struct read_part {
  std::string name;              // the path, in messages; "standard input" for "-"
  std::uint64_t data_offset = 0; // bytes before the first data line: a byte order mark, blank lines, the header
  std::int64_t data_line = 1;    // the 1-based line number of that line
  bool empty = false;            // holds no line after the header: passed over
};

struct read_plan {
  char separator = ',';
  int fields = 0;                           // fields a row holds, its row name included
  std::vector<int> slot;                    // per field: -1 not used, 0 the response, 1 + k predictor k
  int p = 0;                                // predictors, the offset column included
  std::vector<std::string> labels;          // per field, for messages: "column 'x2' (column 3)" or "column 3"
  std::vector<std::string> missing_tokens;  // the options' tokens
  bool numeric_missing = false;             // some token reads as a number: the fast path compares
  bool drop_missing = false;
  bool one_column = false;                  // a blank line between rows is an empty field
  bool trailing = false;                    // the last field is the empty one after a final separator
  char decimal = '.';                       // the numbers' decimal separator, '.' or ','
  bool header = false;                      // the first line that is not blank names the columns
  std::vector<std::string> names;           // the response's name, then the predictors' (the offset's last)
  std::string count_note;                   // "the header has 9", ... for rows of another count
  std::int64_t headerless_parts = 0;        // parts after the first with a header that begin with a row instead
  std::string headerless_part;              // the first of them
  int response_field = 0;                   // the field of the response
  bool offset = false;                      // the last predictor slot is the offset column
  double bytes_per_row = 64;                // the sample's mean, line break included
  std::uint64_t block_bytes = 1 << 20;      // a block is the lines that start in one such range of a part's bytes
  std::uint64_t size_hint = 0;              // the bytes of all parts, as their sources tell them; 0 unknown
  // The most bytes all parts can hold (text_source::size_bound); nothing when unknown.
  // Only the process that settles the plan needs it: it is not encoded.
  std::optional<std::uint64_t> size_bound;
  std::vector<read_part> parts;             // read one after another as one data set
};

// The plan as bytes, and back; decode throws data_file_error on bytes that are no plan.
std::string encode(const read_plan& plan);
read_plan decode_read_plan(std::string_view bytes);

// The plan of `dialect`'s text for the options' columns; throws data_file_error naming
// `name` for a column that cannot be chosen.
struct delimited_options;
read_plan plan_columns(const delimited_dialect& dialect, const delimited_options& options, const std::string& name);

// The plan of `source` under `options` (its columns, dialect and missing values; the
// threads are the pass's), from the first lines of its first part that holds any; the
// header of every other part must be that one's, else the plan is refused naming the
// part, unless the part begins with a row (the plan's fields, each used one a number or
// missing, one at least a number): then all its lines are rows, as when a file was cut
// into parts after its header. Throws data_file_error.
read_plan settle_read_plan(const text_source& source, const delimited_options& options);

// What settling the plan found that its user should know, a line each, `name` standing
// for the text: rows that all end in a separator, parts that begin with a row.
std::vector<std::string> plan_notices(const read_plan& plan, const std::string& name);

// The block of a part that the line starting at byte `offset` belongs to.
inline std::int64_t block_of(std::uint64_t offset, std::uint64_t block_bytes)
{
  return static_cast<std::int64_t>(offset / block_bytes);
}
