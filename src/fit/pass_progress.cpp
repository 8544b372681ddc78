/*
 * Turns the byte counts a running pass reports into a bar redrawn in place or into log lines, with
 * the rate and the time left taken over the whole run. `start_pass` must come before the first
 * `bytes_read` of a pass, because it moves the bytes of the pass before into the run's total and
 * restarts the pass's clock.
 */
#include "fit/pass_progress.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::int64_t second = 1'000'000'000;

// A gigabyte is 10^9 bytes here, so 1,210,000,000 bytes show as 1.21.
std::string gigabytes(double bytes)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", bytes / 1e9);
  return text;
}

}  // namespace

std::string clock_text(std::int64_t seconds)
{
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return text;
}

std::string bar_line(const std::string& title, std::uint64_t done, std::uint64_t total, const std::string& fields)
{
  // The division rounds down: 99 of 100 gives 24 * 99 / 100 = 23 marks, so the bar is full only
  // once `done` reaches `total`.
  constexpr std::uint64_t width = 24;
  // A total that is only a hint may fall short of what is done.
  std::string bar(total > 0 ? width * std::min(done, total) / total : 0, '#');
  bar.resize(width, total > 0 ? '.' : '?');
  return bar_cleared + title + " [" + bar + "] " + fields;
}

void terminal_bar::draw(std::int64_t now, const std::string& title, std::uint64_t done, std::uint64_t total,
                        const std::string& fields)
{
  *out_ << bar_line(title, done, total, fields) << std::flush;
  drawn_ = now;
  shown_ = true;
}

void terminal_bar::clear()
{
  if (!shown_) return;
  *out_ << bar_cleared << std::flush;
  // With no bar shown `too_soon` is false, so the first draw after a clear is not held back.
  shown_ = false;
}

// `drawn_` starts at the run's start, not at 0, which makes the first log line wait its ten
// seconds too.
pass_progress::pass_progress(std::ostream& out, progress_style style, int passes, std::string prefix,
                             nanosecond_clock clock)
    : out_(&out), style_(style), passes_(passes), prefix_(std::move(prefix)), clock_(clock), run_started_(clock()),
      pass_started_(run_started_), drawn_(run_started_), bar_(out)
{
}

void pass_progress::start_pass(const std::string& method, const std::string& name)
{
  // What counts is the bytes last reported, not the pass's total; setting `last_read_` to 0 keeps
  // them from being added twice.
  bytes_before_ += last_read_;
  last_read_ = 0;
  ++pass_;
  pass_started_ = clock_();
  // If more passes run than were stated, the total grows with them: the fourth of 3 reads "pass
  // 4/4".
  title_ = (method.empty() ? "" : method + ": ") + "pass " + std::to_string(pass_) + "/" +
           std::to_string(std::max(passes_, pass_)) + " (" + name + ")";
}

std::string pass_progress::fields(std::uint64_t read, std::uint64_t total, std::int64_t now) const
{
  const std::int64_t elapsed = now - run_started_;
  const double done = static_cast<double>(bytes_before_ + read);
  const double rate = elapsed > 0 ? done / (static_cast<double>(elapsed) / second) : 0.0;
  std::string text = gigabytes(static_cast<double>(read));
  if (total > 0) text += " of " + gigabytes(static_cast<double>(total));
  text += " GB, " + gigabytes(rate) + " GB/s, " + clock_text(elapsed / second) + " elapsed, ";
  // What is left at the run's rate: the rest of this pass, and the passes after it of
  // as many bytes.
  if (total > 0 && rate > 0) {
    // In pass 2 of 3, with 1 of 4 GB read, 3 + 1 * 4 = 7 GB are left, which at 0.5 GB/s shows
    // "0:14 left". The `min` keeps the unsigned difference from wrapping when more is read than
    // `total` says.
    const double left = static_cast<double>(total - std::min(read, total)) +
                        static_cast<double>(std::max(passes_ - pass_, 0)) * static_cast<double>(total);
    text += clock_text(static_cast<std::int64_t>(left / rate + 0.5)) + " left";
  } else {
    text += "? left";
  }
  return text;
}

void pass_progress::bytes_read(std::uint64_t read, std::uint64_t total)
{
  if (style_ == progress_style::none) return;
  // Stored before the time limits below, so that reports which draw nothing still count towards
  // the run's bytes.
  last_read_ = read;
  const std::int64_t now = clock_();
  if (style_ == progress_style::bar) {
    if (now - pass_started_ < second || bar_.too_soon(now)) return;
    bar_.draw(now, title_, read, total, fields(read, total, now));
    return;
  }
  if (now - drawn_ < 10 * second) return;
  drawn_ = now;
  *out_ << prefix_ << title_ << ", " << fields(read, total, now) << "\n" << std::flush;
}

std::function<void(std::uint64_t, std::uint64_t)> pass_progress::hook()
{
  return [this](std::uint64_t read, std::uint64_t total) { bytes_read(read, total); };
}

void pass_progress::clear()
{
  bar_.clear();
}
