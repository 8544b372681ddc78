#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fit/data_fit.h"
#include "host/read.h"
#include "host/settings.h"
#include "host/study.h"
#include "numerics/data.h"

// Every call the Python module makes into the engine, in one place: the bindings
// convert Python's objects into these arguments and the answers back, and nothing
// else.

// The method table, a row of fields each (R's methods() columns): the minimum k as a
// rule in p ("" for none) and the families a method fits ("gaussian, binomial").
struct method_fields {
  std::string name, description, minimum_k, errors, families;
  bool in_all = false, in_study = false, robust = false;
};
std::vector<method_fields> method_rows();

// The families: name, link, the responses each takes in words, and whether IRLS fits it.
struct family_fields {
  std::string name, link, responses;
  bool irls = false;
};
std::vector<family_fields> family_rows();

// The fitted means of the family named `family` at the linear predictors eta[0, n).
void family_means(const std::string& family, const double* eta, double* mean, std::size_t n);

// The threads a front end uses when its caller names none.
int default_threads();

// One method's fit of a data set as Python asks for it.
struct fit_settings {
  std::string method;
  std::optional<int> k;              // default default_k(n, p)
  std::optional<std::uint32_t> seed;  // default the clock
  std::optional<int> threads;        // default default_threads()
  bool robust = true;
  bool exact_ties = true;
  std::string family = "gaussian";
  std::optional<double> epsilon;
  std::optional<int> maxit;
  double level = 0.95;
};

// The fit with the settings it was made under, for its tables and its printed block.
struct fit_answer {
  std::string refused;  // why the settings or the data cannot be fitted, settings in braces; "" when fitted
  method_fit fit;
  fit_options options;
  std::vector<std::string> names;  // the coefficients' names, "(Intercept)" first
  std::vector<std::string> warnings;
  std::string rule;       // the rule of the errors in words
  std::string more_rows;  // why the fit used more rows than k, settings in braces; "" when it did not
};

// The data set a fit reads: n rows of p predictors, row after row, and its responses.
// `rows` is read where it stands (the caller keeps it alive through the fit); the
// responses are taken over.
struct given_rows {
  const double* rows = nullptr;
  int n = 0, p = 0;
  std::vector<double> y;
};

// Fits `data` by settings.method; `predictor_names` name the columns, `offset` holds
// n values or none. keep_going is asked between the steps of the fit where the
// engine offers it.
fit_answer fit_rows(given_rows data, const fit_settings& settings, const std::vector<std::string>& predictor_names,
                    const std::vector<double>& offset, const std::function<bool()>& keep_going);

// A fit's coefficients' lines (estimate, se, statistic, p-value, interval) at `level`.
std::vector<coefficient_line> fit_lines(const fit_answer& answer, double level);

// The block the command line prints for the fit, at `level`.
std::string fit_block(const fit_answer& answer, double level);

// The study of `settings` (the command line's options by their names, see
// study_options_of) on `data` (read where it stands) or, when null, on the file or
// design of the settings. Refused settings give status 2 and the problem, settings in
// braces, as the messages.
host_study_result run_study(const host_settings& settings, given_rows* data, const host_study_hooks& hooks);

// The summary table of a study's rows at `level`.
summary_table summarize_rows(const study_rows& rows, double level);

// The data file at `path` read with the columns and dialect of `settings`, on
// `threads` threads (default every core).
host_read_result read_file(const std::string& path, const host_settings& settings, std::optional<int> threads);
