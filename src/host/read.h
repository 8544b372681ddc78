#pragma once

#include <string>

#include "fit/data_set.h"
#include "host/settings.h"

// A data file read by the engine's reader for a host: its columns by name, the
// response and the predictors as the study and the fit would take them.

struct host_read_result {
  std::string problem;  // why the file could not be read, a line; empty when it was
  int status = 0;       // 0; 1 for a file that cannot be used; 2 for settings refused
  named_data data;      // the rows read, with the names of their columns
};

// Reads `path` (a delimited file, or a free-format one) with the columns and dialect
// of `settings` (see set_data_source; "file" is `path`), on `threads` threads. Rows
// with a missing value are an error, or left out with missing = "drop".
host_read_result host_read(const std::string& path, const host_settings& settings, int threads);
