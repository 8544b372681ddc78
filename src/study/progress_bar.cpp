/*
 * Keeps the count and start time of the current cell and draws them as one terminal line.
 * start_cell resets both, so it comes before the replication_done calls of its cell.
 */
#include "study/progress_bar.h"

#include <cstdio>

namespace {

std::string clock_text(double seconds)
{
  // Rounds to the nearest second: 59.6 becomes 60 and prints as "1:00".
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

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
  // The last replication is drawn even within the 100 ms, so the bar ends full.
  if (done_ == replications_ || now - drawn_ >= std::chrono::milliseconds(100)) draw();
}

void progress_bar::draw()
{
  const auto now = std::chrono::steady_clock::now();
  drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  constexpr int width = 24;
  // Rounds down: 10 of 30 replications fill 8 of the 24 places. A cell of none shows a full bar
  // instead of dividing by zero.
  const int filled = replications_ > 0 ? width * done_ / replications_ : width;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(width, '.');
  std::string left = "?";
  // Mean time so far times the replications to go: 3 of 12 done in 6 s leaves 9 at 2 s, "0:18".
  if (done_ > 0) left = clock_text(elapsed / done_ * (replications_ - done_));
  *out_ << "\r\033[Kcell " << cell_ + 1 << "/" << cells_ << " (" << sizes_ << ") [" << bar << "] " << done_ << "/"
       << replications_ << " replications, " << clock_text(elapsed) << " elapsed, " << left << " left" << std::flush;
  shown_ = true;
}

void progress_bar::clear()
{
  // With no line showing there is nothing to erase, so a second call writes nothing.
  if (!enabled_ || !shown_) return;
  *out_ << "\r\033[K" << std::flush;
  shown_ = false;
}
