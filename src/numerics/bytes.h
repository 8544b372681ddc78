#pragma once

#include <cstdint>

// Bytes of the arrays a fit allocates, for the memory each method declares next to
// the code that allocates it.

constexpr std::int64_t bytes_of_doubles(std::int64_t count) { return 8 * count; }
constexpr std::int64_t bytes_of_ints(std::int64_t count) { return 4 * count; }
// A std::vector<bool> of `count` flags: whole 64-bit words.
constexpr std::int64_t bytes_of_flags(std::int64_t count) { return (count + 63) / 64 * 8; }
// A data set of `rows` rows of p predictors and their responses.
constexpr std::int64_t bytes_of_data_set(std::int64_t rows, std::int64_t p) { return bytes_of_doubles(rows * (p + 1)); }
