#pragma once

#include <cstdint>
#include <vector>

#include "numerics/data.h"
#include "numerics/standard_errors.h"

// Information-based optimal subdata selection: least squares on the rows with the
// r largest and r smallest values of each predictor column, taken column by column
// among the rows not chosen yet ("IBOSS"); Execute_adjust then recomputes the
// intercept from the means of all rows ("IBOSS_ADJUST").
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
  std::vector<double> column_totals;    // p sums of each column over all rows in row order, from the
                                        // column copy; set by Execute_adjust on threads, else empty

  IBOSS_algorithm(the_Data* data, int k, int threads = 1);

  // The smallest k with r >= 1 on p >= 1 predictors.
  static int minimum_k(int p);
  // The bytes a fit allocates besides its data set, on `rows` rows of p predictors
  // with subsample size k: the flags and the column copy of the selection.
  static std::int64_t scratch_bytes(int rows, int p, int k);

  // Flags, column by column, every candidate at or above the upper cut or at or below
  // the lower cut of that column; one candidate buffer serves all columns. The passes
  // over the rows run on the fit's threads, the selections on one.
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
