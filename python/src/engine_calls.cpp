#include "engine_calls.h"

#include <sstream>

#include "estimators/method_table.h"
#include "fit/shared_settings.h"
#include "numerics/family.h"
#include "study/replication_engine.h"

std::vector<method_fields> method_rows()
{
  std::vector<method_fields> rows;
  for (const method_row& row : method_table())
    rows.push_back({row.name, row.description, minimum_k_rule(row), row.errors, families_of(row), row.in_all,
                    row.in_study, row.robust});
  return rows;
}

std::vector<family_fields> family_rows()
{
  std::vector<family_fields> rows;
  for (const glm_family& family : family_table())
    rows.push_back({family.name, family.link_name, family.responses, fitted_by_irls(family)});
  return rows;
}

void family_means(const std::string& family, const double* eta, double* mean, std::size_t n)
{
  const glm_family* model = find_family(family);
  STUDY_CHECK(model != nullptr);
  for (std::size_t i = 0; i < n; ++i) mean[i] = model->mean(eta[i]);
}

int default_threads() { return available_cores(); }

fit_answer fit_rows(given_rows data, const fit_settings& settings, const std::vector<std::string>& predictor_names,
                    const std::vector<double>& offset, const std::function<bool()>& keep_going)
{
  static_cast<void>(keep_going);
  fit_answer answer;
  fit_options& options = answer.options;
  options.methods = {settings.method};
  options.k = settings.k;
  options.seed = settings.seed;
  options.threads = settings.threads.value_or(default_threads());
  options.robust = settings.robust;
  options.ties = settings.exact_ties ? tie_rule::exact : tie_rule::all;
  options.level = settings.level;
  const glm_family* family = find_family(settings.family);
  STUDY_CHECK(family != nullptr);
  options.family = family->kind;
  if (settings.epsilon) options.irls.epsilon = *settings.epsilon;
  if (settings.maxit) options.irls.max_iterations = *settings.maxit;
  if (std::string problem = check_fit_settings(options, data.n, data.p); !problem.empty()) {
    answer.refused = problem;
    return answer;
  }
  std::string problem;
  if (resolve_methods(options.methods, problem).size() != 1) {
    answer.refused = "{methods}: '" + literal(settings.method) + "' names several methods; fit them one at a time";
    return answer;
  }
  STUDY_CHECK(offset.empty() || offset.size() == static_cast<std::size_t>(data.n));
  const std::size_t values = static_cast<std::size_t>(data.n) * static_cast<std::size_t>(data.p);
  const the_Data rows(data.p, matrix_entries::view(data.rows, values), std::move(data.y));
  answer.fit = fit_methods(rows, options, options.k.value_or(default_k(data.n, data.p)), wall_clock_ns,
                           monotonic_clock_ns, predictor_names, offset)
                   .front();
  answer.names = coefficient_names(predictor_names);
  answer.warnings = fit_warnings(answer.fit.result);
  answer.rule = error_rule(*answer.fit.row, options.robust, options.family);
  answer.more_rows = more_rows_than_k_line(answer.fit);
  return answer;
}

std::vector<coefficient_line> fit_lines(const fit_answer& answer, double level)
{
  return coefficient_lines(answer.fit.result, level);
}

std::string fit_block(const fit_answer& answer, double level)
{
  fit_options options = answer.options;
  options.level = level;
  std::ostringstream out;
  print_fits(out, {answer.fit}, answer.names, options);
  return out.str();
}

host_study_result run_study(const host_settings& settings, given_rows* data, const host_study_hooks& hooks)
{
  sweep_options options;
  if (std::string problem = study_options_of(settings, options); !problem.empty()) {
    host_study_result refused;
    refused.status = 2;
    refused.messages = problem;
    return refused;
  }
  std::optional<the_Data> given;
  if (data)
    given.emplace(data->p, matrix_entries::view(data->rows, static_cast<std::size_t>(data->n) * data->p),
                  std::move(data->y));
  return host_study(options, std::move(given), hooks, [](std::string_view setting) {
    return "{" + std::string(setting) + "}";
  });
}

summary_table summarize_rows(const study_rows& rows, double level)
{
  return summary_table_of(summarise_rows(rows, level), level);
}

host_read_result read_file(const std::string& path, const host_settings& settings, std::optional<int> threads)
{
  return host_read(path, settings, threads.value_or(default_threads()));
}
