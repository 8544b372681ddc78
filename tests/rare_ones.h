#pragma once

#include <string_view>

#include "estimators/method_table.h"

namespace test_support {

// Whether a method keeps every row with y = 1 and refuses k at or below their number
// (RARE_A, RARE_L): the tests that run every method on responses of two even classes
// leave it out, and RARE_algorithm_test runs it on rare ones for the same checks.
inline bool keeps_every_one(const method_row& row) { return std::string_view(row.name).starts_with("RARE_"); }

}  // namespace test_support
