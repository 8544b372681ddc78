/*
 * Checks the record that runs one named estimation method, scores its coefficients against a
 * reference and reports mean error and time. Some tests fill the value lists by hand and compare
 * the printed block, others call run and inspect what it appended. A fake clock makes the timing
 * exact, and fixed seeds make the random draws repeatable.
 */
#include "study/one_experiment.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

using test_support::captured_stdout;

namespace {

// Takes the numbers as text, so a comparison also pins their formatting, such as 3e-06.
std::string block(const std::string& name, const std::string& mse, const std::string& time)
{
  return "%############################## " + name + " ###########################\n&%" + name + " MSE: \n" + mse +
         "\n&%" + name + " time: \n" + time + "\n";
}

// Averages before printing, and leaves the means in the caller's record for later checks.
std::string printed(one_experiment& record)
{
  captured_stdout out;
  record.average();
  record.print();
  return out.str();
}

// A clock that advances 2.5 ms at every reading.
std::int64_t ticking_clock()
{
  static std::int64_t now = 0;
  // The count persists across tests, so only differences between readings are meaningful.
  return now += 2'500'000;
}

}  // namespace

TEST(ExperimentRecord, ReportBlockShowsMseTimesAThousandAndTheMeanTime)
{
  one_experiment record("uniform");
  record.mse_values = {0.1 * 0.1};
  record.time_values = {0.25};
  EXPECT_EQ(printed(record), block("uniform", "10", "0.25"));

  one_experiment averaged("VDA");
  averaged.mse_values = {1, 2, 3};
  averaged.time_values = {1e-6, 3e-6, 5e-6};
  EXPECT_EQ(printed(averaged), block("VDA", "2000", "3e-06"));
  // The stored mean stays unscaled at 2; only the report shows 2000.
  EXPECT_EQ(averaged.average_mse, 2.0);
}

TEST(ExperimentRecord, EmptyRecordPrintsTheStreamsTextForZeroOverZero)
{
  one_experiment record("SLEV");
  // 0.0 / 0.0 is the default NaN, whose sign bit is set on this platform.
  EXPECT_EQ(printed(record), block("SLEV", "-nan", "-nan"));
  EXPECT_TRUE(std::isnan(record.average_mse));
  EXPECT_TRUE(std::isnan(record.average_time));
}

TEST(ExperimentRecord, RunScoresTheSquaredErrorAndTimesWithTheGivenClock)
{
  the_Data data = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 5, 7});
  study_sizes sizes;
  sizes.training_rows = 4;
  one_experiment record("full", sizes, ticking_clock);
  record.run(&data, {1.1, 2.0});
  ASSERT_EQ(record.mse_values.size(), 1u);
  ASSERT_EQ(record.time_values.size(), 1u);
  const double d = 1.0 - 1.1;
  // The points lie on y = 1 + 2x, so the slope matches the reference and the intercept alone adds
  // (1 - 1.1)^2, about 0.01.
  EXPECT_EQ(record.mse_values[0], 0.0 + d * d);
  // One tick of 2,500,000 ns is 0.0025 s, so the clock may be read only once before and once after
  // the fit.
  EXPECT_EQ(record.time_values[0], 0.0025);
}

TEST(ExperimentRecord, NamesAreMatchedExactly)
{
  the_Data data = test_support::data_from_columns({0, 1, 2, 3}, {1, 3, 5, 7});
  study_sizes sizes;
  sizes.training_rows = 4;
  // These differ from accepted names by case, a trailing space or a hyphen for an underscore; run
  // must then append nothing.
  for (const char* name : {"Full", "full ", "", "IBOSS-ADJUST", "srht"}) {
    one_experiment record(name, sizes);
    record.run(&data, {1, 2});
    EXPECT_TRUE(record.mse_values.empty()) << name;
    EXPECT_TRUE(record.time_values.empty()) << name;
  }
}

TEST(ExperimentRecord, RunFitsEachMethodOfTheStudyByItsName)
{
  const the_Data design = test_support::random_data(400, 3);
  const std::vector<double> reference{1.0, 1.0, 1.0, 1.0};
  study_sizes sizes;
  sizes.training_rows = 400;
  sizes.subsample = 60;
  for (const char* name : {"full", "new", "VDA", "IBOSS", "IBOSS_ADJUST", "uniform", "SLEV", "SRHT"}) {
    SCOPED_TRACE(name);
    // run gets a mutable pointer, so each method starts from a fresh copy of the design.
    the_Data data = design;
    one_experiment record(name, sizes, ticking_clock);
    record.environment.seed = seed_source::fixed(5);
    // Reseeding on each pass keeps a method's draws independent of the methods run before it.
    seed_rand(3);
    record.run(&data, reference);
    ASSERT_EQ(record.time_values.size(), 1u);
    ASSERT_EQ(record.mse_values.size(), 1u);
    EXPECT_TRUE(std::isfinite(record.mse_values[0]));
  }
}
