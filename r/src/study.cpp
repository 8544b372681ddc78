// The study over cells for subsample_study(), and the summary of its rows.
#include <Rcpp.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fit_result.h"
#include "r_columns.h"
#include "r_session.h"
#include "host/columns.h"
#include "host/study.h"

namespace {

// The settings of the R call as the engine takes them by name: TRUE or FALSE, numbers
// or strings (NULL for a default).
host_settings settings_of(const Rcpp::List& s)
{
  host_settings settings;
  const Rcpp::CharacterVector names = s.names();
  for (R_xlen_t i = 0; i < s.size(); ++i) {
    SEXP value = s[i];
    if (Rf_isNull(value)) continue;
    const std::string name = Rcpp::as<std::string>(names[i]);
    if (TYPEOF(value) == LGLSXP && Rf_xlength(value) == 1 && LOGICAL(value)[0] != NA_LOGICAL)
      settings.push_back({name, LOGICAL(value)[0] == TRUE});
    else if (Rf_isNumeric(value))
      settings.push_back({name, Rcpp::as<std::vector<double>>(value)});
    else
      settings.push_back({name, Rcpp::as<std::vector<std::string>>(value)});
  }
  return settings;
}

// The rows' columns under their CSV names.
Rcpp::List columns_of(const study_rows& rows)
{
  const std::vector<std::string> names = rows.column_names();
  const R_xlen_t n = static_cast<R_xlen_t>(rows.size());
  const std::size_t coefficients = rows.err.size();
  Rcpp::List out;
  for (const std::string& name : names) {
    if (name == "rows") out.push_back(Rcpp::wrap(rows.rows), name);
    else if (name == "train") out.push_back(Rcpp::wrap(rows.train), name);
    else if (name == "k") out.push_back(Rcpp::wrap(rows.k), name);
    else if (name == "rep") out.push_back(Rcpp::wrap(rows.rep), name);
    else if (name == "method") out.push_back(Rcpp::wrap(rows.method), name);
    else if (name == "sq_error") out.push_back(Rcpp::wrap(rows.sq_error), name);
    else if (name == "df") out.push_back(Rcpp::wrap(rows.df), name);
    else if (name == "rows_used") out.push_back(Rcpp::wrap(rows.rows_used), name);
    else if (name == "noise") out.push_back(Rcpp::CharacterVector(n, rows.noise), name);
    else if (name == "noise_sd") out.push_back(Rcpp::NumericVector(n, rows.noise_sd), name);
    else if (name == "seed") out.push_back(Rcpp::NumericVector(n, rows.seed.value_or(NA_REAL)), name);
    else if (name == "family") out.push_back(Rcpp::CharacterVector(n, rows.family), name);
    else if (name == "time_s") out.push_back(Rcpp::wrap(rows.time_s), name);
    else if (name == "fit_seed") {
      Rcpp::NumericVector seeds = Rcpp::wrap(rows.fit_seed);
      for (double& seed : seeds)
        if (std::isnan(seed)) seed = NA_REAL;  // a fit on the shared stream has none
      out.push_back(seeds, name);
    }
    else {
      const std::size_t j = std::stoul(name.substr(name.find('_') + 1));
      const std::vector<std::vector<double>>& values =
          name.rfind("est_", 0) == 0 ? rows.est : name.rfind("err_", 0) == 0 ? rows.err : rows.se;
      out.push_back(Rcpp::wrap(j < coefficients ? values[j] : std::vector<double>()), name);
    }
  }
  return out;
}

}  // namespace

// Runs the study of `settings` (see settings_of) on the columns of x (see columns_of)
// and the responses y, or on the file or design of the settings when x is NULL.
// `progress` (a function of the replications done and of all there are, or NULL) is
// called on this thread at most ten times a second once the study has run a second.
// Returns the exit status of the sweep (2 for settings it refuses), its messages, the
// lines that say a method fitted more rows than k on average in a cell (settings in
// braces), and the columns of the rows.
// [[Rcpp::export(.run_study)]]
Rcpp::List run_study(Rcpp::List settings, SEXP x, int first, SEXP y, SEXP progress)
{
  sweep_options options;
  if (const std::string problem = study_options_of(settings_of(settings), options); !problem.empty())
    return Rcpp::List::create(Rcpp::Named("status") = 2, Rcpp::Named("messages") = words(host_words(problem)),
                              Rcpp::Named("columns") = R_NilValue);
  std::optional<the_Data> given;
  if (!Rf_isNull(x)) {
    const r_columns columns = columns_of(x, first);
    STUDY_CHECK(TYPEOF(y) == REALSXP && Rf_xlength(y) == columns.rows);
    given = data_of_columns(columns.columns, columns.rows, REAL(y), options.threads).data;
  }
  bool stopped = false;  // the progress call was interrupted or failed
  host_study_hooks hooks;
  if (!Rf_isNull(progress))
    hooks.progress = [&stopped, progress](int done, int total) {
      if (!stopped) stopped = !call_safely(progress, done, total);
    };
  hooks.keep_going = [&stopped] { return !stopped && !interrupt_requested(); };
  const host_study_result study = host_study(options, std::move(given), hooks);
  return Rcpp::List::create(Rcpp::Named("status") = study.status, Rcpp::Named("messages") = words(study.messages),
                            Rcpp::Named("more_rows") = words(study.more_rows),
                            Rcpp::Named("columns") = columns_of(study.rows));
}

// The summary table of a study's rows, by the engine's own summary of a cell (see
// summarise_rows), and then the mean of the rows each method's fits used.
// [[Rcpp::export(.summarise_rows)]]
Rcpp::List summarise_rows(Rcpp::IntegerVector rows, Rcpp::IntegerVector train, Rcpp::IntegerVector k,
                          Rcpp::IntegerVector rep, Rcpp::CharacterVector method, Rcpp::NumericVector sq_error,
                          Rcpp::List err, Rcpp::List se, Rcpp::NumericVector df, Rcpp::IntegerVector rows_used,
                          Rcpp::NumericVector time_s, double level)
{
  study_rows given;
  given.rows.assign(rows.begin(), rows.end());
  given.train.assign(train.begin(), train.end());
  given.k.assign(k.begin(), k.end());
  given.rep.assign(rep.begin(), rep.end());
  given.method = Rcpp::as<std::vector<std::string>>(method);
  given.sq_error.assign(sq_error.begin(), sq_error.end());
  for (R_xlen_t j = 0; j < err.size(); ++j) given.err.push_back(Rcpp::as<std::vector<double>>(err[j]));
  for (R_xlen_t j = 0; j < se.size(); ++j) given.se.push_back(Rcpp::as<std::vector<double>>(se[j]));
  given.df.assign(df.begin(), df.end());
  given.rows_used.assign(rows_used.begin(), rows_used.end());
  given.time_s.assign(time_s.begin(), time_s.end());
  const summary_table t = summary_table_of(summarise_rows(given, level), level);

  const auto value = [](const std::vector<double>& values) {
    Rcpp::NumericVector out(values.begin(), values.end());
    for (double& v : out)
      if (std::isnan(v)) v = NA_REAL;
    return out;
  };
  Rcpp::List out;
  out.push_back(Rcpp::wrap(t.rows), "rows");
  out.push_back(Rcpp::wrap(t.train), "train");
  out.push_back(Rcpp::wrap(t.k), "k");
  out.push_back(Rcpp::wrap(t.method), "method");
  out.push_back(Rcpp::wrap(t.mse_x1000), "mse_x1000");
  out.push_back(value(t.se_x1000), "se_x1000");
  out.push_back(Rcpp::wrap(t.intercept), "intercept");
  out.push_back(Rcpp::wrap(t.slopes), "slopes");
  out.push_back(Rcpp::wrap(t.time_ms), "time_ms");
  out.push_back(value(t.vs_full), "vs_full");
  out.push_back(value(t.coverage), t.coverage_name);
  out.push_back(value(t.se_sd), "se/sd");
  out.push_back(Rcpp::wrap(t.rows_used), "rows_used");
  return out;
}
