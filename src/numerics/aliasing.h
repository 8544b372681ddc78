#pragma once

#include <vector>

#include "numerics/data.h"

// Which columns of a least-squares system are aliased: linearly dependent, to the
// tolerance of R's lm, on the columns before them. Read off the Gram matrix alone, so
// that every fit (of rows, sketch rows or group means) and every error rule that
// starts from the same Gram matrix reaches the same decision.

// The pivots below which a column counts as aliased. lm's QR drops a column whose
// norm, once the kept columns before it are projected out, falls below 1e-7 of its
// own norm; the pivots here are squares of such ratios, and a Gram matrix of m rows
// holds sums rounded to about m machine epsilons, so its pivots cannot resolve lm's
// ratio itself: a column is aliased when 1 - R^2 on the kept columns before it is
// below 1e-7.
inline constexpr double aliasing_tolerance = 1e-7;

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
