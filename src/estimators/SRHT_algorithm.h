#pragma once

#include <cstdint>
#include <vector>

#include "numerics/data.h"
#include "numerics/standard_errors.h"
#include "numerics/random.h"

// Least squares on k rows of a subsampled randomized Hadamard transform ("SRHT"):
// the design with its intercept column and the response are padded with zero rows
// to a power of two N, each row is negated at random, all rows are mixed by an
// unnormalised Walsh-Hadamard transform, and k transformed rows are fitted.
// Works in place: the data set handed in is enlarged and overwritten, never restored.
class SRHT_algorithm {
 public:
  std::vector<double> intercept_column;  // N values: 1.0 for the n rows, 0.0 after; flipped and transformed with X
  the_Matrix XtX;                        // (p+1) x (p+1) Gram matrix of the kept rows; built by compute
  std::vector<double> Xty;               // p+1 right-hand sides; built by compute
  the_Matrix fitted_gram;                // XtX as the last solve started from it; read by standard_errors
  the_Data* data_set;                    // the data set fitted; not owned, enlarged to N rows and overwritten
  int n;                                 // data_set->n at first, the padded row count N after construction
  int p;                                 // data_set->p
  int k;                                 // transformed rows to keep
  std::vector<bool> selected;            // N flags, min(k, N) set at random by the constructor
  rand_stream* stream;                   // the shared stream of the flags and signs; not owned

  // The padded row count N for a data set of `rows` rows: the smallest power of two
  // that is at least `rows`, and 1 when rows <= 1.
  static int padded_rows(int rows);

  // What a fit needs besides its data set (which it grows to padded_rows), on `rows`
  // rows of p predictors with subsample size k: the constructor's and the signs'
  // draws of the shared stream,
  static std::uint64_t shared_draws(int rows, int k);
  // and the bytes of the intercept column, the kept rows' flags, and the bytes that
  // the flags are shuffled in or the signs drawn in.
  static std::int64_t scratch_bytes(int rows, int p, int k);

  // Pads the data set to N rows and draws the kept rows (N-1 draws of the stream).
  SRHT_algorithm(the_Data* data, int k, rand_stream& stream = process_stream());

  // Negates each extended row whose draw is odd (N draws).
  void sign_flipping();
  // In-place unnormalised Walsh-Hadamard transform of rows start..end-1; end - start
  // is a power of two, at least 1.
  void transform(int start, int end);
  // transform of rows start..end-1, each row first negated where odd[row] is 1
  // (odd may be null: no flips); the same values as flipping all rows, then the transform.
  void transform_flipped(int start, int end, const unsigned char* odd);
  // Gram matrix of the kept transformed rows, the intercept entries weighted by the
  // transformed intercept value.
  void compute();
  // Coefficients of the normal equations; overwrites XtX and Xty.
  std::vector<double> solve();
  // The rows the last fit used: the transformed rows kept.
  int rows_used() const;
  // sign_flipping, transform (unless N = 1), compute, solve.
  std::vector<double> Execute();
  // Ordinary least-squares errors of `beta` over the kept transformed rows, after a fit.
  coefficient_errors standard_errors(const std::vector<double>& beta);
};
