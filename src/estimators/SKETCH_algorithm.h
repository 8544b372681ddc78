#pragma once

#include <cstdint>
#include <vector>

#include "io/row_stream.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/standard_errors.h"
#include "numerics/random.h"

// Least squares on k rows of a random sketch S (X~, y) of all n rows, the intercept
// column sketched like the others; the sketch's intercept column is each sketch row's
// intercept value in the Gram accumulation, and a singular sketch gives non-finite
// coefficients, returned as computed. Two sketches, each with a generator of its own:
// - count ("countsketch", count_sketch below): row i goes to bucket b_i, uniform in
//   0 .. k-1, with sign s_i = +1 or -1 (probability 1/2 each); sketch row b is the sum
//   of s_i (1, x_i, y_i) over the rows with b_i = b. Cost O(n p), in one pass over a
//   row stream.
// - gaussian ("gaussian", SKETCH_algorithm): S = G / sqrt(k), G a k x n matrix of
//   independent standard normal values drawn column after column (all k values of data
//   row i, then row i+1); sketch row b is the sum in row order of S(b,i) (1, x_i, y_i).
//   Cost O(n k p), on a data set in memory.
class SKETCH_algorithm {
 public:
  the_Data sketched;                   // k sketch rows of the predictors and response; set by sketch_rows
  std::vector<double> intercept_column;  // k values: the sketched intercept column; set by sketch_rows
  the_Matrix XtX;                      // (p+1) x (p+1) Gram matrix of the sketch rows; built by solve
  std::vector<double> Xty;             // p+1 right-hand sides; built by solve
  the_Matrix fitted_gram;              // XtX as the solve started from it; read by standard_errors
  the_Data* data_set;                  // the data set fitted; not owned, never changed
  int n;                               // data_set->n
  int p;                               // data_set->p
  int k;                               // sketch rows
  splitmix64 generator;                // the sketch's own draws
  int threads;                         // threads the fit may use inside it; at least 1

  SKETCH_algorithm(the_Data* data, int k, seed_source seed = wall_clock_ns, int threads = 1);

  // The bytes a fit allocates besides its data set, with k sketch rows of p
  // predictors: the sketch rows and their intercept column. A fit on threads holds a
  // block of its values and the rounds of its draws too (about 25 MB).
  static std::int64_t scratch_bytes(int rows, int p, int k);

  // The k sketch rows of all n rows. On threads it draws its values a block of rows at
  // a time on the threads, in their order, and sums the sketch rows in ranges.
  void sketch_rows();
  // Least squares on the sketch rows.
  std::vector<double> solve();
  // The rows the last fit used: the k sketch rows.
  int rows_used() const;
  // sketch_rows, solve.
  std::vector<double> Execute();
  // Ordinary least-squares errors of `beta` over the k sketch rows, after a fit.
  coefficient_errors standard_errors(const std::vector<double>& beta);
};

// A row's bucket in 0 .. k-1 and sign in the count sketch, from its tag t =
// row_tag(seed, row): the bucket is the high half of (t >> 32) * k, drawn again from
// a splitmix64 seeded by t in the rare case that would favour some buckets (as
// splitmix64::below does), so that every bucket is exactly equally likely; the sign is
// -1 when t's lowest bit is set, a bit the bucket never reads.
struct sketch_place {
  std::uint32_t bucket;
  double sign;
};
sketch_place count_sketch_place(std::uint64_t tag, std::uint32_t k);

// The count sketch of a row stream, in one pass: row i goes to its bucket with its
// sign by count_sketch_place(row_tag(seed, i), k), and sketch row b is the sum of s_i
// (1, x_i, y_i) over its rows, each unit's sum from zero in row order, the units' added
// in row order. A unit hands on the sums of the buckets it touches alone, at most a
// row's worth of values a row, so that the fit holds the k sketch rows and little
// besides. Rows in memory are one such stream, so the fit has the same bits from a file
// or from memory. Then least squares on the sketch rows, as SKETCH_algorithm's.
class count_sketch {
 public:
  the_Data sketched;                     // k sketch rows; set by sketch_rows
  std::vector<double> intercept_column;  // k values: the sketched intercept column; set by sketch_rows
  the_Matrix XtX;                        // the sketch rows' Gram matrix; built by solve
  std::vector<double> Xty;               // p+1 right-hand sides; built by solve
  the_Matrix fitted_gram;                // XtX as the solve started from it; read by standard_errors
  std::int64_t n = 0;                    // rows of the stream; set by sketch_rows
  row_stream* stream;                    // the rows fitted; not owned
  int p;                                 // stream->p()
  int k;                                 // sketch rows
  int threads;                           // threads of the solve; at least 1
  seed_source seed;                      // the tags' seed, read once a fit

  count_sketch(row_stream& rows, int k, seed_source seed, int threads = 1);

  static constexpr int passes = 1;
  static constexpr const char* passes_rule = "one: each row's bucket and sign from its tag under the seed";
  // The bytes a fit holds on `workers` workers: the sketch rows side by side, as a data
  // set and its intercept column, each worker's table of a unit's buckets, and the
  // fit's matrices.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);

  // The sketch rows of the stream, in its one pass.
  void sketch_rows();
  // Least squares on the sketch rows.
  std::vector<double> solve();
  // The rows the last fit used: the k sketch rows.
  std::int64_t rows_used() const { return sketched.n; }
  // sketch_rows, solve.
  std::vector<double> Execute();
  // Ordinary least-squares errors of `beta` over the k sketch rows, after a fit.
  coefficient_errors standard_errors(const std::vector<double>& beta);
};
