/*
 * Holds the method table to what its rows claim. Each test walks the table, or picks rows by name,
 * and calls a row's fit through the same request of data, size and environment. The draws and peak
 * memory a fit really uses are compared with the row's own formulas, and its coefficients with a
 * noise-free truth. The last tests tie the table to the help text, the sweep engine and the
 * README, so a new row must be served by all of them.
 */
#include "estimators/method_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "command_line/study_options.h"
#include "fit/data_fit.h"
#include "study/sweep.h"
#include "allocation_counter.h"
#include "stream_fit_support.h"
#include "test_support.h"
#include "rare_ones.h"

namespace {

// Every reading is the same instant, so nothing a test checks can depend on the machine's speed.
std::int64_t pinned_clock() { return 424242; }

// Responses that fit the model exactly: y = 0.5 - x0 + 2 x1 + 0.25 x2, no noise.
the_Data exact_data(int n)
{
  the_Data data = test_support::random_data(n, 3, 5);
  for (int i = 0; i < n; ++i) {
    const double* x = data.X.entries.data() + i * 3;
    data.y[i] = 0.5 - x[0] + 2.0 * x[1] + 0.25 * x[2];
  }
  return data;
}

}  // namespace

TEST(MethodTable, NamesAreUniqueAndMatchedExactly)
{
  std::set<std::string> names;
  for (const method_row& row : method_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Compares addresses: the lookup must return the table's own row, not an equal one.
    EXPECT_EQ(find_method(row.name), &row);
  }
  // A name in another case gives null, not the nearest match.
  EXPECT_EQ(find_method("Full"), nullptr);
  EXPECT_EQ(find_method("srht"), nullptr);
}

// What each row says of its fits, against what a fit does: the values it draws from
// the shared stream exactly, and the bytes it allocates besides its data set (the
// errors included) within what small matrices and vectors of p+1 values add.
TEST(MethodTable, EveryRowStatesTheDrawsAndTheMemoryOfItsFits)
{
  struct shape {
    int rows, p, k;
  };
  for (const shape& s : {shape{20000, 8, 2000}, shape{12000, 3, 600}, shape{9000, 30, 900}}) {
    const the_Data design = test_support::random_data(s.rows, s.p, 21);
    for (const method_row& row : method_table()) {
      if (test_support::keeps_every_one(row)) continue;
      SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(s.rows) + " rows of " + std::to_string(s.p));
      // A training set as the engine makes it: with room for the rows the method adds.
      the_Data data(s.rows, s.p, row.grown_rows(s.rows));
      // Copied afresh for each method, because the responses may be recoded below and the fit gets
      // a pointer it can write through. This happens before the counter exists, so the data set
      // stays out of the peak.
      data.X.entries = design.X.entries;
      data.y = design.y;
      rand_stream stream(5);
      std::ostringstream messages;
      const int k = row.in_all ? s.k : 50;
      fit_request request{&data, k, {&stream, &messages, seed_source::fixed(3), true}};
      // A method that does not fit least squares fits 0/1 responses by logistic regression.
      if (!serves(row, model_kind::gaussian)) {
        for (double& y : data.y) y = y > 0.0 ? 1.0 : 0.0;
        request.environment.family = &model_of(model_kind::binomial);
      }
      fit_timer timer(pinned_clock);
      std::int64_t peak = 0;
      {
        // The counter lives only around the fit, and the peak is read while the result still
        // exists. The checks' own allocations come after it is gone.
        allocation_counter counter;
        const fit_result result = row.fit(request, timer);
        peak = counter.peak_bytes();
      }
      EXPECT_EQ(stream.drawn(), row.shared_draws(s.rows, k));
      const std::int64_t stated = row.scratch_bytes(s.rows, s.p, k);
      // 64 KiB plus 64 square matrices of p + 1 doubles a side: for p = 8 that is 65536 + 512 * 81
      // = 107008 bytes.
      const std::int64_t small = 64 * 1024 + 64 * 8 * std::int64_t{s.p + 1} * (s.p + 1);
      EXPECT_LE(peak, stated + small) << "stated " << stated;
      // A part of the statement that fits by a stream need not reach. It is taken off only for the
      // lower check, as the upper one may use all of it.
      const std::int64_t bound_only = test_support::fits_by_its_stream(row, s.rows, s.p, k)
                                          ? test_support::memory_pass_bytes(s.p)
                                          : 0;
      // The other direction: a row may not overstate its need by more than a tenth of the peak
      // plus the small allowance.
      EXPECT_LE(stated - bound_only, peak + peak / 10 + small) << "stated " << stated;
      EXPECT_EQ(data.n, s.rows);
      // The matrix keeps its room for added rows although the data set is back to its own row
      // count.
      EXPECT_EQ(data.X.nrow, row.grown_rows(s.rows));
    }
  }
}

// The exact tie rule's selection allocates what the rows state for either rule, also
// where most values tie at the cuts.
TEST(MethodTable, TheExactTieRuleOfTheExtremeValueSelectionsHoldsToTheStatedMemory)
{
  for (const char* name : {"IBOSS", "IBOSS_ADJUST"}) {
    const method_row& row = *find_method(name);
    for (int levels : {0, 2, 9}) {
      the_Data data = test_support::random_data(30000, 6, 23);
      // Rounding down to few levels makes ties: with 2 levels, 0.7 and 0.9 both become 1. Level 0
      // leaves the values as drawn.
      if (levels > 0)
        for (double& v : data.X.entries) v = std::floor(v * levels);
      rand_stream stream(5);
      std::ostringstream messages;
      fit_environment environment{&stream, &messages, seed_source::fixed(3), true};
      environment.ties = tie_rule::exact;
      fit_timer timer(pinned_clock);
      std::int64_t peak = 0;
      {
        allocation_counter counter;
        const fit_result result = row.fit({&data, 3000, environment}, timer);
        peak = counter.peak_bytes();
        // k = 3000 over two ends of 6 predictors is 250 rows an end. Ties at a cut must neither
        // add rows nor lose any.
        EXPECT_EQ(result.rows_used, 2 * 250 * 6) << name << " " << levels;
      }
      const std::int64_t small = 64 * 1024 + 64 * 8 * std::int64_t{7} * 7;
      EXPECT_LE(peak, row.scratch_bytes(30000, 6, 3000) + small) << name << " " << levels;
    }
  }
}

TEST(MethodTable, EveryMethodRecoversCoefficientsOfResponsesThatFitExactly)
{
  for (const method_row& row : method_table()) {
    if (!serves(row, model_kind::gaussian)) continue;
    // Without noise, any rows that determine the coefficients give the same ones, whatever their
    // weights. That is why one truth serves every method, though each may pick different rows.
    the_Data data = exact_data(1200);
    fit_timer timer(pinned_clock);
    std::ostringstream messages;
    rand_stream stream(3);
    const fit_request request{&data, 200, {&stream, &messages, seed_source::fixed(17)}};
    const std::vector<double> beta = row.fit(request, timer).estimate;
    const std::vector<double> truth{0.5, -1.0, 2.0, 0.25};
    // Stops here on a wrong length, since the loop below indexes beta by the truth's places.
    ASSERT_EQ(beta.size(), truth.size()) << row.name;
    for (std::size_t j = 0; j < truth.size(); ++j) EXPECT_NEAR(beta[j], truth[j], 1e-9) << row.name << " " << j;
  }
}

TEST(MethodTable, EveryMethodOfTheHelpRunsThroughTheEngineOnASmallDesign)
{
  sweep_options options;
  std::ostringstream help, err;
  const char* args[] = {"subsample_study", "--help"};
  ASSERT_EQ(parse_study_options(2, args, options, help, err), 0);
  std::vector<std::string> listed;
  for (const method_row& row : method_table())
    if (help.str().find(std::string(row.name) + ": " + row.description) != std::string::npos) listed.push_back(row.name);
  ASSERT_EQ(listed.size(), method_table().size()) << help.str();

  // Drops whatever parsing the help request left behind, so the sweep runs on defaults and the
  // values set here.
  options = sweep_options{};
  options.data.design = "normal";
  options.rows = {1500};
  options.data.predictors = 4;
  options.k = {120};
  options.replications = 3;
  options.seed = 5;
  options.threads = test_support::threads_or_one(2);
  // The study fits least squares: the methods that do.
  options.methods = methods_serving_family(listed, model_kind::gaussian);
  std::ostringstream out;
  ASSERT_EQ(run_sweep(options, out, err, pinned_clock, command_line_hooks()), 0) << err.str();
  for (const std::string& name : options.methods) {
    // The spaces on both sides keep IBOSS from matching inside IBOSS_ADJUST.
    const std::size_t at = out.str().find(" " + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    std::istringstream row(out.str().substr(at));
    std::string method;
    double mse = 0;
    row >> method >> mse;
    EXPECT_TRUE(std::isfinite(mse)) << name;
  }
}

TEST(MethodTable, TheReadmeListsEveryMethodWithItsDescription)
{
  std::ifstream file(std::string(STUDY_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(file)), {});
  // A file that could not be opened also reads as empty, so this stops with one failure instead of
  // one for each method.
  ASSERT_FALSE(readme.empty());
  for (const method_row& row : method_table()) {
    std::string description;  // a table cell escapes its bars
    for (const char* c = row.description; *c; ++c) description += *c == '|' ? std::string("\\|") : std::string(1, *c);
    EXPECT_NE(readme.find("| `" + std::string(row.name) + "` | " + description + " |"), std::string::npos) << row.name;
  }
}
