#pragma once

#include "estimators/method_table.h"

// The methods' fits of multinomial logistic regression (models/class_solver.h), which
// the method table's rows take when the request's model is of several classes: each
// an estimator of timed_fit, its estimate K blocks of p + 1 coefficients, the classes
// those of the response it fits.
//   full:  Newton's method on every row; the ordinary errors the inverse information,
//          the robust ones the sandwich of the score. Over a stream: a pass for the
//          classes, K(K + 1) / 2 passes a step, K(K + 1) / 2 for robust errors.
fit_result class_full_fit(const fit_request& request, fit_timer& timer);
fit_result class_full_stream_fit(const stream_request& request, fit_timer& timer);
