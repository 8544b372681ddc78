#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "numerics/aliasing.h"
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
// and may give a response of its own in place of y (IRLS's working response):
//   double response(int i) const;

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

// The rows of an IRLS step: intercept 1, every term multiplied by the row's working
// weight, and the working response in place of y.
struct working_rows {
  static constexpr bool weighted = true;
  static constexpr bool divides = false;
  const double* factor;   // one per row
  const double* working;  // one per row
  double intercept(int) const { return 1.0; }
  double weight(int i) const { return factor[i]; }
  double response(int i) const { return working[i]; }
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

// ---- Shifted columns ------------------------------------------------------------
// Under a rule that drops aliased columns (aliasing_rule below), every Gram sum is
// taken about a shift of each predictor and of the response:
// z = (c, x[0] - c s[0], ..., x[p-1] - c s[p-1]) and y - c s[p].
// With an intercept the fit is the same model, but a column whose spread is small
// beside its mean keeps its digits in the sums. The shift is the columns' means over
// the first shift_rows rows summed (weighted by c where rows carry intercept values of
// their own), as a stream's first unit gives it; the matrix records it
// (the_Matrix::shift), and the solver and gram_inverse give coefficients and inverses
// of the columns themselves. Without such a rule the sums are of the columns
// themselves, as the specified study takes them.
inline constexpr int shift_rows = 1024;

// The shift of `data`'s predictors as above, and last the response's (the policy's own
// response where it gives one): the c-weighted means of the first shift_rows of the
// rows among 0 .. rows-1 that `take` takes, p+1 values; a mean that is not finite is 0.
// Empty without rows or a sum of c. Each sum runs in the fixed order below, so that a
// fit of rows flagged in a data set and a fit of the same rows gathered, or streamed,
// take the same shift.
template <class Take, class Rows>
std::vector<double> column_shift(const the_Data& data, int rows, Take take, const Rows& policy)
{
  const int p = data.p;
  std::array<int, shift_rows> first;
  int count = 0;
  for (int i = 0; i < rows && count < shift_rows; ++i)
    if (take(i)) first[count++] = i;
  // The rows in four phases (the t-th of them in phase t mod 4), each phase a running
  // sum in row order, then (0 + 1) + (2 + 3); four columns at a time in the lanes of a
  // vector.
  double weights[4] = {}, responses[4] = {};
  for (int t = 0; t < count; ++t) {
    weights[t % 4] += policy.intercept(first[t]);
    responses[t % 4] += gram_detail::response_of(data, policy, first[t]);
  }
  const double weight = (weights[0] + weights[1]) + (weights[2] + weights[3]);
  std::vector<double> sums(static_cast<std::size_t>(p) + 1, 0.0);
  sums[p] = (responses[0] + responses[1]) + (responses[2] + responses[3]);
  const double* X = data.X.entries.data();
  const std::size_t stride = static_cast<std::size_t>(data.X.ncol);
  const auto at = [&](int t, int column) { return X + static_cast<std::size_t>(first[t]) * stride + column; };
  const auto load = [&](int t, int column) {
    v4d x;
    __builtin_memcpy(&x, at(t, column), sizeof x);
    return x;
  };
  // Rows outer, so that a wide unit is read once.
  const int blocks = p / 4;
  std::vector<v4d> phases(static_cast<std::size_t>(4 * blocks), v4d{});
  for (int t = 0; t < count; ++t) {
    v4d* phase = phases.data() + static_cast<std::size_t>(t % 4) * blocks;
    for (int b = 0; b < blocks; ++b) phase[b] += load(t, 4 * b);
  }
  for (int b = 0; b < blocks; ++b) {
    const v4d* phase = phases.data() + b;
    const v4d sum = (phase[0] + phase[blocks]) + (phase[2 * blocks] + phase[3 * blocks]);
    __builtin_memcpy(sums.data() + 4 * b, &sum, sizeof sum);
  }
  int j = 4 * blocks;
  for (; j < p; ++j) {
    double phase[4] = {};
    for (int t = 0; t < count; ++t) phase[t % 4] += *at(t, j);
    sums[j] = (phase[0] + phase[1]) + (phase[2] + phase[3]);
  }
  if (!(std::isfinite(weight) && weight != 0.0)) return {};
  for (double& s : sums) {
    s = s / weight;
    if (!std::isfinite(s)) s = 0.0;
  }
  return sums;
}

// A shift that costs nothing to find: the first row's predictors and response (a value
// that is not finite as 0); empty without rows.
std::vector<double> first_row_shift(const the_Data& data);

// The means that sums about XtX.shift give (of the rows as weighted): s_j + A(j, 0) /
// A(0, 0), the response's s + b(0) / A(0, 0); XtX.shift itself when A(0, 0) is not
// positive or a mean is not finite.
std::vector<double> means_of_sums(const the_Matrix& XtX, const std::vector<double>& Xty);

// column_shift under the calling thread's rule: empty unless it drops aliased columns.
template <class Take, class Rows>
std::vector<double> shift_under_rule(const the_Data& data, int rows, Take take, const Rows& policy);

// Sums of a Gram matrix (lower triangle) and right-hand side about XtX.shift made sums
// about `to` (empty: the columns themselves): z_j gains d_j z_0, d_j = from_j - to_j,
// and the response e z_0, so that the matrix becomes B XtX B' with B = I + d e_0', and
// Xty the sums of z's new entries times the new response. A stream's units each sum
// about their own first row and are brought to its first unit's means this way.
void move_shift(the_Matrix& XtX, std::vector<double>& Xty, const std::vector<double>& to);

// The taken rows among rows 0 .. rows-1 added to XtX (lower triangle) and Xty, about
// `shift` (empty: the columns themselves), which XtX then records.
template <bool with_response = true, class Take, class Rows>
void accumulate_gram_about(const the_Data& data, int rows, Take take, const Rows& policy,
                           const std::vector<double>& shift, the_Matrix& XtX, std::vector<double>& Xty)
{
  XtX.shift = shift;
  gram_detail::accumulate_tiled<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data(),
                                               shift.empty() ? nullptr : shift.data());
}

// The same about the shift of the calling thread's rule.
template <bool with_response = true, class Take, class Rows>
void accumulate_gram(const the_Data& data, int rows, Take take, const Rows& policy, the_Matrix& XtX,
                     std::vector<double>& Xty)
{
  accumulate_gram_about<with_response>(data, rows, take, policy, shift_under_rule(data, rows, take, policy), XtX,
                                      Xty);
}

// The reference: accumulate_gram one element at a time, which the fast version equals
// bit for bit (the tests compare them).
template <bool with_response = true, class Take, class Rows>
void accumulate_gram_reference(const the_Data& data, int rows, Take take, const Rows& policy, the_Matrix& XtX,
                               std::vector<double>& Xty)
{
  XtX.shift = shift_under_rule(data, rows, take, policy);
  gram_detail::accumulate_reference<with_response>(data, rows, take, policy, XtX.entries.data(), XtX.ncol, Xty.data(),
                                                   XtX.shift.empty() ? nullptr : XtX.shift.data());
}

// accumulate_gram over every row of `data`, on up to `threads` threads, with the
// same bits: the tiles of 4 lines by 8 columns are dealt out in compact regions, and a
// free thread takes the next stretch of rows of the region furthest behind
// (run_sequences), passing over them in order for the region's tiles, so that every
// element still adds its terms in row order. The regions go through the rows together,
// which every thread reads where they stand. On one thread, where the work would give
// a thread less than every_row_tile_rows_a_worker rows of tiles, and for eight
// predictors or fewer (whose rows one thread sums about as fast as it reads them), it
// is accumulate_gram itself.
constexpr std::size_t every_row_tile_rows_a_worker = std::size_t{1} << 16;
constexpr int every_row_regions_a_worker = 2;  // so that a region held up can catch up
constexpr int every_row_stretch_blocks = 8;    // the blocks of rows in a stretch
constexpr int every_row_narrow_p = 8;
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
// symmetrised, then Matrix_inverse. A singular one gives non-finite values, but under
// a rule that drops aliased columns (below) the inverse of the kept columns' matrix.
// Of sums about shifted columns, the inverse is brought to the columns themselves
// (T G^-1 T', T = I - e_0 s'), as the coefficients' covariance is.
the_Matrix gram_inverse(the_Matrix gram);

// B^-1 M B^-1 of a bread and a meat given by their lower triangles, each element
// sum_a B^-1(i,a) (sum_b M(a,b) B^-1(b,j)), made in the bread's shifted columns (the
// meat brought to them first when it was summed about another shift) and brought to
// the columns themselves as gram_inverse brings an inverse.
the_Matrix sandwich_as_summed(const the_Matrix& bread, the_Matrix meat);

// The rows listed in `rows` (any order, repeats allowed) as a data set of their own,
// in that order: the k-row data set of a fit that draws rows with replacement.
the_Data gather_rows(const the_Data& data, const std::vector<int>& rows);

// ---- Aliased columns -------------------------------------------------------------
// The solver and gram_inverse below are the specified ones alone unless an
// aliasing_rule that drops aliased columns lives on the calling thread (a method's fit
// sets one from its environment). Under it they first find the aliased columns of
// their Gram matrix (aliasing.h). When there are any, the solver solves the kept
// columns' system by the same elimination and gives the aliased coefficients 0, and
// gram_inverse inverts the kept columns' matrix and gives the aliased rows and columns
// 0: the fit without those columns, as lm makes it. A matrix without aliased columns
// meets the same arithmetic as without the rule.
class aliasing_rule {
 public:
  explicit aliasing_rule(bool drop_aliased);
  ~aliasing_rule();
  aliasing_rule(const aliasing_rule&) = delete;
  aliasing_rule& operator=(const aliasing_rule&) = delete;

  bool drops() const { return drop_; }
  // The aliased columns of the last solve made under the rule; of m columns, none,
  // before any.
  std::vector<bool> last_aliased(int m) const;
  // Called by the solver.
  void record(std::vector<bool> aliased) { last_ = std::move(aliased); }

 private:
  bool drop_;
  aliasing_rule* outer_;  // the rule this one hides while it lives
  std::vector<bool> last_;
};

// The rule living on the calling thread, or null.
aliasing_rule* current_aliasing_rule();

// The aliased columns of a Gram matrix (lower triangle and diagonal) under the calling
// thread's rule: none without a rule that drops them.
std::vector<bool> aliased_under_rule(const the_Matrix& gram);

// ---- Normal-equation solver -----------------------------------------------------
// Solves XtX * beta = Xty for the p+1 coefficients, given the lower triangle and
// diagonal of XtX: copy the lower triangle into the upper, eliminate column by
// column without pivoting, and substitute back reading the lower factor. XtX and Xty
// are overwritten. A zero pivot gives non-finite coefficients, returned as they are.
// With `gram`, XtX as it came (lower triangle and diagonal) is copied there first, for
// the standard errors of the fit. Under a rule that drops aliased columns, the
// solver is applied to the kept columns' system (see aliasing_rule above). Sums about
// shifted columns give the intercept of the columns themselves, beta_0 - s'beta.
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

template <class Take, class Rows>
std::vector<double> shift_under_rule(const the_Data& data, int rows, Take take, const Rows& policy)
{
  const aliasing_rule* rule = current_aliasing_rule();
  if (!rule || !rule->drops()) return {};
  return column_shift(data, rows, take, policy);
}

template <bool with_response, class Rows>
void accumulate_gram_every_row(const the_Data& data, const Rows& policy, the_Matrix& XtX, std::vector<double>& Xty,
                               int threads)
{
  using namespace gram_detail;
  const int n = data.n;
  const int p = data.p;
  const int m = XtX.ncol;
  const auto every = [](int) { return true; };
  const std::vector<tile_place> tiles = tile_places(with_response ? p + 2 : p + 1, m);
  const int tile_count = static_cast<int>(tiles.size());
  const int workers = static_cast<int>(share_count(static_cast<std::size_t>(n) * static_cast<std::size_t>(tile_count),
                                                   std::min(threads, tile_count), every_row_tile_rows_a_worker));
  if (workers == 1 || p <= every_row_narrow_p) {
    accumulate_gram<with_response>(data, n, every, policy, XtX, Xty);
    return;
  }
  // The tiles in compact regions, each with its own copy of the equations, so that no
  // cache line of them passes between cores until the end. Rows summed about shifted
  // columns are packed whole, shifted, for every region.
  XtX.shift = shift_under_rule(data, n, every, policy);
  const double* shift = XtX.shift.empty() ? nullptr : XtX.shift.data();
  std::vector<tile_region> regions =
      tile_regions<with_response, Rows>(tiles, std::min(tile_count, every_row_regions_a_worker * workers), p);
  if (shift)
    for (tile_region& region : regions) region.packed = {{0, p + 2}};
  const int runs = static_cast<int>(regions.size());
  const std::size_t copy_size = (static_cast<std::size_t>(m) * m + m + 7) / 8 * 8;
  std::vector<double> copy_storage, block_storage;
  double* copies = aligned_doubles(copy_storage, copy_size * runs);
  for (int r = 0; r < runs; ++r) {
    std::copy_n(XtX.entries.data(), static_cast<std::size_t>(m) * m, copies + copy_size * r);
    if (with_response) std::copy_n(Xty.data(), m, copies + copy_size * r + static_cast<std::size_t>(m) * m);
  }
  // Each worker's block of extended rows, in which it packs the entries that the
  // region at hand does not read where they stand; zeros past p+1.
  const int W = packed_width(p);
  const std::size_t block_size = static_cast<std::size_t>(tile_block_rows) * W;
  double* blocks = aligned_doubles(block_storage, block_size * workers);
  // A step of a region: its tiles over one stretch of rows, a block at a time, the
  // first tile fetching the region's entries of the next block meanwhile.
  const int stretch_rows = every_row_stretch_blocks * tile_block_rows;
  const int stretches = (n + stretch_rows - 1) / stretch_rows;
  run_sequences(runs, stretches, workers, [&](int worker, int r, int stretch) {
    const tile_region& region = regions[r];
    double* z = blocks + block_size * worker;
    double* copy_A = copies + copy_size * r;
    double* copy_b = copy_A + static_cast<std::size_t>(m) * m;
    const int last_row = std::min(n, (stretch + 1) * stretch_rows);
    for (int first = stretch * stretch_rows; first < last_row; first += tile_block_rows) {
      const int count = std::min(tile_block_rows, last_row - first);
      for (int q = 0; q < count; ++q)
        for (const auto& [from, to] : region.packed)
          pack_row_entries<with_response>(data, first + q, policy, z + static_cast<std::size_t>(q) * W, from, to,
                                          shift);
      const int fetches = first + 2 * tile_block_rows <= n ? static_cast<int>(region.fetched.size()) : 0;
      run_best_kernel([&](auto) __attribute__((always_inline)) {
        for (int t : region.tiles) {
          const int fetched = t == region.tiles.front() ? fetches : 0;
          const standing_rows<with_response, Rows> source{data,        policy,      z,
                                                          W,           first,       count,
                                                          tiles[t].t0, tiles[t].u0, region.fetched.data(),
                                                          fetched,     tile_block_rows, shift != nullptr};
          tile<with_response, Rows, 4, 2, false>(source, copy_A, m, copy_b, tiles[t].t0, tiles[t].u0);
        }
      });
    }
  });
  for (int r = 0; r < runs; ++r) {
    const double* copy = copies + copy_size * r;
    for (int t : regions[r].tiles)
      copy_tile_elements<with_response>(copy, copy + static_cast<std::size_t>(m) * m, XtX.entries.data(), Xty.data(), m,
                                        tiles[t]);
  }
}
