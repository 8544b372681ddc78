#pragma once

#include <cstdint>
#include <vector>

#include "io/row_stream.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/standard_errors.h"
#include "numerics/random.h"

// Least squares on k rows of a random sketch S (X~, y) of all n rows, the intercept
// column sketched like the others:
// - count ("countsketch"): row i goes to bucket b_i, uniform in 0 .. k-1, with sign
//   s_i = +1 or -1 (probability 1/2 each); sketch row b is the sum, in row order, of
//   s_i (1, x_i, y_i) over the rows with b_i = b. Cost O(n p).
// - gaussian ("gaussian"): S = G / sqrt(k), G a k x n matrix of independent standard
//   normal values drawn column after column (all k values of data row i, then row
//   i+1); sketch row b is the sum in row order of S(b,i) (1, x_i, y_i). Cost O(n k p).
// The sketch's intercept column is each sketch row's intercept value in the Gram
// accumulation. Draws from a generator of its own, seeded once at construction. A
// singular sketch gives non-finite coefficients, returned as computed.
class SKETCH_algorithm {
 public:
  enum class sketch { count, gaussian };

  the_Data sketched;                   // k sketch rows of the predictors and response; set by sketch_rows
  std::vector<double> intercept_column;  // k values: the sketched intercept column; set by sketch_rows
  the_Matrix XtX;                      // (p+1) x (p+1) Gram matrix of the sketch rows; built by solve
  std::vector<double> Xty;             // p+1 right-hand sides; built by solve
  the_Matrix fitted_gram;              // XtX as the solve started from it; read by standard_errors
  the_Data* data_set;                  // the data set fitted; not owned, never changed
  int n;                               // data_set->n
  int p;                               // data_set->p
  int k;                               // sketch rows
  sketch kind;                         // which sketch
  splitmix64 generator;                // the sketch's own draws
  int threads;                         // threads the fit may use inside it; at least 1

  SKETCH_algorithm(the_Data* data, int k, sketch kind, seed_source seed = wall_clock_ns, int threads = 1);

  // The bytes a fit allocates besides its data set, with k sketch rows of p
  // predictors: the sketch rows and their intercept column, and for the count sketch
  // the rows it sums side by side. A fit on threads holds more: the count sketch its
  // draws and each row listed under its range of sketch rows (8 bytes a row), the
  // gaussian sketch a block of its values and the rounds of its draws (about 25 MB).
  static std::int64_t count_scratch_bytes(int rows, int p, int k);
  static std::int64_t gaussian_scratch_bytes(int rows, int p, int k);

  // The k sketch rows of all n rows. The gaussian sketch on threads draws its values a
  // block of rows at a time on the threads, in their order, and sums the sketch rows
  // in ranges.
  void sketch_rows();
  // The count sketch of sketch_rows: for each row in order, its bucket, then its sign.
  // On threads, the draws are made first, in that order, and then the sketch rows are
  // summed in ranges, each range over its rows in order.
  void count_sketch();
  // Least squares on the sketch rows.
  std::vector<double> solve();
  // The rows the last fit used: the k sketch rows.
  int rows_used() const;
  // sketch_rows, solve.
  std::vector<double> Execute();
  // Ordinary least-squares errors of `beta` over the k sketch rows, after a fit.
  coefficient_errors standard_errors(const std::vector<double>& beta);
};

// A row's bucket in 0 .. k-1 and sign in the streamed count sketch, from its tag t =
// row_tag(seed, row): the bucket is the high half of (t >> 32) * k, drawn again from
// a splitmix64 seeded by t in the rare case that would favour some buckets (as
// splitmix64::below does), so that every bucket is exactly equally likely; the sign is
// -1 when t's lowest bit is set, a bit the bucket never reads.
struct sketch_place {
  std::uint32_t bucket;
  double sign;
};
sketch_place count_sketch_place(std::uint64_t tag, std::uint32_t k);

// The streamed count sketch, in one pass: row i goes to its bucket with its sign by
// count_sketch_place(row_tag(seed, i), k), and sketch row b is the sum of s_i (1, x_i,
// y_i) over its rows, each unit's sum from zero in row order, the units' added in row
// order. A unit hands on the sums of the buckets it touches alone, at most a row's
// worth of values a row, so that the fit holds the k sketch rows and little besides.
// Then the class's least squares on the sketch rows and its errors.
class count_sketch_stream {
 public:
  the_Data sketched;                     // k sketch rows; set by the pass
  std::vector<double> intercept_column;  // k values: the sketched intercept column
  the_Matrix XtX;
  std::vector<double> Xty;
  the_Matrix fitted_gram;
  std::int64_t n = 0;                    // rows of the stream; set by the pass
  row_stream* stream;                    // not owned
  int p;
  int k;
  int threads;                           // of the solve
  seed_source seed;                      // the tags' seed, read once a fit

  count_sketch_stream(row_stream& rows, int k, seed_source seed, int threads = 1);

  // The sketch rows of the stream, in its one pass.
  void sketch_rows();
  // sketch_rows, then least squares on the sketch rows as SKETCH_algorithm::solve.
  std::vector<double> Execute();
  std::int64_t rows_used() const { return sketched.n; }
  // SKETCH_algorithm's errors over the sketch rows.
  coefficient_errors standard_errors(const std::vector<double>& beta);

  static constexpr const char* passes_rule = "one: each row's bucket and sign from its tag under the seed";

  // The bytes a fit holds on `workers` workers: the sketch rows side by side, as a data
  // set and its intercept column, each worker's table of a unit's buckets, and the
  // fit's matrices.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);
};
