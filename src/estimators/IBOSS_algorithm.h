#pragma once

#include <cstdint>
#include <vector>

#include "estimators/drawn_rows.h"
#include "estimators/stream_steps.h"
#include "io/row_stream.h"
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

// beta[0] = mean(y) - sum_j mean(x_j) * beta[j+1], the means the sums over `rows` rows
// (y's, then each column's) divided by rows, subtracted in column order: the adjusted
// intercept of Execute_adjust and of the streamed fit.
void adjust_intercept(std::vector<double>& beta, double y_sum, std::vector<double> column_sums, double rows);

// The streamed fit of IBOSS and IBOSS_ADJUST, under the exact tie rule, in one pass
// (two for wide rows or a large k, below).
// The rows are ordered in each column by (value, row_tag(seed, row)): a row's tag
// places it among the rows of equal value. Column by column, among the rows no
// earlier column took, the column takes the last r rows in that order and the first
// r (r = (k / 2) / p), or every such row when there are at most 2r of them: the
// class's exact rule, with the ties at a cut ordered by the tags instead of drawn
// (the larger tags taken at the top, the smaller at the bottom). Since the columns
// before column j (from 1) take at most 2r(j-1) rows, its choice lies among the
// r + 2r(j-1) rows first from each end over all rows; the pass keeps those, with their
// values, in lists of each worker (the first under that total order, so that they
// merge in any order), and also sums every column and y for the adjusted intercept,
// each unit's sums from zero in row order, the units' added in row order. Where the
// values would take a worker's lists past values_in_lists bytes (many predictors or
// a large k: the lists hold k p rows), the lists keep the rows' numbers alone and a
// second pass gathers the selected rows by number: the same rows, the same bits. The
// selected rows are then fitted, and their errors taken, as the class fits and errors
// its selected rows.
class IBOSS_stream {
 public:
  kept_rows selected;        // the selected rows in row order; set by the fit
  // The selected rows, each fitted unweighted; a selection by the values, not by
  // probability, so that their probability is NaN.
  drawn_rows sampled_rows() const;
  the_Matrix XtX;            // their Gram matrix, as the class builds it
  std::vector<double> Xty;
  the_Matrix fitted_gram;    // XtX as the solve started from it
  std::vector<double> sums;  // y's sum over all rows, then each column's; set by Execute_adjust
  std::int64_t n = 0;        // rows of the stream; set by the fit
  row_stream* stream;        // not owned
  int p;
  int k;
  int r;                     // rows from each end of each column: (k / 2) / p, 0 when p = 0
  seed_source seed;          // the tags' seed, read once a fit

  IBOSS_stream(row_stream& rows, int k, seed_source seed);

  // The selection, then the class's fit of the selected rows.
  std::vector<double> Execute();
  // The same with the adjusted intercept.
  std::vector<double> Execute_adjust();
  // The selection alone: the pass (with the sums when `with_sums`), the columns
  // resolved in order, and the selected rows' values, from the lists or a second pass;
  // sets selected, n and sums.
  void select(bool with_sums);
  std::int64_t rows_used() const { return selected.data.n; }
  // The class's errors over the selected rows.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  coefficient_errors standard_errors_adjusted(const std::vector<double>& beta);
  coefficient_errors robust_errors(const std::vector<double>& beta);
  coefficient_errors robust_errors_adjusted(const std::vector<double>& beta);

  // The most bytes of rows' values a worker's lists hold; past it the fit reads twice.
  static constexpr std::int64_t values_in_lists = std::int64_t{16} << 20;
  // The bytes of rows' values a worker's lists would hold, whether they hold them, and
  // the passes a fit reads.
  static std::int64_t list_value_bytes(int p, int k);
  static bool lists_hold_values(int p, int k);
  static int passes(int p, int k);
  // The passes, in words.
  static constexpr const char* passes_rule =
      "one: each column's first r + 2r(j-1) rows from either end, with their values; two where those values "
      "would pass 16 MiB a thread (k p (p+1) above about 1.7 million), the second gathering the selected rows by "
      "number. Always the exact tie rule, rows of equal value ordered by their tags under the seed (the larger "
      "tags taken at the top, the smaller at the bottom)";
  static constexpr const char* adjusted_passes_rule =
      "one: each column's first r + 2r(j-1) rows from either end, with their values, and the means; two where "
      "those values would pass 16 MiB a thread (k p (p+1) above about 1.7 million), the second gathering the "
      "selected rows by number. Always the exact tie rule, rows of equal value ordered by their tags under the "
      "seed (the larger tags taken at the top, the smaller at the bottom)";

  // The candidates a fit keeps: r (2j + 1) for each end of column j = 0..p-1.
  static std::int64_t list_entries(int p, int k);
  // The bytes a fit holds on `workers` workers: every worker's lists (with their rows'
  // values where they hold them), their merge, the selection and the selected rows,
  // and a unit's sums.
  static std::int64_t stream_bytes(int p, int k, std::int64_t n, int workers);
};
