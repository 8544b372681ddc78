#include "numerics/data.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "numerics/random.h"

void the_Matrix::init(int r, int c)
{
  nrow = r;
  ncol = c;
  entries.assign(r * c, 0.0);
}

the_Data::the_Data(int n_rows, int p_columns) : y(n_rows, 0.0), n(n_rows), p(p_columns)
{
  X.init(n_rows, p_columns);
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

}  // namespace

void the_Data::readFile(const char* path)
{
  errno = 0;
  file_handle file(std::fopen(path, "rb"));
  if (!file) {
    throw data_file_error(std::string("cannot open ") + path + ": " + std::strerror(errno) +
                          " (make data creates a synthetic data set)");
  }

  const long long row_length = 1LL + p;
  const long long wanted = static_cast<long long>(n) * row_length;
  constexpr std::size_t chunk = 1 << 20;
  std::vector<char> buffer(chunk);
  std::size_t length = 0;   // bytes of buffer in use
  std::size_t position = 0; // next byte to look at
  bool at_end = false;
  long long line = 1;
  long long count = 0;

  auto read_more = [&] {
    const std::size_t got = std::fread(buffer.data() + length, 1, buffer.size() - length, file.get());
    if (got == 0) {
      if (std::ferror(file.get()))
        throw data_file_error(std::string("cannot read ") + path + ": " + std::strerror(errno));
      at_end = true;
    }
    length += got;
  };

  while (count < wanted) {
    // Skip whitespace, refilling the buffer as it runs out.
    for (;;) {
      while (position < length && is_space(buffer[position])) {
        if (buffer[position] == '\n') ++line;
        ++position;
      }
      if (position < length || at_end) break;
      length = position = 0;
      read_more();
    }
    if (position == length) break;

    // Find the end of the token; keep a token that runs past the buffer whole.
    std::size_t token_end = position;
    for (;;) {
      while (token_end < length && !is_space(buffer[token_end])) ++token_end;
      if (token_end < length || at_end) break;
      std::memmove(buffer.data(), buffer.data() + position, length - position);
      token_end -= position;
      length -= position;
      position = 0;
      if (length == buffer.size()) buffer.resize(buffer.size() * 2);
      read_more();
    }

    const long long row = count / row_length;
    const int column = static_cast<int>(count % row_length);
    double value = 0.0;
    if (const char* problem = parse_number(buffer.data() + position, buffer.data() + token_end, value)) {
      std::string token(buffer.data() + position, std::min<std::size_t>(token_end - position, 40));
      if (token_end - position > 40) token += "...";
      throw data_file_error(std::string(path) + ":" + std::to_string(line) + ": '" + token + "' " + problem +
                            " (it would be row " + std::to_string(row + 1) + ", " + column_name(column) + ")");
    }
    if (column == 0)
      y[row] = value;
    else
      X.entries[row * X.ncol + (column - 1)] = value;
    ++count;
    position = token_end;
  }

  if (count < wanted) {
    throw data_file_error(std::string(path) + ": expected " + std::to_string(wanted) + " numbers (" +
                          std::to_string(n) + " rows of " + std::to_string(row_length) + "), found " +
                          std::to_string(count));
  }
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

// ---- Synthetic designs ------------------------------------------------------------

namespace {

constexpr double sqrt_2 = 1.4142135623730951;

// Fills X(i, j) in row-major order with cell(), calling start_row() before each row.
template <class StartRow, class Cell>
void fill_design(the_Data& data, StartRow start_row, Cell cell)
{
  for (int i = 0; i < data.n; ++i) {
    start_row(i);
    for (int j = 0; j < data.p; ++j) data.X.entries[i * data.X.ncol + j] = cell(i);
  }
}

void no_row_start(int) {}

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

// y[i] = ((noise(i) + beta0) + beta1 * X(i,0)) + ... + betap * X(i,p-1).
template <class Noise>
void fill_response(the_Data& data, const std::vector<double>& beta, Noise noise)
{
  for (int i = 0; i < data.n; ++i) {
    double value = noise() + beta[0];
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    for (int j = 0; j < data.p; ++j) value = value + beta[j + 1] * x[j];
    data.y[i] = value;
  }
}

}  // namespace

void the_Data::uniform_generate(std::uint64_t seed)
{
  minimal_standard source(seed);
  fill_design(*this, no_row_start, [&](int) { return source.uniform() * (1.0 - 0.0) + 0.0; });
}

void the_Data::normal_generate(std::uint64_t seed)
{
  minimal_standard source(seed);
  polar_normal normal;
  fill_design(*this, no_row_start, [&](int) { return normal.next(source); });
}

void the_Data::normal_equal_correlation_generate(std::uint64_t seed)
{
  minimal_standard source(seed);
  polar_normal normal;
  double common = 0.0;
  fill_design(
      *this, [&](int) { common = normal.next(source) / sqrt_2; },
      [&](int) { return normal.next(source) / sqrt_2 + common; });
}

void the_Data::normal_mixture_generate(std::uint64_t seed, rand_stream& labels)
{
  if (n == 0) return;
  std::vector<bool> upper_component(n);
  for (int i = 0; i < n; ++i) upper_component[i] = (labels.next() % 2) == 1;
  minimal_standard source(seed);
  polar_normal normal;
  double common = 0.0;
  fill_design(
      *this, [&](int) { common = normal.next(source) / sqrt_2; },
      [&](int i) {
        const double value = normal.next(source) / sqrt_2 + common;
        return upper_component[i] ? value + 1.0 : value - 1.0;
      });
}

void the_Data::lognormal_generate(std::uint64_t seed)
{
  minimal_standard source(seed);
  polar_normal normal;
  fill_design(*this, no_row_start, [&](int) { return std::exp(normal.next(source) * 1.0 + 0.0); });
}

void the_Data::t_generate(std::uint64_t seed)
{
  minimal_standard source(seed);
  polar_normal numerator;
  polar_normal gamma_normal;
  fill_design(*this, no_row_start, [&](int) {
    const double z = numerator.next(source);
    const double g = chi_squared_3(source, gamma_normal);
    return z * std::sqrt(3.0 / g);
  });
}

void the_Data::normal_generate_y(const std::vector<double>& beta, std::uint64_t seed)
{
  minimal_standard source(seed);
  polar_normal normal;
  fill_response(*this, beta, [&] { return normal.next(source) * 1.0 + 0.0; });
}

void the_Data::chi_squared_generate_y(const std::vector<double>& beta, std::uint64_t seed)
{
  minimal_standard source(seed);
  polar_normal normal;
  fill_response(*this, beta, [&] {
    const double z = normal.next(source);
    return (z * z - 1.0) / sqrt_2;
  });
}
