/*
 * Fits a logistic regression on rows kept at random in proportion to how badly a pilot fit
 * predicts them, then adds the pilot's coefficients back. Execute runs pilot, compute, select and
 * solve in that order, since each step reads what an earlier one left in the members. The vector
 * acceptance carries state between them: compute fills it with residual sizes, and select
 * overwrites it with inclusion probabilities that sampled_rows later reports.
 */
#include "estimators/LCC_algorithm.h"

#include <algorithm>
#include <cmath>

#include "estimators/OSMAC_algorithm.h"
#include "numerics/bytes.h"
#include "numerics/check.h"
#include "numerics/least_squares.h"
#include "numerics/shares.h"

namespace {

// Rows a chunk of the acceptance values and of the draws.
constexpr std::size_t lcc_chunk_rows = 8192;

}  // namespace

LCC_algorithm::LCC_algorithm(the_Data* data, int k_rows, glm_model fitted_model, seed_source seed, int fit_threads)
    : r0(OSMAC_algorithm::pilot_size(data->n, data->p, k_rows)),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      model(fitted_model),
      generator(seed()),
      threads(std::max(fit_threads, 1))
{
  STUDY_CHECK(model.family->kind == model_kind::binomial);
}

std::int64_t LCC_algorithm::scratch_bytes(int rows, int p, int k)
{
  const int r0 = OSMAC_algorithm::pilot_size(rows, p, k);
  const std::int64_t held = bytes_of_ints(r0) + bytes_of_doubles(r0) + bytes_of_data_set(r0, p);
  const std::int64_t kept = bytes_of_ints(k) + bytes_of_data_set(k, p) + irls_bytes(k);
  // The larger of two stages, not their sum: the pilot's working arrays are counted apart from the
  // later stage, which holds the pilot's result, the acceptance values and the kept rows.
  return std::max(glm_pilot_bytes(rows, p, r0), held + bytes_of_doubles(rows) + kept);
}

void LCC_algorithm::pilot()
{
  pilot_fit = fit_glm_pilot(*data_set, model, r0, generator, threads);
  pilot_beta = pilot_fit.fit.beta;
}

void LCC_algorithm::compute()
{
  acceptance.assign(n, 0.0);
  const glm_rows rows{data_set, model.offset, nullptr};
  run_in_chunks(n, threads, lcc_chunk_rows, [&](int, std::size_t first, std::size_t last) {
    OSMAC_algorithm::residual_sizes(rows, *model.family, pilot_beta, first, last, acceptance.data());
  });
  double sum = 0.0;
  for (double a : acceptance) sum += a;
  acceptance_sum = sum;
  // With k = 100 and a sum of 400 the scale is 0.25, so a row with residual size 0.8 is kept with
  // probability 0.2; with a sum of 50 the cap leaves 1.
  scale = std::min(1.0, static_cast<double>(k) / sum);
}

bool LCC_algorithm::can_select() const
{
  // The scale alone can't tell: std::min(1.0, x) gives 1.0 when x is NaN or infinite, so a NaN or
  // zero sum shows up only in acceptance_sum.
  return std::isfinite(acceptance_sum) && acceptance_sum > 0.0 && std::isfinite(scale);
}

void LCC_algorithm::select()
{
  run_in_chunks(n, threads, lcc_chunk_rows, [&](int, std::size_t first, std::size_t last) {
    splitmix64 draws = generator;
    draws.advance(first);
    for (std::size_t i = first; i < last; ++i) {
      const double probability = scale * acceptance[i];
      acceptance[i] = draws.uniform() < probability ? probability : 0.0;
    }
  });
  // The chunks drew from copies, so the fit's generator still stands at the first row's draw until
  // it is moved past all n.
  generator.advance(static_cast<std::uint64_t>(n));
  for (int i = 0; i < n; ++i)
    if (acceptance[i] != 0.0) kept_rows.push_back(i);
  kept = gather_rows(*data_set, kept_rows);
}

std::vector<double> LCC_algorithm::solve()
{
  glm = fit_irls({&kept, nullptr, nullptr}, *model.family, model.control, threads);
  std::vector<double> beta = glm.beta;
  for (std::size_t j = 0; j < beta.size(); ++j) beta[j] = beta[j] + pilot_beta[j];
  return beta;
}

std::vector<double> LCC_algorithm::Execute()
{
  if (n == 0) return no_estimate(p);
  pilot();
  compute();
  if (!can_select()) return no_estimate(p);
  select();
  if (kept_rows.empty()) return no_estimate(p);
  return solve();
}

coefficient_errors LCC_algorithm::standard_errors(const std::vector<double>&)
{
  if (kept_rows.empty()) return no_errors(p);
  // The estimate is beta~ plus the kept rows' fit: the kept rows' inverse information
  // plus the pilot's own variance, the sandwich of its weighted fit.
  coefficient_errors errors = glm_information_errors(glm);
  const coefficient_errors pilot_errors = glm_sandwich_errors(pilot_fit.fitted(), *model.family, pilot_fit.fit, threads);
  if (pilot_errors.covariance.entries.size() != errors.covariance.entries.size()) return errors;
  for (std::size_t e = 0; e < errors.covariance.entries.size(); ++e)
    errors.covariance.entries[e] = errors.covariance.entries[e] + pilot_errors.covariance.entries[e];
  // Variances add, standard errors don't: 0.03 and 0.04 combine to 0.05, so the errors are derived
  // again from the summed covariance.
  errors_from_covariance(errors);
  return errors;
}

drawn_rows LCC_algorithm::sampled_rows() const
{
  std::vector<std::int64_t> rows(kept_rows.begin(), kept_rows.end());
  std::vector<double> probability;
  for (int i : kept_rows) probability.push_back(acceptance[i]);
  return drawn_rows_of(rows, probability, std::vector<double>(rows.size(), 1.0));
}

int LCC_algorithm::rows_used() const { return static_cast<int>(kept_rows.size()); }

fit_status LCC_algorithm::status() const
{
  if (kept_rows.empty()) return fit_status::fitted;
  return status_of(glm);
}

std::optional<glm_summary> LCC_algorithm::summary() const
{
  return summary_of(glm, model, kept.n);
}
