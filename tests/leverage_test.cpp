#include "numerics/leverage.h"

#include <gtest/gtest.h>

#include "numerics/cpu.h"
#include "test_support.h"

namespace {

// h = x~' B x~ by the rule, one term at a time: B(0,0), then (x_a + x_a) B(0,a+1) for
// each a, then for each a: x_a x_a B(a+1,a+1) followed by ((x_a + x_a) x_b) B(a+1,b+1).
double leverage_by_the_rule(const double* x, int p, const the_Matrix& B)
{
  const int m = B.ncol;
  const double* b = B.entries.data();
  double h = b[0];
  for (int a = 0; a < p; ++a) h += (x[a] + x[a]) * b[a + 1];
  for (int a = 0; a < p; ++a) {
    h += (x[a] * x[a]) * b[(a + 1) * m + (a + 1)];
    for (int c = a + 1; c < p; ++c) h += ((x[a] + x[a]) * x[c]) * b[(a + 1) * m + (c + 1)];
  }
  return h;
}

}  // namespace

TEST(Leverages, EveryWidthAndBothKernelsGiveTheRulesBits)
{
  for (int p : {1, 2, 3, 7, 8, 9, 16, 50, 101})
    for (int n : {p + 3, 16 * 7 + 5, 16 * 20}) {  // fewer rows than a block of sixteen, a remainder, whole blocks
      const the_Data data = test_support::random_data(std::max(n, p + 3), p, 40 + p);
      for (bool baseline : {false, true}) {
        use_baseline_kernels(baseline);
        the_Matrix XtX, B;
        std::vector<double> h(data.n);
        const double S = all_rows_leverages(data, XtX, B, h.data());
        use_baseline_kernels(false);
        double sum = 0.0;
        for (int i = 0; i < data.n; ++i) {
          const double expected = leverage_by_the_rule(data.X.entries.data() + static_cast<std::size_t>(i) * p, p, B);
          ASSERT_EQ(test_support::bits(h[i]), test_support::bits(expected)) << "p " << p << ", row " << i << ", baseline " << baseline;
          sum += expected;
        }
        EXPECT_EQ(test_support::bits(S), test_support::bits(sum));
      }
    }
}
