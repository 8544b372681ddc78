#include "models/model_table.h"

#include <cfloat>
#include <cmath>

#include "numerics/check.h"
#include "numerics/random.h"

namespace {

// The linear predictor beyond which the logistic mean is held at machine epsilon
// from 0 or 1, where the boundary check sees it.
constexpr double logit_bound = 30.0;

// y log(y / mu), 0 at y = 0.
double y_log_y_over(double y, double mu) { return y > 0.0 ? y * std::log(y / mu) : 0.0; }

// ---- gaussian ----
double identity(double v) { return v; }
double one(double) { return 1.0; }
double squared_residual(double y, double mu, double w) { return w * ((y - mu) * (y - mu)); }
double own_response(double y, double) { return y; }
const char* any_response(double) { return nullptr; }
const char* any_responses(const double*, std::size_t) { return nullptr; }
bool no_boundary(double) { return false; }
double normal_draw(double mu, const uniform_source& uniform)
{
  double first = 0.0, second = 0.0;
  while (!polar_attempt(uniform, first, second)) {
  }
  return mu + first;
}

// ---- binomial, logit link ----
double logit(double mu) { return std::log(mu / (1.0 - mu)); }
double logistic(double eta)
{
  if (eta < -logit_bound) return DBL_EPSILON;
  if (eta > logit_bound) return 1.0 - DBL_EPSILON;
  if (eta >= 0.0) return 1.0 / (1.0 + std::exp(-eta));
  const double e = std::exp(eta);
  return e / (1.0 + e);
}
double logistic_derivative(double eta)
{
  if (std::fabs(eta) > logit_bound) return DBL_EPSILON;
  const double e = std::exp(-std::fabs(eta));
  return e / ((1.0 + e) * (1.0 + e));
}
double binomial_variance(double mu) { return mu * (1.0 - mu); }
double binomial_deviance(double y, double mu, double w)
{
  return 2.0 * w * (y_log_y_over(y, mu) + y_log_y_over(1.0 - y, 1.0 - mu));
}
double binomial_start(double y, double w) { return (w * y + 0.5) / (w + 1.0); }
const char* binomial_response(double y)
{
  return y == 0.0 || y == 1.0 ? nullptr : "is not 0 or 1, as a binomial response must be";
}
const char* binomial_responses(const double* y, std::size_t n)
{
  bool zero = false, one_seen = false;
  for (std::size_t i = 0; i < n; ++i) (y[i] == 0.0 ? zero : one_seen) = true;
  if (zero && one_seen) return nullptr;
  return zero ? "every response is 0; a binomial fit needs both classes"
              : "every response is 1; a binomial fit needs both classes";
}
bool probability_at_boundary(double mu) { return mu < 10.0 * DBL_EPSILON || mu > 1.0 - 10.0 * DBL_EPSILON; }
double bernoulli_draw(double mu, const uniform_source& uniform) { return uniform.uniform() < mu ? 1.0 : 0.0; }

// ---- poisson, log link ----
double log_of(double mu) { return std::log(mu); }
double exp_mean(double eta) { return std::fmax(std::exp(eta), DBL_EPSILON); }
double poisson_deviance(double y, double mu, double w) { return 2.0 * w * (y_log_y_over(y, mu) - (y - mu)); }
double poisson_start(double y, double) { return y + 0.1; }
const char* poisson_response(double y)
{
  return y >= 0.0 ? nullptr : "is below 0, as a Poisson response must not be";
}
const char* poisson_responses(const double* y, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i)
    if (y[i] > 0.0) return nullptr;
  return "every response is 0; a Poisson fit needs a count above 0";
}
bool rate_at_boundary(double mu) { return mu < 10.0 * DBL_EPSILON; }
// Inversion from 0 up for small means; above, Hormann's transformed rejection with
// squeeze (PTRS), two uniforms an attempt.
double poisson_draw(double mu, const uniform_source& uniform)
{
  if (mu < 30.0) {
    const double u = uniform.uniform();
    double term = std::exp(-mu);
    double below = term;
    double k = 0.0;
    while (u > below && term > 0.0) {
      k += 1.0;
      term *= mu / k;
      below += term;
    }
    return k;
  }
  const double root = std::sqrt(mu);
  const double log_mu = std::log(mu);
  const double b = 0.931 + 2.53 * root;
  const double a = -0.059 + 0.02483 * b;
  const double inverse_alpha = 1.1239 + 1.1328 / (b - 3.4);
  const double v_r = 0.9277 - 3.6224 / (b - 2.0);
  for (;;) {
    const double U = uniform.uniform() - 0.5;
    const double V = uniform.uniform();
    const double us = 0.5 - std::fabs(U);
    const double k = std::floor((2.0 * a / us + b) * U + mu + 0.43);
    if (us >= 0.07 && V <= v_r) return k;
    if (k < 0.0 || (us < 0.013 && V > us)) continue;
    if (std::log(V) + std::log(inverse_alpha) - std::log(a / (us * us) + b) <= -mu + k * log_mu - std::lgamma(k + 1.0))
      return k;
  }
}

double absolute_residual(double y, double mu) { return std::fabs(y - mu); }

constexpr model_row table[] = {
    {.kind = model_kind::gaussian,
     .name = "gaussian",
     .description = "least squares",
     .link_name = "identity",
     .responses = "any number",
     .solver = model_solver::normal_equations,
     .coefficient_blocks = 1,
     .canonical = true,
     .link = identity,
     .mean = identity,
     .mean_derivative = one,
     .variance = one,
     .deviance = squared_residual,
     .loss_name = "residual sum of squares",
     .residual_size = absolute_residual,
     .pilot = pilot_rule::uniform,
     .robust_errors = "robust to unequal variances (HC1) on the rows it fits, Student t",
     .start = own_response,
     .response_problem = any_response,
     .responses_problem = any_responses,
     .at_boundary = no_boundary,
     .boundary_warning = "",
     .draw = normal_draw},
    {.kind = model_kind::binomial,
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
     .robust_errors = "sandwich of the score on the rows it fits, normal quantile",
     .start = binomial_start,
     .response_problem = binomial_response,
     .responses_problem = binomial_responses,
     .at_boundary = probability_at_boundary,
     .boundary_warning = "fitted probabilities numerically 0 or 1 occurred",
     .draw = bernoulli_draw},
    {.kind = model_kind::poisson,
     .name = "poisson",
     .description = "Poisson regression",
     .link_name = "log",
     .responses = "counts >= 0",
     .solver = model_solver::irls,
     .coefficient_blocks = 1,
     .canonical = true,
     .link = log_of,
     .mean = exp_mean,
     .mean_derivative = exp_mean,
     .variance = identity,
     .deviance = poisson_deviance,
     .loss_name = "deviance",
     .residual_size = absolute_residual,
     .pilot = pilot_rule::uniform,
     .robust_errors = "sandwich of the score on the rows it fits, normal quantile",
     .start = poisson_start,
     .response_problem = poisson_response,
     .responses_problem = poisson_responses,
     .at_boundary = rate_at_boundary,
     .boundary_warning = "fitted rates numerically 0 occurred",
     .draw = poisson_draw},
};

}  // namespace

std::span<const model_row> model_table() { return table; }

const model_row& model_of(model_kind kind)
{
  for (const model_row& family : table)
    if (family.kind == kind) return family;
  STUDY_CHECK(false);
  return table[0];
}

const model_row* find_model(std::string_view name)
{
  for (const model_row& family : table)
    if (name == family.name) return &family;
  return nullptr;
}

std::string model_list()
{
  std::string list;
  for (const model_row& family : table) list += (list.empty() ? "" : ", ") + std::string(family.name);
  return list;
}
