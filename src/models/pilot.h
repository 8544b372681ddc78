#pragma once

#include <cstdint>
#include <vector>

#include "models/solver.h"
#include "numerics/data.h"
#include "numerics/random.h"

// The pilot of the two-step methods under a family fitted by IRLS: r rows, for
// binomial a case-control draw (above) weighted by its classes' inverse inclusion
// rates, for the other families uniform without replacement with weight 1, gathered
// with their offsets and fitted by IRLS with those prior weights.
struct glm_pilot {
  std::vector<int> rows;        // increasing
  std::vector<double> weights;  // one a row
  the_Data data{0, 0};          // the rows in that order
  std::vector<double> offset;   // their offsets; empty without one
  irls_fit fit;                 // its fit on the pilot's threads

  glm_rows fitted() const { return {&data, offset.empty() ? nullptr : offset.data(), weights.data()}; }
};
glm_pilot fit_glm_pilot(const the_Data& data, const glm_model& model, int r, splitmix64& generator, int threads);
// The most bytes a pilot of r rows out of `rows` of p predictors holds: while it is
// drawn, and its rows, weights, data set and IRLS's arrays while it is fitted.
std::int64_t glm_pilot_bytes(int rows, int p, int r);
