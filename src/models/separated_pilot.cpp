/*
 * Fits a pilot by IRLS and, when a binomial response is separated on some rows but not all, fits
 * again on the others.
 */
#include "models/separated_pilot.h"

#include <cmath>
#include <vector>

#include "numerics/least_squares.h"
#include "numerics/separation.h"

irls_fit fit_pilot_without_separation(const glm_rows& rows, const model_row& family, const irls_control& control,
                                      int threads)
{
  irls_fit fit = fit_irls(rows, family, control, threads);
  if (family.kind != model_kind::binomial) return fit;
  const the_Data& data = *rows.data;
  const separation s = find_separation(data);
  if (!s.separated || s.left == 0) return fit;
  std::vector<int> left;
  std::vector<double> offset, weights;
  for (int i = 0; i < data.n; ++i) {
    // The three lists grow together, so entry k of each belongs to the same kept row.
    if (s.separated_rows[i]) continue;
    left.push_back(i);
    if (rows.offset) offset.push_back(rows.offset[i]);
    weights.push_back(rows.prior_weights ? rows.prior_weights[i] : 1.0);
  }
  const the_Data kept = gather_rows(data, left);
  irls_fit rest;
  {
    // The block ends this rule's lifetime before the information is computed.
    const aliasing_rule rule(true);
    rest = fit_irls({&kept, offset.empty() ? nullptr : offset.data(), weights.data()}, family, control, threads);
  }
  // A refit that isn't finite is dropped for the first fit.
  for (double b : rest.beta)
    if (!std::isfinite(b)) return fit;
  rest.information = information_at(rows, family, rest.beta, threads);
  return rest;
}
