/*
 * Compares normal and Student t quantiles with tabulated values, then puts each t quantile back
 * through the cdf to recover its probability.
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
  // Infinite degrees of freedom mark the rows for normal_quantile; the row with 1e6 still goes
  // through student_t_quantile.
  constexpr double normal = std::numeric_limits<double>::infinity();
  const quantile_case cases[] = {
      {0.975, normal, 1.959963984540054}, {0.5, normal, 0.0},          {1e-10, normal, -6.361340902404056},
      {0.995, normal, 2.5758293035489},   {0.975, 1, 12.70620473617471}, {0.975, 2, 4.302652729749464},
      {0.975, 7, 2.364624251592785},      {0.975, 10, 2.228138851986274}, {0.995, 30, 2.749995653567},
      {0.025, 5, -2.570581835636314},     {0.95, 1e6, 1.644855},
  };
  for (const quantile_case& c : cases) {
    const double q = std::isinf(c.df) ? normal_quantile(c.p) : student_t_quantile(c.p, c.df);
    // The tolerance is absolute up to 1 and relative beyond: 12.706 may be off by about 1.3e-5.
    EXPECT_NEAR(q, c.value, 1e-6 * std::max(1.0, std::fabs(c.value))) << c.p << " " << c.df;
    if (!std::isinf(c.df)) {
      EXPECT_NEAR(student_t_cdf(q, c.df), c.p, 1e-12) << c.p << " " << c.df;
    }
  }
}
