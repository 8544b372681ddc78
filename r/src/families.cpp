// The engine's families as R sees them, and its checks of a response.
#include <Rcpp.h>

#include <string>

#include "host/tables.h"

// One entry a family: its name, its link, the responses it takes in words and whether
// IRLS fits it (every family but gaussian, which least squares fits).
// [[Rcpp::export(.family_table)]]
Rcpp::List family_table_columns()
{
  Rcpp::CharacterVector name, link, responses;
  Rcpp::LogicalVector irls;
  for (const family_fields& family : family_table_rows()) {
    name.push_back(family.name);
    link.push_back(family.link);
    responses.push_back(family.responses);
    irls.push_back(family.irls);
  }
  return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("link") = link,
                            Rcpp::Named("responses") = responses, Rcpp::Named("irls") = irls);
}

// Why the family named `family` cannot fit the responses `y` (see response_problem_of):
// the 1-based row of the first response it refuses and the reason, or row 0 and the
// reason the responses together cannot be fitted; "" when nothing is wrong.
// [[Rcpp::export(.response_problem)]]
Rcpp::List response_problem(std::string family, Rcpp::NumericVector y)
{
  const response_refusal refusal = response_problem_of(family, y.begin(), y.size());
  return Rcpp::List::create(Rcpp::Named("row") = static_cast<int>(refusal.row),
                            Rcpp::Named("problem") = refusal.problem);
}
