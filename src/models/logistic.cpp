/*
 * Supplies the binomial row of the model table: the logit link with its inverse and derivative,
 * the deviance, the checks of the responses and a Bernoulli draw. A fit takes a starting mean from
 * binomial_start, passes it through the link, then goes between eta and mu by the mean and its
 * derivative. The same bound on eta is used in both of these, so mean, derivative and variance
 * stay above 0 together where IRLS divides by them.
 */
#include "models/model_table.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "models/model_terms.h"

// Logistic regression: a 0/1 response, the logit link, fitted by IRLS; its
// pilot draws as many rows of each class.

namespace {

using namespace model_terms;

// The linear predictor beyond which the logistic mean is held at machine epsilon
// from 0 or 1, where the boundary check sees it.
constexpr double logit_bound = 30.0;

// Infinite at mu = 0 or 1, so a starting mean has to lie strictly between them.
double logit(double mu) { return std::log(mu / (1.0 - mu)); }
double logistic(double eta)
{
  // The mean jumps here: at eta = -30 it is still about 9.4e-14, which probability_at_boundary
  // does not report, and just below that it is DBL_EPSILON, which it does.
  if (eta < -logit_bound) return DBL_EPSILON;
  if (eta > logit_bound) return 1.0 - DBL_EPSILON;
  // Both branches take exp of a value at or below 0, so the exponential is at most 1 and small
  // means keep their relative precision.
  if (eta >= 0.0) return 1.0 / (1.0 + std::exp(-eta));
  const double e = std::exp(eta);
  return e / (1.0 + e);
}
double logistic_derivative(double eta)
{
  // The derivative is even in eta, so its absolute value serves both signs. The floor keeps (y -
  // mu) / d finite in irls_row_of, and the row's weight there becomes about w * DBL_EPSILON
  // instead of 0.
  if (std::fabs(eta) > logit_bound) return DBL_EPSILON;
  const double e = std::exp(-std::fabs(eta));
  return e / ((1.0 + e) * (1.0 + e));
}
double binomial_variance(double mu) { return mu * (1.0 - mu); }
double binomial_deviance(double y, double mu, double w)
{
  // With y 0 or 1 one of the two terms is 0: y = 1, mu = 0.8, w = 1 gives 2 log(1 / 0.8), about
  // 0.446.
  return 2.0 * w * (y_log_y_over(y, mu) + y_log_y_over(1.0 - y, 1.0 - mu));
}
// Pulls the response towards one half: with w = 1, y = 0 starts at 0.25 and y = 1 at 0.75, where
// the logit is finite.
double binomial_start(double y, double w) { return (w * y + 0.5) / (w + 1.0); }
const char* binomial_response(double y)
{
  return y == 0.0 || y == 1.0 ? nullptr : "is not 0 or 1, as a binomial response must be";
}
const char* binomial_responses(const double* y, std::size_t n)
{
  bool zero = false, one_seen = false;
  // The conditional picks which flag to set. Any nonzero value counts as a 1, so the responses
  // must have passed binomial_response first.
  for (std::size_t i = 0; i < n; ++i) (y[i] == 0.0 ? zero : one_seen) = true;
  if (zero && one_seen) return nullptr;
  return zero ? "every response is 0; a binomial fit needs both classes"
              : "every response is 1; a binomial fit needs both classes";
}
bool probability_at_boundary(double mu) { return mu < 10.0 * DBL_EPSILON || mu > 1.0 - 10.0 * DBL_EPSILON; }
// The uniform lies in [0, 1), so mu = 0 can never draw a 1 and mu = 1 always does.
double bernoulli_draw(double mu, const uniform_source& uniform) { return uniform.uniform() < mu ? 1.0 : 0.0; }

}  // namespace

const model_row& logistic_model()
{
  static const model_row model = {.kind = model_kind::binomial,
                                  .name = "binomial",
                                  .description = "logistic regression",
                                  .link_name = "logit",
                                  .responses = "0 or 1",
                                  .solver = model_solver::irls,
                                  .coefficient_blocks = 1,
                                  .canonical = true,
                                  .link = logit,
                                  .mean = logistic,
                                  .mean_derivative = logistic_derivative,
                                  .variance = binomial_variance,
                                  .deviance = binomial_deviance,
                                  .loss_name = "deviance",
                                  .residual_size = absolute_residual,
                                  .pilot = pilot_rule::case_control,
                                  .robust_errors = "sandwich of the score on the rows it fits times n/(n - p - 1) (as HC1), "
                                                   "normal quantile",
                                  .start = binomial_start,
                                  .response_problem = binomial_response,
                                  .responses_problem = binomial_responses,
                                  .at_boundary = probability_at_boundary,
                                  .boundary_warning = "fitted probabilities numerically 0 or 1 occurred",
                                  .draw = bernoulli_draw};
  return model;
}
