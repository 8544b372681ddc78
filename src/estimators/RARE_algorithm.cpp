/*
 * Fits a logistic regression on every one and a random share of the zeros, correcting for the
 * dropped zeros through an offset. Execute runs the pilot, then select, then solve, and each step
 * reads members the one before it filled. Two passes in select total the zeros' scores and then
 * keep rows against that total. When the scores cannot be drawn by, drawable turns false and the
 * estimate, errors and status take their no-fit branches.
 */
#include "estimators/RARE_algorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "estimators/stream_steps.h"
#include "numerics/bytes.h"
#include "numerics/check.h"
#include "numerics/random.h"
#include "numerics/sampling.h"

namespace {

// The third seed of the fit's one seed: the one OSMAC's draws take, which its pilot
// leaves unused.
std::uint64_t keep_seed_of(std::uint64_t seed)
{
  splitmix64 seeds(seed);
  seeds.next();
  seeds.next();
  return seeds.next();
}

}  // namespace

// The seed source is called once and its value fixed, so the pilot and the keep draws both follow
// from one number. keep_seed reads pilot_fit.seed, so pilot_fit must stay declared before it in
// the class.
RARE_algorithm::RARE_algorithm(row_stream& fitted, int k_rows, criterion which, seed_source seed_from, int fit_threads,
                               glm_model fitted_model, bool keep)
    : pilot_fit(fitted, k_rows, which, seed_source::fixed(seed_from()), fit_threads, fitted_model, false),
      rows(fitted),
      p(fitted.p()),
      k(k_rows),
      kind(which),
      keep_seed(keep_seed_of(pilot_fit.seed)),
      threads(std::max(fit_threads, 1)),
      model(fitted_model),
      keep_scores(keep)
{
  STUDY_CHECK(model.family->kind == model_kind::binomial);
}

std::int64_t RARE_algorithm::stream_bytes(int p, int k, std::int64_t n, int workers)
{
  const std::int64_t m = p + 1;
  // The largest int stands in for the row count, so the pilot is sized from p and k alone and the
  // bound does not depend on n.
  const std::int64_t wanted = OSMAC_algorithm::pilot_size(std::numeric_limits<int>::max(), p, k);
  const std::int64_t pilot = 2 * smallest_tags_bytes(p, wanted, workers) + bytes_of_data_set(wanted, p) +
                             bytes_of_doubles(2 * wanted) + irls_bytes(wanted) + 24 * wanted;
  // The kept rows' records (their number, pi, response, predictors and offset) as the
  // pass folds them, then as they are unpacked; then their fit.
  const std::int64_t records = bytes_of_doubles(static_cast<std::int64_t>(k) * (p + 4));
  const std::int64_t unpacked = bytes_of_data_set(k, p) + bytes_of_doubles(3 * std::int64_t{k});
  // Two moments compete for the peak: records and unpacked rows side by side, or unpacked rows
  // with their offsets and IRLS's arrays.
  const std::int64_t kept = std::max(records + unpacked, unpacked + bytes_of_doubles(k) + irls_bytes(k));
  const std::int64_t scores = workers * (bytes_of_doubles(2 * rows_a_unit) + bytes_of_doubles(4 * m + 16));
  (void)n;
  return std::max(pilot, kept) + 8 * bytes_of_doubles(m * m) + scores;
}

void RARE_algorithm::pilot()
{
  pilot_fit.pilot();
  drawable = pilot_fit.can_select();
}

namespace {

// phi of a unit's rows into `into`: the pilot's mean at each row, times the row's norm.
void phi_of(const row_unit& unit, const OSMAC_algorithm& pilot, const model_row& family, std::vector<double>& into)
{
  const glm_rows rows{unit.rows, unit.offset, nullptr};
  for (int i = 0; i < unit.rows->n; ++i)
    into[static_cast<std::size_t>(i)] = family.mean(linear_predictor(rows, i, pilot.pilot_beta));
  const double* Minv = pilot.kind == OSMAC_algorithm::criterion::A ? pilot.M_inverse.entries.data() : nullptr;
  // Scales the means in place; the null matrix passed for L leaves the plain row norm.
  OSMAC_algorithm::scale_by_norms(*unit.rows, Minv, into.data());
}

}  // namespace

// Needs pilot() first, since the scores read its coefficients and, for A, its inverse matrix. An
// early return leaves the kept rows unfilled, so callers must ask can_select() again.
void RARE_algorithm::select()
{
  const model_row& family = *model.family;
  const row_scores phi = [&](const row_unit& unit, std::vector<double>& into) { phi_of(unit, pilot_fit, family, into); };
  std::optional<kept_scores> kept_phi;
  if (keep_scores) kept_phi.emplace(rows, pilot_fit.n, phi);
  const row_scores score = kept_phi ? kept_phi->scores() : phi;

  // S0 and n1, and whether every phi of a zero is finite and not negative.
  enum { zero_sum, one_count, bad_count, width };
  const stream_sums sums = sums_of_units(rows, "zeros' scores' total", width, [&](const row_unit& unit, double* into) {
    thread_local std::vector<double> values;
    values.resize(static_cast<std::size_t>(unit.rows->n));
    score(unit, values);
    for (int i = 0; i < unit.rows->n; ++i) {
      const double v = values[static_cast<std::size_t>(i)];
      if (unit.rows->y[i] != 0.0) {
        into[one_count] += 1.0;
      } else {
        into[zero_sum] += v;
        // Counted apart from the sum because a negative score could hide inside a positive total.
        // The negated test also catches NaN.
        if (!(std::isfinite(v) && v >= 0.0)) into[bad_count] += 1.0;
      }
    }
  });
  zero_score_sum = sums.sums[zero_sum];
  ones = static_cast<std::int64_t>(sums.sums[one_count]);
  // Equality is refused too, so the budget for zeros below is at least 1.
  if (k <= ones)
    throw std::invalid_argument(std::string(kind == criterion::A ? "RARE_A" : "RARE_L") + " keeps all " +
                                std::to_string(ones) + " rows with y = 1 and needs k above them; k = " +
                                std::to_string(k));
  if (sums.sums[bad_count] > 0.0 || !(zero_score_sum > 0.0) || !std::isfinite(zero_score_sum)) {
    drawable = false;
    return;
  }

  const double budget = static_cast<double>(k - ones);
  const double total = zero_score_sum;
  const std::uint64_t seed = keep_seed;
  valued_rows valued = rows_valued(rows, "kept rows", [&](const row_unit& unit, std::vector<double>& into) {
    score(unit, into);
    for (int i = 0; i < unit.rows->n; ++i) {
      double& v = into[static_cast<std::size_t>(i)];
      // With k = 1000, 200 ones and a zeros' total of 400, the budget is 800: a score of 0.1 gives
      // pi = 0.2, and 0.6 gives 1.2, cut to 1.
      const double pi = std::min(1.0, budget * v / total);
      // The uniform depends on the seed and the row's number in the whole stream, so the choice is
      // the same whichever worker handles the unit.
      const bool keep = unit.rows->y[i] != 0.0 || row_uniform(seed, unit.first_row + i) < pi;
      // A kept one also stores pi, not 1, because its offset needs the chance a zero at the same
      // predictors would have had.
      v = keep ? pi : 0.0;
    }
  });
  kept_rows = std::move(valued.kept.rows);
  kept = std::move(valued.kept.data);
  kept_probability = std::move(valued.value);
  kept_offset.resize(kept_probability.size());
  for (std::size_t i = 0; i < kept_offset.size(); ++i) {
    const double o = valued.kept.offset.empty() ? 0.0 : valued.kept.offset[i];
    // At pi = 0.2 this adds log 5, about 1.609: keeping a fifth of such zeros raises the log-odds
    // by that much, and the offset absorbs it instead of the coefficients.
    kept_offset[i] = o - std::log(kept_probability[i]);
  }
}

std::vector<double> RARE_algorithm::solve()
{
  glm = fit_irls({&kept, kept_offset.data(), nullptr}, *model.family, model.control, threads);
  return glm.beta;
}

std::vector<double> RARE_algorithm::Execute()
{
  pilot();
  if (!can_select()) return no_estimate(p);
  select();
  // With no ones in the data, chance can drop every zero, so an empty kept set is tested as well
  // as drawable.
  if (!can_select() || kept.n == 0) return no_estimate(p);
  return solve();
}

coefficient_errors RARE_algorithm::standard_errors(const std::vector<double>&)
{
  // The coefficients passed in are ignored; the errors come from the stored fit, so solve() must
  // have run.
  if (!drawable || kept.n == 0) return no_errors(p);
  return glm_information_errors(glm);
}

fit_status RARE_algorithm::status() const
{
  if (!drawable || kept.n == 0) return fit_status::fitted;
  return status_of(glm);
}

std::optional<glm_summary> RARE_algorithm::summary() const { return summary_of(glm, model, kept.n); }

drawn_rows RARE_algorithm::sampled_rows() const
{
  std::vector<double> probability(kept_rows.size());
  // Ones are kept for certain, so the stored pi, which serves only their offset, is replaced by 1.
  for (std::size_t i = 0; i < kept_rows.size(); ++i) probability[i] = kept.y[static_cast<int>(i)] != 0.0 ? 1.0 : kept_probability[i];
  return drawn_rows_of(kept_rows, probability, std::vector<double>(kept_rows.size(), 1.0));
}
