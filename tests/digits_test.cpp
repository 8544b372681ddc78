#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "estimators/method_table.h"
#include "numerics/least_squares.h"
#include "numerics/random.h"

// Columns whose spread is small beside their mean keep their digits: a fit gives lm's
// coefficients, standard errors and aliased columns on them.

namespace {

// lm's answer, made carefully: Householder QR in long double of the intercept and the
// centred columns, a column aliased when it keeps less than 1e-7 of its norm after the
// kept columns before it; the intercept and the covariance then brought back to the
// columns themselves.
struct lm_answer {
  std::vector<long double> beta, se;  // NaN where aliased
  std::vector<bool> aliased;
};

lm_answer lm_reference(const the_Data& data)
{
  const int n = data.n;
  const int m = data.p + 1;
  std::vector<long double> mean(static_cast<std::size_t>(m), 0.0L);
  for (int j = 1; j < m; ++j) {
    for (int i = 0; i < n; ++i) mean[j] += data.X.entries[static_cast<std::size_t>(i) * data.p + (j - 1)];
    mean[j] /= n;
  }
  std::vector<std::vector<long double>> z(static_cast<std::size_t>(m), std::vector<long double>(n));
  std::vector<long double> y(data.y.begin(), data.y.end());
  for (int i = 0; i < n; ++i) {
    z[0][i] = 1.0L;
    for (int j = 1; j < m; ++j)
      z[j][i] = data.X.entries[static_cast<std::size_t>(i) * data.p + (j - 1)] - mean[j];
  }
  lm_answer answer;
  answer.aliased.assign(static_cast<std::size_t>(m), false);
  std::vector<int> kept;
  int r = 0;
  for (int j = 0; j < m; ++j) {
    long double norm = 0.0L, rest = 0.0L;
    for (int i = 0; i < n; ++i) norm += z[j][i] * z[j][i];
    for (int i = r; i < n; ++i) rest += z[j][i] * z[j][i];
    if (norm == 0.0L || std::sqrt(rest) < 1e-7L * std::sqrt(norm)) {
      answer.aliased[j] = true;
      continue;
    }
    // The reflection taking rows r.. of column j onto row r, applied to every later column and y.
    const long double alpha = z[j][r] > 0 ? -std::sqrt(rest) : std::sqrt(rest);
    std::vector<long double> v(z[j].begin() + r, z[j].end());
    v[0] -= alpha;
    long double vv = 0.0L;
    for (long double e : v) vv += e * e;
    auto reflect = [&](std::vector<long double>& c) {
      long double d = 0.0L;
      for (int i = r; i < n; ++i) d += v[i - r] * c[i];
      const long double f = 2.0L * d / vv;
      for (int i = r; i < n; ++i) c[i] -= f * v[i - r];
    };
    for (int t = j; t < m; ++t) reflect(z[t]);
    reflect(y);
    kept.push_back(j);
    ++r;
  }
  // R b = Q'y, and R^-1 for the covariance sigma^2 R^-1 R^-T.
  std::vector<std::vector<long double>> Rinv(static_cast<std::size_t>(r), std::vector<long double>(r, 0.0L));
  std::vector<long double> b(static_cast<std::size_t>(r));
  for (int a = r - 1; a >= 0; --a) {
    long double s = y[a];
    for (int c = a + 1; c < r; ++c) s -= z[kept[c]][a] * b[c];
    b[a] = s / z[kept[a]][a];
    for (int col = 0; col < r; ++col) {
      long double t = a == col ? 1.0L : 0.0L;
      for (int c = a + 1; c < r; ++c) t -= z[kept[c]][a] * Rinv[c][col];
      Rinv[a][col] = t / z[kept[a]][a];
    }
  }
  long double rss = 0.0L;
  for (int i = r; i < n; ++i) rss += y[i] * y[i];
  const long double sigma2 = rss / (n - r);
  std::vector<std::vector<long double>> V(static_cast<std::size_t>(m), std::vector<long double>(m, 0.0L));
  for (int a = 0; a < r; ++a)
    for (int c = 0; c < r; ++c) {
      long double s = 0.0L;
      for (int t = 0; t < r; ++t) s += Rinv[a][t] * Rinv[c][t];
      V[kept[a]][kept[c]] = sigma2 * s;
    }
  std::vector<long double> beta(static_cast<std::size_t>(m), 0.0L);
  for (int a = 0; a < r; ++a) beta[kept[a]] = b[a];
  // The intercept of the columns themselves, beta_0 - mean'beta, and T V T' with T = I - e_0 mean'.
  for (int j = 1; j < m; ++j) beta[0] -= mean[j] * beta[j];
  for (int c = 0; c < m; ++c)
    for (int j = 1; j < m; ++j) V[0][c] -= mean[j] * V[j][c];
  for (int a = 0; a < m; ++a)
    for (int j = 1; j < m; ++j) V[a][0] -= V[a][j] * mean[j];
  const long double none = std::numeric_limits<long double>::quiet_NaN();
  for (int j = 0; j < m; ++j) {
    answer.beta.push_back(answer.aliased[j] ? none : beta[j]);
    answer.se.push_back(answer.aliased[j] ? none : std::sqrt(V[j][j]));
  }
  return answer;
}

// NIST's Longley data: total employment on the GNP deflator, GNP, unemployed, armed
// forces, population and year, 1947 to 1962.
the_Data longley()
{
  const double rows[16][7] = {
      {60323, 83.0, 234289, 2356, 1590, 107608, 1947},  {61122, 88.5, 259426, 2325, 1456, 108632, 1948},
      {60171, 88.2, 258054, 3682, 1616, 109773, 1949},  {61187, 89.5, 284599, 3351, 1650, 110929, 1950},
      {63221, 96.2, 328975, 2099, 3099, 112075, 1951},  {63639, 98.1, 346999, 1932, 3594, 113270, 1952},
      {64989, 99.0, 365385, 1870, 3547, 115094, 1953},  {63761, 100.0, 363112, 3578, 3350, 116219, 1954},
      {66019, 101.2, 397469, 2904, 3048, 117388, 1955}, {67857, 104.6, 419180, 2822, 2857, 118734, 1956},
      {68169, 108.4, 442769, 2936, 2798, 120445, 1957}, {66513, 110.8, 444546, 4681, 2637, 121950, 1958},
      {68655, 112.6, 482704, 3813, 2552, 123366, 1959}, {69564, 114.2, 502601, 3931, 2514, 125368, 1960},
      {69331, 115.7, 518173, 4806, 2572, 127852, 1961}, {70551, 116.9, 554894, 4007, 2827, 130081, 1962}};
  the_Data data(16, 6);
  for (int i = 0; i < 16; ++i) {
    data.y[i] = rows[i][0];
    for (int j = 0; j < 6; ++j) data.X.entries[static_cast<std::size_t>(i) * 6 + j] = rows[i][j + 1];
  }
  return data;
}

// n rows of p predictors, column j f(j, u) for the generator's uniforms u in [0, 1), and
// y = 1 + sum_j (j + 1) x_j / scale_j + a normal deviate, scale_j the column's spread.
the_Data made(int n, int p, const std::function<double(int j, double u, const double* row)>& column,
              const std::vector<double>& slope, std::uint64_t seed)
{
  splitmix64 generator(seed);
  the_Data data(n, p);
  for (int i = 0; i < n; ++i) {
    double* x = data.X.entries.data() + static_cast<std::size_t>(i) * p;
    double fitted = 1.0;
    for (int j = 0; j < p; ++j) {
      x[j] = column(j, generator.uniform(), x);
      fitted += slope[j] * x[j];
    }
    const double u1 = generator.uniform(), u2 = generator.uniform();
    data.y[i] = fitted + std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
  }
  return data;
}

fit_result full_fit(the_Data& data)
{
  rand_stream stream(5);
  std::ostringstream messages;
  fit_environment environment{&stream, &messages, seed_source::fixed(3), true};
  fit_timer timer;
  return find_method("full")->fit({&data, data.n, environment}, timer);
}

// Relative difference, in the digits the claim states.
double relative(double value, long double reference)
{
  return static_cast<double>(std::fabs((value - reference) / reference));
}

}  // namespace

TEST(Digits, NarrowColumnsGiveLmsFitAndCollinearOnesStayAliased)
{
  struct digits_case {
    const char* what;
    the_Data data;
    std::vector<bool> aliased;
    std::vector<long double> certified_beta, certified_se;  // NIST's, where there are
  };
  const auto narrow = [](int, double u, const double*) { return 1000.0 + u; };
  const auto taxi = [](int j, double u, const double*) {
    return j == 0 ? 1000.0 + u : (j == 1 ? -73.98 : 40.75) + 0.04 * (u - 0.5);
  };
  const auto distance_km = [](int j, double u, const double* row) { return j == 0 ? 100.0 + 200.0 * u : 1.609 * row[0]; };
  const auto constant = [](int j, double u, const double*) { return j == 1 ? 0.1 : u; };
  std::vector<digits_case> cases;
  cases.push_back({"NIST Longley", longley(), std::vector<bool>(7, false),
                   {-3482258.63459582L, 15.0618722713733L, -0.358191792925910E-01L, -2.02022980381683L,
                    -1.03322686717359L, -0.511041056535807E-01L, 1829.15146461355L},
                   {890420.383607373L, 84.9149257747669L, 0.334910077722432E-01L, 0.488399681651699L,
                    0.214274163161675L, 0.226073200069370L, 455.478499142212L}});
  cases.push_back({"x = 1000 + U(0, 1)", made(1000, 1, narrow, {2.0}, 7), {false, false}, {}, {}});
  cases.push_back({"x, longitude and latitude of taxi rides", made(100000, 3, taxi, {0.1, 20.0, 5.0}, 8),
                   {false, false, false, false}, {}, {}});
  cases.push_back({"km = 1.609 distance", made(600, 2, distance_km, {0.01, 0.0}, 9), {false, false, true}, {}, {}});
  cases.push_back({"a constant column of 0.1", made(600, 2, constant, {3.0, 0.0}, 10), {false, false, true}, {}, {}});
  for (digits_case& c : cases) {
    SCOPED_TRACE(c.what);
    const lm_answer lm = lm_reference(c.data);
    ASSERT_EQ(lm.aliased, c.aliased);
    const fit_result fit = full_fit(c.data);
    ASSERT_EQ(fit.aliased, c.aliased);
    for (std::size_t j = 0; j < c.aliased.size(); ++j) {
      SCOPED_TRACE(j);
      if (c.aliased[j]) {
        EXPECT_TRUE(std::isnan(fit.estimate[j]));
        EXPECT_TRUE(std::isnan(fit.errors.se[j]));
        continue;
      }
      EXPECT_LT(relative(fit.estimate[j], lm.beta[j]), 1e-10);
      EXPECT_LT(relative(fit.errors.se[j], lm.se[j]), 1e-9);
      if (c.certified_beta.empty()) continue;
      EXPECT_LT(relative(fit.estimate[j], c.certified_beta[j]), 1e-10);
      EXPECT_LT(relative(fit.errors.se[j], c.certified_se[j]), 1e-9);
    }
  }
}
