#pragma once

#include <cstdint>
#include <limits>

#include "io/row_stream.h"
#include "models/model_table.h"
#include "models/solver.h"

// The solver's loop (irls_steps) run over a row stream, a pass a step: IRLS on every
// row, as fit_irls makes it on rows in memory without prior weights, with the deviance
// of the model of the intercept alone on the same rows (null_deviance) fitted in the
// same passes.
struct stream_irls_fit {
  irls_fit fit;
  double null_deviance = std::numeric_limits<double>::quiet_NaN();
  std::int64_t rows = 0;  // rows of the stream
};
// The sums a unit's rows give a pass besides the Gram sums (its deviance, ...).
inline constexpr int stream_irls_sums = 6;

stream_irls_fit fit_irls_over_stream(row_stream& stream, const model_row& model, const irls_control& control);
