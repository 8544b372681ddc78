#pragma once

// How a fit ended: with its estimate, with an estimate that carries a warning, or
// without a finite estimate, and why.
enum class fit_status {
  fitted,         // a finite estimate
  not_converged,  // IRLS's estimate after its last step, the convergence rule not met
  boundary,       // IRLS's estimate with fitted means at the edge of the family's range (separation)
  singular,       // no finite estimate: the normal equations of its rows are singular
  undrawable,     // no estimate: its sampling probabilities cannot be drawn from
  unidentified,   // no estimate: its rows cannot identify the coefficients (one class, complete separation)
};

// Whether a fit of that status has an estimate.
inline bool has_estimate(fit_status status)
{
  return status != fit_status::singular && status != fit_status::undrawable && status != fit_status::unidentified;
}

// The status in words, for the line under a fit's heading; "" for fitted.
inline const char* status_text(fit_status status)
{
  switch (status) {
    case fit_status::fitted: return "";
    case fit_status::not_converged: return "warning: the algorithm did not converge; the estimate is its last step's";
    case fit_status::boundary: return "warning: fitted means at the edge of the family's range occurred";
    case fit_status::singular: return "no finite estimate: the normal equations of its rows are singular";
    case fit_status::undrawable: return "no finite estimate: its sampling probabilities cannot be drawn from";
    case fit_status::unidentified: return "no finite estimate: its rows cannot identify the coefficients";
  }
  return "";
}
