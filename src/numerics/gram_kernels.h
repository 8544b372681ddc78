#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "numerics/cpu.h"
#include "numerics/data.h"
#include "numerics/lanes.h"

// The kernels behind accumulate_gram (least_squares.h): the reference loop, one
// register-tile kernel and the packing loop that feeds it. Every element of the
// triangle receives the reference's terms in row order; the kernels only change how
// many elements are summed at once.

namespace gram_detail {

// The term a row of policy Rows adds for `product` (one value, or four in the lanes of
// a vector): the product itself, or for weighted rows the product divided by the
// row's weight w (`divides`) or multiplied by it.
template <class Rows, class T>
[[gnu::always_inline]] inline T scaled(T product, T w)
{
  if constexpr (Rows::weighted && Rows::divides)
    return product / w;
  else if constexpr (Rows::weighted)
    return product * w;
  else
    return product;
}

// The response of row i as a row of policy Rows enters the sums: the data set's own,
// or the policy's working response when it has one (`response(i)`, as IRLS gives).
template <class Rows>
[[gnu::always_inline]] inline double response_of(const the_Data& data, const Rows& policy, int i)
{
  if constexpr (requires { policy.response(i); })
    return policy.response(i);
  else
    return data.y[i];
}

// Lists the rows first_row <= i < rows with take(i), in increasing order, a batch at a
// time, fetching their predictors into cache, and calls batch(taken, count) on each.
template <class Take, class Batch>
[[gnu::always_inline]] inline void for_each_taken_batch(const the_Data& data, int rows, Take take, int first_row,
                                                        Batch batch)
{
  constexpr int batch_rows = 64;
  // Rows are never negative: told to the compiler, the flag of row i is a plain shift.
  if (first_row < 0) __builtin_unreachable();
  int taken[batch_rows];
  const std::size_t stride = static_cast<std::size_t>(data.X.ncol);
  for (int next_row = first_row; next_row < rows;) {
    int listed = 0;
    for (; listed < batch_rows && next_row < rows; ++next_row) {
      if (!take(next_row)) continue;
      taken[listed++] = next_row;
      const double* row = data.X.entries.data() + static_cast<std::size_t>(next_row) * stride;
      __builtin_prefetch(row);
      if (stride > 0) __builtin_prefetch(row + (stride - 1));  // a row may straddle two cache lines
    }
    if (listed > 0) batch(static_cast<const int*>(taken), listed);
  }
}

// Predictor j of row i as the sums take it: x[j] itself, or x[j] - c shift[j] for sums
// about shifted columns (c the row's intercept value, so that a sketched or grouped
// row is the transform of the shifted row).
[[gnu::always_inline]] inline double shifted_entry(const double* x, int j, double c, const double* shift)
{
  return shift ? x[j] - c * shift[j] : x[j];
}

// The response of a row as the sums take it: y itself, or y - c shift[p] about shifted
// columns.
[[gnu::always_inline]] inline double shifted_response(double y, double c, const double* shift, int p)
{
  return shift ? y - c * shift[p] : y;
}

// Predictors [from, to) of row x shifted into z[from + 1 ..], as shifted_entry shifts
// each, four at a time in the lanes of a vector.
[[gnu::always_inline]] inline void shift_entries(const double* x, int from, int to, double c, const double* shift,
                                                 double* z)
{
  const v4d cv = splat<v4d>(c);
  int j = from;
  for (; j + 4 <= to; j += 4) {
    v4d xv, sv;
    __builtin_memcpy(&xv, x + j, sizeof xv);
    __builtin_memcpy(&sv, shift + j, sizeof sv);
    const v4d zv = xv - cv * sv;
    __builtin_memcpy(z + j + 1, &zv, sizeof zv);
  }
  for (; j < to; ++j) z[j + 1] = shifted_entry(x, j, c, shift);
}

// The reference: any number of predictors, one element at a time.
template <bool with_response, class Take, class Rows>
void accumulate_reference(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b,
                          const double* shift = nullptr)
{
  const int p = data.p;
  const int stride = data.X.ncol;
  std::vector<double> shifted(static_cast<std::size_t>(p));
  for_each_taken_batch(data, rows, take, 0, [&](const int* taken, int count) __attribute__((always_inline)) {
   for (int t = 0; t < count; ++t) {
    const int i = taken[t];
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * stride;
    const double c = policy.intercept(i);
    if (shift) {
      for (int j = 0; j < p; ++j) shifted[j] = shifted_entry(x, j, c, shift);
      x = shifted.data();
    }
    const double y = with_response ? shifted_response(response_of(data, policy, i), c, shift, p) : 0.0;
    const double w = policy.weight(i);
    A[0] += scaled<Rows>(c * c, w);
    for (int t = 1; t <= p; ++t) {
      A[t * m] += scaled<Rows>(x[t - 1] * c, w);
      for (int u = 1; u <= t; ++u) A[t * m + u] += scaled<Rows>(x[t - 1] * x[u - 1], w);
    }
    if constexpr (with_response) {
      b[0] += scaled<Rows>(y * c, w);
      for (int t = 1; t <= p; ++t) b[t] += scaled<Rows>(x[t - 1] * y, w);
    }
   }
  });
}

// ---- The tile kernel ---------------------------------------------------------------
// Line t of the triangle (t = 0..p, and t = p+1 for the right-hand side, whose element
// u is b(u)) takes scaled(z[t] * z[u]) into element (t, u) from each row's extended row
// z = (c, x[0..p-1], y). A tile of L lines from t0 and 4V columns from u0 holds its
// sums in L x V vectors while it passes over rows in order; lanes outside the
// triangle are discarded. A `whole` tile is the whole triangle from (0, 0) and keeps
// only the vectors that reach the diagonal (4q <= l): for a small width it sums every
// element in one pass over the rows.
//
// The rows come from a source, which calls row(view) for each row in order, the
// view giving the row's vectors z[u0 .. u0+4V) (`vectors<V>`), its value z[t] and its
// weight: rows packed into a block of extended rows (any width), or for eight
// predictors the taken rows of the data set, read where they stand.
constexpr int tile_block_rows = 192;

// A multiple of the tiles' columns that holds the extended row and every column a tile reads.
inline int packed_width(int p) { return (p + 2 + 7) / 8 * 8; }

// A block of `count` extended rows of W doubles (c, x, y, zeros) with their weights.
struct packed_rows {
  const double* packed;
  const double* weights;
  int count;
  int W;
  struct view {
    const double* z;
    double w;
    template <int V>
    [[gnu::always_inline]] void vectors(int u0, v4d* zv) const
    {
      for (int q = 0; q < V; ++q) __builtin_memcpy(&zv[q], z + u0 + 4 * q, sizeof zv[q]);
    }
    [[gnu::always_inline]] double value(int t) const { return z[t]; }
    [[gnu::always_inline]] double weight() const { return w; }
  };
  template <class Row>
  [[gnu::always_inline]] void each_row(Row row) const
  {
    for (int r = 0; r < count; ++r) row(view{packed + static_cast<std::size_t>(r) * W, weights[r]});
  }
};

// The taken rows of [first_row, rows) of a data set of eight predictors, where they
// stand: z = (c, x[0..7], y) as the vectors {c, x0, x1, x2}, {x3 .. x6}, {x7, y, 0, 0};
// about `shift` (when not null), each entry of x shifted as shifted_entry shifts it.
template <bool with_response, class Take, class Rows>
struct eight_predictor_rows {
  const the_Data& data;
  int rows;
  Take take;
  const Rows& policy;
  int first_row;
  const double* shift = nullptr;
  template <bool shifted>
  struct view {
    const double* x;
    const double* s;  // the shift, when shifted
    double c;
    double y;
    double w;
    template <int V>
    [[gnu::always_inline]] void vectors(int, v4d* zv) const
    {
      static_assert(V == 3);
      if constexpr (shifted) {
        zv[0] = v4d{c, x[0] - c * s[0], x[1] - c * s[1], x[2] - c * s[2]};
        v4d xv, sv;
        __builtin_memcpy(&xv, x + 3, sizeof xv);
        __builtin_memcpy(&sv, s + 3, sizeof sv);
        zv[1] = xv - splat<v4d>(c) * sv;
        zv[2] = v4d{x[7] - c * s[7], y, 0.0, 0.0};
      } else {
        zv[0] = v4d{c, x[0], x[1], x[2]};
        __builtin_memcpy(&zv[1], x + 3, sizeof zv[1]);
        zv[2] = v4d{x[7], y, 0.0, 0.0};
      }
    }
    [[gnu::always_inline]] double value(int t) const
    {
      if (t == 0) return c;
      if (t == 9) return y;
      if constexpr (shifted) return x[t - 1] - c * s[t - 1];
      return x[t - 1];
    }
    [[gnu::always_inline]] double weight() const { return w; }
  };
  template <bool shifted, class Row>
  [[gnu::always_inline]] void each_row_as(Row row) const
  {
    for_each_taken_batch(data, rows, take, first_row, [&](const int* taken, int count) __attribute__((always_inline)) {
      for (int t = 0; t < count; ++t) {
        const int i = taken[t];
        const double c = policy.intercept(i);
        const double y = with_response ? shifted_response(response_of(data, policy, i), c, shift, 8) : 0.0;
        row(view<shifted>{data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol, shift, c, y,
                          Rows::weighted ? policy.weight(i) : 1.0});
      }
    });
  }
  template <class Row>
  [[gnu::always_inline]] void each_row(Row row) const
  {
    if (shift)
      each_row_as<true>(row);
    else
      each_row_as<false>(row);
  }
};

// Rows [first_row, first_row + count) of a data set of any width for one tile of 4
// lines by 8 columns from (t0, u0): the tile's line values and each of its two vectors
// of columns are read where they stand in the row when they fall on x (z[u] = x[u-1]
// for 1 <= u <= p), and otherwise from extended rows packed with at least those
// entries (`packed`, W doubles a row, zeros past p+1).
template <bool with_response, class Rows>
struct standing_rows {
  const the_Data& data;
  const Rows& policy;
  const double* packed;
  int W;
  int first_row;
  int count;
  int t0;
  int u0;
  // Entries of each row `ahead` rows on that each row fetches into cache meanwhile
  // (offsets into the row), for the rows a later pass will read.
  const int* fetch = nullptr;
  int fetches = 0;
  int ahead = 0;
  // Whether every entry comes from the packed rows (rows summed about shifted columns).
  bool all_packed = false;

  template <bool lines_on_x, bool low_on_x, bool high_on_x>
  struct view {
    const double* x;
    const double* z;
    double w;
    template <int V>
    [[gnu::always_inline]] void vectors(int u0, v4d* zv) const
    {
      static_assert(V == 2);
      if constexpr (low_on_x)
        __builtin_memcpy(&zv[0], x + (u0 - 1), sizeof zv[0]);
      else
        __builtin_memcpy(&zv[0], z + u0, sizeof zv[0]);
      if constexpr (high_on_x)
        __builtin_memcpy(&zv[1], x + (u0 + 3), sizeof zv[1]);
      else
        __builtin_memcpy(&zv[1], z + (u0 + 4), sizeof zv[1]);
    }
    [[gnu::always_inline]] double value(int t) const
    {
      if constexpr (lines_on_x)
        return x[t - 1];
      else
        return z[t];
    }
    [[gnu::always_inline]] double weight() const { return w; }
  };

  // Whether entries [u, u + 4) all fall on x.
  static bool on_x_entries(int u, int p) { return u >= 1 && u + 3 <= p; }

  template <bool lines_on_x, bool low_on_x, bool high_on_x, class Row>
  [[gnu::always_inline]] void each_row_as(Row row) const
  {
    const double* X = data.X.entries.data();
    const std::size_t stride = static_cast<std::size_t>(data.X.ncol);
    for (int r = 0; r < count; ++r) {
      const int i = first_row + r;
      if (fetches > 0) {
        const double* later = X + static_cast<std::size_t>(i + ahead) * stride;
        for (int f = 0; f < fetches; ++f) __builtin_prefetch(later + fetch[f]);
      }
      row(view<lines_on_x, low_on_x, high_on_x>{X + static_cast<std::size_t>(i) * stride,
                                                packed + static_cast<std::size_t>(r) * W,
                                                Rows::weighted ? policy.weight(i) : 1.0});
    }
  }
  template <bool lines_on_x, bool low_on_x, class Row>
  [[gnu::always_inline]] void each_row_high(Row row) const
  {
    if (on_x_entries(u0 + 4, data.p))
      each_row_as<lines_on_x, low_on_x, true>(row);
    else
      each_row_as<lines_on_x, low_on_x, false>(row);
  }
  template <bool lines_on_x, class Row>
  [[gnu::always_inline]] void each_row_low(Row row) const
  {
    if (on_x_entries(u0, data.p))
      each_row_high<lines_on_x, true>(row);
    else
      each_row_high<lines_on_x, false>(row);
  }
  template <class Row>
  [[gnu::always_inline]] void each_row(Row row) const
  {
    if (all_packed)
      each_row_as<false, false, false>(row);
    else if (on_x_entries(t0, data.p))
      each_row_low<true>(row);
    else
      each_row_low<false>(row);
  }

  // Marks the entries of the extended row that the tile at (t0, u0) reads from packed
  // rows in `packed` (W flags), and the values of x it reads, where they stand or to
  // pack them, in `of_x` (p flags).
  static void mark_entries(int t0, int u0, int p, std::vector<bool>& packed, std::vector<bool>& of_x)
  {
    for (int start : {t0, u0, u0 + 4})
      for (int u = start; u < start + 4; ++u) {
        if (!on_x_entries(start, p)) packed[u] = true;
        if (u >= 1 && u <= p) of_x[u - 1] = true;
      }
  }
};

// GCC 12 reports initialised vector arrays in this body as (maybe) uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

template <bool with_response, class Rows, int L, int V, bool whole, class Source>
[[gnu::always_inline]] inline void tile(const Source& source, double* A, int m, double* b, int t0, int u0)
{
  auto element = [&](int t, int u) -> double* {
    if (t < m) return u <= t ? &A[t * m + u] : nullptr;
    return (with_response && t == m && u < m) ? &b[u] : nullptr;
  };
  auto kept = [](int l, int q) { return !whole || 4 * q <= l; };
  v4d acc[L][V];
  // Calls move(l, q, lane, e) for every kept lane of the sums and its element e of the
  // triangle (null outside it).
  auto each_lane = [&](auto move) __attribute__((always_inline)) {
#pragma GCC unroll 16
    for (int l = 0; l < L; ++l)
#pragma GCC unroll 4
      for (int q = 0; q < V; ++q)
        if (kept(l, q))
          for (int lane = 0; lane < 4; ++lane) move(l, q, lane, element(t0 + l, u0 + 4 * q + lane));
  };
  // A tile inside the triangle's rows below the diagonal moves its sums as vectors.
  const bool inside = !whole && u0 + 4 * V - 1 <= t0 && t0 + L - 1 < m;
  if (inside)
    for (int l = 0; l < L; ++l) __builtin_memcpy(acc[l], &A[(t0 + l) * m + u0], sizeof acc[l]);
  else
    each_lane([&](int l, int q, int lane, const double* e) { acc[l][q][lane] = e ? *e : 0.0; });
  source.each_row([&](const auto row) __attribute__((always_inline)) {
    v4d zv[V];
    row.template vectors<V>(u0, zv);
    v4d w{};
    if constexpr (Rows::weighted) w = splat<v4d>(row.weight());
#pragma GCC unroll 16
    for (int l = 0; l < L; ++l) {
      const v4d s = splat<v4d>(row.value(t0 + l));
#pragma GCC unroll 4
      for (int q = 0; q < V; ++q)
        if (kept(l, q)) acc[l][q] += scaled<Rows>(s * zv[q], w);
    }
  });
  if (inside)
    for (int l = 0; l < L; ++l) __builtin_memcpy(&A[(t0 + l) * m + u0], acc[l], sizeof acc[l]);
  else
    each_lane([&](int l, int q, int lane, double* e) {
      if (e) *e = acc[l][q][lane];
    });
}

#pragma GCC diagnostic pop

// Packs row i into z (W doubles) as the tiles read it, and its weight.
template <bool with_response, class Rows>
[[gnu::always_inline]] inline void pack_row(const the_Data& data, int i, const Rows& policy, double* z, double* weight,
                                            const double* shift)
{
  const int p = data.p;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  z[0] = policy.intercept(i);
  if (shift)
    shift_entries(x, 0, p, z[0], shift, z);
  else if (p > 0)
    __builtin_memcpy(z + 1, x, sizeof(double) * static_cast<std::size_t>(p));  // x is null without predictors
  z[p + 1] = with_response ? shifted_response(response_of(data, policy, i), z[0], shift, p) : 0.0;
  if constexpr (Rows::weighted) *weight = policy.weight(i);
}

// ---- Tiles as units of work ----------------------------------------------------------
// The tiles of 4 lines by 8 columns that cover `lines` lines of a triangle of m
// columns, in the order of the one-thread loop nest below: lines 0..3 first, left to
// right. Each element of the triangle is in exactly one.
struct tile_place {
  int t0;  // first line
  int u0;  // first column
};
inline std::vector<tile_place> tile_places(int lines, int m)
{
  std::vector<tile_place> places;
  for (int t0 = 0; t0 < lines; t0 += 4)
    for (int u0 = 0; u0 <= std::min(t0 + 3, m - 1); u0 += 8) places.push_back({t0, u0});
  return places;
}

// Copies the elements of the triangle (and of the right-hand side, line m) that tile
// `place` holds from (from_A, from_b) to (A, b).
template <bool with_response>
void copy_tile_elements(const double* from_A, const double* from_b, double* A, double* b, int m, tile_place place)
{
  for (int t = place.t0; t < place.t0 + 4; ++t)
    for (int u = place.u0; u < place.u0 + 8; ++u) {
      if (t < m && u <= t)
        A[t * m + u] = from_A[t * m + u];
      else if (with_response && t == m && u < m)
        b[u] = from_b[u];
    }
}

// Entries [from, to) of row i's extended row into z, as pack_row writes them (about
// `shift` when it is not null); to is at most p+2.
template <bool with_response, class Rows>
[[gnu::always_inline]] inline void pack_row_entries(const the_Data& data, int i, const Rows& policy, double* z, int from,
                                                    int to, const double* shift = nullptr)
{
  const int p = data.p;
  const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
  int u = from;
  if (u == 0) z[u++] = policy.intercept(i);
  const int x_end = std::min(to, p + 1);
  if (shift && u < x_end) {
    shift_entries(x, u - 1, x_end - 1, policy.intercept(i), shift, z);
    u = x_end;
  }
  for (; u + 4 <= x_end; u += 4) __builtin_memcpy(z + u, x + (u - 1), 4 * sizeof(double));
  for (; u < x_end; ++u) z[u] = x[u - 1];
  if (u < to)
    z[u] = with_response ? shifted_response(response_of(data, policy, i), policy.intercept(i), shift, p) : 0.0;
}

// The tiles `set` dealt into `parts` sets of nearly equal counts, each compact in the
// triangle so that it reads few entries of each row: halved again and again, along the
// lines or along the columns, whichever leaves the costlier part reading fewer.
inline int entries_read(const std::vector<tile_place>& tiles, const std::vector<int>& set, int width)
{
  std::vector<bool> read(static_cast<std::size_t>(width) + 8, false);
  for (int t : set) {
    std::fill_n(read.begin() + tiles[t].u0, 8, true);
    std::fill_n(read.begin() + tiles[t].t0, 4, true);
  }
  return static_cast<int>(std::count(read.begin(), read.begin() + width, true));
}
inline std::vector<std::vector<int>> compact_sets(const std::vector<tile_place>& tiles, std::vector<int> set, int parts,
                                                  int width)
{
  if (parts <= 1) return {set};
  const int low = parts / 2;
  std::vector<std::vector<int>> best;
  int best_cost = 0;
  for (bool by_lines : {true, false}) {
    std::sort(set.begin(), set.end(), [&](int a, int b) {
      const tile_place& s = tiles[a];
      const tile_place& t = tiles[b];
      return by_lines ? std::pair(s.t0, s.u0) < std::pair(t.t0, t.u0) : std::pair(s.u0, s.t0) < std::pair(t.u0, t.t0);
    });
    const auto cut = static_cast<std::ptrdiff_t>(set.size() * static_cast<std::size_t>(low) / parts);
    std::vector<std::vector<int>> sets = compact_sets(tiles, {set.begin(), set.begin() + cut}, low, width);
    for (auto& part : compact_sets(tiles, {set.begin() + cut, set.end()}, parts - low, width)) sets.push_back(std::move(part));
    int cost = 0;
    for (const auto& part : sets) cost = std::max(cost, entries_read(tiles, part, width));
    if (best.empty() || cost < best_cost) {
      best = std::move(sets);
      best_cost = cost;
    }
  }
  return best;
}

// A region of tiles that one thread at a time passes over rows for: its tiles, the
// entries of the extended row it packs (those of its tiles that standing_rows does not
// read where they stand), as ranges [from, to), and the offsets into a data row of the
// values of x it reads (where they stand or to pack them), one every cache line or
// less and the last of each range, which it fetches for the rows ahead.
struct tile_region {
  std::vector<int> tiles;
  std::vector<std::pair<int, int>> packed;
  std::vector<int> fetched;
};

// The tiles in `parts` compact regions, for rows of p predictors.
template <bool with_response, class Rows>
std::vector<tile_region> tile_regions(const std::vector<tile_place>& tiles, int parts, int p)
{
  std::vector<int> all(tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) all[t] = static_cast<int>(t);
  std::vector<tile_region> regions;
  for (std::vector<int>& set : compact_sets(tiles, all, parts, p + 2)) {
    tile_region region;
    std::vector<bool> packed(static_cast<std::size_t>(packed_width(p)), false);
    std::vector<bool> of_x(static_cast<std::size_t>(p) + 1, false);  // of_x[j]: x[j] read
    for (int t : set) standing_rows<with_response, Rows>::mark_entries(tiles[t].t0, tiles[t].u0, p, packed, of_x);
    for (int u = 0; u < p + 2; ++u)
      if (packed[u]) {
        if (region.packed.empty() || region.packed.back().second < u) region.packed.push_back({u, u});
        region.packed.back().second = u + 1;
      }
    for (int j = 0; j < p; ++j) {
      const bool starts = of_x[j] && (j == 0 || !of_x[j - 1]);
      const bool ends = of_x[j] && !of_x[j + 1];
      if (starts || (of_x[j] && j - region.fetched.back() >= 8) || ends) region.fetched.push_back(j);
    }
    region.tiles = std::move(set);
    regions.push_back(std::move(region));
  }
  return regions;
}

// The loop nest that feeds the tiles: the taken rows of [first_row, rows), a batch
// at a time, only the groups of 4 lines group_first, group_first + group_step, ...
// (different groups write different elements). Eight predictors take one whole tile
// over the rows where they stand; other widths pack their rows a block at a time and
// take tiles of 4 lines by 8 columns. Sums about shifted columns (`shift`) shift each
// row as they read or pack it.
template <bool with_response, class Take, class Rows>
void accumulate_tiled(const the_Data& data, int rows, Take take, const Rows& policy, double* A, int m, double* b,
                      const double* shift = nullptr, int first_row = 0, int group_first = 0, int group_step = 1)
{
  const int p = data.p;
  if (p == 8 && group_first == 0 && group_step == 1) {
    constexpr int lines = with_response ? 10 : 9;
    const eight_predictor_rows<with_response, Take, Rows> source{data, rows, take, policy, first_row, shift};
    run_best_kernel([&](auto) __attribute__((always_inline)) {
      tile<with_response, Rows, lines, 3, true>(source, A, m, b, 0, 0);
    });
    return;
  }
  const int W = packed_width(p);
  std::vector<double> storage;
  double* packed = aligned_doubles(storage, static_cast<std::size_t>(tile_block_rows) * W);
  double weights[tile_block_rows];
  int count = 0;
  auto flush = [&] {
    const packed_rows source{packed, weights, count, W};
    run_best_kernel([&](auto) __attribute__((always_inline)) {
      const int lines = with_response ? p + 2 : p + 1;
      for (int t0 = 4 * group_first; t0 < lines; t0 += 4 * group_step) {
        const int last_column = std::min(t0 + 3, m - 1);
        for (int u0 = 0; u0 <= last_column; u0 += 8)
          tile<with_response, Rows, 4, 2, false>(source, A, m, b, t0, u0);
      }
    });
    count = 0;
  };
  for_each_taken_batch(data, rows, take, first_row, [&](const int* taken, int listed) {
    for (int t = 0; t < listed; ++t) {
      pack_row<with_response>(data, taken[t], policy, packed + static_cast<std::size_t>(count) * W, &weights[count],
                              shift);
      if (++count == tile_block_rows) flush();
    }
  });
  if (count > 0) flush();
}

}  // namespace gram_detail
