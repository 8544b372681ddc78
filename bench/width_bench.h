#pragma once

#include <map>
#include <string>

// The width table: every method at 8, 50 and 100 predictors on 100 000 rows, beside
// OpenBLAS fitting the same rows, and the Gram kernel's rate at 100 predictors.
void print_width_table(const std::map<std::string, double>& seconds);
