#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "numerics/data.h"

// Complete and quasi-complete separation of binary responses: whether some direction b
// of the coefficients (intercept first) has s_i x~_i'b >= 0 on every row, s_i = 2 y_i - 1,
// and > 0 on some. Along such a b the likelihood rises without bound, so the maximum
// likelihood estimate has infinite coordinates and glm's finite numbers are the
// iteration's last step.
//
// The test is exact, a linear program (after Konis, 2007), not a look at the size of
// estimates. By Stiemke's theorem the rows are not separated exactly when some w > 0 has
// sum_i w_i s_i x~_i = 0; with w = 1 + v, v >= 0, that is phase 1 of the simplex method
// on the p+1 equations sum_i v_i s_i x~_i = -sum_i s_i x~_i. Its optimum is 0 when the
// rows overlap; otherwise its dual gives a separating direction b, and the rows with
// s_i x~_i'b > 0 are separated. The test then runs again on the rows left, until they
// overlap: the rows separated by some direction are the union, since a direction on the
// rows left plus a large multiple of the earlier ones separates them all. A step of the
// simplex costs O(rows x (p+1)) for its pricing, which scans the rows in blocks.
//
// The rows left identify the coefficients but those of the columns aliased on them (a
// dummy whose rows are all separated is 0 there): those are the separating columns, whose
// maximum likelihood estimate is infinite, and the fit without them on the rows left is
// the limit of the other coefficients.

struct separation {
  bool separated = false;            // some row is separated
  std::vector<bool> separated_rows;  // a flag a row tested: s_i x~_i'b > 0 for some separating b
  // A separating direction of the columns, intercept first: the first nonzero b_j the
  // rounds found, scaled to the column's size; 0 for a column that no round moved.
  std::vector<double> direction;
  std::int64_t left = 0;  // rows not separated
  int rounds = 0;         // linear programs solved
};

// The separation of the rows `rows` of `data` (null: every row), each given once. The
// responses must be 0 or 1; the predictors finite.
separation find_separation(const the_Data& data, const std::vector<std::int64_t>* rows = nullptr);

// The sign of a separating column's coefficient in words: "+Inf", "-Inf", or "Inf" when
// its direction is 0.
std::string infinite_side(double direction);

