#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "numerics/clock.h"

// A one-line report of a pass over a data set's text, for a terminal: the pass's number
// and name, a bar of the bytes read and the seconds elapsed, as in
// "pass 2/3 (placing the draws) [######..................] 1.21 of 4.80 GB, 0:03 elapsed".
// Drawn first once the pass has run a second, then at most ten times a second, so that
// a short pass prints nothing; disabled, it writes nothing. Told from one thread at a
// time.
class pass_progress {
 public:
  pass_progress(std::ostream& out, bool enabled, int pass, int passes, std::string name,
                nanosecond_clock clock = monotonic_clock_ns);

  // `read` bytes of `total` (0: unknown) are read.
  void bytes_read(std::uint64_t read, std::uint64_t total);
  // The hook a pass tells (pass_options::progress); the bar must outlive the pass.
  std::function<void(std::uint64_t, std::uint64_t)> hook();
  // Removes the line, so that other output can follow; so does the destructor.
  void clear();
  ~pass_progress() { clear(); }
  pass_progress(const pass_progress&) = delete;
  pass_progress& operator=(const pass_progress&) = delete;

 private:
  std::ostream* out_;
  bool enabled_;
  std::string title_;  // "pass 2/3 (name)"
  nanosecond_clock clock_;
  std::int64_t started_;
  std::int64_t drawn_ = 0;
  bool shown_ = false;
};
