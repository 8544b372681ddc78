#include "models/model_table.h"

#include <cmath>
#include <cstddef>

// Multinomial (softmax) logistic regression: a response of several classes, given by
// whole-number codes, class 0 (the smallest code) the baseline; each further class k
// has a block of p + 1 coefficients, P(y = k) = exp(x~'b_k) / (1 + sum_l exp(x~'b_l)).
// It is fitted by Newton's method on its classes' blocks (class_solver.h), which holds
// its per-row terms: the K residuals y - p and the K x K information weight. Its scalar
// terms are logistic regression's, those of one class against the baseline, for the
// table's callers that word a model; no fit uses them.

namespace {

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

}  // namespace

const model_row& multinomial_model()
{
  const model_row& pair = logistic_model();
  static const model_row model = {.kind = model_kind::multinomial,
                                  .name = "multinomial",
                                  .description = "multinomial (softmax) logistic regression",
                                  .link_name = "logit of each class against the first",
                                  .responses = "whole-number class codes, the smallest the baseline",
                                  .solver = model_solver::newton_classes,
                                  .coefficient_blocks = 0,
                                  .canonical = true,
                                  .link = pair.link,
                                  .mean = pair.mean,
                                  .mean_derivative = pair.mean_derivative,
                                  .variance = pair.variance,
                                  .deviance = pair.deviance,
                                  .loss_name = "deviance",
                                  .residual_size = pair.residual_size,
                                  .pilot = pilot_rule::uniform,
                                  .robust_errors = "sandwich of the score on the rows it fits, normal quantile",
                                  .start = pair.start,
                                  .response_problem = class_code,
                                  .responses_problem = several_classes,
                                  .at_boundary = pair.at_boundary,
                                  .boundary_warning = "fitted probabilities numerically 0 or 1 occurred",
                                  .draw = pair.draw};
  return model;
}
