#include "study/memory.h"

#include <gtest/gtest.h>

#include <string>

#include "numerics/data.h"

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
