/*
 * Checks quantiles and the F upper tail against tabled values, and feeds each Student t quantile
 * back through the CDF.
 */
#include "numerics/distributions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Quantiles, StudentTAndNormalQuantilesMatchTheirTables)
{
  struct quantile_case {
    double p;
    double df;
    double value;
  };
  // Infinite df marks a row for normal_quantile; finite df go to student_t_quantile.
  constexpr double normal = std::numeric_limits<double>::infinity();
  const quantile_case cases[] = {
      {0.975, normal, 1.959963984540054}, {0.5, normal, 0.0},          {1e-10, normal, -6.361340902404056},
      {0.995, normal, 2.5758293035489},   {0.975, 1, 12.70620473617471}, {0.975, 2, 4.302652729749464},
      {0.975, 7, 2.364624251592785},      {0.975, 10, 2.228138851986274}, {0.995, 30, 2.749995653567},
      {0.025, 5, -2.570581835636314},     {0.95, 1e6, 1.644855},
  };
  for (const quantile_case& c : cases) {
    const double q = std::isinf(c.df) ? normal_quantile(c.p) : student_t_quantile(c.p, c.df);
    // Relative above 1 in size, absolute below: 12.706 may be off by about 1.27e-5, 0.0 by 1e-6.
    EXPECT_NEAR(q, c.value, 1e-6 * std::max(1.0, std::fabs(c.value))) << c.p << " " << c.df;
    if (!std::isinf(c.df)) {
      // The round trip can be held tighter than the table, where 1.644855 has only seven digits.
      EXPECT_NEAR(student_t_cdf(q, c.df), c.p, 1e-12) << c.p << " " << c.df;
    }
  }
}

TEST(Quantiles, FUpperTailMatchesItsTable)
{
  struct tail_case {
    double f, d1, d2, tail;
  };
  const tail_case cases[] = {
      {3.2, 2, 17, 0.06614256666642138}, {0.5, 1, 5, 0.5110840804302803}, {40.0, 4, 1000, 4.129423601856853e-31},
      {1.0, 7, 3.5, 0.5418540076776375}, {0.0, 3, 9, 1.0},
  };
  // Purely relative: an absolute 1e-12 would accept 0 for the 4.1e-31 tail.
  for (const tail_case& c : cases)
    EXPECT_NEAR(f_upper_tail(c.f, c.d1, c.d2), c.tail, 1e-12 * c.tail) << c.f << " " << c.d1 << " " << c.d2;
}
