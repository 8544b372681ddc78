/*
 * Reduces the replications of one sweep cell to one record of figures per method, and prints those
 * records as a fixed-width table among lines that start with "#". summarise_cell gathers the fits
 * that did not fail, averages their errors, times and row counts, and has interval_figures add the
 * coverage and the ratio of reported to observed spread. NaN stands for a figure that cannot be
 * formed. The header printers and print_summary_rows share nothing but their column widths, which
 * have to agree, and the caller prints the noise header and the table header once before the rows
 * of its cells. The noise header takes one of three wordings, chosen by how the model is fitted.
 */
#include "study/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

#include "estimators/method_table.h"
#include "fit/data_fit.h"
#include "io/display_width.h"
#include "numerics/distributions.h"

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// A standard deviation of the estimates at most this share of the largest coefficient
// is rounding, not spread: the same fit on the same rows in another order differs by
// about the condition number times 1e-16.
constexpr double rounding_spread = 1e-9;

// sqrt(sum (v - mean)^2 / (count - 1)), the sum in list order: the sample standard
// deviation of values whose mean is `mean`.
double sample_sd(const std::vector<double>& values, double mean)
{
  // Needs at least two values: one value would divide 0 by 0, so both callers test the count
  // first. For 1, 2, 3 with mean 2 the squares sum to 2 and the result is sqrt(2 / 2) = 1.
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / (static_cast<double>(values.size()) - 1.0));
}

// The coverage and se/sd of method m over the outcomes.
void interval_figures(const std::vector<replication_outcome>& outcomes, std::size_t m,
                      const std::vector<double>& reference, double level, method_summary& summary)
{
  const std::size_t coefficients = reference.size();
  // Fits with the same degrees of freedom share one quantile, so it is computed once per distinct
  // value and not once per pair.
  std::map<double, double> quantile_of;  // by degrees of freedom
  long long pairs = 0, covered = 0;
  bool any_finite = false;  // whether the method gave a finite estimate in the cell
  std::vector<std::vector<double>> estimates(coefficients), errors(coefficients);
  std::vector<long long> pairs_of(coefficients, 0), covered_of(coefficients, 0);
  for (const replication_outcome& outcome : outcomes) {
    // An empty slot or a failed fit has no estimate to score, so it enters neither the pairs nor
    // the spread.
    if (!outcome.fits[m] || !outcome.fits[m]->failure.empty()) continue;
    const fit_outcome& fit = *outcome.fits[m];
    // A method that reports no standard errors has a vector of another length here. Skipping it
    // leaves its pairs at 0, which ends as NaN coverage and not as 0.
    if (fit.errors.se.size() != coefficients) continue;
    const double df = fit.errors.degrees_of_freedom;
    for (std::size_t j = 0; j < coefficients; ++j) {
      const double estimate = fit.estimate[j], se = fit.errors.se[j];
      any_finite = any_finite || std::isfinite(estimate);
      if (std::isnan(se) && std::isfinite(estimate)) continue;  // no interval reported
      // The pair is counted before the next test on purpose: a non-finite estimate, an infinite
      // standard error or degrees of freedom that are not positive then lower the coverage instead
      // of dropping out of it.
      ++pairs;
      ++pairs_of[j];
      if (!std::isfinite(estimate) || !std::isfinite(se) || !(df > 0)) continue;
      // emplace leaves an existing entry alone and sets fresh only for a new key, so the 0.0 is a
      // placeholder that is replaced at once. The interval is two-sided: level 0.95 asks for the
      // 0.975 quantile.
      auto [q, fresh] = quantile_of.emplace(df, 0.0);
      if (fresh) q->second = student_t_quantile((1.0 + level) / 2.0, df);
      if (std::fabs(estimate - reference[j]) <= q->second * se) {
        ++covered;
        ++covered_of[j];
      }
      // Estimate and standard error are stored together, so the standard deviation and the mean
      // error compared below come from the same replications.
      estimates[j].push_back(estimate);
      errors[j].push_back(se);
    }
  }
  // Without one finite estimate the share would be 0, which would read as intervals that miss; NaN
  // says that there was nothing to judge.
  summary.coverage = pairs > 0 && any_finite ? static_cast<double>(covered) / static_cast<double>(pairs) : no_value;
  if (any_finite)
    for (std::size_t j = 0; j < coefficients; ++j) {
      if (pairs_of[j] == 0) continue;
      const double share = static_cast<double>(covered_of[j]) / static_cast<double>(pairs_of[j]);
      // The index -1 that the summary starts with marks the first candidate. The strict comparison
      // keeps the lower index when two coefficients tie.
      if (summary.lowest_coefficient < 0 || share < summary.lowest_coverage) {
        summary.lowest_coverage = share;
        summary.lowest_coefficient = static_cast<int>(j);
      }
    }

  // Estimates that differ only by rounding (every replication fitting the same rows,
  // as with a training set of all rows) have no spread to compare the errors with.
  double scale = 0.0;
  // The scale is the largest absolute mean estimate over the coefficients, so one threshold serves
  // them all, including a coefficient whose own value is near 0.
  for (std::size_t j = 0; j < coefficients; ++j)
    if (!estimates[j].empty()) scale = std::max(scale, std::fabs(mean_in_order(estimates[j])));
  std::vector<double> ratios;
  for (std::size_t j = 0; j < coefficients; ++j) {
    if (estimates[j].size() < 2) continue;
    const double sd = sample_sd(estimates[j], mean_in_order(estimates[j]));
    // With a scale of 2 the standard deviation must exceed 2e-9 to count as spread. Written as a
    // negation, the test also drops a NaN deviation, and a deviation of 0 when the scale is 0, so
    // the division below never has a zero divisor.
    if (!(sd > rounding_spread * scale)) continue;
    ratios.push_back(mean_in_order(errors[j]) / sd);
  }
  summary.se_over_sd = ratios.empty() ? no_value : mean_in_order(ratios);
}

}  // namespace

std::string coverage_column(double level)
{
  char name[32];
  // %g drops trailing zeros, so 0.95 gives "cover95" and 0.999 gives "cover99.9".
  std::snprintf(name, sizeof name, "cover%g", 100.0 * level);
  return name;
}

// Each outcome must hold its fits in the order of `methods`, since index m selects both, and each
// estimate must be laid out like `reference`, with the intercept at index 0.
std::vector<method_summary> summarise_cell(const cell_sizes& cell, const std::vector<std::string>& methods,
                                           const std::vector<replication_outcome>& outcomes,
                                           const std::vector<double>& reference, double level)
{
  std::vector<method_summary> summaries;
  // Stays NaN until the baseline method is met, which may stand anywhere in the list.
  double full_seconds = no_value;
  for (std::size_t m = 0; m < methods.size(); ++m) {
    std::vector<double> errors, intercepts, slopes, seconds, rows_used;
    std::map<std::string, int> failures;
    int failed = 0;
    for (const replication_outcome& outcome : outcomes) {
      if (!outcome.fits[m]) continue;
      const fit_outcome& fit = *outcome.fits[m];
      if (!fit.failure.empty()) {
        ++failed;
        // Counting in a map makes the reasons come out sorted by their text, whatever order the
        // replications failed in.
        ++failures[fit.failure];
        continue;
      }
      errors.push_back(fit.sq_error);
      seconds.push_back(fit.seconds);
      rows_used.push_back(fit.rows_used);
      // The squared error is split into the intercept's part and the sum over the slopes, so that
      // the table can show which of them carries the error.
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
    // Counts only the fits that were made. Together with `failed` it gives the number tried, which
    // the line on failed fits relies on.
    summary.replications = static_cast<int>(errors.size());
    summary.failed = failed;
    for (const auto& [reason, count] : failures)
      summary.failures += (summary.failures.empty() ? "" : ", ") + reason + " " + std::to_string(count);
    summary.mse = mean_in_order(errors);
    const double count = static_cast<double>(errors.size());
    // A sample sd of 0.2 over 100 fits gives a standard error of 0.2 / 10 = 0.02. One fit has no
    // sample deviation.
    summary.mse_se = errors.size() > 1 ? sample_sd(errors, summary.mse) / std::sqrt(count) : no_value;
    summary.intercept_mse = mean_in_order(intercepts);
    summary.slopes_mse = mean_in_order(slopes);
    summary.mean_seconds = mean_in_order(seconds);
    summary.mean_rows = mean_in_order(rows_used);
    interval_figures(outcomes, m, reference, level, summary);
    if (methods[m] == time_baseline_name()) full_seconds = summary.mean_seconds;
    summaries.push_back(summary);
  }
  // Done in a second pass because the baseline may come after methods already summarised. Without
  // a baseline time the NaN divisor makes every ratio NaN, which prints as "-".
  for (method_summary& summary : summaries) summary.seconds_vs_full = summary.mean_seconds / full_seconds;
  return summaries;
}

void print_summary_header(std::ostream& out, int cells, int methods, int replications, int threads,
                          int processes, double level)
{
  // Contention depends on everything running at the same time: 4 threads on each of 2 processes
  // are reported as 8 threads at once.
  const int at_once = threads * processes;
  out << "# " << cells << (cells == 1 ? " cell" : " cells") << " x " << methods << " methods x " << replications
      << " replications; MSE and its parts x 1000, se = Monte-Carlo standard error of the MSE; times measured with "
      << at_once << (at_once == 1 ? " thread (each fit alone)" : " threads at once (under contention, longer than alone)");
  if (processes > 1) out << ", " << processes << " processes of " << threads << (threads == 1 ? " thread" : " threads");
  out << "\n";
  const std::string cover = coverage_column(level);
  out << "# " << cover << " = share of (replication, coefficient) pairs whose " << 100.0 * level
      << "% interval holds the true coefficient, se/sd = mean reported standard error over the standard deviation of "
         "the estimates (both averaged over the coefficients; a non-finite estimate counts as not covered; - where a "
         "method reports no errors, gives no finite estimate or its estimates do not vary)\n";
  char line[256];
  // These widths must match the formats in print_summary_rows: 10, 10, 8, two spaces, 13 for the
  // method, then five columns of 12 and three of 8. Change both together or the figures leave
  // their headings.
  std::snprintf(line, sizeof line, "%10s %10s %8s  %-13s %12s %12s %12s %12s %12s %8s %8s %8s\n", "rows", "train", "k",
                "method", "mse_x1000", "se_x1000", "intercept", "slopes", "time_ms", "vs_full", cover.c_str(), "se/sd");
  // Flushed so that the header is visible while the first cell is still running.
  out << line << std::flush;
}

std::string more_rows_than_k_note(const method_summary& s)
{
  const method_row* row = find_method(s.method);
  // A method with a random number of rows is expected to miss k a little, so only a mean beyond
  // chance is worth a note. At k = 1000 over 10 replications the allowance is 3 * sqrt(100) = 30,
  // and means from 970 to 1030, ends included, give "".
  if (row && row->random_rows && s.replications > 0) {
    // The mean of sizes of mean k and variance at most k, outside 3 of its standard deviations.
    const double spread = 3.0 * std::sqrt(static_cast<double>(s.cell.k) / s.replications);
    if (std::fabs(s.mean_rows - s.cell.k) <= spread) return "";
    char rows[48];
    std::snprintf(rows, sizeof rows, "%.10g", s.mean_rows);
    return s.method + " fitted " + rows + " rows on average at k = " + std::to_string(s.cell.k) +
           ", outside k +- 3 sqrt(k / replications): " +
           (s.mean_rows < s.cell.k ? row->fewer_rows_than_k : row->more_rows_than_k);
  }
  // For the other methods only an excess over k is noted, and only where the method table has a
  // reason to give. The negated comparison also returns "" for a NaN mean.
  if (!row || !row->more_rows_than_k || !(s.mean_rows > s.cell.k)) return "";
  char rows[48];
  // Ten significant digits print a whole mean without decimals and still show a fractional one,
  // such as 1000.5.
  std::snprintf(rows, sizeof rows, "%.10g", s.mean_rows);
  return s.method + " fitted " + rows + " rows on average at k = " + std::to_string(s.cell.k) + ": " +
         row->more_rows_than_k;
}

void print_summary_rows(std::ostream& out, const std::vector<method_summary>& rows)
{
  // Used for the three columns that can be undefined even when fits were made: the time ratio, the
  // coverage and se/sd.
  auto figure = [](double value, const char* format) {
    if (!std::isfinite(value)) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return std::string(text);
  };
  // The figures of a method none of whose fits was made (every one failed) are "-".
  auto of_fits = [&](const method_summary& s, double value) {
    if (s.replications == 0) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  char sizes[64], figures[192];
  for (const method_summary& s : rows) {
    std::snprintf(sizes, sizeof sizes, "%10d %10d %8d  ", s.cell.rows, s.cell.train, s.cell.k);
    // The strings behind c_str() are temporaries that live until the end of this statement, long
    // enough for snprintf to copy them. The leading space separates the figures from the padded
    // method name.
    std::snprintf(figures, sizeof figures, " %12s %12s %12s %12s %12s %8s %8s %8s\n", of_fits(s, 1000.0 * s.mse).c_str(),
                  of_fits(s, 1000.0 * s.mse_se).c_str(), of_fits(s, 1000.0 * s.intercept_mse).c_str(),
                  of_fits(s, 1000.0 * s.slopes_mse).c_str(), of_fits(s, 1000.0 * s.mean_seconds).c_str(),
                  figure(s.seconds_vs_full, "%.3g").c_str(), figure(s.coverage, "%.3f").c_str(),
                  figure(s.se_over_sd, "%.3f").c_str());
    // The method padded by its width on screen, so that a name with non-ASCII
    // characters does not shift the figures after it.
    out << sizes << pad_right(s.method, 13) << figures;
  }
  // The mean rows of the methods of k rows whose fits did not use k rows.
  std::string rows_line;
  // The mean is compared with k exactly, without the allowance of more_rows_than_k_note: at k =
  // 1000 a mean of 1003.2 is listed here even where it earns no note. Methods that fit every row
  // are left out, as k does not set their size.
  for (const method_summary& s : rows)
    if (const method_row* row = find_method(s.method);
        row && !fits_every_row(*row) && s.replications > 0 && s.mean_rows != s.cell.k) {
      char line[160];
      std::snprintf(line, sizeof line, "%s%s %.10g", rows_line.empty() ? "" : ", ", s.method.c_str(), s.mean_rows);
      rows_line += line;
    }
  if (!rows_line.empty()) out << "# rows fitted where not k (mean over the replications): " << rows_line << "\n";
  // The fits whose rows identified no estimate, left out of the figures, with why.
  std::string failed_line;
  // The total is rebuilt from both counts: 3 failed and 97 made read as "3 of 100", followed by
  // the reasons.
  for (const method_summary& s : rows)
    if (s.failed > 0)
      failed_line += (failed_line.empty() ? "" : "; ") + s.method + " " + std::to_string(s.failed) + " of " +
                     std::to_string(s.failed + s.replications) + " (" + s.failures + ")";
  if (!failed_line.empty()) out << "# fits failed, left out of every figure: " << failed_line << "\n";
  // The lowest coefficient's coverage beside the mean.
  std::string lowest_line;
  // An index of -1 means that no coefficient had a pair to count, so the method has no lowest
  // coverage to show.
  for (const method_summary& s : rows)
    if (s.lowest_coefficient >= 0) {
      char line[160];
      std::snprintf(line, sizeof line, "%s%s %.3f (coefficient %d)", lowest_line.empty() ? "" : ", ", s.method.c_str(),
                    s.lowest_coverage, s.lowest_coefficient);
      lowest_line += line;
    }
  if (!lowest_line.empty()) out << "# lowest coefficient's coverage (0 the intercept; the column above is the mean): " << lowest_line << "\n";
  // Flushed for each cell, so that finished rows can be read while later cells run.
  out << std::flush;
}

namespace {

void print_family_noise_header(std::ostream& out, const noise_description& noise)
{
  const std::string family = noise.family->name;
  const std::string seeded = noise.seed ? "seeded with " + std::to_string(*noise.seed) : "seeded from the clock";
  out << "# noise " << noise_name(noise.mode) << ": ";
  // Each case completes the sentence begun above and ends its own line, so a new mode needs a case
  // here and in the two other noise headers.
  switch (noise.mode) {
    case noise_mode::once:
      out << "the responses redrawn once from the " << family << " family with the means of the full "
          << "maximum-likelihood fit, " << seeded << "; the truth is that fit, and every replication draws its "
          << "training set from that one data set, so the spread over replications leaves out most of the noise: "
             "the coverage and se/sd of the fits of many rows do not measure their intervals\n";
      break;
    case noise_mode::each:
      out << "every replication's training set gets fresh responses from the " << family << " family with the "
          << "means of the full maximum-likelihood fit, " << seeded
          << "; the truth is that fit, and coverage and se/sd measure every method's intervals\n";
      break;
    case noise_mode::none:
      out << "the data's own responses, not regenerated; the truth is the " << family
          << " maximum-likelihood fit of all rows, and the spread over replications is that of the training sets "
             "and subsamples drawn from the data\n";
      break;
  }
  // Only words the stopping rule held in noise.irls; the fits apply it elsewhere. The 0.1 in the
  // divisor keeps the relative change defined when the deviance is close to 0.
  char rule[160];
  std::snprintf(rule, sizeof rule, "|dev - dev_old| / (|dev| + 0.1) < %g, at most %d iterations", noise.irls.epsilon,
                noise.irls.max_iterations);
  out << "# family " << family << ", link " << noise.family->link_name << ", every fit by IRLS until " << rule
      << "\n";
  // Must stay in step with study_fit_settings, which sets intervals_for_full_fit for every mode
  // but `each`: this line tells the reader which target those intervals were built for.
  out << "# the intervals of the fits weighted by 1/pi (OSMAC) are for "
      << (noise.mode == noise_mode::each ? "the model's parameter, the truth under fresh noise"
                                         : "the full fit of the rows they draw from (with training sets smaller "
                                           "than the data set, the truth's distance to the training set's own fit "
                                           "is outside them)")
      << "\n";
}

}  // namespace

namespace {

// Under quantile regression: the responses are the full fit plus its residuals resampled.
void print_quantile_noise_header(std::ostream& out, const noise_description& noise)
{
  const std::string seeded = noise.seed ? "seeded with " + std::to_string(*noise.seed) : "seeded from the clock";
  char tau[32];
  std::snprintf(tau, sizeof tau, "%g", noise.tau);
  const std::string truth = std::string("the truth is the exact quantile regression fit at tau = ") + tau +
                            " of all rows";
  // Shared by the two modes that regenerate responses; under `none` it goes unused, because the
  // data's own responses are kept.
  const std::string resampled = "the full fit's prediction plus a residual of the full fit drawn with replacement "
                                "(so that the noise's tau-quantile is 0), ";
  out << "# noise " << noise_name(noise.mode) << ": ";
  switch (noise.mode) {
    case noise_mode::once:
      out << "the responses regenerated once as " << resampled << seeded << "; " << truth
          << ", and every replication draws its training set from that one data set, so the spread over "
             "replications leaves out most of the noise: the coverage and se/sd of the fits of many rows do not "
             "measure their intervals\n";
      break;
    case noise_mode::each:
      out << "every replication's training set gets fresh responses, " << resampled << seeded << "; " << truth
          << ", and coverage and se/sd measure every method's intervals\n";
      break;
    case noise_mode::none:
      out << "the data's own responses, not regenerated; " << truth
          << ", and the spread over replications is that of the training sets and subsamples drawn from the data\n";
      break;
  }
}

}  // namespace

void print_noise_header(std::ostream& out, const noise_description& noise)
{
  // The solver decides the wording, and `family` is dereferenced here, so it must not be null; the
  // default, least squares, reaches the last part of this function.
  if (noise.family->solver == model_solver::interior_point) {
    print_quantile_noise_header(out, noise);
    return;
  }
  if (fitted_by_irls(*noise.family) || fitted_by_classes(*noise.family)) {
    print_family_noise_header(out, noise);
    return;
  }
  // `own` starts empty, so a design, which has no residual sd of its own, adds nothing to the
  // sentence; a file with residual sd 2.5 adds "; the data's own residual sd 2.5".
  char sd[32], own[64] = "";
  std::snprintf(sd, sizeof sd, "%g", noise.sd);
  if (!std::isnan(noise.own_sd)) std::snprintf(own, sizeof own, "; the data's own residual sd %g", noise.own_sd);
  const std::string seeded = noise.seed ? "seeded with " + std::to_string(*noise.seed) : "seeded from the clock";
  out << "# noise " << noise_name(noise.mode) << ": ";
  switch (noise.mode) {
    case noise_mode::once:
      out << "the responses regenerated once as the full fit plus N(0, 1) noise (sd " << sd << own << "), " << seeded
          << "; the truth is that fit, and every replication draws its training set from that one data set, so the "
             "spread over replications leaves out most of the noise: the coverage and se/sd of the fits of many rows "
             "do not measure their intervals\n";
      break;
    case noise_mode::each:
      out << "every replication's training set gets fresh N(0, 1) noise around the full fit (sd " << sd << own << "), "
          << seeded << "; the truth is that fit, and coverage and se/sd measure every method's intervals\n";
      break;
    // Leaves `own` out because run_sweep sets sd to the file's own residual sd in this mode, and
    // the same number would appear twice.
    case noise_mode::none:
      out << "the data's own responses, not regenerated (sd " << sd
          << ", the residual sd of the full fit); the truth is the full fit of all rows, and the spread over "
             "replications is that of the training sets and subsamples drawn from the data\n";
      break;
  }
}
