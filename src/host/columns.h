#pragma once

#include <string>
#include <vector>

#include "numerics/data.h"

// A host language's arrays as the engine's data set. R keeps a matrix column by
// column, numpy row by row or column by column, and the engine a data set row by row:
// these are the one copy a host makes of its data, on threads.

// The data set copied, and whether its values are finite.
struct given_data {
  the_Data data;
  bool finite_x = true;  // whether every predictor value copied is finite
  bool finite_y = true;  // whether every response is
};

// The data set of the predictors `columns`, n values each (the columns of an R
// matrix or of a column-major array, or the vectors of a data frame), and the
// responses `y`. The rows are written by up to `threads` threads, each its own range
// of rows, a block of rows at a time so that the block stays in cache while every
// column is read into it.
given_data data_of_columns(const std::vector<const double*>& columns, int n, const double* y, int threads);

// The data set of n rows of p predictors at `rows` (row-major: row i starts at
// rows + i * p) and the responses `y`, copied on up to `threads` threads.
given_data data_of_rows(const double* rows, int n, int p, const double* y, int threads);

// Whether every predictor value, and every response, of `data` is finite: the checks
// of given_data for a data set the host built itself.
bool finite_predictors(const the_Data& data);
bool finite_responses(const the_Data& data);

// The problem of a data set with values that are not finite, in the words the
// programs use ("NA/NaN/Inf in the predictors"); "" when all are finite.
std::string non_finite_problem(const given_data& given);
