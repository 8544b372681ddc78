#pragma once

#include <cstdint>
#include <string>

#include "io/row_stream.h"
#include "models/class_solver.h"

// Multinomial logistic regression (models/class_solver.h) over a row stream, never
// holding its rows: Newton's method a step at a time, each step's K(K + 1) / 2 weighted
// Gram passes at the step's coefficients, the first of them also summing the deviance
// there (which irls_steps reads before the others run). Its sums add the units' in row
// order: the same bits from every source of the same rows, on any threads.

// The classes of the stream's responses and their counts, in one pass.
response_classes classes_of_stream(row_stream& stream, const std::string& pass_name);

struct stream_class_fit {
  irls_fit fit;
  std::int64_t rows = 0;  // rows of the stream
};
stream_class_fit fit_classes_over_stream(row_stream& stream, const response_classes& classes,
                                         const irls_control& control);

// The sandwich of class_sandwich_errors over the stream's rows (prior weight 1), in
// K(K + 1) / 2 passes.
coefficient_errors class_sandwich_over_stream(row_stream& stream, const response_classes& classes,
                                              const irls_fit& fit);
