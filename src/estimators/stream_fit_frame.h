#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "estimators/method_table.h"
#include "numerics/least_squares.h"
#include "numerics/sampling.h"

// What a streamed fit does around its passes, as timed_fit does around an estimator:
// the request's aliasing rule lives as long as the frame, the timer starts with it and
// stops at `estimated`; `result` then marks the aliased coefficients of the last solve
// NaN and tells a fit whose coefficients are not finite singular.
class stream_fit_frame {
 public:
  stream_fit_frame(const stream_request& request, fit_timer& timer)
      : rule_(request.environment.drop_aliased), timer_(timer)
  {
    timer_.start();
  }

  void estimated() { timer_.stop(); }

  // The fit without an estimate: nothing could be drawn.
  fit_result undrawable(int p)
  {
    timer_.stop();
    fit_result result;
    result.estimate = no_estimate(p);
    result.status = fit_status::undrawable;
    return result;
  }

  // The fit of `estimate` on `rows_used` rows, with its errors (empty when not asked
  // for), its status and what IRLS reports; read after the errors, as they may solve.
  fit_result result(std::vector<double> estimate, std::int64_t rows_used, coefficient_errors errors,
                    fit_status status = fit_status::fitted, std::optional<glm_summary> glm = std::nullopt)
  {
    fit_result result;
    result.estimate = std::move(estimate);
    result.errors = std::move(errors);
    result.rows_used = rows_used;
    result.status = status;
    result.aliased = rule_.last_aliased(static_cast<int>(result.estimate.size()));
    bool finite = rank_of(result.aliased) > 0;
    for (std::size_t j = 0; j < result.estimate.size(); ++j) {
      if (result.aliased[j])
        result.estimate[j] = std::numeric_limits<double>::quiet_NaN();
      else if (!std::isfinite(result.estimate[j]))
        finite = false;
    }
    if (!finite && has_estimate(result.status)) result.status = fit_status::singular;
    result.glm = std::move(glm);
    if (result.glm) result.glm->rank = rank_of(result.aliased);
    return result;
  }

 private:
  aliasing_rule rule_;
  fit_timer& timer_;
};
