/*
 * Runs a study for a host: study_options_of turns named settings into sweep options, and
 * host_study runs the sweep with hooks that supply the data and collect what comes back. Each
 * finished cell goes through study_rows::add_cell into parallel columns, one entry per fit.
 * summarise_rows can later rebuild the cells from those columns and summarise them without fitting
 * again, and summary_table_of scales the summaries for display. The columns hold each estimate's
 * error beside the estimate, which lets the summaries do without the reference coefficients.
 */
#include "host/study.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <tuple>

#include "host/columns.h"
#include "host/setting_values.h"
#include "host/tables.h"
#include "numerics/check.h"
#include "models/model_table.h"
#include "study/csv_writer.h"
#include "study/memory.h"

namespace {

// The names study_options_of takes, besides the data source's.
const std::vector<std::string>& study_setting_names()
{
  // A name has to stand here as well as be read in study_options_of or set_data_source: one left
  // out of this list is refused before any value is looked at.
  static const std::vector<std::string> names{
      "file",  "design", "predictors", "response", "use",    "missing",      "na",     "separator", "header",
      "decimal", "rows", "train",      "k",        "reps",   "methods",      "seed",   "threads",   "level",
      "errors", "noise", "ties",       "memory_limit", "family", "epsilon", "maxit", "tau", "subsamples",
      "sampling", "likelihood"};
  return names;
}

// Lines without the newline after the last.
std::string lines_of(std::string text)
{
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void append_line(std::string& text, const std::string& line) { text += (text.empty() ? "" : "\n") + line; }

}  // namespace

// The data source is written to `o` before the other settings are read, so `o` may be partly
// filled when a problem is returned. Row counts and k are appended: values already in `o.rows` and
// `o.k` stay in front of the host's.
std::string study_options_of(const host_settings& settings, sweep_options& o)
{
  for (const host_setting& setting : settings) {
    // set_data_source and the readers pass over names they do not ask for, so a misspelt setting
    // would go unnoticed without this test.
    const std::vector<std::string>& known = study_setting_names();
    if (std::find(known.begin(), known.end(), setting.name) == known.end())
      return "'" + literal(setting.name) + "' is no setting of the study";
  }
  if (std::string problem = set_data_source(settings, o.data); !problem.empty()) return problem;
  std::vector<double> rows, train, k, reps, seed, level, memory_limit, epsilon, maxit, threads, tau, subsamples;
  std::optional<std::string> errors, noise, ties, family, sampling, likelihood;
  std::vector<std::string> methods;
  std::string problem;
  const auto take = [&problem](std::string found) {
    if (problem.empty()) problem = std::move(found);
  };
  take(numbers_of(settings, "rows", rows, true));
  take(numbers_of(settings, "train", train, false));
  take(numbers_of(settings, "k", k, true));
  take(numbers_of(settings, "reps", reps, false));
  take(numbers_of(settings, "seed", seed, false));
  take(numbers_of(settings, "level", level, false));
  // The words allowed for noise come from noise_modes itself, and the unchecked dereference of
  // noise_named below relies on each of them being found.
  std::vector<std::string> noise_names;
  for (noise_mode mode : noise_modes) noise_names.push_back(noise_name(mode));
  take(word_of(settings, "errors", errors, choices_of("errors")));
  take(word_of(settings, "noise", noise, noise_names));
  take(word_of(settings, "ties", ties, choices_of("ties")));
  take(word_of(settings, "sampling", sampling, choices_of("sampling")));
  take(word_of(settings, "likelihood", likelihood, choices_of("likelihood")));
  take(numbers_of(settings, "memory_limit", memory_limit, false));
  take(word_of(settings, "family", family));
  take(numbers_of(settings, "epsilon", epsilon, false));
  take(numbers_of(settings, "maxit", maxit, false));
  take(numbers_of(settings, "tau", tau, false));
  take(numbers_of(settings, "subsamples", subsamples, false));
  take(words_of(settings, "methods", methods));
  take(numbers_of(settings, "threads", threads, false));
  if (!problem.empty()) return problem;

  // Converting a double beyond the target type's range is undefined in C++, so these casts lean on
  // the range checks numbers_of made above.
  for (double v : rows) o.rows.push_back(static_cast<int>(v));
  if (!train.empty()) o.train = static_cast<int>(train.front());
  for (double v : k) o.k.push_back(static_cast<int>(v));
  if (!reps.empty()) o.replications = static_cast<int>(reps.front());
  if (!seed.empty()) o.seed = static_cast<std::uint32_t>(seed.front());
  if (!level.empty()) o.level = level.front();
  if (errors) o.robust = *errors == "robust";
  if (noise) o.noise = *noise_named(*noise);
  if (ties) o.ties = *ties == "exact" ? tie_rule::exact : tie_rule::all;
  if (sampling) o.sampling.draw = *sampling == "poisson" ? subsample_draw::poisson : subsample_draw::replace;
  if (likelihood)
    o.sampling.likelihood = *likelihood == "logodds" ? subsample_likelihood::logodds : subsample_likelihood::weighted;
  if (!memory_limit.empty()) o.memory_limit = static_cast<long long>(memory_limit.front());
  if (family) {
    const model_row* named = find_model(*family);
    if (!named) return "{family}: '" + literal(*family) + "' is no family (" + model_list() + ")";
    o.family = named->kind;
  }
  if (!epsilon.empty()) o.irls.epsilon = epsilon.front();
  if (!maxit.empty()) o.irls.max_iterations = static_cast<int>(maxit.front());
  if (!tau.empty()) o.parameters.tau = tau.front();
  if (!subsamples.empty()) o.parameters.subsamples = static_cast<int>(subsamples.front());
  // Under a family, no methods stand for the methods that fit it, as on the command line.
  if (!methods.empty())
    o.methods = resolve_methods(methods, problem, o.family);
  else if (o.family != model_kind::gaussian)
    o.methods = resolve_methods({"all"}, problem, o.family);
  if (!problem.empty()) return problem;
  o.threads = threads.empty() ? default_study_threads() : static_cast<int>(threads.front());
  return study_threads_problem(o.threads);
}

// Index i means the same fit in every column, and the coefficient columns are indexed by
// coefficient first, as err[j][i]. Cells added to one object must have the same number of
// coefficients, or the resizing would drop columns or start new ones shorter than the rest.
void study_rows::add_cell(const cell_record& cell)
{
  const std::size_t coefficients = cell.reference.size();
  est.resize(coefficients);
  err.resize(coefficients);
  se.resize(coefficients);
  for (const cell_row& row : cell_rows(cell.outcomes, cell.methods.size())) {
    const fit_outcome& fit = *row.fit;
    rows.push_back(cell.sizes.rows);
    train.push_back(cell.sizes.train);
    k.push_back(cell.sizes.k);
    rep.push_back(static_cast<int>(row.replication) + 1);
    method.push_back(cell.methods[row.method]);
    sq_error.push_back(fit.sq_error);
    for (std::size_t j = 0; j < coefficients; ++j) {
      est[j].push_back(fit.estimate[j]);
      err[j].push_back(fit.estimate[j] - cell.reference[j]);
      se[j].push_back(row_se(fit, j));
    }
    df.push_back(fit.errors.degrees_of_freedom);
    rows_used.push_back(fit.rows_used);
    fit_seed.push_back(fit.fit_seed ? static_cast<double>(*fit.fit_seed) : std::nan(""));
    time_s.push_back(fit.seconds);
  }
}

std::vector<std::string> study_rows::column_names() const
{
  // Takes the predictor count to be one less than the coefficient columns: 4 columns give 3, and
  // the lower bound of 1 makes it 0, not -1, before any cell is added.
  return csv_columns(std::max<int>(1, static_cast<int>(err.size())) - 1, !family.empty());
}

host_study_result host_study(const sweep_options& options, std::optional<the_Data> given, const host_study_hooks& host,
                             const std::function<std::string(std::string_view)>& setting_name)
{
  host_study_result result;
  if (given && options.data.design) {
    result.status = 2;
    result.messages = host_words("give the data once: as the host's data or as {design}", setting_name);
    return result;
  }
  if (given) {
    // The host's data is refused before the sweep starts. When predictors and responses both hold
    // values that are not finite, the predictors are named.
    if (!finite_predictors(*given) || !finite_responses(*given)) {
      result.status = 2;
      result.messages = finite_predictors(*given) ? "NA/NaN/Inf in the response" : "NA/NaN/Inf in the predictors";
      return result;
    }
    const std::string refused = response_refusal_line(model_of(options.family).name, given->y.data(), given->n);
    if (!refused.empty()) {
      result.status = 2;
      result.messages = refused;
      return result;
    }
  }
  study_rows& rows = result.rows;
  rows.noise = noise_name(options.noise);
  if (options.family != model_kind::gaussian) rows.family = model_of(options.family).name;
  if (options.seed) rows.seed = *options.seed;

  std::optional<double> own_sd;  // the residual sd of the first data set prepared, as the sweep's CSV gives it
  long long dropped = 0;         // rows of the file left out for a missing value
  sweep_hooks hooks;
  hooks.message_prefix = "";
  hooks.setting_name = setting_name ? setting_name : [](std::string_view setting) { return std::string(setting); };
  hooks.data_is_the_file = !given;
  if (given)
    hooks.prepare = [&given, &own_sd](const sweep_options& o, int, nanosecond_clock clock) {
      // The host's data is moved out and cannot be handed over twice: after reset() a second call
      // fails this check instead of preparing an emptied data set.
      STUDY_CHECK(given.has_value());
      the_Data data = std::move(*given);
      given.reset();
      prepared_data prepared = prepare_given_data(std::move(data), preparation_of(o, clock));
      if (!own_sd) own_sd = prepared.own_residual_sd;
      return prepared;
    };
  else
    hooks.prepare = [&dropped, &own_sd, &result](const sweep_options& o, int rows, nanosecond_clock clock) {
      prepared_data data = prepare_data_set(o.data, rows, preparation_of(o, clock));
      dropped += data.dropped_rows;
      if (result.predictor_names.empty()) result.predictor_names = data.predictor_names;
      if (!own_sd) own_sd = data.own_residual_sd;
      return data;
    };
  hooks.cell_done = [&result, &own_sd, &options](const cell_record& cell) {
    // Under gaussian with any noise mode but none, noise_sd is left as it was. Otherwise it takes
    // the residual sd kept by the prepare hook, which therefore has to run before the first cell
    // is done.
    if ((options.noise == noise_mode::none || options.family != model_kind::gaussian) && own_sd)
      result.rows.noise_sd = *own_sd;
    result.rows.add_cell(cell);
    for (const method_summary& s : cell.summaries)
      if (const std::string note = more_rows_than_k_note(s); !note.empty()) append_line(result.more_rows, note);
  };
  hooks.planned = [&result](int replications) { result.total_replications = replications; };

  // The progress calls: none in the first second, then at most ten a second.
  const std::int64_t started = host.clock();
  std::int64_t shown = started;
  int done = 0;
  hooks.replication_done = [&] {
    // A plain int, so this hook relies on the sweep not calling it from two threads at once.
    ++done;
    if (!host.progress) return;
    const std::int64_t now = host.clock();
    // Times are in nanoseconds. Of replications ending 0.95, 1.02, 1.08 and 1.13 seconds after the
    // start, the first is too early, 1.02 is shown, 1.08 comes too soon after it, and 1.13 is
    // shown. The last replication can be passed over too, so a host cannot count on a call with
    // the full total.
    if (now - started < 1'000'000'000 || now - shown < 100'000'000) return;
    shown = now;
    host.progress(done, result.total_replications);
  };
  hooks.keep_going = host.keep_going;
  if (host.tune_allocator) {
    reuse_freed_memory();
    hooks.shape_heap = share_one_heap_for_large_arrays;
  }

  std::ostringstream out, err;
  result.status = run_sweep(options, out, err, host.seed_clock, hooks);
  // Trimmed first, so that the line on dropped rows joins without a blank one between.
  result.messages = lines_of(err.str());
  if (dropped > 0)
    append_line(result.messages, std::to_string(dropped) + (dropped == 1 ? " row" : " rows") + " of " +
                                     options.data.path + " with a missing value left out");
  result.printed = out.str();
  return result;
}

std::vector<method_summary> summarise_rows(const study_rows& rows, double level)
{
  const std::size_t coefficients = rows.err.size();
  STUDY_CHECK(rows.se.size() == coefficients);
  // The cells and, in each, the methods and replications.
  struct cell {
    cell_sizes sizes;
    std::vector<std::string> methods;
    std::map<int, std::vector<std::size_t>> rows_of_rep;  // the rows of each replication
  };
  std::vector<cell> cells;
  // Holds indices into `cells`, not pointers, since push_back may move the vector's elements.
  std::map<std::tuple<int, int, int>, std::size_t> cell_of;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto key = std::make_tuple(rows.rows[i], rows.train[i], rows.k[i]);
    // emplace inserts nothing when the key is there already, so `at` leads to the cell's index in
    // either case.
    auto [at, fresh] = cell_of.emplace(key, cells.size());
    if (fresh) cells.push_back({{rows.rows[i], rows.train[i], rows.k[i]}, {}, {}});
    cell& c = cells[at->second];
    if (std::find(c.methods.begin(), c.methods.end(), rows.method[i]) == c.methods.end())
      c.methods.push_back(rows.method[i]);
    c.rows_of_rep[rows.rep[i]].push_back(i);
  }

  // The rows keep errors, not the truth, so each error stands in for an estimate of zero: an
  // estimate of 2.5 against a reference of 2.0 was stored as 0.5, and 0.5 against 0 gives the same
  // error.
  const std::vector<double> truth(coefficients, 0.0);
  std::vector<method_summary> summaries;
  for (const cell& c : cells) {
    std::vector<replication_outcome> outcomes;
    for (const auto& [r, members] : c.rows_of_rep) {
      replication_outcome outcome;
      // One slot per method, in the order of c.methods. Rows should hold a method once in each
      // replication: a second row for the same pair overwrites the first.
      outcome.fits.resize(c.methods.size());
      for (std::size_t i : members) {
        const std::size_t m = std::find(c.methods.begin(), c.methods.end(), rows.method[i]) - c.methods.begin();
        fit_outcome fit;
        for (std::size_t j = 0; j < coefficients; ++j) {
          fit.estimate.push_back(rows.err[j][i]);
          fit.errors.se.push_back(rows.se[j][i]);
        }
        fit.seconds = rows.time_s[i];
        fit.sq_error = rows.sq_error[i];
        fit.errors.degrees_of_freedom = rows.df[i];
        fit.rows_used = rows.rows_used[i];
        outcome.fits[m] = std::move(fit);
      }
      outcomes.push_back(std::move(outcome));
    }
    // `level` enters only here, so coverage at another level can be had from the same rows.
    const std::vector<method_summary> these = summarise_cell(c.sizes, c.methods, outcomes, truth, level);
    summaries.insert(summaries.end(), these.begin(), these.end());
  }
  return summaries;
}

summary_table summary_table_of(const std::vector<method_summary>& summaries, double level)
{
  summary_table t;
  t.coverage_name = coverage_column(level);
  for (const method_summary& m : summaries) {
    t.rows.push_back(m.cell.rows);
    t.train.push_back(m.cell.train);
    t.k.push_back(m.cell.k);
    t.method.push_back(m.method);
    // Squared errors are given times 1000 and times in milliseconds: an mse of 0.0123 becomes
    // 12.3, and 0.004 seconds become 4. The ratios, the coverage and the mean rows are not scaled.
    t.mse_x1000.push_back(1000.0 * m.mse);
    t.se_x1000.push_back(1000.0 * m.mse_se);
    t.intercept.push_back(1000.0 * m.intercept_mse);
    t.slopes.push_back(1000.0 * m.slopes_mse);
    t.time_ms.push_back(1000.0 * m.mean_seconds);
    t.vs_full.push_back(m.seconds_vs_full);
    t.coverage.push_back(m.coverage);
    t.se_sd.push_back(m.se_over_sd);
    t.rows_used.push_back(m.mean_rows);
  }
  return t;
}
