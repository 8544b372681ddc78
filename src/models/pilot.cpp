/*
 * Draws a pilot sample by the family's rule, gathers its rows and offsets into storage of its own,
 * and fits it by IRLS with the weights of the draw.
 */
#include "models/pilot.h"

#include "models/separated_pilot.h"
#include "numerics/bytes.h"
#include "numerics/check.h"
#include "numerics/least_squares.h"
#include "numerics/sampling.h"

glm_pilot fit_glm_pilot(const the_Data& data, const glm_model& model, int r, splitmix64& generator, int threads)
{
  STUDY_CHECK(model.by_irls());
  glm_pilot pilot;
  if (model.family->pilot == pilot_rule::case_control) {
    case_control_rows drawn = draw_case_control(data.y, r, generator);
    pilot.rows.assign(drawn.rows.begin(), drawn.rows.end());
    pilot.weights = std::move(drawn.weights);
  } else {
    pilot.rows = draw_without_replacement(data.n, r, generator);
    pilot.weights.assign(pilot.rows.size(), 1.0);
  }
  // Rows, weights, data and offsets share one order, and all must be filled before fitted() takes
  // pointers to them.
  pilot.data = gather_rows(data, pilot.rows);
  if (model.offset)
    for (int i : pilot.rows) pilot.offset.push_back(model.offset[i]);
  pilot.fit = fit_pilot_without_separation(pilot.fitted(), *model.family, model.control, threads);
  return pilot;
}

std::int64_t glm_pilot_bytes(int rows, int p, int r)
{
  // The draw's working memory and the fit's are not held together, so the peak is the larger of
  // the two stages, not their sum.
  const std::int64_t held = bytes_of_ints(r) + bytes_of_doubles(r) + bytes_of_data_set(r, p);
  return std::max(draw_case_control_bytes(rows, r), held + irls_bytes(r));
}
