// The settings' schema as R sees it.
#include <Rcpp.h>

#include <string>

#include "host/settings.h"

// The range of the whole-number setting `name` ("k", "seed", "memory_limit") as
// c(lowest, highest), as the command line takes it; NULL for a setting that is not one.
// [[Rcpp::export(.setting_range)]]
SEXP setting_range_of(std::string name)
{
  const std::optional<setting_range> range = range_of(name);
  if (!range) return R_NilValue;
  return Rcpp::NumericVector::create(range->lowest, range->highest);
}
