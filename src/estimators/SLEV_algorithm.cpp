#include "estimators/SLEV_algorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "numerics/cpu.h"
#include "numerics/least_squares.h"
#include "numerics/random.h"

namespace {

typedef double v4d __attribute__((vector_size(32)));

template <class T>
[[gnu::always_inline]] inline T splat(double v)
{
  if constexpr (std::is_same_v<T, double>)
    return v;
  else
    return T{v, v, v, v};
}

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

SLEV_algorithm::SLEV_algorithm(the_Data* data, int k_rows, seed_source seed_from)
    : alpha(1.0), data_set(data), n(data->n), p(data->p), k(std::min(k_rows, data->n)), seed(seed_from)
{
  if (n != 0) {
    probabilities.assign(n, 0.0);
    cumulative_probabilities.assign(n, 0.0);
  }
  selected.assign(n, false);
}

void SLEV_algorithm::compute()
{
  XtX.init(p + 1, p + 1);
  XtX_inverse.init(p + 1, p + 1);
  std::vector<double> no_response;
  accumulate_gram</*with_response=*/false>(*data_set, n, [](int) { return true; }, unit_rows{}, XtX, no_response);
  const int m = XtX.ncol;
  for (int i = 0; i <= p; ++i)
    for (int j = i + 1; j <= p; ++j) XtX.entries[i * m + j] = XtX.entries[j * m + i];

  Matrix_inverse(XtX, XtX_inverse);

  const the_Matrix& X = data_set->X;
  compute_leverages(X.entries.data(), X.ncol, n, p, XtX_inverse.entries.data(), m, probabilities.data());
  double S = 0.0;
  for (int i = 0; i < n; ++i) S += probabilities[i];
  leverage_sum = S;

  const double uniform_part = (1.0 - alpha) / static_cast<double>(n);
  for (int i = 0; i < n; ++i) probabilities[i] = uniform_part + (probabilities[i] * alpha) / S;

  if (n > 0) cumulative_probabilities[0] = probabilities[0];
  for (int i = 1; i < n; ++i) cumulative_probabilities[i] = cumulative_probabilities[i - 1] + probabilities[i];
  drawable_rows = count_drawable_rows();
}

// A singular or numerically singular Gram matrix gives leverages that are not finite
// or negative; with them the cumulative sums are not ordered and too few rows may be
// reachable for the drawing loop ever to end. With finite, non-negative probabilities,
// row i can be drawn when some u in [0, 1) has c[i-1] <= u < c[i], and the last row
// also takes every u at or above c[n-1].
int SLEV_algorithm::count_drawable_rows() const
{
  const bool usable = std::all_of(probabilities.begin(), probabilities.end(),
                                  [](double pi) { return std::isfinite(pi) && pi >= 0.0; });
  if (!usable) return 0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const double below = i == 0 ? 0.0 : cumulative_probabilities[i - 1];
    if (below < 1.0 && (cumulative_probabilities[i] > below || i == n - 1)) ++count;
  }
  return count;
}

int SLEV_algorithm::find_index(double u)
{
  const std::vector<double>& c = cumulative_probabilities;
  int lo = 0;
  int hi = n - 1;
  for (;;) {
    const int mid = (lo + hi) / 2;
    if (u < c[mid])
      hi = mid;
    else
      lo = mid;
    if (lo == hi) return lo;
    if (lo + 1 == hi) break;
  }
  return u < c[lo] ? lo : hi;
}

void SLEV_algorithm::select()
{
  if (drawable_rows < k) return;
  const row_search search(cumulative_probabilities);
  minimal_standard generator(seed());
  int drawn = 0;
  while (drawn < k) {
    const int row = search.find(generator.uniform());
    if (selected[row]) continue;
    selected[row] = true;
    ++drawn;
  }
}

SLEV_algorithm::row_search::row_search(const std::vector<double>& cumulative) : c_(cumulative)
{
  const std::size_t n = c_.size();
  for (std::size_t first = 0; first < n; first += block) last_of_block_.push_back(c_[std::min(n, first + block) - 1]);
}

namespace {

// The first position of the non-decreasing run [first, first + count) whose value
// exceeds u, or first + count when there is none; without branches on the data.
std::size_t first_above(const double* first, std::size_t count, double u)
{
  if (count == 0) return 0;
  const double* base = first;
  while (count > 1) {
    const std::size_t half = count / 2;
    base = (u < base[half]) ? base : base + half;
    count -= half;
  }
  return static_cast<std::size_t>(base - first) + (u < *base ? 0 : 1);
}

}  // namespace

int SLEV_algorithm::row_search::find(double u) const
{
  const std::size_t blocks = last_of_block_.size();
  const std::size_t in_block = first_above(last_of_block_.data(), blocks, u);
  if (in_block == blocks) return static_cast<int>(c_.size()) - 1;
  const std::size_t first = in_block * block;
  const std::size_t count = std::min(c_.size(), first + block) - first;
  return static_cast<int>(first + first_above(c_.data() + first, count, u));
}

namespace {

// Drawn rows: every term is the plain product divided by the row's probability.
struct inverse_probability_rows {
  static constexpr bool weighted = true;
  const double* pi;
  double intercept(int) const { return 1.0; }
  double weight(int i) const { return pi[i]; }
};

}  // namespace

std::vector<double> SLEV_algorithm::solve()
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  accumulate_gram(
      *data_set, n, [&](int i) { return selected[i]; }, inverse_probability_rows{probabilities.data()}, XtX, Xty);
  return solve_normal_equations(XtX, Xty);
}

std::vector<double> SLEV_algorithm::Execute()
{
  compute();
  if (drawable_rows < k) return std::vector<double>(p + 1, std::numeric_limits<double>::quiet_NaN());
  select();
  return solve();
}
