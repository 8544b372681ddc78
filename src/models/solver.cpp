#include "models/solver.h"

#include <cmath>

#include "numerics/bytes.h"
#include "numerics/interruption.h"
#include "numerics/least_squares.h"
#include "numerics/shares.h"

namespace {

// Rows a chunk of the rows' own values, on the threads.
constexpr std::size_t irls_chunk_rows = 8192;

double prior_weight(const glm_rows& rows, int i) { return rows.prior_weights ? rows.prior_weights[i] : 1.0; }
double offset_of(const glm_rows& rows, int i) { return rows.offset ? rows.offset[i] : 0.0; }

// The arrays of a fit's rows, each n values.
struct step_arrays {
  std::vector<double> eta, mu, working, weight, terms;
  explicit step_arrays(std::size_t n) : eta(n), mu(n), working(n), weight(n), terms(n) {}
};

// From each row's eta and mu (at a step's coefficients, or at the start): its deviance
// term, and the working response and weight of the step from there. `at`, when
// given, first makes eta and mu at those coefficients. One pass on the threads; the
// caller sums the terms in row order.
void prepare_rows(const glm_rows& rows, const model_row& family, const std::vector<double>* at, step_arrays& a,
                  int threads)
{
  const std::vector<double>& y = rows.data->y;
  run_in_chunks(static_cast<std::size_t>(rows.data->n), threads, irls_chunk_rows,
                [&](int, std::size_t first, std::size_t last) {
                  for (std::size_t i = first; i < last; ++i) {
                    const int row = static_cast<int>(i);
                    if (at) {
                      a.eta[i] = linear_predictor(rows, row, *at);
                      a.mu[i] = family.mean(a.eta[i]);
                    }
                    const irls_row r =
                        irls_row_of(family, y[i], a.eta[i], a.mu[i], offset_of(rows, row), prior_weight(rows, row));
                    a.terms[i] = r.deviance;
                    a.working[i] = r.working;
                    a.weight[i] = r.weight;
                  }
                });
}

double sum_in_order(const std::vector<double>& terms)
{
  double total = 0.0;
  for (double term : terms) total += term;
  return total;
}

// sum_i dev(y_i, mu_i, w_i), in row order. Each row's term (a logarithm or two) is
// made on the threads into `terms`, n values of scratch; the sum runs on one.
double total_deviance(const glm_rows& rows, const model_row& family, const std::vector<double>& mu,
                      std::vector<double>& terms, int threads)
{
  const std::vector<double>& y = rows.data->y;
  const auto n = static_cast<std::size_t>(rows.data->n);
  terms.resize(n);
  run_in_chunks(n, threads, irls_chunk_rows, [&](int, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i)
      terms[i] = family.deviance(y[i], mu[i], prior_weight(rows, static_cast<int>(i)));
  });
  double deviance = 0.0;
  for (std::size_t i = 0; i < n; ++i) deviance += terms[i];
  return deviance;
}

bool all_finite(const std::vector<double>& values)
{
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

double linear_predictor(const glm_rows& rows, int i, const std::vector<double>& beta)
{
  const the_Data& data = *rows.data;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  double eta = beta[0];
  for (int j = 0; j < data.p; ++j) eta += x[j] * beta[j + 1];
  return eta + offset_of(rows, i);
}

void irls_steps::step(the_Matrix& XtWX, std::vector<double>& Xtz)
{
  ask_keep_going(control_.keep_going);
  fit.beta = solve_normal_equations(XtWX, Xtz, &fit.information);
  ++fit.iterations;
  halvings_ = 0;
  if (!all_finite(fit.beta)) {
    fit.singular = true;
    running_ = false;
  }
}

irls_fit fit_irls(const glm_rows& rows, const model_row& family, const irls_control& control, int threads)
{
  const the_Data& data = *rows.data;
  const int n = data.n;
  const std::vector<double>& y = data.y;
  step_arrays a(static_cast<std::size_t>(n));
  // The family's start of each row, its prior weight taken relative to the weights'
  // mean: the estimate does not depend on the weights' scale, but the start does, and
  // weights 1/pi in the thousands would put every binomial mean at its 0 or 1, from
  // where the steps run away.
  double mean_weight = 1.0;
  if (rows.prior_weights) {
    double total = 0.0;
    for (int i = 0; i < n; ++i) total += rows.prior_weights[i];
    mean_weight = total / static_cast<double>(n);
  }
  run_in_chunks(static_cast<std::size_t>(n), threads, irls_chunk_rows, [&](int, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const double w = rows.prior_weights ? rows.prior_weights[i] / mean_weight : 1.0;
      a.mu[i] = family.start(y[i], w);
      a.eta[i] = family.link(a.mu[i]);
    }
  });
  prepare_rows(rows, family, nullptr, a, threads);

  irls_steps steps(control);
  const auto boundary = [&] {
    for (int i = 0; i < n; ++i)
      if (family.at_boundary(a.mu[i])) return true;
    return false;
  };
  the_Matrix XtWX;
  std::vector<double> Xtz;
  for (bool stepping = steps.evaluated(sum_in_order(a.terms), boundary); steps.running();
       stepping = steps.evaluated(sum_in_order(a.terms), boundary)) {
    if (stepping) {
      XtWX.init(data.p + 1, data.p + 1);
      Xtz.assign(static_cast<std::size_t>(data.p) + 1, 0.0);
      accumulate_gram_every_row(data, working_rows{a.weight.data(), a.working.data()}, XtWX, Xtz, threads);
      steps.step(XtWX, Xtz);
      if (!steps.running()) break;
    }
    // The rows at the new (or halved) coefficients, and with them the next step's working rows.
    prepare_rows(rows, family, &steps.beta(), a, threads);
  }
  return std::move(steps.fit);
}

glm_summary summary_of(const irls_fit& fit, const glm_model& model, long long rows, double null_deviance)
{
  glm_summary s;
  s.family = model.family;
  s.control = model.control;
  s.iterations = fit.iterations;
  s.converged = fit.converged;
  s.boundary = fit.boundary;
  s.rows = rows;
  s.deviance = fit.deviance;
  s.null_deviance = null_deviance;
  return s;
}

std::int64_t irls_bytes(std::int64_t rows) { return 5 * bytes_of_doubles(rows); }

double null_deviance(const glm_rows& rows, const model_row& family, const irls_control& control, int threads)
{
  const the_Data& data = *rows.data;
  if (!rows.offset) {
    double weighted = 0.0, total = 0.0;
    for (int i = 0; i < data.n; ++i) {
      weighted += prior_weight(rows, i) * data.y[i];
      total += prior_weight(rows, i);
    }
    const std::vector<double> mean(static_cast<std::size_t>(data.n), weighted / total);
    std::vector<double> terms;
    return total_deviance(rows, family, mean, terms, threads);
  }
  the_Data intercept_only(data.n, 0);
  intercept_only.y = data.y;
  const aliasing_rule as_specified(false);
  return fit_irls({&intercept_only, rows.offset, rows.prior_weights}, family, control, threads).deviance;
}

the_Matrix information_at(const glm_rows& rows, const model_row& family, const std::vector<double>& beta,
                          int threads)
{
  const the_Data& data = *rows.data;
  std::vector<double> weight(data.n);
  run_in_chunks(static_cast<std::size_t>(data.n), threads, irls_chunk_rows,
                [&](int, std::size_t first, std::size_t last) {
                  for (std::size_t i = first; i < last; ++i) {
                    const int row = static_cast<int>(i);
                    const double eta = linear_predictor(rows, row, beta);
                    const double d = family.mean_derivative(eta);
                    weight[i] = prior_weight(rows, row) * (d * d) / family.variance(family.mean(eta));
                  }
                });
  the_Matrix information;
  information.init(data.p + 1, data.p + 1);
  std::vector<double> no_response;
  accumulate_gram_every_row</*with_response=*/false>(data, multiplied_rows{weight.data()}, information, no_response,
                                                     threads);
  return information;
}

coefficient_errors glm_information_errors(const irls_fit& fit) { return information_errors(fit.information); }

coefficient_errors glm_sandwich_errors(const glm_rows& rows, const model_row& family, const irls_fit& fit,
                                       int threads)
{
  const the_Data& data = *rows.data;
  std::vector<double> squares(data.n);
  run_in_chunks(static_cast<std::size_t>(data.n), threads, irls_chunk_rows,
                [&](int, std::size_t first, std::size_t last) {
                  for (std::size_t i = first; i < last; ++i) {
                    const int row = static_cast<int>(i);
                    const double s =
                        score_factor(family, data.y[i], linear_predictor(rows, row, fit.beta), prior_weight(rows, row));
                    squares[i] = s * s;
                  }
                });
  return score_sandwich(data, squares, fit.information, threads);
}
