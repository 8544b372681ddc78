#pragma once

#include <algorithm>
#include <atomic>
#include <barrier>
#include <latch>
#include <system_error>
#include <thread>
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

template <bool with_response, class Take, class Rows>
void accumulate_tiled(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b,
                      int first_row = 0, int group_first = 0, int group_step = 1);

}  // namespace gram_detail

template <bool with_response = true, class Take, class Rows>
void accumulate_gram(const the_Data& data, int rows, Take take, const Rows& policy, the_Matrix& XtX,
                     std::vector<double>& Xty)
{
  if (data.p == 8)
    gram_detail::accumulate_eight<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data());
  else
    gram_detail::accumulate_tiled<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data());
}

// The reference: accumulate_gram one element at a time, which the fast versions
// equal bit for bit (the tests compare them).
template <bool with_response = true, class Take, class Rows>
void accumulate_gram_reference(const the_Data& data, int rows, Take take, const Rows& policy, the_Matrix& XtX,
                               std::vector<double>& Xty)
{
  gram_detail::accumulate_any_p<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data());
}

// accumulate_gram over every row of `data`, on up to `threads` threads, with the
// same bits: the lines of the triangle are dealt out four at a time, and each thread
// passes over all rows in order, block by block, for its own lines. Eight predictors
// take the one-thread kernel.
template <bool with_response = true, class Rows>
void accumulate_gram_every_row(const the_Data& data, const Rows& policy, the_Matrix& XtX, std::vector<double>& Xty,
                               int threads);

// Resets XtX to (p+1) x (p+1) zeros and Xty to p+1 zeros, then adds every row whose
// flag is set, as ordinary rows.
void compute_gram(const the_Data& data, const std::vector<bool>& selected, the_Matrix& XtX,
                  std::vector<double>& Xty);

// Copies the lower triangle of a square matrix into its upper triangle.
void symmetrise(the_Matrix& M);

// The rows listed in `rows` (any order, repeats allowed) as a data set of their own,
// in that order: the k-row data set of a fit that draws rows with replacement.
the_Data gather_rows(const the_Data& data, const std::vector<int>& rows);

// ---- Normal-equation solver -----------------------------------------------------
// Solves XtX * beta = Xty for the p+1 coefficients, given the lower triangle and
// diagonal of XtX: copy the lower triangle into the upper, eliminate column by
// column without pivoting, and substitute back reading the lower factor. XtX and Xty
// are overwritten. A zero pivot gives non-finite coefficients, returned as they are.
// With `gram`, XtX as it came (lower triangle and diagonal) is copied there first, for
// the standard errors of the fit.
std::vector<double> solve_normal_equations(the_Matrix& XtX, std::vector<double>& Xty, the_Matrix* gram = nullptr);

// Least squares over every row of `data` taken as `policy` says: XtX and Xty reset
// to zeros, accumulated (on up to `threads` threads), then solved (both are left as
// the solver leaves them).
template <class Rows>
std::vector<double> fit_every_row(const the_Data& data, const Rows& policy, the_Matrix& XtX,
                                  std::vector<double>& Xty, the_Matrix* gram = nullptr, int threads = 1)
{
  XtX.init(data.p + 1, data.p + 1);
  Xty.assign(data.p + 1, 0.0);
  accumulate_gram_every_row(data, policy, XtX, Xty, threads);
  return solve_normal_equations(XtX, Xty, gram);
}

// ---- Implementation --------------------------------------------------------------

namespace gram_detail {

// Calls body(i) for every row first_row <= i < rows with take(i), in increasing order. The taken
// rows are listed a batch at a time and their predictors fetched into cache before
// body sees them.
template <class Take, class Body>
[[gnu::always_inline]] inline void for_each_taken_row(const the_Data& data, int rows, Take take, Body body,
                                                      int first_row = 0)
{
  constexpr int batch = 64;
  int taken[batch];
  const std::size_t stride = static_cast<std::size_t>(data.X.ncol);
  for (int next_row = first_row; next_row < rows;) {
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
  for_each_taken_row(data, rows, take, [&](int i) __attribute__((always_inline)) {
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
// GCC 12 reports initialised vector arrays in this body as (maybe) uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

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
  for_each_taken_row(data, rows, take, [&](int i) __attribute__((always_inline)) {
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

// Any number of predictors, in register tiles. The taken rows are packed a block at
// a time into extended rows z = (c, x[0..p-1], y, zeros) of W doubles (W a multiple of
// 8), with their weights. The lines t of the triangle (t = 0..p, and t = p+1 for the
// right-hand side, whose element u is b(u)) are split into tiles of 4 lines by 8
// columns; each tile holds its 32 sums in 8 vectors while it passes over the block's
// rows in order, element (t, u) taking term(z[t] * z[u]) from each row. So every
// element still receives the reference's terms in row order, and lanes outside the
// triangle are discarded.
constexpr int tile_block_rows = 192;
constexpr int tile_vectors = 2;  // 4 lines by 8 columns: 8 sums in registers, with 2 row vectors and a factor

// A multiple of the tile's columns that holds the extended row and every column a tile reads.
inline int packed_width(int p) { return (p + 2 + 4 * tile_vectors - 1) / (4 * tile_vectors) * (4 * tile_vectors); }

// Only the tiles of every group_step-th group of 4 lines from group_first on are done
// (different groups write different elements).
template <bool with_response, class Rows>
[[gnu::always_inline]] inline void tiles_over_block(const double* packed, const double* weights, int count, int W,
                                                    int p, double* A, int m, double* b, int group_first,
                                                    int group_step)
{
  constexpr int V = tile_vectors;
  constexpr int C = 4 * V;  // columns of a tile
  const int lines = with_response ? p + 2 : p + 1;
  auto element = [&](int t, int u) -> double* {
    if (t < m) return u <= t ? &A[t * m + u] : nullptr;
    return (with_response && t == m && u < m) ? &b[u] : nullptr;
  };
  for (int t0 = 4 * group_first; t0 < lines; t0 += 4 * group_step) {
    const int last_column = std::min(t0 + 3, m - 1);
    for (int u0 = 0; u0 <= last_column; u0 += C) {
      v4d acc[4][V];
      // A tile inside the triangle's rows below the diagonal moves its sums as vectors.
      const bool inside = u0 + C - 1 <= t0 && t0 + 3 < m;
      if (inside) {
        for (int l = 0; l < 4; ++l) __builtin_memcpy(acc[l], &A[(t0 + l) * m + u0], sizeof acc[l]);
      } else {
        for (int l = 0; l < 4; ++l)
          for (int q = 0; q < V; ++q)
            for (int lane = 0; lane < 4; ++lane) {
              const double* e = element(t0 + l, u0 + 4 * q + lane);
              acc[l][q][lane] = e ? *e : 0.0;
            }
      }
      for (int r = 0; r < count; ++r) {
        const double* z = packed + static_cast<std::size_t>(r) * W;
        v4d zv[V];
        for (int q = 0; q < V; ++q) __builtin_memcpy(&zv[q], z + u0 + 4 * q, sizeof zv[q]);
        v4d w{};
        if constexpr (Rows::weighted) w = splat<v4d>(weights[r]);
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
          const v4d s = splat<v4d>(z[t0 + l]);
#pragma GCC unroll 4
          for (int q = 0; q < V; ++q) {
            if constexpr (Rows::weighted && Rows::divides)
              acc[l][q] += (s * zv[q]) / w;
            else if constexpr (Rows::weighted)
              acc[l][q] += (s * zv[q]) * w;
            else
              acc[l][q] += s * zv[q];
          }
        }
      }
      if (inside) {
        for (int l = 0; l < 4; ++l) __builtin_memcpy(&A[(t0 + l) * m + u0], acc[l], sizeof acc[l]);
      } else {
        for (int l = 0; l < 4; ++l)
          for (int q = 0; q < V; ++q)
            for (int lane = 0; lane < 4; ++lane)
              if (double* e = element(t0 + l, u0 + 4 * q + lane)) *e = acc[l][q][lane];
      }
    }
  }
}

template <bool with_response, class Rows>
[[gnu::target("avx2")]] void tiles_avx2(const double* packed, const double* weights, int count, int W, int p,
                                        double* A, int m, double* b, int group_first = 0, int group_step = 1)
{
  tiles_over_block<with_response, Rows>(packed, weights, count, W, p, A, m, b, group_first, group_step);
}

template <bool with_response, class Rows>
void tiles_baseline(const double* packed, const double* weights, int count, int W, int p, double* A, int m, double* b,
                    int group_first = 0, int group_step = 1)
{
  tiles_over_block<with_response, Rows>(packed, weights, count, W, p, A, m, b, group_first, group_step);
}

// Packs row i into z (W doubles) as the tiles read it, and its weight.
template <bool with_response, class Rows>
[[gnu::always_inline]] inline void pack_row(const the_Data& data, int i, const Rows& policy, double* z, double* weight)
{
  const int p = data.p;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  z[0] = policy.intercept(i);
  __builtin_memcpy(z + 1, x, sizeof(double) * static_cast<std::size_t>(p));
  z[p + 1] = with_response ? data.y[i] : 0.0;
  if constexpr (Rows::weighted) *weight = policy.weight(i);
}

template <bool with_response, class Take, class Rows>
void accumulate_tiled(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b,
                      int first_row, int group_first, int group_step)
{
  const int p = data.p;
  const int W = packed_width(p);
  // One block of packed rows, and the rows' weights.
  std::vector<double> storage;
  double* packed = aligned_doubles(storage, static_cast<std::size_t>(tile_block_rows) * W);
  double weights[tile_block_rows];
  const bool avx2 = cpu_has_avx2();
  int count = 0;
  auto flush = [&] {
    if (avx2)
      tiles_avx2<with_response, Rows>(packed, weights, count, W, p, A, m, b, group_first, group_step);
    else
      tiles_baseline<with_response, Rows>(packed, weights, count, W, p, A, m, b, group_first, group_step);
    count = 0;
  };
  for_each_taken_row(
      data, rows, take,
      [&](int i) __attribute__((always_inline)) {
        pack_row<with_response>(data, i, policy, packed + static_cast<std::size_t>(count) * W, &weights[count]);
        if (++count == tile_block_rows) flush();
      },
      first_row);
  if (count > 0) flush();
}

}  // namespace gram_detail

template <bool with_response, class Rows>
void accumulate_gram_every_row(const the_Data& data, const Rows& policy, the_Matrix& XtX, std::vector<double>& Xty,
                               int threads)
{
  using namespace gram_detail;
  const int n = data.n;
  const int p = data.p;
  // Worker w does the groups of 4 lines w, w + workers, ... Every worker packs all rows
  // for itself, which pays for about two groups or more each.
  const int groups = ((with_response ? p + 2 : p + 1) + 3) / 4;
  const int workers = std::clamp(groups / 2, 1, std::max(threads, 1));
  if (p == 8 || workers == 1 || n <= tile_block_rows) {
    accumulate_gram<with_response>(data, n, [](int) { return true; }, policy, XtX, Xty);
    return;
  }
  double* A = XtX.entries.data();
  const int m = XtX.ncol;
  double* b = Xty.data();
  // The workers keep together a stretch of rows at a time, so that the rows each of
  // them reads are in the shared cache for the others.
  constexpr int stretch_rows = 32 * tile_block_rows;
  std::barrier sync(workers);
  auto work = [&](int w) {
    // Each worker packs the rows into a block of its own and sums into its own copy of
    // the equations, so that no cache line of either passes between cores; it writes
    // its lines back at the end.
    std::vector<double> own_A(A, A + static_cast<std::size_t>(m) * m);
    std::vector<double> own_b(b, b + m);
    for (int first = 0; first < n; first += stretch_rows) {
      accumulate_tiled<with_response>(data, std::min(n, first + stretch_rows), [](int) { return true; }, policy,
                                      own_A.data(), m, own_b.data(), first, w, workers);
      sync.arrive_and_wait();
    }
    for (int t = 4 * w; t < 4 * groups; t += 4 * workers)
      for (int line = t; line < t + 4; ++line) {
        if (line < m)
          std::copy_n(own_A.begin() + line * m, line + 1, A + static_cast<std::size_t>(line) * m);
        else if (with_response && line == m)
          std::copy_n(own_b.begin(), m, b);
      }
  };
  // The workers meet at every stretch, so all of them must run: they start once every
  // thread exists, and when one cannot be made the one-thread kernel does it all.
  std::atomic<bool> cancelled{false};
  std::latch go(1);
  std::vector<std::jthread> helpers;
  try {
    for (int w = 1; w < workers; ++w) helpers.emplace_back([&, w] {
      go.wait();
      if (!cancelled.load()) work(w);
    });
  } catch (const std::system_error&) {
    cancelled = true;
    go.count_down();
    helpers.clear();
    accumulate_gram<with_response>(data, n, [](int) { return true; }, policy, XtX, Xty);
    return;
  }
  go.count_down();
  work(0);
}
