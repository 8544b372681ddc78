/*
 * Draws rows at random and fits the rows drawn. For draws by probability, running sums are
 * searched through a two-level index or met by uniforms made already sorted; draws without
 * replacement mark rows in a flag vector and read them back in order. Case-control draws split r
 * between the classes, draw each class in turn and merge the two lists by row number. The last
 * functions fit a drawn sample, then compute its errors from the Gram matrix that the fit saved.
 */
#include "numerics/sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/bytes.h"
#include "numerics/check.h"
#include "numerics/least_squares.h"

// Keeps a reference to `cumulative`, so that vector must outlive the search and stay unchanged, or
// the block index no longer matches it. For 130 rows the index holds c[63], c[127] and c[129].
cumulative_search::cumulative_search(const std::vector<double>& cumulative) : c_(cumulative)
{
  const std::size_t n = c_.size();
  last_of_block_.reserve((n + block - 1) / block);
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
    // The answer stays within base .. base + count: when base[half] <= u, so is every value before
    // it. A count of 5 shrinks to 3, 2 and 1 whatever the data.
    base = (u < base[half]) ? base : base + half;
    count -= half;
  }
  return static_cast<std::size_t>(base - first) + (u < *base ? 0 : 1);
}

}  // namespace

std::int64_t cumulative_search::scratch_bytes(int n) { return bytes_of_doubles((n + std::int64_t{block} - 1) / block); }

int cumulative_search::find(double u) const
{
  const std::size_t blocks = last_of_block_.size();
  const std::size_t in_block = first_above(last_of_block_.data(), blocks, u);
  // u can reach the total, through rounding for instance; it then gets the last row, or -1 when
  // there are no rows.
  if (in_block == blocks) return static_cast<int>(c_.size()) - 1;
  const std::size_t first = in_block * block;
  const std::size_t count = std::min(c_.size(), first + block) - first;
  return static_cast<int>(first + first_above(c_.data() + first, count, u));
}

void cumulative_sums(const std::vector<double>& probabilities, std::vector<double>& cumulative)
{
  cumulative.resize(probabilities.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < probabilities.size(); ++i) cumulative[i] = sum = sum + probabilities[i];
}

std::vector<double> sorted_uniforms(int k, splitmix64& generator)
{
  std::vector<double> spacings(static_cast<std::size_t>(k) + 1);
  double sum = 0.0;
  // uniform() is below 1, so the logarithm's argument is never 0.
  for (double& e : spacings) sum += (e = -std::log(1.0 - generator.uniform()));
  std::vector<double> uniforms(static_cast<std::size_t>(k));
  double running = 0.0;
  for (int j = 0; j < k; ++j) {
    running += spacings[j];
    // The last spacing counts in the sum only: for k = 2, spacings 1, 2, 1 give 0.25 and 0.75.
    uniforms[j] = running / sum;
  }
  return uniforms;
}

std::vector<int> draw_without_replacement(int n, int r, splitmix64& generator)
{
  STUDY_CHECK(0 <= r && r <= n);
  std::vector<bool> taken(n, false);
  for (int j = n - r; j < n; ++j) {
    const int t = static_cast<int>(generator.below(static_cast<std::uint32_t>(j) + 1));
    // j itself is still free, since earlier rounds took only rows below it. With n = 5 and r = 2,
    // drawing t = 1 twice takes row 1, then row 4.
    taken[taken[t] ? j : t] = true;
  }
  std::vector<int> rows;
  rows.reserve(r);
  for (int i = 0; i < n; ++i)
    if (taken[i]) rows.push_back(i);
  return rows;
}

std::int64_t draw_without_replacement_bytes(int n, int r) { return bytes_of_flags(n) + bytes_of_ints(r); }

case_control_rows case_control_draw(std::int64_t r, std::int64_t zeros, std::int64_t ones, const class_draw& draw)
{
  STUDY_CHECK(0 <= r && r <= zeros + ones);
  const case_control_share share = case_control_shares(r, zeros, ones);
  // Class 0 must be drawn first: when both draws share a generator, swapping them changes the rows
  // chosen.
  const std::vector<std::int64_t> zero_rows = draw(0, share.from_zeros);
  const std::vector<std::int64_t> one_rows = draw(1, share.from_ones);
  STUDY_CHECK(static_cast<std::int64_t>(zero_rows.size()) == share.from_zeros &&
              static_cast<std::int64_t>(one_rows.size()) == share.from_ones);
  // Both lists are increasing: merged, they are in row order.
  case_control_rows drawn;
  drawn.rows.reserve(static_cast<std::size_t>(r));
  drawn.weights.reserve(static_cast<std::size_t>(r));
  drawn.of_ones.reserve(static_cast<std::size_t>(r));
  std::size_t a = 0, b = 0;
  while (a < zero_rows.size() || b < one_rows.size()) {
    const bool one = a == zero_rows.size() || (b < one_rows.size() && one_rows[b] < zero_rows[a]);
    drawn.rows.push_back(one ? one_rows[b++] : zero_rows[a++]);
    drawn.weights.push_back(one ? share.one_weight : share.zero_weight);
    drawn.of_ones.push_back(one);
  }
  return drawn;
}

case_control_rows draw_case_control(const std::vector<double>& y, int r, splitmix64& generator)
{
  const int n = static_cast<int>(y.size());
  STUDY_CHECK(0 <= r && r <= n);
  int ones = 0;
  // Any nonzero response counts as class 1, and the test in the row scan below must agree with
  // this one.
  for (double v : y) ones += v != 0.0 ? 1 : 0;
  const int zeros = n - ones;
  return case_control_draw(r, zeros, ones, [&](int c, std::int64_t count) {
    const std::vector<int> places = draw_without_replacement(c == 0 ? zeros : ones, static_cast<int>(count), generator);
    // The places are increasing: one pass over the rows, counting the class's place,
    // finds their rows in row order.
    std::vector<std::int64_t> rows;
    rows.reserve(places.size());
    std::size_t next = 0;
    int place = 0;
    for (int i = 0; i < n && next < places.size(); ++i) {
      if ((y[i] != 0.0) != (c == 1)) continue;
      // With y = 0, 1, 1, 0, 1 and class 1, places 0 and 2 are rows 1 and 4.
      if (places[next] == place) {
        rows.push_back(i);
        ++next;
      }
      ++place;
    }
    return rows;
  });
}

case_control_share case_control_shares(std::int64_t r, std::int64_t zeros, std::int64_t ones)
{
  case_control_share share;
  share.from_zeros = std::min(r / 2, zeros);
  share.from_ones = std::min(r - share.from_zeros, ones);
  // Class 0 makes up what class 1 could not give. For r = 10, 100 zeros and 2 ones, the shares go
  // from 5 and 2 to 8 and 2, with weights 12.5 and 1. The result fits class 0 only because r <=
  // zeros + ones.
  share.from_zeros = r - share.from_ones;
  if (share.from_zeros > 0) share.zero_weight = static_cast<double>(zeros) / static_cast<double>(share.from_zeros);
  if (share.from_ones > 0) share.one_weight = static_cast<double>(ones) / static_cast<double>(share.from_ones);
  return share;
}

std::int64_t draw_case_control_bytes(int n, int r)
{
  // The second class's draw while the first's rows are held, then both lists of rows
  // beside the result: its rows, weights and classes.
  const std::int64_t drawing = bytes_of_doubles(r) + draw_without_replacement_bytes(n, r) + bytes_of_doubles(r);
  // Row numbers here are 64-bit, as wide as a double, so bytes_of_doubles counts them too.
  return std::max(drawing, bytes_of_doubles(r)) + 2 * bytes_of_doubles(r) + bytes_of_flags(r);
}

std::vector<double> no_estimate(int p) { return std::vector<double>(p + 1, std::numeric_limits<double>::quiet_NaN()); }

coefficient_errors no_errors(int p)
{
  coefficient_errors errors;
  errors.se = no_estimate(p);
  errors.covariance.init(p + 1, p + 1);
  std::fill(errors.covariance.entries.begin(), errors.covariance.entries.end(), std::numeric_limits<double>::quiet_NaN());
  return errors;
}

std::vector<double> fit_drawn_sample(const drawn_sample& drawn, bool weighted, the_Matrix& XtX,
                                     std::vector<double>& Xty, the_Matrix& fitted_gram)
{
  if (weighted) return fit_every_row(drawn.data, multiplied_rows{drawn.weights.data()}, XtX, Xty, &fitted_gram);
  return fit_every_row(drawn.data, unit_rows{}, XtX, Xty, &fitted_gram);
}

// `weighted`, `beta` and `fitted_gram` must come from the same fit_drawn_sample call, or the
// errors describe another fit.
coefficient_errors drawn_sample_errors(const drawn_sample& drawn, bool weighted, const std::vector<double>& beta,
                                       const the_Matrix& fitted_gram)
{
  if (!weighted) return ordinary_errors(drawn.data, beta, fitted_gram);
  // The predicate accepts every row because the data set already holds only drawn rows.
  return sandwich_errors(
      drawn.data, drawn.data.n, [](int) { return true; }, [&drawn](int i) { return drawn.weights[i]; }, beta,
      fitted_gram);
}
