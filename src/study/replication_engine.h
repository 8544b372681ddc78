#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "fit/data_fit.h"
#include "numerics/clock.h"
#include "numerics/data.h"
#include "numerics/random.h"
#include "study/one_experiment.h"

// The replications of a study on worker threads, with the results of one thread bit
// for bit.
//
// Replication r reads the shared stream from position r * D on, D being the fixed
// number of draws of one replication (the split's, then each method's in list
// order). A worker therefore needs nothing from the replications before r: it
// jumps its own copy of the stream to r * D and runs the replication there. Fresh
// noise for the training set, when the plan asks for it, comes from a generator of
// the replication's own, keyed by its index.
//
// Who touches what while the engine runs:
// - the plan, the full data set, the reference and the records are read only;
// - each worker owns its stream, its training set, its scratch copy of it and the
//   buffer its estimators write messages to, and writes only into the outcome slot
//   of the replication it has taken;
// - the calling thread alone hands each finished replication to `deliver`, in
//   replication order, once it and every replication before it are finished. All
//   order-dependent work (progress lines, sums over replications) happens there or
//   on the outcomes the engine returns.

// What one replication gave.
struct replication_outcome {
  std::vector<std::optional<fit_outcome>> fits;  // one per method of the plan, in list order (empty: none run)
  std::string messages;                          // what the estimators wrote ("No averaging data ???" lines)
};

struct replication_plan {
  const the_Data* full = nullptr;                // the data set the training sets are drawn from
  const std::vector<double>* reference = nullptr;  // the coefficients every fit is scored against
  std::vector<const one_experiment*> methods;    // run in this order on each training set
  int training_rows = 0;                         // rows of each training set
  rand_stream start;                             // the shared stream where replication 0 starts
  std::uint64_t draws_per_replication = 0;       // D; checked after every replication
  int first = 0;                                 // the first replication to run
  int count = 0;                                 // how many replications to run
  int threads = 1;                               // worker threads
  bool standard_errors = false;                  // whether every fit also gives its standard errors
  bool robust_errors = false;                    // HC1 errors where a method offers them
  tie_rule ties = tie_rule::all;                 // what the extreme-value selections do with ties at a cut
  sampling_rule sampling;                        // how OSMAC draws, and fits its rows under binomial
  bool drop_aliased = true;                      // whether fits leave out aliased columns (not data_analysis's study)
  bool explain_failures = false;                 // a fit that cannot mean anything gives NaN and says why
  const std::vector<std::string>* predictor_names = nullptr;  // the columns such lines name; x1, ... when null
  int training_capacity = 0;                     // rows each training set has room for (what the methods grow it to)
  // The model every fit fits and how IRLS stops.
  const model_row* family = &least_squares();
  irls_control irls = {};
  // When set, the key of fresh noise for every training set: replication r replaces
  // its training set's responses as fresh_responses does (prepared_data.h), around the
  // reference and from the family, before any method runs. The noise draws nothing
  // from the shared stream.
  std::optional<std::uint64_t> fresh_noise;
  // The residuals fresh noise resamples (quantile regression's, prepared_data.h); null for the others.
  const std::vector<double>* residuals = nullptr;
  // The methods whose outcomes the caller already has (from another cell on the same
  // training sets), one flag per method or none: such a method is not fitted, the
  // shared stream steps over its draws, and its slot of the outcome stays empty.
  std::vector<char> known;
  // Asked on the calling thread a few times a second while replications run: false
  // stops the run (replication_interrupted). Nothing is asked when it is empty.
  std::function<bool()> keep_going;
  // The seed of the own generator of method `method` in replication r ("SLEV" and
  // the newer methods): by default the wall clock at the moment of use.
  std::function<seed_source(int replication, const std::string& method)> method_seed =
      [](int, const std::string&) { return seed_source(); };
  // When set, the seed of replication r's fits as the tools make them: such a method
  // is fitted by fit_method (fit/data_fit.h) under `fit_settings` with this seed, so
  // that it equals subsample_fit --seed on the replication's training rows, and draws
  // nothing from the shared stream. Null: every method runs its class on the shared
  // stream, as data_analysis's study does.
  std::function<std::uint32_t(int replication)> fit_seed;
  fit_options fit_settings;
  // With fit_seed, whether data_analysis's methods (the table's in_study rows) still
  // run their classes on the shared stream, as a study without a seed of its own does.
  bool study_methods_by_class = false;
  // When set, called on the worker with each replication's training set once it is
  // drawn (and its noise made), before any method fits it.
  std::function<void(int replication, const the_Data& training)> keep_training;
};

// Whether the plan fits its method m as the tools do (replication_plan::fit_seed).
bool fits_as_tool(const replication_plan& plan, std::size_t m);

// D of a plan: the split's draws, then those of each method that runs its class on the
// shared stream. Set by make_plan; to be made again when fit_seed is set.
std::uint64_t plan_draws(const replication_plan& plan);

// The plan of `count` replications of the records `methods` (which outlive the plan,
// all of one subsample size) on training sets of `training_rows` rows of `full`,
// scored against `reference`, on `threads` workers: what follows from them (the room
// of the training sets, the draws of a replication) is filled in. The stream starts
// at rand_stream(1), the never-seeded state, and each method's own generator is
// seeded from the wall clock, unless the caller changes them.
replication_plan make_plan(const the_Data& full, const std::vector<double>& reference,
                           std::vector<const one_experiment*> methods, int training_rows, int count, int threads);

// A training set of the rows at the first training_rows positions of a shuffle of
// all row indices (rows-1 draws of `stream`), with room for `capacity` rows (at
// least training_rows) so that a method that appends rows copies nothing.
the_Data draw_training_set(const the_Data& full, int training_rows, rand_stream& stream = process_stream(),
                           int capacity = 0);

// The same draw into `training`, a buffer of training.n rows reused across draws (made
// as the_Data(training_rows, p, capacity)): its shape is reset to training.n rows
// first (a method may have appended rows), and every value is overwritten.
void draw_training_set(const the_Data& full, rand_stream& stream, the_Data& training);

// The rows the methods grow a training set of `training_rows` rows to: the capacity
// its training sets need.
int training_capacity(int training_rows, const std::vector<std::string>& methods);

// The threads of a study whose caller names none: every core where the shared stream
// can be positioned at each replication, else one.
int default_study_threads();

// D: the draws of one replication, the split of `rows` rows and then each method
// of `methods` on a training set of `training_rows` rows with subsample size k.
std::uint64_t draws_per_replication(int rows, int training_rows, const std::vector<std::string>& methods, int k);

// A replication that failed: an exception in a worker, memory exhausted, or a
// replication that drew another number of values than D. The message names the
// replication and the reason.
class replication_failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A run stopped by its caller (keep_going said no).
class replication_interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs replications first .. first+count-1 and returns their outcomes in that
// order. `deliver` is called on the calling thread with each replication's index
// and outcome, in order. With threads > 1 the stream must be positionable. On the
// first failure the workers stop after their current replication, and
// replication_failure is thrown once all have stopped; replications delivered
// before it stay delivered. When keep_going stops the run, the workers stop after
// their current replication and replication_interrupted is thrown.
std::vector<replication_outcome> run_replications(
    const replication_plan& plan, const std::function<void(int, const replication_outcome&)>& deliver = {});
