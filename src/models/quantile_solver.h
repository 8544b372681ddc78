#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "models/solver.h"
#include "numerics/data.h"
#include "numerics/standard_errors.h"

// The exact minimiser of sum_i w_i rho_tau(y_i - x~_i'beta), rho_tau(u) = u (tau - 1(u < 0)),
// by a log-barrier interior point whose every step is one weighted Gram pass, then the
// vertex it leads to.
//
// Write each residual r = u - v with u, v > 0; the barrier problem at mu > 0,
//   min sum_i w_i [tau u_i + (1 - tau) v_i - mu (log u_i + log v_i)],
// has per row, for given r, the closed form s = sqrt(r^2 + 4 mu^2), u = mu + (s + r)/2,
// v = mu + (s - r)/2 (computed without cancellation), so that it is a smooth function
// phi_mu(r) of beta alone, with phi' = tau - mu/u and phi'' = mu (u - mu) / (s u^2). Its
// Newton step is weighted least squares: weights W_i = w_i phi''(r_i), working response
// z_i = x~_i'beta + phi'(r_i) / phi''(r_i), beta_N = (X~'WX~)^-1 X~'Wz. The barrier is
// self-concordant in beta/mu: while the Newton decrement lambda = sqrt(d'X~'WX~d / mu)
// (d = beta_N - beta) is above 1/2, the next pass makes its Gram sums at the full step
// beta + d and evaluates the barrier along d at t = 1, 1/2, ..., 2^-(line_points-1)
// and 0: when the full step is the best, its sums make the next step; otherwise the
// fit goes to the best t and the pass after makes the sums there. A smaller decrement
// takes the full step and divides mu by 10. On the central path the duality gap is
// 2 mu sum_i w_i.
//
// The start is least squares (one pass), mu the responses' standard deviation. Once the
// gap is below vertex_gap times the check loss, the p+1 rows of smallest |r| at the
// pass's beta are a basis h: beta_h solves their rows exactly, and one more pass checks
// the optimality conditions there: with g = sum_{i not in h} w_i (tau - 1(r_i < 0)) x~_i,
// the basis rows' dual d = -X~_h'^-1 g must lie in [(tau - 1) w_j, tau w_j]. If it
// does, beta_h is the minimiser (a vertex, as the simplex ends at); if not (ties: the
// minimiser is not unique, or the basis not yet found), the steps go on, trying again
// at each later centred step, until the gap is below `gap` times the loss or
// max_iterations steps, where the interior point's beta is the fit, within its stated
// gap. Sums run in row order; the same bits on any threads.

struct quantile_control {
  double tau = 0.5;
  double vertex_gap = 1e-3;  // relative gap at which a vertex is first tried
  double gap = 1e-13;        // relative gap at which the interior point stops
  int max_iterations = 200;  // Newton steps at most
  // Asked before each step: false stops with computation_interrupted. Not owned.
  const std::function<bool()>* keep_going = nullptr;
};

struct quantile_fit {
  std::vector<double> beta;  // p+1 coefficients, intercept first
  double loss = std::numeric_limits<double>::quiet_NaN();  // sum_i w_i rho_tau(r_i) at beta
  double gap = std::numeric_limits<double>::quiet_NaN();   // 0 at a vertex, else 2 mu sum w of the last step
  int iterations = 0;      // Newton steps
  int passes = 0;          // passes over the rows
  bool vertex = false;     // beta is the checked vertex of the basis rows
  bool singular = false;   // a step's equations had no finite solution
  std::vector<std::int64_t> basis;  // the basis rows' numbers, at a vertex
};

// What a quantile fit reports besides its coefficients, as summary(rq) shows it.
struct quantile_summary {
  double tau = 0.5;
  double loss = std::numeric_limits<double>::quiet_NaN();  // sum of the check losses of the rows it fits
  bool vertex = false;   // the exact minimiser at a vertex, else within `gap`
  double gap = std::numeric_limits<double>::quiet_NaN();
  int iterations = 0;    // interior-point steps
  int passes = 0;        // passes over the rows, the errors' not counted
  double bandwidth = std::numeric_limits<double>::quiet_NaN();  // of the errors, when they were made
};
quantile_summary summary_of(const quantile_fit& fit, double tau);

// A candidate row of the basis: |r| at the pass's beta, its number, x~ (p+1 values,
// intercept first), y and w.
struct basis_row {
  double size = 0.0;
  std::int64_t row = 0;
  std::vector<double> x;
  double y = 0.0, w = 1.0;
};

// The m rows of smallest (|r|, row number) offered, whatever the order they come in:
// the same set from any split of the rows among workers.
class basis_candidates {
 public:
  explicit basis_candidates(int m = 0) : m_(static_cast<std::size_t>(m)) {}
  bool wants(double size, std::int64_t row) const;
  void offer(double size, std::int64_t row, const double* x, int p, double y, double w);
  void merge(const basis_candidates& other);
  // The kept rows, in (|r|, row) order.
  std::vector<basis_row> rows() const;

 private:
  void prune();
  std::size_t m_;
  std::vector<basis_row> rows_;
};

// One row of a Newton pass at the fitted value x~'beta: its Gram weight and working
// response, and its check loss.
struct barrier_terms {
  double weight, working, loss;
};
barrier_terms barrier_row_of(double y, double fitted, double w, double mu, double tau);
// A row's barrier w phi_mu(r) at the fitted value.
double barrier_of(double y, double fitted, double w, double mu, double tau);

// The line search's steps t = 2^-j, j = 0 .. line_points - 1, and t = 0 last.
inline constexpr int line_points = 16;
inline double line_step(int j) { return j < line_points ? std::ldexp(1.0, -j) : 0.0; }

// The interior point's rules, whatever holds the rows: the loop fit_quantile runs
// over rows in memory and the streamed fit runs a pass a step. Each pass is of the
// kind next() says, at beta() (and mu()), and its sums are handed to the matching call.
class quantile_steps {
 public:
  enum class pass_kind { start, newton, check };
  quantile_steps(const quantile_control& control, int p) : control_(control), p_(p) {}

  bool running() const { return running_; }
  pass_kind next() const { return next_; }
  const std::vector<double>& beta() const { return next_ == pass_kind::check ? vertex_beta_ : fit.beta; }
  double mu() const { return mu_; }
  // Whether a Newton pass also searches along a direction: the barrier at
  // x~'from() + line_step(j) x~'direction(), beta() being the full step.
  bool searching() const { return !direction_.empty(); }
  const std::vector<double>& from() const { return from_; }
  const std::vector<double>& direction() const { return direction_; }
  int basis_size() const { return p_ + 1; }
  // During a check pass: whether a row is one of the basis.
  bool in_basis(std::int64_t row) const;

  // The start: the rows' Gram sums weighted by w (solved here), sum w y, sum w y^2 and sum w.
  void started(the_Matrix& XtWX, std::vector<double>& XtWy, double wy, double wyy, double weight_total);
  // A Newton pass: the barrier rows' Gram sums, the check loss at beta, the basis
  // candidates; when searching, the barrier's sum at each line_step (line_points + 1).
  void newton(the_Matrix& XtWX, std::vector<double>& Xtz, double loss, const basis_candidates& candidates,
              const std::vector<double>& barrier);
  // A check pass: g over the rows not in the basis, and the check loss at the vertex.
  void checked(const std::vector<double>& g, double loss);

  quantile_fit fit;

 private:
  void stop() { running_ = false; }
  const quantile_control control_;
  const int p_;
  bool running_ = true;
  pass_kind next_ = pass_kind::start;
  double mu_ = 0.0;
  double weight_total_ = 0.0;
  std::vector<basis_row> basis_;
  std::vector<double> vertex_beta_;
  std::vector<double> from_, direction_;
};

// The fit of rows in memory (prior weights 1/pi, or none; offsets are not taken), on
// up to `threads` threads with the same bits on any number.
quantile_fit fit_quantile(const glm_rows& rows, const quantile_control& control, int threads = 1);

// The bytes fit_quantile holds on `rows` rows: four arrays of a row each.
std::int64_t quantile_bytes(std::int64_t rows);

// Hall and Sheather's bandwidth at tau on n rows, alpha = 0.05:
// h = n^(-1/3) z_{0.975}^(2/3) (1.5 phi(z_tau)^2 / (2 z_tau^2 + 1))^(1/3), halved
// until tau - h and tau + h lie in (0, 1).
double hall_sheather_bandwidth(double tau, double n);

// Hendricks and Koenker's sandwich with the local density ("nid"): with h the
// bandwidth and beta_hi, beta_lo the fits at tau + h and tau - h, each row's density
// f_i = max(0, 2h / (x~_i'(beta_hi - beta_lo) - eps)), eps = DBL_EPSILON^(2/3); the
// covariance tau (1 - tau) (X~'FX~)^-1 X~'X~ (X~'FX~)^-1, Student t on n - p - 1.
// From the two Gram sums (lower triangles); `rows` for the degrees of freedom.
coefficient_errors local_density_errors(const the_Matrix& XtFX, const the_Matrix& XtX, double tau,
                                        std::int64_t rows);
// The density weight of a row from its x~'(beta_hi - beta_lo) and the bandwidth.
double local_density(double spread, double h);

// The rule's bandwidth h on n rows and beta_{tau+h} - beta_{tau-h}, the fits made by
// fit_at(tau) (of rows in memory or of a stream).
struct bandwidth_fits {
  double h;
  std::vector<double> spread;
};
bandwidth_fits fits_about(double tau, double n, const std::function<std::vector<double>(double tau)>& fit_at);

