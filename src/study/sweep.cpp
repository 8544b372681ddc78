#include "study/sweep.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "estimators/method_table.h"
#include "io/whitespace_file.h"
#include "numerics/designs.h"
#include "study/csv_writer.h"
#include "study/plot.h"
#include "study/progress_bar.h"

namespace {

// splitmix64's first output from z: nearby inputs give unrelated outputs.
std::uint64_t mixed(std::uint64_t z) { return splitmix64(z).next(); }

}  // namespace

std::uint64_t sweep_seeds::method(int cell, int replication, const std::string& name) const
{
  std::uint64_t identity = 0xcbf29ce484222325ULL;  // FNV-1a of the name
  for (unsigned char c : name) identity = (identity ^ c) * 0x100000001b3ULL;
  const std::uint64_t z = (std::uint64_t{S} << 32) ^ (static_cast<std::uint64_t>(cell) << 24) ^
                          static_cast<std::uint64_t>(replication);
  return mixed(mixed(z) ^ identity);
}

prepared_data prepare_data_set(const sweep_options& options, int rows, nanosecond_clock seed_clock)
{
  prepared_data prepared{the_Data(0, 0), {}};
  if (options.design) {
    check_data_set_fits(options, rows, options.predictors.value_or(default_design_predictors));
    data_set_recipe recipe;
    recipe.design = *options.design;
    recipe.rows = rows;
    recipe.predictors = options.predictors.value_or(default_design_predictors);
    if (options.seed) {
      rand_stream labels(sweep_seeds{*options.seed}.labels());
      prepared.full = generate_data_set(recipe, sweep_seeds{*options.seed}.design(), labels, options.threads);
    } else {
      rand_stream labels;
      prepared.full = generate_data_set(recipe, static_cast<std::uint64_t>(seed_clock()), labels, options.threads);
    }
  } else if (options.data_path == default_data_path && !options.predictors) {
    // The study's own file, read as data_analysis reads it.
    prepared.full = the_Data(study_defaults.rows, study_defaults.predictors);
    try {
      prepared.full.readFile(options.data_path.c_str());
    } catch (const data_file_error& error) {
      throw data_file_error(error.what() + missing_data_hint(options.data_path));
    }
  } else {
    prepared.full = read_data_set(options.data_path.c_str(), options.predictors);
  }
  check_data_set_fits(options, prepared.full.n, prepared.full.p);
  prepared.reference = reference_fit(prepared.full, options.threads);
  const std::uint64_t noise_seed =
      options.seed ? sweep_seeds{*options.seed}.noise() : static_cast<std::uint64_t>(seed_clock());
  regenerate_responses(prepared.full, prepared.reference, noise_seed, options.threads);
  return prepared;
}

std::string check_sweep_options(const sweep_options& o)
{
  if (o.replications < 1) return "--reps must be at least 1";
  if (!(o.level > 0.0 && o.level < 1.0)) return "--level must lie between 0 and 1";
  if (o.threads < 1) return "--threads must be at least 1";
  if (o.methods.empty()) return "--methods names no method";
  for (const std::string& method : o.methods)
    if (!find_method(method)) return "--methods: '" + method + "' is no method (" + method_list() + ", or all)";
  for (int k : o.k)
    if (k < 1) return "--k: " + std::to_string(k) + " is below 1";
  if (o.train && *o.train < 1) return "--train must be at least 1";
  if (o.predictors && *o.predictors < 1) return "--predictors must be at least 1";
  if (!o.design && !o.rows.empty()) return "--rows needs --design: a data file's rows are what it holds";
  if (o.design && !known_design(*o.design))
    return "--design: '" + *o.design + "' is no design (" + design_list() + ")";
  for (int rows : o.rows)
    if (rows < 1) return "--rows: " + std::to_string(rows) + " is below 1";
  if (!o.plot_path.empty() && !plot_format_known(o.plot_path))
    return "--plot: '" + o.plot_path + "' ends neither in .png nor in .svg";
  return "";
}

namespace {

// The bytes of a training set of `train` rows with the room the methods grow it to.
long long training_set_bytes(int train, int p, const std::vector<std::string>& methods)
{
  return 8LL * training_capacity(train, methods) * (p + 1);
}

}  // namespace

long long thread_bytes(int rows, int train, int p, int k, const std::vector<std::string>& methods)
{
  const long long training_set = training_set_bytes(train, p, methods);
  long long scratch = 0;
  bool copies = false;  // a method that overwrites its data set, before another, fits a copy
  for (std::size_t m = 0; m < methods.size(); ++m) {
    const method_row& row = method_named(methods[m]);
    scratch = std::max<long long>(scratch, row.scratch_bytes(train, p, k));
    copies = copies || (row.overwrites_data && m + 1 < methods.size());
  }
  return training_set + (copies ? training_set : 0) + scratch + 4LL * rows;  // and the split
}

int threads_that_fit(int requested, int rows, int train, int p, int k, const std::vector<std::string>& methods,
                     long long available_bytes)
{
  if (available_bytes < 0) return requested;
  const long long fit = std::max(1LL, available_bytes / thread_bytes(rows, train, p, k, methods));
  return static_cast<int>(std::min<long long>(requested, fit));
}

long long available_memory()
{
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024;
  return -1;
}

long long usable_memory(const sweep_options& options)
{
  const long long system = available_memory();
  if (!options.memory_limit) return system;
  return system < 0 ? *options.memory_limit : std::min(system, *options.memory_limit);
}

void check_data_set_fits(const sweep_options& options, long long rows, long long p)
{
  if (options.memory_limit && 8 * rows * (p + 1) > *options.memory_limit) throw std::bad_alloc();
}

namespace {

struct cell_plan {
  cell_sizes sizes;
  int data_set = 0;  // index into the rows values
};

plot_axis axis_of(int data_sets, int k_values)
{
  if (k_values > 1) return plot_axis::k;
  if (data_sets > 1) return plot_axis::rows;
  return plot_axis::time;
}

}  // namespace

cell_setup set_up_cell(const sweep_options& o, const prepared_data& data, const cell_sizes& c, int cell_index,
                       int threads, nanosecond_clock seed_clock)
{
  cell_setup cell;
  cell.sizes = c;
  const study_sizes sizes{c.rows, data.full.p, c.train, c.k, o.replications};
  replication_plan& plan = cell.plan;
  plan.full = &data.full;
  plan.reference = &data.reference;
  for (const std::string& name : o.methods) {
    cell.records.push_back(std::make_unique<one_experiment>(name, sizes));
    plan.methods.push_back(cell.records.back().get());
  }
  plan.training_rows = c.train;
  plan.standard_errors = true;
  plan.training_capacity = training_capacity(c.train, o.methods);
  // Every cell starts the shared stream at the same place: replication r draws the
  // same training set in every cell of a data set.
  plan.start = rand_stream(o.seed ? sweep_seeds{*o.seed}.stream() : 1u);
  plan.draws_per_replication = draws_per_replication(data.full.n, c.train, o.methods, c.k);
  plan.count = o.replications;
  plan.threads = threads;
  if (o.seed) {
    const sweep_seeds seeds{*o.seed};
    plan.method_seed = [seeds, cell_index](int r, const std::string& method) {
      return seed_source::fixed(seeds.method(cell_index, r, method));
    };
  } else {
    plan.method_seed = [seed_clock](int, const std::string&) { return seed_source(seed_clock); };
  }
  return cell;
}

int run_sweep(const sweep_options& o, std::ostream& out, std::ostream& err, nanosecond_clock seed_clock,
              const sweep_hooks& hooks)
{
  const auto prepare = [&](int rows) {
    return hooks.prepare ? hooks.prepare(o, rows, seed_clock) : prepare_data_set(o, rows, seed_clock);
  };
  const std::string program = "subsample_study: ";
  if (const std::string problem = check_sweep_options(o); !problem.empty()) {
    err << program << problem << "\n";
    return 2;
  }
  const std::vector<int> data_rows = o.design ? (o.rows.empty() ? std::vector<int>{default_design_rows} : o.rows)
                                              : std::vector<int>{0};

  std::optional<prepared_data> data;
  std::unique_ptr<csv_writer> csv;
  std::vector<method_summary> summaries;
  int cell_index = 0;
  int threads = o.threads;
  progress_bar bar(err, o.progress, 1);
  try {
    // A file's shape is known once it is read: read it before anything is written.
    if (!o.design) data = prepare(0);

    // The cells, checked against their data sets' sizes before any replication runs.
    const int p = data ? data->full.p : o.predictors.value_or(default_design_predictors);
    if (p < 1) throw data_file_error(o.data_path + ": holds one number a row; the study needs at least one predictor");
    std::vector<cell_plan> cells;
    for (std::size_t d = 0; d < data_rows.size(); ++d) {
      const int rows = data ? data->full.n : data_rows[d];
      const int train = o.train.value_or(rows / 2);
      if (train < 1) throw sweep_usage_error("a data set of " + std::to_string(rows) + " rows has no training half");
      if (train > (1 << 30)) throw sweep_usage_error("--train " + std::to_string(train) + " is more than 2^30 rows");
      if (train > rows)
        throw sweep_usage_error("--train " + std::to_string(train) + " is more than the " + std::to_string(rows) +
                                " rows of the data set");
      const std::vector<int> ks = o.k.empty() ? std::vector<int>{std::max(1, train / 8)} : o.k;
      for (int k : ks) {
        if (k > train)
          throw sweep_usage_error("--k " + std::to_string(k) + " is more than the " + std::to_string(train) +
                                  " rows of a training set");
        cells.push_back({{rows, train, k}, static_cast<int>(d)});
      }
    }
    const int k_values = static_cast<int>(cells.size() / data_rows.size());

    int largest_rows = 0, largest_train = 0, largest_k = 0;
    for (const cell_plan& c : cells) {
      largest_rows = std::max(largest_rows, c.sizes.rows);
      largest_train = std::max(largest_train, c.sizes.train);
      largest_k = std::max(largest_k, c.sizes.k);
    }
    threads = threads_that_fit(o.threads, largest_rows, largest_train, p, largest_k, o.methods, usable_memory(o));
    share_one_heap_for_large_arrays(training_set_bytes(largest_train, p, o.methods),
                                    8LL * largest_rows * (p + 1) +
                                        threads * thread_bytes(largest_rows, largest_train, p, largest_k, o.methods));
    if (threads < o.threads)
      err << program << "the training sets of " << o.threads << " threads would not fit in the available memory; using "
          << threads << "\n";

    if (!o.csv_path.empty()) csv = std::make_unique<csv_writer>(o.csv_path, p);
    if (!o.plot_path.empty()) {
      // Writable now, so that the plot cannot fail for that after the sweep.
      const std::size_t slash = o.plot_path.find_last_of('/');
      const std::string folder = slash == std::string::npos ? "." : o.plot_path.substr(0, slash + 1);
      if (access(folder.c_str(), W_OK) != 0 || (access(o.plot_path.c_str(), F_OK) == 0 && access(o.plot_path.c_str(), W_OK) != 0))
        throw std::runtime_error("cannot write " + o.plot_path);
    }

    print_summary_header(out, static_cast<int>(cells.size()), static_cast<int>(o.methods.size()), o.replications,
                         threads, hooks.processes, o.level);
    bar = progress_bar(err, o.progress, static_cast<int>(cells.size()));
    int prepared_set = data ? 0 : -1;
    for (const cell_plan& c : cells) {
      if (c.data_set != prepared_set) {
        data.reset();
        data = prepare(data_rows[c.data_set]);
        prepared_set = c.data_set;
      }
      const cell_setup cell = set_up_cell(o, *data, c.sizes, cell_index, threads, seed_clock);
      bar.start_cell(cell_index, c.sizes.rows, c.sizes.train, c.sizes.k, o.replications);
      const std::vector<replication_outcome> outcomes =
          hooks.run_cell ? hooks.run_cell(cell, cell_index, [&bar] { bar.replication_done(); })
                         : run_replications(cell.plan, [&bar](int, const replication_outcome&) { bar.replication_done(); });
      bar.clear();
      const std::vector<method_summary> cell_summaries = summarise_cell(c.sizes, o.methods, outcomes, data->reference, o.level);
      if (csv) csv->write_cell(c.sizes, o.methods, outcomes, data->reference);
      print_summary_rows(out, cell_summaries);
      summaries.insert(summaries.end(), cell_summaries.begin(), cell_summaries.end());
      ++cell_index;
    }

    if (!o.plot_path.empty()) {
      const plot_outcome plot =
          draw_plot(o.plot_path, o.gnuplot, summaries, axis_of(static_cast<int>(data_rows.size()), k_values));
      if (!plot.drawn) {
        err << program << "the plot was not drawn: " << plot.problem
            << (plot.program_missing ? " (install gnuplot, Debian gnuplot-nox, to draw it)" : "") << "\n";
        return plot.program_missing ? 0 : 1;
      }
    }
    return 0;
  } catch (const sweep_usage_error& error) {
    err << program << error.what() << "\n";
    return 2;
  } catch (const data_file_error& error) {
    err << program << error.what() << "\n";
    return 1;
  } catch (const replication_failure& error) {
    bar.clear();
    err << program << "cell " << cell_index + 1 << ": " << error.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    err << program << "out of memory\n";
    return 1;
  } catch (const std::runtime_error& error) {
    err << program << error.what() << "\n";
    return 1;
  }
}
