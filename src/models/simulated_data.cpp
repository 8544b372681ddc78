/*
 * Makes data sets whose true coefficients are known. generate_data_set draws the design first,
 * since the responses are computed from its rows, then fills y by the family's own draw, by
 * chi-squared noise or by normal noise.
 */
#include "models/simulated_data.h"

#include <cmath>

#include "models/class_solver.h"
#include "numerics/check.h"

void family_responses(the_Data& data, const std::vector<double>& beta, const model_row& family,
                      splitmix64 generator)
{
  // Class models carry a block of coefficients per class past the baseline, so they leave before
  // the check for exactly p + 1.
  if (fitted_by_classes(family)) return class_responses(data, beta, generator);
  STUDY_CHECK(beta.size() == static_cast<std::size_t>(data.p + 1));
  const uniform_source uniform = uniform_source::of(generator);
  // One source serves the rows in turn, so y depends on their order and the loop can't simply be
  // split among threads.
  for (int i = 0; i < data.n; ++i) {
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    double eta = beta[0];
    for (int j = 0; j < data.p; ++j) eta += x[j] * beta[j + 1];
    data.y[i] = family.draw(family.mean(eta), uniform);
  }
}

std::vector<double> design_coefficients(model_kind family, int p)
{
  if (family == model_kind::gaussian) return std::vector<double>(static_cast<std::size_t>(p) + 1, 1.0);
  if (family == model_kind::multinomial) {
    // Two classes past the baseline: intercepts 0, slopes +-1/sqrt(p) and -+0.5/sqrt(p).
    const double slope = 1.0 / std::sqrt(static_cast<double>(p));
    // Each class's block is its intercept followed by its p slopes.
    std::vector<double> beta{0.0};
    for (int j = 0; j < p; ++j) beta.push_back(j % 2 == 0 ? slope : -slope);
    beta.push_back(0.0);
    for (int j = 0; j < p; ++j) beta.push_back(j % 2 == 0 ? -0.5 * slope : 0.5 * slope);
    return beta;
  }
  const bool binomial = family == model_kind::binomial;
  // Dividing by sqrt(p) keeps the slopes' sum of squares fixed as p grows: binomial slopes for p =
  // 4 are +-0.5, whose squares add to 1. With p = 0 no slope is used.
  const double slope = (binomial ? 1.0 : 0.5) / std::sqrt(static_cast<double>(p));
  std::vector<double> beta{binomial ? 0.0 : 1.0};
  for (int j = 0; j < p; ++j) beta.push_back(j % 2 == 0 ? slope : -slope);
  return beta;
}

std::vector<std::string> design_class_labels(model_kind family, int p)
{
  if (family != model_kind::multinomial) return {};
  std::vector<std::string> labels;
  // For p = 4 there are 10 coefficients, so 2 blocks and the labels 0, 1 and 2, the baseline
  // taking the extra one.
  const std::size_t blocks = design_coefficients(family, p).size() / (static_cast<std::size_t>(p) + 1);
  for (std::size_t c = 0; c <= blocks; ++c) labels.push_back(std::to_string(c));
  return labels;
}

// Written by hand to match design_coefficients; change both together.
std::string design_coefficients_text(model_kind family)
{
  switch (family) {
    case model_kind::gaussian: return "all coefficients 1.0 plus N(0, 1) noise";
    case model_kind::binomial: return "Bernoulli with intercept 0 and slopes +1/sqrt(p), -1/sqrt(p), ... alternately";
    case model_kind::poisson: return "Poisson with intercept 1 and slopes +0.5/sqrt(p), -0.5/sqrt(p), ... alternately";
    case model_kind::multinomial:
      return "classes 0, 1, 2 with intercepts 0, class 1's slopes +1/sqrt(p), -1/sqrt(p), ... and class 2's "
             "-0.5/sqrt(p), +0.5/sqrt(p), ... alternately";
  }
  return "";
}

the_Data generate_data_set(const data_set_recipe& recipe, std::uint64_t seed, rand_stream& labels, int threads)
{
  the_Data data(recipe.rows, recipe.predictors);
  generate_design(data, recipe.design, seed, labels, threads);
  const std::vector<double> beta =
      recipe.beta.empty() ? std::vector<double>(recipe.predictors + 1, 1.0) : recipe.beta;
  // Whole blocks of p + 1 are accepted, one or several.
  STUDY_CHECK(beta.size() % static_cast<std::size_t>(recipe.predictors + 1) == 0);
  const std::uint64_t response_seed = seed + 1;
  if (fitted_by_irls(*recipe.family) || fitted_by_classes(*recipe.family))
    family_responses(data, beta, *recipe.family, splitmix64(response_seed));
  else if (recipe.noise == "chi2")
    chi_squared_responses(data, beta, response_seed, threads);
  else
    normal_responses(data, beta, response_seed, threads);
  return data;
}
