#pragma once

#include <optional>
#include <vector>

#include "io/row_stream.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/irls.h"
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
// Under a family fitted by IRLS (the model's), the two steps of optimal subsampling
// for generalised linear models instead:
// 1. Pilot: r0 rows as above, for binomial a case-control draw (half the rows from
//    each class, uniform within it, each weighted by its class's inverse inclusion
//    rate), for Poisson uniform with weight 1 (fit_glm_pilot); their weighted IRLS fit
//    beta~ and, for A, M~ = sum w v(mu~) x~ x~' / sum w (sums in row order).
// 2. Scores m_i = |y_i - mu~_i| * ||M~^-1 x~_i|| (A) or |y_i - mu~_i| * ||x~_i|| (L),
//    mu~_i the mean at x~_i'beta~ + o_i; pi_i and the k draws as above; the IRLS fit of
//    the drawn rows with prior weights 1/pi_i and their offsets. Its errors are the
//    sandwich M^-1 V M^-1, M = sum w v(mu) x~ x~' and V = sum w^2 (y - mu)^2 x~ x~' over
//    the draws at the estimate, with the normal quantile.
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
  glm_model model;                               // the family, the offsets and IRLS's rule; least squares by default
  glm_pilot glm_pilot_fit;                       // the pilot under IRLS; set by pilot
  std::vector<double> drawn_offset;              // the drawn rows' offsets, when there are any; set by solve
  glm_rows fitted_rows;                          // the rows IRLS fitted last (the drawn sample); set by solve
  irls_fit glm;                                  // IRLS's fit of the drawn rows; set by solve

  OSMAC_algorithm(the_Data* data, int k, criterion kind, seed_source seed = wall_clock_ns, int threads = 1,
                  glm_model model = {});

  // The pilot's rows for `rows` rows of p predictors and subsample size k.
  static int pilot_size(int rows, int p, int k);
  // The bytes a fit allocates besides its data set: the pilot's rows throughout, its
  // draw and its data set while it is fitted, then the probabilities, their running
  // sums and the sample.
  static std::int64_t scratch_bytes(int rows, int p, int k);
  // The same under a family fitted by IRLS, without offsets: the pilot, then the
  // probabilities, their running sums, the sample and IRLS's arrays on it.
  static std::int64_t glm_scratch_bytes(int rows, int p, int k);

  // Draws the pilot rows and fits them; M^-1 for criterion A.
  void pilot();
  // Scores, probabilities and their running sums over all n rows; the scores (each
  // row's its own) on the fit's threads, the sums in row order on one.
  void compute();
  // Whether compute gave probabilities that can be drawn from.
  bool can_select() const;
  // k draws with replacement; gathers the drawn rows.
  void select();
  // Weighted least squares (under IRLS, weighted maximum likelihood) on the drawn rows.
  std::vector<double> solve();
  // The rows the last fit used: the k draws of the second step, a row drawn twice
  // counted twice; 0 when nothing could be drawn.
  int rows_used() const;
  // pilot, compute, select, solve; NaN coefficients when nothing can be drawn.
  std::vector<double> Execute();
  // Sandwich errors of `beta` over the drawn rows, each weighted by 1/pi.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  // How the last fit ended, and what IRLS reports (nothing for least squares).
  fit_status status() const;
  std::optional<glm_summary> summary() const;
};

// The same two steps on a row stream, in passes, its rows never held
// (estimators/stream_steps.h):
// 1. The pilot: the r0 rows of smallest tag under a seed of the fit's, uniform without
//    replacement; for binomial one pass a class, each under a seed of its own, and
//    floor(r0/2) rows of class 0 and the rest of class 1 as draw_case_control shares
//    them, each weighted by its class's rows over the rows taken from it. Its fit and
//    M (M~) as the class makes them.
// 2. A pass for the scores' total and one placing the k draws (draw_from_stream), pi
//    as the class mixes it, then the class's weighted fit of the draws and its errors.
// Every seed is derived from the fit's one seed; the offsets come with the rows.
class OSMAC_stream {
 public:
  OSMAC_stream(row_stream& rows, int k, OSMAC_algorithm::criterion kind, seed_source seed = wall_clock_ns,
               int threads = 1, glm_model model = {});

  // The passes of a fit of the family (null: least squares), and the rule in words.
  static int passes(const glm_family* family);
  static constexpr const char* passes_rule = "3: the pilot (both classes at once for binomial), the scores' total, the draws";
  // The bytes it holds besides the stream's: the pilot's rows (both classes' for
  // binomial) and its fit, then the draws and their fit, and each worker's scores.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);

  // The pilot, the draws and their fit; NaN coefficients when nothing can be drawn.
  std::vector<double> Execute();
  // Sandwich errors of `beta` over the draws, each weighted by 1/pi.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  bool can_select() const { return drawable_; }
  std::int64_t rows_used() const { return sample_.data.n; }
  fit_status status() const;
  std::optional<glm_summary> summary() const;

 private:
  row_stream& rows_;
  int p_;
  int k_;
  OSMAC_algorithm::criterion kind_;
  std::uint64_t seed_;
  int threads_;
  glm_model model_;
  bool drawable_ = true;
  drawn_sample sample_;              // the draws with their weights 1/pi
  std::vector<double> offset_;       // their offsets, when the rows have them
  the_Matrix XtX_, fitted_gram_;     // the draws' least squares
  std::vector<double> Xty_;
  glm_rows fitted_rows_;             // the draws as IRLS fits them
  irls_fit glm_;
};
