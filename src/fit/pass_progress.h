#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "numerics/clock.h"

// The progress of a run's passes over a data set's text: the method, the pass's number
// among all the run's passes and its name, the bytes read, the rate of the run so far
// and the time it needs to finish at that rate, as in
// "full: pass 2/3 (residuals) [######..................] 1.21 of 4.80 GB, 0.61 GB/s, 0:02 elapsed, 0:19 left".
// On a terminal, a bar redrawn in place once a pass has run a second, at most ten times
// a second; in a log (off a terminal, or under mpirun), a line of the same fields
// after `prefix` once the run has gone ten seconds, then at most every ten seconds; so
// that a short run prints nothing. Told from one thread at a time.
enum class progress_style { none, bar, lines };

// The line a terminal's bar redraws in place, for every bar of the programs:
// "\r\033[K" TITLE " [" 24 marks "] " FIELDS, `done` of `total` filled with '#' and
// the rest '.', or all '?' when the total is unknown (0).
std::string bar_line(const std::string& title, std::uint64_t done, std::uint64_t total, const std::string& fields);
// The line that removes a bar, so that other output can follow.
inline constexpr const char* bar_cleared = "\r\033[K";
// Seconds as a clock: "0:07", "12:30", "1:02:03".
std::string clock_text(std::int64_t seconds);

// A bar on a terminal's line, as every bar of the programs keeps it: drawn in place,
// again at most ten times a second, and removed so that other output can follow.
class terminal_bar {
 public:
  explicit terminal_bar(std::ostream& out) : out_(&out) {}
  // Whether a bar drawn at `now` (nanoseconds) would be a redraw within 0.1 s of the last.
  bool too_soon(std::int64_t now) const { return shown_ && now - drawn_ < 100'000'000; }
  // Draws bar_line(title, done, total, fields) at `now`.
  void draw(std::int64_t now, const std::string& title, std::uint64_t done, std::uint64_t total,
            const std::string& fields);
  // Removes the bar when one is shown.
  void clear();

 private:
  std::ostream* out_;
  std::int64_t drawn_ = 0;
  bool shown_ = false;
};

class pass_progress {
 public:
  pass_progress(std::ostream& out, progress_style style, int passes, std::string prefix = "",
                nanosecond_clock clock = monotonic_clock_ns);

  // The next pass of the run starts: `method` ("" for none) and the pass's name.
  void start_pass(const std::string& method, const std::string& name);
  // `read` bytes of the pass's `total` (0: unknown) are read.
  void bytes_read(std::uint64_t read, std::uint64_t total);
  // The hook a pass tells (pass_options::progress); the progress must outlive the pass.
  std::function<void(std::uint64_t, std::uint64_t)> hook();
  // Removes the bar, so that other output can follow; so does the destructor.
  void clear();
  ~pass_progress() { clear(); }
  pass_progress(const pass_progress&) = delete;
  pass_progress& operator=(const pass_progress&) = delete;

 private:
  std::string fields(std::uint64_t read, std::uint64_t total, std::int64_t now) const;

  std::ostream* out_;
  progress_style style_;
  int passes_;          // the run's passes, stated before the first
  std::string prefix_;  // before a log's line: "subsample_fit: "
  nanosecond_clock clock_;
  std::int64_t run_started_;
  std::int64_t pass_started_;
  int pass_ = 0;                     // the pass running, from 1
  std::string title_;                // "full: pass 2/3 (residuals)"
  std::uint64_t bytes_before_ = 0;   // the bytes of the passes over
  std::uint64_t last_read_ = 0;      // of the pass running, as last told
  std::int64_t drawn_ = 0;           // a log's last line
  terminal_bar bar_;
};
