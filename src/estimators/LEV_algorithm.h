#pragma once

#include <vector>

#include "io/row_stream.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/random.h"
#include "numerics/sampling.h"
#include "numerics/standard_errors.h"

// Leverage sampling with replacement: k independent draws of a row by probabilities
// built from the statistical leverages h_i of all n rows (S their sum, computed as
// "SLEV" computes them), then least squares on the k drawn rows, a row drawn twice
// counted twice:
// - shrunk ("LEV_SHRINK"): pi_i = h_i * (0.9 / S) + 0.1 / n, and weighted least squares,
//   each drawn row's terms multiplied by its weight 1/pi_i;
// - unweighted ("LEV_UNW"): pi_i = h_i / S, and ordinary least squares on the drawn
//   rows (not consistent for the full-data fit: rows of high leverage count too much).
// Draws from a generator of its own, seeded once at construction; never from the
// shared stream. When the leverages cannot be sampled (a singular design), the fit
// is p+1 NaN coefficients without drawing.
class LEV_algorithm {
 public:
  enum class variant { shrunk, unweighted };

  std::vector<double> probabilities;             // n values: leverage h_i, then pi_i; set by compute
  std::vector<double> cumulative_probabilities;  // running sums of probabilities; set by compute
  double leverage_sum = 0.0;                     // S; set by compute
  drawn_sample drawn;                            // the k drawn rows (increasing, repeats kept), gathered,
                                                 // with their weights 1/pi; set by select
  the_Matrix XtX;                                // all-rows Gram matrix in compute; the sample's in solve
  the_Matrix XtX_inverse;                        // inverse of the all-rows Gram matrix; set by compute
  std::vector<double> Xty;                       // p+1 right-hand sides; built by solve
  the_Matrix fitted_gram;                        // the sample's XtX as solve started from it
  the_Data* data_set;                            // the data set fitted; not owned, never changed
  int n;                                         // data_set->n
  int p;                                         // data_set->p
  int k;                                         // rows to draw
  variant kind;                                  // which of the two methods
  splitmix64 generator;                          // the fit's own draws
  int threads;                                   // threads the fit may use inside it; at least 1

  LEV_algorithm(the_Data* data, int k, variant kind, seed_source seed = wall_clock_ns, int threads = 1);

  // The bytes a fit allocates besides its data set, on `rows` rows of p predictors
  // with subsample size k: the probabilities and their running sums, and the sample.
  static std::int64_t scratch_bytes(int rows, int p, int k);

  // Leverages, probabilities and their running sums over all n rows; the Gram matrix
  // and the leverages on the fit's threads, the sums in row order on one.
  void compute();
  // Whether compute gave probabilities that can be drawn from.
  bool can_select() const;
  // k draws with replacement; gathers the drawn rows.
  void select();
  // Least squares on the drawn rows (weighted for the shrunk variant).
  std::vector<double> solve();
  // The rows the last fit used: the k draws, a row drawn twice counted twice; 0
  // when nothing could be drawn.
  int rows_used() const;
  // compute, select, solve; NaN coefficients when nothing can be drawn.
  std::vector<double> Execute();
  // Errors of `beta` over the drawn rows: the sandwich for the shrunk variant, ordinary
  // least squares for the unweighted one.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  // The same, with the errors robust to unequal variances (HC1) for the unweighted one.
  coefficient_errors robust_errors(const std::vector<double>& beta);
};

// The same on a row stream, in passes, its rows never held (estimators/stream_steps.h):
// the Gram sums of every row and B, a pass for the leverages' total S and one placing
// the k draws by pi as the class mixes it (draw_from_stream, under the fit's seed), then
// the class's fit of the draws and its errors.
class LEV_stream {
 public:
  LEV_stream(row_stream& rows, int k, LEV_algorithm::variant kind, seed_source seed = wall_clock_ns);

  static constexpr int passes = 3;
  static constexpr const char* passes_rule = "3: the Gram sums, the leverages' total, the draws";
  // The bytes it holds besides the stream's: the Gram sums and B, the draws and their
  // fit, and each worker's leverages.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);

  std::vector<double> Execute();
  coefficient_errors standard_errors(const std::vector<double>& beta);
  coefficient_errors robust_errors(const std::vector<double>& beta);
  bool can_select() const { return drawable_; }
  std::int64_t rows_used() const { return sample_.data.n; }

 private:
  row_stream& rows_;
  int p_;
  int k_;
  LEV_algorithm::variant kind_;
  std::uint64_t seed_;
  bool drawable_ = true;
  drawn_sample sample_;  // the draws with their weights 1/pi
  the_Matrix XtX_, fitted_gram_;
  std::vector<double> Xty_;
};
