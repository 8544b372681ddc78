// A fit of a delimited file read in passes, never held, for subsample_fit(file = ).
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <vector>

#include "fit_result.h"
#include "host/fit.h"
#include "host/settings.h"

namespace {

// The engine's settings as the R function calls them.
std::string argument_name(std::string_view setting)
{
  if (setting == "methods") return "method";
  if (setting == "data") return "file";
  return std::string(setting);
}

}  // namespace

// Fits `method` to the files of `file` (read as one data set) read in passes, with the
// columns, missing values and dialect of `columns` (response, use, missing, na,
// separator, header, decimal, offset: strings, or TRUE/FALSE for header; NULL for a
// default), the other arguments as .fit_columns takes them. Returns why the settings
// or the file cannot be fitted ("refused"), or what .fit_columns returns, with the
// coefficients' names, the response's and offset's names, the rows left out for a
// missing value and the read's notices.
// [[Rcpp::export(.fit_file)]]
Rcpp::List fit_file(std::vector<std::string> file, Rcpp::List columns, std::string method, int k, double seed,
                    int threads, bool robust, bool exact, std::string family, double epsilon, int maxit)
{
  host_settings given{{"file", std::vector<std::string>{file.at(0)}}};
  const Rcpp::CharacterVector names = columns.names();
  for (R_xlen_t i = 0; i < columns.size(); ++i) {
    SEXP value = columns[i];
    if (Rf_isNull(value)) continue;
    const std::string name = Rcpp::as<std::string>(names[i]);
    if (TYPEOF(value) == LGLSXP)
      given.push_back({name, LOGICAL(value)[0] == TRUE});
    else
      given.push_back({name, Rcpp::as<std::vector<std::string>>(value)});
  }
  data_source source;
  if (const std::string problem = set_data_source(given, source); !problem.empty())
    return refused(host_words(problem, argument_name));
  source.further_paths.assign(file.begin() + 1, file.end());
  if (const host_value* offset = find_setting(given, "offset"))
    source.offset = std::get<std::vector<std::string>>(*offset).at(0);

  host_fit_settings settings =
      fit_settings(method, k, seed, threads, robust, exact, family, epsilon, maxit);
  settings.setting_name = argument_name;
  const host_fit_result fit = host_fit_file(source, settings);
  if (!fit.refused.empty()) return refused(fit.refused);

  Rcpp::CharacterVector coefficient_names, notices;
  for (const std::string& name : fit.coefficient_names) coefficient_names.push_back(words(name));
  for (const std::string& notice : fit.notices) notices.push_back(words(notice));
  Rcpp::List result = fit_list(fit, true);
  result["names"] = coefficient_names;
  result["response"] = words(fit.response_name);
  result["offset"] = words(fit.offset_name);
  result["dropped"] = static_cast<double>(fit.dropped);
  result["notices"] = notices;
  return result;
}
