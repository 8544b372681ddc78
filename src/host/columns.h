#pragma once

#include <cstddef>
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

// One column as a host holds it: where its first value is, the bytes from one value
// to the next, and its type ('f' floating, 'i' signed, 'u' unsigned, 'b' bool) and
// size in bytes (numpy's kinds).
struct typed_column {
  const char* first = nullptr;
  std::ptrdiff_t stride = 0;
  char kind = 'f';
  int size = 8;
};

// Whether a column's type is one the copies below read: floats of 4 and 8 bytes,
// integers of 1 to 8, bools of 1.
bool readable_type(char kind, int size);

// The data set of the predictors `columns` of any readable type and stride, n values
// each, and the responses `y`, copied as data_of_columns copies (each value converted
// to a double, exactly for every integer below 2^53).
given_data data_of_typed_columns(const std::vector<typed_column>& columns, int n, const double* y, int threads);

// The n values of one column as doubles, and whether each is finite.
std::vector<double> doubles_of_column(const typed_column& column, std::size_t n, bool& finite);

// Whether every one of `count` doubles is finite, read on up to `threads` threads.
bool finite_doubles(const double* values, std::size_t count, int threads);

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
