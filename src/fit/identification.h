#pragma once

#include <string>
#include <vector>

#include "fit/data_fit.h"

// What a binomial fit's own rows can identify, checked after the fit: a sample of one
// class is refused, and a separated sample (numerics/separation.h) reports the
// coefficients of its separating columns as infinite, without an error, the others
// those of the fit of the rows left without those columns. A fit of every row is
// tested on every row, a fit of drawn rows on the rows it drew; a fit whose rows are
// not its drawn rows (LCC's estimate adds its pilot's) is not tested.

// Rewrites `fit`, a fit of `data` (with `offset`, data.n values or none) under
// `options`, as its rows identify it; names the columns by `names` (the coefficients').
// Nothing for a fit of another family or without an estimate.
void identify_binomial_fit(method_fit& fit, const the_Data& data, const std::vector<double>& offset,
                           const fit_options& options, const std::vector<std::string>& names);
