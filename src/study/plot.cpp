#include "study/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "io/number_text.h"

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

}  // namespace

bool plot_format_known(const std::string& path)
{
  const std::string extension = lower_extension(path);
  return extension == ".png" || extension == ".svg";
}

std::string plot_script(const std::string& path, const std::vector<method_summary>& rows, plot_axis axis)
{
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

  std::string script;
  if (lower_extension(path) == ".svg")
    script += "set terminal svg size 1000,700 dynamic noenhanced font 'Sans,12'\n";
  else
    script += "set terminal pngcairo size 1000,700 noenhanced font 'Sans,11'\n";
  script += "set output " + quoted(path) + "\n";
  script += "set logscale xy\nset grid\nset key outside right top\nset ylabel 'MSE x 1000 (+-2 s.e.)'\n";
  const char* xlabel = axis == plot_axis::k ? "subsample size k" : axis == plot_axis::rows ? "rows n" : "mean fit time (ms)";
  script += std::string("set xlabel ") + quoted(xlabel) + "\n";
  const method_summary& first = rows.front();
  std::string title = axis == plot_axis::k      ? "Coefficient MSE against k, training sets of " + std::to_string(first.cell.train) + " rows"
                      : axis == plot_axis::rows ? "Coefficient MSE against the rows n"
                                                : "Coefficient MSE against fit time, n = " + std::to_string(first.cell.rows) +
                                                      ", k = " + std::to_string(first.cell.k);
  script += "set title " + quoted(title + ", " + std::to_string(first.replications) + " replications") + "\n";

  // Ranges fitted to the points and their bars, a little room on each side (log axes).
  double x_low = HUGE_VAL, x_high = 0, y_low = HUGE_VAL, y_high = 0;
  std::string plots;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string block = "$series" + std::to_string(i);
    script += block + " << EOD\n";
    for (const method_summary* s : series[order[i]]) {
      const double x = axis == plot_axis::k      ? s->cell.k
                       : axis == plot_axis::rows ? s->cell.rows
                                                 : 1000.0 * s->mean_seconds;
      const double y = 1000.0 * s->mse;
      const double spread = 2.0 * 1000.0 * (std::isnan(s->mse_se) ? 0.0 : s->mse_se);  // no bar for one replication
      const double bar_low = std::max(y - spread, y * 1e-3);
      script += number(x) + " " + number(y) + " " + number(bar_low) + " " + number(y + spread) + "\n";
      if (x > 0 && std::isfinite(x)) x_low = std::min(x_low, x), x_high = std::max(x_high, x);
      if (bar_low > 0 && std::isfinite(bar_low)) y_low = std::min(y_low, bar_low);
      if (y + spread > 0 && std::isfinite(y + spread)) y_high = std::max(y_high, y + spread);
    }
    script += "EOD\n";
    // Colours that read on white (no yellow), and a point and dash of its own per
    // series, so that the series stay apart in grey print.
    static const char* const palette[] = {"#000000", "#0072B2", "#D55E00", "#009E73", "#CC79A7", "#56B4E9", "#E69F00"};
    const std::string look = " linecolor rgb '" + std::string(palette[i % 7]) + "' pointtype " + std::to_string(i % 13 + 1) +
                             (axis == plot_axis::time ? "" : " dashtype " + std::to_string(i % 5 + 1));
    const char* style = axis == plot_axis::time ? "yerrorbars pointsize 1.5" : "yerrorlines pointsize 1.2";
    plots += (i ? ", " : "plot ") + block + " using 1:2:3:4 with " + style + look + " linewidth 2 title " +
             quoted(order[i]);
  }
  auto range = [](const char* axis_name, double low, double high, double margin) {
    if (!(low <= high)) return std::string();  // no finite positive point: gnuplot's own
    if (low == high) margin = 2.0;
    return std::string("set ") + axis_name + "range [" + number(low / margin) + ":" + number(high * margin) + "]\n";
  };
  script += range("x", x_low, x_high, 1.1) + range("y", y_low, y_high, 1.25);
  // Against k or the rows, a tic at each value swept (a log axis labels only decades).
  std::vector<double> swept;
  if (axis != plot_axis::time)
    for (const method_summary& s : rows) swept.push_back(axis == plot_axis::k ? s.cell.k : s.cell.rows);
  std::sort(swept.begin(), swept.end());
  swept.erase(std::unique(swept.begin(), swept.end()), swept.end());
  if (!swept.empty() && swept.size() <= 16) {
    std::string tics;
    for (double x : swept) tics += (tics.empty() ? "" : ", ") + number(x);
    script += "set xtics (" + tics + ")\n";
  }
  return script + plots + "\n";
}

plot_outcome draw_plot(const std::string& path, const std::string& program, const std::vector<method_summary>& rows,
                       plot_axis axis)
{
  plot_outcome outcome;
  const std::string script = plot_script(path, rows, axis);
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
  std::size_t written = 0;
  while (written < script.size()) {
    const ssize_t n = write(input[1], script.data() + written, script.size() - written);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  close(input[1]);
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
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    outcome.drawn = true;
    return outcome;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) outcome.program_missing = true;
  std::string first_line = messages.substr(0, messages.find('\n'));
  const std::size_t start = first_line.find_first_not_of(" \t");
  first_line = start == std::string::npos ? "" : first_line.substr(start);
  outcome.problem = program + " failed" + (first_line.empty() ? std::string() : ": " + first_line);
  return outcome;
}
