#include "models/model_table.h"

#include <cmath>
#include <cstddef>

// Quantile regression at tau: the identity link, the check loss
// rho_tau(u) = u (tau - 1(u < 0)) of the residual u = y - mu as its loss, minimised
// exactly by the interior point of quantile_solver.h. Its tau is the fit's parameter;
// the fields that take none (deviance, residual_size) are the median's, tau = 0.5.
// Its responses for a generated design are mu plus a standard normal deviate, as
// least squares draws them.

namespace {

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
  // Least squares' link, variance, start, responses and draw; its own solver and loss.
  static const model_row model = [] {
    model_row row = least_squares_model();
    row.kind = model_kind::quantile;
    row.name = "quantile";
    row.description = "quantile regression at tau (--tau)";
    row.solver = model_solver::interior_point;
    row.deviance = median_loss;
    row.loss_name = "sum of check losses";
    row.residual_size = median_slope;
    row.robust_errors = "Hendricks-Koenker sandwich with the local density (nid), Student t";
    row.parametric_loss = check_loss;
    row.parametric_residual_size = slope_size;
    return row;
  }();
  return model;
}
