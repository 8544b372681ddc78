#include "study/summary.h"

#include <cmath>
#include <cstdio>
#include <limits>

std::vector<method_summary> summarise_cell(const cell_sizes& cell, const std::vector<std::string>& methods,
                                           const std::vector<replication_outcome>& outcomes,
                                           const std::vector<double>& reference)
{
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<method_summary> summaries;
  double full_seconds = nan;
  for (std::size_t m = 0; m < methods.size(); ++m) {
    std::vector<double> errors, intercepts, slopes, seconds;
    for (const replication_outcome& outcome : outcomes) {
      if (!outcome.fits[m]) continue;
      const fit_outcome& fit = *outcome.fits[m];
      errors.push_back(fit.sq_error);
      seconds.push_back(fit.seconds);
      const double d0 = fit.estimate[0] - reference[0];
      intercepts.push_back(d0 * d0);
      double slope = 0.0;
      for (std::size_t j = 1; j < reference.size(); ++j) {
        const double d = fit.estimate[j] - reference[j];
        slope = slope + d * d;
      }
      slopes.push_back(slope);
    }
    method_summary summary;
    summary.cell = cell;
    summary.method = methods[m];
    summary.replications = static_cast<int>(errors.size());
    summary.mse = mean_in_order(errors);
    double squares = 0.0;
    for (double e : errors) squares += (e - summary.mse) * (e - summary.mse);
    const double count = static_cast<double>(errors.size());
    summary.mse_se = errors.size() > 1 ? std::sqrt(squares / (count - 1.0)) / std::sqrt(count) : nan;
    summary.intercept_mse = mean_in_order(intercepts);
    summary.slopes_mse = mean_in_order(slopes);
    summary.mean_seconds = mean_in_order(seconds);
    if (methods[m] == "full") full_seconds = summary.mean_seconds;
    summaries.push_back(summary);
  }
  for (method_summary& summary : summaries) summary.seconds_vs_full = summary.mean_seconds / full_seconds;
  return summaries;
}

void print_summary_header(std::ostream& out, int cells, int methods, int replications, int threads,
                          int processes)
{
  const int at_once = threads * processes;
  out << "# " << cells << (cells == 1 ? " cell" : " cells") << " x " << methods << " methods x " << replications
      << " replications; MSE and its parts x 1000, se = Monte-Carlo standard error of the MSE; times measured with "
      << at_once << (at_once == 1 ? " thread (each fit alone)" : " threads at once (under contention, longer than alone)");
  if (processes > 1) out << ", " << processes << " processes of " << threads << (threads == 1 ? " thread" : " threads");
  out << "\n";
  char line[256];
  std::snprintf(line, sizeof line, "%10s %10s %8s  %-13s %12s %12s %12s %12s %12s %8s\n", "rows", "train", "k",
                "method", "mse_x1000", "se_x1000", "intercept", "slopes", "time_ms", "vs_full");
  out << line << std::flush;
}

void print_summary_rows(std::ostream& out, const std::vector<method_summary>& rows)
{
  char line[256];
  for (const method_summary& s : rows) {
    std::snprintf(line, sizeof line, "%10d %10d %8d  %-13s %12g %12g %12g %12g %12g %8.3g\n", s.cell.rows,
                  s.cell.train, s.cell.k, s.method.c_str(), 1000.0 * s.mse, 1000.0 * s.mse_se,
                  1000.0 * s.intercept_mse, 1000.0 * s.slopes_mse, 1000.0 * s.mean_seconds, s.seconds_vs_full);
    out << line;
  }
  out << std::flush;
}
