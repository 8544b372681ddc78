#include "study/plot.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "io/byte_source.h"
#include "io/number_text.h"
#include "numerics/data.h"

extern char** environ;

namespace {

std::string lower_extension(const std::string& path)
{
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// A gnuplot string literal: single quotes, a quote inside doubled. Nothing in it is
// interpreted.
std::string quoted(const std::string& text)
{
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    if (c == '\n' || c == '\r') c = ' ';
    out += c;
  }
  return out + "'";
}

std::string number(double value) { return number_text(value); }

// The "set Ntics" line for a log axis shown from `low` to `high`, when it spans less
// than a decade: gnuplot labels only the powers of ten, which leaves such an axis one
// label or none. Ticks at a round step instead, three to ten of them.
std::string short_log_axis_tics(const char* axis_name, double low, double high)
{
  if (!(low > 0 && high > low && std::isfinite(high)) || high >= 10.0 * low) return "";
  const double least = (high - low) / 4.0;
  const double decade = std::pow(10.0, std::floor(std::log10(least)));
  double step = decade;
  for (double m : {2.0, 5.0, 10.0})
    if (m * decade <= least) step = m * decade;
  std::string tics;
  for (double n = std::ceil(low / step); n * step <= high; ++n) {
    char label[32];
    std::snprintf(label, sizeof label, "%.6g", n * step);
    tics += (tics.empty() ? "" : ", ") + quoted(label) + " " + label;
  }
  return std::string("set ") + axis_name + "tics (" + tics + ")\n";
}

// The sizes of the points for the title ("n = 3000, train = 1500, k = 187", or
// "k = 187 to 375" where they differ); the size along the axis is left to it.
std::string shared_sizes(const std::vector<method_summary>& rows, plot_axis axis)
{
  auto one = [&](const char* name, int cell_sizes::*size) {
    int low = rows.front().cell.*size, high = low;
    for (const method_summary& s : rows) low = std::min(low, s.cell.*size), high = std::max(high, s.cell.*size);
    return std::string(name) + " = " + std::to_string(low) + (low == high ? "" : " to " + std::to_string(high));
  };
  std::string text;
  for (const std::string& part : {axis == plot_axis::rows ? "" : one("n", &cell_sizes::rows), one("train", &cell_sizes::train),
                                  axis == plot_axis::k ? "" : one("k", &cell_sizes::k)})
    if (!part.empty()) text += ", " + part;
  return text;
}

// Thirteen colours that read on white (no yellow), point types and dash patterns, each
// different from the others, so that the series stay apart in print and in grey.
constexpr const char* palette[] = {"#000000", "#0072B2", "#D55E00", "#009E73", "#CC79A7", "#56B4E9", "#E69F00",
                                   "#882255", "#117733", "#332288", "#999933", "#AA4499", "#44AA99"};
constexpr int point_types[] = {7, 5, 9, 11, 13, 15, 6, 4, 8, 10, 12, 14, 2};
constexpr const char* dash_types[] = {"1",           "(12,6)",      "(3,5)",          "(12,5,3,5)", "(24,8)",
                                      "(6,4)",       "(12,4,3,4,3,4)", "(24,5,5,5)", "(2,3)",      "(18,4,2,4,2,4)",
                                      "(8,8)",       "(30,4,4,4)",  "(4,4,12,4,4,8)"};
constexpr std::size_t styles = sizeof palette / sizeof palette[0];
static_assert(sizeof point_types / sizeof point_types[0] == styles && sizeof dash_types / sizeof dash_types[0] == styles);

}  // namespace

bool plot_format_known(const std::string& path)
{
  const std::string extension = lower_extension(path);
  return extension == ".png" || extension == ".svg";
}

plot_script_text plot_script(const std::string& path, const std::vector<method_summary>& rows, plot_axis axis,
                             const std::string& data)
{
  plot_script_text result;
  if (rows.empty()) return result;
  // One series per method, and per data set when k is the axis and there are
  // several. (Against the rows, each data set has one k.)
  bool several_rows = false;
  for (const method_summary& s : rows) several_rows = several_rows || s.cell.rows != rows.front().cell.rows;
  std::vector<std::string> order;
  std::map<std::string, std::vector<const method_summary*>> series;
  for (const method_summary& s : rows) {
    std::string title = s.method;
    if (axis == plot_axis::k && several_rows) title += ", n = " + std::to_string(s.cell.rows);
    if (series.find(title) == series.end()) order.push_back(title);
    series[title].push_back(&s);
  }

  std::string& script = result.script;
  if (lower_extension(path) == ".svg")
    script += "set terminal svg size 1000,700 dynamic noenhanced font 'Sans,12'\n";
  else
    script += "set terminal pngcairo size 1000,700 noenhanced font 'Sans,11'\n";
  script += "set output " + quoted(path) + "\n";
  script += "set logscale xy\nset grid\nset key outside right top samplen 6\nset ylabel 'MSE x 1000 (+-2 s.e.)'\n";
  const char* xlabel = axis == plot_axis::k ? "subsample size k" : axis == plot_axis::rows ? "rows n" : "mean fit time (ms)";
  script += std::string("set xlabel ") + quoted(xlabel) + "\n";
  int replications = 0;
  for (const method_summary& s : rows) replications = std::max(replications, s.replications);
  const char* against = axis == plot_axis::k ? "k" : axis == plot_axis::rows ? "the rows n" : "fit time";
  script += "set title " +
            quoted(std::string("Coefficient MSE against ") + against + ": " + data + shared_sizes(rows, axis) + ", " +
                   std::to_string(replications) + (replications == 1 ? " replication" : " replications")) +
            "\n";

  // Ranges fitted to the points and their bars, a little room on each side (log axes).
  double x_low = HUGE_VAL, x_high = 0, y_low = HUGE_VAL, y_high = 0;
  std::string plots;
  std::size_t drawn_series = 0;
  for (const std::string& name : order) {
    std::string points;
    for (const method_summary* s : series[name]) {
      const double x = axis == plot_axis::k      ? s->cell.k
                       : axis == plot_axis::rows ? s->cell.rows
                                                 : 1000.0 * s->mean_seconds;
      const double y = 1000.0 * s->mse;
      const std::string where = axis == plot_axis::k      ? " at k = " + std::to_string(s->cell.k)
                                : axis == plot_axis::rows ? " at n = " + std::to_string(s->cell.rows)
                                                          : "";
      if (!(std::isfinite(y) && y > 0)) {
        result.left_out.push_back(s->method + where + " (MSE " + number(y) + ")");
        continue;
      }
      if (!(std::isfinite(x) && x > 0)) {
        result.left_out.push_back(s->method + where + " (time " + number(x) + " ms)");
        continue;
      }
      // No bar for one replication, nor for a spread that is not finite.
      const double spread = std::isfinite(s->mse_se) ? 2.0 * 1000.0 * s->mse_se : 0.0;
      const double bar_low = std::max(y - spread, y * 1e-3);
      const double bar_high = std::isfinite(y + spread) ? y + spread : y;
      points += number(x) + " " + number(y) + " " + number(bar_low) + " " + number(bar_high) + "\n";
      x_low = std::min(x_low, x), x_high = std::max(x_high, x);
      y_low = std::min(y_low, bar_low), y_high = std::max(y_high, bar_high);
    }
    if (points.empty()) continue;
    const std::size_t i = drawn_series++;
    const std::string block = "$series" + std::to_string(i);
    script += block + " << EOD\n" + points + "EOD\n";
    const std::string look = " linecolor rgb '" + std::string(palette[i % styles]) + "' pointtype " +
                             std::to_string(point_types[i % styles]) +
                             (axis == plot_axis::time ? "" : std::string(" dashtype ") + dash_types[i % styles]);
    const char* style = axis == plot_axis::time ? "yerrorbars pointsize 1.5" : "yerrorlines pointsize 1.2";
    plots += (i ? ", " : "plot ") + block + " using 1:2:3:4 with " + style + look + " linewidth 2 title " + quoted(name);
  }
  result.empty = drawn_series == 0;
  if (result.empty) return result;
  auto range = [&](const char* axis_name, double low, double high, double margin, bool tics) {
    if (low == high) margin = 2.0;
    low /= margin, high *= margin;
    return std::string("set ") + axis_name + "range [" + number(low) + ":" + number(high) + "]\n" +
           (tics ? short_log_axis_tics(axis_name, low, high) : "");
  };
  // Against k or the rows, a tic at each value swept (a log axis labels only decades).
  std::vector<double> swept;
  if (axis != plot_axis::time)
    for (const method_summary& s : rows) swept.push_back(axis == plot_axis::k ? s.cell.k : s.cell.rows);
  std::sort(swept.begin(), swept.end());
  swept.erase(std::unique(swept.begin(), swept.end()), swept.end());
  const bool swept_tics = !swept.empty() && swept.size() <= 16;
  script += range("x", x_low, x_high, 1.1, !swept_tics) + range("y", y_low, y_high, 1.25, true);
  if (swept_tics) {
    std::string tics;
    for (double x : swept) tics += (tics.empty() ? "" : ", ") + number(x);
    script += "set xtics (" + tics + ")\n";
  }
  script += plots + "\n";
  return result;
}

plot_outcome draw_plot(const std::string& path, const std::string& program, const std::vector<method_summary>& rows,
                       plot_axis axis, const std::string& data)
{
  plot_outcome outcome;
  const plot_script_text text = plot_script(path, rows, axis, data);
  if (!text.left_out.empty()) {
    outcome.left_out = "the plot leaves out ";
    for (std::size_t i = 0; i < text.left_out.size(); ++i) outcome.left_out += (i ? ", " : "") + text.left_out[i];
    outcome.left_out += ": a log axis shows only positive finite numbers";
  }
  if (text.empty) {
    outcome.problem = rows.empty() ? "there is nothing to draw" : "no point has a positive finite MSE to draw";
    return outcome;
  }
  // gnuplot writes the partial file beside the path, put in place once it is complete.
  std::optional<byte_sink> partial;
  try {
    partial.emplace(path);
  } catch (const data_file_error& error) {
    outcome.problem = error.what();
    return outcome;
  }
  const std::string script = plot_script(partial->partial_path(), rows, axis, data).script;

  int input[2], errors[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
    outcome.problem = std::string("cannot make a pipe: ") + std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  std::vector<char> name(program.begin(), program.end());
  name.push_back('\0');
  char* argv[] = {name.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, name.data(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(errors[1]);
  if (spawned != 0) {
    close(input[1]);
    close(errors[0]);
    outcome.program_missing = true;
    outcome.problem = "cannot run " + program + ": " + std::strerror(spawned);
    return outcome;
  }
  // The script is small, so writing it whole before reading gnuplot's messages
  // cannot fill both pipes at once.
  // A plotter that exits before reading it all must not end this process with
  // SIGPIPE: the signal is held on this thread while writing, and one it raised is
  // taken back before the mask is restored.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  std::size_t written = 0;
  while (written < script.size()) {
    const ssize_t n = write(input[1], script.data() + written, script.size() - written);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  close(input[1]);
  if (!sigismember(&previous, SIGPIPE)) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::string messages;
  char chunk[4096];
  for (ssize_t n; (n = read(errors[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    messages.append(chunk, static_cast<std::size_t>(n));
  }
  close(errors[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  struct stat written_file {};
  const bool complete = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        stat(partial->partial_path(), &written_file) == 0 && written_file.st_size > 0;
  if (complete) {
    try {
      partial->finish();
      outcome.drawn = true;
    } catch (const data_file_error& error) {
      outcome.problem = error.what();
    }
    return outcome;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) outcome.program_missing = true;
  std::string first_line = messages.substr(0, messages.find('\n'));
  const std::size_t start = first_line.find_first_not_of(" \t");
  first_line = start == std::string::npos ? "" : first_line.substr(start);
  if (first_line.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0) first_line = "it wrote nothing";
  outcome.problem = program + " failed" + (first_line.empty() ? std::string() : ": " + first_line);
  return outcome;
}
