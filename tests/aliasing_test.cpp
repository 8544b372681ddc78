/*
 * Checks that design columns which are linear combinations of earlier ones are found, left out of
 * a fit and shown as missing, with the other results unchanged. The helpers build a design with
 * one dependent column and a second design without it, fit both through the method table from
 * equal seeds, and compare the results bit for bit. The first test works directly on the
 * cross-product matrix. Later ones go up through the estimators, the table's fits, the fit
 * program's text and CSV output, and the study program, which refuses such data.
 */
#include "numerics/aliasing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "estimators/UNIFORM_algorithm.h"
#include "estimators/VDA_algorithm.h"
#include "estimators/method_table.h"
#include "numerics/least_squares.h"
#include "fit/data_fit.h"
#include "fit/fit_program.h"
#include "study/one_experiment.h"
#include "study/sweep.h"
#include "test_support.h"

using test_support::bits;
using test_support::temp_file;

namespace {

// A design of n rows: distance, a normal column and a rare 0/1 level (set in the
// rows `rare` lists), and y from all of them plus noise.
the_Data flights(int n, std::vector<int> rare = {})
{
  // Entries are stored row by row with three predictors to a row, so row i starts at i * 3 and its
  // level sits at i * 3 + 2.
  the_Data data = test_support::random_data(n, 3, 11);
  for (int i = 0; i < n; ++i) {
    double* x = data.X.entries.data() + static_cast<std::size_t>(i) * 3;
    // Shifts and scales the draw to look like a distance: a draw of 0 becomes 220 and one of -4
    // becomes 100.
    x[0] = 100.0 + 30.0 * (x[0] + 4.0);
    // Without any `rare` rows the whole column stays zero and is itself aliased; several tests
    // below count on that second dependent column.
    x[2] = 0.0;
  }
  for (int i : rare) data.X.entries[static_cast<std::size_t>(i) * 3 + 2] = 1.0;
  // Must follow the rescaling above, since it reads the final distance: 220 adds 2.2 to the
  // response.
  for (int i = 0; i < n; ++i) data.y[i] += 0.01 * data.X.entries[static_cast<std::size_t>(i) * 3];
  return data;
}

// `data` with column `column` (0-based among the predictors) replaced by f(row).
the_Data with_column(the_Data data, int column, const std::function<double(const double* row)>& f)
{
  for (int i = 0; i < data.n; ++i) {
    double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    // f sees the row before the change, so the new value may depend on any column, the replaced
    // one included. The response is left as it was.
    x[column] = f(x);
  }
  return data;
}

// The rows `take` takes, without predictor column `column`: the design lm fits once
// it has found the column aliased.
the_Data without_column(const the_Data& data, int column, const std::function<bool(int)>& take)
{
  std::vector<double> x, y;
  for (int i = 0; i < data.n; ++i) {
    // Skips the predictors and the response together, which keeps x and y in step; the row order
    // of `data` is kept, and sums over the rows depend on it in their last bits.
    if (!take(i)) continue;
    for (int j = 0; j < data.p; ++j)
      if (j != column) x.push_back(data.X.entries[static_cast<std::size_t>(i) * data.p + j]);
    y.push_back(data.y[i]);
  }
  return the_Data(data.p - 1, std::move(x), std::move(y));
}

// Each call starts from a new stream and a fixed seed source, so two calls with the same method
// and k begin from the same random state. That is what lets a full and a reduced fit be compared
// by their bits. The method must be a name in the table, because the lookup's result is used
// unchecked.
fit_result fit_by_table(const char* method, the_Data& data, int k, bool robust)
{
  rand_stream stream(5);
  std::ostringstream messages;
  fit_environment environment{&stream, &messages, seed_source::fixed(3), true};
  environment.robust_errors = robust;
  fit_timer timer;
  return find_method(method)->fit({&data, k, environment}, timer);
}

// The estimate and errors of `reduced` with a NaN put back at `column`, as the fit of
// the full design must give them.
void expect_fit_without(const fit_result& fit, const fit_result& reduced, int column, const std::string& what)
{
  const std::size_t m = fit.estimate.size();
  // A failed ASSERT leaves only this helper, but it also keeps the loop below from indexing past
  // the shorter vector.
  ASSERT_EQ(reduced.estimate.size(), m - 1) << what;
  ASSERT_EQ(fit.aliased.size(), m) << what;
  for (std::size_t j = 0, r = 0; j < m; ++j) {
    // Coefficient 0 is the intercept, so predictor `column` is coefficient column + 1. With column
    // 1 of three predictors, j = 2 is the missing one, and j = 3 is then compared with r = 2 of
    // the reduced fit.
    if (static_cast<int>(j) == column + 1) {
      EXPECT_TRUE(fit.aliased[j]) << what;
      EXPECT_TRUE(std::isnan(fit.estimate[j])) << what;
      EXPECT_TRUE(std::isnan(fit.errors.se[j])) << what;
      continue;
    }
    EXPECT_FALSE(fit.aliased[j]) << what << " " << j;
    // Bit patterns are compared because doubles that are equal may still differ, as 0.0 and -0.0
    // do.
    EXPECT_EQ(bits(fit.estimate[j]), bits(reduced.estimate[r])) << what << " " << j;
    EXPECT_EQ(bits(fit.errors.se[j]), bits(reduced.errors.se[r])) << what << " " << j;
    ++r;
  }
  // The degrees of freedom have to count the columns really fitted; counting the aliased one too
  // would give one less than the reduced fit.
  EXPECT_EQ(fit.errors.degrees_of_freedom, reduced.errors.degrees_of_freedom) << what;
}

}  // namespace

TEST(AliasedColumns, TheLaterOfTwoCollinearColumnsAZeroColumnAndNoneOfAFullRankOrNonFiniteMatrix)
{
  struct gram_case {
    const char* what;
    std::vector<std::vector<double>> rows;  // of a design with intercept
    std::vector<bool> aliased;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // For the two tolerance cases, the residual sum of squares d^2 / 14 over the column's raw sum of
  // squares 4 + 9 + 25 = 38 gives d^2 / 532. An offset of 1e-6 makes that about 1.9e-15, below
  // 1e-14, and 1e-5 makes it about 1.9e-13, above it. The constant 0.1 has no exact binary form,
  // so rounding may keep its remainder from being exactly zero.
  const std::vector<gram_case> cases = {
      {"full rank", {{1, 0, 2}, {1, 1, 0}, {1, 2, 5}, {1, 3, 1}}, {false, false, false}},
      {"x2 = 3 x1", {{1, 1, 3}, {1, 2, 6}, {1, 4, 12}, {1, 5, 15}}, {false, false, true}},
      {"x1 = 3 x2, the later still", {{1, 3, 1}, {1, 6, 2}, {1, 12, 4}, {1, 15, 5}}, {false, false, true}},
      {"x1 constant", {{1, 0.1, 1}, {1, 0.1, 2}, {1, 0.1, 4}}, {false, true, false}},
      {"x1 zero", {{1, 0, 1}, {1, 0, 2}, {1, 0, 4}}, {false, true, false}},
      {"x2 = x1 + 1, with the intercept", {{1, 1, 2}, {1, 2, 3}, {1, 4, 5}}, {false, false, true}},
      {"x2 near but off the line", {{1, 1, 2}, {1, 2, 3}, {1, 4, 5.1}}, {false, false, false}},
      // 1 - R^2 = d^2 / 532 for x2 off the line by d in its last row: lm's 1e-14 lies between.
      {"x2 off by less than lm's tolerance", {{1, 1, 2}, {1, 2, 3}, {1, 4, 5.000001}}, {false, false, true}},
      {"x2 off by more than lm's tolerance", {{1, 1, 2}, {1, 2, 3}, {1, 4, 5.00001}}, {false, false, false}},
      {"no rows", {}, {true, true, true}},
      {"a NaN", {{1, 1, 1}, {1, nan, 2}, {1, 4, 4}}, {false, false, false}},
  };
  for (const gram_case& c : cases) {
    the_Matrix gram;
    gram.init(3, 3);
    // Adds each row's products to the lower triangle only, so the search for aliased columns has
    // to work from that half: the product of x2 and x1 is entry 2 * 3 + 1 = 7. With no rows the
    // matrix is passed as init leaves it.
    for (const auto& z : c.rows)
      for (int t = 0; t < 3; ++t)
        for (int u = 0; u <= t; ++u) gram.entries[t * 3 + u] += z[t] * z[u];
    EXPECT_EQ(aliased_columns(gram), c.aliased) << c.what;
  }
}

TEST(AliasedColumns, AFitLeavesThemOutAsLmDoesAndKeepsTheBitsOfTheFitWithoutThem)
{
  // Each case: a design whose column `column` is aliased in the method's own system,
  // and the rows its fit used; the other coefficients and their errors are those of
  // the same method's fit of the design without that column, bit for bit.
  struct alias_case {
    const char* what;
    const char* method;
    the_Data data;
    int column;
    int k;
    bool robust;
  };
  std::vector<int> level;
  // Sets the level in 120 of the 600 rows, so that the fits on 100 sketch rows or draws can still
  // estimate it and only the replaced column is aliased.
  for (int i = 0; i < 600; i += 5) level.push_back(i);
  const the_Data plain = flights(600, level);
  std::vector<alias_case> cases;
  const auto km = [](const double* x) { return 1.609 * x[0]; };
  const auto tenth = [](const double*) { return 0.1; };
  for (bool robust : {false, true}) {
    cases.push_back({"km = 1.609 distance", "full", with_column(plain, 1, km), 1, 600, robust});
    cases.push_back({"a constant column of 0.1", "full", with_column(plain, 1, tenth), 1, 600, robust});
  }
  // Weighting rows or adding them up with signs keeps a linear relation between columns, so km
  // remains 1.609 times distance in the smaller system, up to rounding.
  cases.push_back({"km, sketch rows", "countsketch", with_column(plain, 1, km), 1, 100, false});
  cases.push_back({"km, weighted draws", "OSMAC_A", with_column(plain, 1, km), 1, 100, false});
  for (alias_case& c : cases) {
    const fit_result fit = fit_by_table(c.method, c.data, c.k, c.robust);
    the_Data reduced_data = without_column(c.data, c.column, [](int) { return true; });
    const fit_result reduced = fit_by_table(c.method, reduced_data, c.k, c.robust);
    // Makes sure the reduced design has full rank; otherwise a second dropped column would blur
    // the comparison that follows.
    EXPECT_FALSE(any_aliased(reduced.aliased)) << c.what;
    expect_fit_without(fit, reduced, c.column, std::string(c.what) + (c.robust ? " robust" : ""));
  }
}

TEST(AliasedColumns, GroupMeansOfASingularDesignGiveNoSilentNumbers)
{
  // VDA's 2p groups follow p, so its fit without the column is another fit: the
  // aliased coefficient is NA and the others finite.
  the_Data data = with_column(flights(600), 1, [](const double* x) { return 1.609 * x[0]; });
  for (const char* method : {"VDA", "new"}) {
    const fit_result fit = fit_by_table(method, data, 600, false);
    // The level is set in no row here, so the zero column is aliased along with km, and both of
    // the last two coefficients are missing.
    EXPECT_EQ(fit.aliased, (std::vector<bool>{false, false, true, true})) << method;
    for (int j : {0, 1}) EXPECT_TRUE(std::isfinite(fit.estimate[j]) && std::isfinite(fit.errors.se[j])) << method;
    for (int j : {2, 3}) EXPECT_TRUE(std::isnan(fit.estimate[j]) && std::isnan(fit.errors.se[j])) << method;
  }
}

TEST(AliasedColumns, ASubsampleThatMissesARareLevelFitsTheOthersOnItsRows)
{
  // The level is set in 2 rows of 600; 40 uniform rows drawn with this stream miss it.
  the_Data data = flights(600, {17, 321});
  rand_stream stream(5);
  // Has to exist before the estimator runs, and is asked afterwards which columns the last fit
  // left out. The estimator in the next test runs without one and solves as specified.
  const aliasing_rule rule(true);
  UNIFORM_algorithm fit(&data, 40, stream);
  const std::vector<double> beta = fit.Execute();
  // The test means something only if the subsample misses both rows with the level, so a change in
  // the draws stops it here instead of failing further down.
  ASSERT_FALSE(fit.selected[17] || fit.selected[321]) << "the stream's subsample holds the level";
  EXPECT_EQ(rule.last_aliased(4), (std::vector<bool>{false, false, false, true}));
  // The estimator itself reports 0 for a dropped coefficient and marks only its error as NaN; in
  // the fits made through the table the estimate is NaN as well.
  EXPECT_EQ(beta[3], 0.0);
  const coefficient_errors errors = fit.standard_errors(beta);
  EXPECT_EQ(errors.degrees_of_freedom, 40.0 - 3.0);
  EXPECT_TRUE(std::isnan(errors.se[3]));

  // Rebuilds the selected rows as a data set of their own, without the level. A full fit of it
  // visits the same rows in the same order, which the comparison of bits needs.
  the_Data rows = without_column(data, 2, [&](int i) { return fit.selected[i]; });
  UNIFORM_algorithm reduced(&rows, rows.n);
  const std::vector<double> expected = reduced.Execute_full();
  const coefficient_errors expected_errors = reduced.standard_errors(expected);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(bits(beta[j]), bits(expected[j])) << j;
    EXPECT_EQ(bits(errors.se[j]), bits(expected_errors.se[j])) << j;
  }
}

TEST(AliasedColumns, DataAnalysissStudyKeepsTheSpecifiedSolverOnASingularDesign)
{
  // The study's record fits as specified: the bits of the estimator without a rule.
  the_Data data = with_column(flights(300), 1, [](const double* x) { return 1.609 * x[0]; });
  one_experiment record("full");
  const std::optional<fit_outcome> outcome = record.fit(&data, std::vector<double>(4, 0.0), record.environment);
  ASSERT_TRUE(outcome);
  UNIFORM_algorithm specified(&data, data.n);
  // Whole vectors of bit patterns are compared, so the check also holds for whatever values the
  // singular system produces, where a NaN would never equal itself as a double.
  EXPECT_EQ(bits(outcome->estimate), bits(specified.Execute_full()));
}

TEST(AliasedColumns, SubsampleFitNamesThemAndShowsNaInItsTableAndCsv)
{
  the_Data data = with_column(flights(200), 1, [](const double* x) { return 1.609 * x[0]; });
  temp_file file;
  {
    // The inner block closes the file, so all rows are on disk before the fit reads them.
    std::ofstream out(file.path());
    out << "y,distance,km,weekend\n";
    // Seventeen significant digits bring each double back unchanged, so km is still 1.609 times
    // distance after the trip through text.
    out.precision(17);
    for (int i = 0; i < data.n; ++i) {
      const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * 3;
      out << data.y[i] << "," << x[0] << "," << x[1] << "," << x[2] << "\n";
    }
  }
  temp_file csv;
  fit_options options;
  options.data.path = file.path();
  options.methods = {"full", "uniform"};
  options.k = 50;
  options.csv_path = csv.path();
  std::ostringstream out, err;
  ASSERT_EQ(run_fit(options, out, err), 0) << err.str();
  const std::string text = out.str();
  // weekend is 0 everywhere: aliased with the intercept too.
  const std::string line =
      "  km, weekend are aliased with the other columns (rank 2 of 4): their coefficients are NA, the others those "
      "of the fit without them\n";
  // One such line is expected from each of the two methods; a search for the first match alone
  // would not notice if one were missing.
  std::size_t lines = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << text;
  EXPECT_NE(text.find("km                      NA             NA         NA         NA             NA             NA\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
  std::ifstream in(csv.path());
  const std::string rows((std::istreambuf_iterator<char>(in)), {});
  // The last two numbers are degrees of freedom and rows used: 200 - 2 for the full fit and 50 - 2
  // for the subsample, as the rank is 2.
  EXPECT_NE(rows.find(",km,NA,NA,NA,NA,NA,NA,198,200\r\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find(",weekend,NA,NA,NA,NA,NA,NA,48,50\r\n"), std::string::npos) << rows;
}

TEST(AliasedColumns, AStudyOfARankDeficientDataSetIsRefusedBeforeAnyReplication)
{
  struct refusal_case {
    const char* what;
    std::function<double(const double*)> column;
    const char* message;
  };
  const std::vector<refusal_case> cases = {
      {"km", [](const double* x) { return 1.609 * x[0]; }, ": x2 is aliased with the other columns (rank 3 of 4)"},
      {"constant", [](const double*) { return 0.1; }, ": x2 is aliased with the other columns (rank 3 of 4)"},
  };
  for (const refusal_case& c : cases) {
    temp_file file;
    // Setting the level in row 3 keeps the last column independent, so only x2 is aliased and the
    // rank is 3 of 4.
    with_column(flights(200, {3}), 1, c.column).writeFile(file.path());
    sweep_options o;
    o.data.path = file.path();
    o.replications = 2;
    std::ostringstream out, err;
    EXPECT_EQ(run_sweep(o, out, err), 1) << c.what;
    const std::string message = err.str();
    // Nothing on the output stream shows that the refusal came before any result was printed, and
    // the count below holds the error to a single line.
    EXPECT_EQ(out.str(), "") << c.what;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << c.what << ": " << message;
  }
}
