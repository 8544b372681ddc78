#pragma once

#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/data.h"
#include "numerics/random.h"

namespace test_support {

// Captures what is written to std::cout while it lives.
class captured_stdout {
 public:
  captured_stdout() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
  ~captured_stdout() { std::cout.rdbuf(saved_); }
  std::string str() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

// A file in a fresh temporary directory, removed with it.
class temp_file {
 public:
  explicit temp_file(const std::string& contents = "", const std::string& name = "data.txt")
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "study-test-XXXXXX").string();
    directory_ = mkdtemp(pattern.data());
    path_ = (std::filesystem::path(directory_) / name).string();
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~temp_file() { std::filesystem::remove_all(directory_); }
  const char* path() const { return path_.c_str(); }
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  std::string path_;
};

// How many values `op` draws from the shared stream: runs it from a pinned state and
// finds the stream's next values again in a fresh copy of the stream.
template <class Op>
long long draws_made_by(Op op, long long at_most = 4'000'000)
{
  constexpr unsigned seed = 20261222;
  seed_rand(seed);
  op();
  std::array<int, 4> next{};
  for (int& v : next) v = draw_rand();
  seed_rand(seed);
  std::deque<int> window;
  for (long long d = 0; d <= at_most + 3; ++d) {
    window.push_back(draw_rand());
    if (window.size() > next.size()) window.pop_front();
    if (window.size() == next.size() && std::equal(window.begin(), window.end(), next.begin()))
      return d - 3;
  }
  return -1;
}

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

inline std::vector<std::uint64_t> bits(const std::vector<double>& values)
{
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(bits(v));
  return out;
}

// A data set of p predictors from rows of (y, x0, ..., x_{p-1}).
inline the_Data data_from_rows(int p, const std::vector<std::vector<double>>& rows)
{
  the_Data data(static_cast<int>(rows.size()), p);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    data.y[i] = rows[i][0];
    for (int j = 0; j < p; ++j) data.X.entries[i * p + j] = rows[i][j + 1];
  }
  return data;
}

// One predictor column x and responses y.
inline the_Data data_from_columns(const std::vector<double>& x, const std::vector<double>& y)
{
  the_Data data(static_cast<int>(x.size()), 1);
  data.X.entries = x;
  data.y = y;
  return data;
}

// A random data set of n rows and p predictors (normal design, normal responses).
inline the_Data random_data(int n, int p, std::uint64_t seed = 7)
{
  the_Data data(n, p);
  data.normal_generate(seed);
  data.normal_generate_y(std::vector<double>(p + 1, 1.0), seed + 1);
  return data;
}

// n rows of a normal column x0 and a 0/1 column x1 set on the rows `level` lists, y
// drawn from the logistic model beta[0] + beta[1] x0 + beta[2] x1 with draws seeded by
// seed + 1 (the design by seed).
inline the_Data logistic_level_rows(int n, const std::vector<int>& level, std::array<double, 3> beta,
                                    std::uint64_t seed)
{
  the_Data data = random_data(n, 2, seed);
  splitmix64 draws(seed + 1);
  for (int i = 0; i < n; ++i) data.X.entries[static_cast<std::size_t>(i) * 2 + 1] = 0.0;
  for (int i : level) data.X.entries[static_cast<std::size_t>(i) * 2 + 1] = 1.0;
  for (int i = 0; i < n; ++i) {
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * 2;
    const double eta = beta[0] + beta[1] * x[0] + beta[2] * x[1];
    data.y[i] = draws.uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
  }
  return data;
}

// n worker threads where the shared stream can be positioned, otherwise the one
// thread such a build allows.
inline int threads_or_one(int n) { return rand_stream::positionable ? n : 1; }

// The text of a data file of a random data set (see random_data), as writeFile writes it.
inline std::string random_data_file_text(int n, int p, std::uint64_t seed)
{
  const the_Data data = random_data(n, p, seed);
  temp_file file;
  data.writeFile(file.path());
  std::ifstream in(file.path());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace test_support
