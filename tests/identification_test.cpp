#include "fit/identification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fit/data_fit.h"
#include "numerics/random.h"
#include "study/summary.h"
#include "test_support.h"

namespace {

// n rows of a normal column x and a dummy d set on `level` rows, y from the logistic
// model -1 + 0.8 x - 0.3 d; then the rows of `zero` set to y = 0.
the_Data logistic_rows(int n, const std::vector<int>& level, const std::vector<int>& zero = {})
{
  the_Data data = test_support::logistic_level_rows(n, level, {-1.0, 0.8, -0.3}, 5);
  for (int i : zero) data.y[i] = 0.0;
  return data;
}

method_fit binomial_fit(const the_Data& data, const std::string& method, int k, std::uint32_t seed = 1)
{
  fit_options o;
  o.methods = {method};
  o.family = model_kind::binomial;
  o.seed = seed;
  return fit_methods(data, o, k, wall_clock_ns, monotonic_clock_ns, {"x", "d"}).front();
}

struct identification_case {
  const char* name;
  the_Data data;
  const char* method;
  int k;
  const char* failure;        // "" for a fit its rows identify
  std::vector<int> infinite;  // the sign of each coefficient not identified, 0 for an identified one
  const char* words;          // in the problem or the separation line
};

std::vector<identification_case> cases()
{
  std::vector<int> level, rare;
  for (int i = 0; i < 4000; i += 40) level.push_back(i);  // 100 rows, all 0
  std::vector<identification_case> table;
  table.push_back({"a full fit its rows identify", logistic_rows(2000, {3, 9, 40, 41, 77, 300, 301, 302}), "full",
                   2000, "", {0, 0, 0}, ""});
  // A factor's level whose 100 rows are all 0: its coefficient is -Inf, no error.
  table.push_back({"a level of one class in the full data", logistic_rows(4000, level, level), "full", 4000,
                   "separation", {0, 0, -1}, "by d (-Inf)"});
  // A rare dummy (5 of 4000 rows) whose rows are all 0; the uniform draws of 2000 hold
  // some of them: quasi-separation of the sample.
  table.push_back({"a rare dummy of one class in a sample", logistic_rows(4000, {10, 1000, 2000, 3000, 3999},
                                                                           {10, 1000, 2000, 3000, 3999}),
                   "uniform", 2000, "separation", {0, 0, -1}, "not identified: d"});
  // The level of one class in LCC's kept rows, whose estimate adds its pilot's: the
  // pilot, separated by it too, scores without it, so that its rows are kept.
  table.push_back({"a level of one class in LCC's kept rows", logistic_rows(4000, level, level), "LCC", 1000,
                   "separation", {0, 0, -1}, "by d (-Inf)"});
  // A level of both classes: a pilot without the rule above, its probabilities on the
  // level near 0, would keep only its 1s (as LCC did at this seed).
  table.push_back({"a level of both classes in LCC's kept rows", logistic_rows(4000, level), "LCC", 1000, "",
                   {0, 0, 0}, ""});
  // 4000 rows of which 4 are 1: a draw of 50 holds no 1.
  {
    the_Data d = logistic_rows(4000, {});
    for (int i = 0; i < d.n; ++i) d.y[i] = i % 1000 == 0 ? 1.0 : 0.0;
    table.push_back({"a one-class sample", std::move(d), "uniform", 50, "one class", {}, "the 50 rows drawn hold no 1"});
  }
  // y = 1 exactly where x > 0: complete separation of the full data.
  {
    the_Data d = logistic_rows(500, {});
    for (int i = 0; i < d.n; ++i) d.y[i] = d.X.entries[static_cast<std::size_t>(i) * 2] > 0.0 ? 1.0 : 0.0;
    table.push_back({"complete separation", std::move(d), "full", 500, "complete separation", {},
                     "the 500 rows are completely separated by x (+Inf)"});
  }
  // y = 1 where x > 0.5, overlap below: quasi-separation of the full data by x; the
  // intercept is that of the rows at or below 0.5, the fit without x.
  {
    the_Data d = logistic_rows(500, {});
    for (int i = 0; i < d.n; ++i)
      if (d.X.entries[static_cast<std::size_t>(i) * 2] > 0.5) d.y[i] = 1.0;
    for (int i = 0; i < d.n; ++i) d.X.entries[static_cast<std::size_t>(i) * 2] = std::max(0.5, d.X.entries[static_cast<std::size_t>(i) * 2]);
    table.push_back({"quasi-separation", std::move(d), "full", 500, "separation", {0, 1, 0}, "by x (+Inf)"});
  }
  return table;
}

TEST(Identification, ABinomialFitSaysWhatItsRowsCannotIdentify)
{
  for (const identification_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const method_fit fit = binomial_fit(c.data, c.method, c.k);
    EXPECT_EQ(fit.failure, c.failure);
    const std::string words = fit.problem + fit.separation;
    EXPECT_NE(words.find(c.words), std::string::npos) << words;
    if (c.infinite.empty()) {  // refused: no estimate at all
      EXPECT_EQ(fit.result.status, fit_status::unidentified);
      for (double b : fit.result.estimate) EXPECT_TRUE(std::isnan(b));
      continue;
    }
    const std::vector<coefficient_line> lines = coefficient_lines(fit.result, 0.95);
    for (std::size_t j = 0; j < c.infinite.size(); ++j) {
      if (fit.result.aliased[j]) continue;  // a column of zeros, NA as lm has it
      const bool lost = j < fit.not_identified.size() && fit.not_identified[j];
      EXPECT_EQ(lost, c.infinite[j] != 0) << "coefficient " << j;
      if (lost) {
        EXPECT_EQ(fit.result.estimate[j], c.infinite[j] * std::numeric_limits<double>::infinity());
        EXPECT_TRUE(std::isnan(lines[j].se) && std::isnan(lines[j].statistic));  // never a finite z
      } else {
        EXPECT_TRUE(std::isfinite(lines[j].estimate) && std::isfinite(lines[j].se)) << "coefficient " << j;
      }
    }
  }
}

TEST(Identification, TheOtherCoefficientsAreThoseOfTheRowsLeftWithoutTheSeparatingColumn)
{
  // The full fit of a level whose rows are all 0 has the intercept and slope of the
  // fit of the other rows on x alone.
  std::vector<int> level;
  for (int i = 0; i < 4000; i += 40) level.push_back(i);
  const the_Data data = logistic_rows(4000, level, level);
  const method_fit fit = binomial_fit(data, "full", data.n);
  std::vector<int> others;
  for (int i = 0; i < data.n; ++i)
    if (i % 40 != 0) others.push_back(i);
  the_Data rest(static_cast<int>(others.size()), 1);
  for (std::size_t r = 0; r < others.size(); ++r) {
    rest.X.entries[r] = data.X.entries[static_cast<std::size_t>(others[r]) * 2];
    rest.y[r] = data.y[others[r]];
  }
  fit_options o;
  o.methods = {"full"};
  o.family = model_kind::binomial;
  const method_fit alone = fit_methods(rest, o, rest.n).front();
  // The same IRLS on the same rows, but for the column of zeros it leaves out.
  for (int j = 0; j < 2; ++j) {
    EXPECT_NEAR(fit.result.estimate[j], alone.result.estimate[j], 1e-12);
    EXPECT_NEAR(fit.result.errors.se[j], alone.result.errors.se[j], 1e-12);
  }
}

TEST(Identification, AStudyCountsFailedFitsApartAndShowsTheLowestCoverage)
{
  // Three replications of one method: one fitted, one of one class, one separated; the
  // figures are those of the fitted one alone.
  const std::vector<double> reference{0.0, 1.0};
  auto outcome = [&reference](std::vector<double> estimate, std::vector<double> se, std::string failure) {
    replication_outcome r;
    fit_outcome f;
    f.estimate = std::move(estimate);
    f.errors.se = std::move(se);
    f.sq_error = 0.0;
    for (std::size_t j = 0; j < f.estimate.size(); ++j)
      f.sq_error += (f.estimate[j] - reference[j]) * (f.estimate[j] - reference[j]);
    f.failure = std::move(failure);
    r.fits.push_back(f);
    return r;
  };
  const std::vector<replication_outcome> outcomes{
      outcome({0.1, 2.0}, {1.0, 0.01}, ""), outcome({1e15, 0.0}, {0.7, 0.1}, "one class"),
      outcome({0.0, -std::numeric_limits<double>::infinity()}, {1.0, NAN}, "separation")};
  const std::vector<method_summary> s = summarise_cell({100, 50, 10}, {"uniform"}, outcomes, reference);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].replications, 1);
  EXPECT_EQ(s[0].failed, 2);
  EXPECT_EQ(s[0].failures, "one class 1, separation 1");
  EXPECT_EQ(s[0].mse, 0.1 * 0.1 + 1.0 * 1.0);
  // The intercept covers (0.1 within 1.96), the slope does not (1 off by 100 se).
  EXPECT_EQ(s[0].coverage, 0.5);
  EXPECT_EQ(s[0].lowest_coverage, 0.0);
  EXPECT_EQ(s[0].lowest_coefficient, 1);
  std::ostringstream out;
  print_summary_rows(out, s);
  EXPECT_NE(out.str().find("# fits failed, left out of every figure: uniform 2 of 3 (one class 1, separation 1)"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("uniform 0.000 (coefficient 1)"), std::string::npos) << out.str();

  // A method none of whose fits was made shows no figure, and no mean of rows fitted.
  const std::vector<replication_outcome> none_made{outcomes[1], outcomes[2]};
  std::ostringstream failed;
  print_summary_rows(failed, summarise_cell({100, 50, 10}, {"uniform"}, none_made, reference));
  EXPECT_EQ(failed.str(),
            "       100         50       10  uniform                  -            -            -            -            "
            "-        -        -        -\n"
            "# fits failed, left out of every figure: uniform 2 of 2 (one class 1, separation 1)\n")
      << failed.str();
}

}  // namespace
