#pragma once

#include <cstddef>
#include <vector>

// The numbers a Python caller hands over, as the engine takes them: columns of any
// numeric type and stride read into rows of doubles, once, on threads.

// One column as numpy holds it: where its first value is, the bytes from one value
// to the next, and its type ('f' floating, 'i' signed, 'u' unsigned, 'b' bool) and
// size in bytes.
struct typed_column {
  const char* first = nullptr;
  std::ptrdiff_t stride = 0;
  char kind = 'f';
  int size = 8;
};

// Whether a column's type is one rows_of_columns reads.
bool readable_type(char kind, int size);

// The rows of n values of each column, row after row (p = columns.size() values a
// row), written by up to `threads` threads, a block of rows at a time so that the
// block stays in cache while every column is read into it. `finite` tells whether
// every value is.
std::vector<double> rows_of_columns(const std::vector<typed_column>& columns, std::size_t n, int threads,
                                    bool& finite);

// Whether every one of `count` doubles is finite, read on up to `threads` threads.
bool all_finite(const double* values, std::size_t count, int threads);
