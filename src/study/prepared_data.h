#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/family.h"
#include "numerics/irls.h"
#include "study/study_sizes.h"

// A data set ready for the replications: read or generated, fitted on all its rows
// (the reference: least squares, or the maximum-likelihood fit of a family by IRLS),
// its responses regenerated from that fit unless the study takes the data's own.

// Where a data set comes from: the study's file, a file of any shape, or a design.
struct data_source {
  std::string path = default_data_path;  // the data file; the default one is read as data_analysis reads it
  // More data files read after `path` as one data set (a directory stands for its part
  // files, "-" for standard input; see io/text_source.h). Delimited files only.
  std::vector<std::string> further_paths;
  std::optional<int> predictors;         // a free-format file's predictors; a design's (default 8)
  std::optional<std::string> design;     // generate the data set instead of reading the file
  // A delimited file's columns and dialect (see delimited_reader.h): the response and
  // the predictors by header name or 1-based number (default the first column, and all
  // the others), the separator, header and decimal separator ('.' or ',') when they are
  // not to be detected, the tokens that mean a missing value besides NA, NaN, nan and
  // the empty field, and whether rows with a missing or infinite value in a used column
  // are left out (else an error).
  std::optional<std::string> response;
  std::vector<std::string> use;
  std::optional<char> separator;
  std::optional<bool> header;
  std::optional<char> decimal;
  std::vector<std::string> missing_tokens;
  bool drop_missing = false;
  // The column of the rows' offsets in a delimited file (none by default), and the
  // check of a response that a family makes while it is read (null: any number).
  std::optional<std::string> offset;
  const char* (*response_check)(double y) = nullptr;
  // Told the bytes of a delimited file read so far, and of the whole (0: unknown), as
  // it is read; null: nothing is told.
  std::function<void(std::uint64_t read, std::uint64_t total)> read_progress;

  // Whether a column or dialect is chosen, which only a delimited file has.
  bool chooses_columns() const
  {
    return response || !use.empty() || separator || header || decimal || !missing_tokens.empty() || drop_missing ||
           offset;
  }
};

inline constexpr int default_design_rows = study_defaults.rows;
inline constexpr int default_design_predictors = study_defaults.predictors;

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

// How a data set is prepared: its design and noise from the seed rule of `seed`, or
// from the clock; on up to `threads` threads; within `memory_limit` bytes; its
// responses regenerated once only under noise_mode::once; fitted and drawn by
// `family` (null: gaussian, least squares) with IRLS stopping by `irls`.
struct preparation {
  std::optional<std::uint32_t> seed;
  int threads = 1;
  std::optional<long long> memory_limit;
  nanosecond_clock seed_clock = wall_clock_ns;
  noise_mode noise = noise_mode::once;
  const glm_family* family = nullptr;
  irls_control irls = {};

  bool by_irls() const { return family != nullptr && fitted_by_irls(*family); }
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
  std::vector<std::string> notices{};          // what reading the file settled, a line each (delimited_data's)
  // The warnings of the reference fit by IRLS (it did not converge, or its means reached
  // the edge of the family's range), a line each.
  std::vector<std::string> reference_warnings{};
};

// The study's file: sizes.rows rows of a response and sizes.predictors predictors,
// read as data_analysis reads it. Throws data_file_error, saying how to make the
// default data set when that is the file missing.
the_Data read_study_file(const char* path, const study_sizes& sizes);

// A data set with the names of its columns, as a file of data shows them.
struct named_data {
  the_Data data{0, 0};
  std::string response_name = "y";
  std::vector<std::string> predictor_names;  // x1 ... xp when the file has no header
  std::vector<double> offset;                // the offset column's values, a row each; empty without one
  std::string offset_name;
  long long dropped_rows = 0;                // rows left out for a missing or infinite value
  std::vector<std::string> notices;          // what reading the file settled, a line each (delimited_data's)
};

// The data set of `source`, with `rows` rows for a design (a file's rows are what it
// holds), read or generated on how.threads threads. A file's rows are read by the
// delimited reader, or as free-format numbers with `predictors`, or (the study's own
// file, without column options) as data_analysis reads it. A design's responses are
// drawn from how.family with its design_coefficients. Throws data_file_error, also for
// a file with fewer rows than its coefficients or with responses how.family cannot
// fit, or std::bad_alloc past the memory limit.
named_data load_data_set(const data_source& source, int rows, const preparation& how);

// Least squares with intercept on all rows of the data set (on up to `threads`
// threads, with the same bits on any number).
std::vector<double> reference_fit(const the_Data& full, int threads = 1);

// Why the responses of a data set read from `path` cannot be fitted by `family`: the
// first row whose response it refuses ("PATH: row 4's response is 2, which ..."), or
// all rows of one class; "" when nothing is wrong.
std::string response_problem(const the_Data& data, const glm_family& family, const std::string& path);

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
void fresh_responses(the_Data& training, const std::vector<double>& reference, std::uint64_t noise_seed,
                     int replication, const glm_family* family = nullptr);

// A data set made ready: its reference fit, its residual standard deviation, and the
// seed of its noise from the seed rule of how.seed or from the clock; its responses
// regenerated with that seed under noise_mode::once. Under a family fitted by IRLS the
// reference is the maximum-likelihood fit of all rows (data_file_error when it is
// singular, a warning of it when it did not converge or reached the boundary), and the
// regenerated responses are drawn from the family with its means from
// splitmix64(seed).
prepared_data prepare_given_data(the_Data data, const preparation& how);

// load_data_set, then prepare_given_data.
prepared_data prepare_data_set(const data_source& source, int rows, const preparation& how);
