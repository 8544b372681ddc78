/*
 * Shows how far a cell of a study has come, with an estimate of the time left. start_cell must
 * come before replication_done, as it resets the count and the start time from which draw works
 * out its figures.
 */
#include "study/progress_bar.h"

#include <algorithm>
#include <cstdint>

#include "numerics/clock.h"

namespace {

// Seconds rounded to the nearest as a clock.
std::string clock_of(double seconds) { return clock_text(static_cast<std::int64_t>(seconds + 0.5)); }

}  // namespace

progress_bar::progress_bar(std::ostream& out, bool enabled, int cells) : enabled_(enabled), cells_(cells), bar_(out)
{
}

void progress_bar::start_cell(int cell, int rows, int train, int k, int replications)
{
  // Kept counting from 0; draw adds 1 for display.
  cell_ = cell;
  sizes_ = "rows " + std::to_string(rows) + ", train " + std::to_string(train) + ", k " + std::to_string(k);
  replications_ = replications;
  done_ = 0;
  started_ = monotonic_clock_ns();
  if (enabled_) draw();
}

void progress_bar::replication_done()
{
  ++done_;
  if (!enabled_) return;
  // The last replication is drawn even if the previous redraw was a moment ago, so the line does
  // not stop short of the total.
  if (done_ == replications_ || !bar_.too_soon(monotonic_clock_ns())) draw();
}

void progress_bar::draw()
{
  const std::int64_t now = monotonic_clock_ns();
  const double elapsed = static_cast<double>(now - started_) / 1e9;
  // No replications at all is a bar full.
  const auto done = static_cast<std::uint64_t>(replications_ > 0 ? done_ : 1);
  const auto total = static_cast<std::uint64_t>(std::max(replications_, 1));
  std::string left = "?";
  // Assumes the rest run at the mean pace so far: 3 of 10 done in 30 seconds leaves 10 * 7 = 70
  // seconds. Before the first is done there is no pace, hence the question mark.
  if (done_ > 0) left = clock_of(elapsed / done_ * (replications_ - done_));
  bar_.draw(now, "cell " + std::to_string(cell_ + 1) + "/" + std::to_string(cells_) + " (" + sizes_ + ")", done, total,
            std::to_string(done_) + "/" + std::to_string(replications_) + " replications, " + clock_of(elapsed) +
                " elapsed, " + left + " left");
}

void progress_bar::clear()
{
  bar_.clear();
}
