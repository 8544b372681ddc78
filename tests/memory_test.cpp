#include "study/memory.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "estimators/method_table.h"
#include "fit/data_set.h"
#include "numerics/data.h"
#include "models/simulated_data.h"
#include "allocation_counter.h"
#include "stream_fit_support.h"
#include "test_support.h"
#include "rare_ones.h"

TEST(Memory, ADataSetBeyondTheLimitSaysWhatNeedsHowMuchWithoutAllocating)
{
  try {
    check_data_set_fits(1000, 382168, 8);
    FAIL() << "no refusal";
  } catch (const out_of_memory_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "out of memory: a data set of 382168 rows of 8 predictors and a response needs 27.5 MB, more than the "
              "memory limit of 1000 bytes");
  }
  EXPECT_NO_THROW(check_data_set_fits(8 * 10 * 9, 10, 8));
  EXPECT_NO_THROW(check_data_set_fits(std::nullopt, 10, 8));
}

TEST(Memory, ADataSetOfMoreValuesThanThirtyTwoBitIndicesReachIsRefusedBeforeAnyAllocation)
{
  // 2^28 rows of 8 predictors: 2^31 values, one more than a 32-bit index reaches.
  try {
    check_data_set_fits(std::nullopt, 1LL << 28, 8);
    FAIL() << "no refusal";
  } catch (const data_file_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "a data set of 268435456 rows of 8 predictors has 2147483648 predictor values, more than the "
              "2147483647 a data set may hold");
  }
  EXPECT_NO_THROW(check_data_set_fits(std::nullopt, (1LL << 28) - 1, 8));
  // The matrix itself stops before it allocates, in every build.
  the_Matrix matrix;
  EXPECT_DEATH(matrix.init(1 << 28, 8), "max_matrix_elements");
  EXPECT_DEATH(matrix.init(65536, 65536), "max_matrix_elements");
}

TEST(Memory, BytesInWords)
{
  const std::pair<long long, const char*> cases[] = {
      {1, "1 byte"},      {1000, "1000 bytes"}, {9999, "9999 bytes"}, {10000, "10 kB"},
      {2153000, "2153 kB"}, {27513000, "27.5 MB"}, {999000000, "999 MB"}, {270000000000, "270 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(bytes_text(bytes), text) << bytes;
}

// Every method that fits a family by IRLS states the memory of that fit (the gathered
// subsample, IRLS's arrays, the sandwich's scores), which the memory fit counts for
// the study's threads: the bytes a fit allocates, within what small matrices add.
TEST(Memory, EveryFitByIrlsAllocatesWhatItsRowStates)
{
  struct shape {
    int rows, p, k;
  };
  for (const model_row& family : model_table()) {
    if (!fitted_by_irls(family)) continue;
    for (const shape& s : {shape{20000, 8, 2000}, shape{9000, 3, 8000}}) {
      the_Data data = test_support::random_data(s.rows, s.p, 31);
      family_responses(data, design_coefficients(family.kind, s.p), family, splitmix64(4));
      for (const method_row& row : method_table()) {
        if (!serves(row, family.kind) || test_support::keeps_every_one(row)) continue;
        SCOPED_TRACE(std::string(row.name) + " " + family.name + " on " + std::to_string(s.rows) + " rows");
        for (bool robust : {false, true}) {
          rand_stream stream(5);
          std::ostringstream messages;
          fit_environment environment{&stream, &messages, seed_source::fixed(3), true};
          environment.robust_errors = robust;
          environment.family = &family;
          fit_timer timer([] { return std::int64_t{0}; });
          std::int64_t peak = 0;
          {
            allocation_counter counter;
            const fit_result result = row.fit({&data, s.k, environment}, timer);
            peak = counter.peak_bytes();
          }
          const std::int64_t stated = scratch_bytes_of(row, family.kind, s.rows, s.p, s.k);
          const std::int64_t small = 64 * 1024 + 64 * 8 * std::int64_t{s.p + 1} * (s.p + 1);
          EXPECT_LE(peak, stated + small) << "stated " << stated << (robust ? ", robust" : "");
          // A method whose size is random (LCC) states what k kept rows hold, an
          // allowance its fit may fall well short of.
          if (row.more_rows_than_k == nullptr) {
            const std::int64_t bound_only = test_support::fits_by_its_stream(row, s.rows, s.p, s.k)
                                                ? test_support::memory_pass_bytes(s.p)
                                                : 0;
            EXPECT_LE(stated - bound_only, peak + peak / 10 + small)
                << "stated " << stated << (robust ? ", robust" : "");
          }
        }
      }
    }
  }
  // A Gaussian study counts least squares' scratch, a binomial one IRLS's too.
  const std::vector<std::string> methods{"full", "uniform"};
  EXPECT_LT(thread_bytes(100000, 50000, 8, 5000, methods),
            thread_bytes(100000, 50000, 8, 5000, methods, model_kind::binomial));
  EXPECT_EQ(threads_that_fit(8, 100000, 50000, 8, 5000, methods, 3 * thread_bytes(100000, 50000, 8, 5000, methods,
                                                                                   model_kind::poisson),
                             model_kind::poisson),
            3);
}
