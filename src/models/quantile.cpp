#include "models/model_table.h"

#include <cmath>
#include <cstddef>

#include "models/model_terms.h"

// Quantile regression at tau: the identity link, the check loss
// rho_tau(u) = u (tau - 1(u < 0)) of the residual u = y - mu as its loss, minimised
// exactly by the interior point of quantile_solver.h. Its tau is the fit's parameter;
// the fields that take none (deviance, residual_size) are the median's, tau = 0.5.
// Its responses for a generated design are mu plus a standard normal deviate, as
// least squares draws them.

namespace {

using namespace model_terms;

double check_loss_at(double y, double mu, double w, double tau)
{
  const double u = y - mu;
  return w * (u * (tau - (u < 0.0 ? 1.0 : 0.0)));
}
double check_loss(double y, double mu, double w, const model_parameters& parameters)
{
  return check_loss_at(y, mu, w, parameters.tau);
}
double median_loss(double y, double mu, double w) { return check_loss_at(y, mu, w, 0.5); }
// |tau - 1(e < 0)|: the size of the check loss's slope at the residual.
double slope_size(double y, double mu, const model_parameters& parameters)
{
  return std::fabs(parameters.tau - (y - mu < 0.0 ? 1.0 : 0.0));
}
double median_slope(double y, double mu) { return slope_size(y, mu, model_parameters{0.5}); }

}  // namespace

const model_row& quantile_model()
{
  static const model_row model = {.kind = model_kind::quantile,
                                  .name = "quantile",
                                  .description = "quantile regression at tau (--tau)",
                                  .link_name = "identity",
                                  .responses = "any number",
                                  .solver = model_solver::interior_point,
                                  .coefficient_blocks = 1,
                                  .canonical = true,
                                  .link = identity,
                                  .mean = identity,
                                  .mean_derivative = one,
                                  .variance = one,
                                  .deviance = median_loss,
                                  .loss_name = "sum of check losses",
                                  .residual_size = median_slope,
                                  .pilot = pilot_rule::uniform,
                                  .robust_errors = "Hendricks-Koenker sandwich with the local density (nid), Student t",
                                  .start = own_response,
                                  .response_problem = any_response,
                                  .responses_problem = any_responses,
                                  .at_boundary = no_boundary,
                                  .boundary_warning = "",
                                  .draw = least_squares_model().draw,
                                  .parametric_loss = check_loss,
                                  .parametric_residual_size = slope_size};
  return model;
}
