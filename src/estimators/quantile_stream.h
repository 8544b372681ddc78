#pragma once

#include <cstdint>

#include "io/row_stream.h"
#include "models/quantile_solver.h"
#include "numerics/standard_errors.h"

// The interior point of quantile_solver.h (quantile_steps) run over a row stream, a
// pass a step: the fit fit_quantile makes of the same rows in memory without prior
// weights, its Gram sums and check loss summed a unit at a time, its basis rows kept
// by the workers and merged in (|r|, row) order. The same bits on any threads.
struct stream_quantile_fit {
  quantile_fit fit;
  std::int64_t rows = 0;  // rows of the stream
};
stream_quantile_fit fit_quantile_over_stream(row_stream& stream, const quantile_control& control);

// The "nid" errors (local_density_errors) of the fit at control.tau over the stream:
// the fits at tau +- h, then one pass for the two Gram sums.
coefficient_errors quantile_errors_over_stream(row_stream& stream, const quantile_control& control, std::int64_t rows);
