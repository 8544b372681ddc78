/*
 * Fits a regression on a flagged subset of rows, either from a data set in memory or from a row
 * stream. In memory, the flags choose the rows; they then go either through Gram sums and the
 * normal equations or, when the model asks for IRLS, through fit_glm. The error, status and
 * summary methods read what the fit left behind, so a fit must come first. On a stream, two local
 * estimators are run by timed_fit: one makes passes over all rows, the other keeps k rows and
 * hands them to the in-memory class.
 */
#include "estimators/UNIFORM_algorithm.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "estimators/method_table.h"
#include "estimators/stream_solver.h"
#include "estimators/stream_steps.h"
#include "numerics/bytes.h"
#include "models/solver.h"
#include "numerics/least_squares.h"

// The flags are sized to data->n here and not resized later. A thread count of 0 or less becomes
// 1.
UNIFORM_algorithm::UNIFORM_algorithm(the_Data* data, int k_rows, rand_stream& draws, int fit_threads,
                                     glm_model fitted_model)
    : selected(data->n, false),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      stream(&draws),
      threads(std::max(fit_threads, 1)),
      model(fitted_model)
{
}

std::uint64_t UNIFORM_algorithm::shared_draws(int rows, int) { return shuffle_draws(rows); }

std::int64_t UNIFORM_algorithm::scratch_bytes(int rows, int, int) { return bytes_of_ints(rows) + bytes_of_flags(rows); }

std::int64_t UNIFORM_algorithm::full_scratch_bytes(int rows, int, int) { return bytes_of_flags(rows); }

std::int64_t UNIFORM_algorithm::glm_scratch_bytes(int rows, int p, int k)
{
  // A k above the row count is charged as the row count: k = 500 on 200 rows counts 200. At k =
  // rows the estimate still includes a gathered copy, although fit_glm then fits the data set
  // directly.
  const std::int64_t drawn = std::min(k, rows);
  return scratch_bytes(rows, p, k) + bytes_of_data_set(drawn, p) + irls_bytes(drawn);
}

std::int64_t UNIFORM_algorithm::full_glm_scratch_bytes(int rows, int, int)
{
  return bytes_of_flags(rows) + irls_bytes(rows);
}

void UNIFORM_algorithm::select()
{
  // A larger k would make the loop below read past the n entries of the permutation.
  STUDY_CHECK(k <= n);
  permutation = shuffled_indices(n, *stream);
  // The permutation's entries are distinct, so this sets exactly k flags provided all were false
  // on entry; earlier flags are not cleared.
  for (int t = 0; t < k; ++t) selected[permutation[t]] = true;
}

void UNIFORM_algorithm::compute() { compute_gram(*data_set, selected, XtX, Xty); }

std::vector<double> UNIFORM_algorithm::solve() { return solve_normal_equations(XtX, Xty, &fitted_gram); }

std::vector<double> UNIFORM_algorithm::fit_glm()
{
  // This is the choice for k = n, replaced below when rows are gathered. In that case fitted_rows
  // points into this object's own subsample and subsample_offset, so they must stay in place and
  // unchanged while errors or the summary are still to be read.
  fitted_rows = {data_set, model.offset, nullptr};
  if (k < n) {
    std::vector<int> rows;
    rows.reserve(k);
    // Scanning the flags gives ascending row order whatever the draw order: a permutation starting
    // 7, 2, 5 with k = 3 gathers rows 2, 5, 7, and subsample_offset[0] is then the offset of row
    // 2.
    for (int i = 0; i < n; ++i)
      if (selected[i]) rows.push_back(i);
    subsample = gather_rows(*data_set, rows);
    if (model.offset) {
      subsample_offset.resize(rows.size());
      for (std::size_t t = 0; t < rows.size(); ++t) subsample_offset[t] = model.offset[rows[t]];
    }
    fitted_rows = {&subsample, model.offset ? subsample_offset.data() : nullptr, nullptr};
  }
  glm = fit_irls(fitted_rows, *model.family, model.control, threads);
  return glm.beta;
}

std::vector<double> UNIFORM_algorithm::Execute()
{
  // Selection comes before the choice of solver, so both kinds of fit take the same draws from the
  // shared stream and see the same rows.
  select();
  if (model.by_irls()) return fit_glm();
  compute();
  return solve();
}

std::vector<double> UNIFORM_algorithm::Execute_full()
{
  std::vector<double> beta = fit_first_k();
  // Must follow the fit, because fit_glm sets fitted_rows. The leading :: reaches the free
  // function, which the member of the same name would otherwise hide.
  if (model.by_irls()) null_deviance = ::null_deviance(fitted_rows, *model.family, model.control, threads);
  return beta;
}

std::vector<double> UNIFORM_algorithm::fit_first_k()
{
  STUDY_CHECK(k <= n);
  std::fill(selected.begin(), selected.begin() + k, true);
  if (model.by_irls()) return fit_glm();
  if (k < n) {
    compute();
  } else {
    // Every row is flagged: the same sums, shared out over the fit's threads.
    XtX.init(p + 1, p + 1);
    Xty.assign(p + 1, 0.0);
    accumulate_gram_every_row(*data_set, unit_rows{}, XtX, Xty, threads);
  }
  return solve();
}

coefficient_errors UNIFORM_algorithm::robust_errors(const std::vector<double>& beta)
{
  // The sandwich of an unweighted fit times n/(n - rank), as HC1 for least squares.
  if (model.by_irls())
    return glm_hc1_of(glm_sandwich_errors(fitted_rows, *model.family, glm, threads), fitted_rows.data->n,
                  rank_of(aliased_under_rule(glm.information)));
  return ::robust_errors(*data_set, n, [&](int i) { return selected[i]; }, beta, fitted_gram);
}

// The least-squares branch uses fitted_gram because solve has overwritten XtX by this point.
coefficient_errors UNIFORM_algorithm::standard_errors(const std::vector<double>& beta)
{
  if (model.by_irls()) return glm_information_errors(glm);
  return ordinary_errors(*data_set, n, [&](int i) { return selected[i]; }, unit_rows{}, beta, fitted_gram);
}

int UNIFORM_algorithm::rows_used() const { return static_cast<int>(std::count(selected.begin(), selected.end(), true)); }

fit_status UNIFORM_algorithm::status() const
{
  if (model.by_irls()) return status_of(glm);
  return fit_status::fitted;
}

// The row count comes from fitted_rows, so it is the subsample's size when k < n. The null
// deviance stays NaN unless Execute_full made the fit.
std::optional<glm_summary> UNIFORM_algorithm::summary() const
{
  if (!model.by_irls()) return std::nullopt;
  return summary_of(glm, model, fitted_rows.data->n, null_deviance);
}

// ---- Streamed fits ----------------------------------------------------------------------

namespace {

bool by_irls(const fit_environment& environment)
{
  return fitted_by_irls(*environment.family);
}

// "full" on a stream, as an estimator of timed_fit: least squares on the Gram sums, or
// IRLS; the errors by the class's rules, each in one more pass where it needs the rows.
class full_stream_fit {
 public:
  // Stream and environment are held by reference and must outlive this object.
  full_stream_fit(row_stream& stream, const fit_environment& environment)
      : stream_(stream), environment_(environment)
  {
  }

  std::vector<double> Execute()
  {
    // irls_ is filled only on this branch; the later methods test it, not the family, to tell
    // which fit was made.
    if (by_irls(environment_)) {
      irls_ = fit_irls_over_stream(stream_, *environment_.family, environment_.irls);
      rows_ = irls_->rows;
      return irls_->fit.beta;
    }
    stream_gram gram = gram_of_stream(stream_, "Gram sums");
    rows_ = gram.rows;
    return solve_normal_equations(gram.XtX, gram.Xty, &fitted_gram_);
  }

  coefficient_errors standard_errors(const std::vector<double>& beta)
  {
    if (irls_) return glm_information_errors(irls_->fit);
    const auto squares = [&](const row_unit& unit, std::vector<double>& into) {
      for (int i = 0; i < unit.rows->n; ++i) {
        const double e = residual(*unit.rows, i, 1.0, beta);
        // Each row writes its square at its position within the unit, and the pass adds them up:
        // residuals 1, -2 and 2 give a sum of 9.
        into[static_cast<std::size_t>(i)] = e * e;
      }
    };
    const stream_sums rss = sums_of_stream(stream_, "residuals", 1, squares);
    return errors_from_residuals(fitted_gram_, rss.sums[0], rows_);
  }

  coefficient_errors robust_errors(const std::vector<double>& beta)
  {
    if (irls_) {
      const irls_fit& fit = irls_->fit;
      const model_row& family = *environment_.family;
      // The factor weights each row's contribution to the Gram sums, turning them into the
      // sandwich's meat. The last parameter is left unnamed because only XtX of the result is
      // read.
      const auto squared_scores = [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>&) {
        const glm_rows rows{unit.rows, unit.offset, nullptr};
        for (int i = 0; i < unit.rows->n; ++i) {
          const double s = score_factor(family, unit.rows->y[i], linear_predictor(rows, i, fit.beta), 1.0);
          // Squared because the meat sums s * s times the row's outer product: a score factor of
          // -3 weighs 9.
          factor[static_cast<std::size_t>(i)] = s * s;
        }
      };
      const stream_gram meat = gram_of_stream(stream_, "robust errors", squared_scores);
      return glm_hc1_of(sandwich_of(fit.information, meat.XtX), rows_, rank_of(aliased_under_rule(fit.information)));
    }
    // A constant weight of 1 leaves the squared residuals unweighted, matching the unweighted fit.
    const auto one = [](int) { return 1.0; };
    const auto squared_residuals = [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>&) {
      const meat_rows<decltype(one)> rows{unit.rows, &beta, one};
      for (int i = 0; i < unit.rows->n; ++i) factor[static_cast<std::size_t>(i)] = rows.weight(i);
    };
    const stream_gram meat = gram_of_stream(stream_, "robust errors", squared_residuals);
    // The rank, not p + 1, enters the correction, so aliased columns do not count: 1000 rows at
    // rank 4 scale by 1000/996.
    return hc1_of(sandwich_of(fitted_gram_, meat.XtX), rows_, rank_of(aliased_under_rule(fitted_gram_)));
  }

  std::int64_t rows_used() const { return rows_; }
  fit_status status() const { return irls_ ? status_of(irls_->fit) : fit_status::fitted; }
  std::optional<glm_summary> summary() const
  {
    if (!irls_) return std::nullopt;
    // No offset array is held after a streamed fit, since offsets arrive with each unit, so the
    // model passed on carries a null pointer.
    const glm_model model{environment_.family, nullptr, environment_.irls};
    return summary_of(irls_->fit, model, rows_, irls_->null_deviance);
  }

 private:
  row_stream& stream_;
  const fit_environment& environment_;
  std::optional<stream_irls_fit> irls_;
  the_Matrix fitted_gram_;
  std::int64_t rows_ = 0;
};

// "uniform" on a stream, as an estimator of timed_fit: the k rows of smallest tag
// under the fit's seed, then the class's fit of all of them.
class uniform_stream_fit {
 public:
  uniform_stream_fit(row_stream& stream, int k, const fit_environment& environment)
      : stream_(stream), k_(k), environment_(environment)
  {
  }

  std::vector<double> Execute()
  {
    tagged_rows tagged = smallest_tags(stream_, "uniform rows", environment_.seed(), k_);
    kept_ = std::move(tagged.kept);
    n_ = tagged.rows;
    const glm_model model{environment_.family, kept_.offset.empty() ? nullptr : kept_.offset.data(),
                          environment_.irls};
    // With kept_.data.n as k, every kept row is fitted, so nothing is gathered a second time.
    // process_stream() only fills the parameter: fit_first_k draws nothing from it.
    fit_.emplace(&kept_.data, kept_.data.n, process_stream(), environment_.threads, model);
    return fit_->fit_first_k();
  }

  // This and the methods below dereference fit_, so Execute must have run.
  coefficient_errors standard_errors(const std::vector<double>& beta) { return fit_->standard_errors(beta); }
  coefficient_errors robust_errors(const std::vector<double>& beta) { return fit_->robust_errors(beta); }
  std::int64_t rows_used() const { return fit_->rows_used(); }
  fit_status status() const { return fit_->status(); }
  std::optional<glm_summary> summary() const { return fit_->summary(); }
  // The kept rows, each included with probability k / n and fitted unweighted.
  drawn_rows sampled_rows() const
  {
    // Keeping 200 of 10000 rows gives 0.02 for each; before Execute n_ is 0, and the test avoids
    // dividing by it.
    const double inclusion = n_ > 0 ? static_cast<double>(kept_.rows.size()) / static_cast<double>(n_) : 0.0;
    return drawn_rows_of(kept_.rows, std::vector<double>(kept_.rows.size(), inclusion),
                         std::vector<double>(kept_.rows.size(), 1.0));
  }

 private:
  row_stream& stream_;
  const int k_;
  const fit_environment& environment_;
  kept_rows kept_;
  std::int64_t n_ = 0;  // rows of the stream; set by Execute
  // Built only once the rows are read. It points into kept_, so kept_ must not be reassigned or
  // moved while the fit is in use.
  std::optional<UNIFORM_algorithm> fit_;
};

}  // namespace

fit_result UNIFORM_algorithm::stream_full(const stream_request& request, fit_timer& timer)
{
  // The data set pointer is null because the rows come from the stream; this request carries k and
  // the environment and picks the error method.
  const fit_request as_fit{nullptr, request.k, request.environment};
  return timed_fit(as_fit, timer, &full_stream_fit::Execute,
                   as_fit.errors(&full_stream_fit::standard_errors, &full_stream_fit::robust_errors),
                   request.stream(), request.environment);
}

fit_result UNIFORM_algorithm::stream_uniform(const stream_request& request, fit_timer& timer)
{
  const fit_request as_fit{nullptr, request.k, request.environment};
  // The trailing arguments match the estimator's constructor: stream, k, environment.
  return timed_fit(as_fit, timer, &uniform_stream_fit::Execute,
                   as_fit.errors(&uniform_stream_fit::standard_errors, &uniform_stream_fit::robust_errors),
                   request.stream(), request.k, request.environment);
}

int UNIFORM_algorithm::full_stream_passes(const stream_request& request)
{
  const fit_environment& environment = request.environment;
  // Least squares needs one pass for the Gram sums and a second for either kind of errors.
  if (!by_irls(environment)) return environment.standard_errors ? 2 : 1;
  // The start, then each step's coefficients and each of its halvings.
  const int steps = std::max(environment.irls.max_iterations, 0);
  // Information-based errors come from the finished IRLS fit without a pass, so only robust ones
  // add one.
  const int robust = environment.standard_errors && environment.robust_errors ? 1 : 0;
  // An upper bound: with 25 iterations and robust errors, 1 + 25 * 26 + 1 = 652 passes. A limit of
  // 0 or less leaves the starting pass.
  return 1 + steps * (steps + 1) + robust;
}

// Errors add no pass, because they are computed from the kept rows in memory.
int UNIFORM_algorithm::uniform_stream_passes(const stream_request&) { return 1; }

std::int64_t UNIFORM_algorithm::full_stream_bytes(int p, int, std::int64_t, int workers)
{
  // One more than p for the intercept, and 64-bit so that the products below are not formed in
  // int.
  const std::int64_t m = p + 1;
  // A worker's unit sums, rows' factors and working responses, and sums beside them;
  // the fold's copy, the sums, the solver's, the errors' and the sandwich's matrices.
  return workers * bytes_of_doubles(m * m + m + 2 * rows_a_unit + stream_irls_sums) + bytes_of_doubles(24 * m * m + 8 * m) +
         16384;
}

std::int64_t UNIFORM_algorithm::uniform_stream_bytes(int p, int k, std::int64_t, int workers)
{
  const std::int64_t m = p + 1;
  // The kept rows, then IRLS's arrays of them (the bound of least squares' flags too);
  // the Gram sums' copies on the fit's threads and the small matrices.
  return smallest_tags_bytes(p, k, workers) + full_glm_scratch_bytes(k, p, k) +
         workers * bytes_of_doubles(2 * (m * m + m) + 192 * (m + 8)) + bytes_of_doubles(24 * m * m + 8 * m) + 4096;
}
