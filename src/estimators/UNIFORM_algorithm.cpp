#include "estimators/UNIFORM_algorithm.h"

#include <algorithm>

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
  STUDY_CHECK(k <= n);
  std::fill(selected.begin(), selected.begin() + k, true);
  if (model.by_irls()) {
    std::vector<double> beta = fit_glm();
    null_deviance = ::null_deviance(fitted_rows, *model.family, model.control, threads);
    return beta;
  }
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
  if (model.by_irls()) return glm_sandwich_errors(fitted_rows, *model.family, glm, threads);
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
