// The engine's families as R sees them, and its checks of a response.
#include <Rcpp.h>

#include <cmath>
#include <string>

#include "numerics/check.h"
#include "numerics/family.h"

// One entry a family: its name, its link, the responses it takes in words and whether
// IRLS fits it (every family but gaussian, which least squares fits).
// [[Rcpp::export(.family_table)]]
Rcpp::List family_table_columns()
{
  Rcpp::CharacterVector name, link, responses;
  Rcpp::LogicalVector irls;
  for (const glm_family& family : family_table()) {
    name.push_back(family.name);
    link.push_back(family.link_name);
    responses.push_back(family.responses);
    irls.push_back(fitted_by_irls(family));
  }
  return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("link") = link,
                            Rcpp::Named("responses") = responses, Rcpp::Named("irls") = irls);
}

// Why the family named `family` cannot fit the responses `y`: the first finite response
// it refuses (its 1-based row and the reason, "is not 0 or 1, ..."), else the reason the
// responses together cannot be fitted ("every response is 0; ..."), with row 0; "" when
// nothing is wrong. Values that are not finite are left to the fit's own check.
// [[Rcpp::export(.response_problem)]]
Rcpp::List response_problem(std::string family, Rcpp::NumericVector y)
{
  const glm_family* model = find_family(family);
  STUDY_CHECK(model != nullptr);
  const auto answer = [](int row, const char* problem) {
    return Rcpp::List::create(Rcpp::Named("row") = row, Rcpp::Named("problem") = std::string(problem ? problem : ""));
  };
  for (R_xlen_t i = 0; i < y.size(); ++i)
    if (std::isfinite(y[i]))
      if (const char* problem = model->response_problem(y[i])) return answer(static_cast<int>(i) + 1, problem);
  return answer(0, model->responses_problem(y.begin(), static_cast<std::size_t>(y.size())));
}
