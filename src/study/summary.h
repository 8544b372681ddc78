#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "study/prepared_data.h"
#include "study/replication_engine.h"

// One cell of a sweep: a data set of `rows` rows, training sets of `train` rows and
// subsample size k.
struct cell_sizes {
  int rows = 0;
  int train = 0;
  int k = 0;
};

// One method's results over the replications of one cell. Every mean is a sum in
// replication order divided by the number of replications.
struct method_summary {
  cell_sizes cell;
  std::string method;
  int replications = 0;
  double mse = 0.0;             // mean squared coefficient error (summed over the coefficients)
  double mse_se = 0.0;          // its Monte-Carlo standard error: sample sd / sqrt(replications); NaN for one
  double intercept_mse = 0.0;   // mean of the intercept's squared error
  double slopes_mse = 0.0;      // mean of the slopes' summed squared error
  double mean_seconds = 0.0;    // mean duration of a fit
  double seconds_vs_full = 0.0; // mean_seconds over that of "full" in the same cell; NaN without "full"
  double mean_rows = 0.0;       // mean of the rows (sketch rows, group means) the fits used
  // The share of (replication, coefficient) pairs whose interval at the level holds the
  // reference coefficient: |estimate - reference| <= q se, q the Student t (or normal)
  // quantile of (1 + level) / 2 for the fit's degrees of freedom. A pair without a
  // standard error (none reported, the estimate finite) does not count; a non-finite
  // estimate counts as not covered. NaN when no pair counts or no estimate is finite.
  double coverage = 0.0;
  // The mean over the coefficients with standard errors of (mean reported standard
  // error) / (standard deviation of the estimates over the replications); NaN for none.
  // A coefficient whose estimates differ only by rounding has no ratio.
  double se_over_sd = 0.0;
  // The lowest coefficient's coverage, as `coverage` counts it over that coefficient's
  // replications, and its index (intercept 0); NaN and -1 when none counts.
  double lowest_coverage = std::numeric_limits<double>::quiet_NaN();
  int lowest_coefficient = -1;
  // The fits that failed (their rows identify no estimate: one class, separation),
  // left out of every figure above, and their reasons with counts ("separation 3").
  int failed = 0;
  std::string failures;
};

// The summaries of one cell, in the order of `methods`, from its replications'
// outcomes and the reference the fits were scored against.
std::vector<method_summary> summarise_cell(const cell_sizes& cell, const std::vector<std::string>& methods,
                                           const std::vector<replication_outcome>& outcomes,
                                           const std::vector<double>& reference, double level = 0.95);

// The name of the coverage column at `level`: "cover95" for 0.95.
std::string coverage_column(double level);

// The summary table: a header naming the threads the times were measured with (on
// each of `processes` processes), then rows as cells complete.
void print_summary_header(std::ostream& out, int cells, int methods, int replications, int threads,
                          int processes = 1, double level = 0.95);
void print_summary_rows(std::ostream& out, const std::vector<method_summary>& rows);

// Where a study's responses come from, as its summary and its CSV name it.
struct noise_description {
  noise_mode mode = noise_mode::once;
  double sd = 1.0;                  // the noise's standard deviation: 1 when regenerated, else own_sd
  double own_sd = std::numeric_limits<double>::quiet_NaN();  // a file's residual sd about its full fit; NaN for a design
  std::optional<std::uint32_t> seed;  // the study's seed; none when the clock seeds the noise
  // The family the responses are drawn from and fitted by, when IRLS fits it (then sd
  // and own_sd are NaN), and IRLS's rule; null for gaussian.
  const model_row* family = &least_squares();
  irls_control irls = {};
  double tau = 0.5;  // under quantile regression, the quantile fitted
};

// One header line: the mode, what the truth is, the noise's standard deviation and
// seed, and what the coverage measures under it; under a family fitted by IRLS, what
// the responses are drawn from, and a second line naming the family, its link and
// IRLS's rule.
void print_noise_header(std::ostream& out, const noise_description& noise);
// The line that says a method fitted more rows than k on average in its cell, why,
// and how to get k, with settings in braces; "" when it did not.
std::string more_rows_than_k_note(const method_summary& summary);
