/*
 * Fits a quantile regression as a small state machine. fit_quantile asks quantile_steps which pass
 * comes next and at which beta, sums over the rows, and hands the sums to started, newton or
 * checked, which alone move beta and mu and choose the next pass. One start pass leads to Newton
 * passes; a centred one with a small gap may ask for a check pass, which either ends the fit at a
 * vertex or returns to Newton passes. The functions at the end turn fits at two neighbouring taus
 * into a local density and standard errors.
 */
#include "models/quantile_solver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "numerics/bytes.h"
#include "numerics/distributions.h"
#include "numerics/interruption.h"
#include "numerics/least_squares.h"
#include "numerics/shares.h"

namespace {

// Fixed rather than derived from the thread count: the barrier's partial sums break at these
// boundaries, so their rounding depends on this number and not on the threads.
constexpr std::size_t quantile_chunk_rows = 8192;

// Ties in size fall to the row number, so distinct rows have one strict order and the kept set
// can't depend on arrival.
bool before(const basis_row& a, const basis_row& b) { return a.size < b.size || (a.size == b.size && a.row < b.row); }

// The solution of the m x m system A b = c (A row after row; its transpose when
// `transposed`) by Gaussian elimination with partial pivoting; empty when a pivot is 0.
std::vector<double> solve_square(std::vector<double> A, std::vector<double> c, bool transposed)
{
  const std::size_t m = c.size();
  if (transposed)
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = i + 1; j < m; ++j) std::swap(A[i * m + j], A[j * m + i]);
  for (std::size_t col = 0; col < m; ++col) {
    std::size_t pivot = col;
    for (std::size_t i = col + 1; i < m; ++i)
      if (std::fabs(A[i * m + col]) > std::fabs(A[pivot * m + col])) pivot = i;
    // A NaN pivot passes this test, but it spreads into b and the finiteness check at the end
    // returns empty for it.
    if (A[pivot * m + col] == 0.0) return {};
    if (pivot != col) {
      for (std::size_t j = 0; j < m; ++j) std::swap(A[col * m + j], A[pivot * m + j]);
      std::swap(c[col], c[pivot]);
    }
    for (std::size_t i = col + 1; i < m; ++i) {
      const double f = A[i * m + col] / A[col * m + col];
      for (std::size_t j = col; j < m; ++j) A[i * m + j] -= f * A[col * m + j];
      c[i] -= f * c[col];
    }
  }
  std::vector<double> b(m);
  for (std::size_t i = m; i-- > 0;) {
    double s = c[i];
    for (std::size_t j = i + 1; j < m; ++j) s -= A[i * m + j] * b[j];
    b[i] = s / A[i * m + i];
  }
  // A nearly singular system can overflow without meeting an exact zero pivot; callers see the
  // same empty result for both.
  for (double v : b)
    if (!std::isfinite(v)) return {};
  return b;
}

bool all_finite(const std::vector<double>& values)
{
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// d'Hd from H's lower triangle.
double quadratic_form(const the_Matrix& H, const std::vector<double>& d)
{
  const std::size_t m = d.size();
  double s = 0.0;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) {
      // Only entries with row >= column are read, so (i, j) above the diagonal is fetched from its
      // mirror.
      const std::size_t a = std::max(i, j), b = std::min(i, j);
      s += d[i] * H.entries[a * m + b] * d[j];
    }
  return s;
}

}  // namespace

bool basis_candidates::wants(double size, std::int64_t row) const
{
  // Below m_ rows anything is wanted; after that a row must beat the last, worst one. m_ must be
  // positive here, as back() needs a row; offer tests that first.
  if (rows_.size() < m_) return true;
  basis_row probe;
  probe.size = size;
  probe.row = row;
  return before(probe, rows_.back());
}

void basis_candidates::offer(double size, std::int64_t row, const double* x, int p, double y, double w)
{
  // size == size fails for NaN, which has no place in the sorted order and would upset the binary
  // search.
  if (m_ == 0 || !(size == size) || !wants(size, row)) return;
  basis_row r;
  r.size = size;
  r.row = row;
  r.x.resize(static_cast<std::size_t>(p) + 1);
  r.x[0] = 1.0;
  for (int j = 0; j < p; ++j) r.x[j + 1] = x[j];
  r.y = y;
  r.w = w;
  // Kept sorted: the worst last, so that wants() reads it.
  rows_.insert(std::upper_bound(rows_.begin(), rows_.end(), r, before), std::move(r));
  prune();
}

void basis_candidates::merge(const basis_candidates& other)
{
  // The list may outgrow m_ inside this loop, so wants compares with a looser worst row and admits
  // some extras; the final prune drops them, leaving the same set.
  for (const basis_row& r : other.rows_)
    if (wants(r.size, r.row)) rows_.insert(std::upper_bound(rows_.begin(), rows_.end(), r, before), r);
  prune();
}

void basis_candidates::prune()
{
  // The list is sorted, so cutting its tail removes the worst rows.
  if (rows_.size() > m_) rows_.resize(m_);
}

std::vector<basis_row> basis_candidates::rows() const { return rows_; }

// With r = 3, mu = 2, w = 1 and tau = 0.5: s = 5, plus = 8, u = 6, slope = 0.5 - 2/6 = 1/6,
// curvature = 2 * 4 / (5 * 36) = 0.0444, so the working response is fitted + 3.75 and the check
// loss is 1.5.
barrier_terms barrier_row_of(double y, double fitted, double w, double mu, double tau)
{
  const double r = y - fitted;
  const double s = std::sqrt(r * r + 4.0 * (mu * mu));
  // s + r and s - r, the one that cancels taken as 4 mu^2 over the other.
  const double plus = r >= 0.0 ? s + r : 4.0 * (mu * mu) / (s - r);
  const double u = mu + plus / 2.0;
  const double slope = tau - mu / u;
  // plus / 2 stands for u - mu; subtracting mu from u again would lose digits when r is very
  // negative.
  const double curvature = mu * (plus / 2.0) / (s * (u * u));
  return {w * curvature, fitted + slope / curvature, w * (r * (tau - (r < 0.0 ? 1.0 : 0.0)))};
}

double barrier_of(double y, double fitted, double w, double mu, double tau)
{
  const double r = y - fitted;
  const double s = std::sqrt(r * r + 4.0 * (mu * mu));
  const double plus = r >= 0.0 ? s + r : 4.0 * (mu * mu) / (s - r);
  // The mirror of plus: whichever of s + r and s - r would cancel comes from the product (s + r)(s
  // - r) = 4 mu^2. For r = 3, mu = 2 that gives minus = 16 / 8 = 2 and v = 3, so u - v is r again.
  const double minus = r > 0.0 ? 4.0 * (mu * mu) / (s + r) : s - r;
  const double u = mu + plus / 2.0, v = mu + minus / 2.0;
  return w * (tau * u + (1.0 - tau) * v - mu * std::log(u * v));
}

bool quantile_steps::in_basis(std::int64_t row) const
{
  for (const basis_row& b : basis_)
    if (b.row == row) return true;
  return false;
}

// Takes the least-squares solution as the first beta and sets the first mu. If the equations have
// no finite solution the fit ends here, with loss and gap still NaN.
void quantile_steps::started(the_Matrix& XtWX, std::vector<double>& XtWy, double wy, double wyy, double weight_total)
{
  ++fit.passes;
  weight_total_ = weight_total;
  fit.beta = solve_normal_equations(XtWX, XtWy);
  if (!all_finite(fit.beta)) {
    fit.singular = true;
    return stop();
  }
  // The responses' spread, the scale of the least-squares residuals and above.
  const double mean = wy / weight_total;
  // Rounding can bring the variance of nearly constant responses below 0, hence the max.
  mu_ = std::sqrt(std::max(wyy / weight_total - mean * mean, 0.0));
  // Constant responses give 0, yet later steps divide by mu and take logarithms that need it
  // positive. The negated test catches NaN too.
  if (!(mu_ > 0.0)) mu_ = DBL_MIN;
  // The intercept moved to the tau-quantile of normal residuals of that spread: nearer
  // the barrier's minimiser than the mean's.
  fit.beta[0] += mu_ * normal_quantile(control_.tau);
  next_ = pass_kind::newton;
}

// First settles a pending line search, then solves for the Newton step and measures how far beta
// is from the central path. From that it chooses one of four ways on: a vertex check, a stop, a
// step with a smaller mu, or a step to be searched at the same mu.
void quantile_steps::newton(the_Matrix& XtWX, std::vector<double>& Xtz, double loss, const basis_candidates& candidates,
                            const std::vector<double>& barrier)
{
  ask_keep_going(control_.keep_going);
  ++fit.passes;
  if (searching()) {
    // The largest step of the least barrier; none (t = 0) when no step lowers it, where
    // the equations can take the fit no further.
    int best = line_points;
    // Starting from t = 0 with a strict comparison, a step is taken only if it lowers the barrier;
    // a NaN sum compares false and is never chosen.
    for (int j = 0; j < line_points; ++j)
      if (barrier[j] < barrier[best]) best = j;
    if (best == line_points) return stop();
    if (best != 0) {
      // For best = 2 the fit goes to from + d/4. This pass's sums belong to the full step, so they
      // are discarded; with direction_ empty the next pass sums at the new beta without searching.
      const double t = line_step(best);
      for (std::size_t j = 0; j < direction_.size(); ++j) fit.beta[j] = from_[j] + t * direction_[j];
      from_.clear();
      direction_.clear();
      return;
    }
    // The full step won, and the sums were made there, so this same pass goes on to the next step.
    from_.clear();
    direction_.clear();
  }
  fit.loss = loss;
  const double gap = 2.0 * mu_ * weight_total_;
  fit.gap = gap;
  the_Matrix H;
  const std::vector<double> newton_beta = solve_normal_equations(XtWX, Xtz, &H);
  if (!all_finite(newton_beta)) {
    // Equations too ill-conditioned to step: the last beta stands, within its gap.
    fit.singular = fit.iterations == 0;
    return stop();
  }
  std::vector<double> d(newton_beta.size());
  for (std::size_t j = 0; j < d.size(); ++j) d[j] = newton_beta[j] - fit.beta[j];
  // Rounding can make the quadratic form slightly negative, hence the max before the root.
  const double lambda = std::sqrt(std::max(quadratic_form(H, d), 0.0) / mu_);
  const bool centred = lambda <= 0.5;
  // With the default vertex_gap and a loss of 100, a vertex is tried once the gap is at most 0.1.
  if (centred && gap <= control_.vertex_gap * std::fabs(loss)) {
    // Try the vertex of the rows nearest the fit before stepping on.
    basis_ = candidates.rows();
    // There are fewer candidates when there are fewer than p + 1 rows or too many residuals are
    // NaN; the ordinary step then follows, as it does when the basis rows are singular.
    if (static_cast<int>(basis_.size()) == p_ + 1) {
      const std::size_t m = basis_.size();
      std::vector<double> A(m * m), c(m);
      for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) A[i * m + j] = basis_[i].x[j];
        c[i] = basis_[i].y;
      }
      vertex_beta_ = solve_square(A, c, false);
      if (!vertex_beta_.empty()) {
        // beta() now gives vertex_beta_, while fit.beta keeps the interior point to resume from if
        // the check fails.
        next_ = pass_kind::check;
        return;
      }
    }
  }
  // Stopping before the step leaves fit.beta as the point where this loss and gap were measured.
  if (fit.iterations >= control_.max_iterations || (centred && gap <= control_.gap * std::fabs(loss))) return stop();
  ++fit.iterations;
  if (centred) {
    fit.beta = newton_beta;
    // direction_ is empty here, so the next pass accepts the step unsearched. Only centred points
    // lower mu.
    mu_ /= 10.0;
  } else {
    // mu stays the same, so the barrier sums at from_ and along direction_ are comparable in the
    // next pass.
    from_ = fit.beta;
    direction_ = std::move(d);
    fit.beta = newton_beta;
  }
}

// Solves for the basis rows' dual values and accepts the vertex if each lies in its interval. For
// tau = 0.25 and w = 2 that is [-1.5, 0.5].
void quantile_steps::checked(const std::vector<double>& g, double loss)
{
  ++fit.passes;
  const std::size_t m = basis_.size();
  std::vector<double> A(m * m), minus_g(m);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) A[i * m + j] = basis_[i].x[j];
    minus_g[i] = -g[i];
  }
  // X~_h' d = -g: d_i the basis row i's share of the subgradient.
  const std::vector<double> dual = solve_square(A, minus_g, true);
  bool optimal = !dual.empty();
  for (std::size_t i = 0; optimal && i < m; ++i) {
    // The slack is relative to the row's weight, so a dual value on the edge of its interval isn't
    // rejected for rounding alone.
    const double w = basis_[i].w, slack = 1e-9 * w;
    if (dual[i] < (control_.tau - 1.0) * w - slack || dual[i] > control_.tau * w + slack) optimal = false;
  }
  next_ = pass_kind::newton;
  if (optimal) {
    fit.beta = vertex_beta_;
    fit.loss = loss;
    fit.gap = 0.0;
    fit.vertex = true;
    fit.basis.clear();
    for (const basis_row& b : basis_) fit.basis.push_back(b.row);
    // The basis was in order of residual size; it is reported by row number.
    std::sort(fit.basis.begin(), fit.basis.end());
    return stop();
  }
  basis_.clear();
  // On from the interior point, a centred step further in.
  if (fit.iterations >= control_.max_iterations) return stop();
  // fit.beta hasn't moved since the last Newton pass and no iteration is counted; only mu, and
  // with it the gap, shrinks tenfold.
  mu_ /= 10.0;
}

quantile_fit fit_quantile(const glm_rows& rows, const quantile_control& control, int threads)
{
  // Sums of the columns themselves, solved as specified: the steps read their Gram sums.
  const aliasing_rule as_specified(false);
  const the_Data& data = *rows.data;
  const auto n = static_cast<std::size_t>(data.n);
  const int p = data.p;
  const double* x = data.X.entries.data();
  const auto ncol = static_cast<std::size_t>(data.X.ncol);
  std::vector<double> weight(n), working(n), terms(n), size(n);
  const auto prior = [&](std::size_t i) { return rows.prior_weights ? rows.prior_weights[i] : 1.0; };
  // The rows of x hold no intercept column, so beta[0] is added apart and slope j is beta[j + 1].
  const auto fitted = [&](std::size_t i, const std::vector<double>& beta) {
    double eta = beta[0];
    for (int j = 0; j < p; ++j) eta += x[i * ncol + j] * beta[j + 1];
    return eta;
  };
  // Threads fill per-row arrays and one loop adds them, so the total's rounding doesn't depend on
  // the thread count.
  const auto sum_in_order = [](const std::vector<double>& v) {
    double s = 0.0;
    for (double e : v) s += e;
    return s;
  };
  quantile_steps steps(control, p);
  the_Matrix XtWX;
  std::vector<double> Xtz;
  while (steps.running()) {
    // Fetched anew for each pass, since beta() switches between two vectors as the pass kind
    // changes.
    const std::vector<double>& beta = steps.beta();
    switch (steps.next()) {
      case quantile_steps::pass_kind::start: {
        double wy = 0.0, wyy = 0.0, total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          weight[i] = prior(i);
          wy += weight[i] * data.y[i];
          wyy += weight[i] * (data.y[i] * data.y[i]);
          total += weight[i];
        }
        XtWX.init(p + 1, p + 1);
        Xtz.assign(static_cast<std::size_t>(p) + 1, 0.0);
        accumulate_gram_every_row(data, working_rows{weight.data(), data.y.data()}, XtWX, Xtz, threads);
        steps.started(XtWX, Xtz, wy, wyy, total);
        break;
      }
      case quantile_steps::pass_kind::newton: {
        const double mu = steps.mu();
        run_in_chunks(n, threads, quantile_chunk_rows, [&](int, std::size_t first, std::size_t last) {
          for (std::size_t i = first; i < last; ++i) {
            const double f = fitted(i, beta);
            const barrier_terms t = barrier_row_of(data.y[i], f, prior(i), mu, control.tau);
            weight[i] = t.weight;
            working[i] = t.working;
            terms[i] = t.loss;
            size[i] = std::fabs(data.y[i] - f);
          }
        });
        basis_candidates candidates(steps.basis_size());
        for (std::size_t i = 0; i < n; ++i)
          if (candidates.wants(size[i], static_cast<std::int64_t>(i)))
            candidates.offer(size[i], static_cast<std::int64_t>(i), x + i * ncol, p, data.y[i], prior(i));
        XtWX.init(p + 1, p + 1);
        Xtz.assign(static_cast<std::size_t>(p) + 1, 0.0);
        accumulate_gram_every_row(data, working_rows{weight.data(), working.data()}, XtWX, Xtz, threads);
        std::vector<double> barrier;
        if (steps.searching()) {
          // Each chunk's sums in row order, the chunks' added in order: the same bits on any threads.
          const std::vector<double>&from = steps.from(), &d = steps.direction();
          // Rounded up: 20000 rows make 3 chunks, the last of 3616 rows.
          const std::size_t chunks = (n + quantile_chunk_rows - 1) / quantile_chunk_rows;
          constexpr std::size_t width = line_points + 1;
          std::vector<double> partial(chunks * width, 0.0);
          run_in_chunks(n, threads, quantile_chunk_rows, [&](int, std::size_t first, std::size_t last) {
            // The chunk's own block of sums, found from its first row: 16384 / 8192 = 2 starts at
            // entry 34. This needs chunks to start at multiples of quantile_chunk_rows.
            double* sums = partial.data() + (first / quantile_chunk_rows) * width;
            for (std::size_t i = first; i < last; ++i) {
              // The fitted value is linear in t, so two products per row serve all the trial
              // steps.
              const double f = fitted(i, from), along = fitted(i, d);
              for (std::size_t j = 0; j < width; ++j)
                sums[j] += barrier_of(data.y[i], f + line_step(static_cast<int>(j)) * along, prior(i), mu, control.tau);
            }
          });
          barrier.assign(width, 0.0);
          for (std::size_t c = 0; c < chunks; ++c)
            for (std::size_t j = 0; j < width; ++j) barrier[j] += partial[c * width + j];
        }
        steps.newton(XtWX, Xtz, sum_in_order(terms), candidates, barrier);
        break;
      }
      case quantile_steps::pass_kind::check: {
        // Each row's slope w (tau - 1(r < 0)) into `weight`, 0 for a basis row; then g in row order.
        run_in_chunks(n, threads, quantile_chunk_rows, [&](int, std::size_t first, std::size_t last) {
          for (std::size_t i = first; i < last; ++i) {
            const double r = data.y[i] - fitted(i, beta);
            // The loss covers basis rows too, unlike g below.
            terms[i] = prior(i) * (r * (control.tau - (r < 0.0 ? 1.0 : 0.0)));
            weight[i] = prior(i) * (control.tau - (r < 0.0 ? 1.0 : 0.0));
          }
        });
        std::vector<double> g(static_cast<std::size_t>(p) + 1, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
          // A basis row's residual is 0 up to rounding, so its sign means nothing; its share of
          // the subgradient is what checked solves for.
          if (steps.in_basis(static_cast<std::int64_t>(i))) continue;
          g[0] += weight[i];
          for (int j = 0; j < p; ++j) g[j + 1] += weight[i] * x[i * ncol + j];
        }
        steps.checked(g, sum_in_order(terms));
        break;
      }
    }
  }
  // fit is a member, so without the move its vectors would be copied.
  return std::move(steps.fit);
}

// bandwidth stays NaN here, as the fit itself makes no errors.
quantile_summary summary_of(const quantile_fit& fit, double tau)
{
  quantile_summary s;
  s.tau = tau;
  s.loss = fit.loss;
  s.vertex = fit.vertex;
  s.gap = fit.gap;
  s.iterations = fit.iterations;
  s.passes = fit.passes;
  return s;
}

// The four are weight, working, terms and size in fit_quantile; the count must follow them.
std::int64_t quantile_bytes(std::int64_t rows) { return 4 * bytes_of_doubles(rows); }

// At tau = 0.5 and n = 1000, z is 0 and h = 0.1 * 1.566 * 0.620, about 0.097. tau must lie
// strictly inside (0, 1), or no halving could bring both ends within it.
double hall_sheather_bandwidth(double tau, double n)
{
  const double z = normal_quantile(tau);
  const double density = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
  const double z_alpha = normal_quantile(0.975);
  double h = std::pow(n, -1.0 / 3.0) * std::pow(z_alpha, 2.0 / 3.0) *
             std::pow(1.5 * (density * density) / (2.0 * (z * z) + 1.0), 1.0 / 3.0);
  while (tau - h <= 0.0 || tau + h >= 1.0) h /= 2.0;
  return h;
}

double local_density(double spread, double h)
{
  const double eps = std::pow(DBL_EPSILON, 2.0 / 3.0);
  // A spread of 0.5 with h = 0.1 gives 0.4. Where the two fits cross, the spread is negative and
  // the row gets weight 0.
  return std::max(0.0, (2.0 * h) / (spread - eps));
}

// Costs two whole fits, one on each side of tau; both must return coefficients in the same order,
// as they are subtracted entry by entry.
bandwidth_fits fits_about(double tau, double n, const std::function<std::vector<double>(double tau)>& fit_at)
{
  bandwidth_fits fits{hall_sheather_bandwidth(tau, n), {}};
  const std::vector<double> high = fit_at(tau + fits.h), low = fit_at(tau - fits.h);
  fits.spread.resize(high.size());
  for (std::size_t j = 0; j < high.size(); ++j) fits.spread[j] = high[j] - low[j];
  return fits;
}

coefficient_errors local_density_errors(const the_Matrix& XtFX, const the_Matrix& XtX, double tau, std::int64_t rows)
{
  coefficient_errors errors = sandwich_of(XtFX, XtX);
  // The scaling, 0.25 at the median, comes before the errors are taken from the covariance.
  for (double& v : errors.covariance.entries) v *= tau * (1.0 - tau);
  errors_from_covariance(errors);
  // XtX has p + 1 rows, the intercept's included, which gives n - p - 1.
  errors.degrees_of_freedom = static_cast<double>(rows - XtX.nrow);
  return errors;
}

