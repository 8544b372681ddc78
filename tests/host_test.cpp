#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "fit/data_fit.h"
#include "fit/fit_program.h"
#include "host/columns.h"
#include "host/fit.h"
#include "host/read.h"
#include "host/settings.h"
#include "host/study.h"
#include "models/model_table.h"
#include "study/sweep.h"
#include "test_support.h"

using test_support::bits;
using test_support::temp_file;

namespace {

std::int64_t pinned_clock() { return 777777777; }

// A clock that advances half a second at every reading.
std::int64_t half_second_steps()
{
  static std::int64_t now = 0;
  return now += 500'000'000;
}

std::vector<std::string> fields_of(const std::string& line)
{
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// The lines of a CSV file without their CRLF ends.
std::vector<std::string> csv_lines(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// A data set whose responses are 0 or 1: whether the normal responses of random_data
// are above 1 (not separable by any predictor).
the_Data binary_data(int n, int p, std::uint64_t seed)
{
  the_Data data = test_support::random_data(n, p, seed);
  for (double& y : data.y) y = y > 1.0 ? 1.0 : 0.0;
  return data;
}

}  // namespace

// The copy of a host's columns and of its rows gives the data set the engine would
// build itself, bit for bit, on one thread or several (each its own range of rows),
// and says which part holds a value that is not finite.
TEST(HostColumns, CopiesColumnsAndRowsIntoTheSameDataSetAndFindsNonFiniteValues)
{
  // Enough values that three threads each take a range.
  const int n = 600'000, p = 4;
  const the_Data source = test_support::random_data(n, p, 3);
  struct bad_value {
    const char* where;
    bool x, y;
  };
  for (const bad_value& bad :
       {bad_value{"none", false, false}, bad_value{"x", true, false}, bad_value{"y", false, true}})
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(bad.where) + " with " + std::to_string(threads) + " threads");
      the_Data data = source;
      // The last row, which the last range copies.
      if (bad.x) data.X.entries[static_cast<std::size_t>(n - 1) * p + 2] = std::numeric_limits<double>::quiet_NaN();
      if (bad.y) data.y[n - 1] = std::numeric_limits<double>::infinity();
      std::vector<std::vector<double>> columns(p, std::vector<double>(n));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < p; ++j) columns[j][i] = data.X.entries[static_cast<std::size_t>(i) * p + j];
      std::vector<const double*> pointers;
      for (const std::vector<double>& column : columns) pointers.push_back(column.data());
      // The columns of the rows, strided, as a row-major array of a host is.
      std::vector<typed_column> strided;
      for (int j = 0; j < p; ++j)
        strided.push_back({reinterpret_cast<const char*>(data.X.entries.data() + j),
                           static_cast<std::ptrdiff_t>(p * sizeof(double)), 'f', 8});

      for (const given_data& given : {data_of_columns(pointers, n, data.y.data(), threads),
                                      data_of_rows(data.X.entries.data(), n, p, data.y.data(), threads),
                                      data_of_typed_columns(strided, n, data.y.data(), threads)}) {
        EXPECT_EQ(given.data.n, n);
        EXPECT_EQ(given.data.p, p);
        EXPECT_EQ(bits(given.data.X.entries), bits(data.X.entries));
        EXPECT_EQ(bits(given.data.y), bits(data.y));
        EXPECT_EQ(given.finite_x, !bad.x);
        EXPECT_EQ(given.finite_y, !bad.y);
        EXPECT_EQ(finite_predictors(given.data), !bad.x);
        EXPECT_EQ(finite_responses(given.data), !bad.y);
        EXPECT_EQ(finite_doubles(given.data.X.entries.data(), given.data.X.entries.size(), threads), !bad.x);
        EXPECT_EQ(non_finite_problem(given), bad.x   ? "NA/NaN/Inf in the predictors"
                                             : bad.y ? "NA/NaN/Inf in the response"
                                                     : "");
      }
    }
}

// Columns of every readable type are converted to the same doubles.
TEST(HostColumns, ColumnsOfEveryTypeGiveTheSameDoubles)
{
  const std::vector<double> expected{3.0, -2.0, 0.0, 1.0};
  const std::int8_t i8[] = {3, -2, 0, 1};
  const std::int32_t i32[] = {3, -2, 0, 1};
  const std::int64_t i64[] = {3, -2, 0, 1};
  const float f32[] = {3.0f, -2.0f, 0.0f, 1.0f};
  const std::uint16_t u16[] = {3, 65534, 0, 1};  // unsigned: 65534 stays 65534
  const bool b[] = {true, false, false, true};
  struct typed_case {
    typed_column column;
    std::vector<double> values;
  };
  const auto of = [](const auto* first) {
    return typed_column{reinterpret_cast<const char*>(first), sizeof *first, 'x', static_cast<int>(sizeof *first)};
  };
  std::vector<typed_case> cases{{of(i8), expected}, {of(i32), expected}, {of(i64), expected}, {of(f32), expected},
                                {of(u16), {3.0, 65534.0, 0.0, 1.0}}, {of(b), {1.0, 0.0, 0.0, 1.0}}};
  const char kinds[] = {'i', 'i', 'i', 'f', 'u', 'b'};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    cases[c].column.kind = kinds[c];
    ASSERT_TRUE(readable_type(cases[c].column.kind, cases[c].column.size));
    bool finite = false;
    EXPECT_EQ(doubles_of_column(cases[c].column, 4, finite), cases[c].values) << c;
    EXPECT_TRUE(finite);
    const given_data given = data_of_typed_columns({cases[c].column}, 4, expected.data(), 1);
    EXPECT_EQ(given.data.X.entries, cases[c].values) << c;
  }
  EXPECT_FALSE(readable_type('f', 2));
  EXPECT_FALSE(readable_type('U', 4));
}

// The numbers a host hands over are checked as the command line checks its options,
// in its words, the setting in braces.
TEST(HostSettings, WholeNumbersAreCheckedAgainstTheCommandLinesRanges)
{
  const struct {
    const char* name;
    double value;
    const char* problem;
  } cases[] = {
      {"k", 1, ""},
      {"k", 0, "{k}: 0 is below 1"},
      {"reps", 2.5, "{reps}: 2.5 is not a whole number"},
      {"threads", std::numeric_limits<double>::quiet_NaN(), "{threads}: nan is not a whole number"},
      {"rows", 2147483648.0, "{rows}: 2147483648 is above 2147483647"},
      {"seed", 0, ""},
      {"seed", -1, "{seed}: -1 is below 0"},
      {"seed", 4294967295.0, ""},
      {"seed", 4294967296.0, "{seed}: 4294967296 is above 4294967295"},
      {"memory_limit", 0, "{memory_limit}: 0 is below 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_number_problem(c.name, c.value), c.problem) << c.name << " " << c.value;
  EXPECT_FALSE(range_of("level").has_value());
  EXPECT_EQ(host_words("{k}: 0 is below 1"), "k: 0 is below 1");
}

// The options of a study under their names become the sweep's options; a value of the
// wrong kind, outside its range, of no setting or of no family is refused by name.
TEST(HostStudyOptions, NamedSettingsBecomeTheSweepsOptionsOrAProblemNamingThem)
{
  sweep_options o;
  const host_settings good{{"design", std::vector<std::string>{"t"}},
                           {"rows", std::vector<double>{3000, 6000}},
                           {"predictors", std::vector<double>{3}},
                           {"k", std::vector<double>{100, 200}},
                           {"reps", std::vector<double>{4}},
                           {"seed", std::vector<double>{4294967295.0}},
                           {"errors", std::vector<std::string>{"robust"}},
                           {"noise", std::vector<std::string>{"each"}},
                           {"ties", std::vector<std::string>{"exact"}},
                           {"family", std::vector<std::string>{"binomial"}},
                           {"maxit", std::vector<double>{7}},
                           {"threads", std::vector<double>{1}}};
  ASSERT_EQ(study_options_of(good, o), "");
  EXPECT_EQ(o.data.design, "t");
  EXPECT_EQ(o.rows, (std::vector<int>{3000, 6000}));
  EXPECT_EQ(o.data.predictors, 3);
  EXPECT_EQ(o.k, (std::vector<int>{100, 200}));
  EXPECT_EQ(o.replications, 4);
  EXPECT_EQ(o.seed, 4294967295u);
  EXPECT_TRUE(o.robust);
  EXPECT_EQ(o.noise, noise_mode::each);
  EXPECT_EQ(o.ties, tie_rule::exact);
  EXPECT_EQ(o.family, model_kind::binomial);
  EXPECT_EQ(o.irls.max_iterations, 7);
  EXPECT_EQ(o.threads, 1);
  // Under a family, no methods stand for those that fit it.
  std::string problem;
  EXPECT_EQ(o.methods, resolve_methods({"all"}, problem, model_kind::binomial));

  sweep_options file;
  ASSERT_EQ(study_options_of({{"file", std::vector<std::string>{"f.csv"}},
                              {"separator", std::vector<std::string>{"semicolon"}},
                              {"decimal", std::vector<std::string>{"comma"}},
                              {"header", false},
                              {"missing", std::vector<std::string>{"drop"}},
                              {"use", std::vector<std::string>{"b", "3"}}},
                             file),
            "");
  EXPECT_EQ(file.data.path, "f.csv");
  EXPECT_EQ(file.data.separator, ';');
  EXPECT_EQ(file.data.decimal, ',');
  EXPECT_EQ(file.data.header, false);
  EXPECT_TRUE(file.data.drop_missing);
  EXPECT_EQ(file.data.use, (std::vector<std::string>{"b", "3"}));
  EXPECT_EQ(file.threads, default_study_threads());

  const struct {
    host_setting setting;
    const char* problem;
  } refused[] = {
      {{"k", std::vector<double>{100, 0}}, "{k}: 0 is below 1"},
      {{"reps", std::vector<std::string>{"4"}}, "{reps} takes one number"},
      {{"reps", std::vector<double>{4, 5}}, "{reps} takes one number"},
      {{"seed", std::vector<double>{-1}}, "{seed}: -1 is below 0"},
      {{"noise", std::vector<std::string>{"fresh"}}, "{noise}: 'fresh' is none of once, each, none"},
      {{"separator", std::vector<std::string>{"pipe"}},
       "{separator}: 'pipe' is none of comma, tab, semicolon, whitespace"},
      {{"header", std::vector<double>{1}}, "{header} takes true or false"},
      {{"bogus", true}, "'bogus' is no setting of the study"},
      {{"family", std::vector<std::string>{"gamma"}}, "{family}: 'gamma' is no family (gaussian, binomial, poisson, multinomial, quantile)"},
  };
  for (const auto& r : refused) {
    sweep_options options;
    EXPECT_EQ(study_options_of({r.setting}, options), r.problem) << r.setting.name;
  }
}

// A host's fit is subsample_fit's: the same estimate and standard errors, bit for bit,
// and the same printed block but for the time, for each family's methods.
TEST(HostFit, FitsAsTheProgramDoesWithTheSameBitsAndBlock)
{
  const struct {
    const char* method;
    model_kind family;
    const char* family_name;
    double tau = 0.5;
  } cases[] = {
      {"OSMAC_A", model_kind::gaussian, "gaussian"},
      {"IBOSS", model_kind::gaussian, "gaussian"},
      {"full", model_kind::binomial, "binomial"},
      {"OSMAC_L", model_kind::quantile, "quantile", 0.75},
  };
  const int n = 4000, p = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const the_Data data =
        c.family == model_kind::binomial ? binary_data(n, p, 11) : test_support::random_data(n, p, 11);
    temp_file file;
    data.writeFile(file.path());
    temp_file csv("", "fits.csv");
    fit_options o;
    o.data.path = file.path();
    o.methods = {c.method};
    o.k = 600;
    o.seed = 42;
    o.threads = 2;
    o.family = c.family;
    o.parameters.tau = c.tau;
    o.csv_path = csv.path();
    std::ostringstream out, err;
    ASSERT_EQ(run_fit(o, out, err, {}, pinned_clock), 0) << err.str();

    host_fit_settings s;
    s.method = c.method;
    s.k = 600;
    s.seed = 42;
    s.threads = 2;
    s.family = c.family_name;
    s.tau = c.tau;
    const host_fit_result fit = host_fit(data, s);
    ASSERT_EQ(fit.refused, "");
    ASSERT_EQ(fit.estimate.size(), static_cast<std::size_t>(p + 1));

    // The program's CSV: method,k,rows,seconds,coefficient,estimate,std_error,...
    const std::vector<std::string> lines = csv_lines(csv.path());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(p + 2));
    for (int j = 0; j <= p; ++j) {
      const std::vector<std::string> fields = fields_of(lines[j + 1]);
      EXPECT_EQ(fields[4], fit.coefficient_names[j]);
      EXPECT_EQ(bits(number(fields[5])), bits(fit.estimate[j])) << j;
      EXPECT_EQ(bits(number(fields[6])), bits(fit.se[j])) << j;
      EXPECT_EQ(bits(number(fields[6])), bits(std::sqrt(fit.covariance[j * (p + 2)]))) << j;
    }
    EXPECT_TRUE(fit.has_covariance);
    EXPECT_EQ(fit.rows, n);
    EXPECT_EQ(fit.glm.has_value(), fitted_by_irls(model_of(c.family)));

    // The block without its first line, whose time differs from run to run.
    const auto after_heading = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
    const std::string printed = out.str();
    const std::size_t block = printed.find(std::string(c.method) + ": ");
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(after_heading(printed.substr(block)), after_heading(fit.printed));
    EXPECT_EQ(printed.substr(block, printed.find(" s\n", block) - block).substr(0, 20), fit.printed.substr(0, 20));
  }
}

// A fit's settings are refused in the command line's words, the method argument named
// as the host's; values that are not finite are refused before any fit.
TEST(HostFit, RefusesBadSettingsAndValuesThatAreNotFinite)
{
  const the_Data data = test_support::random_data(2000, 2, 5);
  const auto refused = [&data](host_fit_settings s) { return host_fit(data, s).refused; };
  host_fit_settings s;
  s.k = 0;
  EXPECT_EQ(refused(s), "k: 0 is below 1");
  s = {};
  s.k = 2500;
  EXPECT_EQ(refused(s), "k 2500 is more than the 2000 rows of the data set");
  s = {};
  s.seed = 4294967296.0;
  EXPECT_EQ(refused(s), "seed: 4294967296 is above 4294967295");
  s = {};
  s.method = "all";
  EXPECT_EQ(refused(s), "method: 'all' names several methods; fit them one at a time");
  s = {};
  s.family = "gamma";
  EXPECT_EQ(refused(s), "family: 'gamma' is no family (gaussian, binomial, poisson, multinomial, quantile)");
  s = {};
  s.method = "OSMAC_L";
  s.family = "quantile";
  s.tau = 1.5;
  EXPECT_EQ(refused(s), "tau: 1.5 is not between 0 and 1");
  s.tau = 0.5;
  s.subsamples = 1;
  EXPECT_EQ(refused(s), "subsamples: 1 is below 2");
  s = {};
  s.method = "IBOSS";
  s.family = "binomial";
  EXPECT_NE(refused(s).find("method: IBOSS does not fit the binomial family"), std::string::npos) << refused(s);

  EXPECT_EQ(host_fit(data, {}, std::vector<double>(3, 0.0)).refused,
            "offset holds 3 values for the 2000 rows of the data set");
  std::vector<double> offset(2000, 0.0);
  offset[5] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(host_fit(data, {}, offset).refused, "NA/NaN/Inf in the offset");

  std::vector<double> x(2000, 1.0), y(2000, 0.0);
  for (int i = 0; i < 2000; ++i) x[i] = i;
  y[1999] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(host_fit_columns({x.data()}, 2000, y.data(), {}).refused, "NA/NaN/Inf in the response");

  // Responses the family cannot fit, for every host: one out of range, or all of one class.
  s = {};
  s.family = "binomial";
  y.assign(2000, 0.0);
  y[3] = 2;
  EXPECT_EQ(host_fit_columns({x.data()}, 2000, y.data(), s).refused,
            "row 4's response is 2, which " + std::string(find_model("binomial")->response_problem(2)));
  y[3] = 0;
  EXPECT_EQ(host_fit_columns({x.data()}, 2000, y.data(), s).refused.rfind("the responses: ", 0), 0u);
  s.family = "poisson";
  y[3] = -1;
  EXPECT_EQ(host_fit_columns({x.data()}, 2000, y.data(), s).refused.rfind("row 4's response is -1, which ", 0), 0u);
}

// The rows a weighted method drew, refitted with its weights, give its own estimate and
// covariance bit for bit, under least squares and under IRLS; too few rows are refused.
TEST(HostFit, TheRowsOfAWeightedDrawRefittedWithItsWeightsGiveItsFit)
{
  for (const char* family : {"gaussian", "binomial"}) {
    const the_Data data = std::string(family) == "gaussian" ? test_support::random_data(3000, 3, 5)
                                                            : binary_data(3000, 3, 5);
    std::vector<std::vector<double>> columns(3, std::vector<double>(3000));
    for (int i = 0; i < 3000; ++i)
      for (int j = 0; j < 3; ++j) columns[j][i] = data.X.entries[static_cast<std::size_t>(i) * 3 + j];
    const std::vector<const double*> given{columns[0].data(), columns[1].data(), columns[2].data()};
    host_fit_settings s;
    s.method = "OSMAC_A";
    s.k = 400;
    s.seed = 11;
    s.threads = 2;
    s.family = family;
    const host_fit_result drawn = host_fit_columns(given, 3000, data.y.data(), s);
    ASSERT_TRUE(drawn.refused.empty()) << drawn.refused;
    ASSERT_EQ(drawn.rows_drawn.size(), 400u);
    std::vector<std::int64_t> rows;
    for (std::int64_t row : drawn.rows_drawn) rows.push_back(row - 1);
    const host_fit_result refit = host_fit_drawn(given, 3000, data.y.data(), rows, drawn.weights, s);
    ASSERT_TRUE(refit.refused.empty()) << refit.refused;
    EXPECT_EQ(refit.estimate, drawn.estimate) << family;
    EXPECT_EQ(refit.covariance, drawn.covariance) << family;
    EXPECT_EQ(refit.rows_drawn, drawn.rows_drawn) << family;
    EXPECT_EQ(refit.rows_used, 400) << family;
  }
  const std::vector<double> x(10, 1.0), y(10, 0.0);
  EXPECT_EQ(host_fit_drawn({x.data()}, 10, y.data(), {0, 1}, {1.0, 1.0}, {}).refused,
            "rows: 2 rows cannot fit 2 coefficients; give more than 2");
}

// keep_going stops a fit by IRLS between its steps and says so; a hook that always
// says yes changes no bit.
TEST(HostFit, KeepGoingStopsAFitBetweenItsStepsAndChangesNothingOtherwise)
{
  const the_Data data = binary_data(3000, 3, 9);
  host_fit_settings s;
  s.method = "full";
  s.family = "binomial";
  s.seed = 1;
  const host_fit_result plain = host_fit(data, s);
  ASSERT_EQ(plain.refused, "");
  ASSERT_GT(plain.glm->iterations, 2);

  int asked = 0;
  s.keep_going = [&asked] { return ++asked < 100; };
  const host_fit_result asking = host_fit(data, s);
  EXPECT_EQ(bits(asking.estimate), bits(plain.estimate));
  EXPECT_EQ(bits(asking.se), bits(plain.se));
  // Once before the method, and before each step of IRLS (and of the null model's).
  EXPECT_GE(asked, 1 + plain.glm->iterations);

  asked = 0;
  s.keep_going = [&asked] { return ++asked < 3; };
  const host_fit_result stopped = host_fit(data, s);
  EXPECT_TRUE(stopped.interrupted);
  EXPECT_EQ(stopped.refused, "interrupted");
  EXPECT_EQ(asked, 3);
}

// A host's study gives the rows of the program's --csv file, bit for bit but for the
// times; its messages carry no program name; the progress hears every cell's
// replications; and the summary of the rows is the study's own.
TEST(HostStudy, RowsAreTheCsvFilesAndTheirSummaryTheStudys)
{
  sweep_options o;
  const host_settings settings{{"design", std::vector<std::string>{"t"}},
                               {"rows", std::vector<double>{3000}},
                               {"predictors", std::vector<double>{3}},
                               {"k", std::vector<double>{100, 200}},
                               {"reps", std::vector<double>{4}},
                               {"seed", std::vector<double>{5}},
                               {"methods", std::vector<std::string>{"full", "uniform", "OSMAC_A", "new"}},
                               {"threads", std::vector<double>{static_cast<double>(test_support::threads_or_one(2))}}};
  ASSERT_EQ(study_options_of(settings, o), "");

  temp_file csv("", "rows.csv");
  sweep_options program = o;
  program.csv_path = csv.path();
  std::ostringstream out, err;
  std::vector<method_summary> printed;
  sweep_hooks sweep;
  sweep.cell_done = [&printed](const cell_record& cell) {
    printed.insert(printed.end(), cell.summaries.begin(), cell.summaries.end());
  };
  ASSERT_EQ(run_sweep(program, out, err, pinned_clock, sweep), 0) << err.str();

  std::vector<std::pair<int, int>> heard;
  host_study_hooks hooks;
  hooks.seed_clock = pinned_clock;
  hooks.clock = half_second_steps;
  hooks.progress = [&heard](int done, int total) { heard.emplace_back(done, total); };
  const host_study_result study = host_study(o, std::nullopt, hooks);
  ASSERT_EQ(study.status, 0) << study.messages;
  EXPECT_EQ(study.total_replications, 8);
  EXPECT_EQ(study.predictor_names, (std::vector<std::string>{"x1", "x2", "x3"}));
  ASSERT_FALSE(heard.empty());
  for (const auto& [done, total] : heard) {
    EXPECT_EQ(total, 8);
    EXPECT_LE(done, total);
  }
  EXPECT_EQ(study.messages.find("subsample_study: "), std::string::npos) << study.messages;

  const std::vector<std::string> lines = csv_lines(csv.path());
  const study_rows& rows = study.rows;
  std::string header;
  for (const std::string& name : rows.column_names()) header += (header.empty() ? "" : ",") + name;
  ASSERT_EQ(lines.front(), header);
  ASSERT_EQ(lines.size(), rows.size() + 1);
  const std::size_t coefficients = rows.err.size();
  ASSERT_EQ(coefficients, 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> f = fields_of(lines[i + 1]);
    SCOPED_TRACE(lines[i + 1]);
    EXPECT_EQ(f[0], std::to_string(rows.rows[i]));
    EXPECT_EQ(f[1], std::to_string(rows.train[i]));
    EXPECT_EQ(f[2], std::to_string(rows.k[i]));
    EXPECT_EQ(f[3], std::to_string(rows.rep[i]));
    EXPECT_EQ(f[4], rows.method[i]);
    EXPECT_EQ(bits(number(f[5])), bits(rows.sq_error[i]));
    for (std::size_t j = 0; j < coefficients; ++j) {
      EXPECT_EQ(bits(number(f[6 + j])), bits(rows.est[j][i]));
      EXPECT_EQ(bits(number(f[6 + coefficients + j])), bits(rows.err[j][i]));
      const double se = number(f[6 + 2 * coefficients + j]);
      EXPECT_TRUE(bits(se) == bits(rows.se[j][i]) || (std::isnan(se) && std::isnan(rows.se[j][i])));
    }
    EXPECT_EQ(bits(number(f[6 + 3 * coefficients])), bits(rows.df[i]));
    EXPECT_EQ(f[7 + 3 * coefficients], std::to_string(rows.rows_used[i]));
    EXPECT_EQ(f[8 + 3 * coefficients], rows.noise);
    EXPECT_EQ(bits(number(f[9 + 3 * coefficients])), bits(rows.noise_sd));
    EXPECT_EQ(f[10 + 3 * coefficients], "5");
    EXPECT_EQ(number(f[11 + 3 * coefficients]), rows.fit_seed[i]);
  }

  // The summary of the rows, whose errors are estimate - truth: the figures of the
  // study's own summary, exactly where they are sums of the same terms.
  const std::vector<method_summary> summaries = summarise_rows(rows, o.level);
  ASSERT_EQ(summaries.size(), printed.size());
  for (std::size_t s = 0; s < summaries.size(); ++s) {
    SCOPED_TRACE(printed[s].method + " k " + std::to_string(printed[s].cell.k));
    EXPECT_EQ(summaries[s].method, printed[s].method);
    EXPECT_EQ(summaries[s].cell.k, printed[s].cell.k);
    EXPECT_EQ(summaries[s].replications, printed[s].replications);
    EXPECT_EQ(bits(summaries[s].mse), bits(printed[s].mse));
    EXPECT_EQ(bits(summaries[s].mean_rows), bits(printed[s].mean_rows));
    EXPECT_NEAR(summaries[s].se_over_sd, printed[s].se_over_sd, 1e-12);
  }
  const summary_table table = summary_table_of(summaries, o.level);
  EXPECT_EQ(table.coverage_name, coverage_column(o.level));
  EXPECT_EQ(bits(table.mse_x1000.front()), bits(1000.0 * summaries.front().mse));
}

// keep_going stops a host's study between replications, with status 1 and the words of
// the command line; a data set of the host's with a value that is not finite is refused.
// A host's own rows are studied whatever the file the options would otherwise name:
// nothing looks for it, not even to ask whether it would fit in memory.
TEST(HostStudy, AHostsOwnRowsNeedNoDataFile)
{
  sweep_options o;
  ASSERT_EQ(study_options_of({{"reps", std::vector<double>{2}}, {"seed", std::vector<double>{3}},
                              {"memory_limit", std::vector<double>{1e9}}, {"threads", std::vector<double>{1}}},
                             o),
            "");
  o.data.path = "no such folder/data.txt";
  const host_study_result study = host_study(o, test_support::random_data(2000, 2, 1));
  EXPECT_EQ(study.status, 0) << study.messages;
  EXPECT_EQ(study.rows.size(), 2u * o.methods.size());
  EXPECT_TRUE(study.predictor_names.empty());  // the host names its own columns
}

TEST(HostStudy, StopsWhenKeepGoingSaysNoAndRefusesValuesThatAreNotFinite)
{
  sweep_options o;
  ASSERT_EQ(study_options_of({{"design", std::vector<std::string>{"t"}},
                              {"rows", std::vector<double>{3000}},
                              {"k", std::vector<double>{100, 200}},
                              {"reps", std::vector<double>{6}},
                              {"seed", std::vector<double>{5}},
                              {"threads", std::vector<double>{1}}},
                             o),
            "");
  // Stops at the first progress call: a slow delivery makes the engine ask in time.
  bool stop = false;
  host_study_hooks hooks;
  hooks.clock = half_second_steps;
  hooks.progress = [&stop](int, int) {
    stop = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  hooks.keep_going = [&stop] { return !stop; };
  const host_study_result stopped = host_study(o, std::nullopt, hooks);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.messages.rfind("interrupted: 0 of 2 cells finished", 0), 0u) << stopped.messages;

  the_Data data = test_support::random_data(2000, 2, 1);
  data.y[7] = std::numeric_limits<double>::quiet_NaN();
  sweep_options given;
  ASSERT_EQ(study_options_of({{"reps", std::vector<double>{2}}}, given), "");
  const host_study_result refused = host_study(given, data);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.messages, "NA/NaN/Inf in the response");
  data.y.assign(data.y.size(), 3.0);
  sweep_options binomial;
  ASSERT_EQ(study_options_of({{"reps", std::vector<double>{2}}, {"family", std::vector<std::string>{"binomial"}}},
                             binomial),
            "");
  const host_study_result classes = host_study(binomial, data);
  EXPECT_EQ(classes.status, 2);
  EXPECT_EQ(classes.messages.rfind("row 1's response is 3, which ", 0), 0u) << classes.messages;
  const host_study_result twice = host_study(o, std::move(data));
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.messages, "give the data once: as the host's data or as design");
}

// The engine's reader for a host: the columns chosen by name, a row with a missing
// value left out when asked, a bad setting or file said in one line.
TEST(HostRead, ReadsTheColumnsChosenAndSaysWhatIsWrong)
{
  temp_file file("a,b,c\n1,2,3\n4,NA,6\n7,8,9\n2,5,1\n3,3,0\n", "data.csv");
  const host_read_result read = host_read(file.path(), {{"response", std::vector<std::string>{"b"}},
                                                        {"missing", std::vector<std::string>{"drop"}}},
                                          2);
  ASSERT_EQ(read.status, 0) << read.problem;
  EXPECT_EQ(read.data.response_name, "b");
  EXPECT_EQ(read.data.predictor_names, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(read.data.dropped_rows, 1);
  EXPECT_EQ(read.data.data.y, (std::vector<double>{2, 8, 5, 3}));
  EXPECT_EQ(read.data.data.X.entries, (std::vector<double>{1, 3, 7, 9, 2, 1, 3, 0}));

  const host_read_result bad = host_read(file.path(), {{"separator", std::vector<std::string>{"pipe"}}}, 1);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.problem, "{separator}: 'pipe' is none of comma, tab, semicolon, whitespace");
  const host_read_result missing = host_read(file.path(), {}, 1);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.problem.find("data.csv"), std::string::npos) << missing.problem;
  const host_read_result absent = host_read(file.directory() + "/none.csv", {}, 1);
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.problem.find("none.csv"), std::string::npos) << absent.problem;
}
