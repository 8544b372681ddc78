#pragma once

// A fit's result as the R functions return it.
#include <Rcpp.h>

#include <string>

#include "host/fit.h"

// The engine's words, in UTF-8 ("k ≥ 9").
Rcpp::String words(const std::string& text);

// The settings of a fit as the R functions give them: k, seed, threads, epsilon and
// maxit NA for their defaults; Ctrl-C asked between the fit's steps.
host_fit_settings fit_settings(const std::string& method, int k, double seed, int threads, bool robust, bool exact,
                               const std::string& family, double epsilon, int maxit);

// The list of a fit refused for `problem`.
Rcpp::List refused(const std::string& problem);

// The list of a fit: its estimate, covariance, degrees of freedom, time, rows, rows
// used and what they are, aliased coefficients, the reasons and rule, and IRLS's
// summary for a fit by IRLS. The rows are numbers when `wide_rows` (a file's may pass
// an integer's range), integers otherwise.
Rcpp::List fit_list(const host_fit_result& fit, bool wide_rows);
