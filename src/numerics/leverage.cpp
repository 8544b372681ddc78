#include "numerics/leverage.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "numerics/cpu.h"
#include "numerics/lanes.h"
#include "numerics/least_squares.h"
#include "numerics/shares.h"

namespace {

// The rows a thread takes at a time: whole sixteens.
constexpr std::size_t leverage_chunk_rows = 4096;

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

// Leverages of all rows into h: sixteen rows at a time in the lanes of four vectors,
// every term of the sum made for the four at once so that four chains of additions
// run side by side (each lane still a row's own sum in the scalar order); the rest one
// row at a time. lanes holds the sixteen rows' predictors, predictor a of vector v at
// a*4 + v. P is the number of predictors when known at compile time, 0 otherwise.
template <int P>
[[gnu::always_inline]] inline void leverages_body(const double* X, int stride, int n, int p_columns, const double* B,
                                                  int m, double* h, v4d* lanes)
{
  constexpr int N = 4;
  const int p = P > 0 ? P : p_columns;
  int i = 0;
  for (; i + 4 * N <= n; i += 4 * N) {
    const double* row = X + static_cast<std::size_t>(i) * stride;
    for (int a = 0; a < p; ++a)
      for (int v = 0; v < N; ++v) {
        const double* r = row + static_cast<std::size_t>(4 * v) * stride + a;
        lanes[a * N + v] = v4d{r[0], r[stride], r[2 * stride], r[3 * stride]};
      }
    // Four named sums, so that they stay in registers.
    v4d s0 = splat<v4d>(B[0]), s1 = s0, s2 = s0, s3 = s0;
    for (int a = 0; a < p; ++a) {
      const v4d Ba = splat<v4d>(B[a + 1]);
      const v4d* xa = lanes + a * N;
      s0 += (xa[0] + xa[0]) * Ba;
      s1 += (xa[1] + xa[1]) * Ba;
      s2 += (xa[2] + xa[2]) * Ba;
      s3 += (xa[3] + xa[3]) * Ba;
    }
    for (int a = 0; a < p; ++a) {
      const v4d* xa = lanes + a * N;
      const v4d Baa = splat<v4d>(B[(a + 1) * m + (a + 1)]);
      s0 += (xa[0] * xa[0]) * Baa;
      s1 += (xa[1] * xa[1]) * Baa;
      s2 += (xa[2] * xa[2]) * Baa;
      s3 += (xa[3] * xa[3]) * Baa;
      const v4d t0 = xa[0] + xa[0], t1 = xa[1] + xa[1], t2 = xa[2] + xa[2], t3 = xa[3] + xa[3];
      const double* Brow = B + (a + 1) * m + 1;
      for (int b = a + 1; b < p; ++b) {
        const v4d* xb = lanes + b * N;
        const v4d Bab = splat<v4d>(Brow[b]);
        s0 += (t0 * xb[0]) * Bab;
        s1 += (t1 * xb[1]) * Bab;
        s2 += (t2 * xb[2]) * Bab;
        s3 += (t3 * xb[3]) * Bab;
      }
    }
    const v4d sum[N] = {s0, s1, s2, s3};
    for (int v = 0; v < N; ++v) __builtin_memcpy(h + i + 4 * v, &sum[v], sizeof sum[v]);
  }
  for (; i < n; ++i) h[i] = leverage_of(X + static_cast<std::size_t>(i) * stride, p, B, m);
}

// The doubles of room for the sixteen rows' predictors.
std::size_t lane_room(int p) { return 16 * static_cast<std::size_t>(std::max(p, 1)); }

void compute_leverages(const double* X, int stride, int n, int p, const double* B, int m, double* h, v4d* lanes)
{
  run_best_kernel([&](auto) __attribute__((always_inline)) {
    if (p == 8)
      leverages_body<8>(X, stride, n, p, B, m, h, lanes);
    else
      leverages_body<0>(X, stride, n, p, B, m, h, lanes);
  });
}

}  // namespace

double all_rows_leverages(const the_Data& data, the_Matrix& XtX, the_Matrix& XtX_inverse, double* h, int threads)
{
  const int n = data.n;
  const int p = data.p;
  XtX.init(p + 1, p + 1);
  std::vector<double> no_response;
  accumulate_gram_every_row</*with_response=*/false>(data, unit_rows{}, XtX, no_response, threads);
  XtX_inverse = leverage_inverse(XtX);
  const int m = XtX.ncol;

  // Each row's leverage is its own: chunks of rows on the threads, each with room of
  // its own for the lanes.
  const std::size_t room = lane_room(p);
  std::vector<double> storage;
  double* lanes = aligned_doubles(storage, room * chunk_workers(n, threads, leverage_chunk_rows));
  const double* X = data.X.entries.data();
  const std::size_t stride = static_cast<std::size_t>(data.X.ncol);
  run_in_chunks(n, threads, leverage_chunk_rows, [&](int worker, std::size_t first, std::size_t last) {
    compute_leverages(X + first * stride, data.X.ncol, static_cast<int>(last - first), p, XtX_inverse.entries.data(), m,
                      h + first, reinterpret_cast<v4d*>(lanes + room * worker));
  });
  double S = 0.0;
  for (int i = 0; i < n; ++i) S += h[i];
  return S;
}

the_Matrix leverage_inverse(the_Matrix& XtX)
{
  symmetrise(XtX);
  return gram_inverse(XtX);
}

void leverages_of_rows(const the_Data& data, const the_Matrix& B, double* h)
{
  std::vector<double> storage;
  double* lanes = aligned_doubles(storage, lane_room(data.p));
  compute_leverages(data.X.entries.data(), data.X.ncol, data.n, data.p, B.entries.data(), B.ncol, h,
                    reinterpret_cast<v4d*>(lanes));
}
