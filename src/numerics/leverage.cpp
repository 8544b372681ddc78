#include "numerics/leverage.h"

#include <type_traits>

#include "numerics/cpu.h"
#include "numerics/lanes.h"
#include "numerics/least_squares.h"

namespace {

// The leverage x~' B x~ of one row (T = double) or of four rows in the lanes of a
// vector (T = v4d), from the diagonal and upper triangle of B, term by term:
// B(0,0), then (x_a + x_a) B(0,a+1) for each a, then for each a: x_a x_a B(a+1,a+1)
// followed by ((x_a + x_a) x_b) B(a+1,b+1) for b > a.
template <class T>
[[gnu::always_inline]] inline T leverage_of(const T* x, int p, const double* B, int m)
{
  T h = splat<T>(B[0]);
  for (int a = 0; a < p; ++a) h += (x[a] + x[a]) * splat<T>(B[a + 1]);
  for (int a = 0; a < p; ++a) {
    h += (x[a] * x[a]) * splat<T>(B[(a + 1) * m + (a + 1)]);
    for (int b = a + 1; b < p; ++b) h += ((x[a] + x[a]) * x[b]) * splat<T>(B[(a + 1) * m + (b + 1)]);
  }
  return h;
}

// Leverages of all rows into h. With P predictors known at compile time, eight rows
// at a time in the lanes of two vectors (each lane a row's own sum, in the scalar
// order); the rest one row at a time.
template <int P>
[[gnu::always_inline]] inline void leverages_body(const double* X, int stride, int n, int p, const double* B, int m,
                                                  double* h)
{
  int i = 0;
  if constexpr (P > 0) {
    for (; i + 8 <= n; i += 8) {
      const double* row = X + static_cast<std::size_t>(i) * stride;
      v4d low[P], high[P];
      for (int a = 0; a < P; ++a) {
        low[a] = v4d{row[a], row[stride + a], row[2 * stride + a], row[3 * stride + a]};
        high[a] = v4d{row[4 * stride + a], row[5 * stride + a], row[6 * stride + a], row[7 * stride + a]};
      }
      const v4d h_low = leverage_of(low, P, B, m);
      const v4d h_high = leverage_of(high, P, B, m);
      __builtin_memcpy(h + i, &h_low, sizeof h_low);
      __builtin_memcpy(h + i + 4, &h_high, sizeof h_high);
    }
  }
  for (; i < n; ++i) h[i] = leverage_of(X + static_cast<std::size_t>(i) * stride, p, B, m);
}

template <int P>
[[gnu::target("avx2")]] void leverages_avx2(const double* X, int stride, int n, int p, const double* B, int m,
                                            double* h)
{
  leverages_body<P>(X, stride, n, p, B, m, h);
}

template <int P>
void leverages_baseline(const double* X, int stride, int n, int p, const double* B, int m, double* h)
{
  leverages_body<P>(X, stride, n, p, B, m, h);
}

template <int P>
void leverages(const double* X, int stride, int n, int p, const double* B, int m, double* h)
{
  if (cpu_has_avx2())
    leverages_avx2<P>(X, stride, n, p, B, m, h);
  else
    leverages_baseline<P>(X, stride, n, p, B, m, h);
}

void compute_leverages(const double* X, int stride, int n, int p, const double* B, int m, double* h)
{
  if (p == 8)
    leverages<8>(X, stride, n, p, B, m, h);
  else
    leverages<0>(X, stride, n, p, B, m, h);
}

}  // namespace

double all_rows_leverages(const the_Data& data, the_Matrix& XtX, the_Matrix& XtX_inverse, double* h)
{
  const int n = data.n;
  const int p = data.p;
  XtX.init(p + 1, p + 1);
  XtX_inverse.init(p + 1, p + 1);
  std::vector<double> no_response;
  accumulate_gram</*with_response=*/false>(data, n, [](int) { return true; }, unit_rows{}, XtX, no_response);
  const int m = XtX.ncol;
  for (int i = 0; i <= p; ++i)
    for (int j = i + 1; j <= p; ++j) XtX.entries[i * m + j] = XtX.entries[j * m + i];

  Matrix_inverse(XtX, XtX_inverse);

  compute_leverages(data.X.entries.data(), data.X.ncol, n, p, XtX_inverse.entries.data(), m, h);
  double S = 0.0;
  for (int i = 0; i < n; ++i) S += h[i];
  return S;
}
