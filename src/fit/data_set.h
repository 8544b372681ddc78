#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fit/study_sizes.h"
#include "io/delimited_reader.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "models/model_table.h"

// A data set of named columns: where it comes from (a file of any shape, the study's
// file, or a design), how it is read or generated, and the checks of its size and its
// responses that every front end makes before it fits.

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

// How a data set is loaded: a design from the seed rule of `seed`, or from the clock;
// on up to `threads` threads; within `memory_limit` bytes; a design's responses drawn
// from `family` and a file's checked against it (least squares: any number).
struct data_loading {
  std::optional<std::uint32_t> seed;
  int threads = 1;
  std::optional<long long> memory_limit;
  nanosecond_clock seed_clock = wall_clock_ns;
  const model_row* family = &least_squares();

  bool by_irls() const { return fitted_by_irls(*family); }
  // Whether the responses come from the model: a design's drawn from it, a file's checked.
  bool from_model() const { return by_irls() || fitted_by_classes(*family); }
};

// The delimited reader's options of a source's columns, dialect and missing values,
// read on `threads` threads.
delimited_options delimited_options_of(const data_source& source, int threads);

// The paths of a source's files, `path` first.
std::vector<std::string> source_paths(const data_source& source);

// Why the output `output` of the setting `setting` ("csv", "plot") cannot be written,
// worded with settings in braces: it is a file of the data set (by device and inode,
// whatever its name), or a new file in a directory the data set reads as parts; ""
// when it is neither, or empty.
std::string output_problem(const std::string& setting, const std::string& output, const data_source& data);

// Why a data set of `rows` rows (`dropped` more left out for a missing value) read from
// `path` cannot be fitted with p predictors: no rows, or fewer than its coefficients;
// "" when it can.
std::string row_count_problem(const std::string& path, std::int64_t rows, std::int64_t dropped, int p);

// What a data set of one column lacks, after its path.
inline constexpr const char* one_column_problem = ": holds one column; a fit needs a response and at least one predictor";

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
named_data load_data_set(const data_source& source, int rows, const data_loading& how);

// Why the responses of a data set read from `path` cannot be fitted by `family`: the
// first row whose response it refuses ("PATH: row 4's response is 2, which ..."), or
// all rows of one class; "" when nothing is wrong.
std::string response_problem(const the_Data& data, const model_row& family, const std::string& path);

// A data set or its arrays that do not fit: the message says what needs how much, and
// what there is.
class out_of_memory_error : public data_file_error {
 public:
  using data_file_error::data_file_error;
};

// Bytes in words for such messages: "1000 bytes", "25.6 MB".
std::string bytes_text(long long bytes);

// Throws data_file_error when a data set of `rows` rows and p predictors has more
// values than a matrix may hold (max_matrix_elements), and out_of_memory_error when
// it would not fit in `limit`; nothing is allocated.
void check_data_set_fits(std::optional<long long> limit, long long rows, long long p);
