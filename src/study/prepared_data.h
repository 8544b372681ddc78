#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/data_set.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/random.h"
#include "models/model_table.h"
#include "models/solver.h"

// A data set ready for the replications: read or generated, fitted on all its rows
// (the reference: least squares, or the maximum-likelihood fit of a family by IRLS),
// its responses regenerated from that fit unless the study takes the data's own.

// Where the responses the methods fit come from. The reference fit is the truth in
// every mode. Under a family fitted by IRLS "noise" is a draw from the family with
// the reference fit's means instead of the fit plus N(0, 1).
enum class noise_mode {
  once,  // regenerated once, the reference fit plus N(0, 1) noise: data_analysis's study
  each,  // every replication's training set gets fresh N(0, 1) noise around the reference fit
  none,  // the data's own responses, as read
};

inline constexpr noise_mode noise_modes[] = {noise_mode::once, noise_mode::each, noise_mode::none};

// "once", "each", "none"; and the mode of such a name.
const char* noise_name(noise_mode mode);
std::optional<noise_mode> noise_named(std::string_view name);

// How a data set is prepared: loaded as `data_loading` says (its seed, threads, memory
// limit and family, whose noise is drawn too), its responses regenerated once only
// under noise_mode::once, and the fits by IRLS stopping by `irls`.
struct preparation : data_loading {
  noise_mode noise = noise_mode::once;
  irls_control irls = {};
  model_parameters parameters = {};  // quantile regression's tau
};

struct prepared_data {
  the_Data full;
  std::vector<double> reference;
  long long dropped_rows = 0;  // rows of the file left out for a missing or infinite value
  // The seed of the regenerated noise: of the one regeneration under noise_mode::once,
  // the key of every replication's noise under noise_mode::each.
  std::uint64_t noise_seed = 0;
  // The residual standard deviation of the reference fit on the responses as read or
  // generated, before any regeneration: sqrt(RSS / (n - p - 1)); NaN under a family
  // fitted by IRLS, whose responses have no one sd.
  double own_residual_sd = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> predictor_names{};  // as the file or design names them
  // The Gram matrix of the reference fit when it is least squares (lower triangle);
  // empty under a family fitted by IRLS or when the reference came from elsewhere.
  the_Matrix reference_gram{};
  std::vector<std::string> notices{};          // what reading the file settled, a line each (delimited_data's)
  // The warnings of the reference fit by IRLS (it did not converge, or its means reached
  // the edge of the family's range), a line each.
  std::vector<std::string> reference_warnings{};
  // Under quantile regression, the residuals y - x~'reference of the rows as read or
  // generated, which the noise resamples; empty for the other models.
  std::vector<double> residuals{};
  // Of a model of several classes, every class's label (the baseline's first), the
  // reference a block for each past it; empty otherwise.
  std::vector<std::string> class_labels{};
};

// Least squares with intercept on all rows of the data set (on up to `threads`
// threads, with the same bits on any number); with `gram`, its Gram matrix (lower
// triangle) as the solve started from it.
std::vector<double> reference_fit(const the_Data& full, int threads = 1, the_Matrix* gram = nullptr);

// sqrt(sum of the squared residuals of `beta` / (n - p - 1)), the sum in row order.
double residual_sd(const the_Data& data, const std::vector<double>& beta);

// Replaces every response by its fitted value plus a standard normal deviate from a
// minimal-standard generator seeded with `seed` (made on up to `threads` threads, with
// the same values on any number).
void regenerate_responses(the_Data& full, const std::vector<double>& reference, std::uint64_t seed, int threads = 1);

// The training set's responses replaced by their fitted values under `reference` plus
// the standard normal deviates of replication `replication`'s own noise under the key
// `noise_seed`, one per row in order: the same deviates for the replication however
// many methods, cells or threads run.
// Under a family fitted by IRLS, each response is drawn from the family with its
// row's mean under `reference` (family_responses) from the same generator instead.
// Under quantile regression, each response is its fitted value plus a residual of
// `residuals` drawn uniformly with replacement (resampled_responses).
void fresh_responses(the_Data& training, const std::vector<double>& reference, std::uint64_t noise_seed,
                     int replication, const model_row* family = &least_squares(),
                     const std::vector<double>* residuals = nullptr);

// Every response replaced by its fitted value under `reference` plus residuals[j], j
// uniform on 0 .. residuals.size() - 1 from `generator` (floor of size times a
// uniform), one draw a row in order. The residuals of a quantile fit have their
// tau-quantile at 0, so that the reference is the responses' regression quantile.
void resampled_responses(the_Data& data, const std::vector<double>& reference, const std::vector<double>& residuals,
                         splitmix64 generator);

// A data set made ready: its reference fit, its residual standard deviation, and the
// seed of its noise from the seed rule of how.seed or from the clock; its responses
// regenerated with that seed under noise_mode::once. Under a family fitted by IRLS the
// reference is the maximum-likelihood fit of all rows (data_file_error when it is
// singular, a warning of it when it did not converge or reached the boundary), and the
// regenerated responses are drawn from the family with its means from
// splitmix64(seed).
// Under quantile regression the reference is the exact fit at how.parameters.tau of all
// rows, and the responses are resampled_responses from its residuals.
prepared_data prepare_given_data(the_Data data, const preparation& how);

// load_data_set, then prepare_given_data.
prepared_data prepare_data_set(const data_source& source, int rows, const preparation& how);
