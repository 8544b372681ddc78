/*
 * Tests the record of data rows behind a subsample fit, from the merging of repeated draws to the
 * CSV file written from it. Most of the checks go through a shared data set with two incomplete
 * rows: a helper builds options, run_fit or fit_methods fits, and the saved file is read back into
 * saved_row values. Saved row numbers start at 1 and count only the 2998 complete rows, so a refit
 * subtracts 1 before indexing the loaded data. Doubles are compared by their bits, which requires
 * the file's text to read back to the exact values.
 */
#include "estimators/drawn_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

#include "estimators/UNIFORM_algorithm.h"
#include "fit/data_fit.h"
#include "fit/fit_program.h"
#include "fit/setting_schema.h"
#include "numerics/least_squares.h"
#include "numerics/sampling.h"
#include "test_support.h"

using test_support::bits;
using test_support::temp_file;

namespace {

// 3000 rows of y, x1, x2, x3 as CSV, the 17th and 905th with a missing value.
std::string data_with_missing_values()
{
  std::istringstream in(test_support::random_data_file_text(3000, 3, 21));
  std::string text = "y,x1,x2,x3\n";
  int line = 0;
  for (std::string row; std::getline(in, row);) {
    std::istringstream fields(row);
    std::string field, joined;
    for (int j = 0; fields >> field; ++j) joined += (j == 0 ? "" : ",") + (j == 1 && (line == 16 || line == 904) ? "NA" : field);
    text += joined + "\n";
    ++line;
  }
  return text;
}

// One line of the saved file. The row number starts at 1, and probability is NaN where the file
// says NA.
struct saved_row {
  std::string method;
  std::int64_t row;
  int multiplicity;
  double probability, weight;
};

// Reads the file back in its own order. Lines end in CR LF and getline removes only the LF, so the
// header is compared with its trailing CR and the last field is cut at it. A row number or
// multiplicity that is not a number makes stoll or stoi throw, which fails the test.
std::vector<saved_row> read_saved_rows(const std::string& path)
{
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "method,row,multiplicity,probability,weight\r");
  std::vector<saved_row> rows;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string method, row, multiplicity, probability, weight;
    std::getline(fields, method, ',');
    std::getline(fields, row, ',');
    std::getline(fields, multiplicity, ',');
    std::getline(fields, probability, ',');
    std::getline(fields, weight, '\r');
    // strtod would turn NA into 0, which would look like a real probability, so NA is mapped to
    // NaN first.
    const double pi = probability == "NA" ? std::nan("") : std::strtod(probability.c_str(), nullptr);
    rows.push_back({method, std::stoll(row), std::stoi(multiplicity), pi, std::strtod(weight.c_str(), nullptr)});
  }
  return rows;
}

// Keeps the file's order, on which the ascending-row check and the refits rely.
std::vector<saved_row> rows_of(const std::vector<saved_row>& rows, const std::string& method)
{
  std::vector<saved_row> of;
  for (const saved_row& row : rows)
    if (row.method == method) of.push_back(row);
  return of;
}

// Puts the saved file in the data file's own temporary folder. Dropping missing values is what
// reduces 3000 rows to 2998.
fit_options saving_options(const temp_file& file, const std::string& saved)
{
  fit_options options;
  options.data.path = file.path();
  options.data.drop_missing = true;
  // The mix covers each kind of record: full and countsketch save no rows, uniform draws without
  // repeats, OSMAC_A and LEV_SHRINK can repeat a row, and IBOSS has rows without a probability.
  options.methods = {"full", "uniform", "OSMAC_A", "LEV_SHRINK", "SLEV", "IBOSS", "countsketch"};
  options.k = 300;
  options.seed = 13;
  options.save_rows_path = file.directory() + "/" + saved;
  return options;
}

struct fit_run {
  int status;
  std::string out, err;
};

fit_run run(const fit_options& options)
{
  std::ostringstream out, err;
  const int status = run_fit(options, out, err, option_of);
  return {status, out.str(), err.str()};
}

// Binary mode keeps the CR LF bytes, so comparing two texts compares the files byte for byte.
std::string file_text(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(DrawnRows, RepeatedDrawsBecomeOneRowWithTheirMultiplicity)
{
  struct draw_case {
    std::vector<std::int64_t> draws;
    std::vector<std::int64_t> rows;
    std::vector<int> multiplicity;
  };
  // Draws are listed in ascending order with repeats adjacent. In the third case row 3 is drawn
  // three times and becomes one entry with multiplicity 3.
  const std::vector<draw_case> cases = {
      {{}, {}, {}},
      {{4}, {4}, {1}},
      {{0, 3, 3, 3, 9}, {0, 3, 9}, {1, 3, 1}},
      {{2, 2, 5, 5}, {2, 5}, {2, 2}},
  };
  for (const draw_case& c : cases) {
    std::vector<double> probability, weight;
    for (std::int64_t row : c.draws) {
      // Both values depend on the row alone, so repeats agree and each row has its own pair: row 3
      // gets 0.5 / 4 = 0.125 and 4 / 0.5 = 8. A merged entry that took a neighbour's value would
      // show.
      probability.push_back(0.5 / static_cast<double>(row + 1));
      weight.push_back(static_cast<double>(row + 1) / 0.5);
    }
    const drawn_rows drawn = drawn_rows_of(c.draws, probability, weight);
    EXPECT_EQ(drawn.rows, c.rows);
    EXPECT_EQ(drawn.multiplicity, c.multiplicity);
    // A fatal check, because the loop below indexes by the expected length.
    ASSERT_EQ(drawn.probability.size(), c.rows.size());
    for (std::size_t j = 0; j < c.rows.size(); ++j) {
      EXPECT_EQ(bits(drawn.probability[j]), bits(0.5 / static_cast<double>(c.rows[j] + 1)));
      EXPECT_EQ(bits(drawn.weight[j]), bits(static_cast<double>(c.rows[j] + 1) / 0.5));
    }
  }
}

TEST(DrawnRows, InMemoryAndStreamedFitsSaveTheSameRowsAndSayWhichMethodsSaveNone)
{
  temp_file file(data_with_missing_values(), "data.csv");
  fit_options options = saving_options(file, "memory.csv");
  const fit_run memory = run(options);
  ASSERT_EQ(memory.status, 0) << memory.err;
  options.stream = true;
  // A second path keeps the first file for the comparison. Once the two are equal, the checks on
  // memory.csv hold for the streamed file too.
  options.save_rows_path = file.directory() + "/streamed.csv";
  const fit_run streamed = run(options);
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  const std::string saved = file_text(file.directory() + "/memory.csv");
  EXPECT_EQ(file_text(options.save_rows_path), saved);

  for (const char* note :
       {"--save-rows: full fits every row; the file holds no rows of it\n",
        "--save-rows: countsketch fits sketch rows it made, not rows of the data; the file holds no rows of it\n",
        "--save-rows: its row numbers count the rows read as data without the 2 rows left out for a missing value\n"}) {
    EXPECT_NE(memory.err.find(note), std::string::npos) << memory.err;
    EXPECT_NE(streamed.err.find(note), std::string::npos) << streamed.err;
  }
  const std::vector<saved_row> rows = read_saved_rows(file.directory() + "/memory.csv");
  // uniform's rows are drawn without replacement, each with probability k / n, unweighted.
  const std::vector<saved_row> uniform = rows_of(rows, "uniform");
  ASSERT_EQ(uniform.size(), 300u);
  for (const saved_row& row : uniform) {
    EXPECT_EQ(row.multiplicity, 1);
    // The denominator is 3000 less the 2 dropped rows.
    EXPECT_EQ(bits(row.probability), bits(300.0 / 2998.0));
    EXPECT_EQ(row.weight, 1.0);
  }
  // The draws with replacement: k draws in all, each weighted by 1/pi.
  for (const char* method : {"OSMAC_A", "LEV_SHRINK"}) {
    const std::vector<saved_row> drawn = rows_of(rows, method);
    int draws = 0;
    for (std::size_t j = 0; j < drawn.size(); ++j) {
      draws += drawn[j].multiplicity;
      // The weight is recomputed from the probability as read from the file, so this also checks
      // that the printed digits lose nothing.
      EXPECT_EQ(bits(drawn[j].weight), bits(1.0 / drawn[j].probability));
      // Strictly rising row numbers mean that no row has two lines; repeats must appear in the
      // multiplicity instead.
      if (j > 0) {
        EXPECT_LT(drawn[j - 1].row, drawn[j].row);
      }
      EXPECT_GE(drawn[j].row, 1);
      EXPECT_LE(drawn[j].row, 2998);
    }
    EXPECT_EQ(draws, 300) << method;
    // With multiplicities adding up to 300, fewer than 300 lines means some row was drawn more
    // than once. Without that, the merging would go unexercised here.
    EXPECT_LT(drawn.size(), 300u) << method << " drew no row twice";
  }
  EXPECT_EQ(rows_of(rows, "SLEV").size(), 300u);
  EXPECT_EQ(rows_of(rows, "IBOSS").size(), 300u);
  // IBOSS's first saved row has NA for its probability, read back as NaN.
  EXPECT_TRUE(std::isnan(rows_of(rows, "IBOSS").front().probability));
}

TEST(DrawnRows, TheSavedRowsRefitUniformAndOsmacAToTheirEstimatesBitForBit)
{
  temp_file file(data_with_missing_values(), "data.csv");
  fit_options options = saving_options(file, "rows.csv");
  options.methods = {"uniform", "OSMAC_A"};
  const named_data named = load_data_set(options.data, 0, data_loading{});
  ASSERT_EQ(named.data.n, 2998);
  const std::vector<method_fit> fits = fit_methods(named.data, options, 300);
  // Two failed fits could agree bit for bit in their NaNs, so the estimates must be finite for the
  // comparisons below to mean anything.
  for (const method_fit& fit : fits) ASSERT_TRUE(std::isfinite(fit.result.estimate.at(1))) << fit.method;
  write_drawn_rows_csv(options.save_rows_path, fits);
  const std::vector<saved_row> rows = read_saved_rows(options.save_rows_path);

  // The refits solve as the fits do, under the rule that drops aliased columns.
  const aliasing_rule rule(true);
  // uniform fits its rows unweighted: the least squares of all of them, as it solves
  // them, is its estimate.
  std::vector<int> uniform_rows;
  // gather_rows takes indices from 0, while the file counts from 1.
  for (const saved_row& row : rows_of(rows, "uniform")) uniform_rows.push_back(static_cast<int>(row.row - 1));
  the_Data kept = gather_rows(named.data, uniform_rows);
  UNIFORM_algorithm refit(&kept, kept.n);
  EXPECT_EQ(bits(refit.fit_first_k()), bits(fits.at(0).result.estimate));

  // OSMAC_A's draws, each row as often as drawn, weighted by its saved 1/pi.
  drawn_sample drawn;
  // A row saved with multiplicity 3 is pushed three times with the same weight, undoing the merge.
  // Rounding depends on the order of summation, so the saved order is kept.
  for (const saved_row& row : rows_of(rows, "OSMAC_A"))
    for (int t = 0; t < row.multiplicity; ++t) {
      drawn.rows.push_back(static_cast<int>(row.row - 1));
      drawn.weights.push_back(row.weight);
    }
  drawn.data = gather_rows(named.data, drawn.rows);
  the_Matrix XtX, gram;
  std::vector<double> Xty;
  EXPECT_EQ(bits(fit_drawn_sample(drawn, true, XtX, Xty, gram)), bits(fits.at(1).result.estimate));
}

TEST(DrawnRows, AnOutputOverTheDataOrTheCsvOrInAMissingFolderIsRefusedBeforeAnyFitNamingIt)
{
  temp_file file(data_with_missing_values(), "data.csv");
  const std::string folder = file.directory();
  struct refusal {
    std::string saved, csv;
    int status;
    std::string message;
  };
  const std::vector<refusal> cases = {
      {folder + "/data.csv", "", 2,
       "subsample_fit: --save-rows " + folder + "/data.csv: the same file as " + folder + "/data.csv, which --data reads"},
      {folder + "/both.csv", folder + "/both.csv", 2,
       "subsample_fit: --save-rows " + folder + "/both.csv: the same file as --csv; give each its own\n"},
      {folder + "/no such folder/rows.csv", "", 1,
       "subsample_fit: cannot write " + folder + "/no such folder/rows.csv: No such file or directory"},
  };
  for (const refusal& c : cases) {
    fit_options options = saving_options(file, "");
    options.save_rows_path = c.saved;
    options.csv_path = c.csv;
    const fit_run fitted = run(options);
    EXPECT_EQ(fitted.status, c.status) << c.saved;
    // rfind from position 0 matches only at the start, so a message may go on after the expected
    // text.
    EXPECT_EQ(fitted.err.rfind(c.message, 0), 0u) << fitted.err;
    EXPECT_EQ(fitted.out, "");
  }
  // The first case names the data file as the output, so its contents must come through the
  // refusals unchanged.
  EXPECT_EQ(file_text(folder + "/data.csv"), data_with_missing_values());
}
