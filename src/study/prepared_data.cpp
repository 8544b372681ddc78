/*
 * Turns a data source into a data set the replications can use, and makes the noise that later
 * replaces its responses. prepare_data_set loads the data and passes it to prepare_given_data,
 * which fits all rows by the solver of the family, keeps that fit as the reference, settles the
 * noise seed and, under noise_mode::once, overwrites the responses. Under noise_mode::each the
 * responses stay as loaded here, and fresh_responses does the same work on a single training set,
 * keyed by its replication. The reference, residuals and residual sd must be taken before the
 * responses are overwritten, since they describe the data as loaded.
 */
#include "study/prepared_data.h"

#include <cmath>

#include "fit/seeds.h"
#include "numerics/check.h"
#include "models/class_solver.h"
#include "models/quantile_solver.h"
#include "models/simulated_data.h"
#include "numerics/least_squares.h"

const char* noise_name(noise_mode mode)
{
  switch (mode) {
    case noise_mode::once: return "once";
    case noise_mode::each: return "each";
    case noise_mode::none: return "none";
  }
  // Each enumerator returns above, so only a value outside the enum gets here.
  STUDY_CHECK(false);
  return "";
}

// Compares against noise_name for the modes listed in noise_modes, so a new mode must be added to
// both to be found by name. The match is exact, letter case included; another name gives nullopt.
std::optional<noise_mode> noise_named(std::string_view name)
{
  for (noise_mode mode : noise_modes)
    if (name == noise_name(mode)) return mode;
  return std::nullopt;
}

std::vector<double> reference_fit(const the_Data& full, int threads, the_Matrix* gram)
{
  // The uniform estimator's fit of every row, its Gram matrix shared out over threads.
  the_Matrix XtX;
  // XtX and Xty are working storage of the solve and are dropped on return; only the coefficients
  // and, through gram, the Gram matrix reach the caller.
  std::vector<double> Xty;
  return fit_every_row(full, unit_rows{}, XtX, Xty, gram, threads);
}

// beta holds the intercept first, so the slope of column j is beta[j + 1]. The divisor needs n > p
// + 1: 10 rows of 2 predictors divide by 7.
double residual_sd(const the_Data& data, const std::vector<double>& beta)
{
  double squares = 0.0;
  for (int i = 0; i < data.n; ++i) {
    double fitted = beta[0];
    // Rows lie one after another, ncol values apart; the index is widened before the product so
    // that a large data set does not overflow int.
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    for (int j = 0; j < data.p; ++j) fitted = fitted + beta[j + 1] * x[j];
    const double residual = data.y[i] - fitted;
    squares = squares + residual * residual;
  }
  return std::sqrt(squares / static_cast<double>(data.n - data.p - 1));
}

void regenerate_responses(the_Data& full, const std::vector<double>& reference, std::uint64_t seed, int threads)
{
  full.normal_generate_y(reference, seed, threads);
}

// The generator is taken by value, so the caller's copy does not move on. residuals must hold at
// least one value.
void resampled_responses(the_Data& data, const std::vector<double>& reference, const std::vector<double>& residuals,
                         splitmix64 generator)
{
  const double size = static_cast<double>(residuals.size());
  for (int i = 0; i < data.n; ++i) {
    // With 4 residuals a uniform of 0.7 gives 2.8, hence index 2. The minimum keeps the index in
    // range should the product round up to the size itself.
    const auto j = std::min(static_cast<std::size_t>(generator.uniform() * size), residuals.size() - 1);
    data.y[i] = linear_predictor({&data}, i, reference) + residuals[j];
  }
}

void fresh_responses(the_Data& training, const std::vector<double>& reference, std::uint64_t noise_seed,
                     int replication, const model_row* family, const std::vector<double>* residuals)
{
  // The key depends only on the seed and the replication's index, so the noise is the same
  // whichever worker makes it and in whatever order.
  const splitmix64 generator(replication_noise_seed(noise_seed, replication));
  // The residuals are tested first, and their presence alone selects resampling; family is read
  // only when they are null, and must not be null then.
  if (residuals)
    resampled_responses(training, reference, *residuals, generator);
  else if (fitted_by_irls(*family) || fitted_by_classes(*family))
    family_responses(training, reference, *family, generator);
  else
    normal_responses(training, reference, generator);
}

prepared_data prepare_data_set(const data_source& source, int rows, const preparation& how)
{
  named_data named = load_data_set(source, rows, how);
  // Only the data member is moved out here; the names, notices and dropped-row count are still
  // intact in named and are carried over below.
  prepared_data prepared = prepare_given_data(std::move(named.data), how);
  prepared.dropped_rows = named.dropped_rows;
  prepared.predictor_names = std::move(named.predictor_names);
  prepared.notices = std::move(named.notices);
  return prepared;
}

// Picks the solver from the family, several classes first, then IRLS, then interior point, with
// least squares for what remains. Each branch sets the reference; own_residual_sd stays NaN in the
// first two.
prepared_data prepare_given_data(the_Data data, const preparation& how)
{
  prepared_data prepared{std::move(data), {}, 0, {}};
  if (fitted_by_classes(*how.family)) {
    // The truth of a model of several classes: its fit of all rows, and the classes' labels.
    const response_classes classes = classes_of(prepared.full.y.data(), prepared.full.y.size());
    const irls_fit truth = fit_classes({&prepared.full}, classes, how.irls, how.threads);
    // Stricter than the IRLS branch below: here a fit that did not converge ends the preparation
    // too, where IRLS only adds a warning and keeps its last step.
    if (truth.singular || !truth.converged)
      throw data_file_error("the " + std::string(how.family->name) +
                            " maximum-likelihood fit of all rows, the study's truth, " +
                            (truth.singular ? "is singular" : "did not converge"));
    prepared.reference = truth.beta;
    prepared.class_labels = classes.labels();
  } else if (how.by_irls()) {
    const irls_fit truth = fit_irls({&prepared.full, nullptr, nullptr}, *how.family, how.irls, how.threads);
    if (truth.singular)
      throw data_file_error("the " + std::string(how.family->name) +
                            " maximum-likelihood fit of all rows, the study's truth, is singular");
    if (!truth.converged)
      prepared.reference_warnings.push_back("warning: the fit of all rows (the truth) did not converge in " +
                                            std::to_string(truth.iterations) + " iterations; it is its last step's");
    if (truth.boundary)
      prepared.reference_warnings.push_back("warning: in the fit of all rows (the truth), " +
                                            std::string(how.family->boundary_warning));
    prepared.reference = truth.beta;
  } else if (how.family->solver == model_solver::interior_point) {
    quantile_control control;
    control.tau = how.parameters.tau;
    const quantile_fit truth = fit_quantile({&prepared.full}, control, how.threads);
    if (truth.singular)
      throw data_file_error("the quantile regression fit of all rows, the study's truth, is singular");
    prepared.reference = truth.beta;
    // Taken from the responses as loaded; the resampling further down overwrites y, after which
    // these residuals could no longer be computed.
    prepared.residuals.resize(static_cast<std::size_t>(prepared.full.n));
    for (int i = 0; i < prepared.full.n; ++i)
      prepared.residuals[i] = prepared.full.y[i] - linear_predictor({&prepared.full}, i, truth.beta);
    prepared.own_residual_sd = residual_sd(prepared.full, prepared.reference);
  } else {
    prepared.reference = reference_fit(prepared.full, how.threads, &prepared.reference_gram);
    prepared.own_residual_sd = residual_sd(prepared.full, prepared.reference);
  }
  // The noise seed stays 0 in this mode, as nothing is drawn.
  if (how.noise == noise_mode::none) return prepared;
  // The clock is read only when no seed was given; the value used is kept in noise_seed either
  // way.
  prepared.noise_seed = how.seed ? sweep_seeds{*how.seed}.noise() : static_cast<std::uint64_t>(how.seed_clock());
  // Under noise_mode::each the seed is all that is needed: the full responses stay as they are,
  // and training sets get their noise from fresh_responses.
  if (how.noise != noise_mode::once) return prepared;
  // Only the quantile branch fills the residuals, so their presence marks that model here.
  if (!prepared.residuals.empty())
    resampled_responses(prepared.full, prepared.reference, prepared.residuals, splitmix64(prepared.noise_seed));
  else if (how.by_irls() || fitted_by_classes(*how.family))
    family_responses(prepared.full, prepared.reference, *how.family, splitmix64(prepared.noise_seed));
  else
    regenerate_responses(prepared.full, prepared.reference, prepared.noise_seed, how.threads);
  return prepared;
}
