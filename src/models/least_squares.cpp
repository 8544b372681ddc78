/*
 * Fills one model_row with plain function pointers, so that code holding the row can fit, score
 * and simulate least squares without naming it. The shared terms come from model_terms.h, and the
 * loss and the draw are defined here. With the identity as mean and 1 as derivative and variance,
 * irls_row_of gives working response y - offset and weight w whatever eta is, which is why a
 * single solve is enough.
 */
#include "models/model_table.h"

#include <cstddef>

#include "models/model_terms.h"
#include "numerics/random.h"

// Least squares: the identity link, unit variance, the squared residual as its
// loss, solved in one step of the normal equations; its responses for the study
// are mu plus a standard normal deviate.

namespace {

using namespace model_terms;

// For y = 3, mu = 1 and w = 2 the term is 2 * 4 = 8.
double squared_residual(double y, double mu, double w) { return w * ((y - mu) * (y - mu)); }
double normal_draw(double mu, const uniform_source& uniform)
{
  // Loops until polar_attempt returns true; second is dropped, so nothing is kept from one draw to
  // the next.
  double first = 0.0, second = 0.0;
  while (!polar_attempt(uniform, first, second)) {
  }
  return mu + first;
}

}  // namespace

const model_row& least_squares_model()
{
  // Built at the first call and shared after it. The two parametric members are not named, so they
  // stay null and loss_term falls back to squared_residual.
  static const model_row model = {.kind = model_kind::gaussian,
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
                                  .draw = normal_draw};
  return model;
}
