#pragma once

#include <cstdint>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/check.h"
#include "numerics/clock.h"
#include "numerics/entries.h"
#include "numerics/random.h"

// The most elements a matrix may have: its element indices are 32-bit integers.
inline constexpr std::int64_t max_matrix_elements = INT32_MAX;

// Dense row-major matrix of doubles: element (i, j) is entries[i * ncol + j].
struct the_Matrix {
  std::int32_t nrow = 0;        // number of rows; set by init
  std::int32_t ncol = 0;        // number of columns and row stride; set by init
  std::vector<double> entries;  // nrow * ncol values, row after row
  // Of a Gram matrix whose sums are taken about shifted columns, the value taken from
  // each predictor and last from the response (least_squares.h): ncol values; empty
  // for sums of the columns themselves and for any other matrix. Set by the Gram
  // accumulation.
  std::vector<double> shift;

  // Sizes the matrix to r x c and sets every element to 0.0, also when the size
  // was already right (accumulators rely on this to reset), with no shift. r x c must
  // not exceed max_matrix_elements (a check in every build, before any allocation).
  void init(int r, int c);
};

// A data set's design: a matrix as the_Matrix is, whose values may also be a view of
// a caller's (see matrix_entries).
struct design_matrix {
  std::int32_t nrow = 0;
  std::int32_t ncol = 0;
  matrix_entries entries;

  // As the_Matrix::init: also a view becomes r x c zeros of its own.
  void init(int r, int c);
};

// A data file that cannot be used: the message names the file and the problem.
class data_file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One regression data set: n observations of p predictors and a response.
struct the_Data {
  design_matrix X;        // n x p design, no intercept column
  std::vector<double> y;  // response; y[i] belongs to row i of X
  std::int32_t n;         // number of observations; never changed after construction
  std::int32_t p;         // number of predictors; never changed after construction

  // An all-zero data set of n rows and p predictors, with room for `capacity` rows
  // (when more than n) allocated at once.
  the_Data(int n, int p, int capacity = 0);

  // A data set of the rows in `x_entries` (row-major, p values a row) and `responses`,
  // taking both arrays over without copying them. The rows may be a view of a
  // caller's values (matrix_entries::view), which the data set then only reads.
  the_Data(int p, matrix_entries x_entries, std::vector<double> responses);

  // Fills the data set from a text file of whitespace-separated numbers, row after
  // row: the response, then the p predictors. Numbers after the last row are not
  // read. A file that cannot be opened or read, holds too few numbers or holds a
  // token that is not a number throws data_file_error; the values read before the
  // fault stay in place and the sizes never change. (Defined with the file readers.)
  void readFile(const char* path);

  // Writes the data set in the format readFile reads, one row per line, every value
  // in the shortest text that reads back to the same double. Throws
  // data_file_error when the file cannot be written. (Defined with the file readers.)
  void writeFile(const char* path) const;

  // Random designs: fill X row by row, each cell's deviates drawn when it is
  // reached, from a private minimal-standard generator seeded with `seed`
  // (a wall-clock reading by default). With `threads`, every design but t makes its
  // deviates on up to that many threads, with the same values. (The generators of
  // designs.h, by these names.)
  void uniform_generate(std::uint64_t seed = wall_clock_ns());
  void uniform_generate(std::uint64_t seed, int threads);
  void normal_generate(std::uint64_t seed = wall_clock_ns());
  void normal_generate(std::uint64_t seed, int threads);
  void normal_equal_correlation_generate(std::uint64_t seed = wall_clock_ns());
  void normal_equal_correlation_generate(std::uint64_t seed, int threads);
  // Also draws the n component labels from `labels`, all before the first deviate.
  void normal_mixture_generate(std::uint64_t seed = wall_clock_ns(), rand_stream& labels = process_stream());
  void normal_mixture_generate(std::uint64_t seed, rand_stream& labels, int threads);
  void lognormal_generate(std::uint64_t seed = wall_clock_ns());
  void lognormal_generate(std::uint64_t seed, int threads);
  void t_generate(std::uint64_t seed = wall_clock_ns());

  // Simulated responses from beta (p+1 values, intercept first) and the X in place:
  // one deviate per row, added first, then the intercept, then the slopes in order.
  // With `threads`, on up to that many threads, with the same values.
  void normal_generate_y(const std::vector<double>& beta, std::uint64_t seed = wall_clock_ns());
  void normal_generate_y(const std::vector<double>& beta, std::uint64_t seed, int threads);
  void chi_squared_generate_y(const std::vector<double>& beta, std::uint64_t seed = wall_clock_ns());
  void chi_squared_generate_y(const std::vector<double>& beta, std::uint64_t seed, int threads);
};

// ---- Dense solve and inverse ----------------------------------------------------
// Gaussian elimination by rows without pivoting, on private copies of A and C.
// A zero pivot gives non-finite values, which are returned as computed.

// Solves A * B = C for B. A is N x N, B and C are N x m; B is not resized.
inline void Matrix_solve(the_Matrix& A, the_Matrix& B, the_Matrix& C)
{
  STUDY_CHECK((A.nrow == A.ncol) && (A.nrow == C.nrow) && (A.ncol == B.nrow) && (B.ncol == C.ncol));
  const int N = A.nrow;
  const int m = C.ncol;
  std::vector<double> a(A.entries.begin(), A.entries.begin() + N * N);
  std::vector<double> c(C.entries.begin(), C.entries.begin() + N * m);

  for (int j = 0; j < N; ++j) {
    for (int r = j + 1; r < N; ++r) {
      const double f = a[r * N + j] / a[j * N + j];
      for (int col = j; col < N; ++col) a[r * N + col] = a[r * N + col] - a[j * N + col] * f;
      for (int l = 0; l < m; ++l) c[r * m + l] = c[r * m + l] - c[j * m + l] * f;
    }
  }
  for (int l = 0; l < m; ++l) {
    for (int r = N - 1; r >= 0; --r) {
      double s = c[r * m + l];
      for (int col = r + 1; col < N; ++col) s = s - B.entries[col * B.ncol + l] * a[r * N + col];
      B.entries[r * B.ncol + l] = s / a[r * N + r];
    }
  }
}

// B = A^-1, by solving A * B = I. A and B are N x N; B is not resized.
inline void Matrix_inverse(the_Matrix& A, the_Matrix& B)
{
  STUDY_CHECK((A.nrow == A.ncol) && (A.nrow == B.nrow) && (B.nrow == B.ncol));
  const int N = A.nrow;
  the_Matrix identity;
  identity.init(N, N);
  for (int r = 0; r < N; ++r) identity.entries[r * N + r] = 1.0;
  Matrix_solve(A, B, identity);
}
