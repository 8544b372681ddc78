#pragma once

#include <cmath>

// Terms that several models' files share.
namespace model_terms {

inline double identity(double v) { return v; }

// y log(y / mu), 0 at y = 0.
inline double y_log_y_over(double y, double mu) { return y > 0.0 ? y * std::log(y / mu) : 0.0; }

// The size of a row's residual that optimal subsampling scores by.
inline double absolute_residual(double y, double mu) { return std::fabs(y - mu); }

}  // namespace model_terms
