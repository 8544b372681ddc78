#include "models/model_table.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "models/model_terms.h"

// Multinomial (softmax) logistic regression: a response of several classes, given by
// whole-number codes, class 0 (the smallest code) the baseline; each further class k
// has a block of p + 1 coefficients, P(y = k) = exp(x~'b_k) / (1 + sum_l exp(x~'b_l)).
// It is fitted by Newton's method on its classes' blocks (class_solver.h), which holds
// its per-row terms: the K residuals y - p and the K x K information weight. The
// scalar terms below are those of one class against the baseline, and serve the table's
// callers that word a model (its link, its responses); no fit uses them.

namespace {

using namespace model_terms;

double logit(double mu) { return std::log(mu / (1.0 - mu)); }
double logistic(double eta) { return eta >= 0.0 ? 1.0 / (1.0 + std::exp(-eta)) : std::exp(eta) / (1.0 + std::exp(eta)); }
double logistic_derivative(double eta)
{
  const double e = std::exp(-std::fabs(eta));
  return e / ((1.0 + e) * (1.0 + e));
}
double binomial_variance(double mu) { return mu * (1.0 - mu); }
double pair_deviance(double y, double mu, double w)
{
  return 2.0 * w * (y_log_y_over(y, mu) + y_log_y_over(1.0 - y, 1.0 - mu));
}
double pair_start(double y, double w) { return (w * y + 0.5) / (w + 1.0); }
const char* class_code(double y)
{
  return std::isfinite(y) && y == std::floor(y) && std::fabs(y) < 0x1p53 ? nullptr
                                                                           : "is not a whole number, as a class code must be";
}
const char* several_classes(const double* y, std::size_t n)
{
  for (std::size_t i = 1; i < n; ++i)
    if (y[i] != y[0]) return nullptr;
  return "every response is one class; a multinomial fit needs two or more";
}
bool probability_at_boundary(double mu) { return mu < 10.0 * DBL_EPSILON || mu > 1.0 - 10.0 * DBL_EPSILON; }
double bernoulli_draw(double mu, const uniform_source& uniform) { return uniform.uniform() < mu ? 1.0 : 0.0; }

}  // namespace

const model_row& multinomial_model()
{
  static const model_row model = {.kind = model_kind::multinomial,
                                  .name = "multinomial",
                                  .description = "multinomial (softmax) logistic regression",
                                  .link_name = "logit of each class against the first",
                                  .responses = "whole-number class codes, the smallest the baseline",
                                  .solver = model_solver::newton_classes,
                                  .coefficient_blocks = 0,
                                  .canonical = true,
                                  .link = logit,
                                  .mean = logistic,
                                  .mean_derivative = logistic_derivative,
                                  .variance = binomial_variance,
                                  .deviance = pair_deviance,
                                  .loss_name = "deviance",
                                  .residual_size = absolute_residual,
                                  .pilot = pilot_rule::uniform,
                                  .robust_errors = "sandwich of the score on the rows it fits, normal quantile",
                                  .start = pair_start,
                                  .response_problem = class_code,
                                  .responses_problem = several_classes,
                                  .at_boundary = probability_at_boundary,
                                  .boundary_warning = "fitted probabilities numerically 0 or 1 occurred",
                                  .draw = bernoulli_draw};
  return model;
}
