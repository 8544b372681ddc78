#pragma once

#include <vector>

#include "numerics/data.h"

// Which columns of a least-squares system are aliased: linearly dependent, to the
// tolerance of R's lm, on the columns before them. Read off the Gram matrix alone, so
// that every fit (of rows, sketch rows or group means) and every error rule that
// starts from the same Gram matrix reaches the same decision.

// The pivots below which a column counts as aliased: lm's rule. lm's QR drops a column
// whose norm, once the kept columns before it are projected out, falls below 1e-7 of
// its own norm; the pivots here are squares of such ratios (1 - R^2 on the kept
// columns before it), so a column is aliased when its pivot is below 1e-14. The fits
// take their sums about shifted columns (least_squares.h), whose pivots keep the
// digits this needs.
inline constexpr double aliasing_tolerance = 1e-14;

// The aliased columns of a Gram matrix given by its lower triangle and diagonal:
// Cholesky elimination of the matrix scaled to a unit diagonal, column by column in
// their order; a column whose pivot falls below `tolerance` (or whose diagonal is 0)
// is aliased and left out of the elimination of the later ones, so that of two
// collinear columns the later is the aliased one. A matrix with a non-finite entry
// has none aliased, so that it meets the solver as it is.
std::vector<bool> aliased_columns(const the_Matrix& gram, double tolerance = aliasing_tolerance);

// The columns not aliased.
int rank_of(const std::vector<bool>& aliased);

// Whether any column is aliased.
bool any_aliased(const std::vector<bool>& aliased);
