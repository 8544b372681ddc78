/*
 * Turns a data_source into a named_data that is ready to fit: a design is generated, while a file
 * goes to one of three readers, picked by its path and column options. load_data_set leads the
 * way, passing files through read_file and then holding the result to the checks of size, row
 * count and responses, in that order. The row count and response checks return their problem as
 * text, empty when there is none, and load_data_set throws it; check_data_set_fits throws by
 * itself. Exceeding the memory limit gives out_of_memory_error, which is also a data_file_error,
 * so a handler that tells the two apart must catch it first.
 */
#include "fit/data_set.h"

#include <cstdio>
#include <filesystem>

#include "fit/seeds.h"
#include "fit/shared_settings.h"
#include "io/delimited_reader.h"
#include "io/number_text.h"
#include "io/text_source.h"
#include "io/whitespace_file.h"
#include "models/simulated_data.h"

namespace {

// What to say after the error of a data file at `path` that could not be read: how
// to make the default data set when that is the file and it is missing, else nothing.
std::string missing_data_hint(const std::string& path)
{
  // A default file that exists but cannot be parsed gets no hint, since the cause is then not its
  // absence.
  if (path != default_data_path || std::filesystem::exists(path)) return "";
  return " (make data creates a synthetic data set)";
}

}  // namespace

// Copies the settings that belong to the source itself. The progress callback and the memory limit
// are not among them: read_file sets both on the result before it reads.
delimited_options delimited_options_of(const data_source& source, int threads)
{
  delimited_options options;
  options.separator = source.separator;
  options.header = source.header;
  options.decimal = source.decimal;
  options.response = source.response;
  options.predictors = source.use;
  options.missing_tokens = source.missing_tokens;
  options.drop_missing = source.drop_missing;
  options.offset = source.offset;
  options.response_check = source.response_check;
  options.threads = threads;
  return options;
}

std::vector<std::string> source_paths(const data_source& source)
{
  std::vector<std::string> paths{source.path};
  paths.insert(paths.end(), source.further_paths.begin(), source.further_paths.end());
  return paths;
}

std::string output_problem(const std::string& setting, const std::string& output, const data_source& data)
{
  // A generated design reads no file, so no output can clash with its input.
  if (output.empty() || data.design) return "";
  const std::vector<std::string> inputs = source_paths(data);
  if (const std::string input = input_file_at(output, inputs); !input.empty())
    return "{" + setting + "} " + literal(output) + ": the same file as " + literal(input) +
           ", which {data} reads; writing it would destroy the data (nothing was read or written)";
  if (const std::string folder = input_directory_holding(output, inputs); !folder.empty())
    return "{" + setting + "} " + literal(output) + ": inside " + literal(folder) +
           ", whose every file {data} reads as a part; the next read would take it for data (nothing was read "
           "or written)";
  return "";
}

std::string row_count_problem(const std::string& path, std::int64_t rows, std::int64_t dropped, int p)
{
  // Zero rows must be tested first, because the next test would catch them too and lose the remark
  // about dropped rows.
  if (rows == 0)
    return path + ": holds no data rows" + (dropped > 0 ? " (every row has a missing or infinite value)" : "");
  // The intercept adds one coefficient to the predictors: with p = 8, 9 rows pass and 8 are
  // refused.
  if (rows < p + 1)
    return path + ": " + std::to_string(rows) + (rows == 1 ? " row is" : " rows are") + " fewer than the " +
           std::to_string(p + 1) + " coefficients of " + std::to_string(p) + (p == 1 ? " predictor" : " predictors") +
           " need";
  return "";
}

the_Data read_study_file(const char* path, const study_sizes& sizes)
{
  the_Data data(sizes.rows, sizes.predictors);
  try {
    // The matrix already has the shape given by `sizes`, so the file is read into a fixed number
    // of rows and columns.
    data.readFile(path);
  } catch (const data_file_error& error) {
    throw data_file_error(error.what() + missing_data_hint(path));
  }
  return data;
}

namespace {

// Names x1 ... xp for predictors without a header.
std::vector<std::string> numbered_names(int p)
{
  std::vector<std::string> names;
  for (int j = 1; j <= p; ++j) names.push_back("x" + std::to_string(j));
  return names;
}

named_data read_file(const data_source& source, const data_loading& how)
{
  named_data named;
  const bool one_file = source.further_paths.empty() && source.path != "-" && !std::filesystem::is_directory(source.path);
  if (source.predictors && !one_file)
    throw data_file_error(source.path + ": a free-format file of numbers (--predictors) is read from one file, not "
                                        "from standard input, a directory or a list");
  // A response_check does not count as choosing columns, so asking for another family leaves the
  // default file with this reader; load_data_set checks its responses afterwards.
  if (one_file && source.path == default_data_path && !source.predictors && !source.chooses_columns()) {
    named.data = read_study_file(source.path.c_str(), study_defaults);
    named.predictor_names = numbered_names(named.data.p);
    return named;
  }
  if (source.predictors) {
    named.data = read_data_set(source.path.c_str(), source.predictors);
    named.predictor_names = numbered_names(named.data.p);
    return named;
  }
  delimited_options options = delimited_options_of(source, how.threads);
  options.progress = source.read_progress;
  if (how.memory_limit) options.memory_limit = static_cast<std::uint64_t>(*how.memory_limit);
  delimited_data read;
  try {
    // The limit is enforced while rows arrive, and the exception carries how many had been read,
    // which the message reports.
    read = read_delimited(text_source::of_paths(source_paths(source)), options);
  } catch (const memory_limit_reached& reached) {
    throw out_of_memory_error("out of memory: " + source.path + " holds more rows than a data set within the memory "
                              "limit of " + bytes_text(*how.memory_limit) + " (" + std::to_string(reached.rows) +
                              " rows read when it was reached); read it in passes (subsample_fit --stream), or give a "
                              "larger --memory-limit");
  }
  named.data = std::move(read.data);
  named.offset = std::move(read.offset);
  named.offset_name = std::move(read.offset_name);
  named.response_name = std::move(read.response_name);
  named.predictor_names = std::move(read.predictor_names);
  named.dropped_rows = read.dropped_rows;
  named.notices = std::move(read.notices);
  if (named.data.n == 0) throw data_file_error(row_count_problem(source.path, 0, named.dropped_rows, named.data.p));
  return named;
}

}  // namespace

named_data load_data_set(const data_source& source, int rows, const data_loading& how)
{
  if (source.design) {
    data_set_recipe recipe;
    recipe.design = *source.design;
    recipe.rows = rows;
    recipe.predictors = source.predictors.value_or(default_design_predictors);
    // For other families the recipe keeps its own default family and coefficients.
    if (how.from_model()) {
      recipe.family = how.family;
      recipe.beta = design_coefficients(how.family->kind, recipe.predictors);
    }
    // The shape of a design is known beforehand, so an oversized one is refused before anything is
    // generated.
    check_data_set_fits(how.memory_limit, rows, recipe.predictors);
    named_data named;
    named.predictor_names = numbered_names(recipe.predictors);
    // With a seed, the design and the labels draw from separate seeds derived from it, so both
    // repeat from run to run. Without one, the design's seed is the clock's reading.
    if (how.seed) {
      rand_stream labels(sweep_seeds{*how.seed}.labels());
      named.data = generate_data_set(recipe, sweep_seeds{*how.seed}.design(), labels, how.threads);
    } else {
      rand_stream labels;
      named.data = generate_data_set(recipe, static_cast<std::uint64_t>(how.seed_clock()), labels, how.threads);
    }
    return named;
  }
  // The source is const, so the family's check goes into a copy.
  data_source checked = source;
  // The delimited reader refuses a response the family cannot fit, naming its line.
  if (how.from_model()) checked.response_check = how.family->response_problem;
  named_data named = read_file(checked, how);
  const the_Data& data = named.data;
  // A file's shape is taken from what was read. The limit was passed to the delimited reader
  // alone, so for the other two readers this is where it is applied.
  check_data_set_fits(how.memory_limit, data.n, data.p);
  if (const std::string problem = row_count_problem(source.path, data.n, named.dropped_rows, data.p); !problem.empty())
    throw data_file_error(problem);
  // Still needed after the delimited reader's check: the other readers make none, and a fault of
  // the responses as a whole shows up only once all are there.
  if (how.from_model())
    if (const std::string problem = response_problem(data, *how.family, source.path); !problem.empty())
      throw data_file_error(problem);
  return named;
}

// Tests the values one by one, then the whole column, so the family's joint check sees only values
// it accepts singly. Rows are numbered from 1 among those held, so index 3 is reported as row 4
// and dropped rows are not counted.
std::string response_problem(const the_Data& data, const model_row& family, const std::string& path)
{
  for (int i = 0; i < data.n; ++i)
    if (const char* problem = family.response_problem(data.y[i]))
      return path + ": row " + std::to_string(i + 1) + "'s response is " + number_text(data.y[i]) + ", which " +
             problem;
  if (const char* problem = family.responses_problem(data.y.data(), data.y.size())) return path + ": " + problem;
  return "";
}

// Units are decimal, and each is kept up to 10000 of it: 9999 stays "9999 bytes", 10000 becomes
// "10 kB" and 25600000 becomes "25.6 MB".
std::string bytes_text(long long bytes)
{
  if (bytes < 10000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const bool kilo = bytes < 10000000, mega = !kilo && bytes < 10000000000;
  const double value = static_cast<double>(bytes) / (kilo ? 1e3 : mega ? 1e6 : 1e9);
  char text[32];
  // From 100 up the value is printed whole, because three significant digits would turn 1234 into
  // 1.23e+03.
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f %s" : "%.3g %s", value, kilo ? "kB" : mega ? "MB" : "GB");
  return text;
}

void check_data_set_fits(std::optional<long long> limit, long long rows, long long p)
{
  const std::string shape = std::to_string(rows) + (rows == 1 ? " row of " : " rows of ") + std::to_string(p) +
                            (p == 1 ? " predictor" : " predictors");
  // Applies with or without a memory limit, and comes first so that a shape no matrix may hold is
  // reported as such.
  if (rows * p > max_matrix_elements)
    throw data_file_error("a data set of " + shape + " has " + std::to_string(rows * p) +
                          " predictor values, more than the " + std::to_string(max_matrix_elements) +
                          " a data set may hold");
  // Eight bytes for each double, with one column more than p for the response: 1000000 rows of 8
  // predictors need 72000000 bytes, "72 MB". A need equal to the limit passes.
  const long long bytes = 8 * rows * (p + 1);
  if (limit && bytes > *limit)
    throw out_of_memory_error("out of memory: a data set of " + shape + " and a response needs " + bytes_text(bytes) +
                              ", more than the memory limit of " + bytes_text(*limit));
}
