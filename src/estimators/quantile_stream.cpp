/*
 * Fits a linear quantile regression to rows that are read in passes and not held in memory, and
 * works out the coefficients' standard errors the same way. A quantile_steps object holds the
 * state of the fit and names the next kind of pass; the pass sums what that step needs over the
 * units, and the step then moves the state on. Coefficients, mu and direction therefore stay fixed
 * while a pass runs. The errors rerun the whole fit at shifted quantiles, then make one more pass.
 * Both entry points set a non-dropping aliasing rule before their first pass, because the Gram
 * work reads the current rule when it is built.
 */
#include "estimators/quantile_stream.h"

#include <mutex>
#include <string>
#include <vector>

#include "estimators/stream_steps.h"
#include "numerics/least_squares.h"

namespace {

// What the start pass sums besides its Gram sums: sum y, sum y^2 and the rows.
enum start_sum { response_sum, square_sum, weight_sum, start_sums };

// Only the data set is handed over, without the unit's offset, so a stream's offset plays no part
// in these fits.
double fitted_value(const the_Data& data, int i, const std::vector<double>& beta)
{
  return linear_predictor({&data}, i, beta);
}

// The candidates of every process of a fit across processes (row_stream::gather),
// merged: each one's |r|, row number, x~, y and w as doubles.
basis_candidates across_processes(const row_stream& stream, const basis_candidates& mine, int m)
{
  // A record is m + 4 doubles: size, row, the m entries of x~, y, w. A row number survives the
  // trip through double exactly up to 2^53.
  std::vector<double> flat;
  for (const basis_row& r : mine.rows()) {
    flat.push_back(r.size);
    flat.push_back(static_cast<double>(r.row));
    flat.insert(flat.end(), r.x.begin(), r.x.end());
    flat.push_back(r.y);
    flat.push_back(r.w);
  }
  const std::vector<double> all = stream.gather(std::move(flat));
  basis_candidates merged(m);
  const std::size_t width = static_cast<std::size_t>(m) + 4;
  // The predictors start at at + 3, past the leading 1 of x~, since offer takes the m - 1
  // predictors alone. With m = 3 a record has 7 doubles: x~ at 2 to 4, y at 5, w at 6.
  for (std::size_t at = 0; at + width <= all.size(); at += width)
    merged.offer(all[at], static_cast<std::int64_t>(all[at + 1]), all.data() + at + 3, m - 1, all[at + 2 + m],
                 all[at + 3 + m]);
  return merged;
}

}  // namespace

stream_quantile_fit fit_quantile_over_stream(row_stream& stream, const quantile_control& control)
{
  // Sums of the columns themselves, solved as specified: the steps read their Gram sums.
  const aliasing_rule as_specified(false);
  const int p = stream.p();
  quantile_steps steps(control, p);
  stream_quantile_fit result;
  for (int pass = 1; steps.running(); ++pass) {
    const std::string name = "quantile step " + std::to_string(pass);
    const std::vector<double>& beta = steps.beta();
    switch (steps.next()) {
      case quantile_steps::pass_kind::start: {
        stream_gram gram = gram_of_stream(
            stream, "quantile start", start_sums,
            [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>&, double* sums) {
              const the_Data& data = *unit.rows;
              for (int i = 0; i < data.n; ++i) {
                // The working vector is left empty here, which makes the Gram work use y itself as
                // the response.
                factor[i] = 1.0;
                sums[response_sum] += data.y[i];
                sums[square_sum] += data.y[i] * data.y[i];
                sums[weight_sum] += 1.0;
              }
            });
        result.rows = gram.rows;
        steps.started(gram.XtX, gram.Xty, gram.sums[response_sum], gram.sums[square_sum], gram.sums[weight_sum]);
        break;
      }
      case quantile_steps::pass_kind::newton: {
        const double mu = steps.mu();
        basis_candidates candidates(steps.basis_size());
        std::mutex merging;
        const bool searching = steps.searching();
        const std::vector<double>&from = steps.from(), &d = steps.direction();
        stream_gram gram = gram_of_stream(
            stream, name, 1 + (searching ? line_points + 1 : 0),
            [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>& working, double* sums) {
              const the_Data& data = *unit.rows;
              // Sizing this vector makes the Gram work take the working responses in place of y.
              working.resize(static_cast<std::size_t>(data.n));
              // Units are mapped by several workers at once and candidates is shared among them,
              // so each unit collects its own without a lock and merges once at its end.
              basis_candidates mine(steps.basis_size());
              for (int i = 0; i < data.n; ++i) {
                const double f = fitted_value(data, i, beta);
                const barrier_terms t = barrier_row_of(data.y[i], f, 1.0, mu, control.tau);
                factor[i] = t.weight;
                working[i] = t.working;
                sums[0] += t.loss;
                const double size = std::fabs(data.y[i] - f);
                // The number within the stream, not the unit: the check pass asks in_basis with
                // the same numbering.
                const std::int64_t row = unit.first_row + i;
                if (mine.wants(size, row))
                  mine.offer(size, row, data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol, p,
                             data.y[i], 1.0);
              }
              if (searching)
                for (int i = 0; i < data.n; ++i) {
                  // The predictor is linear in the coefficients, so two products per row serve
                  // every trial step: with f = 2 and along = 0.5, a step of 0.4 gives 2.2.
                  const double f = fitted_value(data, i, from), along = fitted_value(data, i, d);
                  for (int j = 0; j <= line_points; ++j)
                    sums[1 + j] += barrier_of(data.y[i], f + line_step(j) * along, 1.0, mu, control.tau);
                }
              const std::lock_guard<std::mutex> lock(merging);
              candidates.merge(mine);
            });
        // Slot 0 is the loss; the rest are the barrier at each trial step, empty when no search is
        // on.
        const std::vector<double> barrier(gram.sums.begin() + 1, gram.sums.end());
        steps.newton(gram.XtX, gram.Xty, gram.sums[0], across_processes(stream, candidates, p + 1), barrier);
        break;
      }
      case quantile_steps::pass_kind::check: {
        // g over the rows not in the basis (p+1 sums), then the check loss.
        const stream_sums sums = sums_of_units(stream, name, p + 2, [&](const row_unit& unit, double* into) {
          const the_Data& data = *unit.rows;
          const double* x = data.X.entries.data();
          for (int i = 0; i < data.n; ++i) {
            const double r = data.y[i] - fitted_value(data, i, beta);
            // With tau = 0.25, a residual of -2 has slope -0.75 and adds 1.5 to the loss, while +2
            // has slope 0.25 and adds 0.5. A residual of exactly 0 takes slope tau.
            const double slope = control.tau - (r < 0.0 ? 1.0 : 0.0);
            into[p + 1] += r * slope;
            // The loss is added before this test because it covers every row; only g leaves the
            // basis rows out.
            if (steps.in_basis(unit.first_row + i)) continue;
            into[0] += slope;
            for (int j = 0; j < p; ++j) into[j + 1] += slope * x[static_cast<std::size_t>(i) * data.X.ncol + j];
          }
        });
        const std::vector<double> g(sums.sums.begin(), sums.sums.begin() + p + 1);
        steps.checked(g, sums.sums[p + 1]);
        break;
      }
    }
  }
  result.fit = std::move(steps.fit);
  return result;
}

coefficient_errors quantile_errors_over_stream(row_stream& stream, const quantile_control& control, std::int64_t rows)
{
  // Sums of the columns themselves, solved as specified: the steps read their Gram sums.
  const aliasing_rule as_specified(false);
  // Each call of the lambda is a complete fit with all its passes over the stream; only tau
  // differs from the caller's control. The row count is taken from the caller, not counted here,
  // and also enters the final errors.
  const bandwidth_fits fits = fits_about(control.tau, static_cast<double>(rows), [&](double tau) {
    quantile_control at = control;
    at.tau = tau;
    return fit_quantile_over_stream(stream, at).fit.beta;
  });
  const double h = fits.h;
  const std::vector<double>& spread = fits.spread;
  // X~'FX~ as the Gram sums, X~'X~ beside them: its lower triangle, row after row, as further sums.
  const int m = stream.p() + 1;
  // For m = 3 this is 6 sums, in the order (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
  const int width = m * (m + 1) / 2;
  stream_gram gram = gram_of_stream(
      stream, "quantile errors", width,
      [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>&, double* sums) {
        const the_Data& data = *unit.rows;
        std::vector<double> x(static_cast<std::size_t>(m));
        for (int i = 0; i < data.n; ++i) {
          // The density is the row's weight in the Gram sums, which gives X~'FX~; the products
          // summed below stay unweighted.
          factor[i] = local_density(fitted_value(data, i, spread), h);
          x[0] = 1.0;
          for (int j = 1; j < m; ++j) x[j] = data.X.entries[static_cast<std::size_t>(i) * data.X.ncol + j - 1];
          int at = 0;
          for (int a = 0; a < m; ++a)
            for (int b = 0; b <= a; ++b) sums[at++] += x[a] * x[b];
        }
      });
  the_Matrix XtX;
  XtX.init(m, m);
  // Unpacks in the same a, b order as the pass packed, so the two loops must change together. Only
  // the lower triangle is written.
  int at = 0;
  for (int a = 0; a < m; ++a)
    for (int b = 0; b <= a; ++b) XtX.entries[static_cast<std::size_t>(a) * m + b] = gram.sums[at++];
  return local_density_errors(gram.XtX, XtX, control.tau, rows);
}
