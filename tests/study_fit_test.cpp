/*
 * A whole study is run on generated data and each of its fits is then made again on its own. The
 * sweep writes a CSV and keeps each replication's training rows; every CSV row that carries a fit
 * seed is refitted by run_fit from those rows, and the two sets of coefficients are compared bit
 * for bit. The refit must be given the sweep's own k, family, ties and robust setting, since a
 * difference in any could change the numbers. The cases vary family, noise mode, thread count and
 * whether a seed is set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_line/study_options.h"
#include "estimators/method_table.h"
#include "fit/data_fit.h"
#include "fit/fit_program.h"
#include "io/number_text.h"
#include "models/model_table.h"
#include "numerics/random.h"
#include "study/csv_writer.h"
#include "study/sweep.h"
#include "test_support.h"
#include "rare_ones.h"

// A study's fit of a method in a replication is the fit subsample_fit makes of that
// replication's training rows (--keep-training) with its seed (the CSV's fit_seed).

namespace {

using test_support::temp_file;

std::string read_file(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty text, which gives no records and so fails the
  // callers' size assertions.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A constant, so nothing run_sweep takes from the clock varies between runs, including in the
// cases without a seed.
std::int64_t pinned_clock() { return 1'234'567'890'123LL; }

// A file of n rows of three predictors whose responses the family can fit.
std::string family_data(model_kind family, int n)
{
  // The fixed seed makes the file the same on every call for a given family and n.
  splitmix64 draws(20270103);
  std::string text = "y,a,b,c\n";
  for (int i = 0; i < n; ++i) {
    const double a = 2 * draws.uniform() - 1, b = 2 * draws.uniform() - 1, c = 3 * draws.uniform();
    const double eta = 0.3 + a - 0.5 * b + 0.2 * c;
    double y = 0;
    // Quantile cases match neither test and take the last branch, so their responses are counts
    // too.
    if (family == model_kind::gaussian) {
      y = eta + draws.uniform() - 0.5;
    } else if (family == model_kind::binomial) {
      y = draws.uniform() < 1 / (1 + std::exp(-eta)) ? 1 : 0;
    } else {
      // A Poisson count by its running product of uniforms.
      const double limit = std::exp(-std::exp(eta));
      // Counts the uniforms multiplied before the product falls to exp(-mean) or below, less one.
      // With eta = 0 the limit is about 0.368; uniforms 0.9, 0.5, 0.7 give products 0.9, 0.45,
      // 0.315, so y = 2.
      for (double product = draws.uniform(); product > limit; product *= draws.uniform()) y += 1;
    }
    text += number_text(y) + "," + number_text(a) + "," + number_text(b) + "," + number_text(c) + "\n";
  }
  return text;
}

// A CSV's rows as fields by column name.
std::vector<std::map<std::string, std::string>> csv_records(const std::string& path)
{
  std::istringstream in(read_file(path));
  const auto fields = [](std::string line) {
    // getline splits at the newline alone, so a line ending in CR LF would leave the CR on its
    // last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> out;
    std::istringstream row(line);
    for (std::string f; std::getline(row, f, ',');) out.push_back(f);
    return out;
  };
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> names = fields(line);
  std::vector<std::map<std::string, std::string>> records;
  while (std::getline(in, line)) {
    const std::vector<std::string> values = fields(line);
    std::map<std::string, std::string> record;
    // A row with fewer fields than the header leaves the later columns out of its record, and at()
    // then throws for them. An empty field between commas is kept as "".
    for (std::size_t j = 0; j < names.size() && j < values.size(); ++j) record[names[j]] = values[j];
    records.push_back(record);
  }
  return records;
}

// The bits of a number as either CSV writes it; NaN for "NA".
std::uint64_t number_bits(const std::string& text)
{
  const double value = text == "NA" || text == "nan" ? std::nan("") : std::stod(text);
  // NaNs can differ in their bits, so all are mapped to one pattern and "NA" in one CSV equals
  // "nan" in the other.
  return std::isnan(value) ? 0x7ff8000000000000ULL : test_support::bits(value);
}

struct study_case {
  model_kind family;
  noise_mode noise;
  int threads;
  // False leaves the sweep's seed option at its default.
  bool seeded;
};

class StudyFit : public ::testing::TestWithParam<study_case> {};

TEST_P(StudyFit, EveryReplicationsFitIsSubsampleFitsOnItsTrainingRowsWithItsSeed)
{
  const study_case c = GetParam();
  temp_file folder;
  temp_file data(family_data(c.family, 1200));
  sweep_options options;
  options.data.path = data.path();
  options.k = {150};
  options.replications = 2;
  if (c.seeded) options.seed = 20270103;
  options.noise = c.noise;
  options.family = c.family;
  options.threads = test_support::threads_or_one(c.threads);
  options.methods.clear();
  // Only methods that can fit this family are run, less those that keep_every_one picks out.
  for (const method_row& row : method_table())
    if (serves(row, c.family) && !test_support::keeps_every_one(row)) options.methods.push_back(row.name);
  options.csv_path = folder.directory() + "/study.csv";
  options.keep_training = folder.directory() + "/training";
  std::ostringstream out, err;
  ASSERT_EQ(run_sweep(options, out, err, pinned_clock, command_line_hooks()), 0) << err.str();

  const auto rows = csv_records(options.csv_path);
  // With a single k there is one CSV row for each method in each of the two replications.
  ASSERT_EQ(rows.size(), options.methods.size() * 2);
  int compared = 0;
  for (const auto& row : rows) {
    const std::string& method = row.at("method");
    SCOPED_TRACE(method + " in replication " + row.at("rep"));
    // These rows have no seed to hand to run_fit, so they are checked for an empty fit_seed and
    // not refitted.
    const bool by_class = !c.seeded && c.family == model_kind::gaussian && method_named(method).in_study;
    if (by_class) {
      // data_analysis's methods run their classes on the shared stream.
      EXPECT_EQ(row.at("fit_seed"), "");
      continue;
    }
    ASSERT_NE(row.at("fit_seed"), "");
    fit_options fit;
    // The CSV counts replications from 1 and the path from 0, so rep 1 reads the training rows of
    // index 0.
    fit.data.path = training_rows_path(options.keep_training, 1200, std::stoi(row.at("rep")) - 1);
    fit.methods = {method};
    fit.k = 150;
    fit.seed = static_cast<std::uint32_t>(std::stoul(row.at("fit_seed")));
    fit.threads = c.threads;
    fit.robust = robust_errors_of(options);
    fit.ties = options.ties;
    fit.family = c.family;
    // Each refit writes to this same path, so its coefficients are read before the next turn of
    // the loop.
    fit.csv_path = folder.directory() + "/fit.csv";
    std::ostringstream fit_out, fit_err;
    ASSERT_EQ(run_fit(fit, fit_out, fit_err), 0) << fit_err.str();
    const auto coefficients = csv_records(fit.csv_path);
    // Three predictors and one further coefficient, matched with the study's columns est_0 to
    // est_3.
    ASSERT_EQ(coefficients.size(), 4u);
    for (std::size_t j = 0; j < coefficients.size(); ++j)
      EXPECT_EQ(number_bits(coefficients[j].at("estimate")), number_bits(row.at("est_" + std::to_string(j))))
          << coefficients[j].at("coefficient");
    ++compared;
  }
  // Without this the test would pass even if every row had been skipped.
  EXPECT_GT(compared, 0);
}

std::string case_name(const ::testing::TestParamInfo<study_case>& info)
{
  const study_case& c = info.param;
  // GoogleTest wants unique names of letters, digits and underscores, so the four fields are
  // joined by underscores, ending for instance in "_3_threads_seeded".
  return std::string(model_of(c.family).name) + "_" + noise_name(c.noise) + "_" + std::to_string(c.threads) +
         (c.seeded ? "_threads_seeded" : "_threads_clock");
}

// The unseeded Gaussian case is the only one that can reach the branch for rows without a fit
// seed.
INSTANTIATE_TEST_SUITE_P(
    FamiliesNoisesAndThreads, StudyFit,
    ::testing::Values(study_case{model_kind::gaussian, noise_mode::once, 1, true},
                      study_case{model_kind::gaussian, noise_mode::each, 3, true},
                      study_case{model_kind::gaussian, noise_mode::none, 1, true},
                      study_case{model_kind::gaussian, noise_mode::once, 3, false},
                      study_case{model_kind::binomial, noise_mode::once, 3, true},
                      study_case{model_kind::binomial, noise_mode::each, 1, true},
                      study_case{model_kind::binomial, noise_mode::none, 3, false},
                      study_case{model_kind::poisson, noise_mode::once, 1, false},
                      study_case{model_kind::poisson, noise_mode::each, 3, true},
                      study_case{model_kind::poisson, noise_mode::none, 1, true},
                      study_case{model_kind::quantile, noise_mode::once, 3, true},
                      study_case{model_kind::quantile, noise_mode::each, 1, true}),
    case_name);

}  // namespace
