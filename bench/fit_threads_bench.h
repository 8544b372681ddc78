#pragma once

#include <map>
#include <string>

// The table of one fit of every method on 1 000 000 rows of 50 predictors, on one
// thread and on every core inside the fit, and the speed-up.
void print_wide_fit_table(const std::map<std::string, double>& seconds);
