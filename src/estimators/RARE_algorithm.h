#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "estimators/OSMAC_algorithm.h"
#include "estimators/drawn_rows.h"
#include "io/row_stream.h"
#include "models/solver.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/fit_status.h"
#include "numerics/standard_errors.h"

// Logistic regression where the ones are rare ("RARE_A", "RARE_L"), binomial only:
// 1. Pilot: OSMAC_algorithm's case-control pilot of r0 rows, its weighted IRLS fit
//    beta~ and, for A, M~ (one pass).
// 2. phi_i = p~_i ||M~^-1 x~_i|| (A) or p~_i ||x~_i|| (L), p~_i the pilot's mean at
//    x~_i'beta~ + o_i; the sum of phi over the zeros, S0, in row order, and n1, the rows
//    with y = 1 (one pass). k <= n1 is refused with both figures.
// 3. Keep: every row with y = 1, and each row with y = 0 when u_i < pi_i, u_i the row's
//    own uniform (row_uniform under a seed of the fit's), where
//    pi(x~) = min(1, (k - n1) phi(x~) / S0): k - n1 zeros are kept in expectation (fewer
//    where pi reaches 1), so about k rows in all (one pass).
// 4. Fit: among the kept rows the log-odds of y = 1 at x~ are x~'beta - log pi(x~), pi(x~)
//    the probability that a zero there is kept; so the unweighted IRLS fit of the kept
//    rows with the offset o_i - log pi(x~_i) on every kept row (for a zero its own
//    inclusion probability) is the estimate. Its errors are the inverse information of
//    that fit, the normal quantile.
// Rows in memory are one stream; with them each phi_i is kept from step 2 for step 3 (8
// bytes a row). Scores that cannot be drawn by give p+1 NaN coefficients.
class RARE_algorithm {
 public:
  using criterion = OSMAC_algorithm::criterion;

  OSMAC_algorithm pilot_fit;             // the pilot, as OSMAC fits it (its pilot step only)
  double zero_score_sum = 0.0;           // S0; set by compute
  std::int64_t ones = 0;                 // n1; set by compute
  bool drawable = true;                  // whether there were rows and scores to keep by; set by pilot, compute
  std::vector<std::int64_t> kept_rows;   // increasing; set by select
  std::vector<double> kept_probability;  // pi(x~_i) of each kept row; set by select
  the_Data kept{0, 0};                   // the kept rows; set by select
  std::vector<double> kept_offset;       // o_i - log pi(x~_i); set by select
  irls_fit glm;                          // the kept rows' fit; set by solve
  row_stream& rows;                      // not owned
  int p;
  int k;                                 // the rows kept on average, the ones included
  criterion kind;
  std::uint64_t keep_seed;               // the rows' own uniforms' seed
  int threads;
  glm_model model;                       // binomial and IRLS's rule (the offsets come with the rows)
  bool keep_scores;                      // whether the rows are in memory and phi is kept a row

  RARE_algorithm(row_stream& rows, int k, criterion kind, seed_source seed = wall_clock_ns, int threads = 1,
                 glm_model model = {}, bool keep_scores = false);

  static constexpr int passes = 3;
  static constexpr const char* passes_rule = "3: the case-control pilot, the zeros' scores' total with the count of ones, the kept rows";
  // The bytes it holds besides the stream's, counted at k kept rows (their number is
  // random): the pilot as OSMAC's, then the kept rows as the pass gathers them, their
  // data set, offsets and IRLS's arrays on them.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);
  static constexpr int kept_bytes_a_row = 8;
  static constexpr const char* more_rows_than_k =
      "every one is kept and each zero independently with probability pi, so the rows it fits are k on average, "
      "not exactly";

  // The case-control pilot and its fit.
  void pilot();
  bool can_select() const { return drawable; }
  // S0 and n1 in one pass (std::invalid_argument, with both figures, when k <= n1), then
  // the kept rows, their pi and offsets in another.
  void select();
  // The unweighted IRLS fit of the kept rows with their offsets.
  std::vector<double> solve();
  std::int64_t rows_used() const { return kept.n; }
  std::vector<double> Execute();
  // The inverse information of the kept rows' fit.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  fit_status status() const;
  std::optional<glm_summary> summary() const;
  // The kept rows, each with its probability of being kept (1 for a one) and weight 1.
  struct drawn_rows sampled_rows() const;
};
