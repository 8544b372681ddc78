/*
 * Keeps one terminal line that is rewritten in place as a pass reports its bytes. The constructor
 * takes the start time, a report through the hook either redraws the line or returns at once, and
 * clear erases it. The shown flag ties these together: it is true while a line stands on the
 * terminal.
 */
#include "fit/pass_progress.h"

#include <cstdio>

namespace {

constexpr std::int64_t second = 1'000'000'000;

std::string gigabytes(std::uint64_t bytes)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e9);
  return text;
}

}  // namespace

pass_progress::pass_progress(std::ostream& out, bool enabled, int pass, int passes, std::string name,
                             nanosecond_clock clock)
    : out_(&out), enabled_(enabled),
      title_("pass " + std::to_string(pass) + "/" + std::to_string(passes) + " (" + std::move(name) + ")"),
      clock_(clock), started_(clock())
{
}

void pass_progress::bytes_read(std::uint64_t read, std::uint64_t total)
{
  if (!enabled_) return;
  const std::int64_t now = clock_();
  // After clear only the first second since construction can hold a draw back, as shown_ is false
  // again.
  if (now - started_ < second || (shown_ && now - drawn_ < second / 10)) return;
  drawn_ = now;
  // Only whole cells are filled: 1.21 of 4.80 GB gives 24 * 1.21 / 4.80 = 6.05, so 6.
  constexpr std::uint64_t width = 24;
  // A total that is only a hint may fall short of the bytes read.
  const std::uint64_t filled = total > 0 ? width * std::min(read, total) / total : 0;
  std::string bar(filled, '#');
  bar.resize(width, total > 0 ? '.' : '?');
  const std::int64_t elapsed = (now - started_) / second;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%lld:%02lld", static_cast<long long>(elapsed / 60),
                static_cast<long long>(elapsed % 60));
  *out_ << "\r\033[K" << title_ << " [" << bar << "] " << gigabytes(read)
        << (total > 0 ? " of " + gigabytes(total) : std::string()) << " GB, " << clock << " elapsed" << std::flush;
  shown_ = true;
}

std::function<void(std::uint64_t, std::uint64_t)> pass_progress::hook()
{
  return [this](std::uint64_t read, std::uint64_t total) { bytes_read(read, total); };
}

void pass_progress::clear()
{
  if (!enabled_ || !shown_) return;
  *out_ << "\r\033[K" << std::flush;
  shown_ = false;
}
