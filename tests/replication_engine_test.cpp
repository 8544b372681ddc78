/*
 * Checks the engine that repeats a split and a set of fits, mostly by running plans in two ways
 * and comparing the estimates bit for bit. small_plan builds the data, the records and a
 * replication_plan that points at them; run_replications takes the plan, hands outcomes to a
 * callback in replication order and returns them in a vector. Other tests go through run_study on
 * a temporary file and compare the printed text. Behind most checks is the shared random stream: a
 * replication starts at its own place in it, so neither the thread count nor the first replication
 * may change a result.
 */
#include "study/replication_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <utility>

#include "study/prepared_data.h"
#include "study/study.h"
#include "test_support.h"

using test_support::captured_stdout;
using test_support::temp_file;

namespace {

// A constant reading makes whatever the study seeds from the clock the same in each run, so two
// outputs can be compared as text.
std::int64_t pinned_clock() { return 424242424242LL; }

std::string data_file_text(int rows, int p) { return test_support::random_data_file_text(rows, p, 5); }

// The study's output without its time lines (the line after each "&%name time: ").
std::string without_times(const std::string& text)
{
  std::istringstream in(text);
  std::string line, out;
  bool skip = false;
  while (std::getline(in, line)) {
    if (!skip) out += line + "\n";
    // The ending of this line decides about the next one, so the label line is kept and the value
    // after it goes. The size test comes first because size() - 7 would wrap round on a shorter
    // line and compare would throw.
    skip = line.size() > 7 && line.compare(line.size() - 7, 7, " time: ") == 0;
  }
  return out;
}

std::string study_output(const study_sizes& sizes, const char* path, int threads)
{
  captured_stdout out;
  EXPECT_EQ(run_study(sizes, path, pinned_clock, threads), 0);
  return out.str();
}

// A plan over a small random data set, its records owned here.
struct small_plan {
  // The order of these members matters: reference is computed from full while the object is
  // initialised, so full must be declared before it.
  the_Data full = test_support::random_data(300, 3, 21);
  std::vector<double> reference = reference_fit(full);
  // 300 rows of 3 predictors, 150 training rows, a subsample of 40 and 12 replications, the 12
  // outcomes that the tests below index.
  study_sizes sizes{300, 3, 150, 40, 12};
  std::vector<one_experiment> records;
  replication_plan plan;

  explicit small_plan(const std::vector<std::string>& names)
  {
    // All records are built before their addresses are taken below, since a growing vector would
    // move them and leave dangling pointers in plan.methods.
    for (const std::string& name : names) records.emplace_back(name, sizes);
    // The plan points into this object, so the object must outlive the runs, and a copy would
    // still point at the original. As reference is held by a pointer to the vector itself, a test
    // may assign other coefficients to it afterwards.
    plan.full = &full;
    plan.reference = &reference;
    for (const one_experiment& record : records) plan.methods.push_back(&record);
    plan.training_rows = sizes.training_rows;
    // Worked out from the same names as the records, because the engine refuses a count that
    // differs from what the methods really draw.
    plan.draws_per_replication = draws_per_replication(full.n, sizes.training_rows, names, sizes.subsample);
    plan.count = sizes.replications;
    plan.start = rand_stream(1);
    // One fixed seed, whatever the replication or the method, keeps methods with random draws of
    // their own repeatable from run to run.
    plan.method_seed = [](int, const std::string&) { return seed_source::fixed(99); };
  }
};

}  // namespace

// The counts follow from the sizes alone: rows - 1 for the split, training rows - 1 for VDA and
// for uniform. SRHT goes by 262144 = 2^18, the first power of two at or above 191084. The sum
// 382167 + 2 * 191083 + 262143 + 262144 is 1288620.
TEST(ReplicationEngine, DrawsPerReplicationOfTheStudyAreTheSplitsAndEachMethods)
{
  // 382167 for the split, 191083 each for VDA and uniform, 262143 + 262144 for SRHT.
  EXPECT_EQ(draws_per_replication(382168, 191084, method_names(), 23885), 1288620u);
  // None of these five adds to the count, so the 382168 - 1 draws of the split are all there is.
  EXPECT_EQ(draws_per_replication(382168, 191084, {"full", "new", "IBOSS", "IBOSS_ADJUST", "SLEV"}, 23885), 382167u);
  EXPECT_EQ(draws_per_replication(1, 1, {"uniform", "VDA", "SRHT"}, 1), 1u);  // SRHT's one sign draw
}

TEST(ReplicationEngine, StudyOutputIsTheSameOnAnyNumberOfThreadsApartFromTheTimes)
{
  // Replications on several threads need a stream that can be set to any position; without one
  // there is no second run to compare.
  if (!rand_stream::positionable) GTEST_SKIP() << "this build runs replications on one thread only";
  struct study_case {
    const char* what;
    study_sizes sizes;
  };
  const study_case cases[] = {
      {"all seven methods", {4000, 8, 2000, 300, 20}},
      // n < 2p: every group of "new" and "VDA" is empty, so each replication writes
      // 32 "No averaging data ???" lines before its progress line.
      {"empty groups", {40, 8, 10, 4, 20}},
  };
  for (const study_case& c : cases) {
    temp_file file(data_file_text(c.sizes.rows, c.sizes.predictors));
    // The one-thread text is the yardstick. Seven threads cannot share the 20 replications evenly,
    // so some run more of them than others.
    const std::string one = study_output(c.sizes, file.path(), 1);
    for (int threads : {2, 7}) EXPECT_EQ(without_times(study_output(c.sizes, file.path(), threads)), without_times(one)) << c.what << ", " << threads << " threads";
    // Progress lines count up in order.
    std::size_t at = 0;
    for (int r = 1; r <= c.sizes.replications; ++r) {
      // The search starts after the line found before, so a line out of order is not found. The
      // space and line break after the number keep "complete 1" from matching "complete 10".
      const std::size_t line = one.find("complete " + std::to_string(r) + " \n", at);
      ASSERT_NE(line, std::string::npos) << c.what << ", replication " << r;
      at = line + 1;
    }
  }
}

TEST(ReplicationEngine, MessagesOfAReplicationComeJustBeforeItsProgressLine)
{
  temp_file file(data_file_text(40, 8));
  const std::string text = study_output({40, 8, 10, 4, 3}, file.path(), test_support::threads_or_one(3));
  std::string messages;
  for (int i = 0; i < 32; ++i) messages += "No averaging data ???\n";
  const std::string replications = messages + "complete 1 \n" + messages + "complete 2 \n" + messages + "complete 3 \n";
  const std::size_t first = text.find("No averaging data ???\n");
  ASSERT_NE(first, std::string::npos);
  // Compares the whole expected stretch from the first message on, so stray text in between, or
  // messages of one replication printed beside another's, breaks the equality.
  EXPECT_EQ(text.compare(first, replications.size(), replications), 0) << text.substr(first);
}

TEST(ReplicationEngine, DeliversInReplicationOrderTheOutcomesOfASequentialRun)
{
  small_plan sequential({"uniform", "full", "SRHT", "VDA"});  // SRHT not last: it fits a copy
  sequential.plan.threads = 1;
  std::vector<int> delivered;
  const std::vector<replication_outcome> one =
      run_replications(sequential.plan, [&](int r, const replication_outcome&) { delivered.push_back(r); });
  ASSERT_EQ(delivered.size(), 12u);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(delivered[r], r);

  small_plan parallel({"uniform", "full", "SRHT", "VDA"});
  parallel.plan.threads = test_support::threads_or_one(5);
  parallel.plan.first = 4;  // replications 4..11 only, each from its own place in the stream
  parallel.plan.count = 8;
  const std::vector<replication_outcome> part = run_replications(parallel.plan);
  for (int r = 0; r < 8; ++r)
    for (std::size_t m = 0; m < 4; ++m) {
      // part is indexed from the plan's first replication, so part[0] is replication 4 and is held
      // against one[4]. The assertion comes first because fits[m] is dereferenced right after it.
      ASSERT_TRUE(part[r].fits[m] && one[r + 4].fits[m]);
      EXPECT_EQ(test_support::bits(part[r].fits[m]->estimate), test_support::bits(one[r + 4].fits[m]->estimate))
          << "replication " << r + 4 << ", method " << m;
    }

  // "full" after "SRHT" in the list fits the training set as drawn: the same
  // coefficients as when it runs before it.
  small_plan before({"full", "uniform", "SRHT"});
  const std::vector<replication_outcome> a = run_replications(before.plan);
  small_plan after({"uniform", "SRHT", "full"});
  const std::vector<replication_outcome> b = run_replications(after.plan);
  // Fits come in the order of the method list, so "full" is at 0 in one plan and at 2 in the
  // other.
  for (int r = 0; r < 12; ++r) EXPECT_EQ(test_support::bits(a[r].fits[0]->estimate), test_support::bits(b[r].fits[2]->estimate));
}

TEST(ReplicationEngine, AWrongDrawCountStopsTheRun)
{
  small_plan wrong({"full", "uniform"});
  // The split takes 299 draws and uniform 149, 448 in all, while the plan now says 449. With a
  // wrong count the later replications would start at the wrong places in the stream, so the run
  // must stop instead of giving results.
  wrong.plan.draws_per_replication += 1;
  wrong.plan.threads = test_support::threads_or_one(3);
  try {
    run_replications(wrong.plan);
    FAIL() << "no failure";
  } catch (const replication_failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("drew 448 values of the shared stream instead of 449"), std::string::npos)
        << failure.what();
  }
}

TEST(ReplicationEngine, ACallerThatSaysStopEndsTheRunWhileItRuns)
{
  // Replications slow enough that the caller is asked while they run.
  the_Data full = test_support::random_data(20000, 40, 3);
  const std::vector<double> reference = reference_fit(full);
  const one_experiment record("gaussian", study_sizes{20000, 40, 10000, 100, 200});
  replication_plan plan = make_plan(full, reference, {&record}, 10000, 200, test_support::threads_or_one(2));
  int asked = 0;
  // Answers yes the first time and no the second, so a count of exactly 2 below shows that the
  // engine does not ask again after a no.
  plan.keep_going = [&asked] { return ++asked < 2; };
  int delivered = 0;
  EXPECT_THROW(run_replications(plan, [&](int, const replication_outcome&) { ++delivered; }), replication_interrupted);
  EXPECT_EQ(asked, 2);
  EXPECT_LT(delivered, 200);
}

TEST(ReplicationEngine, AFailingWorkerEndsTheRunWithOneMessageAfterTheReplicationsBeforeIt)
{
  small_plan failing({"full", "SLEV"});
  failing.plan.threads = test_support::threads_or_one(4);
  failing.plan.method_seed = [](int r, const std::string&) -> seed_source {
    // r counts from 0 and the message from 1, so a throw at 6 is reported as replication 7. The
    // bad_alloc appears there as "out of memory".
    if (r == 6) throw std::bad_alloc();
    return seed_source::fixed(1);
  };
  std::vector<int> delivered;
  try {
    run_replications(failing.plan, [&](int r, const replication_outcome&) { delivered.push_back(r); });
    FAIL() << "no failure";
  } catch (const replication_failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "replication 7 failed: out of memory");
  }
  // How far the other replications have come when this one fails depends on the threads, so no
  // exact number is expected: the delivered ones must be 0, 1, 2 and so on without a gap, and at
  // most the six before the failure.
  for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], static_cast<int>(i));
  EXPECT_LE(delivered.size(), 6u);
}

namespace {

// Atomic because workers on several threads may read the clock at the same time. The test sets it
// back to 0 before its run.
std::atomic<int> clock_readings{0};

// Seeds the noise, then fails at every later reading: the first "SLEV" fit of a
// replication throws on a worker.
std::int64_t clock_that_stops()
{
  // The increment gives back the old value: the first reading sees 0 and returns, later ones see 1
  // or more and throw.
  if (clock_readings++ > 0) throw std::runtime_error("the clock stopped");
  return 1;
}

}  // namespace

TEST(ReplicationEngine, AFailedReplicationEndsTheStudyWithOneMessageAndNoReport)
{
  temp_file file(data_file_text(400, 8));
  clock_readings = 0;
  captured_stdout out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_study({400, 8, 200, 60, 10}, file.path(), clock_that_stops, test_support::threads_or_one(3)), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.str().find("%####"), std::string::npos) << out.str();
  // Which replication fails first depends on the threads, so its number is left out of the check;
  // the count of line breaks below holds the error to a single line.
  EXPECT_EQ(err.rfind("data_analysis: replication ", 0), 0u) << err;
  EXPECT_NE(err.find(" failed: the clock stopped\n"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(ReplicationEngine, FreshNoiseOfAReplicationIsItsOwnOnAnyThreadsAndBesideMethodsThatDrawNothing)
{
  small_plan alone({"full"});
  alone.plan.fresh_noise = 77;
  const std::vector<replication_outcome> one = run_replications(alone.plan);

  // Methods that draw nothing from the shared stream leave every training set in
  // place: "full" sees the same responses, replication by replication, on any threads
  // and from any first replication.
  small_plan beside({"IBOSS", "OSMAC_A", "full", "SLEV"});
  beside.plan.fresh_noise = 77;
  beside.plan.threads = test_support::threads_or_one(3);
  beside.plan.first = 4;
  beside.plan.count = 8;
  const std::vector<replication_outcome> part = run_replications(beside.plan);
  // "full" is third in this list, hence fits[2], and part[r] is replication r + 4 of the run that
  // has "full" alone.
  for (int r = 0; r < 8; ++r)
    EXPECT_EQ(test_support::bits(part[r].fits[2]->estimate), test_support::bits(one[r + 4].fits[0]->estimate))
        << "replication " << r + 4;

  // Another key, or none, gives other responses in every replication.
  small_plan other({"full"});
  other.plan.fresh_noise = 78;
  small_plan as_drawn({"full"});
  const std::vector<replication_outcome> others = run_replications(other.plan);
  const std::vector<replication_outcome> drawn = run_replications(as_drawn.plan);
  // The vectors are compared as a whole, so one differing coefficient is enough. as_drawn has no
  // key and fits the responses of the data set.
  for (int r = 0; r < 12; ++r) {
    EXPECT_NE(others[r].fits[0]->estimate, one[r].fits[0]->estimate) << "replication " << r;
    EXPECT_NE(drawn[r].fits[0]->estimate, one[r].fits[0]->estimate) << "replication " << r;
  }
}

TEST(ReplicationEngine, FreshResponsesAreTheReferenceFitPlusStandardNormalNoiseOfTheReplication)
{
  const the_Data design = test_support::random_data(20000, 2, 8);
  const std::vector<double> reference{0.5, -1.0, 2.0};
  auto noise_of = [&](std::uint64_t key, int replication) {
    // fresh_responses writes over the responses, so each call works on its own copy of the design.
    the_Data training = design;
    fresh_responses(training, reference, key, replication);
    std::vector<double> noise;
    for (int i = 0; i < training.n; ++i) {
      // With two predictors stored row after row, row i begins at entry 2 * i.
      const double* x = training.X.entries.data() + 2 * i;
      noise.push_back(training.y[i] - ((reference[0] + reference[1] * x[0]) + reference[2] * x[1]));
    }
    return noise;
  };
  const std::vector<double> noise = noise_of(5, 3);
  double sum = 0, squares = 0;
  for (double z : noise) sum += z;
  const double mean = sum / static_cast<double>(noise.size());
  for (double z : noise) squares += (z - mean) * (z - mean);
  EXPECT_NEAR(mean, 0.0, 0.03);  // 4 standard errors
  // The standard error of a standard deviation is about 1 / sqrt(2 * 20000) = 0.005, so this bound
  // is six of them.
  EXPECT_NEAR(std::sqrt(squares / static_cast<double>(noise.size() - 1)), 1.0, 0.03);
  EXPECT_EQ(noise_of(5, 3), noise);
  // The neighbours of (5, 3) in key and in replication: noise that changed with one of the two
  // alone would agree with them.
  for (auto [key, replication] : {std::pair<std::uint64_t, int>{5, 4}, {6, 3}, {4, 3}}) {
    const std::vector<double> other = noise_of(key, replication);
    int equal = 0;
    for (std::size_t i = 0; i < noise.size(); ++i) equal += std::fabs(other[i] - noise[i]) < 1e-9;
    EXPECT_EQ(equal, 0) << "key " << key << ", replication " << replication;
  }
}

TEST(ReplicationEngine, FreshResponsesOfAFamilyAreItsDrawsWithTheReferenceMeansKeyedByTheReplication)
{
  const the_Data design = test_support::random_data(20000, 2, 8);
  const std::vector<double> reference{0.3, -0.8, 0.6};
  for (const model_row* family : {find_model("binomial"), find_model("poisson")}) {
    SCOPED_TRACE(family->name);
    auto responses_of = [&](std::uint64_t key, int replication) {
      the_Data training = design;
      fresh_responses(training, reference, key, replication, family);
      return training.y;
    };
    const std::vector<double> y = responses_of(5, 3);
    // Pearson residuals (y - mu) / sqrt(V(mu)): mean 0 and variance 1 when y is drawn
    // from the family with the reference's means.
    double sum = 0, squares = 0;
    for (int i = 0; i < design.n; ++i) {
      // A null problem means that the family accepts the value as a response.
      EXPECT_EQ(family->response_problem(y[i]), nullptr) << y[i];
      const double* x = design.X.entries.data() + 2 * i;
      const double mu = family->mean((reference[0] + x[0] * reference[1]) + x[1] * reference[2]);
      const double r = (y[i] - mu) / std::sqrt(family->variance(mu));
      sum += r;
      squares += r * r;
    }
    // The squares are divided by n and not n - 1 because the residuals' mean is known to be 0 and
    // is not estimated from them.
    const double n = static_cast<double>(design.n);
    EXPECT_NEAR(sum / n, 0.0, 0.03);  // 4 standard errors
    EXPECT_NEAR(squares / n, 1.0, 0.05);
    EXPECT_EQ(responses_of(5, 3), y);
    for (auto [key, replication] : {std::pair<std::uint64_t, int>{5, 4}, {6, 3}}) EXPECT_NE(responses_of(key, replication), y);
  }
}

TEST(ReplicationEngine, FitsOfAFamilyUnderFreshNoiseAreTheSameBitsOnAnyThreads)
{
  if (!rand_stream::positionable) GTEST_SKIP() << "this build runs replications on one thread only";
  for (const model_row* family : {find_model("binomial"), find_model("poisson")}) {
    SCOPED_TRACE(family->name);
    auto outcomes_on = [&](int threads) {
      small_plan run({"uniform", "full"});
      // An intercept and a slope for each of the three predictors. The plan sees the new values
      // since it points at the vector.
      run.reference = {0.2, 0.5, -0.5, 0.3};
      run.plan.family = family;
      run.plan.fresh_noise = 91;
      run.plan.standard_errors = true;
      run.plan.threads = threads;
      return run_replications(run.plan);
    };
    const std::vector<replication_outcome> one = outcomes_on(1), three = outcomes_on(3);
    for (int r = 0; r < 12; ++r)
      for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(test_support::bits(three[r].fits[m]->estimate), test_support::bits(one[r].fits[m]->estimate));
        EXPECT_EQ(test_support::bits(three[r].fits[m]->errors.se), test_support::bits(one[r].fits[m]->errors.se));
      }
    // A fit by IRLS: the errors are the normal quantile's, and the same data by least
    // squares gives another estimate.
    EXPECT_EQ(one[0].fits[1]->errors.degrees_of_freedom, std::numeric_limits<double>::infinity());
    // The same key and reference but no family, so the estimates can differ through the model
    // alone.
    small_plan least_squares({"uniform", "full"});
    least_squares.reference = {0.2, 0.5, -0.5, 0.3};
    least_squares.plan.fresh_noise = 91;
    EXPECT_NE(run_replications(least_squares.plan)[0].fits[1]->estimate, one[0].fits[1]->estimate);
  }
}
