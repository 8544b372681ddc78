#pragma once

#include "estimators/method_table.h"

// The methods' fits of multinomial logistic regression (models/class_solver.h), which
// the method table's rows take when the request's model is of several classes: each
// an estimator of timed_fit, its estimate K blocks of p + 1 coefficients, the classes
// those of the response it fits.
//   full:  Newton's method on every row; the ordinary errors the inverse information,
//          the robust ones the sandwich of the score. Over a stream: a pass for the
//          classes, K(K + 1) / 2 passes a step, K(K + 1) / 2 for robust errors.
//   uniform: the k rows of smallest row_tag under the fit's seed, as "uniform" draws
//          them, and their unweighted fit; errors as full's on those rows.
//   OSMAC_A, OSMAC_L (Yao and Wang, 2019): a pilot of r0 = max(2K(p + 1), floor(k / 5))
//          rows (at most n) of smallest tag, its unweighted fit b~ and M~ = H~ / r0;
//          each row's scores from its K residuals s_i = y_i - p~_i at b~:
//          m_i = ||M~^-1 (s_i (x) x~_i)|| (A) or ||s_i|| ||x~_i|| (L); pi_i = 0.9 m_i / sum m
//          + 0.1 / n, k draws with replacement (draw_from_stream), their fit weighted by
//          1/pi_i; errors the sandwich M^-1 V M^-1 over the draws at the estimate,
//          M = sum w W (x) x~ x~', V = sum w^2 (s (x) x~)(s (x) x~)', normal quantile.
// Each of these first reads the stream once for its classes. Over rows in memory they
// are the same fits of a stream of them (the same bits as from a file).
fit_result class_full_fit(const fit_request& request, fit_timer& timer);
fit_result class_full_stream_fit(const stream_request& request, fit_timer& timer);
fit_result class_uniform_fit(const fit_request& request, fit_timer& timer);
fit_result class_uniform_stream_fit(const stream_request& request, fit_timer& timer);
fit_result class_osmac_stream_fit(const stream_request& request, fit_timer& timer, bool A_optimal);

// The passes over a stream of a fit of the classes, at most: the classes' pass, then
// full's K(K + 1) / 2 a step (a halved step as many more), its information's and the
// robust errors', counted for three classes (K = 2), which the passes' number cannot
// know before the stream is read; uniform's 2; OSMAC's 4 (the pilot, the scores'
// total, the draws).
enum class class_method { full, uniform, osmac };
int class_stream_passes(const stream_request& request, class_method method);

// r0 of the multinomial OSMAC pilot for `rows` rows, p predictors, K classes past the first.
int class_pilot_size(std::int64_t rows, int p, int K, int k);
