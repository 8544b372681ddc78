#include "study/prepared_data.h"

#include <filesystem>

#include "io/whitespace_file.h"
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

the_Data load_data_set(const data_source& source, int rows, const preparation& how)
{
  if (source.design) {
    data_set_recipe recipe;
    recipe.design = *source.design;
    recipe.rows = rows;
    recipe.predictors = source.predictors.value_or(default_design_predictors);
    check_data_set_fits(how.memory_limit, rows, recipe.predictors);
    if (how.seed) {
      rand_stream labels(sweep_seeds{*how.seed}.labels());
      return generate_data_set(recipe, sweep_seeds{*how.seed}.design(), labels, how.threads);
    }
    rand_stream labels;
    return generate_data_set(recipe, static_cast<std::uint64_t>(how.seed_clock()), labels, how.threads);
  }
  the_Data data = source.path == default_data_path && !source.predictors
                      ? read_study_file(source.path.c_str(), study_defaults)
                      : read_data_set(source.path.c_str(), source.predictors);
  check_data_set_fits(how.memory_limit, data.n, data.p);
  return data;
}

named_data read_named_data(const data_source& source, int)
{
  named_data named;
  named.data = read_data_set(source.path.c_str(), source.predictors);
  for (int j = 1; j <= named.data.p; ++j) named.predictor_names.push_back("x" + std::to_string(j));
  return named;
}

std::vector<double> reference_fit(const the_Data& full, int threads)
{
  // The uniform estimator's fit of every row, its Gram matrix shared out over threads.
  the_Matrix XtX;
  std::vector<double> Xty;
  return fit_every_row(full, unit_rows{}, XtX, Xty, nullptr, threads);
}

void regenerate_responses(the_Data& full, const std::vector<double>& reference, std::uint64_t seed, int threads)
{
  full.normal_generate_y(reference, seed, threads);
}

prepared_data prepare_data_set(const data_source& source, int rows, const preparation& how)
{
  return prepare_given_data(load_data_set(source, rows, how), how);
}

prepared_data prepare_given_data(the_Data data, const preparation& how)
{
  prepared_data prepared{std::move(data), {}};
  prepared.reference = reference_fit(prepared.full, how.threads);
  const std::uint64_t noise_seed = how.seed ? sweep_seeds{*how.seed}.noise() : static_cast<std::uint64_t>(how.seed_clock());
  regenerate_responses(prepared.full, prepared.reference, noise_seed, how.threads);
  return prepared;
}
