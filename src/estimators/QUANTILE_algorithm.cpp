/*
 * Fits linear quantile regression at a level tau, either on every row of a stream or on a random
 * subsample of it. The full fit of rows in memory wraps them as a stream and takes the streamed
 * path. The subsampling fits share one routine: it derives its seeds, for the optimal kinds fits a
 * pilot and scores the rows from it, draws rows, then fits the draws in disjoint groups. The mean
 * of the group fits is the estimate, and their scatter gives its errors.
 */
#include "estimators/QUANTILE_algorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "estimators/method_table.h"
#include "estimators/quantile_stream.h"
#include "estimators/stream_steps.h"
#include "numerics/least_squares.h"
#include "models/quantile_solver.h"

namespace quantile_methods {

namespace {

// Only tau and keep_going come from the request. The other settings keep their defaults, and
// full_stream_passes relies on this when it reads max_iterations from a default control.
quantile_control control_of(const fit_environment& environment)
{
  quantile_control control;
  control.tau = environment.parameters.tau;
  control.keep_going = environment.irls.keep_going;
  return control;
}

// The result of a fit of `rows` rows: its estimate, status and summary.
fit_result result_of(const quantile_fit& fit, double tau, std::int64_t rows)
{
  fit_result result;
  result.estimate = fit.beta;
  result.rows_used = rows;
  result.quantile = summary_of(fit, tau);
  // An empty estimate starts as not finite, since the loop below has nothing to check in it and
  // would otherwise let it pass as a fit.
  bool finite = !fit.beta.empty();
  for (double b : fit.beta) finite = finite && std::isfinite(b);
  if (fit.singular || !finite) result.status = fit_status::singular;
  return result;
}

}  // namespace

fit_result full(const fit_request& request, fit_timer& timer)
{
  // The streamed fit of the rows where they stand: the same bits from memory and a file.
  const std::unique_ptr<row_stream> rows =
      memory_row_stream(*request.data, std::vector<double>{}, request.environment.threads, "the data");
  // The request holds a bare pointer to the stream, so rows must stay alive until stream_full
  // returns.
  return stream_full({rows.get(), request.k, request.environment, true}, timer);
}

fit_result stream_full(const stream_request& request, fit_timer& timer)
{
  const quantile_control control = control_of(request.environment);
  timer.start();
  const stream_quantile_fit fit = fit_quantile_over_stream(request.stream(), control);
  timer.stop();
  fit_result result = result_of(fit.fit, control.tau, fit.rows);
  // The errors are computed after the timer has stopped, so the time covers the fit alone. They
  // are skipped when the status says there is no estimate to attach them to.
  if (request.environment.standard_errors && has_estimate(result.status)) {
    result.errors = quantile_errors_over_stream(request.stream(), control, fit.rows);
    result.quantile->bandwidth = hall_sheather_bandwidth(control.tau, static_cast<double>(fit.rows));
  }
  return result;
}

int full_stream_passes(const stream_request& request)
{
  // Counts every iteration the control allows, not those a fit turns out to need. With a limit of
  // 50, fit would be 151, and asking for errors would make it 3 * 151 + 1 = 454.
  const int fit = 1 + 3 * quantile_control{}.max_iterations;
  return request.environment.standard_errors ? 3 * fit + 1 : fit;
}

namespace {

// The B fits of the draws, cut into groups in an order of `seed`, weighted by 1/pi
// when `weighted`; their mean and its errors.
fit_result fit_of_groups(const stream_draws& draws, int groups, std::uint64_t seed, bool weighted,
                         const quantile_control& control, int threads)
{
  const std::size_t total = draws.kept.rows.size();
  const int p = draws.kept.data.p;
  std::vector<std::size_t> order(total);
  for (std::size_t j = 0; j < total; ++j) order[j] = j;
  splitmix64 generator(seed);
  // A Fisher-Yates shuffle: the last open place swaps with one at or before it. The order depends
  // only on the seed and the number of draws.
  for (std::size_t j = total; j > 1; --j) std::swap(order[j - 1], order[generator.next() % j]);
  // Rounds down, and draws beyond size * groups join no group. With 1003 draws and 10 groups, size
  // is 100, three draws are left out and rows_used is 1000.
  const std::size_t size = total / static_cast<std::size_t>(groups);
  const auto m = static_cast<std::size_t>(p) + 1;
  std::vector<std::vector<double>> fits;
  fit_result result;
  result.rows_used = static_cast<std::int64_t>(size) * groups;
  quantile_summary summary;
  summary.tau = control.tau;
  // True and zero are the neutral starts for the loop's "and" and maximum: vertex stays true only
  // if every group ends at one, and gap becomes the largest of the groups'.
  summary.vertex = true;
  summary.gap = 0.0;
  summary.loss = 0.0;
  for (int b = 0; b < groups; ++b) {
    // The group's draws in row order, a row drawn r times once with r times its weight:
    // the same loss, and rows that are no longer tied with themselves at the vertex.
    std::vector<std::size_t> members(order.begin() + b * size, order.begin() + (b + 1) * size);
    // Sorting places also sorts row numbers, as the kept rows are in increasing order. Repeats of
    // a row then stand side by side, so comparing with the last distinct one is enough to merge
    // them.
    std::sort(members.begin(), members.end());
    std::vector<std::size_t> distinct;
    std::vector<double> weight;
    for (std::size_t from : members) {
      const double w = weighted ? 1.0 / draws.probability[from] : 1.0;
      // Places holding rows 4, 4, 9 with weights 2, 2, 5 become two distinct rows with weights 4
      // and 5.
      if (!distinct.empty() && draws.kept.rows[distinct.back()] == draws.kept.rows[from])
        weight.back() += w;
      else {
        distinct.push_back(from);
        weight.push_back(w);
      }
    }
    the_Data group(static_cast<int>(distinct.size()), p);
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      const std::size_t from = distinct[i];
      group.y[i] = draws.kept.data.y[from];
      for (int j = 0; j < p; ++j)
        group.X.entries[i * p + j] = draws.kept.data.X.entries[from * draws.kept.data.X.ncol + j];
    }
    const quantile_fit fit = fit_quantile({&group, nullptr, weight.data()}, control, threads);
    // One singular group marks the whole result, though the remaining groups are still fitted and
    // averaged.
    if (fit.singular) result.status = fit_status::singular;
    summary.vertex = summary.vertex && fit.vertex;
    summary.gap = std::max(summary.gap, fit.gap);
    summary.iterations += fit.iterations;
    summary.passes += fit.passes;
    fits.push_back(fit.beta);
  }
  summary.loss = std::numeric_limits<double>::quiet_NaN();  // the groups' losses are of other rows
  result.estimate.assign(m, 0.0);
  for (const std::vector<double>& beta : fits)
    for (std::size_t j = 0; j < m; ++j) result.estimate[j] += beta[j];
  for (double& v : result.estimate) v /= groups;
  coefficient_errors& errors = result.errors;
  errors.covariance.init(static_cast<int>(m), static_cast<int>(m));
  for (const std::vector<double>& beta : fits)
    for (std::size_t a = 0; a < m; ++a)
      for (std::size_t c = 0; c < m; ++c)
        errors.covariance.entries[a * m + c] += (beta[a] - result.estimate[a]) * (beta[c] - result.estimate[c]);
  // The sample covariance of the group fits, divided once more by their number because the
  // estimate is their mean. Two fits of 1 and 3 have mean 2 and squares summing to 2, so the
  // variance is 2 / (1 * 2) = 1. This needs at least two groups.
  for (double& v : errors.covariance.entries) v /= static_cast<double>(groups - 1) * groups;
  errors_from_covariance(errors);
  errors.degrees_of_freedom = groups - 1;
  result.quantile = summary;
  // A coefficient that is not finite in any group carries into the mean, so checking the mean
  // covers them all.
  for (double v : result.estimate)
    if (!std::isfinite(v)) result.status = fit_status::singular;
  return result;
}

// The seeds of a subsampling fit, from its one seed.
struct subsample_seeds {
  std::uint64_t pilot, draws, groups;
};
subsample_seeds seeds_of(std::uint64_t seed)
{
  splitmix64 seeds(seed);
  subsample_seeds made;
  // The order of these calls fixes which seed each step gets. The pilot's is taken even for
  // uniform draws, which leave it unused.
  made.pilot = seeds.next();
  made.draws = seeds.next();
  made.groups = seeds.next();
  return made;
}

enum class scores { uniform, L, A };

// D^-1 of the A-optimal scores, from the pilot: D = sum_i f_i x~_i x~_i' over its rows,
// f_i the nid rule's density (local_density) from its fits at tau +- h.
the_Matrix pilot_density_inverse(const the_Data& pilot, const quantile_control& control, int threads)
{
  const aliasing_rule as_specified(false);
  const bandwidth_fits fits = fits_about(control.tau, pilot.n, [&](double tau) {
    quantile_control at = control;
    at.tau = tau;
    return fit_quantile({&pilot}, at, threads).beta;
  });
  std::vector<double> density(static_cast<std::size_t>(pilot.n));
  for (int i = 0; i < pilot.n; ++i) density[i] = local_density(linear_predictor({&pilot}, i, fits.spread), fits.h);
  the_Matrix D;
  D.init(pilot.p + 1, pilot.p + 1);
  std::vector<double> none;
  // Each row's term is multiplied by its density, and without a response only D is filled, so none
  // stays empty.
  accumulate_gram_every_row</*with_response=*/false>(pilot, multiplied_rows{density.data()}, D, none, threads);
  return gram_inverse(D);
}

fit_result subsample_fit(const stream_request& request, fit_timer& timer, scores kind)
{
  const bool optimal = kind != scores::uniform;
  const fit_environment& environment = request.environment;
  const quantile_control control = control_of(environment);
  const int groups = environment.parameters.subsamples;
  const int p = request.stream().p();
  timer.start();
  const subsample_seeds seeds = seeds_of(environment.seed());
  // Rounds k down to a multiple of groups so that the groups are equal: k = 1003 with 10 groups
  // draws 1000.
  const int draws_wanted = request.k / groups * groups;
  stream_draws draws;
  if (optimal) {
    // With p = 4 and k = 1000 this is max(10, 200) = 200 rows. They only shape the scores and are
    // not added to the draws.
    const int wanted = std::max(2 * (p + 1), request.k / 5);
    const tagged_rows pilot = smallest_tags(request.stream(), "pilot", seeds.pilot, wanted);
    const quantile_fit pilot_fit = fit_quantile({&pilot.kept.data}, control, environment.threads);
    const std::vector<double>& beta = pilot_fit.beta;
    const auto m = static_cast<std::size_t>(p) + 1;
    const the_Matrix D_inverse = kind == scores::A ? pilot_density_inverse(pilot.kept.data, control, environment.threads)
                                                   : the_Matrix{};
    draws = draw_from_stream(
        request.stream(), "scores' total", "draws",
        [&](const row_unit& unit, std::vector<double>& into) {
          const the_Data& data = *unit.rows;
          for (int i = 0; i < data.n; ++i) {
            const double e = data.y[i] - linear_predictor({&data}, i, beta);
            const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
            double norm = 0.0;
            for (std::size_t a = 0; a < m; ++a) {
              // (D^-1 x~)_a, or x~_a itself for L.
              double v = a == 0 ? 1.0 : x[a - 1];
              if (kind == scores::A) {
                v = D_inverse.entries[a * m];
                for (std::size_t b = 1; b < m; ++b) v += D_inverse.entries[a * m + b] * x[b - 1];
              }
              norm += v * v;
            }
            // At tau = 0.25 a row below the pilot's fit has factor 0.75 and one on or above it
            // 0.25. Only the residual's sign counts, not its size.
            into[i] = std::fabs(control.tau - (e < 0.0 ? 1.0 : 0.0)) * std::sqrt(norm);
          }
        },
        0.9, draws_wanted, seeds.draws);
  } else {
    draws = draw_from_stream(
        request.stream(), "rows", "draws",
        [](const row_unit& unit, std::vector<double>& into) {
          for (int i = 0; i < unit.rows->n; ++i) into[i] = 1.0;
        },
        0.0, draws_wanted, seeds.draws);
  }
  fit_result result;
  // Leaves before the groups are cut, so the timer has to be stopped here as well. The NaN
  // estimate keeps its usual length of p + 1.
  if (!draws.drawable || draws.kept.rows.empty()) {
    timer.stop();
    result.estimate.assign(static_cast<std::size_t>(p) + 1, std::numeric_limits<double>::quiet_NaN());
    result.status = fit_status::undrawable;
    return result;
  }
  // Uniform draws go in unweighted: their probabilities are all equal, so weights 1/pi would only
  // scale the loss.
  result = fit_of_groups(draws, groups, seeds.groups, optimal, control, environment.threads);
  timer.stop();
  if (!environment.standard_errors) result.errors = {};
  return result;
}

}  // namespace

fit_result uniform(const stream_request& request, fit_timer& timer)
{
  return subsample_fit(request, timer, scores::uniform);
}
fit_result optimal_L(const stream_request& request, fit_timer& timer) { return subsample_fit(request, timer, scores::L); }
fit_result optimal_A(const stream_request& request, fit_timer& timer) { return subsample_fit(request, timer, scores::A); }

}  // namespace quantile_methods
