#pragma once

#include <cmath>
#include <cstddef>

// Terms that several models' files share.
namespace model_terms {

inline double identity(double v) { return v; }
inline double one(double) { return 1.0; }

// The terms of a model of any response on the whole line (least squares, quantile
// regression): the response itself as its start, no response refused, no boundary.
inline double own_response(double y, double) { return y; }
inline const char* any_response(double) { return nullptr; }
inline const char* any_responses(const double*, std::size_t) { return nullptr; }
inline bool no_boundary(double) { return false; }

// y log(y / mu), 0 at y = 0.
inline double y_log_y_over(double y, double mu) { return y > 0.0 ? y * std::log(y / mu) : 0.0; }

// The size of a row's residual that optimal subsampling scores by.
inline double absolute_residual(double y, double mu) { return std::fabs(y - mu); }

}  // namespace model_terms
