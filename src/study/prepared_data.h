#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "numerics/clock.h"
#include "numerics/data.h"
#include "study/study_sizes.h"

// A data set ready for the replications: read or generated, fitted by least squares
// on all its rows (the reference), its responses regenerated around that fit.

// Where a data set comes from: the study's file, a file of any shape, or a design.
struct data_source {
  std::string path = default_data_path;  // the data file; the default one is read as data_analysis reads it
  std::optional<int> predictors;         // a free-format file's predictors; a design's (default 8)
  std::optional<std::string> design;     // generate the data set instead of reading the file
  // A delimited file's columns and dialect (see delimited_reader.h): the response and
  // the predictors by header name or 1-based number (default the first column, and all
  // the others), the separator and header when they are not to be detected, the
  // tokens that mean a missing value besides NA, NaN, nan and the empty field, and
  // whether rows with a missing value in a used column are left out (else an error).
  std::optional<std::string> response;
  std::vector<std::string> use;
  std::optional<char> separator;
  std::optional<bool> header;
  std::vector<std::string> missing_tokens;
  bool drop_missing = false;

  // Whether a column or dialect is chosen, which only a delimited file has.
  bool chooses_columns() const
  {
    return response || !use.empty() || separator || header || !missing_tokens.empty() || drop_missing;
  }
};

inline constexpr int default_design_rows = study_defaults.rows;
inline constexpr int default_design_predictors = study_defaults.predictors;

// How a data set is prepared: its design and noise from the seed rule of `seed`, or
// from the clock; on up to `threads` threads; within `memory_limit` bytes.
struct preparation {
  std::optional<std::uint32_t> seed;
  int threads = 1;
  std::optional<long long> memory_limit;
  nanosecond_clock seed_clock = wall_clock_ns;
};

struct prepared_data {
  the_Data full;
  std::vector<double> reference;
  long long dropped_rows = 0;  // rows of the file left out for a missing value
  std::vector<std::string> predictor_names;  // as the file names them; empty for a data set given without names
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
  long long dropped_rows = 0;                // rows left out for a missing value
};

// The data set of `source`, with `rows` rows for a design (a file's rows are what it
// holds), read or generated on how.threads threads. A file's rows are read by the
// delimited reader, or as free-format numbers with `predictors`, or (the study's own
// file, without column options) as data_analysis reads it. Throws data_file_error,
// also for a file with fewer rows than its coefficients, or std::bad_alloc past the
// memory limit.
named_data load_data_set(const data_source& source, int rows, const preparation& how);

// Least squares with intercept on all rows of the data set (on up to `threads`
// threads, with the same bits on any number).
std::vector<double> reference_fit(const the_Data& full, int threads = 1);

// Replaces every response by its fitted value plus a standard normal deviate from a
// minimal-standard generator seeded with `seed` (made on up to `threads` threads, with
// the same values on any number).
void regenerate_responses(the_Data& full, const std::vector<double>& reference, std::uint64_t seed, int threads = 1);

// A data set made ready: its reference fit, and its responses regenerated from the
// seed rule of how.seed or from the clock.
prepared_data prepare_given_data(the_Data data, const preparation& how);

// load_data_set, then prepare_given_data.
prepared_data prepare_data_set(const data_source& source, int rows, const preparation& how);
