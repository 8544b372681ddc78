#include "estimators/UNIFORM_algorithm.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "estimators/method_table.h"
#include "estimators/stream_steps.h"
#include "numerics/bytes.h"
#include "numerics/irls.h"
#include "numerics/least_squares.h"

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
  const std::int64_t drawn = std::min(k, rows);
  return scratch_bytes(rows, p, k) + bytes_of_data_set(drawn, p) + irls_bytes(drawn);
}

std::int64_t UNIFORM_algorithm::full_glm_scratch_bytes(int rows, int, int)
{
  return bytes_of_flags(rows) + irls_bytes(rows);
}

void UNIFORM_algorithm::select()
{
  STUDY_CHECK(k <= n);
  permutation = shuffled_indices(n, *stream);
  for (int t = 0; t < k; ++t) selected[permutation[t]] = true;
}

void UNIFORM_algorithm::compute() { compute_gram(*data_set, selected, XtX, Xty); }

std::vector<double> UNIFORM_algorithm::solve() { return solve_normal_equations(XtX, Xty, &fitted_gram); }

std::vector<double> UNIFORM_algorithm::fit_glm()
{
  fitted_rows = {data_set, model.offset, nullptr};
  if (k < n) {
    std::vector<int> rows;
    rows.reserve(k);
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
  select();
  if (model.by_irls()) return fit_glm();
  compute();
  return solve();
}

std::vector<double> UNIFORM_algorithm::Execute_full()
{
  std::vector<double> beta = fit_first_k();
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

std::optional<glm_summary> UNIFORM_algorithm::summary() const
{
  if (!model.by_irls()) return std::nullopt;
  return summary_of(glm, model, fitted_rows.data->n, null_deviance);
}

// ---- Streamed fits ----------------------------------------------------------------------

namespace {

bool by_irls(const fit_environment& environment)
{
  return environment.family != nullptr && fitted_by_irls(*environment.family);
}

// fit_irls's steps, a pass of the rows a step: each pass evaluates the rows at the start
// or at beta() and gives take() the Gram sums of the working rows there, the deviance
// and whether some mean is at the boundary; take() makes the next step, halves back or
// stops by fit_irls's rule.
class irls_steps {
 public:
  explicit irls_steps(const irls_control& control) : control_(control) {}

  bool running() const { return running_; }
  bool at_start() const { return at_start_; }
  const std::vector<double>& beta() const { return fit.beta; }

  void take(the_Matrix& XtWX, std::vector<double>& Xtz, double deviance, bool boundary)
  {
    if (at_start_) {
      at_start_ = false;
      deviance_old_ = deviance;
      if (control_.max_iterations < 1) return stop(boundary);
      return step(XtWX, Xtz);
    }
    // A step too far for the family's range halves back towards the last coefficients.
    if (!std::isfinite(deviance) && !beta_old_.empty() && halvings_ < control_.max_iterations) {
      ++halvings_;
      for (std::size_t j = 0; j < fit.beta.size(); ++j) fit.beta[j] = (fit.beta[j] + beta_old_[j]) / 2.0;
      return;
    }
    fit.deviance = deviance;
    if (std::fabs(deviance - deviance_old_) / (std::fabs(deviance) + 0.1) < control_.epsilon) {
      fit.converged = true;
      return stop(boundary);
    }
    if (fit.iterations == control_.max_iterations) return stop(boundary);
    deviance_old_ = deviance;
    beta_old_ = fit.beta;
    step(XtWX, Xtz);
  }

  irls_fit fit;

 private:
  void step(the_Matrix& XtWX, std::vector<double>& Xtz)
  {
    fit.beta = solve_normal_equations(XtWX, Xtz, &fit.information);
    ++fit.iterations;
    halvings_ = 0;
    for (double b : fit.beta)
      if (!std::isfinite(b)) {
        fit.singular = true;
        running_ = false;
      }
  }
  void stop(bool boundary)
  {
    fit.boundary = boundary;
    running_ = false;
  }

  const irls_control control_;
  bool running_ = true;
  bool at_start_ = true;
  double deviance_old_ = 0.0;
  std::vector<double> beta_old_;
  int halvings_ = 0;
};

// What a pass of the streamed IRLS sums besides the Gram sums: the deviance and the
// means at the boundary of the fit; the null model's deviance and, with offsets (a fit
// of the intercept alone), its 1 x 1 Gram sums, or without (its mean response) the
// responses.
enum irls_sum {
  deviance_sum,
  boundary_sum,
  null_deviance_sum,
  null_weight_sum,
  null_working_sum,
  response_sum,
  irls_sums
};

// IRLS on every row of a stream, with the deviance of the null model on the same rows,
// as fit_irls and null_deviance make them on rows in memory without prior weights; the
// null model's steps in the same passes as the fit's.
class streamed_irls {
 public:
  streamed_irls(row_stream& stream, const glm_family& family, const irls_control& control)
      : stream_(stream), family_(family), model_(control), null_model_(control), offset_(stream.has_offset())
  {
  }

  void run()
  {
    for (int pass = 1; model_.running() || null_running(); ++pass) {
      const std::string name = pass == 1 ? "IRLS start" : "IRLS step " + std::to_string(pass - 1);
      const bool fitting = model_.running();
      const bool null_fitting = offset_ && null_model_.running();
      stream_gram gram;
      std::vector<double> s;
      if (fitting) {
        gram = gram_of_stream(stream_, name, irls_sums,
                              [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>& working,
                                  double* sums) {
                                working.resize(static_cast<std::size_t>(unit.rows->n));
                                evaluate(unit, factor.data(), working.data(), sums);
                              });
        rows = gram.rows;
        s = std::move(gram.sums);
      } else {
        stream_sums sums = sums_of_units(stream_, name, irls_sums,
                                         [&](const row_unit& unit, double* into) { evaluate(unit, nullptr, nullptr, into); });
        rows = sums.rows;
        s = std::move(sums.sums);
      }
      if (fitting) model_.take(gram.XtX, gram.Xty, s[deviance_sum], s[boundary_sum] > 0.0);
      if (null_fitting) {
        // The intercept alone, solved as specified, apart from the fit's aliasing rule.
        const aliasing_rule as_specified(false);
        the_Matrix XtWX;
        XtWX.init(1, 1);
        XtWX.entries[0] = s[null_weight_sum];
        std::vector<double> Xtz{s[null_working_sum]};
        null_model_.take(XtWX, Xtz, s[null_deviance_sum], false);
      } else if (!offset_ && mean_stage_ == 0) {
        null_mean_ = s[response_sum] / static_cast<double>(rows);
        mean_stage_ = 1;
      } else if (!offset_ && mean_stage_ == 1) {
        null_deviance_ = s[null_deviance_sum];
        mean_stage_ = 2;
      }
    }
    if (offset_) null_deviance_ = null_model_.fit.deviance;
  }

  const irls_fit& fit() const { return model_.fit; }
  double null_deviance() const { return null_deviance_; }
  std::int64_t rows = 0;

 private:
  bool null_running() const { return offset_ ? null_model_.running() : mean_stage_ < 2; }

  // A unit's rows at each running model's coefficients: the fit's working rows into
  // factor and working (while it runs), the unit's sums into `sums`.
  void evaluate(const row_unit& unit, double* factor, double* working, double* sums) const
  {
    const the_Data& data = *unit.rows;
    const glm_rows rows{&data, unit.offset, nullptr};
    const bool fitting = model_.running();
    const bool null_fitting = offset_ && null_model_.running();
    for (int i = 0; i < data.n; ++i) {
      const double y = data.y[i];
      const double o = unit.offset ? unit.offset[i] : 0.0;
      if (fitting) {
        double eta, mu;
        if (model_.at_start()) {
          mu = family_.start(y, 1.0);
          eta = family_.link(mu);
        } else {
          eta = linear_predictor(rows, i, model_.beta());
          mu = family_.mean(eta);
        }
        const irls_row r = irls_row_of(family_, y, eta, mu, o, 1.0);
        factor[i] = r.weight;
        working[i] = r.working;
        sums[deviance_sum] += r.deviance;
        if (family_.at_boundary(mu)) sums[boundary_sum] += 1.0;
      }
      if (null_fitting) {
        double eta, mu;
        if (null_model_.at_start()) {
          mu = family_.start(y, 1.0);
          eta = family_.link(mu);
        } else {
          eta = null_model_.beta()[0] + o;
          mu = family_.mean(eta);
        }
        const irls_row r = irls_row_of(family_, y, eta, mu, o, 1.0);
        sums[null_deviance_sum] += r.deviance;
        sums[null_weight_sum] += r.weight;
        sums[null_working_sum] += r.working * r.weight;
      } else if (!offset_ && mean_stage_ == 0) {
        sums[response_sum] += y;
      } else if (!offset_ && mean_stage_ == 1) {
        sums[null_deviance_sum] += family_.deviance(y, null_mean_, 1.0);
      }
    }
  }

  row_stream& stream_;
  const glm_family& family_;
  irls_steps model_;
  irls_steps null_model_;  // with offsets
  const bool offset_;
  int mean_stage_ = 0;     // without: 0 summing the responses, 1 the deviance at their mean, 2 done
  double null_mean_ = 0.0;
  double null_deviance_ = std::numeric_limits<double>::quiet_NaN();
};

// "full" on a stream, as an estimator of timed_fit: least squares on the Gram sums, or
// IRLS; the errors by the class's rules, each in one more pass where it needs the rows.
class full_stream_fit {
 public:
  full_stream_fit(row_stream& stream, const fit_environment& environment)
      : stream_(stream), environment_(environment)
  {
  }

  std::vector<double> Execute()
  {
    if (by_irls(environment_)) {
      irls_.emplace(stream_, *environment_.family, environment_.irls);
      irls_->run();
      rows_ = irls_->rows;
      return irls_->fit().beta;
    }
    stream_gram gram = gram_of_stream(stream_, "Gram sums");
    rows_ = gram.rows;
    return solve_normal_equations(gram.XtX, gram.Xty, &fitted_gram_);
  }

  coefficient_errors standard_errors(const std::vector<double>& beta)
  {
    if (irls_) return glm_information_errors(irls_->fit());
    const auto squares = [&](const row_unit& unit, std::vector<double>& into) {
      for (int i = 0; i < unit.rows->n; ++i) {
        const double e = residual(*unit.rows, i, 1.0, beta);
        into[static_cast<std::size_t>(i)] = e * e;
      }
    };
    const stream_sums rss = sums_of_stream(stream_, "residuals", 1, squares);
    return errors_from_residuals(fitted_gram_, rss.sums[0], rows_);
  }

  coefficient_errors robust_errors(const std::vector<double>& beta)
  {
    if (irls_) {
      const irls_fit& fit = irls_->fit();
      const glm_family& family = *environment_.family;
      const auto squared_scores = [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>&) {
        const glm_rows rows{unit.rows, unit.offset, nullptr};
        for (int i = 0; i < unit.rows->n; ++i) {
          const double s = score_factor(family, unit.rows->y[i], linear_predictor(rows, i, fit.beta), 1.0);
          factor[static_cast<std::size_t>(i)] = s * s;
        }
      };
      const stream_gram meat = gram_of_stream(stream_, "robust errors", squared_scores);
      return glm_hc1_of(sandwich_of(fit.information, meat.XtX), rows_, rank_of(aliased_under_rule(fit.information)));
    }
    const auto one = [](int) { return 1.0; };
    const auto squared_residuals = [&](const row_unit& unit, std::vector<double>& factor, std::vector<double>&) {
      const meat_rows<decltype(one)> rows{unit.rows, &beta, one};
      for (int i = 0; i < unit.rows->n; ++i) factor[static_cast<std::size_t>(i)] = rows.weight(i);
    };
    const stream_gram meat = gram_of_stream(stream_, "robust errors", squared_residuals);
    return hc1_of(sandwich_of(fitted_gram_, meat.XtX), rows_, rank_of(aliased_under_rule(fitted_gram_)));
  }

  std::int64_t rows_used() const { return rows_; }
  fit_status status() const { return irls_ ? status_of(irls_->fit()) : fit_status::fitted; }
  std::optional<glm_summary> summary() const
  {
    if (!irls_) return std::nullopt;
    const glm_model model{environment_.family, nullptr, environment_.irls};
    return summary_of(irls_->fit(), model, rows_, irls_->null_deviance());
  }

 private:
  row_stream& stream_;
  const fit_environment& environment_;
  std::optional<streamed_irls> irls_;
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
    fit_.emplace(&kept_.data, kept_.data.n, process_stream(), environment_.threads, model);
    return fit_->fit_first_k();
  }

  coefficient_errors standard_errors(const std::vector<double>& beta) { return fit_->standard_errors(beta); }
  coefficient_errors robust_errors(const std::vector<double>& beta) { return fit_->robust_errors(beta); }
  std::int64_t rows_used() const { return fit_->rows_used(); }
  fit_status status() const { return fit_->status(); }
  std::optional<glm_summary> summary() const { return fit_->summary(); }
  // The kept rows, each included with probability k / n and fitted unweighted.
  drawn_rows sampled_rows() const
  {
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
  std::optional<UNIFORM_algorithm> fit_;
};

}  // namespace

fit_result UNIFORM_algorithm::stream_full(const stream_request& request, fit_timer& timer)
{
  const fit_request as_fit{nullptr, request.k, request.environment};
  return timed_fit(as_fit, timer, &full_stream_fit::Execute,
                   as_fit.errors(&full_stream_fit::standard_errors, &full_stream_fit::robust_errors),
                   request.stream(), request.environment);
}

fit_result UNIFORM_algorithm::stream_uniform(const stream_request& request, fit_timer& timer)
{
  const fit_request as_fit{nullptr, request.k, request.environment};
  return timed_fit(as_fit, timer, &uniform_stream_fit::Execute,
                   as_fit.errors(&uniform_stream_fit::standard_errors, &uniform_stream_fit::robust_errors),
                   request.stream(), request.k, request.environment);
}

int UNIFORM_algorithm::full_stream_passes(const stream_request& request)
{
  const fit_environment& environment = request.environment;
  if (!by_irls(environment)) return environment.standard_errors ? 2 : 1;
  // The start, then each step's coefficients and each of its halvings.
  const int steps = std::max(environment.irls.max_iterations, 0);
  const int robust = environment.standard_errors && environment.robust_errors ? 1 : 0;
  return 1 + steps * (steps + 1) + robust;
}

int UNIFORM_algorithm::uniform_stream_passes(const stream_request&) { return 1; }

std::int64_t UNIFORM_algorithm::full_stream_bytes(int p, int, std::int64_t, int workers)
{
  const std::int64_t m = p + 1;
  // A worker's unit sums, rows' factors and working responses, and sums beside them;
  // the fold's copy, the sums, the solver's, the errors' and the sandwich's matrices.
  return workers * bytes_of_doubles(m * m + m + 2 * rows_a_unit + irls_sums) + bytes_of_doubles(24 * m * m + 8 * m) +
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
