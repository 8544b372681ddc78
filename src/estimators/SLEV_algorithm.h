#pragma once

#include <cstdint>
#include <vector>

#include "estimators/drawn_rows.h"
#include "io/row_stream.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/sampling.h"
#include "numerics/standard_errors.h"

// Leverage-score sampling ("SLEV"): k distinct rows drawn with probabilities
// proportional to their statistical leverage under the model with intercept, then
// weighted least squares with weights 1/probability. Its draws come from a private
// minimal-standard generator seeded at every select from its seed_source (the wall
// clock at that moment unless the caller pins it), never from the shared stream.
class SLEV_algorithm {
 public:
  std::vector<bool> selected;                    // n flags: set when a row is drawn
  the_Matrix XtX;                                // all-rows Gram matrix after compute; weighted Gram matrix in solve
  the_Matrix XtX_inverse;                        // inverse of the all-rows Gram matrix; written by compute
  std::vector<double> Xty;                       // p+1 weighted right-hand sides; used by solve only
  the_Matrix fitted_gram;                        // the weighted XtX as solve started from it
  std::vector<double> probabilities;             // n values: leverage, then sampling probability, after compute
  std::vector<double> cumulative_probabilities;  // running sums of probabilities; searched by select's row_search
  double alpha;                                  // weight of the leverage part against uniform; always 1.0, so
                                                 // compute mixes in no uniform part
  the_Data* data_set;                            // the data set fitted; not owned, never changed
  int n;                                         // data_set->n
  int p;                                         // data_set->p
  int k;                                         // distinct rows to draw; clamped to n
  seed_source seed;                              // gives each select's seed, read at the moment of use
  double leverage_sum = 0.0;                     // S, the sum of the leverages; set by compute
  int drawable_rows = 0;                         // rows a draw can reach; 0 unless every
                                                 // probability is finite and non-negative; set by compute
  int threads;                                   // threads the fit may use inside it; at least 1

  SLEV_algorithm(the_Data* data, int k, seed_source seed = wall_clock_ns, int threads = 1);

  // The bytes a fit allocates besides its data set, on `rows` rows of p predictors
  // with subsample size k: the probabilities, their running sums and the search over
  // them, and the flags.
  static std::int64_t scratch_bytes(int rows, int p, int k);

  // Leverages, probabilities and cumulative probabilities of all n rows; the Gram
  // matrix and the leverages on the fit's threads, the sums in row order on one.
  void compute();
  // Flags k distinct rows, drawing again whenever a drawn row is already flagged.
  // Draws nothing when fewer than k rows can be drawn, where the loop could not end.
  void select();
  // The smallest i with u < cumulative_probabilities[i]; n-1 when there is none: the
  // bisection of the specified record, kept as the reference that select's faster
  // row_search is tested against (select does not call it).
  int find_index(double u);
  // find_index's answer for non-decreasing cumulative probabilities, which is what
  // select meets (it draws only when every probability is finite and non-negative).
  using row_search = cumulative_search;

  // Rows that a draw can reach for some u in [0, 1); 0 unless every probability is
  // finite and non-negative.
  int count_drawable_rows() const;
  // Weighted least squares over the flagged rows, each term divided by the row's
  // probability.
  std::vector<double> solve();
  // The rows the last fit used: the distinct rows drawn.
  int rows_used() const;
  // compute, select, solve; p+1 NaN coefficients without drawing when fewer than k
  // rows can be drawn.
  std::vector<double> Execute();
  // Sandwich errors of `beta` over the flagged rows, each weighted by 1/probability.
  coefficient_errors standard_errors(const std::vector<double>& beta);
};

// The same on a row stream, in passes, its rows never held (estimators/stream_steps.h):
// the Gram sums of every row and B, a pass for the leverages' total S (total_scores),
// then draws of pi_i = h_i / S in the order of a minimal-standard generator seeded once
// from the fit's seed, placed by passes (place_first_draws) in batches, the first of 2k
// draws and each next twice the last, at most 8k. The draws are taken in order, a row
// taken already skipped, until k distinct rows (k clamped to n); a fit that has not
// reached them after the draws of placing_passes batches gives no estimate, as one that
// cannot draw. With the leverages kept, the first batch is cut to the draws after which
// k distinct rows are all but sure, and the rest of its 2k drawn by one more pass if
// need be. Then the class's weighted fit of those rows and its errors.
class SLEV_stream {
 public:
  // With `keep_leverages` (the rows are in memory), each row's leverage from the
  // total's pass is kept (8 bytes a row) for the placing passes to read.
  SLEV_stream(row_stream& rows, int k, seed_source seed = wall_clock_ns, bool keep_leverages = false);

  static constexpr int placing_passes = 64;
  // The passes of a fit whose first placing pass reaches k rows, as it does unless k is
  // near the rows of high enough leverage, and the rule in words.
  static constexpr int passes = 3;
  static constexpr const char* passes_rule =
      "3: the Gram sums, the leverages' total, the draws; one more placing pass each time the draws so far reach "
      "fewer than k distinct rows, at most 65 placing passes (the draws of 64 passes of 2k, 4k, then 8k each)";
  // The bytes it holds besides the stream's: the Gram sums and B, a batch of draws, the
  // rows taken and their fit, and each worker's leverages.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);

  std::vector<double> Execute();
  // Sandwich errors of `beta` over the rows taken, each weighted by 1/pi.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  bool can_select() const { return drawable_; }
  std::int64_t rows_used() const { return data_.n; }
  // The rows taken, each with its pi and weight 1/pi (the fit divides a row's terms by pi).
  drawn_rows sampled_rows() const;

 private:
  row_stream& rows_;
  int p_;
  int k_;
  seed_source seed_;
  bool keep_leverages_;
  bool drawable_ = true;
  the_Data data_{0, 0};             // the rows taken, in row order
  std::vector<double> probability_;  // pi of each
  std::vector<std::int64_t> row_numbers_;  // the data set's number of each
  the_Matrix XtX_, fitted_gram_;
  std::vector<double> Xty_;
};
