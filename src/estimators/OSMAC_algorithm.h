#pragma once

#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/random.h"
#include "numerics/sampling.h"
#include "numerics/standard_errors.h"

// Optimal subsampling with a pilot, in two steps ("OSMAC_A", "OSMAC_L"):
// 1. Pilot: r0 = max(2(p+1), k/5) rows (at most n) drawn uniformly without
//    replacement, ordinary least squares beta0 on them, M = X0'X0 / r0.
// 2. Scores of every row from its pilot residual e_i = y_i - x~_i' beta0:
//    m_i = |e_i| * ||M^-1 x~_i|| (A-optimality) or |e_i| * ||x~_i|| (L-optimality);
//    pi_i = m_i * (0.9 / sum(m)) + 0.1 / n; k draws with replacement by pi; weighted
//    least squares on the drawn rows, each row's terms multiplied by its weight 1/pi_i. The pilot
//    rows are not reused.
// Draws from a generator of its own, seeded once at construction. Scores that cannot
// be sampled (all zero, or not finite) give p+1 NaN coefficients.
class OSMAC_algorithm {
 public:
  enum class criterion { A, L };

  int r0;                                        // pilot rows
  std::vector<int> pilot_rows;                   // the pilot's rows, increasing; set by pilot
  std::vector<double> pilot_beta;                // beta0; set by pilot
  the_Matrix M_inverse;                          // (M)^-1 for criterion A; set by pilot
  std::vector<double> probabilities;             // n values: score m_i, then pi_i; set by compute
  std::vector<double> cumulative_probabilities;  // running sums of probabilities; set by compute
  double score_sum = 0.0;                        // sum of the scores in row order; set by compute
  drawn_sample drawn;                            // the k drawn rows (increasing, repeats kept), gathered,
                                                 // with their weights 1/pi; set by select
  the_Matrix XtX;                                // Gram matrix of the pilot, then of the sample
  std::vector<double> Xty;                       // its right-hand side
  the_Matrix fitted_gram;                        // the sample's XtX as solve started from it
  the_Data* data_set;                            // the data set fitted; not owned, never changed
  int n;                                         // data_set->n
  int p;                                         // data_set->p
  int k;                                         // rows to draw in the second step
  criterion kind;                                // A- or L-optimality
  splitmix64 generator;                          // the fit's own draws: the pilot's, then the sample's
  int threads;                                   // threads the fit may use inside it; at least 1

  OSMAC_algorithm(the_Data* data, int k, criterion kind, seed_source seed = wall_clock_ns, int threads = 1);

  // The pilot's rows for `rows` rows of p predictors and subsample size k.
  static int pilot_size(int rows, int p, int k);
  // The bytes a fit allocates besides its data set: the pilot's rows throughout, its
  // draw and its data set while it is fitted, then the probabilities, their running
  // sums and the sample.
  static std::int64_t scratch_bytes(int rows, int p, int k);

  // Draws the pilot rows and fits them; M^-1 for criterion A.
  void pilot();
  // Scores, probabilities and their running sums over all n rows; the scores (each
  // row's its own) on the fit's threads, the sums in row order on one.
  void compute();
  // Whether compute gave probabilities that can be drawn from.
  bool can_select() const;
  // k draws with replacement; gathers the drawn rows.
  void select();
  // Weighted least squares on the drawn rows.
  std::vector<double> solve();
  // The rows the last fit used: the k draws of the second step, a row drawn twice
  // counted twice; 0 when nothing could be drawn.
  int rows_used() const;
  // pilot, compute, select, solve; NaN coefficients when nothing can be drawn.
  std::vector<double> Execute();
  // Sandwich errors of `beta` over the drawn rows, each weighted by 1/pi.
  coefficient_errors standard_errors(const std::vector<double>& beta);
};
