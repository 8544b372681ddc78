#pragma once

#include <chrono>
#include <ostream>
#include <string>

// A one-line progress report for a terminal: the cell with its sizes, replications
// done, elapsed and remaining time, redrawn in place at most ten times a second (the
// line every bar draws, fit/pass_progress.h's bar_line).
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

  std::ostream* out_;
  bool enabled_;
  int cells_;
  int cell_ = 0;
  std::string sizes_;
  int replications_ = 0;
  int done_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_;
  bool shown_ = false;
};
