#include "numerics/designs.h"

#include <algorithm>

#include "numerics/check.h"

const std::vector<std::string>& design_names()
{
  static const std::vector<std::string> names{"normal", "correlated", "mixture", "lognormal", "t", "uniform"};
  return names;
}

bool known_design(const std::string& name)
{
  const std::vector<std::string>& names = design_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string design_list()
{
  std::string list;
  for (const std::string& name : design_names()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

void generate_design(the_Data& data, const std::string& name, std::uint64_t seed, rand_stream& labels, int threads)
{
  if (name == "normal")
    data.normal_generate(seed, threads);
  else if (name == "correlated")
    data.normal_equal_correlation_generate(seed, threads);
  else if (name == "mixture")
    data.normal_mixture_generate(seed, labels, threads);
  else if (name == "lognormal")
    data.lognormal_generate(seed, threads);
  else if (name == "t")
    data.t_generate(seed);
  else if (name == "uniform")
    data.uniform_generate(seed, threads);
  else
    STUDY_CHECK(known_design(name));
}

the_Data generate_data_set(const data_set_recipe& recipe, std::uint64_t seed, rand_stream& labels, int threads)
{
  the_Data data(recipe.rows, recipe.predictors);
  generate_design(data, recipe.design, seed, labels, threads);
  const std::vector<double> beta =
      recipe.beta.empty() ? std::vector<double>(recipe.predictors + 1, 1.0) : recipe.beta;
  STUDY_CHECK(beta.size() == static_cast<std::size_t>(recipe.predictors + 1));
  const std::uint64_t response_seed = seed + 1;
  if (recipe.noise == "chi2")
    data.chi_squared_generate_y(beta, response_seed, threads);
  else
    data.normal_generate_y(beta, response_seed, threads);
  return data;
}
