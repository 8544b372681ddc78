#pragma once

#include <vector>

#include "numerics/cpu.h"
#include "numerics/data.h"
#include "numerics/lanes.h"

// ---- Gram accumulation ----------------------------------------------------------
// Adds rows of a data set to the normal equations of the model with intercept. For
// each taken row i in increasing order, let z = (c, x[0], ..., x[p-1]) with c the
// row's intercept value (1 for ordinary rows) and y its response; then
//   A(t,u) += term(z[t] * z[u])  for 0 <= u <= t <= p,   b(t) += term(z[t] * y),
// where term is the product itself, or for weighted rows the product divided by the
// row's weight (`divides`) or multiplied by it. Only the lower triangle and the diagonal of A are written. Each
// element is a running sum in row order onto its current value, so the result is
// fixed bit for bit; multiplying by an intercept of 1 is exact, so ordinary rows add
// 1, x and y themselves to the intercept entries.
//
// A row policy gives the intercept value and, when `weighted`, the weight and how it
// enters:
//   double intercept(int i) const;  static constexpr bool weighted, divides;  double weight(int i) const;

// Ordinary rows: intercept 1, no weight.
struct unit_rows {
  static constexpr bool weighted = false;
  static constexpr bool divides = false;
  double intercept(int) const { return 1.0; }
  double weight(int) const { return 1.0; }
};

// Weighted rows: intercept 1, every term divided by the row's divisor (a sampling
// probability), never multiplied by a precomputed inverse.
struct divided_rows {
  static constexpr bool weighted = true;
  static constexpr bool divides = true;
  const double* divisor;  // one per row
  double intercept(int) const { return 1.0; }
  double weight(int i) const { return divisor[i]; }
};

// Weighted rows: intercept 1, every term multiplied by the row's weight.
struct multiplied_rows {
  static constexpr bool weighted = true;
  static constexpr bool divides = false;
  const double* factor;  // one per row
  double intercept(int) const { return 1.0; }
  double weight(int i) const { return factor[i]; }
};

// Rows whose intercept entry is a value of their own (a transformed or sketched
// intercept column), no weight.
struct intercept_column_rows {
  static constexpr bool weighted = false;
  static constexpr bool divides = false;
  const double* column;  // one per row
  double intercept(int i) const { return column[i]; }
  double weight(int) const { return 1.0; }
};

namespace gram_detail {

template <bool with_response, class Take, class Rows>
void accumulate_any_p(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b);

template <bool with_response, class Take, class Rows>
void accumulate_eight(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b);

}  // namespace gram_detail

template <bool with_response = true, class Take, class Rows>
void accumulate_gram(const the_Data& data, int rows, Take take, const Rows& policy, the_Matrix& XtX,
                     std::vector<double>& Xty)
{
  if (data.p == 8)
    gram_detail::accumulate_eight<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data());
  else
    gram_detail::accumulate_any_p<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data());
}

// Resets XtX to (p+1) x (p+1) zeros and Xty to p+1 zeros, then adds every row whose
// flag is set, as ordinary rows.
void compute_gram(const the_Data& data, const std::vector<bool>& selected, the_Matrix& XtX,
                  std::vector<double>& Xty);

// The rows listed in `rows` (any order, repeats allowed) as a data set of their own,
// in that order: the k-row data set of a fit that draws rows with replacement.
the_Data gather_rows(const the_Data& data, const std::vector<int>& rows);

// ---- Normal-equation solver -----------------------------------------------------
// Solves XtX * beta = Xty for the p+1 coefficients, given the lower triangle and
// diagonal of XtX: copy the lower triangle into the upper, eliminate column by
// column without pivoting, and substitute back reading the lower factor. XtX and Xty
// are overwritten. A zero pivot gives non-finite coefficients, returned as they are.
std::vector<double> solve_normal_equations(the_Matrix& XtX, std::vector<double>& Xty);

// Least squares over every row of `data` taken as `policy` says: XtX and Xty reset
// to zeros, accumulated, then solved (both are left as the solver leaves them).
template <class Rows>
std::vector<double> fit_every_row(const the_Data& data, const Rows& policy, the_Matrix& XtX,
                                  std::vector<double>& Xty)
{
  XtX.init(data.p + 1, data.p + 1);
  Xty.assign(data.p + 1, 0.0);
  accumulate_gram(data, data.n, [](int) { return true; }, policy, XtX, Xty);
  return solve_normal_equations(XtX, Xty);
}

// ---- Implementation --------------------------------------------------------------

namespace gram_detail {

// Calls body(i) for every row i < rows with take(i), in increasing order. The taken
// rows are listed a batch at a time and their predictors fetched into cache before
// body sees them.
template <class Take, class Body>
[[gnu::always_inline]] inline void for_each_taken_row(const the_Data& data, int rows, Take take, Body body)
{
  constexpr int batch = 64;
  int taken[batch];
  const std::size_t stride = static_cast<std::size_t>(data.X.ncol);
  for (int next_row = 0; next_row < rows;) {
    int listed = 0;
    for (; listed < batch && next_row < rows; ++next_row) {
      if (!take(next_row)) continue;
      taken[listed++] = next_row;
      const double* row = data.X.entries.data() + static_cast<std::size_t>(next_row) * stride;
      __builtin_prefetch(row);
      if (stride > 0) __builtin_prefetch(row + (stride - 1));  // a row may straddle two cache lines
    }
    for (int t = 0; t < listed; ++t) body(taken[t]);
  }
}

template <class Rows>
inline double term(const Rows& policy, int i, double product)
{
  if constexpr (Rows::weighted && Rows::divides)
    return product / policy.weight(i);
  else if constexpr (Rows::weighted)
    return product * policy.weight(i);
  else
    return product;
}

// Any number of predictors, one element at a time.
template <bool with_response, class Take, class Rows>
void accumulate_any_p(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b)
{
  const int p = data.p;
  const int stride = data.X.ncol;
  for_each_taken_row(data, rows, take, [&](int i) {
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * stride;
    const double c = policy.intercept(i);
    const double y = with_response ? data.y[i] : 0.0;
    A[0] += term(policy, i, c * c);
    for (int t = 1; t <= p; ++t) {
      A[t * m] += term(policy, i, x[t - 1] * c);
      for (int u = 1; u <= t; ++u) A[t * m + u] += term(policy, i, x[t - 1] * x[u - 1]);
    }
    if constexpr (with_response) {
      b[0] += term(policy, i, y * c);
      for (int t = 1; t <= p; ++t) b[t] += term(policy, i, x[t - 1] * y);
    }
  });
}

// Eight predictors, four independent accumulators per instruction. The extended row
// z' = (c, x[0..7], y) is multiplied, row t of the lower triangle at a time, by the
// vectors z'[0..3], z'[4..7], z'[8..11]; lanes above the diagonal are discarded.
// Each element still receives exactly the scalar path's terms in row order.
// GCC 12 reports initialised vector arrays in this body as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <bool with_response, class Take, class Rows>
[[gnu::always_inline]] inline void eight_body(const the_Data& data, int rows, Take take, const Rows& policy,
                                              double* A, int m, double* b)
{
  constexpr int lines = with_response ? 10 : 9;          // rows t of the triangle; t = 9 is b
  constexpr int first[11] = {0, 1, 2, 3, 4, 6, 8, 10, 12, 15, 18};  // first vector of line t
  auto element = [&](int t, int u) -> double* {
    if (t == 9) return u <= 8 ? &b[u] : nullptr;
    return u <= t ? &A[t * m + u] : nullptr;
  };

  v4d acc[18];
  for (int t = 0; t < lines; ++t)
    for (int q = first[t]; q < first[t + 1]; ++q)
      for (int lane = 0; lane < 4; ++lane) {
        const double* e = element(t, 4 * (q - first[t]) + lane);
        acc[q][lane] = e ? *e : 0.0;
      }

  const int stride = data.X.ncol;
  for_each_taken_row(data, rows, take, [&](int i) {
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * stride;
    const double c = policy.intercept(i);
    const double y = with_response ? data.y[i] : 0.0;
    v4d middle;
    __builtin_memcpy(&middle, x + 3, sizeof middle);
    const v4d zv[3] = {v4d{c, x[0], x[1], x[2]}, middle, v4d{x[7], y, 0.0, 0.0}};
    v4d weight{};
    if constexpr (Rows::weighted) {
      const double w = policy.weight(i);
      weight = v4d{w, w, w, w};
    }
#pragma GCC unroll 10
    for (int t = 0; t < lines; ++t) {
      const double zt = t == 0 ? c : (t == 9 ? y : x[t - 1]);
      const v4d s{zt, zt, zt, zt};
#pragma GCC unroll 3
      for (int q = first[t]; q < first[t + 1]; ++q) {
        if constexpr (Rows::weighted && Rows::divides)
          acc[q] += (s * zv[q - first[t]]) / weight;
        else if constexpr (Rows::weighted)
          acc[q] += (s * zv[q - first[t]]) * weight;
        else
          acc[q] += s * zv[q - first[t]];
      }
    }
  });

  for (int t = 0; t < lines; ++t)
    for (int q = first[t]; q < first[t + 1]; ++q)
      for (int lane = 0; lane < 4; ++lane)
        if (double* e = element(t, 4 * (q - first[t]) + lane)) *e = acc[q][lane];
}

#pragma GCC diagnostic pop

template <bool with_response, class Take, class Rows>
[[gnu::target("avx2")]] void eight_avx2(const the_Data& data, int rows, Take take, const Rows& policy, double* A,
                                        int m, double* b)
{
  eight_body<with_response>(data, rows, take, policy, A, m, b);
}

template <bool with_response, class Take, class Rows>
void eight_baseline(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b)
{
  eight_body<with_response>(data, rows, take, policy, A, m, b);
}

template <bool with_response, class Take, class Rows>
void accumulate_eight(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b)
{
  if (cpu_has_avx2())
    eight_avx2<with_response>(data, rows, take, policy, A, m, b);
  else
    eight_baseline<with_response>(data, rows, take, policy, A, m, b);
}

}  // namespace gram_detail
