#pragma once

#include <cstdint>

struct fit_request;
struct fit_result;
struct stream_request;
class fit_timer;

// Quantile regression at the environment's tau: "full", the exact fit of every row
// (quantile_solver.h) with Hendricks and Koenker's "nid" errors, over a row stream; in
// memory, that fit of a stream of the rows where they stand.
namespace quantile_methods {

fit_result full(const fit_request& request, fit_timer& timer);
fit_result stream_full(const stream_request& request, fit_timer& timer);
// Passes of the streamed full fit at most: the start, then max_iterations steps, each
// with at most one more for a rejected full step and one for a vertex's check; three
// fits and one pass for the errors.
int full_stream_passes(const stream_request& request);

// "uniform" and "OSMAC_L" (Wang and Ma, 2021) under quantile regression: k draws with
// replacement in B = subsamples groups of floor(k/B) draws (the draws in an order of
// the fit's seed, then cut), each group's fit minimising sum_i rho_tau(y_i - x~_i'beta)
// / pi_i over its draws (a row drawn r times once, r times weighted); the estimate the mean of the B fits, its covariance their
// sample covariance / B, intervals by Student t on B - 1 degrees of freedom.
//   uniform: pi_i = 1/n.
//   OSMAC_L: a pilot of r0 = max(2(p+1), k/5) rows without replacement (the rows of
//   smallest tag under the fit's seed), fitted unweighted, its residuals e_i;
//   m_i = |tau - 1(e_i < 0)| ||x~_i||, pi_i = 0.9 m_i / sum m + 0.1/n.
//   OSMAC_A: the same pilot, m_i = |tau - 1(e_i < 0)| ||D^-1 x~_i|| with the density
//   stated by the full fit's rule on the pilot: D = sum_i f_i x~_i x~_i' over the pilot
//   rows, f_i = max(0, 2h / (x~_i'(beta_{tau+h} - beta_{tau-h}) - eps)) from the pilot's
//   fits at tau +- h, h Hall and Sheather's bandwidth on r0 rows.
// Over a row stream: the pilot's pass, then draw_from_stream's two; in memory the same
// fit of a stream of the rows where they stand.
fit_result uniform(const stream_request& request, fit_timer& timer);
fit_result optimal_L(const stream_request& request, fit_timer& timer);
fit_result optimal_A(const stream_request& request, fit_timer& timer);
inline constexpr const char* subsample_errors =
    "covariance of the B subsamples' fits / B, Student t on B - 1 (B = --subsamples)";

}  // namespace quantile_methods
