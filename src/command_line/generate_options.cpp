/*
 * Binds generate_data's options to the caller's generate_options, most of them to the recipe
 * inside it. Single values are checked as they are parsed, while the limits that join two options
 * wait for a callback after parsing, which sees the final values whatever their order.
 */
#include "command_line/generate_options.h"

#include "command_line/command_line.h"

std::optional<int> parse_generate_options(int argc, const char* const* argv, generate_options& options,
                                          std::ostream& out, std::ostream& err)
{
  CLI::App app{"Writes a synthetic data set in the format data_analysis reads: one row per line, the response "
               "first, then the predictors.",
               "generate_data"};
  // A reference, not a copy: the options below write through it into the caller's recipe, and the
  // help shows as defaults the values it holds now.
  data_set_recipe& recipe = options.recipe;
  app.add_option("--design", recipe.design,
                 "Predictor design: " + design_list() + " (t: Student t with 3 degrees of freedom)")
      ->check(CLI::IsMember(design_names()))
      ->capture_default_str();
  // Zero rows are allowed, but the predictors below must number at least 1.
  app.add_option("--rows", recipe.rows, "Number of rows (the study reads " + std::to_string(study_defaults.rows) + ")")
      ->check(at_least(0))
      ->capture_default_str();
  app.add_option("--predictors", recipe.predictors, "Number of predictor columns (the study reads " + std::to_string(study_defaults.predictors) + ")")
      ->check(at_least(1))
      ->capture_default_str();
  app.add_option("--seed", options.seed,
                 "Seed of the generators (default: the clock); the same seed gives the same file, except for the "
                 "mixture design's labels, which come from the unseeded shared stream");
  // "all 1.0" is help text only. Without --beta the list keeps what the caller put in it, by
  // default nothing, and the callback takes an empty list as not given.
  as_list(app.add_option("--beta", recipe.beta, "The predictors+1 coefficients, intercept first, separated by commas"))
      ->default_str("all 1.0");
  app.add_option("--noise", recipe.noise, "normal, or chi2 (standardised chi-squared with 1 degree of freedom)")
      ->check(CLI::IsMember({"normal", "chi2"}))
      ->capture_default_str();
  app.add_option("--out", options.out, "Output file; written whole beside it, then renamed")->capture_default_str();
  app.callback([&] {
    // The cast widens the product before it is formed: 100000 rows of 50000 predictors are
    // 5000000000 values, too many for a 32-bit int. Exactly the maximum is accepted.
    if (static_cast<long long>(recipe.rows) * recipe.predictors > max_matrix_elements)
      throw CLI::ValidationError("--rows", std::to_string(recipe.rows) + " rows of " +
                                               std::to_string(recipe.predictors) + " predictors are more than the " +
                                               std::to_string(max_matrix_elements) + " values a data set may hold");
    // The extra coefficient is the intercept, so 8 predictors take 9 values.
    if (!recipe.beta.empty() && recipe.beta.size() != static_cast<std::size_t>(recipe.predictors + 1))
      throw CLI::ValidationError("--beta", "takes " + std::to_string(recipe.predictors + 1) + " coefficients, got " +
                                               std::to_string(recipe.beta.size()));
  });
  return parse_command_line(app, argc, argv, out, err);
}
