#include "study/prepared_data.h"

#include <cmath>
#include <filesystem>

#include "io/delimited_reader.h"
#include "io/number_text.h"
#include "io/text_source.h"
#include "io/whitespace_file.h"
#include "numerics/check.h"
#include "numerics/designs.h"
#include "numerics/least_squares.h"
#include "study/memory.h"
#include "study/seeds.h"

namespace {

// What to say after the error of a data file at `path` that could not be read: how
// to make the default data set when that is the file and it is missing, else nothing.
std::string missing_data_hint(const std::string& path)
{
  if (path != default_data_path || std::filesystem::exists(path)) return "";
  return " (make data creates a synthetic data set)";
}

}  // namespace

the_Data read_study_file(const char* path, const study_sizes& sizes)
{
  the_Data data(sizes.rows, sizes.predictors);
  try {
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

named_data read_file(const data_source& source, const preparation& how)
{
  named_data named;
  const bool one_file = source.further_paths.empty() && source.path != "-" && !std::filesystem::is_directory(source.path);
  if (source.predictors && !one_file)
    throw data_file_error(source.path + ": a free-format file of numbers (--predictors) is read from one file, not "
                                        "from standard input, a directory or a list");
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
  options.threads = how.threads;
  options.progress = source.read_progress;
  std::vector<std::string> paths{source.path};
  paths.insert(paths.end(), source.further_paths.begin(), source.further_paths.end());
  delimited_data read = read_delimited(text_source::of_paths(paths), options);
  named.data = std::move(read.data);
  named.offset = std::move(read.offset);
  named.offset_name = std::move(read.offset_name);
  named.response_name = std::move(read.response_name);
  named.predictor_names = std::move(read.predictor_names);
  named.dropped_rows = read.dropped_rows;
  named.notices = std::move(read.notices);
  if (named.data.n == 0)
    throw data_file_error(source.path + ": holds no data rows" +
                          (named.dropped_rows > 0 ? " (every row has a missing or infinite value)" : ""));
  return named;
}

}  // namespace

named_data load_data_set(const data_source& source, int rows, const preparation& how)
{
  if (source.design) {
    data_set_recipe recipe;
    recipe.design = *source.design;
    recipe.rows = rows;
    recipe.predictors = source.predictors.value_or(default_design_predictors);
    if (how.by_irls()) {
      recipe.family = how.family;
      recipe.beta = design_coefficients(how.family->kind, recipe.predictors);
    }
    check_data_set_fits(how.memory_limit, rows, recipe.predictors);
    named_data named;
    named.predictor_names = numbered_names(recipe.predictors);
    if (how.seed) {
      rand_stream labels(sweep_seeds{*how.seed}.labels());
      named.data = generate_data_set(recipe, sweep_seeds{*how.seed}.design(), labels, how.threads);
    } else {
      rand_stream labels;
      named.data = generate_data_set(recipe, static_cast<std::uint64_t>(how.seed_clock()), labels, how.threads);
    }
    return named;
  }
  data_source checked = source;
  // The delimited reader refuses a response the family cannot fit, naming its line.
  if (how.by_irls()) checked.response_check = how.family->response_problem;
  named_data named = read_file(checked, how);
  const the_Data& data = named.data;
  check_data_set_fits(how.memory_limit, data.n, data.p);
  if (data.n < data.p + 1)
    throw data_file_error(source.path + ": " + std::to_string(data.n) + (data.n == 1 ? " row is" : " rows are") +
                          " fewer than the " + std::to_string(data.p + 1) + " coefficients of " +
                          std::to_string(data.p) + (data.p == 1 ? " predictor" : " predictors") + " need");
  if (how.by_irls())
    if (const std::string problem = response_problem(data, *how.family, source.path); !problem.empty())
      throw data_file_error(problem);
  return named;
}

std::string response_problem(const the_Data& data, const glm_family& family, const std::string& path)
{
  for (int i = 0; i < data.n; ++i)
    if (const char* problem = family.response_problem(data.y[i]))
      return path + ": row " + std::to_string(i + 1) + "'s response is " + number_text(data.y[i]) + ", which " +
             problem;
  if (const char* problem = family.responses_problem(data.y.data(), data.y.size())) return path + ": " + problem;
  return "";
}

const char* noise_name(noise_mode mode)
{
  switch (mode) {
    case noise_mode::once: return "once";
    case noise_mode::each: return "each";
    case noise_mode::none: return "none";
  }
  STUDY_CHECK(false);
  return "";
}

std::optional<noise_mode> noise_named(std::string_view name)
{
  for (noise_mode mode : noise_modes)
    if (name == noise_name(mode)) return mode;
  return std::nullopt;
}

std::vector<double> reference_fit(const the_Data& full, int threads)
{
  // The uniform estimator's fit of every row, its Gram matrix shared out over threads.
  the_Matrix XtX;
  std::vector<double> Xty;
  return fit_every_row(full, unit_rows{}, XtX, Xty, nullptr, threads);
}

double residual_sd(const the_Data& data, const std::vector<double>& beta)
{
  double squares = 0.0;
  for (int i = 0; i < data.n; ++i) {
    double fitted = beta[0];
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    for (int j = 0; j < data.p; ++j) fitted = fitted + beta[j + 1] * x[j];
    const double residual = data.y[i] - fitted;
    squares = squares + residual * residual;
  }
  return std::sqrt(squares / static_cast<double>(data.n - data.p - 1));
}

void regenerate_responses(the_Data& full, const std::vector<double>& reference, std::uint64_t seed, int threads)
{
  full.normal_generate_y(reference, seed, threads);
}

void fresh_responses(the_Data& training, const std::vector<double>& reference, std::uint64_t noise_seed,
                     int replication, const glm_family* family)
{
  const splitmix64 generator(replication_noise_seed(noise_seed, replication));
  if (family && fitted_by_irls(*family))
    family_responses(training, reference, *family, generator);
  else
    normal_responses(training, reference, generator);
}

prepared_data prepare_data_set(const data_source& source, int rows, const preparation& how)
{
  named_data named = load_data_set(source, rows, how);
  prepared_data prepared = prepare_given_data(std::move(named.data), how);
  prepared.dropped_rows = named.dropped_rows;
  prepared.predictor_names = std::move(named.predictor_names);
  prepared.notices = std::move(named.notices);
  return prepared;
}

prepared_data prepare_given_data(the_Data data, const preparation& how)
{
  prepared_data prepared{std::move(data), {}, 0, {}};
  if (how.by_irls()) {
    const irls_fit truth = fit_irls({&prepared.full, nullptr, nullptr}, *how.family, how.irls, how.threads);
    if (truth.singular)
      throw data_file_error("the " + std::string(how.family->name) +
                            " maximum-likelihood fit of all rows, the study's truth, is singular");
    if (!truth.converged)
      prepared.reference_warnings.push_back("warning: the fit of all rows (the truth) did not converge in " +
                                            std::to_string(truth.iterations) + " iterations; it is its last step's");
    if (truth.boundary)
      prepared.reference_warnings.push_back("warning: in the fit of all rows (the truth), " +
                                            std::string(how.family->boundary_warning));
    prepared.reference = truth.beta;
  } else {
    prepared.reference = reference_fit(prepared.full, how.threads);
    prepared.own_residual_sd = residual_sd(prepared.full, prepared.reference);
  }
  if (how.noise == noise_mode::none) return prepared;
  prepared.noise_seed = how.seed ? sweep_seeds{*how.seed}.noise() : static_cast<std::uint64_t>(how.seed_clock());
  if (how.noise != noise_mode::once) return prepared;
  if (how.by_irls())
    family_responses(prepared.full, prepared.reference, *how.family, splitmix64(prepared.noise_seed));
  else
    regenerate_responses(prepared.full, prepared.reference, prepared.noise_seed, how.threads);
  return prepared;
}
