#pragma once

#include <algorithm>
#include <barrier>
#include <vector>

#include "numerics/data.h"
#include "numerics/gram_kernels.h"
#include "numerics/shares.h"

// ---- Gram accumulation ----------------------------------------------------------
// Adds rows of a data set to the normal equations of the model with intercept. For
// each taken row i in increasing order, let z = (c, x[0], ..., x[p-1]) with c the
// row's intercept value (1 for ordinary rows) and y its response; then
//   A(t,u) += term(z[t] * z[u])  for 0 <= u <= t <= p,   b(t) += term(z[t] * y),
// where term is the product itself, or for weighted rows the product divided by the
// row's weight (`divides`) or multiplied by it. Only the lower triangle and the
// diagonal of A are written. Each element is a running sum in row order onto its
// current value, so the result is fixed bit for bit; multiplying by an intercept of 1
// is exact, so ordinary rows add 1, x and y themselves to the intercept entries.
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

// The taken rows among rows 0 .. rows-1 added to XtX (lower triangle) and Xty.
template <bool with_response = true, class Take, class Rows>
void accumulate_gram(const the_Data& data, int rows, Take take, const Rows& policy, the_Matrix& XtX,
                     std::vector<double>& Xty)
{
  gram_detail::accumulate_tiled<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data());
}

// The reference: accumulate_gram one element at a time, which the fast version equals
// bit for bit (the tests compare them).
template <bool with_response = true, class Take, class Rows>
void accumulate_gram_reference(const the_Data& data, int rows, Take take, const Rows& policy, the_Matrix& XtX,
                               std::vector<double>& Xty)
{
  gram_detail::accumulate_reference<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data());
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

// The inverse of a Gram matrix given by its lower triangle and diagonal: the matrix
// symmetrised, then Matrix_inverse. A singular one gives non-finite values.
the_Matrix gram_inverse(the_Matrix gram);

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

template <bool with_response, class Rows>
void accumulate_gram_every_row(const the_Data& data, const Rows& policy, the_Matrix& XtX, std::vector<double>& Xty,
                               int threads)
{
  using namespace gram_detail;
  const int n = data.n;
  const int p = data.p;
  const auto every = [](int) { return true; };
  // Worker w does the groups of 4 lines w, w + workers, ... Every worker packs all rows
  // for itself, which pays for about two groups or more each.
  const int groups = ((with_response ? p + 2 : p + 1) + 3) / 4;
  const int workers = std::clamp(groups / 2, 1, std::max(threads, 1));
  if (p == 8 || workers == 1 || n <= tile_block_rows) {
    accumulate_gram<with_response>(data, n, every, policy, XtX, Xty);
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
      accumulate_tiled<with_response>(data, std::min(n, first + stretch_rows), every, policy, own_A.data(), m,
                                      own_b.data(), first, w, workers);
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
  // When a thread cannot be made, the one-thread kernel does it all.
  if (!run_together(workers, work)) accumulate_gram<with_response>(data, n, every, policy, XtX, Xty);
}
