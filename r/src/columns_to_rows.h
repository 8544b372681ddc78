#pragma once

#include <vector>

#include "numerics/data.h"

// R keeps a matrix column by column and the engine a data set row by row: this is
// the one copy a fit from R makes of its data.

// The data set of the predictors `columns`, n values each (the columns of an R
// matrix, or vectors of a data frame), and the responses `y`. The rows are written by
// up to `threads` threads, each its own range of rows, a block of rows at a time so
// that the block stays in cache while every column is read into it.
struct given_data {
  the_Data data;
  bool finite_x = true;  // whether every predictor value copied is finite
  bool finite_y = true;  // whether every response is
};
given_data data_of_columns(const std::vector<const double*>& columns, int n, const double* y, int threads);
