/*
 * Finds linearly dependent columns of a Gram matrix by a Cholesky elimination that skips each
 * column it flags. The flags then feed the rank count and the yes-or-no test.
 */
#include "numerics/aliasing.h"

#include <algorithm>
#include <cmath>

std::vector<bool> aliased_columns(const the_Matrix& gram, double tolerance)
{
  const int m = gram.ncol;
  STUDY_CHECK(gram.nrow == m);
  const double* G = gram.entries.data();
  std::vector<bool> aliased(m, false);
  if (!std::all_of(gram.entries.begin(), gram.entries.end(), [](double v) { return std::isfinite(v); }))
    return aliased;
  std::vector<double> scale(m);
  for (int j = 0; j < m; ++j) scale[j] = std::sqrt(G[j * m + j]);
  // L's columns of the kept columns, row-major below the diagonal: L(i, j) for i > j.
  std::vector<double> L(static_cast<std::size_t>(m) * m, 0.0);
  for (int j = 0; j < m; ++j) {
    if (scale[j] == 0.0) {
      aliased[j] = true;
      continue;
    }
    // The pivot is 1 - R^2 on the kept columns before j: correlation 0.6 with a single kept column
    // leaves 0.64, an exact copy leaves 0 and is flagged.
    double pivot = 1.0;
    for (int k = 0; k < j; ++k)
      if (!aliased[k]) pivot -= L[j * m + k] * L[j * m + k];
    if (pivot < tolerance) {
      aliased[j] = true;
      continue;
    }
    const double root = std::sqrt(pivot);
    for (int i = j + 1; i < m; ++i) {
      // Avoids dividing by zero; such a column is flagged when j reaches it.
      if (scale[i] == 0.0) continue;
      double s = G[i * m + j] / (scale[i] * scale[j]);
      for (int k = 0; k < j; ++k)
        if (!aliased[k]) s -= L[i * m + k] * L[j * m + k];
      L[i * m + j] = s / root;
    }
  }
  return aliased;
}

int rank_of(const std::vector<bool>& aliased)
{
  return static_cast<int>(std::count(aliased.begin(), aliased.end(), false));
}

bool any_aliased(const std::vector<bool>& aliased)
{
  return std::find(aliased.begin(), aliased.end(), true) != aliased.end();
}
