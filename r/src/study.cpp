// The study over cells for subsample_study(), and the summary of its rows.
#include <Rcpp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "columns_to_rows.h"
#include "r_columns.h"
#include "r_session.h"
#include "study/replication_engine.h"
#include "study/summary.h"
#include "numerics/family.h"
#include "study/sweep.h"

namespace {

// The settings of the R call (NULL for a default; R has checked the types of those
// given), and what keeps the sweep from taking them ("" when nothing does).
sweep_options options_of(const Rcpp::List& s, std::string& problem)
{
  sweep_options o;
  const auto given = [&](const char* name) { return s.containsElementNamed(name) && !Rf_isNull(s[name]); };
  if (given("file")) o.data.path = Rcpp::as<std::string>(s["file"]);
  if (given("design")) o.data.design = Rcpp::as<std::string>(s["design"]);
  if (given("predictors")) o.data.predictors = Rcpp::as<int>(s["predictors"]);
  if (given("response")) o.data.response = Rcpp::as<std::string>(s["response"]);
  if (given("use")) o.data.use = Rcpp::as<std::vector<std::string>>(s["use"]);
  if (given("missing")) o.data.drop_missing = Rcpp::as<std::string>(s["missing"]) == "drop";
  if (given("na")) o.data.missing_tokens = Rcpp::as<std::vector<std::string>>(s["na"]);
  if (given("separator")) {
    const std::string name = Rcpp::as<std::string>(s["separator"]);
    o.data.separator = name == "comma" ? ',' : name == "tab" ? '\t' : name == "semicolon" ? ';' : ' ';
  }
  if (given("header")) o.data.header = Rcpp::as<bool>(s["header"]);
  if (given("decimal")) o.data.decimal = Rcpp::as<std::string>(s["decimal"]) == "comma" ? ',' : '.';
  if (given("rows")) o.rows = Rcpp::as<std::vector<int>>(s["rows"]);
  if (given("train")) o.train = Rcpp::as<int>(s["train"]);
  if (given("k")) o.k = Rcpp::as<std::vector<int>>(s["k"]);
  if (given("reps")) o.replications = Rcpp::as<int>(s["reps"]);
  if (given("seed")) o.seed = static_cast<std::uint32_t>(Rcpp::as<double>(s["seed"]));
  if (given("level")) o.level = Rcpp::as<double>(s["level"]);
  if (given("errors")) o.robust = Rcpp::as<std::string>(s["errors"]) == "robust";
  if (given("noise")) o.noise = *noise_named(Rcpp::as<std::string>(s["noise"]));
  if (given("ties")) o.ties = Rcpp::as<std::string>(s["ties"]) == "exact" ? tie_rule::exact : tie_rule::all;
  if (given("memory_limit")) o.memory_limit = static_cast<long long>(Rcpp::as<double>(s["memory_limit"]));
  if (given("family")) o.family = find_family(Rcpp::as<std::string>(s["family"]))->kind;
  if (given("epsilon")) o.irls.epsilon = Rcpp::as<double>(s["epsilon"]);
  if (given("maxit")) o.irls.max_iterations = Rcpp::as<int>(s["maxit"]);
  // Under a family, no methods stand for the methods that fit it, as on the command line.
  if (given("methods"))
    o.methods = resolve_methods(Rcpp::as<std::vector<std::string>>(s["methods"]), problem, o.family);
  else if (o.family != family_kind::gaussian)
    o.methods = resolve_methods({"all"}, problem, o.family);
  // Replications on several threads need a stream that can be positioned.
  o.threads = rand_stream::positionable ? available_cores() : 1;
  if (given("threads")) {
    o.threads = Rcpp::as<int>(s["threads"]);
    if (o.threads > 1 && !rand_stream::positionable)
      problem = "{threads}: this build draws from the C library's rand(), whose stream cannot be positioned, so the "
                "replications run on one thread only";
  }
  return o;
}

// The rows of the result, one per cell, replication and method: the CSV's columns.
// The noise's columns are the same in every row: its mode, its standard deviation
// and the study's seed (NA for the clock).
struct study_rows {
  std::vector<int> rows, train, k, rep, rows_used;
  std::vector<std::string> method;
  std::vector<double> sq_error, df, time_s;
  std::vector<std::vector<double>> err, se;  // one column per coefficient
  std::string noise;
  double noise_sd = 1.0;
  double seed = NA_REAL;
  std::string family;  // a family fitted by IRLS, whose column follows the seed's; empty for least squares

  void add_cell(const cell_record& cell)
  {
    const std::size_t coefficients = cell.reference.size();
    err.resize(coefficients);
    se.resize(coefficients);
    for (std::size_t r = 0; r < cell.outcomes.size(); ++r)
      for (std::size_t m = 0; m < cell.methods.size(); ++m) {
        const std::optional<fit_outcome>& fit = cell.outcomes[r].fits[m];
        if (!fit) continue;
        rows.push_back(cell.sizes.rows);
        train.push_back(cell.sizes.train);
        k.push_back(cell.sizes.k);
        rep.push_back(static_cast<int>(r) + 1);
        method.push_back(cell.methods[m]);
        sq_error.push_back(fit->sq_error);
        for (std::size_t j = 0; j < coefficients; ++j) {
          err[j].push_back(fit->estimate[j] - cell.reference[j]);
          se[j].push_back(j < fit->errors.se.size() ? fit->errors.se[j] : std::nan(""));
        }
        df.push_back(fit->errors.degrees_of_freedom);
        rows_used.push_back(fit->rows_used);
        time_s.push_back(fit->seconds);
      }
  }

  Rcpp::List columns() const
  {
    Rcpp::List out;
    out.push_back(Rcpp::wrap(rows), "rows");
    out.push_back(Rcpp::wrap(train), "train");
    out.push_back(Rcpp::wrap(k), "k");
    out.push_back(Rcpp::wrap(rep), "rep");
    out.push_back(Rcpp::wrap(method), "method");
    out.push_back(Rcpp::wrap(sq_error), "sq_error");
    for (std::size_t j = 0; j < err.size(); ++j) out.push_back(Rcpp::wrap(err[j]), "err_" + std::to_string(j));
    for (std::size_t j = 0; j < se.size(); ++j) out.push_back(Rcpp::wrap(se[j]), "se_" + std::to_string(j));
    out.push_back(Rcpp::wrap(df), "df");
    out.push_back(Rcpp::wrap(rows_used), "rows_used");
    out.push_back(Rcpp::CharacterVector(rows.size(), noise), "noise");
    out.push_back(Rcpp::NumericVector(rows.size(), noise_sd), "noise_sd");
    out.push_back(Rcpp::NumericVector(rows.size(), seed), "seed");
    if (!family.empty()) out.push_back(Rcpp::CharacterVector(rows.size(), family), "family");
    out.push_back(Rcpp::wrap(time_s), "time_s");
    return out;
  }
};

// The sweep's messages without the program's name before each line.
std::string messages_of(const std::string& text)
{
  const std::string program = "subsample_study: ";
  std::istringstream lines(text);
  std::string line, out;
  while (std::getline(lines, line)) {
    if (line.rfind(program, 0) == 0) line.erase(0, program.size());
    out += (out.empty() ? "" : "\n") + line;
  }
  return out;
}

}  // namespace

// Runs the study of `settings` (see options_of) on the columns of x (see columns_of)
// and the responses y, or on the file or design of the settings when x is NULL.
// `progress` (a function of the replications done and of all there are, or NULL) is
// called on this thread at most ten times a second once the study has run a second.
// Returns the exit status of the sweep (2 for settings it refuses), its messages, the
// lines that say a method fitted more rows than k on average in a cell (settings in
// braces), and the columns of the rows.
// [[Rcpp::export(.run_study)]]
Rcpp::List run_study(Rcpp::List settings, SEXP x, int first, SEXP y, SEXP progress)
{
  const auto ended = [](int status, const std::string& messages) {
    return Rcpp::List::create(Rcpp::Named("status") = status,
                              Rcpp::Named("messages") = Rcpp::String(messages, CE_UTF8),
                              Rcpp::Named("columns") = R_NilValue);
  };
  std::string problem;
  const sweep_options options = options_of(settings, problem);
  if (!problem.empty()) return ended(2, worded(problem, {}));
  std::optional<the_Data> given;
  if (!Rf_isNull(x)) {
    const r_columns columns = columns_of(x, first);
    STUDY_CHECK(TYPEOF(y) == REALSXP && Rf_xlength(y) == columns.rows);
    given_data copied = data_of_columns(columns.columns, columns.rows, REAL(y), options.threads);
    if (!copied.finite_x) return ended(2, "NA/NaN/Inf in the predictors");
    if (!copied.finite_y) return ended(2, "NA/NaN/Inf in the response");
    given = std::move(copied.data);
  }
  // The replications of every cell, for the progress bar.
  const int data_sets = options.data.design && !options.rows.empty() ? static_cast<int>(options.rows.size()) : 1;
  const int replications = data_sets * std::max<int>(1, options.k.size()) * options.replications;

  study_rows result;
  result.noise = noise_name(options.noise);
  if (options.family != family_kind::gaussian) result.family = family_of(options.family).name;
  if (options.seed) result.seed = *options.seed;
  std::optional<double> own_sd;  // the residual sd of the first data set prepared, as the sweep's CSV gives it
  long long dropped = 0;  // rows of the file left out for a missing value
  sweep_hooks hooks;
  hooks.setting_name = [](std::string_view setting) { return std::string(setting); };
  if (given)
    hooks.prepare = [&given, &own_sd](const sweep_options& o, int, nanosecond_clock clock) {
      STUDY_CHECK(given.has_value());
      the_Data data = std::move(*given);
      given.reset();
      prepared_data prepared = prepare_given_data(std::move(data), preparation_of(o, clock));
      if (!own_sd) own_sd = prepared.own_residual_sd;
      return prepared;
    };
  else
    hooks.prepare = [&dropped, &own_sd](const sweep_options& o, int rows, nanosecond_clock clock) {
      prepared_data data = prepare_data_set(o.data, rows, preparation_of(o, clock));
      dropped += data.dropped_rows;
      if (!own_sd) own_sd = data.own_residual_sd;
      return data;
    };
  std::string more_rows;
  hooks.cell_done = [&result, &more_rows, &own_sd, &options](const cell_record& cell) {
    if ((options.noise == noise_mode::none || options.family != family_kind::gaussian) && own_sd)
      result.noise_sd = *own_sd;
    result.add_cell(cell);
    for (const method_summary& s : cell.summaries)
      if (const std::string note = more_rows_than_k_note(s); !note.empty())
        more_rows += (more_rows.empty() ? "" : "\n") + note;
  };

  using clock = std::chrono::steady_clock;
  const clock::time_point started = clock::now();
  clock::time_point shown = started;
  int done = 0;
  bool stopped = false;  // the progress call was interrupted or failed
  hooks.replication_done = [&] {
    ++done;
    if (Rf_isNull(progress) || stopped) return;
    const clock::time_point now = clock::now();
    if (now - started < std::chrono::seconds(1) || now - shown < std::chrono::milliseconds(100)) return;
    shown = now;
    stopped = !call_safely(progress, done, replications);
  };
  hooks.keep_going = [&stopped] { return !stopped && !interrupt_requested(); };

  std::ostringstream out, err;
  const int status = run_sweep(options, out, err, wall_clock_ns, hooks);
  std::string messages = messages_of(err.str());
  if (dropped > 0)
    messages += (messages.empty() ? "" : "\n") + std::to_string(dropped) + (dropped == 1 ? " row" : " rows") + " of " +
                options.data.path + " with a missing value left out";
  return Rcpp::List::create(Rcpp::Named("status") = status,
                            Rcpp::Named("messages") = Rcpp::String(messages, CE_UTF8),
                            Rcpp::Named("more_rows") = Rcpp::String(more_rows, CE_UTF8),
                            Rcpp::Named("columns") = result.columns());
}

// The summary table of a study's rows, by the engine's own summary of a cell: the
// rows are grouped into cells (rows, train, k) and methods in the order they first
// appear, each cell's replications in increasing order. The rows hold the errors
// estimate - truth, so the truth is zero here: every figure is the one the study
// prints, se/sd (the spread of the errors for that of the estimates) to rounding,
// and then the mean of the rows each method's fits used.
// [[Rcpp::export(.summarise_rows)]]
Rcpp::List summarise_rows(Rcpp::IntegerVector rows, Rcpp::IntegerVector train, Rcpp::IntegerVector k,
                          Rcpp::IntegerVector rep, Rcpp::CharacterVector method, Rcpp::NumericVector sq_error,
                          Rcpp::List err, Rcpp::List se, Rcpp::NumericVector df, Rcpp::IntegerVector rows_used,
                          Rcpp::NumericVector time_s, double level)
{
  const std::size_t coefficients = err.size();
  const std::vector<std::string> names = Rcpp::as<std::vector<std::string>>(method);
  std::vector<Rcpp::NumericVector> errors, standard_errors;
  for (std::size_t j = 0; j < coefficients; ++j) {
    errors.push_back(err[j]);
    standard_errors.push_back(se[j]);
  }

  // The cells and, in each, the methods and replications.
  struct cell {
    cell_sizes sizes;
    std::vector<std::string> methods;
    std::map<int, std::vector<R_xlen_t>> rows_of_rep;  // the rows of each replication
  };
  std::vector<cell> cells;
  std::map<std::tuple<int, int, int>, std::size_t> cell_of;
  for (R_xlen_t i = 0; i < rows.size(); ++i) {
    const auto key = std::make_tuple(rows[i], train[i], k[i]);
    auto [at, fresh] = cell_of.emplace(key, cells.size());
    if (fresh) cells.push_back({{rows[i], train[i], k[i]}, {}, {}});
    cell& c = cells[at->second];
    if (std::find(c.methods.begin(), c.methods.end(), names[i]) == c.methods.end()) c.methods.push_back(names[i]);
    c.rows_of_rep[rep[i]].push_back(i);
  }

  const std::vector<double> truth(coefficients, 0.0);
  std::vector<method_summary> summaries;
  for (const cell& c : cells) {
    std::vector<replication_outcome> outcomes;
    for (const auto& [r, members] : c.rows_of_rep) {
      replication_outcome outcome;
      outcome.fits.resize(c.methods.size());
      for (R_xlen_t i : members) {
        const std::size_t m = std::find(c.methods.begin(), c.methods.end(), names[i]) - c.methods.begin();
        fit_outcome fit;
        for (std::size_t j = 0; j < coefficients; ++j) {
          fit.estimate.push_back(errors[j][i]);
          fit.errors.se.push_back(standard_errors[j][i]);
        }
        fit.seconds = time_s[i];
        fit.sq_error = sq_error[i];
        fit.errors.degrees_of_freedom = df[i];
        fit.rows_used = rows_used[i];
        outcome.fits[m] = std::move(fit);
      }
      outcomes.push_back(std::move(outcome));
    }
    const std::vector<method_summary> these = summarise_cell(c.sizes, c.methods, outcomes, truth, level);
    summaries.insert(summaries.end(), these.begin(), these.end());
  }

  const std::size_t count = summaries.size();
  Rcpp::IntegerVector out_rows(count), out_train(count), out_k(count);
  Rcpp::CharacterVector out_method(count);
  Rcpp::NumericVector mse(count), mse_se(count), intercept(count), slopes(count), time_ms(count), vs_full(count),
      coverage(count), se_sd(count), mean_rows(count);
  const auto value = [](double v) { return std::isnan(v) ? NA_REAL : v; };
  for (std::size_t s = 0; s < count; ++s) {
    const method_summary& m = summaries[s];
    out_rows[s] = m.cell.rows;
    out_train[s] = m.cell.train;
    out_k[s] = m.cell.k;
    out_method[s] = m.method;
    mse[s] = 1000.0 * m.mse;
    mse_se[s] = value(1000.0 * m.mse_se);
    intercept[s] = 1000.0 * m.intercept_mse;
    slopes[s] = 1000.0 * m.slopes_mse;
    time_ms[s] = 1000.0 * m.mean_seconds;
    vs_full[s] = value(m.seconds_vs_full);
    coverage[s] = value(m.coverage);
    se_sd[s] = value(m.se_over_sd);
    mean_rows[s] = m.mean_rows;
  }
  Rcpp::List out;
  out.push_back(out_rows, "rows");
  out.push_back(out_train, "train");
  out.push_back(out_k, "k");
  out.push_back(out_method, "method");
  out.push_back(mse, "mse_x1000");
  out.push_back(mse_se, "se_x1000");
  out.push_back(intercept, "intercept");
  out.push_back(slopes, "slopes");
  out.push_back(time_ms, "time_ms");
  out.push_back(vs_full, "vs_full");
  out.push_back(coverage, coverage_column(level));
  out.push_back(se_sd, "se/sd");
  out.push_back(mean_rows, "rows_used");
  return out;
}
