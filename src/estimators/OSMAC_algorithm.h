#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "estimators/drawn_rows.h"
#include "estimators/sampling_rule.h"
#include "estimators/stream_steps.h"
#include "io/row_stream.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "models/solver.h"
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
// 1. Pilot: r0 rows as above, for binomial a case-control draw (floor(r0/2) rows of
//    class 0 and the rest of class 1 as case_control_shares shares them, uniform within
//    each class, each weighted by its class's rows over the rows taken from it), for
//    Poisson uniform with weight 1; their weighted IRLS fit beta~ and, for A,
//    M~ = sum w v(mu~) x~ x~' / sum w (sums in row order).
// 2. Scores m_i = |y_i - mu~_i| * ||M~^-1 x~_i|| (A) or |y_i - mu~_i| * ||x~_i|| (L),
//    mu~_i the mean at x~_i'beta~ + o_i; pi_i and the k draws as above; the IRLS fit of
//    the drawn rows with prior weights 1/pi_i and their offsets. Its errors are the
//    sandwich M^-1 V M^-1, M = sum w v(mu) x~ x~' and V = sum w^2 (y - mu)^2 x~ x~' over
//    the draws at the estimate, with the normal quantile.
// The rows are read in passes and never held (estimators/stream_steps.h): the pilot is
// the r0 rows of smallest tag under a seed of the fit's (for binomial, each class's
// under a seed of its own, both in one pass); then a pass for the scores' total and one
// placing the k draws (draw_from_stream). Every seed is derived from the fit's one seed;
// the offsets come with the rows. Rows in memory are one such stream, so the fit has the
// same bits from a file or from memory. Scores that cannot be drawn by (all zero, or not
// finite) give p+1 NaN coefficients.
// Under a sampling rule of Poisson draws (any family), sum(m) is estimated from the pilot,
// S^ = n sum_pilot w_i m_i / sum_pilot w_i, pi_i = m_i (0.9 / S^) + 0.1 / n, and row i is
// kept when u_i < q_i = min(1, k pi_i), u_i its own uniform under the draws' seed: the
// scores and the draws are one pass (2 in all), and the kept rows, k on average, are
// fitted with prior weights 1/q_i. Under the log-odds likelihood (binomial) the draws are fitted
// unweighted with the offset o_i + log(pi(1, x~_i) / pi(0, x~_i)), pi(y, x~) the row's
// probability (of one draw, or q) had its response been y, and its errors are the
// inverse information of that fit.
class OSMAC_algorithm {
 public:
  enum class criterion { A, L };

  std::vector<std::int64_t> pilot_rows;  // the pilot's row numbers, increasing; set by pilot
  std::vector<double> pilot_weights;     // their weights under IRLS (empty for least squares); set by pilot
  std::vector<double> pilot_beta;        // beta0 (beta~ under IRLS); set by pilot
  the_Matrix M_inverse;                  // M^-1 (M~^-1) for criterion A; set by pilot
  double score_sum = 0.0;                // the sum of the scores; set by select
  bool drawable = true;                  // whether there were rows and scores to draw by; set by pilot, select
  std::vector<std::int64_t> drawn_rows;  // the k draws' row numbers, increasing, repeats kept; set by select
  drawn_sample drawn;                    // their values and weights 1/pi (its rows unused); set by select
  std::vector<double> drawn_probability; // their pi; set by select
  std::vector<double> drawn_offset;      // their offsets, when the rows have them; set by select
  the_Matrix XtX;                        // the pilot's Gram matrix, then the draws'; built by pilot, solve
  std::vector<double> Xty;               // the draws' right-hand sides; built by solve
  the_Matrix fitted_gram;                // the draws' XtX as solve started from it
  glm_rows fitted_rows;                  // the draws as IRLS fits them; set by solve
  irls_fit glm;                          // IRLS's fit of the draws; set by solve
  row_stream& rows;                      // the rows fitted; not owned
  int p;                                 // rows.p()
  int k;                                 // rows to draw in the second step
  criterion kind;                        // A- or L-optimality
  std::uint64_t seed;                    // the fit's one seed, read once at construction
  int threads;                           // threads of the pilot's and the draws' fits; at least 1
  glm_model model;                       // the family and IRLS's rule (the offsets come with the rows)
  bool keep_scores;                      // whether the rows are in memory: each row's score is kept
                                         // from the total's pass for the draws' pass (8 bytes a row)
  std::int64_t n = 0;                    // rows of the stream; set by pilot
  // Whether its errors under IRLS are for the full fit of the rows (the sandwich of
  // its draws) instead of the model's parameter (plus the full fit's variance).
  bool errors_for_full_fit = false;
  sampling_rule rule;                    // how the rows are drawn and fitted
  double estimated_score_sum = 0.0;      // S^ under Poisson draws; set by pilot
  std::vector<double> logodds_offset;    // the draws' offsets under the log-odds likelihood; set by solve

  OSMAC_algorithm(row_stream& rows, int k, criterion kind, seed_source seed = wall_clock_ns, int threads = 1,
                  glm_model model = {}, bool keep_scores = false, bool errors_for_full_fit = false,
                  sampling_rule rule = {});

  // The pilot's rows for `rows` rows of p predictors and subsample size k.
  static int pilot_size(int rows, int p, int k);
  // |y_i - mu_i| of rows [first, last) of `fitted` into into[i], mu_i the family's mean
  // at x~_i'beta plus the row's offset: the size of a row's residual that the scores
  // under IRLS start from.
  // The errors of a fit by IRLS of rows weighted by their inverse probabilities (the
  // rows of `fitted`, with those prior weights) at its estimate `beta`: the sandwich
  // with its bread at beta itself, not at the means of IRLS's last step; with the full
  // fit's variance added (the model's parameter) unless `for_full_fit`. `draws` is what
  // the weighted information estimates that many times the full data's: the number of
  // draws for draws with replacement weighted by 1/pi, 1 for rows kept independently
  // weighted by 1/q.
  static coefficient_errors weighted_glm_errors(const glm_rows& fitted, const model_row& family, const irls_fit& fit,
                                                const std::vector<double>& beta, bool for_full_fit, double draws,
                                                int threads);
  static void residual_sizes(const glm_rows& fitted, const model_row& family, const std::vector<double>& beta,
                             std::size_t first, std::size_t last, double* into);

  // into[i] times ||M^-1 x~_i|| (Minv given, criterion A) or ||x~_i|| (Minv null) for
  // every row of `rows`: a score from the size of a row's residual in into[i].
  static void scale_by_norms(const the_Data& rows, const double* Minv, double* into);
  // The passes of a fit of the family (null: least squares) under a rule, and the rule in words.
  static int passes(const model_row* family, sampling_rule rule = {});
  static constexpr const char* passes_rule =
      "3: the pilot (both classes at once for binomial), the scores' total, the draws; 2 under --sampling poisson: the "
      "pilot, the scores and the draws";
  // The bytes it holds besides the stream's: the pilot's rows (both classes' for
  // binomial) and its fit, then the draws and their fit, and each worker's scores.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);
  // The bytes a row it holds besides, with keep_scores.
  static constexpr int kept_bytes_a_row = 8;

  // Draws the pilot rows in one pass and fits them; M^-1 for criterion A.
  void pilot();
  // The scores' total and the k draws by pi, in two passes.
  void select();
  // Whether pilot and select found rows and scores to draw by.
  bool can_select() const { return drawable; }
  // The draws as rows of the data, each with its pi and the weight the fit gives it.
  struct drawn_rows sampled_rows() const;
  // The Poisson draws: every row's score and whether it is kept, in one pass.
  void select_poisson(const row_scores& score);
  // A row's probability of one draw (of being kept, under Poisson draws) at score m.
  double probability_of(double score) const;
  // Whether the draws are fitted by the log-odds likelihood: asked for, under binomial.
  bool fits_logodds() const
  {
    return rule.likelihood == subsample_likelihood::logodds && model.family->kind == model_kind::binomial;
  }
  // The draws' offsets o_i + log(pi(1, x~_i) / pi(0, x~_i)) for the log-odds likelihood.
  std::vector<double> logodds_offsets() const;
  // Weighted least squares (under IRLS, weighted maximum likelihood) on the draws.
  std::vector<double> solve();
  // The rows the last fit used: the k draws, a row drawn twice counted twice (the kept
  // rows under Poisson draws); 0 when nothing could be drawn.
  std::int64_t rows_used() const { return drawn.data.n; }
  // pilot, select, solve; NaN coefficients when nothing can be drawn.
  std::vector<double> Execute();
  // Sandwich errors of `beta` over the draws, each weighted by 1/pi.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  // How the last fit ended, and what IRLS reports (nothing for least squares).
  fit_status status() const;
  std::optional<glm_summary> summary() const;
};
