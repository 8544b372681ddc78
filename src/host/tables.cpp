/*
 * Flattens the engine's method and model tables into rows of strings and flags, in table order,
 * and words a family's refusal of responses. The one-line refusal is built from
 * response_problem_of, whose row number picks the wording.
 */
#include "host/tables.h"

#include <cmath>

#include "estimators/method_table.h"
#include "io/number_text.h"
#include "numerics/check.h"
#include "models/model_table.h"

std::vector<method_fields> method_table_rows()
{
  std::vector<method_fields> rows;
  for (const method_row& row : method_table()) {
    const std::string rule = minimum_k_rule(row);
    rows.push_back({row.name, row.description, row.in_all, row.in_study,
                    rule.empty() ? std::nullopt : std::optional<std::string>(rule), row.errors, row.robust,
                    families_of(row)});
  }
  return rows;
}

std::vector<family_fields> family_table_rows()
{
  std::vector<family_fields> rows;
  for (const model_row& family : model_table())
    rows.push_back({family.name, family.link_name, family.responses, fitted_by_irls(family)});
  return rows;
}

response_refusal response_problem_of(const std::string& family, const double* y, long long n)
{
  const model_row* model = find_model(family);
  STUDY_CHECK(model != nullptr);
  // The first refusal ends the scan, before the responses are judged together; y[3] refused gives
  // row 4, which leaves row 0 free to mean all of them.
  for (long long i = 0; i < n; ++i)
    if (std::isfinite(y[i]))
      if (const char* problem = model->response_problem(y[i])) return {i + 1, problem};
  const char* problem = model->responses_problem(y, static_cast<std::size_t>(n));
  // Null means no problem and must become "", since a std::string cannot be built from a null
  // pointer.
  return {0, problem ? problem : ""};
}

std::string response_refusal_line(const std::string& family, const double* y, long long n)
{
  const response_refusal refusal = response_problem_of(family, y, n);
  if (refusal.problem.empty()) return "";
  // Row 0 has to be handled first: below, row - 1 would index before y.
  if (refusal.row == 0) return "the responses: " + refusal.problem;
  return "row " + std::to_string(refusal.row) + "'s response is " + number_text(y[refusal.row - 1]) + ", which " +
         refusal.problem;
}
