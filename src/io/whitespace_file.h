#pragma once

#include <optional>
#include <string>

#include "numerics/data.h"

// Data files of whitespace-separated numbers: per row the response, then the
// predictors. the_Data::readFile (a data set of a known size) and the_Data::writeFile
// are defined here too.

// A data set of the shape its file shows, in readFile's format. Without `predictors`,
// every line that holds numbers is a row: the predictors are the numbers of the first
// such line less one, and a line with another count is an error naming it. With
// `predictors`, lines carry no meaning and the count of numbers must be a multiple of
// predictors+1. Throws data_file_error naming the file and the problem.
the_Data read_data_set(const char* path, std::optional<int> predictors = std::nullopt);

// Writes `data` to `path` as writeFile does (through a partial file renamed to `path`
// once complete), creating the parent folders. Throws data_file_error naming the path.
void write_data_file(const the_Data& data, const std::string& path);
