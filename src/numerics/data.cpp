#include "numerics/data.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>

#include "numerics/random.h"
#include "numerics/shares.h"

void the_Matrix::init(int r, int c)
{
  nrow = r;
  ncol = c;
  entries.assign(r * c, 0.0);
}

the_Data::the_Data(int n_rows, int p_columns, int capacity) : n(n_rows), p(p_columns)
{
  const auto room = static_cast<std::size_t>(std::max(capacity, n_rows));
  y.reserve(room);
  X.entries.reserve(room * static_cast<std::size_t>(std::max(p_columns, 0)));
  y.assign(static_cast<std::size_t>(n_rows), 0.0);
  X.init(n_rows, p_columns);
}

the_Data::the_Data(int p_columns, std::vector<double> x_entries, std::vector<double> responses)
    : y(std::move(responses)), n(static_cast<std::int32_t>(y.size())), p(p_columns)
{
  STUDY_CHECK(p_columns >= 0 && x_entries.size() == y.size() * static_cast<std::size_t>(p_columns));
  X.nrow = n;
  X.ncol = p;
  X.entries = std::move(x_entries);
}

// ---- Reading ----------------------------------------------------------------------

namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Whitespace of the "C" locale.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A decimal number: optional sign, digits with an optional point and fraction, an
// optional exponent; the whole token must be used. Returns nullptr on success, or
// what is wrong with the token.
const char* parse_number(const char* first, const char* last, double& value)
{
  const char* start = (*first == '+') ? first + 1 : first;  // from_chars takes '-' but not '+'
  const char* digits = (*first == '-') ? first + 1 : start;
  if (digits == last || !(std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.'))
    return "is not a number";  // also keeps out "inf", "nan" and a second sign
  const auto [end, ec] = std::from_chars(start, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return "is out of the range of a double";
  if (ec != std::errc() || end != last) return "is not a number";
  return nullptr;
}

std::string column_name(int column)
{
  return column == 0 ? std::string("the response") : "predictor " + std::to_string(column);
}

// The whitespace-separated tokens of a file, read in chunks of 1 MiB (the file is
// never held whole), each with the line it stands on.
class token_reader {
 public:
  explicit token_reader(const char* path) : path_(path), buffer_(chunk)
  {
    errno = 0;
    file_.reset(std::fopen(path, "rb"));
    if (!file_)
      throw data_file_error(std::string("cannot open ") + path + ": " + std::strerror(errno) +
                            (std::strcmp(path, "./data/data.txt") == 0 ? " (make data creates a synthetic data set)" : ""));
  }

  // The next token, or false at the end of the file.
  bool next(std::string_view& token)
  {
    // Skip whitespace, refilling the buffer as it runs out.
    for (;;) {
      while (position_ < length_ && is_space(buffer_[position_])) {
        if (buffer_[position_] == '\n') ++line_;
        ++position_;
      }
      if (position_ < length_ || at_end_) break;
      length_ = position_ = 0;
      read_more();
    }
    if (position_ == length_) return false;

    // Find the end of the token; keep a token that runs past the buffer whole.
    std::size_t token_end = position_;
    for (;;) {
      while (token_end < length_ && !is_space(buffer_[token_end])) ++token_end;
      if (token_end < length_ || at_end_) break;
      std::memmove(buffer_.data(), buffer_.data() + position_, length_ - position_);
      token_end -= position_;
      length_ -= position_;
      position_ = 0;
      if (length_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      read_more();
    }
    token = std::string_view(buffer_.data() + position_, token_end - position_);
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

  void read_more()
  {
    const std::size_t got = std::fread(buffer_.data() + length_, 1, buffer_.size() - length_, file_.get());
    if (got == 0) {
      if (std::ferror(file_.get())) throw data_file_error("cannot read " + path_ + ": " + std::strerror(errno));
      at_end_ = true;
    }
    length_ += got;
  }

  std::string path_;
  file_handle file_;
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
    const long long row = count / row_length;
    const int column = static_cast<int>(count % row_length);
    double value = 0.0;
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
      const long long row_length = predictors ? *predictors + 1 : first_line_count;
      const long long index = static_cast<long long>(values.size());
      if (row_length > 0)
        throw reader.bad_number(token, problem, index / row_length, static_cast<int>(index % row_length));
      throw reader.bad_number(token, problem, 0, static_cast<int>(on_line));
    }
    values.push_back(value);
    ++on_line;
  }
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
  errno = 0;
  file_handle file(std::fopen(path, "wb"));
  if (!file) throw data_file_error(std::string("cannot write ") + path + ": " + std::strerror(errno));

  std::vector<char> text;
  text.reserve(1 << 20);
  char number[32];
  auto put = [&](double v, char after) {
    const auto [end, ec] = std::to_chars(number, number + sizeof number, v);
    text.insert(text.end(), number, end);
    text.push_back(after);
  };
  auto flush = [&] {
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
      throw data_file_error(std::string("cannot write ") + path + ": " + std::strerror(errno));
    text.clear();
  };
  for (int i = 0; i < n; ++i) {
    put(y[i], p > 0 ? ' ' : '\n');
    for (int j = 0; j < p; ++j) put(X.entries[i * X.ncol + j], j + 1 < p ? ' ' : '\n');
    if (text.size() > (1 << 20) - 512) flush();
  }
  flush();
  if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
    throw data_file_error(std::string("cannot write ") + path + ": " + std::strerror(errno));
}

void write_data_file(const the_Data& data, const std::string& path)
{
  const std::filesystem::path out(path);
  const std::filesystem::path partial = path + ".partial";
  std::error_code ignored;
  try {
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    data.writeFile(partial.c_str());
    std::filesystem::rename(partial, out);
  } catch (const std::filesystem::filesystem_error& error) {
    std::filesystem::remove(partial, ignored);
    throw data_file_error("cannot write " + path + ": " + error.code().message());
  } catch (const data_file_error&) {
    std::filesystem::remove(partial, ignored);
    throw;
  }
}

// ---- Synthetic designs ------------------------------------------------------------

namespace {

constexpr double sqrt_2 = 1.4142135623730951;

// Cells or rows below this count are not worth another thread.
constexpr std::size_t cells_per_thread = std::size_t{1} << 16;

// Fills X row by row from the normal deviates of minimal_standard(seed) in the order
// they are drawn: each row takes `per_row` of them, and row(deviates, x, p) writes
// row x from its deviates. The deviates are made a block of rows at a time.
template <class Row>
void fill_from_normals(the_Data& data, std::uint64_t seed, int threads, int per_row, Row row)
{
  if (per_row == 0) return;
  polar_normal_sequence normals(seed, threads);
  const int block_rows = std::max(1, (1 << 21) / per_row);
  const std::size_t rows_per_thread = std::max<std::size_t>(1, cells_per_thread / static_cast<std::size_t>(per_row));
  std::vector<double> deviates;
  for (int first = 0; first < data.n; first += block_rows) {
    const int rows = std::min(block_rows, data.n - first);
    deviates.resize(static_cast<std::size_t>(rows) * per_row);
    normals.fill(deviates.data(), deviates.size());
    run_in_shares(static_cast<std::size_t>(rows), threads, rows_per_thread,
                  [&](std::size_t, std::size_t share_first, std::size_t share_last) {
                    for (std::size_t i = share_first; i < share_last; ++i)
                      row(deviates.data() + i * static_cast<std::size_t>(per_row),
                          data.X.entries.data() + (first + i) * static_cast<std::size_t>(data.X.ncol), data.p);
                  });
  }
}

// Gamma deviate of shape 1.5 and scale 2 (chi-squared with 3 degrees of freedom) by
// the Marsaglia-Tsang method, with its own normal source.
double chi_squared_3(minimal_standard& uniform_source, polar_normal& normal)
{
  const double a1 = 1.5 - 0.3333333333333333;
  const double a2 = 0.3086066999241838;
  double v;
  for (;;) {
    double w;
    do {
      w = normal.next(uniform_source);
      v = 1.0 + a2 * w;
    } while (v <= 0.0);
    v = (v * v) * v;
    const double u = uniform_source.uniform();
    if (u <= 1.0 - 0.0331 * w * w * w * w) break;
    const double log_u = std::log(u);
    const double log_v = std::log(v);
    if (log_u <= 0.5 * w * w + a1 * (log_v + (1.0 - v))) break;
  }
  return (a1 * v) * 2.0;
}

// y[i] = ((noise(z_i) + beta0) + beta1 * X(i,0)) + ... + betap * X(i,p-1), where z_i
// is the i-th normal deviate of minimal_standard(seed).
template <class Noise>
void fill_response(the_Data& data, const std::vector<double>& beta, std::uint64_t seed, int threads, Noise noise)
{
  polar_normal_sequence normals(seed, threads);
  normals.fill(data.y.data(), data.y.size());
  const std::size_t rows_per_thread = std::max<std::size_t>(1, cells_per_thread / static_cast<std::size_t>(data.p + 1));
  run_in_shares(data.y.size(), threads, rows_per_thread, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      double value = noise(data.y[i]) + beta[0];
      const double* x = data.X.entries.data() + i * static_cast<std::size_t>(data.X.ncol);
      for (int j = 0; j < data.p; ++j) value = value + beta[j + 1] * x[j];
      data.y[i] = value;
    }
  });
}

}  // namespace

void the_Data::uniform_generate(std::uint64_t seed) { uniform_generate(seed, 1); }

void the_Data::uniform_generate(std::uint64_t seed, int threads)
{
  // Cell c takes steps 2c+1 and 2c+2 of the generator, so each share of the cells
  // starts from a generator jumped ahead to it.
  run_in_shares(X.entries.size(), threads, cells_per_thread, [&](std::size_t, std::size_t first, std::size_t last) {
    minimal_standard source(seed);
    source.advance(2 * first);
    for (std::size_t c = first; c < last; ++c) X.entries[c] = source.uniform() * (1.0 - 0.0) + 0.0;
  });
}

void the_Data::normal_generate(std::uint64_t seed) { normal_generate(seed, 1); }

void the_Data::normal_generate(std::uint64_t seed, int threads)
{
  // The cells are the deviates in their order: made straight into X.
  polar_normal_sequence(seed, threads).fill(X.entries.data(), X.entries.size());
}

void the_Data::normal_equal_correlation_generate(std::uint64_t seed) { normal_equal_correlation_generate(seed, 1); }

void the_Data::normal_equal_correlation_generate(std::uint64_t seed, int threads)
{
  fill_from_normals(*this, seed, threads, p + 1, [](const double* deviates, double* row, int columns) {
    const double common = deviates[0] / sqrt_2;
    for (int j = 0; j < columns; ++j) row[j] = deviates[j + 1] / sqrt_2 + common;
  });
}

void the_Data::normal_mixture_generate(std::uint64_t seed, rand_stream& labels)
{
  normal_mixture_generate(seed, labels, 1);
}

void the_Data::normal_mixture_generate(std::uint64_t seed, rand_stream& labels, int threads)
{
  if (n == 0) return;
  std::vector<bool> upper_component(n);
  for (int i = 0; i < n; ++i) upper_component[i] = (labels.next() % 2) == 1;
  normal_equal_correlation_generate(seed, threads);
  for (int i = 0; i < n; ++i) {
    double* row = X.entries.data() + static_cast<std::size_t>(i) * X.ncol;
    for (int j = 0; j < p; ++j) row[j] = upper_component[i] ? row[j] + 1.0 : row[j] - 1.0;
  }
}

void the_Data::lognormal_generate(std::uint64_t seed) { lognormal_generate(seed, 1); }

void the_Data::lognormal_generate(std::uint64_t seed, int threads)
{
  fill_from_normals(*this, seed, threads, p, [](const double* deviates, double* row, int columns) {
    for (int j = 0; j < columns; ++j) row[j] = std::exp(deviates[j] * 1.0 + 0.0);
  });
}

void the_Data::t_generate(std::uint64_t seed)
{
  minimal_standard source(seed);
  polar_normal numerator;
  polar_normal gamma_normal;
  for (double& cell : X.entries) {
    const double z = numerator.next(source);
    const double g = chi_squared_3(source, gamma_normal);
    cell = z * std::sqrt(3.0 / g);
  }
}

void the_Data::normal_generate_y(const std::vector<double>& beta, std::uint64_t seed)
{
  normal_generate_y(beta, seed, 1);
}

void the_Data::normal_generate_y(const std::vector<double>& beta, std::uint64_t seed, int threads)
{
  fill_response(*this, beta, seed, threads, [](double z) { return z * 1.0 + 0.0; });
}

void the_Data::chi_squared_generate_y(const std::vector<double>& beta, std::uint64_t seed)
{
  chi_squared_generate_y(beta, seed, 1);
}

void the_Data::chi_squared_generate_y(const std::vector<double>& beta, std::uint64_t seed, int threads)
{
  fill_response(*this, beta, seed, threads, [](double z) { return (z * z - 1.0) / sqrt_2; });
}
