/*
 * Passes the Python module's calls on to the host layer, the model table and the distributions,
 * building the engine's types from plain arguments. Input a caller may get wrong comes back as a
 * value: an empty optional, a message or a status. Conditions the bindings must already have met,
 * such as a response of n values, are held by STUDY_CHECK instead. No function here keeps state of
 * its own between calls.
 */
#include "engine_calls.h"

#include "fit/data_fit.h"
#include "fit/data_set.h"
#include "models/model_table.h"
#include "numerics/distributions.h"

void enter_engine() { enter_host(); }

std::vector<method_fields> method_rows() { return method_table_rows(); }

std::vector<family_fields> family_rows() { return family_table_rows(); }

void family_means(const std::string& family, const double* eta, double* mean, std::size_t n)
{
  // The name must already be a known family; an unknown one fails the check and is not reported as
  // a message.
  const model_row* model = find_model(family);
  STUDY_CHECK(model != nullptr);
  for (std::size_t i = 0; i < n; ++i) mean[i] = model->mean(eta[i]);
}

std::optional<std::pair<long long, long long>> whole_number_range(const std::string& name)
{
  const std::optional<setting_range> range = range_of(name);
  if (!range) return std::nullopt;
  return std::pair{static_cast<long long>(range->lowest), static_cast<long long>(range->highest)};
}

int fit_default_k(long long n, int p) { return default_k(n, p); }

int fit_threads() { return default_fit_threads(); }

int study_threads() { return default_study_threads(); }

std::string data_size_problem(long long n, long long p)
{
  // Only data_file_error becomes a message; any other exception passes through to the caller.
  try {
    check_data_set_fits(std::nullopt, n, p);
  } catch (const data_file_error& error) {
    return error.what();
  }
  return "";
}

the_Data data_viewing_rows(const double* rows, int n, int p, std::vector<double> y)
{
  STUDY_CHECK(y.size() == static_cast<std::size_t>(n));
  // Only the predictors are borrowed; y is moved in and belongs to the data set. The sizes are
  // widened before multiplying, since 50 000 rows of 50 000 predictors make 2.5e9 values, more
  // than an int holds.
  return the_Data(p, matrix_entries::view(rows, static_cast<std::size_t>(n) * static_cast<std::size_t>(p)),
                  std::move(y));
}

given_data data_copying_columns(const std::vector<typed_column>& columns, int n, const std::vector<double>& y,
                                int threads)
{
  // y goes on as a bare pointer, so its length has to be checked here. A typed_column carries no
  // length, so the caller must see that each has n values.
  STUDY_CHECK(y.size() == static_cast<std::size_t>(n));
  return data_of_typed_columns(columns, n, y.data(), threads);
}

std::string non_finite_words(bool finite_predictors, bool finite_responses)
{
  // An empty data set that only carries the two flags, so the words are the same as for real data.
  given_data given{the_Data(0, 0)};
  given.finite_x = finite_predictors;
  given.finite_y = finite_responses;
  return non_finite_problem(given);
}

host_fit_result fit_data(const the_Data& data, const host_fit_settings& settings, const std::vector<double>& offset)
{
  return host_fit(data, settings, offset);
}

std::vector<coefficient_line> lines_at(const std::vector<double>& estimate, const std::vector<double>& se, double df,
                                       double level)
{
  fit_result result;
  result.estimate = estimate;
  result.errors.se = se;
  result.errors.degrees_of_freedom = df;
  return coefficient_lines(result, level);
}

double t_quantile(double p, double df) { return student_t_quantile(p, df); }

double f_tail(double f, double d1, double d2) { return f_upper_tail(f, d1, d2); }

host_study_result run_study(const host_settings& settings, std::optional<the_Data> data,
                            const host_study_hooks& hooks)
{
  sweep_options options;
  // An empty string means the settings were accepted and options is filled. A refusal returns
  // before the data is moved or a hook is handed on.
  if (std::string problem = study_options_of(settings, options); !problem.empty()) {
    host_study_result refused;
    refused.status = 2;
    refused.messages = problem;
    return refused;
  }
  return host_study(options, std::move(data), hooks,
                    [](std::string_view setting) { return "{" + std::string(setting) + "}"; });
}

summary_table summarize_rows(const study_rows& rows, double level)
{
  // The same level goes to both steps, so the table is built at the level the rows were summarised
  // at.
  return summary_table_of(summarise_rows(rows, level), level);
}

host_read_result read_file(const std::string& path, const host_settings& settings, std::optional<int> threads)
{
  // Without a thread count, reading takes the default of a fit, not that of a study.
  return host_read(path, settings, threads.value_or(fit_threads()));
}
