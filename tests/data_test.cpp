/*
 * Checks that the_Matrix::init leaves a zeroed store of rows times columns whatever the matrix
 * held before, and that the_Data starts all zero and reads a file without throwing when it has no
 * rows.
 */
#include "numerics/data.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

using test_support::bits;
using test_support::temp_file;

TEST(MatrixInit, ClearsValuesEvenWhenTheSizeIsUnchanged)
{
  the_Matrix m;
  m.init(2, 3);
  // Six nonzero values, as many as 2 by 3 needs, so an init that merely resized would leave them.
  m.entries.assign(6, 4.5);
  m.init(2, 3);
  EXPECT_EQ(m.nrow, 2);
  EXPECT_EQ(m.ncol, 3);
  EXPECT_EQ(m.entries, std::vector<double>(6, 0.0));
}

TEST(MatrixInit, EmptyProductLeavesNoStorageAndALaterInitAllocatesAgain)
{
  the_Matrix m;
  m.init(3, 0);
  EXPECT_TRUE(m.entries.empty());
  m.init(2, 2);
  EXPECT_EQ(m.entries, std::vector<double>(4, 0.0));
}

TEST(DataSet, IsAllZeroAfterConstructionAndEmptyForNoRows)
{
  the_Data data(3, 2);
  EXPECT_EQ(data.X.nrow, 3);
  EXPECT_EQ(data.X.ncol, 2);
  EXPECT_EQ(data.X.entries, std::vector<double>(6, 0.0));
  EXPECT_EQ(data.y, std::vector<double>(3, 0.0));

  temp_file file("1 2 3\n");
  the_Data empty(0, 4);
  EXPECT_NO_THROW(empty.readFile(file.path()));
  EXPECT_TRUE(empty.y.empty());
  EXPECT_TRUE(empty.X.entries.empty());
}
