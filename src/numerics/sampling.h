#pragma once

#include <cstddef>
#include <vector>

#include "numerics/random.h"

// Drawing rows by probability: the search of cumulative probabilities that every
// probability-weighted draw uses, and the draws with and without replacement of the
// methods that have a generator of their own.

// Finds, for u, the smallest i with u < c[i] in non-decreasing cumulative sums c, and
// c.size()-1 when there is none, through the last value of every block of 64 rows so
// that a search touches few cache lines.
class cumulative_search {
 public:
  explicit cumulative_search(const std::vector<double>& cumulative);
  int find(double u) const;

 private:
  static constexpr std::size_t block = 64;
  const std::vector<double>& c_;
  std::vector<double> last_of_block_;
};

// cumulative[i] = probabilities[0] + ... + probabilities[i], a running sum in row order.
void cumulative_sums(const std::vector<double>& probabilities, std::vector<double>& cumulative);

// Whether rows can be drawn by these probabilities: every one finite and
// non-negative, and some positive.
bool can_draw(const std::vector<double>& probabilities, const std::vector<double>& cumulative);

// k independent draws of a row by the probabilities whose running sums are
// `cumulative` (can_draw must hold): each draw takes u uniform in [0, 1), scales it by
// the total T = cumulative.back() and takes the smallest i with u*T < cumulative[i];
// when rounding puts u*T at or above T it takes the last row of positive probability.
// The rows come back in increasing order, a row drawn twice listed twice.
std::vector<int> draw_with_replacement(const std::vector<double>& cumulative, int k, splitmix64& generator);

// r distinct rows out of 0 .. n-1, every set of r rows equally likely (Floyd's
// method: for j = n-r .. n-1, t uniform in 0..j, take t, or j when t is taken), in
// increasing order. Needs 0 <= r <= n.
std::vector<int> draw_without_replacement(int n, int r, splitmix64& generator);
