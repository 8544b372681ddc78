#pragma once

#include <optional>
#include <string>
#include <vector>

// The method table and the family table as rows of fields, for a host's
// methods() and families() tables.

// One row of the method table: its name, description (UTF-8), whether `all` runs it,
// whether the study of data_analysis does, its minimum k as a rule in p (none for a
// method without a minimum), the rule of its standard errors (UTF-8) and whether it
// offers the robust (HC1) ones, and the families it fits ("gaussian, binomial,
// poisson").
struct method_fields {
  std::string name;
  std::string description;
  bool in_all = false;
  bool in_study = false;
  std::optional<std::string> minimum_k;
  std::string errors;
  bool robust = false;
  std::string families;
};
std::vector<method_fields> method_table_rows();

// One family: its name, its link, the responses it takes in words, and whether IRLS
// fits it (every family but gaussian, which least squares fits).
struct family_fields {
  std::string name;
  std::string link;
  std::string responses;
  bool irls = false;
};
std::vector<family_fields> family_table_rows();

// Why the family named `family` cannot fit the n responses `y`: the first finite
// response it refuses (its 1-based row and the reason, "is not 0 or 1, ..."), else the
// reason the responses together cannot be fitted ("every response is 0; ..."), with
// row 0; an empty problem when nothing is wrong. Values that are not finite are left
// to the fit's own check. An unknown family is a failed check.
struct response_refusal {
  long long row = 0;
  std::string problem;
};
response_refusal response_problem_of(const std::string& family, const double* y, long long n);
// The same as one line a host refuses the data with ("row 4's response is 2, which is
// not 0 or 1, ...", or "the responses: every response is 0; ..."); "" when nothing is wrong.
std::string response_refusal_line(const std::string& family, const double* y, long long n);
