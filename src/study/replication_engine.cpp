/*
 * Runs the replications of a plan on several threads while giving the results of a sequential run.
 * make_plan works out the training sets' capacity and the draws of one replication;
 * run_replications starts workers that take slots from a shared counter, move their stream copy to
 * the slot's start and call run_one, which draws the training set and fits the methods in order.
 * Everything rests on the predicted number of draws matching what run_one really uses, so
 * plan_draws, fits_as_tool and run_one have to agree on which methods read the shared stream. The
 * calling thread waits for the slots in order, delivers them and joins the workers before it
 * returns or throws.
 */
#include "study/replication_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include "estimators/method_table.h"
#include "numerics/check.h"
#include "numerics/machine.h"
#include "study/prepared_data.h"

// Takes the wanted number of rows from training.n, so a method that appends rows to the buffer
// must leave n as it was.
void draw_training_set(const the_Data& full, rand_stream& stream, the_Data& training)
{
  STUDY_CHECK(training.p == full.p && training.n <= full.n);
  const int training_rows = training.n;
  const int p = full.p;
  // Back to the drawn shape: a method that appends rows may have grown the buffer.
  training.X.nrow = training_rows;
  training.X.ncol = p;
  training.X.entries.resize(static_cast<std::size_t>(training_rows) * p);
  training.y.resize(static_cast<std::size_t>(training_rows));
  // All rows are shuffled even for a small training set, so the number of draws depends on full.n
  // alone.
  const std::vector<int> row_order = shuffled_indices(full.n, stream);
  constexpr int lookahead = 16;  // rows fetched into cache ahead of their copy
  const int last_column = p > 0 ? p - 1 : 0;  // a row may straddle two cache lines
  for (int t = 0; t < training_rows; ++t) {
    // The last 16 rows have nothing left to fetch: with 100 training rows, t = 83 fetches position
    // 99 and t = 84 fetches none.
    if (t + lookahead < training_rows) {
      const int ahead = row_order[t + lookahead];
      const double* row = full.X.entries.data() + static_cast<std::size_t>(ahead) * full.X.ncol;
      __builtin_prefetch(row);
      __builtin_prefetch(row + last_column);
      __builtin_prefetch(&full.y[ahead]);
    }
    const int q = row_order[t];
    const double* from = full.X.entries.data() + static_cast<std::size_t>(q) * full.X.ncol;
    double* to = training.X.entries.data() + static_cast<std::size_t>(t) * p;
    for (int j = 0; j < p; ++j) to[j] = from[j];
    training.y[t] = full.y[q];
  }
}

the_Data draw_training_set(const the_Data& full, int training_rows, rand_stream& stream, int capacity)
{
  the_Data training(training_rows, full.p, capacity);
  draw_training_set(full, stream, training);
  return training;
}

// The plan keeps the addresses of full and reference, so both must outlive it.
replication_plan make_plan(const the_Data& full, const std::vector<double>& reference,
                           std::vector<const one_experiment*> methods, int training_rows, int count, int threads)
{
  replication_plan plan;
  plan.full = &full;
  plan.reference = &reference;
  std::vector<std::string> names;
  for (const one_experiment* record : methods) names.push_back(record->name);
  // The size is read from the first record and used for all of them. This and the names must be
  // taken before methods is moved into the plan below.
  const int k = methods.empty() ? 0 : methods.front()->subsample;
  plan.methods = std::move(methods);
  plan.training_rows = training_rows;
  plan.training_capacity = training_capacity(training_rows, names);
  // Counts every method as drawing from the shared stream, which holds while fit_seed is unset.
  plan.draws_per_replication = draws_per_replication(full.n, training_rows, names, k);
  plan.count = count;
  plan.threads = threads;
  return plan;
}

// True also for a method without a table row once fit_seed is set; run_one and plan_draws
// therefore test the row themselves.
bool fits_as_tool(const replication_plan& plan, std::size_t m)
{
  if (!plan.fit_seed) return false;
  const method_row* row = plan.methods[m]->row();
  return !(plan.study_methods_by_class && row && row->in_study);
}

std::uint64_t plan_draws(const replication_plan& plan)
{
  std::uint64_t draws = shuffle_draws(plan.full->n);  // the split
  for (std::size_t m = 0; m < plan.methods.size(); ++m)
    if (const method_row* row = plan.methods[m]->row(); row && !fits_as_tool(plan, m))
      draws += row->shared_draws(plan.training_rows, plan.methods[m]->subsample);
  return draws;
}

int default_study_threads() { return rand_stream::positionable ? available_cores() : 1; }

std::uint64_t draws_per_replication(int rows, int training_rows, const std::vector<std::string>& methods, int k)
{
  std::uint64_t draws = shuffle_draws(rows);  // the split
  for (const std::string& method : methods) draws += method_named(method).shared_draws(training_rows, k);
  return draws;
}

// The largest need, not the sum: the methods do not build on one another's appended rows, because
// run_one gives an overwriting method a copy when others follow it.
int training_capacity(int training_rows, const std::vector<std::string>& methods)
{
  int capacity = training_rows;
  for (const std::string& method : methods) capacity = std::max(capacity, method_named(method).grown_rows(training_rows));
  return capacity;
}

namespace {

// One replication on a worker: its training set from the stream, then every method
// in list order. A method that overwrites its data set fits a scratch copy when
// other methods follow it, so that they still see the training set as drawn; the
// copy is made before the method's clock starts.
replication_outcome run_one(const replication_plan& plan, int replication, rand_stream& stream, the_Data& training,
                            the_Data& scratch)
{
  // The stream has already run through earlier replications on this worker, so the check at the
  // end compares a difference, not the total.
  const std::uint64_t before = stream.drawn();
  replication_outcome outcome;
  std::ostringstream messages;
  draw_training_set(*plan.full, stream, training);
  if (plan.fresh_noise)
    fresh_responses(training, *plan.reference, *plan.fresh_noise, replication, plan.family, plan.residuals);
  // Comes before the fits because the last method may overwrite the training set. With several
  // threads this function can be called by several workers at once, as can the plan's seed
  // functions.
  if (plan.keep_training) plan.keep_training(replication, training);
  const std::vector<std::string> no_names;
  const std::size_t methods = plan.methods.size();
  outcome.fits.reserve(methods);
  for (std::size_t m = 0; m < methods; ++m) {
    const one_experiment& record = *plan.methods[m];
    const method_row* row = record.row();
    // known may be empty or shorter than the methods; those past its end are fitted.
    if (m < plan.known.size() && plan.known[m]) {
      // Steps over the draws the method would have used, so that the methods after it read the
      // same stream positions as if it had run.
      if (row && !fits_as_tool(plan, m)) stream.advance(row->shared_draws(plan.training_rows, record.subsample));
      // An empty entry keeps fits aligned with the plan's list of methods.
      outcome.fits.emplace_back();
      continue;
    }
    if (row && fits_as_tool(plan, m)) {
      fit_options settings = plan.fit_settings;
      // Set on a copy of the settings, since the plan is shared by all workers and must not
      // change.
      settings.seed = plan.fit_seed(replication);
      outcome.fits.push_back(record.fit_as_tool(training, *plan.reference, settings, messages,
                                                plan.predictor_names ? *plan.predictor_names : no_names));
      continue;
    }
    the_Data* data = &training;
    // The last method may spoil the training set itself, as the next replication draws it anew;
    // this saves a copy.
    if (row && row->overwrites_data && m + 1 < methods) {
      scratch = training;
      data = &scratch;
    }
    fit_environment environment{&stream, &messages, plan.method_seed(replication, record.name),
                                      plan.standard_errors};
    environment.robust_errors = plan.robust_errors;
    environment.ties = plan.ties;
    environment.sampling = plan.sampling;
    environment.drop_aliased = plan.drop_aliased;
    environment.explain_failures = plan.explain_failures;
    environment.predictor_names = plan.predictor_names;
    environment.family = plan.family;
    environment.irls = plan.irls;
    outcome.fits.push_back(record.fit(data, *plan.reference, environment));
  }
  outcome.messages = messages.str();

  const std::uint64_t drawn = stream.drawn() - before;
  // One draw too many or too few would mean that the replication's start, computed as a multiple
  // of this count, differs from where a sequential run would be.
  if (drawn != plan.draws_per_replication)
    throw replication_failure("replication " + std::to_string(replication + 1) + " drew " + std::to_string(drawn) +
                              " values of the shared stream instead of " +
                              std::to_string(plan.draws_per_replication) +
                              "; its results would not be those of a sequential run");
  return outcome;
}

// A replication_failure already names its replication and passes unchanged; other exceptions get
// the number, counted from 1, put in front of their reason.
std::string describe(std::exception_ptr failure, int replication)
{
  try {
    std::rethrow_exception(failure);
  } catch (const replication_failure& error) {
    return error.what();
  } catch (...) {
    return "replication " + std::to_string(replication + 1) + " failed: " + failure_reason(failure);
  }
}

}  // namespace

std::vector<replication_outcome> run_replications(const replication_plan& plan,
                                                  const std::function<void(int, const replication_outcome&)>& deliver)
{
  STUDY_CHECK(plan.full != nullptr && plan.reference != nullptr && plan.count >= 0 && plan.threads >= 1);
  if (plan.threads > 1 && !rand_stream::positionable)
    throw replication_failure("this build draws from the C library's rand(), whose stream cannot be positioned: "
                              "replications cannot run on more than one thread");

  // Sized before the workers start and never resized, so a slot's address stays valid while other
  // threads fill theirs.
  std::vector<replication_outcome> outcomes(static_cast<std::size_t>(plan.count));
  std::vector<char> finished(outcomes.size(), 0);  // guarded by lock
  std::exception_ptr failure;                      // guarded by lock
  int failed_replication = 0;                      // guarded by lock
  std::mutex lock;
  std::condition_variable progress;
  std::atomic<int> next_slot{0};
  std::atomic<bool> stop{false};

  auto work = [&] {
    rand_stream stream = plan.start;  // this worker's own copy
    std::uint64_t position = 0;       // draws of this copy past plan.start
    // Buffers kept from one replication to the next: drawing a training set then
    // writes memory that is already mapped, in place of 40 MB of fresh pages for a
    // training set of 100 000 rows of 50 predictors.
    std::optional<the_Data> training;
    the_Data scratch(0, plan.full->p);
    for (;;) {
      // The atomic counter gives each slot to one worker only. A slot taken after stop is set is
      // left unfinished.
      const int slot = next_slot.fetch_add(1);
      if (slot >= plan.count || stop.load()) return;
      const int replication = plan.first + slot;
      try {
        // Slots are taken in increasing order, so the jump is always forward.
        const std::uint64_t start = static_cast<std::uint64_t>(replication) * plan.draws_per_replication;
        // With 1500 draws a replication, a worker that has finished replication 2 stands at 4500;
        // taking replication 5, it starts at 7500 and so skips 3000. The start counts from
        // replication 0 even when plan.first is larger, so a partial run draws the same values as
        // the full one.
        stream.advance(start - position);
        position = start;
        // Built inside the try, so that running out of memory here is recorded as this
        // replication's failure instead of escaping the thread, which would end the program.
        if (!training) training.emplace(plan.training_rows, plan.full->p, plan.training_capacity);
        replication_outcome outcome = run_one(plan, replication, stream, *training, scratch);
        // run_one has checked that exactly this many values were drawn, so position still matches
        // the stream.
        position += plan.draws_per_replication;
        const std::lock_guard<std::mutex> guard(lock);
        // The outcome is stored before its flag is set, both under the lock, so a caller that sees
        // the flag finds the outcome complete.
        outcomes[slot] = std::move(outcome);
        finished[slot] = 1;
      } catch (...) {
        const std::lock_guard<std::mutex> guard(lock);
        // Several workers may fail before they stop; the lowest replication among them is the one
        // reported.
        if (!failure || replication < failed_replication) {
          failure = std::current_exception();
          failed_replication = replication;
        }
        stop = true;
      }
      // Sent after a failure too, since the caller's wait must also end then.
      progress.notify_all();
    }
  };

  // The caller is asked whether to go on a few times a second, while it waits and
  // between deliveries.
  constexpr std::chrono::milliseconds asking_interval(100);
  auto last_asked = std::chrono::steady_clock::now();
  const auto ask_caller = [&] {
    last_asked = std::chrono::steady_clock::now();
    // Thrown on the calling thread into the catch below, so the workers are still joined before
    // the exception leaves.
    if (!plan.keep_going()) throw replication_interrupted("interrupted");
  };

  std::vector<std::thread> workers;
  // Holds what the calling thread itself threw: from deliver, from keep_going or from starting a
  // thread. It must not leave at once, because the workers refer to locals of this function and
  // destroying a joinable thread ends the program.
  std::exception_ptr delivery_failure;
  try {
    for (int t = 0; t < plan.threads; ++t) workers.emplace_back(work);
    for (int slot = 0; slot < plan.count; ++slot) {
      std::unique_lock<std::mutex> guard(lock);
      const auto ready = [&] { return finished[slot] || failure; };
      if (plan.keep_going) {
        while (!progress.wait_for(guard, asking_interval, ready)) {
          // Released while the caller is asked, so that workers can store their outcomes
          // meanwhile.
          guard.unlock();
          ask_caller();
          guard.lock();
        }
      } else {
        progress.wait(guard, ready);
      }
      // The wait ended on a failure and this slot is not done, so delivery stops here; a slot that
      // was already finished is still delivered.
      if (!finished[slot]) break;
      // Delivery runs without the lock, so a slow deliver does not hold up the workers. Reading
      // the slot is sound because its worker no longer touches it.
      guard.unlock();
      // When outcomes are ready each time, the wait above does not time out, so the caller is
      // asked here by the time elapsed.
      if (plan.keep_going && std::chrono::steady_clock::now() - last_asked >= asking_interval) ask_caller();
      if (deliver) deliver(plan.first + slot, outcomes[slot]);
    }
  } catch (...) {
    delivery_failure = std::current_exception();
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  // An exception of the calling thread takes precedence over a worker's failure.
  if (delivery_failure) std::rethrow_exception(delivery_failure);
  if (failure) throw replication_failure(describe(failure, failed_replication));
  return outcomes;
}
