/*
 * Reads and writes data sets as whitespace-separated numbers. A buffered tokenizer hands out one
 * token at a time with its line number, and both readers parse these tokens and turn a bad one
 * into an error that names its place. readFile fills a data set whose size is already known,
 * number by number. read_data_set gathers the values first, because the shape is known only at the
 * end, and then copies them into rows. Writing goes the other way, through a text buffer that is
 * passed to the sink between rows.
 */
#include "io/whitespace_file.h"

#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

#include "io/byte_source.h"
#include "io/number_text.h"

namespace {

// Whitespace of the "C" locale.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string column_name(int column)
{
  return column == 0 ? std::string("the response") : "predictor " + std::to_string(column);
}

// The whitespace-separated tokens of a file, read in chunks of 1 MiB (the file is
// never held whole), each with the line it stands on.
class token_reader {
 public:
  explicit token_reader(const char* path) : path_(path), source_(path), buffer_(chunk) {}

  // The next token, or false at the end of the file.
  bool next(std::string_view& token)
  {
    // Skip whitespace, refilling the buffer as it runs out.
    for (;;) {
      // Newlines are counted as they are skipped, before the token that follows them, so line_ is
      // that token's line when next() returns.
      while (position_ < length_ && is_space(buffer_[position_])) {
        if (buffer_[position_] == '\n') ++line_;
        ++position_;
      }
      if (position_ < length_ || at_end_) break;
      // Every byte in the buffer has been consumed here, so it is filled again from its start.
      length_ = position_ = 0;
      read_more();
    }
    if (position_ == length_) return false;

    // Find the end of the token; keep a token that runs past the buffer whole.
    std::size_t token_end = position_;
    // A token cut off by the end of the buffer is moved to the front and the rest read in behind
    // it. With position_ 1048570 and length_ 1048576, 6 bytes move, token_end and length_ become
    // 6, and the scan goes on from there.
    for (;;) {
      while (token_end < length_ && !is_space(buffer_[token_end])) ++token_end;
      if (token_end < length_ || at_end_) break;
      std::memmove(buffer_.data(), buffer_.data() + position_, length_ - position_);
      token_end -= position_;
      length_ -= position_;
      position_ = 0;
      // The token fills the whole buffer. Without more room, read_more would ask for 0 bytes, get
      // 0 and take that for the end of the file.
      if (length_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      read_more();
    }
    // The view points into buffer_, which the next call may overwrite, shift or reallocate: use
    // the token or copy it before then.
    token = std::string_view(buffer_.data() + position_, token_end - position_);
    // The whitespace after the token stays unread, so its newline is not counted yet and line()
    // still fits this token.
    position_ = token_end;
    return true;
  }

  // The line of the last token, counted from 1.
  long long line() const { return line_; }

  // "path:line: 'token' <problem> (it would be row R, <column>)" for a token that is
  // not a number.
  data_file_error bad_number(std::string_view token, const char* problem, long long row, int column) const
  {
    std::string shown(token.substr(0, 40));
    if (token.size() > 40) shown += "...";
    return data_file_error(path_ + ":" + std::to_string(line_) + ": '" + shown + "' " + problem +
                           " (it would be row " + std::to_string(row + 1) + ", " + column_name(column) + ")");
  }

 private:
  static constexpr std::size_t chunk = 1 << 20;

  // Appends behind the bytes in use. The caller must leave free room there, since a read of 0
  // bytes sets at_end_ for good.
  void read_more()
  {
    const std::size_t got = source_.read(buffer_.data() + length_, buffer_.size() - length_);
    if (got == 0) at_end_ = true;
    length_ += got;
  }

  std::string path_;
  byte_source source_;
  std::vector<char> buffer_;
  std::size_t length_ = 0;    // bytes of buffer_ in use
  std::size_t position_ = 0;  // next byte to look at
  bool at_end_ = false;
  long long line_ = 1;
};

}  // namespace

void the_Data::readFile(const char* path)
{
  token_reader reader(path);
  const long long row_length = 1LL + p;
  const long long wanted = static_cast<long long>(n) * row_length;
  long long count = 0;
  std::string_view token;
  while (count < wanted && reader.next(token)) {
    // The running count gives the place: with p = 2 a row has 3 numbers, so count 7 is row 2,
    // column 1, stored as the first predictor of that row.
    const long long row = count / row_length;
    const int column = static_cast<int>(count % row_length);
    double value = 0.0;
    // parse_number returns null on success, otherwise the problem's wording for the message.
    if (const char* problem = parse_number(token.data(), token.data() + token.size(), value))
      throw reader.bad_number(token, problem, row, column);
    if (column == 0)
      y[row] = value;
    else
      X.entries[row * X.ncol + (column - 1)] = value;
    ++count;
  }

  if (count < wanted) {
    throw data_file_error(std::string(path) + ": expected " + std::to_string(wanted) + " numbers (" +
                          std::to_string(n) + " rows of " + std::to_string(row_length) + "), found " +
                          std::to_string(count));
  }
}

the_Data read_data_set(const char* path, std::optional<int> predictors)
{
  token_reader reader(path);
  std::vector<double> values;
  long long first_line_count = 0;  // numbers on the first line that has any; 0 before it
  long long line = 0;              // the line being counted
  long long on_line = 0;           // numbers on it so far
  // Closes the line counted so far: the first one with numbers sets the row length, later ones
  // must match it. It does nothing before the first token or when `predictors` is given.
  auto check_line = [&] {
    if (predictors || on_line == 0) return;
    if (first_line_count == 0) {
      first_line_count = on_line;
    } else if (on_line != first_line_count) {
      throw data_file_error(std::string(path) + ":" + std::to_string(line) + ": " + std::to_string(on_line) +
                            " numbers on this line, but " + std::to_string(first_line_count) +
                            " on the first (a response and " + std::to_string(first_line_count - 1) +
                            " predictors); a file whose rows are not one per line needs --predictors");
    }
  };
  std::string_view token;
  while (reader.next(token)) {
    if (reader.line() != line) {
      check_line();
      line = reader.line();
      on_line = 0;
    }
    double value = 0.0;
    if (const char* problem = parse_number(token.data(), token.data() + token.size(), value)) {
      // On the first line the row length is still unknown, so the token's place is row 0 and the
      // count on that line. Later it comes from the values read: with 3 a row and 7 read, the
      // message says row 3, predictor 1.
      const long long row_length = predictors ? *predictors + 1 : first_line_count;
      const long long index = static_cast<long long>(values.size());
      if (row_length > 0)
        throw reader.bad_number(token, problem, index / row_length, static_cast<int>(index % row_length));
      throw reader.bad_number(token, problem, 0, static_cast<int>(on_line));
    }
    values.push_back(value);
    ++on_line;
  }
  // No later token closes the last line, so it is checked here.
  check_line();

  if (values.empty()) throw data_file_error(std::string(path) + ": holds no numbers");
  const long long row_length = predictors ? *predictors + 1 : first_line_count;
  const long long count = static_cast<long long>(values.size());
  if (count % row_length != 0)
    throw data_file_error(std::string(path) + ": " + std::to_string(count) +
                          " numbers are not a whole number of rows of " + std::to_string(row_length) +
                          " (a response and " + std::to_string(row_length - 1) + " predictors)");
  const long long rows = count / row_length;
  const long long p = row_length - 1;
  // Rows, columns and values must fit in an int. With no predictors the product is 0, and the
  // first test alone limits the rows.
  if (rows > std::numeric_limits<std::int32_t>::max() || rows * p > std::numeric_limits<std::int32_t>::max())
    throw data_file_error(std::string(path) + ": " + std::to_string(rows) + " rows of " + std::to_string(p) +
                          " predictors are more values than one data set holds");
  the_Data data(static_cast<int>(rows), static_cast<int>(p));
  for (long long i = 0; i < rows; ++i) {
    data.y[i] = values[i * row_length];
    for (long long j = 0; j < p; ++j) data.X.entries[i * p + j] = values[i * row_length + 1 + j];
  }
  return data;
}

// ---- Writing ----------------------------------------------------------------------

void the_Data::writeFile(const char* path) const
{
  byte_sink file(path);
  std::string text;
  text.reserve(1 << 20);
  for (int i = 0; i < n; ++i) {
    append_number(text, y[i]);
    text += p > 0 ? ' ' : '\n';
    for (int j = 0; j < p; ++j) {
      append_number(text, X.entries[i * X.ncol + j]);
      text += j + 1 < p ? ' ' : '\n';
    }
    // Tested between rows only, so a long row may still grow the text past what was reserved.
    if (text.size() > (1 << 20) - 512) {
      file.write(text);
      text.clear();
    }
  }
  file.write(text);
  file.finish();
}
void write_data_file(const the_Data& data, const std::string& path)
{
  const std::filesystem::path out(path);
  std::error_code error;
  // The error code form does not throw. Without a parent folder `error` stays clear, so one test
  // below serves both cases.
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), error);
  if (error) throw data_file_error("cannot write " + path + ": " + error.message());
  data.writeFile(path.c_str());
}
