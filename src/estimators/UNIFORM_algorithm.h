#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "numerics/data.h"
#include "models/solver.h"
#include "numerics/random.h"
#include "numerics/standard_errors.h"

struct fit_result;
struct stream_request;
class fit_timer;

// Least squares with intercept on k rows drawn uniformly without replacement
// ("uniform"), and on the first k rows (Execute_full, the "full" method). Under a
// family fitted by IRLS (the model's), the same rows' unweighted maximum-likelihood
// fit instead, the rows drawn as for least squares: the flagged rows, in row order,
// with their offsets; Execute_full also gives the null deviance.
//
// Both also fit a row stream (estimators/stream_steps.h), never holding its rows:
// - "full": least squares on the Gram sums of one pass, its errors' residuals (or,
//   robust, the meat) in one more; under IRLS a pass a step, each at the step's
//   coefficients giving the deviance there and the next step's working Gram sums,
//   the null model's fit in the same passes;
// - "uniform": the k rows of smallest row_tag under the fit's seed in one pass, then
//   this class's fit of every one of them, in row order.
class UNIFORM_algorithm {
 public:
  std::vector<bool> selected;    // n flags, all false after construction; set by select or Execute_full
  the_Matrix XtX;                // (p+1) x (p+1) Gram matrix of the flagged rows; built by compute
  std::vector<double> Xty;       // p+1 right-hand sides; built by compute
  the_Matrix fitted_gram;        // XtX as the last solve started from it; read by standard_errors
  std::vector<int> permutation;  // random order of the n rows; drawn by select
  the_Data* data_set;            // the data set fitted; not owned, never changed
  int n;                         // data_set->n
  int p;                         // data_set->p
  int k;                         // rows to fit; at most n
  rand_stream* stream;           // the shared stream select draws from; not owned
  int threads;                   // threads the fit may use inside it; at least 1
  glm_model model;               // the family, the data set's offsets and IRLS's rule; least squares by default
  the_Data subsample{0, 0};      // the flagged rows in row order, when IRLS fits fewer than n; set by fit_glm
  std::vector<double> subsample_offset;  // their offsets, when there are any; set by fit_glm
  glm_rows fitted_rows;          // the rows IRLS fitted (the data set or the subsample); set by fit_glm
  irls_fit glm;                  // IRLS's fit; set by fit_glm
  double null_deviance = std::numeric_limits<double>::quiet_NaN();  // Execute_full's under IRLS

  UNIFORM_algorithm(the_Data* data, int k, rand_stream& stream = process_stream(), int threads = 1,
                    glm_model model = {});

  // What a fit needs besides its data set, for the memory fit and the stream's
  // positions: on `rows` rows of p predictors with subsample size k,
  // select's draws of the shared stream,
  static std::uint64_t shared_draws(int rows, int k);
  // the bytes of select's permutation and the flags,
  static std::int64_t scratch_bytes(int rows, int p, int k);
  // and those of Execute_full (the flags).
  static std::int64_t full_scratch_bytes(int rows, int p, int k);
  // Under IRLS: select's, the gathered k rows and IRLS's arrays of k rows (eta, mu,
  // working response, weights; the sandwich's squared scores after them);
  static std::int64_t glm_scratch_bytes(int rows, int p, int k);
  // and for Execute_full, the flags and IRLS's arrays of every row (the null deviance's
  // means after them).
  static std::int64_t full_glm_scratch_bytes(int rows, int p, int k);

  // Shuffles the row indices with the stream (n-1 draws) and flags the first k.
  void select();
  // Gram matrix and right-hand side of the flagged rows, from scratch.
  void compute();
  // Coefficients of the normal equations; overwrites XtX and Xty.
  std::vector<double> solve();
  // The rows the last fit used: its flags set, k for Execute and n for Execute_full.
  int rows_used() const;
  // select, compute, solve.
  std::vector<double> Execute();
  // Flags rows 0..k-1, then compute (on the fit's threads when k = n), solve; under
  // IRLS fit_glm, then the null deviance.
  std::vector<double> Execute_full();
  // Execute_full without the null deviance.
  std::vector<double> fit_first_k();
  // IRLS on the flagged rows.
  std::vector<double> fit_glm();
  // Ordinary least-squares errors of `beta` over the flagged rows, after a fit; under
  // IRLS the inverse of its information.
  coefficient_errors standard_errors(const std::vector<double>& beta);
  // The errors robust to unequal variances (HC1) over the flagged rows, after a fit;
  // under IRLS the sandwich of the score.
  coefficient_errors robust_errors(const std::vector<double>& beta);
  // How the last fit ended, and what IRLS reports (nothing for least squares).
  fit_status status() const;
  std::optional<glm_summary> summary() const;

  // The streamed fits of "full" and "uniform", under the request's family, with the
  // errors it asks for; the same bits from every source of the same rows and seed.
  static fit_result stream_full(const stream_request& request, fit_timer& timer);
  static fit_result stream_uniform(const stream_request& request, fit_timer& timer);
  // Their passes over the stream (at most, for "full" by IRLS), and the rules in words.
  static int full_stream_passes(const stream_request& request);
  static int uniform_stream_passes(const stream_request& request);
  static constexpr const char* full_stream_passes_rule =
      "1, and 1 more for its errors; by IRLS 1 a step (a halved step 1 more) after the first, the null model's "
      "steps in the same passes, and 1 more for robust errors";
  static constexpr const char* uniform_stream_passes_rule = "1";
  // The bytes they hold besides the stream's: a pass's Gram sums and working rows a
  // worker; smallest_tags' k rows and the class's fit of them.
  static std::int64_t full_stream_bytes(int p, int k, std::int64_t n, int workers);
  static std::int64_t uniform_stream_bytes(int p, int k, std::int64_t n, int workers);
};
