/*
 * Gathers a pointer to the start of each predictor column; they point into R's own memory, so x
 * must outlive the result.
 */
#include "r_columns.h"

#include "numerics/check.h"

r_columns columns_of(SEXP x, int first)
{
  r_columns given;
  if (Rf_isMatrix(x)) {
    STUDY_CHECK(TYPEOF(x) == REALSXP);
    given.rows = Rf_nrows(x);
    // The offset is computed in R_xlen_t because it can pass an int: column 3 of 1000000000 rows
    // starts at 3000000000.
    for (int j = first; j < Rf_ncols(x); ++j)
      given.columns.push_back(REAL(x) + static_cast<R_xlen_t>(j) * given.rows);
    return given;
  }
  STUDY_CHECK(TYPEOF(x) == VECSXP && first == 0 && Rf_xlength(x) > 0);
  given.rows = static_cast<int>(Rf_xlength(VECTOR_ELT(x, 0)));
  for (R_xlen_t j = 0; j < Rf_xlength(x); ++j) {
    SEXP column = VECTOR_ELT(x, j);
    STUDY_CHECK(TYPEOF(column) == REALSXP && Rf_xlength(column) == given.rows);
    given.columns.push_back(REAL(column));
  }
  return given;
}
