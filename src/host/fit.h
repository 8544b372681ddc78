#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/data_fit.h"
#include "host/columns.h"
#include "host/settings.h"
#include "models/model_table.h"

// One method's fit of a host's data: the settings as the host's fit function takes
// them, checked as subsample_fit checks them, and the fit with everything a host's
// result object shows.

struct host_fit_settings {
  std::string method = "OSMAC_A";            // one method of the table
  std::optional<double> k;                   // rows or sketch rows; default default_k(n, p)
  std::optional<double> seed;                // every random choice, 0 .. 2^32-1; default the clock
  std::optional<double> threads;             // threads inside the fit; default default_fit_threads()
  // HC1 errors where the method offers them; IBOSS's ties at a cut, k rows exactly
  // (else every tied row); a family of model_table(): subsample_fit's defaults.
  bool robust = fit_options{}.robust;
  bool exact_ties = fit_options{}.ties == tie_rule::exact;
  std::string family = model_of(fit_options{}.family).name;
  std::optional<double> epsilon;             // IRLS's rule; its own default when absent
  std::optional<double> maxit;
  std::optional<double> tau;                 // quantile regression's tau and B; their own defaults when absent
  std::optional<double> subsamples;
  double level = fit_options{}.level;        // the confidence level of the intervals and the printed block
  std::vector<std::string> predictor_names;  // the columns, for messages and the printed block; x1, ... when empty
  // How a setting is named to the host's user: "methods" is the host's method
  // argument, and every other its own name, when null.
  std::function<std::string(std::string_view)> setting_name;
  // Asked between methods and inside long passes: false stops the fit, which then
  // says "interrupted".
  std::function<bool()> keep_going;
  nanosecond_clock seed_clock = wall_clock_ns;  // the seed of a fit without one
  nanosecond_clock timer = monotonic_clock_ns;  // the fit's time
};

// What IRLS reports of a fit by it.
struct host_glm {
  std::vector<std::string> warnings;  // a line each, "warning: " left out
  double deviance = 0.0;
  double null_deviance = 0.0;         // NaN but for a fit of every row
  int iterations = 0;
  bool converged = false;
  bool boundary = false;
  double epsilon = 0.0;               // the rule it stopped by
  int maxit = 0;
};

struct host_fit_result {
  // Why the settings or the data cannot be fitted, worded for the host (settings
  // named by setting_name); empty when fitted. `interrupted`: keep_going stopped it.
  std::string refused;
  bool interrupted = false;
  std::vector<std::string> coefficient_names;  // "(Intercept)", then the predictors' (each class's block: "2:x1")
  // Of a model of several classes, every class's label, the baseline's first; the
  // estimate then has a block of p + 1 a class past it. Empty otherwise.
  std::vector<std::string> class_labels;
  std::vector<double> estimate;                // p+1 values (a block each), NaN where aliased or there is none
  std::vector<double> covariance;              // (p+1)^2 values row after row; NaN where there are none
  bool has_covariance = false;                 // whether the fit gave one (else every entry is NaN)
  std::vector<double> se;                      // p+1 standard errors; NaN where there are none
  std::vector<coefficient_line> lines;         // each coefficient's t (or z), p-value and interval at level
  double df = 0.0;                             // the intervals' degrees of freedom (inf: the normal quantile)
  double seconds = 0.0;                        // construction and fit
  int k = 0;                                   // the k asked
  std::int64_t rows = 0;                       // the data's rows
  std::int64_t rows_used = 0;                  // the rows (sketch rows, group means) the estimate was fitted on
  std::string fitted_rows;                     // what those rows are, as the table says
  std::vector<bool> aliased;                   // p+1 flags
  bool every_row = false;                      // whether the method fits every row (k means nothing)
  std::string more_rows;                       // why it used more rows than k, settings in braces; "" when not
  std::string problem;                         // why there is no finite estimate; "" when there is one
  // Of a binomial fit whose rows are separated: the line naming the separating columns
  // and the coefficients not identified (infinite estimates, no errors), and p+1 flags
  // of those; "" and all false otherwise.
  std::string separation;
  std::vector<bool> not_identified;
  std::string rule;                            // the rule of its standard errors, in words
  // The rows it drew, from 1 among the data's rows (those left out for a missing value
  // not counted), increasing, a row drawn twice listed twice, and each one's
  // probability (of one draw, or of inclusion for uniform's; NaN for a selection by
  // the values) and the weight the fit gave it (1 for an unweighted fit); empty for a
  // method that fits every row or rows it made.
  std::vector<std::int64_t> rows_drawn;
  std::vector<double> prob;
  std::vector<double> weights;
  std::optional<host_glm> glm;                 // for a fit by IRLS
  std::string printed;                         // the block subsample_fit prints for it
  // Of a fit of a file: its response's and offset's names ("" without one), the rows
  // left out for a missing value, and what its read settled, a line each.
  std::string response_name;
  std::string offset_name;
  std::int64_t dropped = 0;
  std::vector<std::string> notices;
};

// What keeps `settings` from a fit of n rows of p predictors, worded for the host;
// "" when nothing does. host_fit checks it first itself.
std::string host_fit_problem(const host_fit_settings& settings, int n, int p);

// The fit of `data` (its responses; the host's offset, data.n finite values or none,
// else refused) by settings.method. The data set is only read, and its values are not
// checked: a host that built it itself checks them with finite_predictors and
// finite_responses where it must.
host_fit_result host_fit(const the_Data& data, const host_fit_settings& settings,
                         const std::vector<double>& offset = {});

// The same on the host's columns (see data_of_columns), copied once the settings are
// checked; values that are not finite are refused.
host_fit_result host_fit_columns(const std::vector<const double*>& columns, int n, const double* y,
                                 const host_fit_settings& settings, const std::vector<double>& offset = {});

// The weighted fit of the rows `rows` (from 0, repeats kept, each once a draw) of the
// host's columns, each weighted by its `weights` entry, as the methods that draw rows
// fit them: least squares with each row's terms times its weight, or under a family
// IRLS with the weights as prior weights (and the offset of each row of the columns,
// or none); the errors are the sandwich of that fit with the normal quantile, under a
// family with the full fit's variance added as the drawing methods add it (the
// weights taken as 1/pi of draws). Only the rows given are copied. A refit of the rows
// a method drew, on another model.
host_fit_result host_fit_drawn(const std::vector<const double*>& columns, int n, const double* y,
                               const std::vector<std::int64_t>& rows, const std::vector<double>& weights,
                               const host_fit_settings& settings, const std::vector<double>& offset = {});

// The same on n rows of p predictors, row-major (see data_of_rows).
host_fit_result host_fit_rows(const double* rows, int n, int p, const double* y, const host_fit_settings& settings,
                              const std::vector<double>& offset = {});

// The fit of the delimited file of `source` (its columns, missing values and dialect;
// see set_data_source) read in passes and never held, as subsample_fit --stream reads
// it (fit/fit_in_passes.h): settings.method must stream, and the bits are those of the
// file's fit in memory. The coefficients are named by the file's columns.
host_fit_result host_fit_file(const data_source& source, const host_fit_settings& settings);
