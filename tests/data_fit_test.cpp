/*
 * Writes small data files to temporary paths, fits them and checks the outcome in two ways. Some
 * tests go through load_data_set, fit_methods and coefficient_lines and compare numbers; the rest
 * call run, which drives run_fit from options to text and hands back the status and both output
 * streams. Report, error messages and CSV are then searched as plain strings, so a change of
 * wording or column order in the program shows up here. Tests build their own options and files
 * and share no state, so their order is free.
 */
#include "fit/data_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "fit/fit_program.h"
#include "io/display_width.h"
#include "study/prepared_data.h"
#include "test_support.h"

using test_support::bits;
using test_support::temp_file;

namespace {

// y, x1, x2 of eight rows; the figures below are those R's lm(y ~ x1 + x2) prints
// for it, and the HC1 sandwich from its model matrix and residuals.
const char* const fixture =
    "1.5 0 1\n2.1 1 0\n3.9 2 1\n4.2 3 0\n6.3 4 2\n5.8 5 1\n8.1 6 0\n9.4 7 2\n";

// Filled by position from the braces in the tests, so the order of the fields is part of every
// expected row: estimate, error, statistic, p-value, then the two limits.
struct expected_line {
  double estimate, se, t, p, lower, upper;
};

// Compares by relative error, so small p-values are held to as many digits as large estimates:
// 7.08e-5 may be off by about 7e-15, 1.115 by about 1e-10. An expected value of 0 would demand
// exact equality.
void expect_lines(const std::vector<coefficient_line>& lines, const std::vector<expected_line>& expected)
{
  // Guards the indexing of expected below. A failed ASSERT leaves this helper alone; the calling
  // test goes on with its next statement.
  ASSERT_EQ(lines.size(), expected.size());
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-10 * std::fabs(b); };
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const coefficient_line& c = lines[j];
    const expected_line& e = expected[j];
    EXPECT_TRUE(near(c.estimate, e.estimate)) << j << ": " << c.estimate;
    EXPECT_TRUE(near(c.se, e.se)) << j << ": " << c.se;
    EXPECT_TRUE(near(c.statistic, e.t)) << j << ": " << c.statistic;
    EXPECT_TRUE(near(c.p_value, e.p)) << j << ": " << c.p_value;
    EXPECT_TRUE(near(c.lower, e.lower)) << j << ": " << c.lower;
    EXPECT_TRUE(near(c.upper, e.upper)) << j << ": " << c.upper;
  }
}

// Every call gives the same value, so nothing a fit takes from this clock can differ between two
// runs.
std::int64_t pinned_clock() { return 5555; }

struct fit_run {
  int status;
  std::string out, err;
};

// Collects both streams in memory. The function passed in spells an option's name as a command
// line has it, "k" becoming "--k", which is the form the expected messages below contain.
fit_run run(const fit_options& options)
{
  std::ostringstream out, err;
  const int status = run_fit(options, out, err, [](std::string_view s) { return "--" + std::string(s); }, pinned_clock);
  return {status, out.str(), err.str()};
}

}  // namespace

// The two halves differ in options.robust alone. The estimates must stay the same to the last
// digit given, while errors, statistics, p-values and limits change.
TEST(DataFit, FullGivesTheFiguresOfLmWithOrdinaryAndRobustErrors)
{
  temp_file file(fixture);
  fit_options options;
  options.data.path = file.path();
  options.methods = {"full"};
  const named_data named = load_data_set(options.data, 0, preparation{});
  options.robust = false;
  // The columns hang together: t is 1.11545 / 0.378252 = 2.94896, and the limits lie 2.5706 errors
  // either side, the 0.975 quantile of t on 8 - 3 = 5 degrees of freedom, so the lower one is
  // 1.11545 - 0.97233 = 0.14312.
  expect_lines(coefficient_lines(fit_methods(named.data, options, 8).at(0).result, 0.95),
               {{1.11544715447154430, 0.378251541045451167, 2.9489560079214874, 3.1923927175694769e-02,
                 0.14312061375866403, 2.0877736951844246},
                {1.07235772357723569, 0.089345857575195101, 12.0023216820625382, 7.0828355834907879e-05,
                 0.84268688500509004, 1.3020285621493812},
                {0.33577235772357727, 0.262247741615980912, 1.2803632002873877, 2.5659619937227962e-01,
                 -0.33835692331110867, 1.0099016387582633}});
  // The sandwich error of the intercept is 0.117250 instead of 0.378252, yet the quantile is still
  // that of t on 5 degrees of freedom: 1.11545 - 2.5706 * 0.117250 = 0.81405.
  options.robust = true;
  expect_lines(coefficient_lines(fit_methods(named.data, options, 8).at(0).result, 0.95),
               {{1.11544715447154430, 0.117250140467349981, 9.5133971697215749, 2.1703981913806134e-04,
                 0.81404607316036814, 1.41684823578272034},
                {1.07235772357723569, 0.079522841709934178, 13.4849019541925426, 4.0161559694747651e-05,
                 0.86793775115949712, 1.27677769599497437},
                {0.33577235772357727, 0.200240825209535317, 1.6768426586946967, 1.5441871744867178e-01,
                 -0.17896307031288028, 0.85050778576003483}});
}

// One run is read twice, as the printed report and as the CSV, and then repeated on four threads
// to show that the figures depend on the seed and not on the threads.
TEST(DataFit, PrintsABlockPerMethodAndWritesTheSameInLongForm)
{
  temp_file file(test_support::random_data_file_text(4000, 3, 9));
  fit_options options;
  options.data.path = file.path();
  options.methods = {"full", "uniform", "OSMAC_A"};
  options.k = 400;
  options.seed = 11;
  options.csv_path = file.directory() + "/fit.csv";
  const fit_run first = run(options);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // rfind from position 0 can match at the start of the text alone, so this pins the report's
  // opening lines and full's place as first block, in the order of options.methods.
  EXPECT_EQ(first.out.rfind("response y, 3 predictors, 4000 rows\n\nfull: all rows, 4000 of 4000 rows, ", 0), 0u) << first.out;
  EXPECT_NE(first.out.find("\nuniform: k = 400, 400 of 4000 rows, "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(", ||b - b_full|| / ||b_full|| = "), std::string::npos);
  EXPECT_NE(first.out.find("Pr(>|z|)"), std::string::npos);  // OSMAC_A's normal quantile
  EXPECT_NE(first.out.find("\nx3 "), std::string::npos);
  std::ifstream csv(options.csv_path);
  std::string header, line;
  std::getline(csv, header);
  // getline drops the line feed and leaves the carriage return, hence the \r here and in the
  // checks of the rows: the CSV ends its lines with CRLF.
  EXPECT_EQ(header, "method,k,rows,seconds,coefficient,estimate,std_error,statistic,p_value,lower,upper,df,rows_used\r");
  int rows = 0;
  while (std::getline(csv, line)) {
    ++rows;
    // full has no k and uses every row; the others use k rows (or draws).
    const bool full = line.rfind("full,", 0) == 0;
    // The inner find gives the first comma, the outer one the second, so the text before the
    // second comma is method and k: "uniform,400,..." gives "uniform,400", and "full,,..." gives
    // "full," with an empty k.
    EXPECT_EQ(line.substr(0, line.find(",", line.find(",") + 1)), full ? "full," : line.substr(0, line.find(",")) + ",400");
    EXPECT_EQ(line.substr(line.rfind(",")), full ? ",4000\r" : ",400\r") << line;
  }
  // Three methods, each with one line for the intercept and one for each of the three predictors.
  EXPECT_EQ(rows, 3 * 4);

  // The seed makes every number the same, on any number of threads.
  options.threads = 4;
  options.csv_path.clear();
  // Cuts each line at its first " rows, ", because the seconds that follow differ from run to run.
  // "uniform: k = 400, 400 of 4000 rows, ..." keeps all up to 4000, while "full: all rows, 4000
  // ..." is cut to "full: all". Lines without that text, the coefficients among them, stay whole
  // and are what the comparison rests on.
  const auto without_times = [](std::string text) {
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out += l.substr(0, l.find(" rows, ")) + "\n";
    return out;
  };
  EXPECT_EQ(without_times(run(options).out), without_times(first.out));
}

// Status 2 stands for settings that clash with the data or with each other, status 1 for a file
// that cannot be read. Both kinds leave the report empty.
TEST(DataFit, SettingsTheDataDoNotAllowStopWithStatusTwoAndBadFilesWithOne)
{
  temp_file file(fixture);
  struct stop_case {
    const char* what;
    std::vector<std::string> methods;
    std::optional<int> k;
    std::string path;
    int status;
    std::string message;
  };
  const std::string path = file.path();
  // The limits on k are tried just outside their range: 9 against 8 rows, and 2 against the 3 that
  // uniform needs with two predictors, one for each coefficient counting the intercept.
  const stop_case cases[] = {
      {"k above the rows", {"uniform"}, 9, path, 2, "subsample_fit: --k 9 is more than the 8 rows of the data set\n"},
      {"k below a minimum", {"full", "uniform"}, 2, path, 2,
       "subsample_fit: uniform needs k ≥ 3 for 2 predictors; --k 2\n"},
      {"a method twice", {"full", "full"}, 8, path, 2, "subsample_fit: --methods: 'full' is named twice\n"},
      {"a missing file", {"full"}, 8, "/nonexistent/d.txt", 1,
       "subsample_fit: cannot open /nonexistent/d.txt: No such file or directory\n"},
  };
  for (const stop_case& c : cases) {
    fit_options options;
    options.data.path = c.path;
    options.methods = c.methods;
    options.k = c.k;
    const fit_run r = run(options);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Nothing may reach the report before the run is known to be possible, so a caller that
    // redirects it gets no half-written text.
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;
  }
}

TEST(DataFit, AFitWithAnAliasedColumnSaysWhichAndTheOthersStillRun)
{
  // x2 = 2 x1: the normal equations of every row are singular, x2 left out.
  temp_file file("1 1 2\n2 2 4\n4 3 6\n3 4 8\n5 5 10\n7 6 12\n");
  fit_options options;
  options.data.path = file.path();
  options.methods = {"full", "VDA"};
  options.k = 6;
  const fit_run r = run(options);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t full = r.out.find("full: ");
  const std::size_t vda = r.out.find("VDA: ");
  ASSERT_NE(vda, std::string::npos);
  // Takes the text from full's heading up to VDA's, so the message has to stand in full's own
  // block; the same words under VDA would not satisfy it. The rank is 2 of 3 because the intercept
  // and x1 are independent and x2 adds nothing.
  EXPECT_NE(r.out.substr(full, vda - full).find("  x2 is aliased with the other columns (rank 2 of 3)"), std::string::npos)
      << r.out;
}

// Follows one file through refusal, dropping and naming: a missing value stops the run unless
// dropping is asked for, and the header's names reach the table and the messages.
TEST(DataFit, ADelimitedFileNamesTheCoefficientsAndSaysHowManyRowsWereLeftOut)
{
  // pandas' to_csv: a row-name column without a name, then a text column that is not used.
  temp_file file(",delay,airport,distance,hour\n0,1.5,SFO,0,1\n1,2.1,JFK,1,0\n2,3.9,SFO,2,1\n3,4.2,JFK,3,0\n"
                 "4,NA,LAX,9,9\n5,6.3,LAX,4,2\n6,5.8,SFO,5,1\n7,8.1,JFK,6,0\n8,9.4,LAX,7,2\n",
                 "flights.csv");
  fit_options options;
  options.data.path = file.path();
  options.data.response = "delay";
  // Naming the predictors keeps the airport column out; its text would otherwise be a fault in a
  // used column.
  options.data.use = {"distance", "hour"};
  options.methods = {"full"};
  options.robust = false;
  const fit_run refused = run(options);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("flights.csv:6:"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--missing drop"), std::string::npos) << refused.err;

  options.data.drop_missing = true;
  const fit_run r = run(options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("1 row with a missing value left out\n\nresponse delay, 2 predictors, 8 rows\n", 0), 0u) << r.out;
  // The rows of the first fixture, so lm's estimates, under the header's names.
  const auto line_of = [&](const std::string& name) {
    const std::size_t at = r.out.find("\n" + name + " ");
    return at == std::string::npos ? std::string() : r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
  };
  // The estimates of the first test to six significant digits: 1.07235772 prints as 1.07236 and
  // 0.33577236 as 0.335772.
  EXPECT_NE(line_of("distance").find(" 1.07236 "), std::string::npos) << r.out;
  EXPECT_NE(line_of("hour").find(" 0.335772 "), std::string::npos) << r.out;

  // A name with non-ASCII letters is padded by its width on screen: the figures
  // start in the same column on every line.
  temp_file accented(",delay,Entfernung,Stunde_\xC3\xBC\xC3\xBC\xC3\xBC\n0,1.5,0,1\n1,2.1,1,0\n2,3.9,2,1\n3,4.2,3,0\n"
                     "5,6.3,4,2\n6,5.8,5,1\n7,8.1,6,0\n8,9.4,7,2\n",
                     "accented.csv");
  // The copy keeps the response and the dropping of missing rows. Clearing the list of predictors
  // below makes every named column but the response one, which works here because this file has no
  // text column.
  fit_options accented_options = options;
  accented_options.data.path = accented.path();
  accented_options.data.use.clear();
  const fit_run names = run(accented_options);
  ASSERT_EQ(names.status, 0) << names.err;
  // The table starts at the first line after "standard errors" that begins with a blank, which is
  // the line of column headings; the + 1 steps over the line feed itself.
  std::istringstream table(names.out.substr(names.out.find("\n ", names.out.find("standard errors")) + 1));
  std::vector<std::size_t> widths;
  for (std::string l; std::getline(table, l) && !l.empty();) widths.push_back(display_width(l));
  // The headings and three coefficients. Stunde_ with its three accented letters is 10 columns
  // wide but 13 bytes long, so padding by bytes would make its line three columns narrower than
  // the others.
  EXPECT_EQ(widths.size(), 4u) << names.out;
  for (std::size_t w : widths) EXPECT_EQ(w, widths.front()) << names.out;

  options.data.use = {"distance", "gate"};
  const fit_run unknown = run(options);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("'gate'"), std::string::npos) << unknown.err;
}

// Both tie rules are run on the same file. The exact one has to stop at k rows by drawing among
// equal values; the other may pass k and then has to say so.
TEST(DataFit, IbossFitsExactlyTwoRPRowsOnTiedDataUnlessEveryTieIsAskedFor)
{
  // Predictors of few values: every cut ties.
  std::string text = "delay,hour,weekday\n";
  // With two predictors, k = 1000 lets each end of each predictor take r = 250 rows, as 2 * 250 *
  // 2 = 1000. Weekday 0 alone has 36 * 24 = 864 rows, so a cut at 250 falls among equal values.
  for (int i = 0; i < 6000; ++i)
    text += std::to_string((i * 37) % 101) + "," + std::to_string(i % 24) + "," + std::to_string((i / 24) % 7) + "\n";
  temp_file file(text);
  fit_options options;
  options.data.path = file.path();
  options.methods = {"IBOSS", "IBOSS_ADJUST"};
  options.k = 1000;
  options.seed = 3;
  options.csv_path = file.directory() + "/fit.csv";
  const fit_run exact = run(options);
  ASSERT_EQ(exact.status, 0) << exact.err;
  EXPECT_NE(exact.out.find("\nIBOSS: k = 1000, 1000 of 6000 rows, "), std::string::npos) << exact.out;
  EXPECT_NE(exact.out.find("\nIBOSS_ADJUST: k = 1000, 1000 of 6000 rows, "), std::string::npos) << exact.out;
  EXPECT_EQ(exact.out.find("more than k"), std::string::npos) << exact.out;
  // The seed repeats the draws among ties: IBOSS's coefficients are the same again.
  const auto coefficients = [](const std::string& out) {
    const std::size_t first = out.find("(Intercept)");
    return out.substr(first, out.find("\n\n", first) - first);
  };
  EXPECT_EQ(coefficients(run(options).out), coefficients(exact.out));

  options.ties = tie_rule::all;
  const fit_run all = run(options);
  ASSERT_EQ(all.status, 0) << all.err;
  const std::size_t heading = all.out.find("\nIBOSS: k = 1000, ");
  ASSERT_NE(heading, std::string::npos) << all.out;
  // The searched heading is 18 characters long, line feed included, so the number of rows starts
  // right after it; stoi stops at the blank before "of".
  const int used = std::stoi(all.out.substr(heading + 18));
  EXPECT_GT(used, 1000);
  EXPECT_NE(all.out.find("  IBOSS fitted " + std::to_string(used) +
                         " rows, more than k = 1000: values tie at its cuts, and the tie rule --ties all takes every "
                         "tied row; --ties exact takes exactly 2 r p <= k rows"),
            std::string::npos)
      << all.out;
  std::ifstream csv(options.csv_path);
  std::string line;
  std::getline(csv, line);
  // The second read replaces the header with IBOSS's first coefficient line. The run above has
  // written the file anew, so its last field, rows_used, must be the count from the printed
  // heading and not the 1000 of the exact run.
  std::getline(csv, line);
  EXPECT_EQ(line.substr(line.rfind(',') + 1), std::to_string(used) + "\r");
}

// A method that cannot give an estimate does not fail the run: the status is 0, its table holds
// NaN, and one line names the group that came out empty.
TEST(DataFit, NewOnAZeroOneColumnIsNanWithALineNamingTheGroupAndNoStudyMessage)
{
  std::string text = "y,distance,weekend\n";
  // weekend is 1 in every fifth row, 40 of the 200, and 0 in the other 160, so the cuts fall among
  // equal values.
  for (int i = 0; i < 200; ++i)
    text += std::to_string(0.5 * i + (i % 3)) + "," + std::to_string(i * 1.25) + "," + (i % 5 == 0 ? "1" : "0") + "\n";
  temp_file file(text, "flights.csv");
  fit_options options;
  options.data.path = file.path();
  options.methods = {"new", "full"};
  options.seed = 1;
  const fit_run fitted = run(options);
  ASSERT_EQ(fitted.status, 0) << fitted.err;
  EXPECT_NE(fitted.out.find("\n  new: no estimate: the lower group of weekend is empty (values tie at the cuts, and a "
                            "tied value joins its cut's group whole)\n"),
            std::string::npos)
      << fitted.out;
  EXPECT_EQ(fitted.out.find("No averaging data"), std::string::npos);
  EXPECT_NE(fitted.out.find("\nweekend                NaN            NaN"), std::string::npos) << fitted.out;
}

TEST(DataFit, TheCsvPathIsTriedBeforeTheDataIsReadOrFitted)
{
  temp_file folder;
  fit_options options;
  // Neither path can be opened, so the message shows which was tried first. An unwritable CSV path
  // is then found before time goes into reading and fitting.
  options.data.path = folder.directory() + "/no such data.csv";
  options.csv_path = folder.directory() + "/no such folder/fits.csv";
  const fit_run fitted = run(options);
  EXPECT_EQ(fitted.status, 1);
  EXPECT_EQ(fitted.err, "subsample_fit: cannot write " + options.csv_path + ": No such file or directory\n");
  EXPECT_EQ(fitted.out, "");
}

TEST(DataFit, RefusesResponsesAFamilyCannotFitNamingFileLineAndValue)
{
  struct refusal {
    const char* contents;
    model_kind family;
    const char* message;  // after the file's path
    int status;
  } cases[] = {
      {"y,x\n0,1\n1,2\n2,3\n1,4\n", model_kind::binomial,
       ":4: column 'y' (column 1) holds 2, which is not 0 or 1, as a binomial response must be", 1},
      {"y,x\n0,1\n0.5,2\n1,3\n1,4\n", model_kind::binomial, ":3: column 'y' (column 1) holds 0.5, which is not 0 or 1", 1},
      {"y,x\n1,1\n1,2\n1,3\n", model_kind::binomial, ": every response is 1; a binomial fit needs both classes", 1},
      {"y,x\n0,1\n-1,2\n2,3\n", model_kind::poisson,
       ":3: column 'y' (column 1) holds -1, which is below 0, as a Poisson response must not be", 1},
      {"y,x\n0,1\n0,2\n0,3\n", model_kind::poisson, ": every response is 0; a Poisson fit needs a count above 0", 1},
  };
  for (const refusal& c : cases) {
    temp_file file(c.contents, "data.csv");
    fit_options options;
    options.data.path = file.path();
    options.family = c.family;
    options.methods = {"full"};
    options.seed = 1;
    const fit_run result = run(options);
    EXPECT_EQ(result.status, c.status) << c.contents;
    // A match at position 0 makes the expected text a prefix, so a case may give just the start of
    // a longer message, as the one with 0.5 does.
    EXPECT_EQ(result.err.find("subsample_fit: " + std::string(file.path()) + c.message), 0u) << result.err;
    // The first line feed is the last character: one refusal is one line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// check_fit_options needs no data file, so no path is set. Its messages hold an option's name in
// braces, as in {methods}, and an empty string means that the options agree.
TEST(DataFit, RefusesAMethodThatDoesNotFitTheFamilyListingThoseThatDo)
{
  fit_options options;
  options.family = model_kind::binomial;
  options.methods = {"full", "IBOSS"};
  EXPECT_EQ(check_fit_options(options),
            "{methods}: IBOSS does not fit the binomial family; the methods that do: " +
                methods_serving(model_kind::binomial));
  options.methods = {"full", "uniform"};
  EXPECT_EQ(check_fit_options(options), "");
  options.irls.max_iterations = 0;
  EXPECT_EQ(check_fit_options(options), "{maxit}: 0 is below 1");
  // The result keeps the order of the list passed in: IBOSS drops out, and uniform stays ahead of
  // full.
  EXPECT_EQ(methods_serving_family({"IBOSS", "uniform", "full"}, model_kind::poisson),
            (std::vector<std::string>{"uniform", "full"}));
}

TEST(DataFit, LogisticFitPrintsTheBlocksOfSummaryGlmAndTheirCsvColumns)
{
  // The 2x2 table of 40 rows at x = 0 (10 of them 1) and 60 at x = 1 (45 of them 1).
  std::string contents = "late,x\n";
  // The deviances checked below follow from these counts. The null model has 55 ones in 100 rows:
  // -2 (55 ln 0.55 + 45 ln 0.45) = 137.63 on 99 degrees of freedom. With x the rates are 10/40 and
  // 45/60, which gives 112.47 on 98.
  for (int i = 0; i < 40; ++i) contents += i < 10 ? "1,0\n" : "0,0\n";
  for (int i = 0; i < 60; ++i) contents += i < 45 ? "1,1\n" : "0,1\n";
  temp_file file(contents, "table.csv");
  temp_file csv;
  fit_options options;
  options.data.path = file.path();
  options.family = model_kind::binomial;
  options.methods = {"full", "uniform"};
  options.robust = false;
  options.seed = 3;
  options.k = 50;
  options.csv_path = csv.path();
  const fit_run result = run(options);
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* expected :
       {"family binomial, link logit\n", "standard errors: inverse of the Fisher information of its rows, normal quantile",
        "z value   Pr(>|z|)", "(Dispersion parameter for binomial family taken to be 1)",
        "      Null deviance: 137.63  on 99  degrees of freedom\n",
        "  Residual deviance: 112.47  on 98  degrees of freedom\n", "Number of Fisher Scoring iterations: ",
        "uniform: k = 50, 50 of 100 rows"})
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  // The null deviance is printed for full alone.
  EXPECT_EQ(result.out.find("Null deviance"), result.out.rfind("Null deviance"));
  std::ifstream in(csv.path());
  std::string header, first;
  std::getline(in, header);
  std::getline(in, first);
  // With a family set, five columns follow rows_used, so readers that go by position find the
  // first thirteen where they were. converged comes last, which is why TRUE is looked for right
  // before the carriage return.
  EXPECT_EQ(header, "method,k,rows,seconds,coefficient,estimate,std_error,statistic,p_value,lower,upper,df,rows_used,"
                    "family,deviance,null_deviance,iterations,converged\r");
  EXPECT_NE(first.find(",binomial,"), std::string::npos) << first;
  EXPECT_NE(first.find(",TRUE\r"), std::string::npos) << first;
}

TEST(DataFit, GaussianOffsetFitsTheResponseLessTheOffset)
{
  temp_file with_offset("y,x,o\n1.5,0,1\n2.1,1,2\n3.9,2,0.5\n4.2,3,1\n6.3,4,2\n5.8,5,1\n", "offset.csv");
  // Each response is the first file's y less its o: 1.5 - 1 = 0.5 in the first row and 3.9 - 0.5 =
  // 3.4 in the third.
  temp_file shifted("y,x\n0.5,0\n0.1,1\n3.4,2\n3.2,3\n4.3,4\n4.8,5\n", "shifted.csv");
  fit_options options;
  options.methods = {"full"};
  options.seed = 1;
  options.data.path = with_offset.path();
  options.data.offset = "o";
  const named_data named = load_data_set(options.data, 0, preparation{});
  // No predictors are named, yet there is one and not two: the column chosen as offset is taken
  // out of the predictors.
  ASSERT_EQ(named.data.p, 1);
  ASSERT_EQ(named.offset, (std::vector<double>{1, 2, 0.5, 1, 2, 1}));
  EXPECT_EQ(named.offset_name, "o");
  // The offset travels beside the data set, so a caller of fit_methods has to pass it on as the
  // last argument.
  const method_fit fit = fit_methods(named.data, options, 6, pinned_clock, monotonic_clock_ns, {}, named.offset).at(0);
  // Clears the offset's name along with the path, as the second file has no column o. Methods and
  // seed lie outside options.data and stay for the second fit.
  options.data = {};
  options.data.path = shifted.path();
  options.data.use = {"x"};
  const named_data plain = load_data_set(options.data, 0, preparation{});
  EXPECT_EQ(bits(fit.result.estimate), bits(fit_methods(plain.data, options, 6).at(0).result.estimate));
}
