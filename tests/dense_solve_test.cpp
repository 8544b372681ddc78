/*
 * Checks the dense solvers Matrix_solve and Matrix_inverse on small systems with known answers, on
 * a random Gram matrix and on shapes they must refuse. In both calls A is only read and B receives
 * the result, so the tests compare A afterwards as well as B. Entries are laid out row by row:
 * element (r, c) of a matrix with n columns is entries[r * n + c].
 */
#include <gtest/gtest.h>

#include <cmath>

#include "numerics/data.h"
#include "test_support.h"

using test_support::bits;

namespace {

the_Matrix matrix(int r, int c, std::vector<double> values)
{
  the_Matrix m;
  m.init(r, c);
  // The list replaces what init set up, so it must hold exactly r * c values in row order; nothing
  // here checks that.
  m.entries = std::move(values);
  return m;
}

}  // namespace

TEST(DenseSolve, InverseOfTheWorkedExampleIsExact)
{
  the_Matrix A = matrix(2, 2, {4, 2, 2, 3});
  the_Matrix B = matrix(2, 2, {9, 9, 9, 9});  // fully overwritten
  Matrix_inverse(A, B);
  // The determinant is 4 * 3 - 2 * 2 = 8, so the inverse is {3, -2, -2, 4} / 8. All four are exact
  // in binary, which allows == here.
  EXPECT_EQ(B.entries, (std::vector<double>{0.375, -0.25, -0.25, 0.5}));
  EXPECT_EQ(A.entries, (std::vector<double>{4, 2, 2, 3}));
}

TEST(DenseSolve, SolvesANonSymmetricSystemAndLeavesItsOperandsAlone)
{
  the_Matrix A = matrix(2, 2, {2, 1, 4, 3});
  the_Matrix C = matrix(2, 1, {1, 2});
  the_Matrix B = matrix(2, 1, {7, 7});
  Matrix_solve(A, B, C);
  // Reading A by columns would give {-2.5, 1.5} instead, a mix-up that a symmetric A could not
  // reveal.
  EXPECT_EQ(B.entries, (std::vector<double>{0.5, 0}));
  EXPECT_EQ(A.entries, (std::vector<double>{2, 1, 4, 3}));
  EXPECT_EQ(C.entries, (std::vector<double>{1, 2}));
}

TEST(DenseSolve, RandomGramMatrixInverseLeavesOperandsBitForBitUnchanged)
{
  the_Data data = test_support::random_data(50, 4);
  the_Matrix A;
  A.init(4, 4);
  // Sums x x' over the rows onto the entries init left, so A is X'X only if those start at zero.
  for (int i = 0; i < 50; ++i)
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) A.entries[a * 4 + b] += data.X.entries[i * 4 + a] * data.X.entries[i * 4 + b];
  const std::vector<double> before = A.entries;
  the_Matrix B;
  B.init(4, 4);
  Matrix_inverse(A, B);
  EXPECT_EQ(bits(A.entries), bits(before));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int t = 0; t < 4; ++t) s += A.entries[r * 4 + t] * B.entries[t * 4 + c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12);
    }
}

TEST(DenseSolve, OrderOneAndOrderZero)
{
  the_Matrix A = matrix(1, 1, {4});
  the_Matrix C = matrix(1, 3, {1, 2, -8});
  the_Matrix B = matrix(1, 3, {0, 0, 0});
  Matrix_solve(A, B, C);
  EXPECT_EQ(B.entries, (std::vector<double>{0.25, 0.5, -2}));
  the_Matrix inverse = matrix(1, 1, {0});
  Matrix_inverse(A, inverse);
  EXPECT_EQ(inverse.entries[0], 0.25);

  // With order 0 there is nothing to eliminate; both calls must pass their shape checks and return
  // without writing.
  the_Matrix empty_a, empty_b, empty_c;
  empty_a.init(0, 0);
  empty_b.init(0, 0);
  empty_c.init(0, 0);
  Matrix_solve(empty_a, empty_b, empty_c);
  Matrix_inverse(empty_a, empty_b);
  EXPECT_TRUE(empty_b.entries.empty());
}

TEST(DenseSolve, ExchangeMatrixNeedsAPivotAndGivesNonFiniteValues)
{
  the_Matrix A = matrix(2, 2, {0, 1, 1, 0});
  the_Matrix B = matrix(2, 2, {0, 0, 0, 0});
  Matrix_inverse(A, B);
  // The first pivot is 0, so elimination without row exchanges divides by zero, although this
  // matrix is its own inverse. The test pins that behaviour: adding pivoting would make it fail.
  EXPECT_FALSE(std::all_of(B.entries.begin(), B.entries.end(), [](double v) { return std::isfinite(v); }));
}

TEST(DenseSolveDeathTest, WrongShapeStopsWithTheConditionTheHeaderAndTheOperation)
{
  the_Matrix A = matrix(2, 2, {2, 1, 4, 3});
  the_Matrix C = matrix(2, 1, {1, 2});
  the_Matrix wide = matrix(2, 2, {0, 0, 0, 0});
  // Only the last condition fails: B has two columns and C has one. The pattern accepts any line
  // number, but renaming a parameter or reordering the conditions breaks the match.
  EXPECT_DEATH(Matrix_solve(A, wide, C),
               "data\\.h:[0-9]+: Matrix_solve: Assertion `\\(A\\.nrow == A\\.ncol\\) && \\(A\\.nrow == C\\.nrow\\) && "
               "\\(A\\.ncol == B\\.nrow\\) && \\(B\\.ncol == C\\.ncol\\)' failed");
  the_Matrix tall = matrix(3, 2, {0, 0, 0, 0, 0, 0});
  EXPECT_DEATH(Matrix_inverse(A, tall),
               "data\\.h:[0-9]+: Matrix_inverse: Assertion `\\(A\\.nrow == A\\.ncol\\) && \\(A\\.nrow == B\\.nrow\\) && "
               "\\(B\\.nrow == B\\.ncol\\)' failed");
  EXPECT_EQ(wide.ncol, 2);
}
