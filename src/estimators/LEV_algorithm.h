#pragma once

#include <cstdint>
#include <vector>

#include "estimators/drawn_rows.h"
#include "io/row_stream.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/random.h"
#include "numerics/sampling.h"
#include "numerics/standard_errors.h"

// Leverage sampling with replacement: k independent draws of a row by probabilities
// built from the statistical leverages h_i of all n rows (S their sum), then least
// squares on the k drawn rows, a row drawn twice counted twice:
// - shrunk ("LEV_SHRINK"): pi_i = h_i * (0.9 / S) + 0.1 / n, and weighted least squares,
//   each drawn row's terms multiplied by its weight 1/pi_i;
// - unweighted ("LEV_UNW"): pi_i = h_i / S, and ordinary least squares on the drawn
//   rows (not consistent for the full-data fit: rows of high leverage count too much).
// The rows are read in passes and never held (estimators/stream_steps.h): the Gram sums
// of every row and the inverse B that gives each row's leverage, then a pass for S and
// one placing the k draws (draw_from_stream, under the fit's seed). Rows in memory are
// one such stream, so the fit has the same bits from a file or from memory. Draws from
// a seed of its own, never from the shared stream. When the leverages cannot be drawn
// by (a singular design, no rows), the fit is p+1 NaN coefficients.
class LEV_algorithm {
 public:
  enum class variant { shrunk, unweighted };

  the_Matrix B;                          // the inverse of every row's Gram sums, (p+1)^2; set by compute
  double leverage_sum = 0.0;             // S; set by select
  bool drawable = true;                  // whether the leverages could be drawn by; set by select
  std::vector<std::int64_t> drawn_rows;  // the k draws' row numbers, increasing, repeats kept; set by select
  drawn_sample drawn;                    // their values and weights 1/pi (its rows unused); set by select
  std::vector<double> drawn_probability; // their pi; set by select
  the_Matrix XtX;                        // the draws' Gram matrix; built by solve
  std::vector<double> Xty;               // p+1 right-hand sides; built by solve
  the_Matrix fitted_gram;                // XtX as solve started from it; read by the errors
  row_stream& rows;                      // the rows fitted; not owned
  int p;                                 // rows.p()
  int k;                                 // rows to draw
  variant kind;                          // which of the two methods
  std::uint64_t seed;                    // the draws' seed, read once at construction
  bool keep_leverages;                   // whether the rows are in memory: each row's leverage is kept
                                         // from the total's pass for the draws' pass (8 bytes a row)
  std::int64_t n = 0;                    // rows of the stream; set by compute

  LEV_algorithm(row_stream& rows, int k, variant kind, seed_source seed = wall_clock_ns, bool keep_leverages = false);

  static constexpr int passes = 3;
  static constexpr const char* passes_rule = "3: the Gram sums, the leverages' total, the draws";
  // The bytes it holds besides the stream's: the Gram sums and B, the draws and their
  // fit, and each worker's leverages.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);
  // The bytes a row it holds besides, with keep_leverages.
  static constexpr int kept_bytes_a_row = 8;

  // The Gram sums of every row, in one pass, and B.
  void compute();
  // S and the k draws by pi, in two passes.
  void select();
  // Whether select found leverages that can be drawn by.
  bool can_select() const { return drawable; }
  // The draws as rows of the data, each with its pi and the weight the fit gives it.
  struct drawn_rows sampled_rows() const;
  // Least squares on the draws (weighted for the shrunk variant).
  std::vector<double> solve();
  // The rows the last fit used: the k draws, a row drawn twice counted twice; 0 when
  // nothing could be drawn.
  std::int64_t rows_used() const { return drawn.data.n; }
  // compute, select, solve; NaN coefficients when nothing can be drawn.
  std::vector<double> Execute();
  // Errors of `beta` over the draws: the sandwich for the shrunk variant, ordinary
  // least squares for the unweighted one.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  // The same, with the errors robust to unequal variances (HC1) for the unweighted one.
  coefficient_errors robust_errors(const std::vector<double>& beta);
};
