#include <Rcpp.h>

#include "host/settings.h"

// A failed check inside the engine becomes an R error, never an abort of R.
// [[Rcpp::init]]
void throw_on_failed_checks(DllInfo* dll)
{
  static_cast<void>(dll);
  enter_host();
}
