#include "estimators/QUANTILE_algorithm.h"

#include <cmath>
#include <memory>
#include <vector>

#include "estimators/method_table.h"
#include "estimators/quantile_stream.h"
#include "models/quantile_solver.h"

namespace quantile_methods {

namespace {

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
  return stream_full({rows.get(), request.k, request.environment, true}, timer);
}

fit_result stream_full(const stream_request& request, fit_timer& timer)
{
  const quantile_control control = control_of(request.environment);
  timer.start();
  const stream_quantile_fit fit = fit_quantile_over_stream(request.stream(), control);
  timer.stop();
  fit_result result = result_of(fit.fit, control.tau, fit.rows);
  if (request.environment.standard_errors && has_estimate(result.status)) {
    result.errors = quantile_errors_over_stream(request.stream(), control, fit.rows);
    result.quantile->bandwidth = hall_sheather_bandwidth(control.tau, static_cast<double>(fit.rows));
  }
  return result;
}

int full_stream_passes(const stream_request& request)
{
  const int fit = 1 + 3 * quantile_control{}.max_iterations;
  return request.environment.standard_errors ? 3 * fit + 1 : fit;
}

}  // namespace quantile_methods
