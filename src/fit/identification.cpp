/*
 * Checks, once a binomial fit has its estimate, whether the rows it was fitted on can determine
 * its coefficients, and rewrites the result where they cannot. The rows and their weights are
 * collected first, then the responses are counted, then the rows are tested for separation. A
 * sample of one class, or one with no row left after separation, loses its estimate through
 * `refuse`. Otherwise the rows left are fitted again, and the columns newly aliased there get
 * infinite or NaN coefficients.
 */
#include "fit/identification.h"

#include <cmath>
#include <limits>

#include "numerics/least_squares.h"
#include "numerics/separation.h"

namespace {

constexpr double none = std::numeric_limits<double>::quiet_NaN();

// The rows a fit's estimate is the weighted fit of: each once, with its weight times
// the times it was drawn.
struct fit_rows {
  std::vector<std::int64_t> rows;
  std::vector<double> weights;
  std::vector<int> times;  // each row's draws
  std::int64_t draws = 0;  // with their repeats
  bool drawn = false;      // rows drawn, not every row
};

// Returns false when the estimate is not the fit of the rows known here or when nothing was drawn;
// the caller then leaves the fit alone. A row drawn 3 times with weight 2 enters once, with weight
// 6, and adds 3 to `draws`.
bool rows_of(const method_fit& fit, const the_Data& data, fit_rows& out)
{
  if (const std::optional<drawn_rows>& d = fit.result.drawn) {
    out.drawn = true;
    out.rows = d->rows;
    for (std::size_t j = 0; j < d->rows.size(); ++j) {
      out.weights.push_back(d->weight[j] * d->multiplicity[j]);
      out.times.push_back(d->multiplicity[j]);
      out.draws += d->multiplicity[j];
    }
    return !out.rows.empty();
  }
  if (!fits_every_row(*fit.row)) return false;
  for (int i = 0; i < data.n; ++i) out.rows.push_back(i);
  out.weights.assign(static_cast<std::size_t>(data.n), 1.0);
  out.times.assign(static_cast<std::size_t>(data.n), 1);
  out.draws = data.n;
  return true;
}

std::string rows_text(const method_fit& fit, const fit_rows& rows)
{
  // A unit of "draws" already says that the rows were drawn, so " drawn" follows other units only.
  const std::string unit = fit.row->fitted_rows;
  return "the " + std::to_string(rows.draws) + " " + unit + (rows.drawn && unit != "draws" ? " drawn" : "");
}

std::string name_of(const std::vector<std::string>& names, std::size_t j)
{
  return j < names.size() ? names[j] : "column " + std::to_string(j);
}

// A fit without an estimate, for `why`.
void refuse(method_fit& fit, std::string why)
{
  // Filling keeps the length of both vectors, so code that walks the coefficients by index still
  // finds one entry for each; the covariance is emptied instead.
  std::fill(fit.result.estimate.begin(), fit.result.estimate.end(), none);
  std::fill(fit.result.errors.se.begin(), fit.result.errors.se.end(), none);
  fit.result.errors.covariance = {};
  fit.result.status = fit_status::unidentified;
  fit.problem = std::move(why);
}

std::vector<int> int_rows(const std::vector<std::int64_t>& rows)
{
  return std::vector<int>(rows.begin(), rows.end());
}

}  // namespace

void identify_binomial_fit(method_fit& fit, const the_Data& data, const std::vector<double>& offset,
                           const fit_options& o, const std::vector<std::string>& names)
{
  const model_row& family = model_of(o.family);
  if (family.kind != model_kind::binomial || !has_estimate(fit.result.status)) return;
  fit_rows rows;
  if (!rows_of(fit, data, rows)) return;
  std::int64_t ones = 0;
  // A row counts once here however often it was drawn, so `ones` is compared with the length of
  // `rows.rows` and not with `draws`.
  for (std::int64_t row : rows.rows) ones += data.y[row] > 0.5 ? 1 : 0;
  if (ones == 0 || ones == static_cast<std::int64_t>(rows.rows.size())) {
    refuse(fit, rows_text(fit, rows) + " hold no " + (ones == 0 ? "1" : "0") +
                    ": a sample of one class identifies no coefficient");
    fit.failure = "one class";
    return;
  }
  // `separated_rows` is indexed by the position in `rows.rows`, not by the row's number in `data`.
  const separation s = find_separation(data, &rows.rows);
  if (!s.separated) return;

  const std::size_t m = fit.result.estimate.size();
  std::vector<std::int64_t> left;
  std::vector<double> weights;
  double left_draws = 0.0;
  for (std::size_t j = 0; j < rows.rows.size(); ++j)
    if (!s.separated_rows[j]) {
      left.push_back(rows.rows[j]);
      weights.push_back(rows.weights[j]);
      left_draws += rows.times[j];
    }
  auto moved = [&](std::size_t j) { return s.direction[j] != 0.0; };
  std::string columns;
  // Column 0 is not listed, so a direction that moves nothing else leaves `columns` empty; the
  // messages below allow for that.
  for (std::size_t j = 1; j < m; ++j)
    if (moved(j)) columns += (columns.empty() ? "" : ", ") + name_of(names, j) + " (" + infinite_side(s.direction[j]) + ")";
  const std::string separated_rows = std::to_string(rows.rows.size() - left.size());
  if (left.empty()) {
    refuse(fit, rows_text(fit, rows) + " are completely separated" + (columns.empty() ? "" : " by " + columns) +
                    ": no coefficient is identified");
    fit.failure = "complete separation";
    return;
  }

  // The fit of the rows left, the columns aliased on them left out.
  the_Data kept = gather_rows(data, int_rows(left));
  // A fit of its rows plus a shift (LCC's pilot) fits them without offset.
  const bool shifted = !fit.result.shift.empty();
  // Filled in the order of `left`, as are `kept` and `weights`, so that the three agree row by
  // row. `fitted` holds pointers to them, so they must stay unchanged until the errors are
  // computed.
  std::vector<double> kept_offset;
  if (!offset.empty() && !shifted)
    for (std::int64_t row : left) kept_offset.push_back(offset[row]);
  const glm_rows fitted{&kept, kept_offset.empty() ? nullptr : kept_offset.data(), weights.data()};
  const aliasing_rule rule(true);
  const irls_fit refit = fit_irls(fitted, family, o.irls, o.threads);
  // `last_aliased` is not handed `refit`, so it has to be asked before another fit runs.
  const std::vector<bool> aliased = rule.last_aliased(static_cast<int>(m));
  // The method's rule on those rows: the sandwich of a weighted fit; the one asked for
  // of a method that offers both, its sandwich with the factor n/(n - rank); else the
  // inverse information.
  coefficient_errors errors = glm_information_errors(refit);
  if (fit.row->weighted_glm) {
    errors = glm_sandwich_errors(fitted, family, refit, o.threads);
    if (!o.intervals_for_full_fit) errors = with_full_fit_variance(std::move(errors), refit.information, left_draws);
  }
  else if (fit.row->robust && o.robust)
    errors = glm_hc1_of(glm_sandwich_errors(fitted, family, refit, o.threads), kept.n, rank_of(aliased));
  mark_aliased(errors, aliased);

  fit.not_identified.assign(m, false);
  std::string unidentified;
  for (std::size_t j = 0; j < m; ++j) {
    // A column the first fit had already left out is not lost to separation and is not reported.
    // The bound is tested first because `aliased` may be shorter than the estimate.
    const bool was_aliased = j < fit.result.aliased.size() && fit.result.aliased[j];
    if (!aliased[j] || was_aliased) continue;
    fit.not_identified[j] = true;
    unidentified += (unidentified.empty() ? "" : ", ") + name_of(names, j);
  }
  // Up to here only `fit.not_identified` has been written, all false, so this return leaves the
  // estimate, the errors and the status as they were.
  if (unidentified.empty()) return;  // no coefficient of a column the fit kept is lost
  for (std::size_t j = 0; j < m; ++j) {
    // The sign of the direction picks the side: 0.3 gives plus infinity, -2 minus infinity. A
    // column aliased on the rows left that the direction does not move gets NaN. The other
    // coefficients come from the refit, with the shift added back because a shifted fit was
    // refitted without its offset.
    if (fit.not_identified[j])
      fit.result.estimate[j] = s.direction[j] > 0.0 ? std::numeric_limits<double>::infinity()
                               : s.direction[j] < 0.0 ? -std::numeric_limits<double>::infinity()
                                                      : none;
    else
      fit.result.estimate[j] = refit.beta[j] + (shifted ? fit.result.shift[j] : 0.0);
  }
  fit.result.errors = std::move(errors);
  // The summary has to describe the refit, since the finite coefficients now come from it; `rows`
  // counts each row left once, without its repeats.
  if (fit.result.glm) {
    glm_summary& g = *fit.result.glm;
    g.iterations = refit.iterations;
    g.converged = refit.converged;
    g.boundary = refit.boundary;
    g.deviance = refit.deviance;
    g.rows = static_cast<long long>(left.size());
    g.rank = rank_of(aliased);
  }
  fit.separation = rows_text(fit, rows) + " are separated: " + separated_rows + " of them by " +
                   (columns.empty() ? unidentified : columns) + "; not identified: " + unidentified +
                   ", the others are those of the fit of the " + std::to_string(left.size()) +
                   " rows left without them";
  fit.failure = "separation";
}

