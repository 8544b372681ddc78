#pragma once

#include <cstdint>
#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/select.h"
#include "numerics/standard_errors.h"

// Information-based optimal subdata selection: least squares on the rows with the
// r largest and r smallest values of each predictor column, taken column by column
// among the rows not chosen yet ("IBOSS"); Execute_adjust then recomputes the
// intercept from the means of all rows ("IBOSS_ADJUST"). Under the tie rule `all` a
// column takes every candidate equal to a cut, as the study's selection does; under
// `exact` it takes exactly r a side, the ties drawn from a generator of the fit's own.
class IBOSS_algorithm {
 public:
  std::vector<bool> selected;           // n flags; set by select, read by compute
  std::vector<double> upper_threshold;  // p cuts: r-th largest candidate of each column, from the last select
  std::vector<double> lower_threshold;  // p cuts: r-th smallest candidate of each column, from the last select
  the_Matrix XtX;                       // (p+1) x (p+1) Gram matrix of the selected rows; built by compute
  std::vector<double> Xty;              // p+1 right-hand sides; built by compute
  the_Matrix fitted_gram;               // XtX as the last solve started from it; read by standard_errors
  the_Data* data_set;                   // the data set fitted; not owned, never changed
  int n;                                // data_set->n
  int p;                                // data_set->p
  int k;                                // requested subsample size
  int r;                                // rows from each end of each column: (k / 2) / p, 0 when p = 0
  int threads;                          // threads the fit may use inside it; at least 1
  tie_rule ties;                        // what a column does with candidates equal to a cut
  seed_source seed;                     // the seed of the draws among ties, read by each select under `exact`
  std::vector<double> column_totals;    // p sums of each column over all rows in row order, from the
                                        // column copy; set by Execute_adjust on threads, else empty

  IBOSS_algorithm(the_Data* data, int k, int threads = 1, tie_rule ties = tie_rule::all,
                  seed_source seed = wall_clock_ns);

  // The smallest k with r >= 1 on p >= 1 predictors.
  static int minimum_k(int p);
  // Why a fit takes more than k rows, and how to take 2 r p <= k instead, with the
  // setting of the tie rule in braces.
  static constexpr const char* more_rows_than_k =
      "values tie at its cuts, and the tie rule {ties} all takes every tied row; {ties} exact takes exactly "
      "2 r p <= k rows (r = k / 2p a side of each column)";
  // The bytes a fit allocates besides its data set, on `rows` rows of p predictors
  // with subsample size k: the flags and the column copy of the selection, under
  // either tie rule.
  static std::int64_t scratch_bytes(int rows, int p, int k);
  // The rows the last select took: 2 r p when every column had more than 2r
  // candidates and no ties beyond its needs, or under `exact`; more where ties were
  // all taken.
  int rows_used() const;

  // Flags, column by column, every candidate at or above the upper cut or at or below
  // the lower cut of that column; one candidate buffer serves all columns. The passes
  // over the rows run on the fit's threads, the selections on one; under `exact`
  // every pass runs on one thread.
  void select();
  // Gram matrix and right-hand side of the selected rows, from scratch.
  void compute();
  // Coefficients of the normal equations; overwrites XtX and Xty.
  std::vector<double> solve();
  // Replaces beta[0] by mean(y) - sum_j mean(x_j) * beta[j+1], means over all n rows
  // (the column sums from column_totals when it holds them).
  void adjust_beta_0(std::vector<double>& beta);
  // select, compute, solve.
  std::vector<double> Execute();
  // select, compute, solve, adjust_beta_0.
  std::vector<double> Execute_adjust();
  // Ordinary least-squares errors of `beta` over the selected rows, after a fit.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  // The same for the adjusted fit: the slopes' errors; none for the adjusted intercept.
  coefficient_errors standard_errors_adjusted(const std::vector<double>& beta);
  // The errors robust to unequal variances (HC1) over the selected rows, and those of
  // the adjusted fit.
  coefficient_errors robust_errors(const std::vector<double>& beta);
  coefficient_errors robust_errors_adjusted(const std::vector<double>& beta);
};
