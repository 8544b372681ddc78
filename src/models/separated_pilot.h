#pragma once

#include "models/model_table.h"
#include "models/solver.h"

// A pilot's binomial fit by IRLS that scores without its separating columns: the fit
// of its rows when they overlap (or are of one class, or all separated); otherwise the
// fit of the rows not separated, the coefficients of the columns aliased on them 0, with
// the information at it on every row. Without this a separated pilot's probabilities
// reach 0 or 1 on the separated rows, whose residuals then draw none of one class.
irls_fit fit_pilot_without_separation(const glm_rows& rows, const model_row& family, const irls_control& control,
                                      int threads = 1);
