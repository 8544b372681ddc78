#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "fit/pass_progress.h"

// A one-line progress report for a terminal: the cell with its sizes, replications
// done, elapsed and remaining time, redrawn in place at most ten times a second (the
// terminal_bar of fit/pass_progress.h).
// Disabled, it writes nothing.
class progress_bar {
 public:
  progress_bar(std::ostream& out, bool enabled, int cells);

  void start_cell(int cell, int rows, int train, int k, int replications);
  void replication_done();
  // Removes the line, so that other output can follow.
  void clear();

 private:
  void draw();

  bool enabled_;
  int cells_;
  int cell_ = 0;
  std::string sizes_;
  int replications_ = 0;
  int done_ = 0;
  std::int64_t started_ = 0;
  terminal_bar bar_;
};
