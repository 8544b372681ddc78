/*
 * Runs whole seeded studies through run_sweep in memory and checks the three things a sweep hands
 * back: its status, its text output and the CSV file it writes. The helpers at the top build
 * options, run the sweep with a constant clock, and split the summary and the CSV into text fields
 * that the tests address by column position, so a new or moved column means revisiting those
 * indices. Reproducibility is checked by comparing such fields as text between runs that differ in
 * threads, methods or k, with the time column removed first. The statistical tests instead compare
 * coverage and the se/sd ratio with bands, at fixed seeds. Smaller tests call the option parser,
 * the data reader, the plot script, the progress bar and the cell summary directly.
 */
#include "study/sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <set>
#include <sstream>

#include "command_line/study_options.h"
#include "estimators/method_table.h"
#include "io/number_text.h"
#include "io/display_width.h"
#include "io/whitespace_file.h"
#include "numerics/distributions.h"
#include "study/memory.h"
#include "study/plot.h"
#include "study/progress_bar.h"
#include "test_support.h"

using test_support::captured_stdout;
using test_support::temp_file;

namespace {

// A constant in place of the time, passed wherever a clock is asked for. Tests that set no seed,
// such as the comparison of run_study with run_sweep, thereby give both sides the same clock
// value.
std::int64_t pinned_clock() { return 777777777; }

// The last argument is fixed, so two calls with the same shape ask for the same text.
std::string data_file_text(int rows, int p) { return test_support::random_data_file_text(rows, p, 13); }

std::string read_file(const std::string& path)
{
  // Binary mode keeps the CSV's \r\n line ends as they are on every platform; several tests search
  // for them. A file that cannot be opened reads as an empty string, so the failure shows up in
  // the caller's checks.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one call of run_sweep gave back. In the tests below status 0 is a finished study, 2 a
// refusal of the settings, and 1 a file, memory or interruption stop.
struct sweep_run {
  int status;
  std::string out;
  std::string err;
};

sweep_run sweep(const sweep_options& options)
{
  std::ostringstream out, err;
  // The hooks are those of the command line. The interruption test needs its own hooks and
  // therefore calls run_sweep itself instead of going through here.
  const int status = run_sweep(options, out, err, pinned_clock, command_line_hooks());
  return {status, out.str(), err.str()};
}

// The summary's rows as fields, by "k method".
std::map<std::string, std::vector<std::string>> summary_rows(const std::string& text)
{
  // The fields used below are 0 rows, 1 train, 2 k, 3 method, 4 the MSE, 6 and 7 its intercept and
  // slope parts, 9 the time relative to full, and, last, coverage and se/sd.
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Notes start with '#', and the heading is recognised by its mse_x1000 column. Any other
    // non-empty line is taken for a row and must have at least four fields, as the key is built
    // from fields 2 and 3.
    if (line.empty() || line[0] == '#' || line.find("mse_x1000") != std::string::npos) continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    // Rows of two data sets with the same k and method would share a key, and the later would
    // replace the earlier. A sweep over several sizes therefore needs a different k for each of
    // them to be counted here.
    rows[row[2] + " " + row[3]] = row;
  }
  return rows;
}

// A sweep of one seeded cell on a generated design.
// That the summary's methods at k cover at their level, between 0.925 and 0.97, with
// errors within a tenth of their spread (se/sd).
void expect_intervals_at_their_level(const std::string& out, const std::string& k, const std::vector<std::string>& methods)
{
  for (const std::string& method : methods) {
    // at() throws when the method has no row at this k, and stod throws on the "-" of an undefined
    // figure, so either case fails the test instead of passing unnoticed.
    const std::vector<std::string> row = summary_rows(out).at(k + " " + method);
    // Counted from the end, because coverage and se/sd are the last two columns of a summary row.
    const double cover = std::stod(row[row.size() - 2]), ratio = std::stod(row.back());
    EXPECT_GE(cover, 0.925) << out;
    EXPECT_LE(cover, 0.97) << out;
    EXPECT_GE(ratio, 0.9) << out;
    EXPECT_LE(ratio, 1.1) << out;
  }
}

// Sets just the design, one size, one k, the replications and the seed. Methods, threads, training
// size, noise and family keep their defaults until the caller changes them.
sweep_options one_seeded_cell(const char* design, int rows, int k, int replications, std::uint32_t seed)
{
  sweep_options options;
  options.data.design = design;
  options.rows = {rows};
  options.k = {k};
  options.replications = replications;
  options.seed = seed;
  return options;
}

// The CSV without its last column (time_s).
std::string without_times(const std::string& csv)
{
  std::string out;
  std::istringstream in(csv);
  // Cutting at the last comma drops the time and the \r after it: "a,b,0.01\r" becomes "a,b\n".
  // The times differ from run to run, so two CSVs can be compared only after this.
  for (std::string line; std::getline(in, line);) out += line.substr(0, line.rfind(',')) + "\n";
  return out;
}

// The fields of every CSV row.
std::vector<std::vector<std::string>> csv_rows(const std::string& csv)
{
  // Columns 0 to 5 are rows, train, k, rep, method and sq_error. With q coefficients there follow
  // q estimates, q errors and q standard errors, then df at 6 + 3q. The columns after df are
  // easier to reach from the end of the row.
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // getline stops at \n and leaves the \r of the CSV's line end. Without this the last field
    // would carry it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// The CSV rows of a sweep that must succeed, time_s left out, by "k method rep".
std::map<std::string, std::vector<std::string>> csv_rows_by_cell(const sweep_options& options)
{
  // options.csv_path must be set, since the rows are read back from that file. A key looks like
  // "50 full 1": k, method, replication.
  const sweep_run run = sweep(options);
  // EXPECT and not ASSERT, because googletest's fatal assertions return without a value and so do
  // not compile in a function that returns a map.
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::vector<std::string>> rows;
  for (std::vector<std::string>& row : csv_rows(read_file(options.csv_path))) {
    // After this the last field of a row is fit_seed, which shifts positions counted from the end
    // by one against those of csv_rows.
    row.pop_back();  // time_s
    rows[row[2] + " " + row[4] + " " + row[3]] = row;
  }
  return rows;
}

}  // namespace

// Runs the same study twice, once through run_study with its sizes spelled out and once through a
// sweep that is given only the file, the replications and the threads. The sweep's defaults must
// lead to the same sizes and to the same printed MSEs, although the two use different thread
// counts.
TEST(Sweep, DefaultsGiveTheMseLinesOfDataAnalysis)
{
  temp_file file(data_file_text(4000, 8));
  captured_stdout study_out;
  // The sizes are rows, predictors, training rows, k and replications. The sweep below has to
  // arrive at 2000 and 250 by itself: half of 4000 rows, and an eighth of those 2000.
  ASSERT_EQ(run_study({4000, 8, 2000, 250, 20}, file.path(), pinned_clock, test_support::threads_or_one(3)), 0);
  const std::string study = study_out.str();

  sweep_options options;
  options.data.path = file.path();
  options.replications = 20;
  options.threads = test_support::threads_or_one(2);
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = summary_rows(run.out);
  // One row for each of the seven names in method_names(), at the single default k.
  ASSERT_EQ(rows.size(), 7u) << run.out;
  for (const std::string& name : method_names()) {
    const std::string label = "&%" + name + " MSE: \n";
    const std::size_t at = study.find(label);
    ASSERT_NE(at, std::string::npos) << name;
    // run_study prints the figure on the line after the label, so the text from the label's end to
    // the next newline is the MSE.
    const std::string mse = study.substr(at + label.size(), study.find('\n', at + label.size()) - at - label.size());
    const auto& row = rows.at("250 " + name);
    EXPECT_EQ(row[0], "4000");
    EXPECT_EQ(row[1], "2000");
    // Compared as text, so the two programs must agree in every printed digit and in the format
    // too.
    EXPECT_EQ(row[4], mse) << name;
  }
}

// Reads small files with and without a given number of predictors. Without one, the first line
// sets the width and later lines must match it; with one, line breaks do not matter and the
// numbers are cut into rows of predictors + 1.
TEST(Sweep, ReadsTheShapeTheFileShows)
{
  struct shape_case {
    const char* text;
    std::optional<int> predictors;
    int rows;
    int p;
    const char* error;  // a part of the message, or nullptr
  };
  // With 2 predictors a row has 3 numbers: six numbers on one line make 2 rows, while five leave a
  // remainder of 2 and are refused. The second case shows that blank lines, tabs and trailing
  // spaces do not count towards the shape.
  const shape_case cases[] = {
      {"1 2 3\n4 5 6\n", {}, 2, 2, nullptr},
      {"\n1\t2 3  \n\n4 5 6\n\n", {}, 2, 2, nullptr},
      {"1 2 3 4 5 6\n", 2, 2, 2, nullptr},
      {"1\n2\n3\n4\n", 1, 2, 1, nullptr},
      {"1 2 3\n4 5\n", {}, 0, 0, ":2: 2 numbers on this line, but 3 on the first"},
      {"1 2 3\n4 5 6 7\n", {}, 0, 0, ":2: 4 numbers on this line, but 3 on the first"},
      {"1 2 3 4 5\n", 2, 0, 0, "5 numbers are not a whole number of rows of 3"},
      {"", {}, 0, 0, "holds no numbers"},
      {"1 2 3\n4 x 6\n", {}, 0, 0, ":2: 'x' is not a number (it would be row 2, predictor 1)"},
  };
  for (const shape_case& c : cases) {
    temp_file file(c.text);
    try {
      const the_Data data = read_data_set(file.path(), c.predictors);
      // Reached when the file was read, so a case that expected an error fails here. The catch
      // block makes the opposite check with an ASSERT, as find() must not be given a null pointer.
      EXPECT_EQ(c.error, nullptr) << c.text;
      EXPECT_EQ(data.n, c.rows) << c.text;
      EXPECT_EQ(data.p, c.p) << c.text;
    } catch (const data_file_error& error) {
      ASSERT_NE(c.error, nullptr) << c.text << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      // The message has to name the file as well as the fault in it.
      EXPECT_NE(std::string(error.what()).find(file.path()), std::string::npos) << error.what();
    }
  }
  // Fixes the layout the rest of the file relies on: the first number of a row is the response,
  // and the predictors are stored row after row, here 1, 0.5 and then 3, 1.5.
  temp_file rows("2 1 0.5\n4 3 1.5\n");
  const the_Data data = read_data_set(rows.path());
  EXPECT_EQ(data.y, (std::vector<double>{2, 4}));
  EXPECT_EQ(data.X.entries, (std::vector<double>{1, 0.5, 3, 1.5}));
}

// Runs one seeded study on one thread and twice on several, and compares the files with the times
// cut off. The second run shows that the thread count does not matter, the third that repeated
// parallel runs agree.
TEST(Sweep, ASeedReproducesTheCsvOnAnyNumberOfThreads)
{
  temp_file folder;
  sweep_options options;
  options.data.design = "mixture";
  options.rows = {3000};
  options.k = {100, 400};
  options.replications = 9;
  options.seed = 2026;
  options.methods = all_method_names();
  // gaussian is not among the names that "all" stands for, so it is added by hand to be covered as
  // well.
  options.methods.push_back("gaussian");
  const std::size_t methods = options.methods.size();
  std::vector<std::string> csvs;
  for (int threads : {1, test_support::threads_or_one(4), test_support::threads_or_one(4)}) {
    options.threads = threads;
    // The number of files read so far names the next one, giving run0, run1 and run2, so no run
    // overwrites another's file.
    options.csv_path = folder.directory() + "/run" + std::to_string(csvs.size()) + ".csv";
    const sweep_run run = sweep(options);
    ASSERT_EQ(run.status, 0) << run.err;
    csvs.push_back(read_file(options.csv_path));
  }
  EXPECT_EQ(without_times(csvs[1]), without_times(csvs[0]));
  EXPECT_EQ(without_times(csvs[2]), without_times(csvs[0]));
  EXPECT_EQ(csvs[0].substr(0, 44), "rows,train,k,rep,method,sq_error,est_0,est_1");
  // The first replication is numbered 1, lines end in \r\n, and the training size is by default
  // half of the 3000 rows.
  EXPECT_NE(csvs[0].find("\r\n3000,1500,100,1,full,"), std::string::npos);
  // One row for each k, replication and method: 2 values of k times 9 replications times the
  // number of methods.
  EXPECT_EQ(csv_rows(csvs[0]).size(), 2u * 9u * methods);

  // The counterpart of the equalities above: they would also hold if the seed had no effect, so
  // another seed has to change the file.
  options.seed = 2027;
  options.csv_path = folder.directory() + "/other.csv";
  ASSERT_EQ(sweep(options).status, 0);
  EXPECT_NE(without_times(read_file(options.csv_path)), without_times(csvs[0]));
}

// Runs the same seeded cell with three lists of methods and compares the rows that the lists
// share. A method's results must not depend on which newer methods run beside it or on where they
// stand in the list.
TEST(Sweep, NewerMethodsLeaveTheStudysMethodsRowsUnchanged)
{
  temp_file folder;
  sweep_options options = one_seeded_cell("t", 2000, 150, 6, 99);
  options.threads = test_support::threads_or_one(3);
  // Each call replaces the methods and the CSV path in the shared options. Seed, threads and sizes
  // stay, so the list of methods is the only setting of the study that differs between the
  // results.
  auto rows_of = [&](const std::vector<std::string>& methods, const std::string& name) {
    options.methods = methods;
    options.csv_path = folder.directory() + "/" + name + ".csv";
    return csv_rows_by_cell(options);
  };
  const auto study = rows_of(method_names(), "study");
  // The newer methods first and between the study's: the study's rows stay, bit for bit.
  const auto mixed = rows_of({"OSMAC_A", "full", "new", "countsketch", "VDA", "IBOSS", "LEV_UNW", "uniform", "SLEV",
                              "LEV_SHRINK", "gaussian", "OSMAC_L", "SRHT"},
                             "mixed");
  // Seven methods in six replications. The count also guards the loop below, which would pass
  // without comparing anything if the map were empty.
  ASSERT_EQ(study.size(), 7u * 6u);
  // at() throws if the mixed run lacks a row of the study, so a missing row fails as surely as a
  // changed one.
  for (const auto& [key, row] : study) EXPECT_EQ(mixed.at(key), row) << key;
  // And a newer method's rows do not depend on the other newer methods either.
  std::vector<std::string> one_more = method_names();
  // This list has OSMAC_A beside the study's methods but none of the mixed run's other newer ones.
  // Equal OSMAC_A rows therefore show that it is independent of them.
  one_more.insert(one_more.begin(), "OSMAC_A");
  const auto alone = rows_of(one_more, "alone");
  for (const auto& [key, row] : alone) EXPECT_EQ(mixed.at(key), row) << key;
}

TEST(Sweep, IntervalsOfTheOrdinaryAndWeightedFitsCoverAtTheirLevel)
{
  // k far below the training rows, so that the subsample's randomness is nearly all
  // of the estimates' spread. uniform fits 15 rows of 3 predictors: with the normal
  // quantile instead of t on 11 degrees of freedom, or RSS / m, it would cover about
  // 92%; LEV_SHRINK's sandwich with the weights not squared would be far off. With
  // 16000 pairs in 4000 replications the coverage has a standard error of about 0.2
  // percentage points (more, as a replication's pairs go together).
  sweep_options options = one_seeded_cell("normal", 20000, 15, 4000, 12);
  // Three predictors and the intercept give four coefficients, hence the 16000 pairs from 4000
  // replications.
  options.data.predictors = 3;
  options.threads = test_support::threads_or_one(4);
  // Both methods run in both sweeps, but each is judged in one: uniform at k = 15, LEV_SHRINK at k
  // = 400.
  options.methods = {"uniform", "LEV_SHRINK"};
  sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  auto figures = [](const std::string& out, const std::string& key) {
    const std::vector<std::string> row = summary_rows(out).at(key);
    return std::make_pair(std::stod(row[row.size() - 2]), std::stod(row.back()));
  };
  const auto [uniform_cover, uniform_ratio] = figures(run.out, "15 uniform");
  // The band runs from 0.935 to 0.965, so the 92% described above would fall outside it.
  EXPECT_NEAR(uniform_cover, 0.95, 0.015) << run.out;
  EXPECT_NEAR(uniform_ratio, 1.0, 0.1) << run.out;

  // The same options with a larger subsample and fewer replications. 1500 replications give 6000
  // pairs, and the band for the coverage is wider than the one for uniform.
  options.k = {400};
  options.replications = 1500;
  run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto [weighted_cover, weighted_ratio] = figures(run.out, "400 LEV_SHRINK");
  EXPECT_NEAR(weighted_cover, 0.95, 0.02) << run.out;
  EXPECT_NEAR(weighted_ratio, 1.0, 0.1) << run.out;
}

// Recomputes the last two summary columns from the CSV alone and compares the printed text. The
// methods include one without a standard error for its intercept, so the handling of nan is
// covered too.
TEST(Sweep, CoverageAndErrorRatioOfTheSummaryFollowFromTheCsv)
{
  temp_file folder;
  sweep_options options = one_seeded_cell("t", 3000, 200, 40, 8);
  // A level other than the default shows that it reaches the heading, cover90, as well as the
  // quantile behind the intervals.
  options.level = 0.9;
  options.methods = {"full", "new", "IBOSS_ADJUST", "SLEV", "countsketch"};
  options.csv_path = folder.directory() + "/run.csv";
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(run.out.find("cover90"), std::string::npos) << run.out;
  const auto rows = csv_rows(read_file(options.csv_path));
  // The design's number of predictors, which the column arithmetic below depends on. With p + 1 =
  // 9, estimates start at column 6, errors at 15, standard errors at 24, and df is column 33.
  const int p = 8;
  for (const std::string& method : options.methods) {
    long long pairs = 0, covered = 0;
    std::vector<std::vector<double>> estimates(p + 1), errors(p + 1);
    for (const auto& row : rows) {
      if (row[4] != method) continue;
      const double df = std::stod(row[6 + 3 * (p + 1)]);
      for (int j = 0; j <= p; ++j) {
        const double err = std::stod(row[6 + p + 1 + j]), se = std::stod(row[6 + 2 * (p + 1) + j]);
        // A coefficient without a standard error has no interval, so it counts neither as a pair
        // nor as a miss, and it stays out of the ratio.
        if (std::isnan(se)) continue;
        ++pairs;
        // A two-sided 90% interval leaves 5% on each side, hence the 0.95 quantile. Column 15 + j
        // is already the distance from the truth, so it is compared with the half-width directly.
        covered += std::fabs(err) <= student_t_quantile(0.95, df) * se;
        estimates[j].push_back(err);
        errors[j].push_back(se);
      }
    }
    double ratio_sum = 0;
    int ratios = 0;
    for (int j = 0; j <= p; ++j) {
      // The standard deviation below divides by n - 1 and needs two values. A coefficient with
      // fewer, such as the intercept of IBOSS_ADJUST, is left out of the average.
      if (estimates[j].size() < 2) continue;
      double mean = 0, squares = 0, se_mean = 0;
      for (double e : estimates[j]) mean += e;
      mean /= static_cast<double>(estimates[j].size());
      for (double e : estimates[j]) squares += (e - mean) * (e - mean);
      for (double se : errors[j]) se_mean += se;
      se_mean /= static_cast<double>(errors[j].size());
      // The mean standard error over the standard deviation of the errors, coefficient by
      // coefficient. Errors serve as well as estimates here, since subtracting a fixed truth does
      // not change the spread.
      ratio_sum += se_mean / std::sqrt(squares / static_cast<double>(estimates[j].size() - 1));
      ++ratios;
    }
    const std::vector<std::string> row = summary_rows(run.out).at("200 " + method);
    char expected[64];
    // Three decimals, as in the summary, so that the comparison below can be one of text.
    std::snprintf(expected, sizeof expected, "%.3f %.3f", static_cast<double>(covered) / static_cast<double>(pairs),
                  ratio_sum / ratios);
    EXPECT_EQ(row[row.size() - 2] + " " + row.back(), expected) << method;
  }
  // IBOSS_ADJUST reports no intercept error: its CSV says nan there.
  for (const auto& row : rows)
    if (row[4] == "IBOSS_ADJUST") {
      // Column 24, the first of the standard errors, belongs to the intercept.
      EXPECT_EQ(row[6 + 2 * (p + 1)], "nan");
    }
}

// Uses full as a probe: its fit does not depend on k, so equal errors at three values of k mean
// equal training sets. The second half checks that the summary's intercept and slope parts sum to
// its total.
TEST(Sweep, EveryKCellDrawsTheSameTrainingSetsAndThePartsAddUp)
{
  temp_file folder;
  sweep_options options;
  options.data.design = "t";
  options.rows = {2000};
  options.k = {50, 200, 800};
  options.replications = 6;
  options.seed = 11;
  options.threads = test_support::threads_or_one(3);
  options.csv_path = folder.directory() + "/crn.csv";
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;

  // "full" fits the whole training set, so its error depends on the training set only.
  std::map<std::string, std::map<std::string, std::string>> full_by_rep;  // rep -> k -> sq_error
  for (const std::vector<std::string>& row : csv_rows(read_file(options.csv_path)))
    if (row[4] == "full") full_by_rep[row[3]][row[2]] = row[5];
  // Six replications with three values of k each. Without these counts an incomplete CSV could
  // pass the loop.
  ASSERT_EQ(full_by_rep.size(), 6u);
  for (const auto& [rep, by_k] : full_by_rep) {
    ASSERT_EQ(by_k.size(), 3u);
    // Both sides are the CSV's text, so equal means equal in every digit written.
    EXPECT_EQ(by_k.at("50"), by_k.at("800")) << "replication " << rep;
    EXPECT_EQ(by_k.at("200"), by_k.at("800")) << "replication " << rep;
  }

  for (const auto& [key, row] : summary_rows(run.out)) {
    const double total = std::stod(row[4]), intercept = std::stod(row[6]), slopes = std::stod(row[7]);
    // The three figures are read back from printed text, so their sum can differ in the last
    // digits; the relative tolerance leaves room for that.
    EXPECT_NEAR(intercept + slopes, total, 1e-5 * total + 1e-12) << key;
  }
}

// Gives the parser one bad setting or pair of settings at a time. It must return 2, leave the
// normal output empty and name the offending option or value after the program's name.
TEST(Sweep, OptionErrorsAreOneLineWithStatusTwo)
{
  struct bad_case {
    std::vector<const char*> args;
    // A part of the message that points at the cause. For --rows without a design this is the
    // missing --design, not the option that was given.
    const char* named;
  };
  const bad_case cases[] = {
      {{"--methods", "full,fast"}, "'fast'"},
      {{"--methods", "Full"}, "'Full'"},
      {{"--k", "0"}, "--k"},
      {{"--k", "10,x"}, "--k"},
      {{"--reps", "0"}, "--reps"},
      {{"--threads", "0"}, "--threads"},
      {{"--rows", "1000"}, "--design"},
      {{"--design", "cauchy"}, "cauchy"},
      {{"--design", "t", "--data", "x.txt"}, "--data"},
      {{"--plot", "out.pdf"}, "out.pdf"},
      {{"--bogus"}, "--bogus"},
      {{"--seed", "-1"}, "--seed"},
      {{"--noise", "twice"}, "--noise"},
      {{"--design", "t", "--noise", "none"}, "--noise none"},
      {{"--ties", "some"}, "--ties"},
  };
  for (const bad_case& c : cases) {
    // The program's name goes first, as in main's argv, because the parser expects the options
    // after it.
    std::vector<const char*> args{"subsample_study"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    sweep_options options;
    std::ostringstream out, err;
    // The parser returns an optional status, which is empty when the study may go on. An accepted
    // command line therefore does not compare equal to 2.
    EXPECT_EQ(parse_study_options(static_cast<int>(args.size()), args.data(), options, out, err), 2) << c.named;
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(c.named), std::string::npos) << err.str();
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix. The same idiom is used throughout the file.
    EXPECT_EQ(err.str().rfind("subsample_study: ", 0), 0u) << err.str();
  }
}

// Collects settings that parse but cannot be carried out with the data, the files or the memory at
// hand. Each must end with its status and a single line of error before any summary text appears.
TEST(Sweep, SizesTheDataDoNotAllowAndBadFilesStopBeforeAnyOutput)
{
  temp_file file(data_file_text(100, 3));
  temp_file ragged("1 2 3\n4 5\n");
  struct stop_case {
    const char* what;
    sweep_options options;
    int status;
    const char* message;
  };
  std::vector<stop_case> cases;
  // Starts from the 100-row file with 3 predictors and applies the change last, so a case can also
  // replace the path. The options are copied into the list, and the runs follow in the loop below.
  auto add = [&](const char* what, auto change, int status, const char* message) {
    sweep_options o;
    o.data.path = file.path();
    o.replications = 2;
    change(o);
    cases.push_back({what, o, status, message});
  };
  // Half of 100 rows leaves 50 for training, so 51 is one too many. The valid 10 before it does
  // not save the list: no cell is run.
  add("k above train", [](sweep_options& o) { o.k = {10, 51}; }, 2, "--k 51 is more than the 50 rows");
  add("train above rows", [](sweep_options& o) { o.train = 101; }, 2, "--train 101 is more than the 100 rows");
  add("missing file", [](sweep_options& o) { o.data.path = "/nonexistent/d.txt"; }, 1, "cannot open /nonexistent/d.txt");
  add("ragged file", [&](sweep_options& o) { o.data.path = ragged.path(); }, 1, ":2: 2 fields on this line, but the first line has 3");
  add("unwritable CSV", [](sweep_options& o) { o.csv_path = "/nonexistent/out.csv"; }, 1, "cannot write /nonexistent/out.csv");
  // A plot is drawn after the cells, yet a path that cannot be written has to be noticed before
  // the first of them, or a long study would be lost at its end.
  add("unwritable plot", [](sweep_options& o) { o.plot_path = "/nonexistent/out.png"; }, 1, "cannot write /nonexistent/out.png");
  // The data alone need 100 rows times 4 numbers times 8 bytes, or 3200 bytes, which is more than
  // the limit of 1000.
  add("over the memory limit", [](sweep_options& o) { o.memory_limit = 1000; }, 1, "out of memory");
  // Refused before a row is read, with the estimate and the way out.
  add("over the memory limit, said", [](sweep_options& o) { o.memory_limit = 1000; }, 1,
      "'s data set needs about 3200 bytes in memory, more than the memory limit of 1000 bytes; a study holds it in "
      "memory: study a part of the file, or a design of fewer --rows with a smaller --train, or fit the file once with "
      "subsample_fit");
  // The workers share what the data set leaves: one that leaves less than a worker's is refused.
  add("a design over the memory limit", [](sweep_options& o) {
    // A generated design in place of the file. It has eight predictors, so a row is nine numbers
    // of 8 bytes.
    o.data.design = "normal";
    o.rows = {1000};
    // The data set takes 8 * 1000 * 9 = 72000 bytes, the 72 kB of the message, and so fits. The
    // 100 bytes left over are too few for one thread's training sets.
    o.memory_limit = 8 * 1000 * 9 + 100;
  }, 2, "the data set of 1000 rows, 72 kB, and a thread's training sets, ");
  for (const stop_case& c : cases) {
    const sweep_run run = sweep(c.options);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    // Exactly one newline, so a failure is reported once and not again by each layer it passes
    // through.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
  }
}

// Builds the default data file in a temporary folder and lets prepare_data_set find it without a
// path. The file has more numbers than the study's shape needs and its lines are not its rows, so
// reading it by lines would give another shape.
TEST(Sweep, WithoutDataTheStudysFileIsReadAsDataAnalysisReadsIt)
{
  // Two rows a line, and numbers after the last row: data_analysis reads this file.
  temp_file folder;
  // The default path is relative to the working directory, so the folder has to contain data/
  // before the file can be created in it.
  std::filesystem::create_directory(folder.directory() + "/data");
  {
    std::ofstream file(folder.directory() + "/data/data.txt");
    // The seeded generator makes the values repeatable: a second one with the same seed, further
    // down, yields the expected first predictor without keeping the data.
    minimal_standard g(3);
    for (int i = 0; i < study_defaults.rows; ++i) {
      for (int j = 0; j <= study_defaults.predictors; ++j) file << (j == 0 ? "" : " ") << static_cast<int>(g.step() % 97);
      // A tab after even rows and a newline after odd ones puts two rows on each line.
      file << (i % 2 == 0 ? "\t" : "\n");
    }
    file << "1 2 3\n";
  }
  const std::filesystem::path here = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is restored before the first ASSERT,
  // and the catch keeps a data_file_error from skipping that, so later tests do not start in the
  // temporary folder.
  std::filesystem::current_path(folder.directory());
  sweep_options options;
  std::optional<prepared_data> data;
  try {
    data = prepare_data_set(options.data, 0, preparation_of(options, pinned_clock));
  } catch (const data_file_error& error) {
    ADD_FAILURE() << error.what();
  }
  std::filesystem::current_path(here);
  ASSERT_TRUE(data);
  // The three numbers after the last row must not add a row.
  EXPECT_EQ(data->full.n, study_defaults.rows);
  EXPECT_EQ(data->full.p, study_defaults.predictors);
  minimal_standard g(3);
  g.step();  // the first row's response
  EXPECT_EQ(data->full.X.entries[0], static_cast<double>(g.step() % 97));
}

// First runs with a plotter that does not exist: the study still succeeds, reports it in one line
// and writes its CSV and summary. The second half draws a real plot and is skipped where gnuplot
// is missing.
TEST(Sweep, PlotIsDrawnOrAMissingPlotterIsOneMessageAndTheRestIsWritten)
{
  temp_file folder;
  sweep_options options;
  options.data.design = "normal";
  options.rows = {1500, 3000};
  options.replications = 4;
  options.seed = 3;
  options.methods = {"uniform", "IBOSS"};
  options.csv_path = folder.directory() + "/rows.csv";
  // The space and the quotes in the name have to survive the way to gnuplot for the file to turn
  // up under this exact path.
  options.plot_path = folder.directory() + "/rows 'quoted'.svg";
  options.gnuplot = "/nonexistent/gnuplot";
  const sweep_run missing = sweep(options);
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.err.find("cannot run /nonexistent/gnuplot"), std::string::npos) << missing.err;
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
  // Two data sets, four replications and two methods make 16 rows, all written although the plot
  // failed.
  EXPECT_EQ(csv_rows(read_file(options.csv_path)).size(), 2u * 4u * 2u);
  EXPECT_EQ(summary_rows(missing.out).size(), 4u);  // k = train/8 of each data set

  // A shell reports a command it cannot find with a non-zero status, so this covers a missing
  // gnuplot as well as a broken one. What was checked above has then already run.
  if (std::system("gnuplot --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
  options.gnuplot = "gnuplot";
  const sweep_run drawn = sweep(options);
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  const std::string svg = read_file(options.plot_path);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // The sweep varies the rows at a k that follows from them, so the rows are the plot's horizontal
  // axis.
  EXPECT_NE(svg.find("rows n"), std::string::npos);
}

// Checks the script's text without running gnuplot, from two hand-made summary rows that differ in
// k alone.
TEST(Sweep, PlotScriptQuotesThePathAndChoosesTheAxis)
{
  std::vector<method_summary> rows(2);
  rows[0].cell = {1000, 500, 50};
  rows[1].cell = {1000, 500, 100};
  for (method_summary& s : rows) {
    s.method = "uniform";
    s.replications = 5;
    // An MSE of 0.002 is plotted as 2, in thousandths. The bar reaches two standard errors to
    // either side, 2 - 0.2 = 1.8 and 2 + 0.2 = 2.2, which are the numbers expected in the data
    // lines.
    s.mse = 0.002;
    s.mse_se = 0.0001;
  }
  const std::string script = plot_script("a'b; system(\"rm x\").png", rows, plot_axis::k, "normal design").script;
  // Inside single quotes gnuplot reads '' as one quote, so the quote in the name is doubled. The
  // double quotes and the semicolon then stay part of the file name and do not start a command.
  EXPECT_NE(script.find("set output 'a''b; system(\"rm x\").png'\n"), std::string::npos) << script;
  EXPECT_NE(script.find("set terminal pngcairo"), std::string::npos);
  EXPECT_NE(script.find("50 2 1.8 2.2\n100 2 1.8 2.2\n"), std::string::npos) << script;
  // The ranges fit the points: k from 50 to 100, the bars from 1.8 to 2.2.
  EXPECT_NE(script.find("set xrange [" + std::to_string(50 / 1.1).substr(0, 5)), std::string::npos) << script;
  EXPECT_NE(script.find("set xtics (50, 100)\n"), std::string::npos) << script;
  // The vertical margin is a factor of 1.25: 1.8 / 1.25 = 1.44 and 2.2 * 1.25 = 2.75.
  EXPECT_NE(script.find("set yrange [1.44:2.75]\n"), std::string::npos) << script;
}

// Asks threads_that_fit for 15 threads under different amounts of memory. The answer depends on
// the bytes per thread, which in turn depend on the methods, their order and k.
TEST(Sweep, FewerThreadsWhenTheirTrainingSetsWouldNotFit)
{
  const std::vector<std::string> last = method_names();  // SRHT last: no copies
  std::vector<std::string> copies = {"SRHT", "full"};    // SRHT first: a copy per thread
  // A study-sized training set with room for SRHT's rows (18.9 MB), the split (1.5 MB)
  // and the largest scratch, that of "new": the extreme-value selection's columns and
  // candidate buffer, its byte per row and the rows' groups (14.7 MB).
  auto fit = [](const std::vector<std::string>& methods, long long bytes, int k = 23885) {
    return threads_that_fit(15, 382168, 191084, 8, k, methods, bytes);
  };
  EXPECT_EQ(fit(last, -1), 15);  // unknown memory: as asked
  EXPECT_EQ(fit(last, 10'000'000'000LL), 15);
  // One thread needs about 18.9 + 1.5 + 14.7 = 35.1 MB, so 100 MB hold two but not three.
  EXPECT_EQ(fit(last, 100'000'000), 2);
  // Less than one thread's need still gives one thread, as the study could not run with none.
  EXPECT_EQ(fit(last, 30'000'000), 1);
  // With SRHT first, a thread keeps a further copy of its training set for the methods after it,
  // so the same memory holds fewer threads.
  EXPECT_LT(fit(copies, 400'000'000), fit(last, 400'000'000));
  // A sketch's scratch grows with k.
  EXPECT_LT(fit({"gaussian"}, 300'000'000, 190000), fit({"gaussian"}, 300'000'000, 500));
}

// Drives an enabled and a disabled bar through the same calls. The disabled one must write
// nothing; the enabled one must stay on a single line and leave it empty at the end.
TEST(Sweep, ProgressBarRedrawsOneLineOnlyWhenEnabled)
{
  std::ostringstream shown, hidden;
  progress_bar bar(shown, true, 2);
  progress_bar off(hidden, false, 2);
  for (progress_bar* b : {&bar, &off}) {
    // The cell's index counts from 0 while the display counts from 1, so index 1 of 2 cells is
    // shown as "cell 2/2".
    b->start_cell(1, 5000, 2500, 300, 4);
    for (int r = 0; r < 4; ++r) b->replication_done();
    b->clear();
  }
  const std::string text = shown.str();
  EXPECT_EQ(hidden.str(), "");
  // \r returns to the start of the line and \033[K erases to its end, so a shorter text leaves no
  // remains of a longer one.
  EXPECT_EQ(text.rfind("\r\033[Kcell 2/2 (rows 5000, train 2500, k 300) [", 0), 0u) << text;
  EXPECT_NE(text.find("] 4/4 replications, 0:00 elapsed, 0:00 left"), std::string::npos) << text;
  // clear() ends with the same four characters and no text after them, so whatever is printed next
  // starts on an empty line.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// Walks the method table and runs each least-squares method at its smallest k and then just below
// it. A method added to the table is thus covered without a change here, as long as its minimum
// fits the 200 training rows.
TEST(Sweep, AKBelowAMethodsMinimumIsRefusedBeforeAnyWorkAndItsMinimumRuns)
{
  for (int p : {1, 8}) {
    for (const method_row& row : method_table()) {
      if (!serves(row, model_kind::gaussian)) continue;  // the sweep fits least squares
      const int least = row.minimum_k(p);
      SCOPED_TRACE(std::string(row.name) + " at p = " + std::to_string(p));
      // A method that fits every row can state a minimum below 1, but a sweep needs a k of at
      // least 1.
      sweep_options options = one_seeded_cell("normal", 400, std::max(least, 1), 2, 5);
      options.data.predictors = p;
      options.methods = {row.name};
      const sweep_run at_minimum = sweep(options);
      EXPECT_EQ(at_minimum.status, 0) << at_minimum.err;
      // Below a minimum of 1 there is no valid k left to try.
      if (least <= 1) continue;
      // Both values are too small, and the message is to name the first, 1. The whole text is
      // compared, including the singular "predictor" at p = 1.
      options.k = {1, least - 1};
      const sweep_run below = sweep(options);
      EXPECT_EQ(below.status, 2);
      EXPECT_EQ(below.out, "");
      EXPECT_EQ(below.err, "subsample_study: " + std::string(row.name) + " needs k ≥ " + std::to_string(least) + " for " +
                               std::to_string(p) + (p == 1 ? " predictor" : " predictors") + "; --k 1\n");
    }
  }
}

// Covers names repeated directly and names repeated through "all". The parser has to tell the two
// apart, since in the second case the user typed the name once.
TEST(Sweep, AMethodNamedTwiceIsRefusedNamingIt)
{
  struct twice_case {
    const char* methods;
    const char* message;
  };
  // In the last case "all" stands between the two names but does not contain gaussian, so the
  // message does not blame it.
  for (const twice_case& c : {twice_case{"OSMAC_A,OSMAC_A", "--methods: 'OSMAC_A' is named twice"},
                              twice_case{"all,full", "--methods: 'full' is named twice (all includes it)"},
                              twice_case{"SLEV,all", "--methods: 'SLEV' is named twice (all includes it)"},
                              twice_case{"gaussian,all,gaussian", "--methods: 'gaussian' is named twice"}}) {
    const char* args[] = {"subsample_study", "--methods", c.methods};
    sweep_options options;
    std::ostringstream out, err;
    EXPECT_EQ(parse_study_options(3, args, options, out, err), 2) << c.methods;
    // Only the first line is compared, so the parser may add further lines after it.
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), std::string("subsample_study: ") + c.message);
  }
}

// Feeds hand-made outcomes to summarise_cell: one method with no finite estimate, and one with a
// finite intercept and a nan slope in each of three replications. The first has nothing to judge
// and gets no coverage; the second is judged on both coefficients.
TEST(Sweep, ACellWithoutAFiniteEstimateShowsNoCoverage)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<replication_outcome> outcomes(3);
  for (replication_outcome& outcome : outcomes) {
    fit_outcome none;
    none.estimate = {nan, nan};
    none.sq_error = nan;
    none.errors.se = {nan, nan};
    fit_outcome some = none;
    some.estimate = {1.0, nan};
    some.errors.se = {0.5, nan};
    // The fits stand in the order of the method names passed below, so none belongs to IBOSS and
    // some to uniform.
    outcome.fits = {none, some};
  }
  const std::vector<method_summary> rows =
      summarise_cell({100, 50, 20}, {"IBOSS", "uniform"}, outcomes, {1.0, 2.0});
  EXPECT_TRUE(std::isnan(rows[0].coverage));
  EXPECT_TRUE(std::isnan(rows[0].se_over_sd));
  // The intercept 1.0 equals the truth and is covered three times, the slope is missed three
  // times: 3 of 6 pairs, or 0.5.
  EXPECT_EQ(rows[1].coverage, 0.5);  // the non-finite slopes count as not covered
  std::ostringstream printed;
  print_summary_rows(printed, rows);
  // The first printed row is that of IBOSS. Its last two of twelve fields are the coverage and
  // se/sd, shown as a dash.
  std::istringstream first(printed.str().substr(0, printed.str().find('\n')));
  std::vector<std::string> fields;
  for (std::string f; first >> f;) fields.push_back(f);
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[10], "-");
  EXPECT_EQ(fields[11], "-");
}

TEST(Sweep, TheSummaryShowsADashForARatioWithoutItsBase)
{
  // Training sets of all rows: full and IBOSS fit the same rows in every replication,
  // so their estimates differ by rounding only and have no spread for se/sd.
  sweep_options options = one_seeded_cell("normal", 2000, 200, 5, 1);
  // The training set is the whole data set, so replications differ only in the order of its rows.
  // Methods that pick the same rows then repeat their estimate up to rounding.
  options.train = 2000;
  options.methods = {"full", "uniform", "IBOSS"};
  const sweep_run all_rows = sweep(options);
  ASSERT_EQ(all_rows.status, 0) << all_rows.err;
  const auto rows = summary_rows(all_rows.out);
  EXPECT_EQ(rows.at("200 full")[11], "-") << all_rows.out;
  EXPECT_EQ(rows.at("200 IBOSS")[11], "-") << all_rows.out;
  // uniform still draws a different subsample each time, so its ratio is defined. On a dash stod
  // would throw.
  EXPECT_GT(std::stod(rows.at("200 uniform")[11]), 0.5) << all_rows.out;
  // Field 9 is the time relative to that of full, so full itself shows 1.
  EXPECT_EQ(rows.at("200 full")[9], "1");

  // Without full, nothing to compare the times with.
  options.train.reset();
  options.methods = {"uniform", "IBOSS"};
  const sweep_run without_full = sweep(options);
  ASSERT_EQ(without_full.status, 0) << without_full.err;
  for (const auto& [key, row] : summary_rows(without_full.out)) {
    EXPECT_EQ(row[9], "-") << key;
    EXPECT_NE(row[11], "-") << key;
  }
}

TEST(Sweep, TheSummaryAlignsANameByItsWidthOnScreen)
{
  std::vector<method_summary> rows(3);
  // UTF-8 names with two-byte and three-byte characters, so that bytes, characters and columns on
  // screen are different counts. The literal is split before the final e because a hex escape
  // takes in every hex digit that follows, and e is one.
  const char* const names[] = {"uniform", "Gr\xC3\xB6\xC3\x9F" "e", "\xE8\xB7\x9D\xE9\x9B\xA2"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].cell = {1000, 500, 50};
    rows[i].method = names[i];
    rows[i].replications = 4;
    rows[i].mse = rows[i].mse_se = 0.001;
    rows[i].mean_rows = 50;
  }
  std::ostringstream printed;
  print_summary_rows(printed, rows);
  std::istringstream lines(printed.str());
  std::vector<std::string> shown;
  for (std::string line; std::getline(lines, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), 3u);
  // The figures after the name have fixed widths: rows of one width on screen have
  // every column in the same place.
  for (const std::string& line : shown) EXPECT_EQ(display_width(line), display_width(shown[0])) << line;
}

// Runs the same seeded study with ordinary and with robust standard errors and compares the CSVs
// row by row. Estimates and errors must stay the same for all four methods, and the standard
// errors may change for full and uniform only.
TEST(Sweep, RobustErrorsChangeOnlyTheErrorsOfTheMethodsThatOfferThem)
{
  temp_file folder;
  sweep_options options = one_seeded_cell("t", 3000, 300, 4, 8);
  options.methods = {"full", "uniform", "SRHT", "OSMAC_A"};
  std::vector<std::vector<std::vector<std::string>>> runs;
  for (bool robust : {false, true}) {
    options.robust = robust;
    options.csv_path = folder.directory() + (robust ? "/robust.csv" : "/ordinary.csv");
    ASSERT_EQ(sweep(options).status, 0);
    runs.push_back(csv_rows(read_file(options.csv_path)));
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  const std::size_t se_0 = 6 + 9 + 9;  // rows,train,k,rep,method,sq_error, est_0..est_8, err_0..err_8
  for (std::size_t r = 0; r < runs[0].size(); ++r) {
    const std::vector<std::string>& a = runs[0][r];
    const std::vector<std::string>& b = runs[1][r];
    const bool offers = a[4] == "full" || a[4] == "uniform";
    // Columns 0 to 23, from the sizes to the last error, come before the first standard error and
    // must match exactly.
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + se_0), std::vector<std::string>(b.begin(), b.begin() + se_0));
    // An equality of two truth values, so it fails in both directions: when a method that offers
    // robust errors shows no change, and when one that does not offer them shows one.
    EXPECT_EQ(a[se_0] != b[se_0], offers) << a[4];
  }
}

// Reads a comma-separated file by column names, with the response between the predictors, and
// checks that a row with a missing value is dropped, counted in a note and absent from the
// summary's sizes.
TEST(Sweep, ADelimitedFileIsReadByItsColumnsAndItsDroppedRowsAreCounted)
{
  // A header, a text column that is not used, a missing value, a row-name column.
  std::string text = "\"\",\"x1\",\"label\",\"y\",\"x2\"\n";
  const the_Data design = test_support::random_data(400, 2, 4);
  for (int i = 0; i < 400; ++i) {
    // The design stores two predictors per row, so row i has them at 2i and 2i + 1. In row 7 the
    // response is NA, the single missing value in the file.
    text += "\"" + std::to_string(i + 1) + "\"," + std::to_string(design.X.entries[2 * i]) + ",\"row " +
            std::to_string(i) + "\"," + (i == 7 ? std::string("NA") : std::to_string(design.y[i])) + "," +
            std::to_string(design.X.entries[2 * i + 1]) + "\r\n";
  }
  temp_file file(text, "data.csv");
  sweep_options options;
  options.data.path = file.path();
  options.data.response = "y";
  // In another order than in the file. The label and row-name columns are named nowhere and must
  // not disturb the reading.
  options.data.use = {"x2", "x1"};
  options.data.drop_missing = true;
  options.k = {50};
  options.replications = 2;
  options.seed = 1;
  options.methods = {"full", "uniform"};
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("# 1 row of " + std::string(file.path()) + " with a missing value left out\n", 0), 0u) << run.out;
  // 400 rows less the dropped one are 399, and half of that, rounded down, is 199 for training.
  // The blanks are the summary's fixed column widths.
  EXPECT_NE(run.out.find("\n       399        199       50  full "), std::string::npos) << run.out;
}

// Under fresh noise for each replication, a replication's responses must be the same at both
// values of k, on any number of threads and beside other methods. full shows the first point, the
// comparison of two runs the others.
TEST(Sweep, UnderNoiseEachEveryCellFitsTheSameNoiseWhateverTheThreadsAndTheMethodsThatDrawNothing)
{
  temp_file folder;
  sweep_options options = one_seeded_cell("t", 2000, 50, 6, 11);
  options.k = {50, 200};
  options.noise = noise_mode::each;
  options.threads = 1;
  auto rows_of = [&](const std::vector<std::string>& methods, const std::string& name) {
    options.methods = methods;
    options.csv_path = folder.directory() + "/" + name + ".csv";
    return csv_rows_by_cell(options);
  };
  const auto plain = rows_of({"full", "uniform"}, "plain");
  ASSERT_EQ(plain.size(), 2u * 2u * 6u);
  for (int r = 1; r <= 6; ++r) {
    const std::string rep = std::to_string(r);
    auto at_50 = plain.at("50 full " + rep), at_200 = plain.at("200 full " + rep);
    // Skips rows, train and k, of which k differs by design. From the replication number on, the
    // two rows of full must agree, estimates and standard errors included.
    EXPECT_EQ(std::vector<std::string>(at_50.begin() + 3, at_50.end()),
              std::vector<std::string>(at_200.begin() + 3, at_200.end()))
        << "replication " << rep;
  }
  options.threads = test_support::threads_or_one(3);
  // Threads and methods change together here. A row that stays the same is therefore independent
  // of both at once.
  const auto beside = rows_of({"OSMAC_A", "full", "IBOSS", "uniform", "SLEV"}, "beside");
  for (const auto& [key, row] : plain) EXPECT_EQ(beside.at(key), row) << key;

  // The columns say where the responses came from; under once they are others.
  const std::vector<std::string>& row = plain.begin()->second;
  // With the time already removed, the row ends in noise, noise_sd, seed and fit_seed. The range
  // stops before fit_seed and leaves the mode, the design's sd of 1 and the seed.
  EXPECT_EQ(std::vector<std::string>(row.end() - 4, row.end() - 1), (std::vector<std::string>{"each", "1", "11"}));
  options.noise = noise_mode::once;
  const auto once = rows_of({"full", "uniform"}, "once");
  // Column 5 is sq_error. If the mode were written to the CSV but not acted upon, these would be
  // equal.
  for (const auto& [key, row] : plain) EXPECT_NE(once.at(key)[5], row[5]) << key;
  const std::string csv = read_file(options.csv_path);
  const std::string header = csv.substr(0, csv.find("\r\n"));
  EXPECT_EQ(header.substr(header.rfind(",df,")), ",df,rows_used,noise,noise_sd,seed,fit_seed,time_s");
}

// Compares full's standard errors with the actual spread of its estimates under both noise modes,
// so the test also holds the shortfall of the once mode in place and not just the agreement of the
// other.
TEST(Sweep, FullsIntervalsHoldAtTheirLevelUnderNoiseEachAndNotUnderOnce)
{
  // Under once every replication fits half of one data set: the estimates vary about
  // 1/sqrt(2) as much as the errors say. Under each the noise is fresh.
  struct mode_case {
    noise_mode noise;
    const char* header;
    double least_ratio, most_ratio;
  };
  // With a spread of 1/sqrt(2) of what the errors say, the ratio is near 1.41, inside 1.25 to 1.6.
  // With fresh noise it is near 1, and the two bands do not overlap.
  for (const mode_case& c : {mode_case{noise_mode::once, "# noise once: the responses regenerated once", 1.25, 1.6},
                             mode_case{noise_mode::each, "# noise each: every replication's training set", 0.88, 1.12}}) {
    // full ignores k = 100, which serves here as the cell's label in the key "100 full".
    sweep_options options = one_seeded_cell("normal", 4000, 100, 300, 21);
    options.data.predictors = 2;
    options.methods = {"full"};
    options.noise = c.noise;
    options.threads = test_support::threads_or_one(3);
    const sweep_run run = sweep(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string(c.header)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(sd 1)"), std::string::npos) << run.out;
    const std::vector<std::string> row = summary_rows(run.out).at("100 full");
    const double cover = std::stod(row[row.size() - 2]), ratio = std::stod(row.back());
    EXPECT_GE(ratio, c.least_ratio) << run.out;
    EXPECT_LE(ratio, c.most_ratio) << run.out;
    // Under once the intervals are too wide for the spread, so a coverage near 95% is not expected
    // and not checked.
    if (c.noise == noise_mode::each) {
      EXPECT_GE(cover, 0.925) << run.out;
      EXPECT_LE(cover, 0.975) << run.out;
    }
  }
}

TEST(Sweep, UnderNoiseNoneTheDataOwnResponsesAreScoredAgainstTheFullFitAndADesignIsRefused)
{
  // A training set of every row: "full" refits the data's own responses in another row
  // order, so its estimate is the truth up to rounding; regenerated noise moves it.
  temp_file file(data_file_text(600, 3));
  temp_file folder;
  for (noise_mode noise : noise_modes) {
    sweep_options options;
    options.data.path = file.path();
    // All 600 rows, which is what makes the squared error of full a test of where the responses
    // came from.
    options.train = 600;
    options.k = {40};
    options.replications = 3;
    options.seed = 4;
    // The other modes are controls: with the same file and training size, regenerated responses
    // must move the estimate of full clearly away from the truth.
    options.noise = noise;
    options.methods = {"full", "uniform"};
    options.csv_path = folder.directory() + "/run.csv";
    const sweep_run run = sweep(options);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string header = "# noise " + std::string(noise_name(noise)) + ": ";
    EXPECT_EQ(run.out.rfind(header, 0), 0u) << run.out;
    for (const std::vector<std::string>& row : csv_rows(read_file(options.csv_path))) {
      if (row[4] != "full") continue;
      const double sq_error = std::stod(row[5]);
      if (noise == noise_mode::none)
        EXPECT_LT(sq_error, 1e-24) << row[3];
      else
        EXPECT_GT(sq_error, 1e-6) << noise_name(noise) << " " << row[3];
      // The noise's sd: 1, or the full fit's residual sd on the file, as the summary says.
      const std::string sd = row[row.size() - 4];
      if (noise == noise_mode::none) {
        the_Data data = read_data_set(file.path());
        const double own = residual_sd(data, reference_fit(data));
        // append_number extends a string it is given, hence the small function around it. It gives
        // the text to be expected in the CSV, so the sd must match in every digit written.
        EXPECT_EQ(sd, [&] { std::string text; append_number(text, own); return text; }());
        char shown[96];
        std::snprintf(shown, sizeof shown, "(sd %g, the residual sd of the full fit)", own);
        EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(sd, "1");
      }
    }
  }

  // A generated design brings no responses of its own, so the combination is refused as a matter
  // of settings, with status 2 and no output.
  sweep_options design = one_seeded_cell("t", 2000, 50, 2, 1);
  design.noise = noise_mode::none;
  const sweep_run refused = sweep(design);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "subsample_study: --noise none fits the data's own responses, which only a data file has: not with "
            "--design\n");
}

// Methods that fit all rows need no second fit when only k changes. The first half shows that
// their estimates are the same bits at two values of k; the second that a sweep which reuses them
// writes the rows a single cell would.
TEST(Sweep, TheMethodsThatDoNotDependOnKAreFittedOnceAndTheirRowsAreThoseOfAFreshFit)
{
  // Every row that fits every row (no minimum k) gives the same bits at any k.
  const the_Data training = test_support::random_data(900, 3, 17);
  const std::vector<double> truth(4, 1.0);
  for (const method_row& row : method_table()) {
    if (!fits_every_row(row)) continue;
    std::vector<std::vector<std::uint64_t>> estimates;
    for (int k : {40, 300}) {
      // The fit gets a pointer to the data, so each run starts from its own copy and cannot see
      // what an earlier one did to it.
      the_Data data = training;
      // A new stream with the same seed for each k, so a difference could come only from k.
      rand_stream stream(3);
      std::ostringstream messages;
      const one_experiment record(row.name, study_sizes{900, 3, 900, k, 1});
      const fit_environment environment{&stream, &messages, seed_source::fixed(5), true};
      estimates.push_back(test_support::bits(record.fit(&data, truth, environment)->estimate));
    }
    EXPECT_EQ(estimates[0], estimates[1]) << row.name;
  }

  // In a k sweep their rows of a later cell, reused from the first, are those of a
  // cell that fits them afresh; so are the rows of the methods fitted around them.
  temp_file folder;
  for (noise_mode noise : {noise_mode::once, noise_mode::each}) {
    auto rows_of = [&](const std::vector<int>& ks, const std::string& name) {
      // The k of 0 is a placeholder and is replaced in the next line.
      sweep_options options = one_seeded_cell("t", 3000, 0, 5, 6);
      options.k = ks;
      options.noise = noise;
      options.methods = method_names();
      options.threads = test_support::threads_or_one(3);
      options.csv_path = folder.directory() + "/" + name + ".csv";
      std::map<std::string, std::vector<std::string>> at_400;
      for (auto& [key, row] : csv_rows_by_cell(options))
        if (row[2] == "400" && row[4] != "SLEV") at_400[key] = row;
      return at_400;
    };
    // In this sweep k = 400 is the second cell, where full can be taken over from the first; in
    // the next it is the first cell and everything is fitted afresh.
    const auto swept = rows_of({100, 400}, "swept");
    const auto alone = rows_of({400}, "alone");
    ASSERT_EQ(swept.size(), 6u * 5u);
    EXPECT_EQ(swept, alone) << noise_name(noise);
  }
}

// Uses predictors with four values each, so a method that cuts by value meets many ties. The tie
// rule decides whether IBOSS takes whole groups of tied rows or exactly k, and the CSV and the
// summary must both tell which happened.
TEST(Sweep, TheRowsEachFitUsedAreInTheCsvAndTheSummarySaysWhereTiesMadeMoreThanK)
{
  // A file whose predictors take four values each: IBOSS's cuts tie.
  std::string text = "y,a,b\n";
  // a runs through 0 to 3 row by row and b changes every fourth row, so the 16 pairs occur 125
  // times each in the 2000 rows.
  for (int i = 0; i < 2000; ++i)
    text += std::to_string(i % 7) + "," + std::to_string(i % 4) + "," + std::to_string((i / 4) % 4) + "\n";
  temp_file file(text);
  sweep_options options;
  options.data.path = file.path();
  options.k = {100};
  options.replications = 3;
  options.seed = 8;
  options.methods = {"full", "new", "uniform", "IBOSS"};
  options.csv_path = file.directory() + "/rows.csv";
  struct rule_case {
    tie_rule ties;
    bool says_more;  // whether the summary says IBOSS fitted more than k
  };
  for (const rule_case& c : {rule_case{tie_rule::all, true}, rule_case{tie_rule::exact, false}}) {
    options.ties = c.ties;
    const sweep_run run = sweep(options);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string csv = read_file(options.csv_path);
    ASSERT_NE(csv.find(",df,rows_used,noise,noise_sd,seed,fit_seed,time_s\r\n"), std::string::npos);
    std::map<std::string, std::set<std::string>> rows_used;
    // Counted from the end, rows_used stands before noise, noise_sd, seed, fit_seed and time_s.
    // The set keeps the distinct values over the three replications.
    for (const std::vector<std::string>& row : csv_rows(csv)) rows_used[row[4]].insert(row[row.size() - 6]);
    // Half of the 2000 rows: full uses its whole training set under either rule.
    EXPECT_EQ(rows_used["full"], std::set<std::string>{"1000"});
    // Four non-empty groups, or, where b's values tie at its cuts so that its tied
    // rows join the groups of a whole, two and no estimate.
    EXPECT_EQ(rows_used["new"], (std::set<std::string>{"2", "4"}));
    EXPECT_EQ(rows_used["uniform"], std::set<std::string>{"100"});
    const bool more = c.ties == tie_rule::all;
    // Both directions in one check: more than 100 rows under the rule that keeps ties, and not
    // more under the exact one, which the next check narrows to 100.
    for (const std::string& used : rows_used["IBOSS"]) EXPECT_EQ(std::stoi(used) > 100, more) << used;
    if (!more) {
      EXPECT_EQ(rows_used["IBOSS"], std::set<std::string>{"100"});
    }
    EXPECT_EQ(run.out.find("# IBOSS fitted ") != std::string::npos, c.says_more) << run.out;
    EXPECT_EQ(run.out.find("# rows fitted where not k (mean over the replications): IBOSS ") != std::string::npos,
              c.says_more)
        << run.out;
    if (c.says_more) {
      EXPECT_NE(run.out.find("rows on average at k = 100: values tie at its cuts"), std::string::npos);
    }
    EXPECT_EQ(run.out.find("uniform 100"), std::string::npos);  // a method that fitted k rows is not named
  }
}

// Passes hand-made fits and message texts to cell_messages and checks the lines it condenses them
// to. Equal lines of a method are merged, and the number is that of replications, not of
// occurrences.
TEST(Sweep, MessagesAreShownOncePerCellMethodAndTextWithTheirCount)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  fit_outcome finite;
  finite.estimate = {1.0, 2.0};
  fit_outcome none = finite;
  // One coefficient that is not finite is enough for a fit to count as failed.
  none.estimate = {nan, 2.0};
  const std::string empty = "new: no estimate: the lower group of x2 is empty\n";
  std::vector<replication_outcome> outcomes(4);
  // The same line twice in one replication counts once, so with the next outcome it makes 2 of 4.
  // new also fails in the last replication without a word, which adds nothing, as it has a line of
  // its own elsewhere.
  outcomes[0] = {{finite, none, finite}, empty + empty + "a line of no method\n"};
  outcomes[1] = {{finite, none, none}, empty};
  outcomes[2] = {{finite, finite, none}, "VDA: no estimate: a reason\n"};
  outcomes[3] = {{finite, none, finite}, ""};
  const std::vector<std::string> said = cell_messages({"full", "new", "VDA"}, outcomes);
  const std::string why = "no finite estimate: the normal equations of its rows are singular, or its sampling "
                          "probabilities cannot be drawn from";
  // A method's own lines stand for its fits; its failures are counted only without them.
  EXPECT_EQ(said, (std::vector<std::string>{
                      "new: no estimate: the lower group of x2 is empty [in 2 of 4 replications]",
                      "VDA: no estimate: a reason [in 1 of 4 replications]",
                      "a line of no method [in 1 of 4 replications]"}));
  // VDA now fails in the second and third replication with no line to explain it, so the general
  // reason appears with the count 2 of 4.
  outcomes[2].messages.clear();
  EXPECT_EQ(cell_messages({"full", "new", "VDA"}, outcomes)[1], "VDA: " + why + " [in 2 of 4 replications]");
  EXPECT_TRUE(cell_messages({"full"}, {outcomes[3]}).empty());
}

// A column of zeros and ones leaves new without a lower group. The study must still finish with
// status 0, show nan for that method, and explain it in one line for the whole cell, not one per
// replication.
TEST(Sweep, NewOnAZeroOneColumnGivesNanAndOneLineNamingTheGroupAndColumn)
{
  std::string text = "y,distance,weekend\n";
  const the_Data design = test_support::random_data(600, 1, 5);
  // weekend is 1 in two of every seven rows, so it has two distinct values and the cuts fall on
  // ties. The distance column is continuous and is not the cause.
  for (int i = 0; i < 600; ++i)
    text += std::to_string(design.y[i]) + "," + std::to_string(design.X.entries[i]) + "," + (i % 7 < 2 ? "1" : "0") +
            "\n";
  temp_file file(text, "flights.csv");
  sweep_options options;
  options.data.path = file.path();
  options.methods = {"full", "new"};
  options.k = {60};
  options.replications = 3;
  options.seed = 2;
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "subsample_study: cell 1 (k = 60): new: no estimate: the lower group of weekend is empty (values tie at "
            "the cuts, and a tied value joins its cut's group whole) [in 3 of 3 replications]\n");
  EXPECT_EQ(summary_rows(run.out).at("60 new")[4], "nan");
  EXPECT_EQ(run.out.find("No averaging data"), std::string::npos);
}

// When the user gave no k, a refusal has to explain where the unsuitable value came from and which
// option changes it. Both cases use the default methods, which include IBOSS.
TEST(Sweep, AKDefaultTooSmallForAMethodIsSaidToComeFromTheRows)
{
  struct default_case {
    std::optional<int> train;
    const char* line;
  };
  // Five rows leave 2 for training, and an eighth of 2 is raised to 1. With --train 20 an eighth
  // is 2.5, rounded down to 2. Both are below the 16 that IBOSS needs, but the advice differs with
  // the origin of the number.
  const default_case cases[] = {
      {std::nullopt,
       "subsample_study: IBOSS needs k ≥ 16 for 8 predictors; k's default is 1 here, an eighth of the 2 rows of a "
       "training set (half the 5 of --rows): give --k, or more --rows\n"},
      {20, "subsample_study: IBOSS needs k ≥ 16 for 8 predictors; k's default is 2 here, an eighth of the 20 rows of "
           "--train: give --k\n"},
  };
  for (const default_case& c : cases) {
    sweep_options options;
    options.data.design = "normal";
    // A given training size of 20 needs more rows than that, hence 50. Otherwise the refusal would
    // be about --train and not about k.
    options.rows = {c.train ? 50 : 5};
    options.train = c.train;
    const sweep_run run = sweep(options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(run.out, "");
  }
}

// Stops a sweep of two cells after the first through its hooks. The status is 1, but the rows of
// the finished cell stay in the CSV and the plot is still attempted for them.
TEST(Sweep, AnInterruptedSweepSaysWhatWasKeptAndPlotsTheFinishedCells)
{
  temp_file folder;
  sweep_options options = one_seeded_cell("normal", 2000, 100, 4, 3);
  options.k = {100, 200};
  options.methods = {"full", "uniform"};
  // One thread runs the replications one after another, so few of the second cell's can slip
  // through before the stop is seen.
  options.threads = 1;
  options.csv_path = folder.directory() + "/rows.csv";
  options.plot_path = folder.directory() + "/mse.png";
  // A plotter that does not exist turns the attempt to plot into a message that can be checked,
  // with or without gnuplot on the machine.
  options.gnuplot = folder.directory() + "/no-such-plotter";
  // Stops once the first cell is done: a slow delivery makes the engine ask in time.
  bool stop = false;
  sweep_hooks hooks = command_line_hooks();
  // The hooks share the local flag by reference, so they must not outlive this test's body. Those
  // not replaced here keep the command line's behaviour.
  hooks.cell_done = [&](const cell_record&) { stop = true; };
  hooks.replication_done = [&] {
    // Four replications would be over before the engine next asks whether to go on. The pause
    // makes the second cell last long enough to be interrupted.
    if (stop) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  hooks.keep_going = [&] { return !stop; };
  std::ostringstream out, err;
  EXPECT_EQ(run_sweep(options, out, err, pinned_clock, hooks), 1);
  EXPECT_EQ(err.str().substr(0, err.str().find('\n')),
            "subsample_study: interrupted: 1 of 2 cells finished, their rows kept in " + options.csv_path);
  EXPECT_NE(err.str().find("subsample_study: the plot was not drawn: "), std::string::npos) << err.str();
  // Four replications of two methods from the first cell; nothing of the unfinished one may be in
  // the file.
  EXPECT_EQ(csv_rows(read_file(options.csv_path)).size(), 4u * 2u);
}

namespace {

// A small seeded study of a family on a generated design.
sweep_options family_cell(model_kind family, noise_mode noise, std::uint32_t seed)
{
  // The k given here is replaced two lines on by a list, so the study has two cells on one design.
  sweep_options options = one_seeded_cell("normal", 3000, 100, 6, seed);
  options.data.predictors = 3;
  options.k = {100, 300};
  options.family = family;
  options.noise = noise;
  options.methods = {"full", "uniform"};
  return options;
}

}  // namespace

// Repeats the thread comparison for the binomial and Poisson families under two noise modes, and
// checks that summary and CSV say which model was fitted.
TEST(Sweep, AFamilysStudyWritesTheSameCsvOnOneAndThreeThreadsAndNamesItsFamily)
{
  temp_file folder;
  for (model_kind family : {model_kind::binomial, model_kind::poisson})
    for (noise_mode noise : {noise_mode::once, noise_mode::each}) {
      const std::string name = std::string(model_of(family).name) + "-" + noise_name(noise);
      SCOPED_TRACE(name);
      sweep_options options = family_cell(family, noise, 8);
      // Changes the shared options and returns the CSV's content, after checking the note about
      // family, link and stopping rule.
      const auto csv_on = [&](int threads) {
        options.threads = threads;
        options.csv_path = folder.directory() + "/" + name + std::to_string(threads) + ".csv";
        const sweep_run run = sweep(options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("# family ") + model_of(family).name + ", link " +
                               model_of(family).link_name + ", every fit by IRLS until |dev - dev_old| / (|dev| + "
                                                             "0.1) < 1e-10, at most 50 iterations\n"),
                  std::string::npos)
            << run.out;
        return read_file(options.csv_path);
      };
      const std::string one = csv_on(1);
      EXPECT_EQ(without_times(csv_on(test_support::threads_or_one(3))), without_times(one));
      // A family study has one column more than a Gaussian one, family, between seed and fit_seed.
      // Positions counted from the end shift by one for everything before it.
      EXPECT_EQ(one.substr(0, one.find("\r\n")).substr(one.find(",df,")),
                ",df,rows_used,noise,noise_sd,seed,family,fit_seed,time_s");
      const std::vector<std::vector<std::string>> rows = csv_rows(one);
      ASSERT_EQ(rows.size(), 2u * 2u * 6u);
      for (const std::vector<std::string>& row : rows) {
        // The four fields are noise, noise_sd, seed and family. The sd is nan, as these families
        // have no separate noise sd.
        EXPECT_EQ(std::vector<std::string>(row.end() - 6, row.end() - 2),
                  (std::vector<std::string>{noise_name(noise), "nan", "8", model_of(family).name}));
        // df stands eighth from the end. Infinite degrees of freedom turn Student's t into the
        // normal distribution.
        EXPECT_EQ(row[row.size() - 8], "inf");  // the normal quantile
      }
      // The family changes the fits: the Gaussian study of the same seed is another.
      sweep_options gaussian = options;
      gaussian.family = model_kind::gaussian;
      gaussian.csv_path = folder.directory() + "/gaussian.csv";
      ASSERT_EQ(sweep(gaussian).status, 0);
      // Field 5 of the first row is the squared error. Equal values would mean that the family
      // reached the labels but not the fit.
      EXPECT_NE(csv_rows(read_file(gaussian.csv_path))[0][5], rows[0][5]);
    }
}

TEST(Sweep, UnderNoiseEachTheIntervalsOfALogisticStudyCoverAtTheirLevel)
{
  // 6000 rows leave 3000 for training, so k = 400 is a small part of them and uniform's subsamples
  // vary well beyond the training sets.
  sweep_options options = one_seeded_cell("normal", 6000, 400, 400, 17);
  options.data.predictors = 2;
  options.family = model_kind::binomial;
  options.noise = noise_mode::each;
  options.methods = {"full", "uniform"};
  options.threads = test_support::threads_or_one(3);
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("# noise each: every replication's training set gets fresh responses from the binomial "
                         "family with the means of the full maximum-likelihood fit, seeded with 17"),
            std::string::npos)
      << run.out;
  expect_intervals_at_their_level(run.out, "400", {"full", "uniform"});
}

// Quantile regression at tau = 0.75: the truth the full fit of all rows, every
// training set's responses its prediction plus resampled residuals of it; the nid
// errors of full and the B-subsample errors of uniform, OSMAC_A and OSMAC_L cover at
// their level.
TEST(Sweep, UnderNoiseEachTheIntervalsOfAQuantileStudyCoverAtTheirLevel)
{
  sweep_options options = one_seeded_cell("normal", 6000, 500, 400, 17);
  options.data.predictors = 2;
  options.family = model_kind::quantile;
  // A tau away from the median, so that the noise has to be shifted to have its tau-quantile at 0
  // and a mix-up with the 0.5 fit would show.
  options.parameters.tau = 0.75;
  options.noise = noise_mode::each;
  options.methods = {"full", "uniform", "OSMAC_A", "OSMAC_L"};
  options.threads = test_support::threads_or_one(3);
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("# noise each: every replication's training set gets fresh responses, the full fit's "
                         "prediction plus a residual of the full fit drawn with replacement (so that the noise's "
                         "tau-quantile is 0), seeded with 17; the truth is the exact quantile regression fit at "
                         "tau = 0.75 of all rows"),
            std::string::npos)
      << run.out;
  // Only the coverage is checked here, not se/sd, so the shared helper with its band for the ratio
  // is not used.
  for (const char* method : {"full", "uniform", "OSMAC_A", "OSMAC_L"}) {
    const std::vector<std::string> row = summary_rows(run.out).at(std::string("500 ") + method);
    const double cover = std::stod(row[row.size() - 2]);
    EXPECT_GE(cover, 0.925) << run.out;
    EXPECT_LE(cover, 0.97) << run.out;
  }
}

// Three classes, their responses drawn afresh from the full fit in each replication:
// every method's intervals of the 2 x 3 coefficients cover near their level (OSMAC's
// sandwich slightly below it, as for the other models), and the CSV names each class's
// coefficients.
TEST(Sweep, UnderNoiseEachTheIntervalsOfAMultinomialStudyCoverAtTheirLevel)
{
  temp_file folder;
  sweep_options options = one_seeded_cell("normal", 20000, 1000, 400, 17);
  // Two predictors and an intercept give three coefficients for each of the two classes other than
  // the base class, six in all.
  options.data.predictors = 2;
  options.family = model_kind::multinomial;
  options.noise = noise_mode::each;
  options.methods = {"full", "uniform", "OSMAC_A", "OSMAC_L"};
  options.threads = test_support::threads_or_one(3);
  options.csv_path = folder.directory() + "/study.csv";
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* method : {"full", "uniform", "OSMAC_A", "OSMAC_L"}) {
    SCOPED_TRACE(method);
    const std::vector<std::string> row = summary_rows(run.out).at(std::string("1000 ") + method);
    const double cover = std::stod(row[row.size() - 2]), ratio = std::stod(row.back());
    EXPECT_GE(cover, 0.925) << run.out;
    EXPECT_LE(cover, 0.97) << run.out;
    EXPECT_GE(ratio, 0.9) << run.out;
    EXPECT_LE(ratio, 1.1) << run.out;
  }
  const std::string csv = read_file(options.csv_path);
  // Columns are named class:coefficient, with classes 1 and 2. The base class 0 has none, as the
  // others are measured against it.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")).substr(0, csv.find(",err_")),
            "rows,train,k,rep,method,sq_error,est_1:0,est_1:1,est_1:2,est_2:0,est_2:1,est_2:2");
}

TEST(Sweep, UnderNoiseNoneAFamilyFitsTheFilesOwnResponsesAndRefusesOnesItCannotFit)
{
  // A 0/1 (or count) response made from the predictors: "full" on a training set of
  // every row refits the data's own responses, so its estimate is the truth up to
  // rounding.
  std::string text = "y,a,b\n";
  // A small linear congruential generator on 64 bits, where unsigned overflow wraps by definition.
  // The data are thus the same on every platform.
  std::uint64_t state = 3;
  for (int i = 0; i < 600; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 24 bits divided by 2^24 give a number in [0, 1), shifted to be centred on 0. b comes
    // from the next 24 bits and y from eight further ones, so no bit is used twice.
    const double a = static_cast<double>(state >> 40) / 16777216.0 - 0.5;
    const double b = static_cast<double>((state >> 16) & 0xffffff) / 16777216.0 - 0.5;
    // The threshold on a byte runs from 38 at a = -0.5 to nearly 218 at a = 0.5, so ones become
    // more likely with a, and both classes occur throughout.
    const int y = ((state >> 8) & 0xff) < 128 + 180 * a ? 1 : 0;
    text += std::to_string(y) + "," + number_text(a) + "," + number_text(b) + "\n";
  }
  temp_file file(text);
  temp_file folder;
  // The 0/1 responses are valid counts too, so one file serves both families.
  for (model_kind family : {model_kind::binomial, model_kind::poisson}) {
    sweep_options options;
    options.data.path = file.path();
    options.train = 600;
    options.k = {60};
    options.replications = 3;
    options.seed = 4;
    options.noise = noise_mode::none;
    options.family = family;
    options.methods = {"full", "uniform"};
    options.csv_path = folder.directory() + "/own.csv";
    const sweep_run run = sweep(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(std::string("# noise none: the data's own responses, not regenerated; the truth is the ") +
                                model_of(family).name + " maximum-likelihood fit of all rows",
                            0),
              0u)
        << run.out;
    for (const std::vector<std::string>& row : csv_rows(read_file(options.csv_path))) {
      if (row[4] == "full") {
        // The fit is iterative and the rows come in another order, so the bound is looser than the
        // 1e-24 used for least squares.
        EXPECT_LT(std::stod(row[5]), 1e-20) << row[3];
      }
    }
  }

  // Responses a family cannot fit stop the study before any output, naming the file,
  // the line and the value.
  struct refusal {
    model_kind family;
    std::string text;
    std::string said;
  };
  const refusal refusals[] = {
      {model_kind::binomial, "y,a\n0,1\n2,3\n1,4\n", ":3: column 'y' (column 1) holds 2, which is not 0 or 1"},
      {model_kind::binomial, "y,a\n1,1\n1,3\n1,4\n", ": every response is 1; a binomial fit needs both classes"},
      {model_kind::poisson, "y,a\n0,1\n-1,3\n2,4\n", ":3: column 'y' (column 1) holds -1, which is below 0"},
      {model_kind::poisson, "y,a\n0,1\n0,3\n0,4\n", ": every response is 0; a Poisson fit needs a count above 0"},
  };
  for (const refusal& c : refusals) {
    temp_file bad(c.text);
    sweep_options options;
    options.data.path = bad.path();
    // Three rows leave one for training, so k must be 1 for the sizes to pass and the responses to
    // be what stops the study.
    options.k = {1};
    options.family = c.family;
    options.methods = {"full"};
    // The noise modes that regenerate the responses must refuse as well, since the truth they
    // start from is a fit to the file's own.
    for (noise_mode noise : noise_modes) {
      options.noise = noise;
      const sweep_run run = sweep(options);
      EXPECT_EQ(run.status, 1) << c.said;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("subsample_study: " + std::string(bad.path()) + c.said, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

// Checks the choice of methods for a family at both entrances: the command line, which also picks
// the default list, and run_sweep, which gets options that never went through the parser.
TEST(Sweep, AFamilyRunsTheMethodsThatFitItAndRefusesTheOthersNamingThose)
{
  // Takes the arguments by value so that it can put the program's name in front. An empty status
  // means that the options were accepted.
  const auto parsed = [](std::vector<const char*> args, sweep_options& options, std::string& err) {
    args.insert(args.begin(), "subsample_study");
    std::ostringstream out, errors;
    const std::optional<int> status = parse_study_options(static_cast<int>(args.size()), args.data(), options, out, errors);
    err = errors.str();
    return status;
  };
  for (model_kind family : {model_kind::binomial, model_kind::poisson}) {
    const char* name = model_of(family).name;
    std::vector<std::string> serving;
    // The expected list is built from the table in its order, so it follows when a method is added
    // or learns a family.
    for (const method_row& row : method_table())
      if (row.in_all && serves(row, family)) serving.push_back(row.name);
    EXPECT_NE(std::find(serving.begin(), serving.end(), "uniform"), serving.end());
    // Without --methods, and with all, the methods that fit the family.
    for (std::vector<const char*> args : {std::vector<const char*>{"--family", name},
                                          std::vector<const char*>{"--methods", "all", "--family", name}}) {
      sweep_options options;
      std::string err;
      EXPECT_EQ(parsed(args, options, err), std::nullopt) << err;
      EXPECT_EQ(options.methods, serving);
      EXPECT_EQ(options.family, family);
    }
    struct bad_case {
      std::vector<const char*> args;
      std::string said;
    };
    const bad_case cases[] = {
        {{"--family", name, "--methods", "full,new"},
         "--methods: new does not fit the " + std::string(name) + " family; the methods that do: " +
             methods_serving(family)},
        {{"--family", name, "--epsilon", "0"}, "--epsilon: 0 is not above 0"},
        {{"--family", name, "--maxit", "0"}, "--maxit: 0 is below 1"},
        {{"--family", "logit"}, "--family: 'logit' is no family (gaussian, binomial, poisson, multinomial, quantile)"},
    };
    for (const bad_case& c : cases) {
      sweep_options options;
      std::string err;
      EXPECT_EQ(parsed(c.args, options, err), 2) << c.said;
      EXPECT_EQ(err.rfind("subsample_study: " + c.said + "\n", 0), 0u) << err;
    }
  }
  // The library refuses the same, worded with the settings' own names.
  sweep_options options = family_cell(model_kind::binomial, noise_mode::once, 1);
  // uniform fits the family and SLEV does not; the message names just the one that is at fault.
  options.methods = {"uniform", "SLEV"};
  const sweep_run run = sweep(options);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "subsample_study: --methods: SLEV does not fit the binomial family; the methods that do: " +
                         methods_serving(model_kind::binomial) + "\n");
}

// The threads share what the data set leaves of the memory limit: as many run as fit
// beside it, and the study says how many (a seeded study fits as the tools fit).
TEST(Sweep, TheThreadsShareWhatTheDataSetLeavesOfTheMemoryLimit)
{
  sweep_options o;
  o.data.design = "normal";
  o.rows = {2000};
  o.methods = {"uniform"};
  o.replications = 2;
  o.seed = 3;
  o.threads = 4;
  // Eight bytes for each of the predictors and the response in 2000 rows.
  const long long data_set = 8LL * 2000 * (default_design_predictors + 1);
  // Takes the sizes the sweep will choose by itself: 1000 training rows, half of 2000, and k =
  // 125, an eighth of them. If these defaults change, the expected text below changes with them.
  const long long a_thread = thread_bytes(2000, 1000, default_design_predictors, 125, o.methods, model_kind::gaussian, false);
  // Room for two and a half threads beside the data, so two of the four asked for can run. The
  // half keeps the result away from the boundary.
  o.memory_limit = data_set + 2 * a_thread + a_thread / 2;
  const sweep_run run = sweep(o);
  // Fewer threads than asked for is a note and not an error.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("the training sets of 4 threads, " + bytes_text(a_thread) +
                         " each, would not fit in what the data set leaves of the memory limit of " +
                         bytes_text(*o.memory_limit) + "; using 2"),
            std::string::npos)
      << run.err;
}

TEST(Sweep, UnderNoiseEachTheRareEventMethodsIntervalsCoverAtTheirLevel)
{
  // 20000 rows of three normal predictors whose ones are about 2 % of the rows.
  std::string text = "y,x1,x2,x3\n";
  splitmix64 draws(29);
  // The Box-Muller formula turns two uniform draws into a normal one; the constant is 2 pi. Taking
  // 1 - u keeps the logarithm away from zero when the draw is 0.
  auto normal = [&draws] { return std::sqrt(-2.0 * std::log(1.0 - draws.uniform())) * std::cos(6.283185307179586 * draws.uniform()); };
  for (int i = 0; i < 20000; ++i) {
    const double a = normal(), b = normal(), c = normal();
    // At predictors of 0 the probability is 1 / (1 + e^4), about 1.8%, and their spread lifts the
    // average to about 2%.
    const double eta = -4.0 + 0.3 * (a + b + c);
    // A row is 1 when a further uniform draw falls below its probability, the logistic function of
    // eta.
    text += (draws.uniform() < 1.0 / (1.0 + std::exp(-eta)) ? "1," : "0,") + std::to_string(a) + "," +
            std::to_string(b) + "," + std::to_string(c) + "\n";
  }
  temp_file file(text, "rare.csv");
  sweep_options options;
  options.data.path = file.path();
  options.data.response = "y";
  // Half of the 20000 rows are for training, about 200 of them ones, so k = 1500 is many times the
  // number of events.
  options.k = {1500};
  options.replications = 800;
  options.seed = 20270103;
  options.family = model_kind::binomial;
  options.noise = noise_mode::each;
  options.methods = {"RARE_A", "RARE_L"};
  options.threads = test_support::threads_or_one(3);
  const sweep_run run = sweep(options);
  ASSERT_EQ(run.status, 0) << run.err;
  expect_intervals_at_their_level(run.out, "1500", {"RARE_A", "RARE_L"});
}

TEST(Sweep, UnderNoiseEachOptimalSubsamplingsPoissonDrawsAndLogOddsFitCoverAtTheirLevel)
{
  // Varies how rows are drawn and how the subsample is fitted. The remaining pair, drawing with
  // replacement and a weighted fit, is not in this list.
  for (const sampling_rule rule : {sampling_rule{subsample_draw::poisson, subsample_likelihood::weighted},
                                   sampling_rule{subsample_draw::replace, subsample_likelihood::logodds},
                                   sampling_rule{subsample_draw::poisson, subsample_likelihood::logodds}}) {
    // k = 400 of 12000 training rows: far fewer draws than rows, so that a row drawn
    // twice, which the log-odds fit counts as two rows, is rare.
    sweep_options options = one_seeded_cell("normal", 24000, 400, 400, 17);
    options.data.predictors = 2;
    options.family = model_kind::binomial;
    options.noise = noise_mode::each;
    options.sampling = rule;
    options.methods = {"OSMAC_A", "OSMAC_L"};
    options.threads = test_support::threads_or_one(3);
    const sweep_run run = sweep(options);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_intervals_at_their_level(run.out, "400", options.methods);
  }
}
