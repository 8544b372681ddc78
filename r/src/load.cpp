#include <Rcpp.h>

#include "numerics/check.h"

// A failed check inside the engine becomes an R error, never an abort of R.
// [[Rcpp::init]]
void throw_on_failed_checks(DllInfo* dll)
{
  static_cast<void>(dll);
  set_check_mode(check_mode::throw_exception);
}
