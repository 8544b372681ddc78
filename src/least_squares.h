#pragma once

#include <vector>

#include "data.h"

// ---- Gram accumulation ----------------------------------------------------------
// Adds rows of a data set to the normal equations of the model with intercept:
// for each taken row i in increasing order, with x its predictors and y its response,
//   A(0,0) += unit(i);   A(j,0) += scaled(i, x[j-1]);            j = 1..p
//   A(t,u) += cross(i, x[t-1]*x[u-1]), u = 1..t, then b(t) += cross(i, x[t-1]*y);
//   b(0) += scaled(i, y).
// Only the lower triangle and the diagonal of A are written. Each element is a
// running sum in row order, so the result is fixed bit for bit. The weight policy
// says what a row contributes in the intercept entries and the product entries.

// Ordinary rows: the intercept is the constant 1.
struct unit_rows {
  double unit(int) const { return 1.0; }
  double scaled(int, double value) const { return value; }
  double cross(int, double product) const { return product; }
};

template <bool with_response = true, class Take, class Weight>
void accumulate_gram(const the_Data& data, int rows, Take take, const Weight& weight, the_Matrix& XtX,
                     std::vector<double>& Xty)
{
  const int p = data.p;
  const int stride = data.X.ncol;
  const int m = XtX.ncol;
  double* A = XtX.entries.data();
  double* b = Xty.data();
  for (int i = 0; i < rows; ++i) {
    if (!take(i)) continue;
    const double* x = &data.X.entries[static_cast<std::size_t>(i) * stride];
    A[0] += weight.unit(i);
    for (int j = 1; j <= p; ++j) A[j * m] += weight.scaled(i, x[j - 1]);
    for (int t = 1; t <= p; ++t) {
      for (int u = 1; u <= t; ++u) A[t * m + u] += weight.cross(i, x[t - 1] * x[u - 1]);
      if constexpr (with_response) b[t] += weight.cross(i, x[t - 1] * data.y[i]);
    }
    if constexpr (with_response) b[0] += weight.scaled(i, data.y[i]);
  }
}

// Resets XtX to (p+1) x (p+1) zeros and Xty to p+1 zeros, then adds every row whose
// flag is set, as ordinary rows.
void compute_gram(const the_Data& data, const std::vector<bool>& selected, the_Matrix& XtX,
                  std::vector<double>& Xty);

// ---- Normal-equation solver -----------------------------------------------------
// Solves XtX * beta = Xty for the p+1 coefficients, given the lower triangle and
// diagonal of XtX: copy the lower triangle into the upper, eliminate column by
// column without pivoting, and substitute back reading the lower factor. XtX and Xty
// are overwritten. A zero pivot gives non-finite coefficients, returned as they are.
std::vector<double> solve_normal_equations(the_Matrix& XtX, std::vector<double>& Xty);
