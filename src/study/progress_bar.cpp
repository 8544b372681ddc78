#include "study/progress_bar.h"

#include <algorithm>
#include <cstdint>

#include "fit/pass_progress.h"

namespace {

// Seconds rounded to the nearest as a clock.
std::string clock_of(double seconds) { return clock_text(static_cast<std::int64_t>(seconds + 0.5)); }

}  // namespace

progress_bar::progress_bar(std::ostream& out, bool enabled, int cells) : out_(&out), enabled_(enabled), cells_(cells)
{
}

void progress_bar::start_cell(int cell, int rows, int train, int k, int replications)
{
  cell_ = cell;
  sizes_ = "rows " + std::to_string(rows) + ", train " + std::to_string(train) + ", k " + std::to_string(k);
  replications_ = replications;
  done_ = 0;
  started_ = std::chrono::steady_clock::now();
  if (enabled_) draw();
}

void progress_bar::replication_done()
{
  ++done_;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (done_ == replications_ || now - drawn_ >= std::chrono::milliseconds(100)) draw();
}

void progress_bar::draw()
{
  const auto now = std::chrono::steady_clock::now();
  drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // No replications at all is a bar full.
  const auto done = static_cast<std::uint64_t>(replications_ > 0 ? done_ : 1);
  const auto total = static_cast<std::uint64_t>(std::max(replications_, 1));
  std::string left = "?";
  if (done_ > 0) left = clock_of(elapsed / done_ * (replications_ - done_));
  *out_ << bar_line("cell " + std::to_string(cell_ + 1) + "/" + std::to_string(cells_) + " (" + sizes_ + ")", done,
                    total,
                    std::to_string(done_) + "/" + std::to_string(replications_) + " replications, " +
                        clock_of(elapsed) + " elapsed, " + left + " left")
        << std::flush;
  shown_ = true;
}

void progress_bar::clear()
{
  if (!enabled_ || !shown_) return;
  *out_ << bar_cleared << std::flush;
  shown_ = false;
}
