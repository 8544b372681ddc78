/*
 * Carries out the study from data file to report. run_study reads the data, fits the reference,
 * prints the listing, regenerates the responses around that fit, runs the replications and prints
 * the averages. The records live in a map keyed by method name, while the list of names sets the
 * order of running and reporting. During the replications the records are read only; they take the
 * outcomes once the engine has returned.
 */
#include "study/study.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "estimators/method_table.h"

const std::vector<std::string>& method_names()
{
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const std::vector<std::string> names = study_method_names();
  return names;
}

experiment_table make_experiments(const std::vector<std::string>& names, const study_sizes& sizes,
                                  std::ostream& messages)
{
  experiment_table experiments;
  for (const std::string& name : names)
    experiments[name] = std::make_unique<one_experiment>(name, sizes, monotonic_clock_ns, &messages);
  return experiments;
}

void print_listing(const the_Data& full, const std::vector<double>& reference, std::ostream& out)
{
  const int rows = std::min(10, full.n);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < full.p; ++j) out << full.X.entries[i * full.X.ncol + j] << " ";
    out << std::endl;
  }
  out << "FULL LSE" << std::endl;
  for (double beta : reference) out << beta << " ";
  out << std::endl;
}

void run_study_replications(const the_Data& full, const std::vector<double>& reference,
                            const std::vector<std::string>& names, experiment_table& experiments,
                            const study_sizes& sizes, int threads, nanosecond_clock seed_clock, std::ostream& out)
{
  std::vector<const one_experiment*> records;
  // The pointers are borrowed from the map, which must keep these records until the run ends; at
  // throws for a name without a record.
  for (const std::string& name : names) records.push_back(experiments.at(name).get());
  replication_plan plan = make_plan(full, reference, records, sizes.training_rows, sizes.replications, threads);
  // The workers call this, so with several threads the clock must allow concurrent calls.
  plan.method_seed = [seed_clock](int, const std::string&) { return seed_source(seed_clock); };
  plan.drop_aliased = false;  // the specified solver, singular systems included

  const std::vector<replication_outcome> outcomes =
      run_replications(plan, [&out](int replication, const replication_outcome& outcome) {
        out << outcome.messages << "complete " << replication + 1 << " \n" << std::flush;
      });
  // Recording waits until all replications have succeeded: a failure throws above and leaves the
  // records untouched.
  for (const replication_outcome& outcome : outcomes)
    for (std::size_t m = 0; m < names.size(); ++m)
      if (outcome.fits[m]) experiments.at(names[m])->record(*outcome.fits[m]);
}

void print_report(const std::vector<std::string>& names, experiment_table& experiments, std::ostream& out)
{
  for (const std::string& name : names) {
    one_experiment& record = *experiments.at(name);
    // The averages must be formed before the record is printed.
    record.average();
    record.print(out);
  }
}

int run_study(const study_sizes& sizes, const char* path, nanosecond_clock seed_clock, int threads,
              std::ostream& out, std::ostream& err)
{
  const std::vector<std::string>& names = method_names();
  experiment_table experiments = make_experiments(names, sizes, out);

  std::optional<the_Data> full;
  try {
    full = read_study_file(path, sizes);
  } catch (const data_file_error& error) {
    err << "data_analysis: " << error.what() << std::endl;
    return 1;
  }
  // The reference has to come from the responses as read, hence before regenerate_responses
  // replaces them.
  const std::vector<double> reference = reference_fit(*full, threads);
  print_listing(*full, reference, out);
  regenerate_responses(*full, reference, static_cast<std::uint64_t>(seed_clock()), threads);

  try {
    run_study_replications(*full, reference, names, experiments, sizes, threads, seed_clock, out);
  } catch (const replication_failure& error) {
    err << "data_analysis: " << error.what() << std::endl;
    return 1;
  }
  print_report(names, experiments, out);
  return 0;
}
