// The method table as R sees it.
#include <Rcpp.h>

#include "host/tables.h"

// One entry a row of the table: name, description, whether `all` runs it, whether the
// study of data_analysis does, the minimum k as a rule in p (NA for none), the rule of
// its standard errors and whether it offers the robust (HC1) ones, and the families it
// fits ("gaussian, binomial, poisson").
// [[Rcpp::export(.method_table)]]
Rcpp::List method_table_columns()
{
  Rcpp::CharacterVector name, description, minimum_k, errors, families;
  Rcpp::LogicalVector in_all, in_study, robust;
  for (const method_fields& row : method_table_rows()) {
    name.push_back(row.name);
    description.push_back(Rcpp::String(row.description, CE_UTF8));
    in_all.push_back(row.in_all);
    in_study.push_back(row.in_study);
    minimum_k.push_back(row.minimum_k ? Rcpp::String(*row.minimum_k) : Rcpp::String(NA_STRING));
    errors.push_back(Rcpp::String(row.errors, CE_UTF8));
    robust.push_back(row.robust);
    families.push_back(row.families);
  }
  return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("description") = description,
                            Rcpp::Named("in_all") = in_all, Rcpp::Named("in_study") = in_study,
                            Rcpp::Named("minimum_k") = minimum_k, Rcpp::Named("errors") = errors,
                            Rcpp::Named("robust") = robust, Rcpp::Named("families") = families);
}
