#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "estimators/drawn_rows.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "models/pilot.h"
#include "models/solver.h"
#include "numerics/random.h"
#include "numerics/sampling.h"
#include "numerics/standard_errors.h"

// Local case-control sampling for logistic regression ("LCC"), binomial only:
// 1. Pilot: a case-control draw of r0 = OSMAC_algorithm::pilot_size rows from the fit's
//    generator (fit_glm_pilot), weighted by its classes' inverse inclusion rates, and
//    its weighted IRLS fit beta~; p~_i the mean at x~_i'beta~ + o_i.
// 2. Draw: a_i = |y_i - p~_i| (OSMAC_algorithm::residual_sizes), c = min(1, k / sum a)
//    (the sum in row order); row i is kept when u_i < c a_i, u_i the i-th uniform of
//    the fit's generator after the pilot's draws (one for every row, drawn in chunks on
//    the fit's threads from the generator jumped to the chunk, so the same on any
//    number). About k rows are kept (fewer when sum a < k): the size is random.
// 3. Estimate: the unweighted logistic fit of the kept rows without offset, plus beta~.
//    Among the kept rows the log-odds of y = 1 are x~'(beta - beta~) (c cancels, and
//    so does the offset), so this is the log-odds correction. Its errors are the
//    inverse information of the kept rows' fit plus the pilot's variance (the sandwich
//    of its weighted fit), the normal quantile.
// No kept row, or acceptance values that are not finite, give p+1 NaN coefficients.
class LCC_algorithm {
 public:
  int r0;                          // pilot rows
  glm_pilot pilot_fit;             // the pilot; set by pilot
  std::vector<double> pilot_beta;  // beta~; set by pilot
  std::vector<double> acceptance;  // n values: a_i, then c a_i for a kept row, 0 for the others; set by compute, select
  double acceptance_sum = 0.0;     // sum a_i in row order; set by compute
  double scale = 0.0;              // c; set by compute
  std::vector<int> kept_rows;      // increasing; set by select
  the_Data kept{0, 0};             // those rows in that order; set by select
  irls_fit glm;                    // the kept rows' fit; set by solve
  the_Data* data_set;              // the data set fitted; not owned, never changed
  int n;                           // data_set->n
  int p;                           // data_set->p
  int k;                           // the rows kept on average, at most
  glm_model model;                 // binomial, the offsets and IRLS's rule
  splitmix64 generator;            // the fit's own draws: the pilot's, then one a row
  int threads;                     // threads the fit may use inside it; at least 1

  LCC_algorithm(the_Data* data, int k, glm_model model, seed_source seed = wall_clock_ns, int threads = 1);

  // The bytes a fit allocates besides its data set on `rows` rows of p predictors,
  // without offsets: the pilot, then the acceptance values and the kept rows with
  // IRLS's arrays on them, counted at k kept rows (their number is random).
  static std::int64_t scratch_bytes(int rows, int p, int k);
  // Why it may fit more rows than k.
  static constexpr const char* more_rows_than_k =
      "each row is kept independently with probability c |y - p~|, so the rows it fits are k on average, "
      "not exactly";
  // Why it may fit fewer than k.
  static constexpr const char* fewer_rows_than_k =
      "the pilot's |y - p~| sum to less than k, so every row is kept with probability |y - p~| and the rows it "
      "fits are that sum on average";

  // The case-control pilot and its fit.
  void pilot();
  // a_i of every row on the fit's threads, their sum in row order, and c.
  void compute();
  // Whether compute gave acceptance values that can be drawn by.
  bool can_select() const;
  // One uniform a row; gathers the kept rows.
  void select();
  // The kept rows' logistic fit plus beta~.
  std::vector<double> solve();
  // The rows the last fit used: the kept rows; 0 when none.
  int rows_used() const;
  // pilot, compute, select, solve; NaN coefficients when nothing can be fitted.
  std::vector<double> Execute();
  // The inverse information of the kept rows' fit plus the pilot's sandwich.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  // The kept rows, each with its probability c a_i and weight 1.
  drawn_rows sampled_rows() const;
  // What the estimate adds to the kept rows' own fit (without offset): beta~.
  std::vector<double> estimate_shift() const { return pilot_beta; }
  // How the last fit ended, and what IRLS reports of the kept rows' fit.
  fit_status status() const;
  std::optional<glm_summary> summary() const;
};
