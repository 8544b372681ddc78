#pragma once

#include <Rinternals.h>

#include <vector>

// The predictor columns R hands over, without copying them: columns [first, ncol) of
// a double matrix, or the double vectors of a list (the columns of a model frame).
struct r_columns {
  std::vector<const double*> columns;
  int rows = 0;
};
r_columns columns_of(SEXP x, int first);
