#include "study/sweep.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "estimators/method_table.h"
#include "fit/data_fit.h"
#include "fit/fit_in_passes.h"
#include "fit/seeds.h"
#include "io/number_text.h"
#include "io/text_source.h"
#include "numerics/check.h"
#include "numerics/designs.h"
#include "models/simulated_data.h"
#include "study/csv_writer.h"
#include "study/memory.h"
#include "study/plot.h"
#include "study/progress_bar.h"

namespace {

// Whether data_analysis's methods run their classes on the shared stream, as in
// data_analysis: in a least-squares study without a seed.
bool methods_by_class(const sweep_options& o) { return !o.seed && o.family == model_kind::gaussian; }

}  // namespace

std::string check_sweep_settings(const sweep_options& o)
{
  if (o.replications < 1) return "{reps}: " + std::to_string(o.replications) + " is below 1";
  if (!(o.level > 0.0 && o.level < 1.0)) return "{level}: " + number_text(o.level) + " is not between 0 and 1";
  if (o.threads < 1) return "{threads}: " + std::to_string(o.threads) + " is below 1";
  if (o.methods.empty()) return "{methods} names no method";
  std::string problem;
  const std::vector<std::string> methods = resolve_methods(o.methods, problem, o.family);
  if (!problem.empty()) return problem;
  if (problem = check_family_settings(methods, o.family, o.irls); !problem.empty()) return problem;
  if (problem = check_model_parameters(o.parameters); !problem.empty()) return problem;
  if (problem = check_errors_for_methods(methods, o.family, robust_errors_of(o)); !problem.empty()) return problem;
  if (problem = check_sampling_settings(o.sampling, o.family, methods); !problem.empty()) return problem;
  for (int k : o.k)
    if (k < 1) return "{k}: " + std::to_string(k) + " is below 1";
  if (o.train && *o.train < 1) return "{train}: " + std::to_string(*o.train) + " is below 1";
  if (o.data.predictors && *o.data.predictors < 1)
    return "{predictors}: " + std::to_string(*o.data.predictors) + " is below 1";
  if (!o.data.design && !o.rows.empty()) return "{rows} needs {design}: a data file's rows are what it holds";
  if (o.data.design && o.noise == noise_mode::none)
    return "{noise} none fits the data's own responses, which only a data file has: not with {design}";
  if (o.data.design && !known_design(*o.data.design))
    return "{design}: '" + literal(*o.data.design) + "' is no design (" + design_list() + ")";
  const long long p = o.data.predictors.value_or(default_design_predictors);
  for (int rows : o.rows) {
    if (rows < 1) return "{rows}: " + std::to_string(rows) + " is below 1";
    if (rows * p > max_matrix_elements)
      return "{rows}: " + std::to_string(rows) + " rows of " + std::to_string(p) + " predictors are " +
             std::to_string(rows * p) + " values, more than the " + std::to_string(max_matrix_elements) +
             " a data set may hold";
  }
  if (!o.plot_path.empty() && !plot_format_known(o.plot_path))
    return "{plot}: '" + literal(o.plot_path) + "' ends neither in .png nor in .svg";
  for (const auto& [setting, path] : {std::pair{"csv", &o.csv_path}, std::pair{"plot", &o.plot_path}})
    if (const std::string problem = output_problem(setting, *path, o.data); !problem.empty()) return problem;
  if (!o.keep_training.empty() && !o.data.design)
    if (const std::string folder = input_directory_holding(o.keep_training + "/rows1-rep1.csv", source_paths(o.data));
        !folder.empty())
      return "{keep-training} " + literal(o.keep_training) + ": the directory " + literal(folder) +
             ", whose every file {data} reads as a part; the training rows would become data (nothing was read or "
             "written)";
  return "";
}

preparation preparation_of(const sweep_options& o, nanosecond_clock seed_clock)
{
  return {{o.seed, o.threads, o.memory_limit, seed_clock, &model_of(o.family)}, o.noise, o.irls, o.parameters};
}

cell_setup set_up_cell(const sweep_options& o, const prepared_data& data, const cell_sizes& c, int cell_index,
                       int threads, nanosecond_clock seed_clock, bool reuses)
{
  cell_setup cell;
  cell.sizes = c;
  const study_sizes sizes{c.rows, data.full.p, c.train, c.k, o.replications};
  std::vector<const one_experiment*> records;
  for (const std::string& name : o.methods) {
    // The workers' fits write to buffers of their own: the records have no messages.
    cell.records.push_back(std::make_unique<one_experiment>(name, sizes, monotonic_clock_ns, nullptr));
    records.push_back(cell.records.back().get());
  }
  replication_plan& plan = cell.plan;
  plan = make_plan(data.full, data.reference, records, c.train, o.replications, threads);
  plan.standard_errors = true;
  plan.robust_errors = robust_errors_of(o);
  plan.family = &model_of(o.family);
  plan.irls = o.irls;
  if (o.noise == noise_mode::each) plan.fresh_noise = data.noise_seed;
  if (!data.residuals.empty()) plan.residuals = &data.residuals;
  if (reuses)
    for (const auto& record : cell.records) plan.known.push_back(fits_every_row(*record->row()));
  plan.ties = o.ties;
  plan.sampling = o.sampling;
  plan.explain_failures = true;
  if (!data.predictor_names.empty()) plan.predictor_names = &data.predictor_names;
  // Every cell starts the shared stream at the same place: replication r draws the
  // same training set in every cell of a data set.
  plan.start = rand_stream(o.seed ? sweep_seeds{*o.seed}.stream() : 1u);
  if (o.seed) {
    const sweep_seeds seeds{*o.seed};
    plan.method_seed = [seeds, cell_index](int r, const std::string& method) {
      return seed_source::fixed(seeds.method(cell_index, r, method));
    };
  } else {
    plan.method_seed = [seed_clock](int, const std::string&) { return seed_source(seed_clock); };
  }
  // Every fit is the one subsample_fit makes with the replication's seed, but for
  // data_analysis's methods in a least-squares study without a seed, which run their
  // classes on the shared stream as data_analysis does.
  plan.fit_settings = study_fit_settings(o);
  plan.study_methods_by_class = methods_by_class(o);
  if (o.seed) {
    const sweep_seeds seeds{*o.seed};
    plan.fit_seed = [seeds](int r) { return seeds.fits(r); };
  } else {
    const sweep_seeds seeds{static_cast<std::uint32_t>(seed_clock())};
    plan.fit_seed = [seeds](int r) { return seeds.fits(r); };
  }
  plan.draws_per_replication = plan_draws(plan);
  // Each training set once, in its data set's first cell: the later cells draw the same.
  if (!o.keep_training.empty() && !reuses) {
    const std::string folder = o.keep_training;
    const int rows = c.rows;
    const std::vector<std::string>* names = &data.predictor_names;
    plan.keep_training = [folder, rows, names](int replication, const the_Data& training) {
      write_training_rows(training_rows_path(folder, rows, replication), training, *names);
    };
  }
  return cell;
}

bool robust_errors_of(const sweep_options& o) { return o.robust.value_or(o.family != model_kind::gaussian); }

fit_options study_fit_settings(const sweep_options& o)
{
  fit_options settings;
  settings.robust = robust_errors_of(o);
  // Under fresh noise the truth is the model's parameter; otherwise the full fit of the
  // data set the replications draw from.
  settings.intervals_for_full_fit = o.noise != noise_mode::each;
  settings.ties = o.ties;
  settings.sampling = o.sampling;
  settings.family = o.family;
  settings.irls = o.irls;
  settings.parameters = o.parameters;
  settings.threads = 1;  // the study's threads are its replications'
  return settings;
}

void fill_known_outcomes(const cell_setup& cell, const std::vector<replication_outcome>& first_cell,
                         std::vector<replication_outcome>& outcomes)
{
  const replication_plan& plan = cell.plan;
  // Outcomes are paired by position, replication r with replication r, so both cells must have run
  // the same number of replications.
  STUDY_CHECK(first_cell.size() == outcomes.size());
  for (std::size_t r = 0; r < outcomes.size(); ++r)
    for (std::size_t m = 0; m < plan.known.size(); ++m) {
      // plan.known has one flag per method, in the order of plan.methods, and stays empty for a
      // cell set up without `reuses`; the loop then changes nothing.
      if (!plan.known[m]) continue;
      // Copying the fit is valid because replication r draws the same training set in every cell
      // of a data set, and a known method uses all its rows whatever k is.
      outcomes[r].fits[m] = first_cell[r].fits[m];
      // The lines the method wrote in the first cell ("new: ..."), which its reuse did not write again.
      const std::string prefix = plan.methods[m]->name + ": ";
      std::istringstream text(first_cell[r].messages);
      for (std::string line; std::getline(text, line);)
        if (line.rfind(prefix, 0) == 0) outcomes[r].messages += line + "\n";
    }
}

std::vector<std::string> cell_messages(const std::vector<std::string>& methods,
                                       const std::vector<replication_outcome>& outcomes)
{
  // Each distinct line with the replications that wrote it, in the order first seen.
  std::vector<std::pair<std::string, int>> lines;
  for (const replication_outcome& outcome : outcomes) {
    std::vector<std::string> seen;
    std::istringstream text(outcome.messages);
    for (std::string line; std::getline(text, line);) {
      if (line.empty() || std::find(seen.begin(), seen.end(), line) != seen.end()) continue;
      seen.push_back(line);
      auto at = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == line; });
      if (at == lines.end())
        lines.emplace_back(line, 1);
      else
        ++at->second;
    }
  }
  const std::string of = " of " + std::to_string(outcomes.size()) + " replications]";
  const auto counted = [&](const std::string& text, int count) {
    return text + " [in " + std::to_string(count) + of;
  };
  std::vector<std::string> said;
  std::vector<bool> taken(lines.size(), false);
  for (std::size_t m = 0; m < methods.size(); ++m) {
    const std::string prefix = methods[m] + ": ";
    bool own = false;
    for (std::size_t l = 0; l < lines.size(); ++l)
      if (!taken[l] && lines[l].first.rfind(prefix, 0) == 0) {
        said.push_back(counted(lines[l].first, lines[l].second));
        taken[l] = true;
        own = true;
      }
    if (own) continue;
    int non_finite = 0;
    for (const replication_outcome& outcome : outcomes) {
      // A failed fit (its rows identify no estimate) is counted on the summary's own line.
      if (m >= outcome.fits.size() || !outcome.fits[m] || !outcome.fits[m]->failure.empty()) continue;
      const std::vector<double>& b = outcome.fits[m]->estimate;
      non_finite += !std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
    }
    if (non_finite > 0)
      said.push_back(counted(prefix + "no finite estimate: the normal equations of its rows are singular, or its "
                                      "sampling probabilities cannot be drawn from",
                             non_finite));
  }
  for (std::size_t l = 0; l < lines.size(); ++l)
    if (!taken[l]) said.push_back(counted(lines[l].first, lines[l].second));
  return said;
}

namespace {

// Cells are planned data set by data set, with those of one data set next to each other; run_sweep
// relies on this to prepare each data set once and to reuse its first cell.
struct cell_plan {
  cell_sizes sizes;
  int data_set = 0;  // index into the rows values
};

// The cells of a sweep, checked against their data sets' sizes before any replication
// runs, and the threads whose memory fits.
struct sweep_plan {
  std::vector<int> data_rows;  // the rows of each data set (one entry for a file)
  std::vector<cell_plan> cells;
  int p = 0;
  int threads = 1;
  long long largest_training_set = 0;  // bytes
  long long run_bytes = 0;             // what the run is expected to hold
  long long bytes_a_thread = 0;        // what each replication worker holds
  long long usable_bytes = -1;         // what the run may use; -1 unknown
};

// A k the user did not give, too small for a method: said as the default it is, made
// from the rows.
void check_default_k(const sweep_options& o, int k, int rows, int train, int p)
{
  // Stops at the first method whose minimum exceeds k. The message explains where the default came
  // from, since the user never typed this k: 100 training rows give 100 / 8 = 12.
  for (const std::string& method : o.methods) {
    const int least = method_named(method).minimum_k(p);
    if (k >= least) continue;
    const std::string of = o.train ? "the " + std::to_string(train) + " rows of {train}"
                                   : "the " + std::to_string(train) + " rows of a training set (half the " +
                                         std::to_string(rows) + (o.data.design ? " of {rows})" : " rows of the data set)");
    // More rows are suggested only for a design without a given training size, the one case in
    // which raising them raises the default k.
    throw sweep_usage_error(literal(method) + " needs k ≥ " + std::to_string(least) + " for " + std::to_string(p) +
                            (p == 1 ? " predictor" : " predictors") + "; k's default is " + std::to_string(k) +
                            " here, an eighth of " + of + ": give {k}" +
                            (o.data.design && !o.train ? ", or more {rows}" : ""));
  }
}

// The memory a study may use, in words: "the memory limit of 2 GB", "the 2 GB available".
std::string usable_words(const sweep_options& o, long long usable)
{
  return o.memory_limit && *o.memory_limit == usable ? "the memory limit of " + bytes_text(usable)
                                                     : "the " + bytes_text(usable) + " available";
}

// What a study that holds `bytes` of data set needs to do instead, worded with settings
// in braces.
std::string way_out_of_memory(const sweep_options& o)
{
  return o.data.design ? "give fewer {rows} or a smaller {train}, or fit one data set with subsample_fit, which "
                         "reads a data set larger than memory in passes"
                       : "study a part of the file, or a design of fewer {rows} with a smaller {train}, or fit "
                         "the file once with subsample_fit, which reads a data set larger than memory in passes";
}

// Why a delimited file cannot be studied, before a byte of its rows is read: its data
// set (as its size and its first lines estimate it) would not fit in `usable` bytes;
// worded with settings in braces, "" when it fits. Standard input, a pipe and a
// free-format file are known only once read, within the limit.
std::string file_past_memory(const sweep_options& o, long long usable)
{
  if (usable < 0 || o.data.design || o.data.predictors) return "";
  const std::vector<std::string> paths = source_paths(o.data);
  if (std::find(paths.begin(), paths.end(), "-") != paths.end()) return "";
  const text_source source = text_source::of_paths(paths);
  if (!source.repeatable()) return "";
  const long long bytes = in_memory_bytes(settle_read_plan(source, delimited_options_of(o.data, 1)));
  if (bytes <= usable) return "";
  return "out of memory: " + o.data.path + "'s data set needs about " + bytes_text(bytes) + " in memory, more than " +
         usable_words(o, usable) + "; a study holds it in memory: " + way_out_of_memory(o);
}

// `data` is the file's data set, or nothing for a design.
sweep_plan plan_sweep(const sweep_options& o, const prepared_data* data)
{
  sweep_plan plan;
  plan.data_rows = o.data.design ? (o.rows.empty() ? std::vector<int>{default_design_rows} : o.rows)
                                 : std::vector<int>{0};
  plan.p = data ? data->full.p : o.data.predictors.value_or(default_design_predictors);
  if (plan.p < 1)
    throw data_file_error(o.data.path + ": holds one number a row; the study needs at least one predictor");
  for (std::size_t d = 0; d < plan.data_rows.size(); ++d) {
    const int rows = data ? data->full.n : plan.data_rows[d];
    const int train = o.train.value_or(rows / 2);
    if (train < 1) throw sweep_usage_error("a data set of " + std::to_string(rows) + " rows has no training half");
    if (train > (1 << 30)) throw sweep_usage_error("{train} " + std::to_string(train) + " is more than 2^30 rows");
    if (train > rows)
      throw sweep_usage_error("{train} " + std::to_string(train) + " is more than the " + std::to_string(rows) +
                              " rows of the data set");
    const std::vector<int> ks = o.k.empty() ? std::vector<int>{std::max(1, train / 8)} : o.k;
    for (int k : ks) {
      if (k > train)
        throw sweep_usage_error("{k} " + std::to_string(k) + " is more than the " + std::to_string(train) +
                                " rows of a training set");
      if (o.k.empty()) check_default_k(o, k, rows, train, plan.p);
      if (const std::string problem = check_k_for_methods(o.methods, k, plan.p); !problem.empty())
        throw sweep_usage_error(problem);
      plan.cells.push_back({{rows, train, k}, static_cast<int>(d)});
    }
  }
  // A value named twice would run its cells twice.
  for (const auto& [setting, list] : {std::pair{"{k}", &o.k}, std::pair{"{rows}", &o.rows}})
    for (auto at = list->begin(); at != list->end(); ++at)
      if (std::find(list->begin(), at, *at) != at)
        throw sweep_usage_error(setting + (": " + std::to_string(*at)) + " is named twice");

  int rows = 0, train = 0, k = 0;
  for (const cell_plan& c : plan.cells) {
    rows = std::max(rows, c.sizes.rows);
    train = std::max(train, c.sizes.train);
    k = std::max(k, c.sizes.k);
  }
  plan.usable_bytes = usable_memory(o.memory_limit);
  const bool by_class = methods_by_class(o);
  plan.bytes_a_thread = thread_bytes(rows, train, plan.p, k, o.methods, o.family, by_class);
  // The data set is held beside the workers: they share what it leaves, and a run
  // where it leaves less than one worker's needs is refused.
  const long long data_set = 8LL * rows * (plan.p + 1);
  if (plan.usable_bytes >= 0 && data_set + plan.bytes_a_thread > plan.usable_bytes)
    throw sweep_usage_error("the data set of " + std::to_string(rows) + " rows, " + bytes_text(data_set) +
                            ", and a thread's training sets, " + bytes_text(plan.bytes_a_thread) +
                            ", would not fit in " + usable_words(o, plan.usable_bytes) + ": " + way_out_of_memory(o));
  plan.threads = threads_that_fit(o.threads, rows, train, plan.p, k, o.methods,
                                  plan.usable_bytes < 0 ? -1 : plan.usable_bytes - data_set, o.family, by_class);
  plan.largest_training_set = training_set_bytes(train, plan.p, o.methods);
  plan.run_bytes = data_set + plan.threads * plan.bytes_a_thread;
  return plan;
}

// Refuses a data set whose fit of all rows has aliased columns, whose truth the study
// could not define, naming them.
void refuse_aliased_columns(const prepared_data& data, const std::string& source, int threads)
{
  // The sums about shifted columns, as the fits take them, whose rank test keeps its digits.
  const aliasing_rule as_fitted(true);
  the_Matrix gram;
  gram.init(data.full.p + 1, data.full.p + 1);
  std::vector<double> no_response;
  accumulate_gram_every_row</*with_response=*/false>(data.full, unit_rows{}, gram, no_response, threads);
  const std::vector<bool> aliased = aliased_columns(gram);
  if (!any_aliased(aliased)) return;
  std::vector<std::string> predictors = data.predictor_names;
  for (int j = static_cast<int>(predictors.size()); j < data.full.p; ++j) predictors.push_back("x" + std::to_string(j + 1));
  throw data_file_error(source + ": " + aliased_text(aliased, coefficient_names(predictors)) +
                        "; the study takes its fit of all rows for the truth, which needs full rank");
}

// The plot runs along k if it varies, otherwise along the rows, and along time when there is a
// single cell. The caller gets k_values by dividing the cells by the data sets, so 6 cells over 2
// data sets count as 3 values of k.
plot_axis axis_of(int data_sets, int k_values)
{
  if (k_values > 1) return plot_axis::k;
  if (data_sets > 1) return plot_axis::rows;
  return plot_axis::time;
}

}  // namespace

int run_sweep(const sweep_options& o, std::ostream& out, std::ostream& err, nanosecond_clock seed_clock,
              const sweep_hooks& hooks)
{
  const auto prepare = [&](int rows) {
    return hooks.prepare ? hooks.prepare(o, rows, seed_clock)
                         : prepare_data_set(o.data, rows, preparation_of(o, seed_clock));
  };
  const auto say = [&](const std::string& text) { err << hooks.message_prefix << text << "\n"; };
  const auto say_setting = [&](const std::string& text) { say(worded(text, hooks.setting_name)); };
  if (const std::string problem = check_sweep_settings(o); !problem.empty()) {
    say_setting(problem);
    return 2;
  }

  std::optional<prepared_data> data;
  std::unique_ptr<csv_writer> csv;
  std::vector<method_summary> summaries;
  int cell_index = 0;
  int cells = 0;        // of the plan, once it is made
  int data_sets = 1;    // of the plan
  progress_bar bar(err, o.progress, 1);
  // The plot of the cells finished so far: status 0, or 1 when it failed (a missing
  // plotting program only says so).
  bool plotted = false;
  const auto plot_finished_cells = [&] {
    if (o.plot_path.empty() || summaries.empty()) return 0;
    std::string data_name =
        o.data.design ? *o.data.design + " design" : o.data.path.substr(o.data.path.find_last_of('/') + 1);
    if (o.family != model_kind::gaussian) data_name += std::string(", ") + model_of(o.family).name;
    const plot_outcome drawn =
        draw_plot(o.plot_path, o.gnuplot, summaries, axis_of(data_sets, cells / data_sets), data_name);
    if (!drawn.left_out.empty()) say(drawn.left_out);
    plotted = drawn.drawn;
    if (drawn.drawn) return 0;
    say("the plot was not drawn: " + drawn.problem +
        (drawn.program_missing ? " (install gnuplot, Debian gnuplot-nox, to draw it)" : ""));
    return drawn.program_missing ? 0 : 1;
  };
  // However the sweep ends, the CSV rows of its finished cells are put in place; without
  // a finished cell an earlier file stays as it was. Whether they were; a failure is
  // told unless the sweep failed for a fault of the file already told.
  const auto keep_finished_cells = [&](bool tell_failure = true) {
    if (!csv || cell_index == 0) return false;
    try {
      std::exchange(csv, nullptr)->finish();
      return true;
    } catch (const data_file_error& error) {
      if (tell_failure) say(error.what());
      return false;
    }
  };
  try {
    // A file's shape is known once it is read: read it before anything is written.
    const std::string source = o.data.design ? "the " + *o.data.design + " design" : o.data.path;
    if (!o.data.design) {
      if (const std::string problem = hooks.data_is_the_file ? file_past_memory(o, usable_memory(o.memory_limit)) : "";
          !problem.empty())
        throw out_of_memory_error(worded(problem, hooks.setting_name));
      data = prepare(0);
      refuse_aliased_columns(*data, source, o.threads);
    }
    const sweep_plan plan = plan_sweep(o, data ? &*data : nullptr);
    cells = static_cast<int>(plan.cells.size());
    data_sets = static_cast<int>(plan.data_rows.size());
    if (hooks.shape_heap) hooks.shape_heap(plan.largest_training_set, plan.run_bytes);
    if (hooks.planned) hooks.planned(cells * o.replications);
    if (plan.threads < o.threads)
      say("the training sets of " + std::to_string(o.threads) + " threads, " + bytes_text(plan.bytes_a_thread) +
          " each, would not fit in what the data set leaves of " + usable_words(o, plan.usable_bytes) + "; using " +
          std::to_string(plan.threads));
    noise_description noise;
    noise.mode = o.noise;
    noise.seed = o.seed;
    noise.family = &model_of(o.family);
    noise.irls = o.irls;
    noise.tau = o.parameters.tau;
    if (data) noise.own_sd = data->own_residual_sd;
    if (o.noise == noise_mode::none || fitted_by_irls(*noise.family) || fitted_by_classes(*noise.family))
      noise.sd = noise.own_sd;
    if (!o.csv_path.empty())
      csv = std::make_unique<csv_writer>(o.csv_path, plan.p, noise,
                                         data ? data->class_labels : design_class_labels(o.family, plan.p));
    // Tried now, so that the plot cannot fail for its path after the sweep.
    if (!o.plot_path.empty()) check_writable(o.plot_path);
    if (!o.keep_training.empty()) {
      std::error_code failed;
      std::filesystem::create_directories(o.keep_training, failed);
      if (failed || access(o.keep_training.c_str(), W_OK) != 0)
        throw std::runtime_error("cannot write the training rows in " + o.keep_training);
    }

    if (data) {
      for (const std::string& notice : data->notices) say(notice);
      for (const std::string& warning : data->reference_warnings) say(source + ": " + warning);
    }
    if (data && data->dropped_rows > 0)
      out << "# " << data->dropped_rows << (data->dropped_rows == 1 ? " row" : " rows") << " of " << o.data.path
          << " with a missing value left out\n";
    print_noise_header(out, noise);
    print_summary_header(out, static_cast<int>(plan.cells.size()), static_cast<int>(o.methods.size()),
                         o.replications, plan.threads, hooks.processes, o.level);
    bar = progress_bar(err, o.progress, static_cast<int>(plan.cells.size()));
    int prepared_set = data ? 0 : -1;
    // The outcomes of the data set's first cell, whose methods that do not depend on k
    // the later cells reuse: every cell of a data set draws the same training sets.
    std::vector<replication_outcome> first_cell;
    int first_cell_set = -1;
    for (const cell_plan& c : plan.cells) {
      if (c.data_set != prepared_set) {
        data.reset();
        data = prepare(plan.data_rows[c.data_set]);
        refuse_aliased_columns(*data, source, plan.threads);
        for (const std::string& warning : data->reference_warnings)
          say(source + " of " + std::to_string(data->full.n) + " rows: " + warning);
        prepared_set = c.data_set;
      }
      const bool reuses = first_cell_set == c.data_set;
      cell_setup cell = set_up_cell(o, *data, c.sizes, cell_index, plan.threads, seed_clock, reuses);
      cell.plan.keep_going = hooks.keep_going;
      bar.start_cell(cell_index, c.sizes.rows, c.sizes.train, c.sizes.k, o.replications);
      const auto done = [&] {
        bar.replication_done();
        if (hooks.replication_done) hooks.replication_done();
      };
      std::vector<replication_outcome> outcomes =
          hooks.run_cell ? hooks.run_cell(cell, cell_index, done)
                         : run_replications(cell.plan, [&done](int, const replication_outcome&) { done(); });
      bar.clear();
      if (reuses) {
        fill_known_outcomes(cell, first_cell, outcomes);
      } else if (c.data_set != first_cell_set) {
        first_cell = outcomes;
        first_cell_set = c.data_set;
      }
      for (const std::string& line : cell_messages(o.methods, outcomes))
        say("cell " + std::to_string(cell_index + 1) + " (k = " + std::to_string(c.sizes.k) + "): " + line);
      const std::vector<method_summary> cell_summaries =
          summarise_cell(c.sizes, o.methods, outcomes, data->reference, o.level);
      if (hooks.cell_done) hooks.cell_done({c.sizes, o.methods, outcomes, data->reference, cell_summaries});
      if (csv) csv->write_cell(c.sizes, o.methods, outcomes, data->reference);
      print_summary_rows(out, cell_summaries);
      for (const method_summary& s : cell_summaries)
        if (const std::string note = more_rows_than_k_note(s); !note.empty())
          out << "# " << worded(note, hooks.setting_name) << "\n";
      summaries.insert(summaries.end(), cell_summaries.begin(), cell_summaries.end());
      ++cell_index;
    }

    if (csv) std::exchange(csv, nullptr)->finish();
    return plot_finished_cells();
  } catch (const sweep_usage_error& error) {
    say_setting(error.what());
    return 2;
  } catch (const data_file_error& error) {
    say(error.what());
    keep_finished_cells(std::string_view(error.what()).find(o.csv_path) == std::string_view::npos);
    return 1;
  } catch (const replication_interrupted&) {
    bar.clear();
    // What the finished cells left: their summary rows above, their CSV rows, their plot.
    const bool kept = keep_finished_cells();
    say("interrupted: " + std::to_string(cell_index) + " of " + std::to_string(cells) + " cells finished" +
        (kept ? ", their rows kept in " + o.csv_path : std::string()));
    plot_finished_cells();
    if (plotted) say("the plot of the finished cells is in " + o.plot_path);
    return 1;
  } catch (const replication_failure& error) {
    bar.clear();
    say("cell " + std::to_string(cell_index + 1) + ": " + error.what());
    keep_finished_cells();
    return 1;
  } catch (const std::bad_alloc&) {
    say("out of memory");
    keep_finished_cells();
    return 1;
  } catch (const std::runtime_error& error) {
    say(error.what());
    keep_finished_cells();
    return 1;
  }
}
