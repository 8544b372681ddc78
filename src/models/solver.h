#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include <limits>
#include <vector>

#include "numerics/data.h"
#include "models/model_table.h"
#include "numerics/fit_status.h"
#include "numerics/standard_errors.h"

// Maximum likelihood for a family with its link by iteratively reweighted least
// squares (Fisher scoring), as R's glm.fit runs it. Each step is weighted least squares
// on the working response over the weighted Gram kernels (working_rows of
// least_squares.h), on the fit's threads with the same bits on any number:
//   start:  mu_i = start(y_i, w_i / mean(w)), eta_i = link(mu_i), dev_old = sum_i dev(y_i, mu_i, w_i);
//   step:   d_i = mu'(eta_i), z_i = (eta_i - o_i) + (y_i - mu_i) / d_i,
//           W_i = w_i d_i^2 / V(mu_i); beta = (X~'WX~)^-1 X~'Wz;
//           eta_i = x~_i'beta + o_i, mu_i = mean(eta_i), dev = sum_i dev(y_i, mu_i, w_i);
//           a deviance that is not finite halves the step towards the last beta, as
//           glm.fit does, until it is;
//   stop:   |dev - dev_old| / (|dev| + 0.1) < epsilon (converged), or max_iterations steps.
// w_i is the row's prior weight (1 without weights; 1/pi_i for a weighted subsample),
// o_i its offset (0 without one). Every sum over rows is in row order; the rows' own
// values are made in chunks on the threads. Under a rule that drops aliased columns
// (least_squares.h) each step solves the kept columns, the aliased coefficients 0.

// How IRLS stops: glm.fit's rule and its defaults.
struct irls_control {
  double epsilon = 1e-10;
  int max_iterations = 50;
  // Asked before each step on the calling thread: false stops the fit with
  // computation_interrupted (numerics/interruption.h). None by default; not owned.
  const std::function<bool()>* keep_going = nullptr;
};

// A family to fit, the offset of the rows it is fitted on and how IRLS stops: what a
// fit needs besides its rows; least squares unless it names another model.
struct glm_model {
  const model_row* family = &least_squares();
  const double* offset = nullptr;  // one a row of the data set fitted; null for none
  irls_control control;

  bool by_irls() const { return fitted_by_irls(*family); }
};

// The rows IRLS fits.
struct glm_rows {
  const the_Data* data = nullptr;
  const double* offset = nullptr;         // one a row; null for 0
  const double* prior_weights = nullptr;  // one a row; null for 1
};

// What IRLS gave.
struct irls_fit {
  std::vector<double> beta;  // p+1 coefficients, intercept first; non-finite when a step was singular
  // X~'WX~ of the last step's weights (lower triangle and diagonal), the matrix its
  // beta solved: the Fisher information, as glm.fit leaves it.
  the_Matrix information;
  double deviance = std::numeric_limits<double>::quiet_NaN();  // at beta
  int iterations = 0;      // steps taken
  bool converged = false;  // the rule was met within max_iterations steps
  bool boundary = false;   // some fitted mean at the edge of the family's range (at_boundary)
  bool singular = false;   // a step's normal equations gave no finite coefficients
};

// glm.fit's rules for the steps of IRLS, whatever holds the rows: the one loop that
// fit_irls runs over rows in memory and the streamed fit runs a pass a step. The caller
// evaluates the rows at the start, then at beta() after each step or halving, and hands
// over their deviance:
//   evaluated(deviance, boundary) tells whether a step follows; if so, step() takes the
//   Gram sums of the working rows of that evaluation and solves them.
// Until running() is false. The rules: at the start, the deviance is kept as the last
// one (no step at all when max_iterations < 1); a deviance that is not finite halves
// back towards the last step's coefficients, at most max_iterations times a step; a
// relative change |dev - dev_old| / (|dev| + 0.1) below epsilon converges; the
// max_iterations-th step's evaluation stops; coefficients not finite stop as singular.
// `boundary()` is asked once, when the fit stops after an evaluation.
class irls_steps {
 public:
  explicit irls_steps(const irls_control& control) : control_(control) {}

  bool running() const { return running_; }
  bool at_start() const { return at_start_; }
  const std::vector<double>& beta() const { return fit.beta; }

  template <class Boundary>
  bool evaluated(double deviance, Boundary&& boundary)
  {
    if (at_start_) {
      at_start_ = false;
      deviance_old_ = deviance;
      if (control_.max_iterations >= 1) return true;
      return stop(boundary());
    }
    if (!std::isfinite(deviance) && !beta_old_.empty() && halvings_ < control_.max_iterations) {
      ++halvings_;
      for (std::size_t j = 0; j < fit.beta.size(); ++j) fit.beta[j] = (fit.beta[j] + beta_old_[j]) / 2.0;
      return false;
    }
    fit.deviance = deviance;
    if (std::fabs(deviance - deviance_old_) / (std::fabs(deviance) + 0.1) < control_.epsilon) {
      fit.converged = true;
      return stop(boundary());
    }
    if (fit.iterations == control_.max_iterations) return stop(boundary());
    deviance_old_ = deviance;
    beta_old_ = fit.beta;
    return true;
  }

  // The step from the working rows' Gram sums X~'WX~ and X~'Wz (left as the solver
  // leaves them); their matrix is kept as the fit's information.
  void step(the_Matrix& XtWX, std::vector<double>& Xtz);

  irls_fit fit;

 private:
  bool stop(bool boundary)
  {
    fit.boundary = boundary;
    running_ = false;
    return false;
  }

  const irls_control control_;
  bool running_ = true;
  bool at_start_ = true;
  double deviance_old_ = 0.0;
  std::vector<double> beta_old_;
  int halvings_ = 0;
};

irls_fit fit_irls(const glm_rows& rows, const model_row& family, const irls_control& control, int threads = 1);

// The bytes fit_irls holds on `rows` rows: five arrays of a row each (eta, mu, the
// working response, the weight and the deviance term).
std::int64_t irls_bytes(std::int64_t rows);

// The deviance of the model of the intercept alone on the same rows, offset and
// weights: with no offset, that of the weighted mean response sum w y / sum w (sums in
// row order); with one, that of its IRLS fit.
double null_deviance(const glm_rows& rows, const model_row& family, const irls_control& control, int threads = 1);

// x~_i'beta + o_i of row i: the intercept, then the slopes in order, then the offset.
double linear_predictor(const glm_rows& rows, int i, const std::vector<double>& beta);

// The information of beta on the rows, sum_i w_i mu'(eta_i)^2 / V(mu_i) x~_i x~_i' at
// eta_i = x~_i'beta + o_i (for a canonical link sum_i w_i V(mu_i) x~_i x~_i'), its
// lower triangle and diagonal, each element a sum in row order on up to `threads`
// threads.
the_Matrix information_at(const glm_rows& rows, const model_row& family, const std::vector<double>& beta,
                          int threads = 1);

// The ordinary errors: the inverse of the fit's information, the normal quantile.
coefficient_errors glm_information_errors(const irls_fit& fit);

// The errors robust to a wrong variance function: the sandwich of the score,
// I^-1 (sum_i s_i^2 x~_i x~_i') I^-1, I the fit's information and s_i = w_i (y_i - mu_i)
// mu'(eta_i) / V(mu_i) (for a canonical link w_i (y_i - mu_i)), the normal quantile.
// With prior weights 1/pi_i this is the sandwich of a weighted subsample.
coefficient_errors glm_sandwich_errors(const glm_rows& rows, const model_row& family, const irls_fit& fit,
                                       int threads = 1);

// What a fit by IRLS reports besides its coefficients, as summary(glm) shows it.
struct glm_summary {
  const model_row* family = nullptr;
  irls_control control;    // the rule it stopped by
  int iterations = 0;      // IRLS steps taken
  bool converged = false;
  bool boundary = false;   // some fitted mean at the edge of the family's range
  long long rows = 0;      // rows fitted (draws counted with their repeats)
  int rank = 0;            // coefficients not aliased
  double deviance = std::numeric_limits<double>::quiet_NaN();
  // The intercept-only model's, for a fit of every row; NaN otherwise.
  double null_deviance = std::numeric_limits<double>::quiet_NaN();
};

// The summary of a fit of `rows` rows by IRLS under `model`, with the null deviance
// of a fit of every row (NaN otherwise).
glm_summary summary_of(const irls_fit& fit, const glm_model& model, long long rows,
                       double null_deviance = std::numeric_limits<double>::quiet_NaN());

// The status of an IRLS fit: singular, not converged, at the boundary, or fitted.
inline fit_status status_of(const irls_fit& fit)
{
  if (fit.singular) return fit_status::singular;
  if (!fit.converged) return fit_status::not_converged;
  if (fit.boundary) return fit_status::boundary;
  return fit_status::fitted;
}
