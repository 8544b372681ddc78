/*
 * Supplies the Poisson row of the model table: the log link, a mean with a floor, the deviance,
 * the checks of the responses and a draw that switches method at a mean of 30. The floored mean
 * doubles as its own derivative, and the variance is the mean itself, so a row's IRLS weight comes
 * to w * mu and stays above 0 for a positive w.
 */
#include "models/model_table.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "models/model_terms.h"

// Poisson regression: counts, the log link, fitted by IRLS.

namespace {

using namespace model_terms;

double log_of(double mu) { return std::log(mu); }
// Without the floor a very negative eta would underflow to 0, and the working response would
// divide by it.
double exp_mean(double eta) { return std::fmax(std::exp(eta), DBL_EPSILON); }
// At y = 0 this is 2 w mu; y = 2, mu = 1, w = 1 gives 2 (2 log 2 - 1), about 0.773.
double poisson_deviance(double y, double mu, double w) { return 2.0 * w * (y_log_y_over(y, mu) - (y - mu)); }
// The added 0.1 keeps the log link finite for a count of 0.
double poisson_start(double y, double) { return y + 0.1; }
// A NaN fails the comparison and is refused too, while fractions pass.
const char* poisson_response(double y) { return y >= 0.0 ? nullptr : "is below 0, as a Poisson response must not be"; }
const char* poisson_responses(const double* y, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i)
    if (y[i] > 0.0) return nullptr;
  return "every response is 0; a Poisson fit needs a count above 0";
}
// Reached once eta falls below about -33.7; there is no upper edge to check.
bool rate_at_boundary(double mu) { return mu < 10.0 * DBL_EPSILON; }
// Inversion from 0 up for small means; above, Hormann's transformed rejection
// with squeeze (PTRS), two uniforms an attempt.
double poisson_draw(double mu, const uniform_source& uniform)
{
  // Walks up the cumulative probabilities until they reach u. For mu = 1 and u = 0.5 the sum goes
  // from 0.368 to 0.736, so k = 1.
  if (mu < 30.0) {
    const double u = uniform.uniform();
    double term = std::exp(-mu);
    double below = term;
    double k = 0.0;
    // Rounding can leave the sum just short of a u near 1; the loop then ends when the term
    // underflows to 0.
    while (u > below && term > 0.0) {
      k += 1.0;
      term *= mu / k;
      below += term;
    }
    return k;
  }
  const double root = std::sqrt(mu);
  const double log_mu = std::log(mu);
  // With mu at least 30, b is at least about 14.8, so a and the denominators b - 3.4 and b - 2 are
  // positive.
  const double b = 0.931 + 2.53 * root;
  const double a = -0.059 + 0.02483 * b;
  const double inverse_alpha = 1.1239 + 1.1328 / (b - 3.4);
  const double v_r = 0.9277 - 3.6224 / (b - 2.0);
  for (;;) {
    const double U = uniform.uniform() - 0.5;
    const double V = uniform.uniform();
    // The distance of U from the nearer end of its range. At U = -0.5 it is 0, k becomes minus
    // infinity, and the test for k < 0 discards the attempt.
    const double us = 0.5 - std::fabs(U);
    const double k = std::floor((2.0 * a / us + b) * U + mu + 0.43);
    // Quick acceptance, which spares most of the work of the logarithms and lgamma below.
    if (us >= 0.07 && V <= v_r) return k;
    if (k < 0.0 || (us < 0.013 && V > us)) continue;
    // The full test, on the log scale so that large k cannot overflow: the right side is the log
    // of the Poisson probability of k.
    if (std::log(V) + std::log(inverse_alpha) - std::log(a / (us * us) + b) <= -mu + k * log_mu - std::lgamma(k + 1.0))
      return k;
  }
}

}  // namespace

const model_row& poisson_model()
{
  static const model_row model = {.kind = model_kind::poisson,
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
                                  .robust_errors = "sandwich of the score on the rows it fits times n/(n - p - 1) (as HC1), "
                                                   "normal quantile",
                                  .start = poisson_start,
                                  .response_problem = poisson_response,
                                  .responses_problem = poisson_responses,
                                  .at_boundary = rate_at_boundary,
                                  .boundary_warning = "fitted rates numerically 0 occurred",
                                  .draw = poisson_draw};
  return model;
}
