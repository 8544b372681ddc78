#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "numerics/data.h"
#include "numerics/random.h"
#include "numerics/standard_errors.h"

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
  // The bytes a search over n rows holds.
  static std::int64_t scratch_bytes(int n);

 private:
  static constexpr std::size_t block = 64;
  const std::vector<double>& c_;
  std::vector<double> last_of_block_;
};

// cumulative[i] = probabilities[0] + ... + probabilities[i], a running sum in row order.
void cumulative_sums(const std::vector<double>& probabilities, std::vector<double>& cumulative);

// The k uniforms of a draw of k rows with replacement, in increasing order at once, as
// normalised running sums of k+1 exponential deviates (-log of 1 - u, u uniform in
// [0, 1)): u_j = (E_1 + ... + E_j) / (E_1 + ... + E_{k+1}), which are distributed as
// the sorted values of k independent uniforms. Each u_j, scaled by the total T of the
// probabilities, takes the first row whose running sum passes it, so that one pass
// over the rows places every draw.
std::vector<double> sorted_uniforms(int k, splitmix64& generator);

// r distinct rows out of 0 .. n-1, every set of r rows equally likely (Floyd's
// method: for j = n-r .. n-1, t uniform in 0..j, take t, or j when t is taken), in
// increasing order. Needs 0 <= r <= n.
std::vector<int> draw_without_replacement(int n, int r, splitmix64& generator);
// The bytes a draw of r out of n holds while it draws.
std::int64_t draw_without_replacement_bytes(int n, int r);

// A case-control draw of r distinct rows out of `zeros` rows of class 0 and `ones` of
// class 1 (r at most their sum): floor(r/2) rows of class 0 and the rest of class 1, a
// class with fewer rows than its half giving all of them and the other class the rest
// (case_control_shares), each class's drawn by `draw(c, count)`, the rows of class c it
// takes, increasing, class 0's first. The rows in increasing order, each with the
// inverse of its class's inclusion rate (the rows of the class over the rows taken from
// it) and whether it is of class 1.
struct case_control_rows {
  std::vector<std::int64_t> rows;
  std::vector<double> weights;
  std::vector<bool> of_ones;
};
using class_draw = std::function<std::vector<std::int64_t>(int c, std::int64_t count)>;
case_control_rows case_control_draw(std::int64_t r, std::int64_t zeros, std::int64_t ones, const class_draw& draw);
// That draw on rows in memory by their 0/1 responses y (r <= the rows of y), each
// class's rows uniformly without replacement (draw_without_replacement on its rows in
// row order).
case_control_rows draw_case_control(const std::vector<double>& y, int r, splitmix64& generator);
// Its shares: the rows it takes of each class, of `zeros` and `ones` rows, and the
// weight of each class's rows.
struct case_control_share {
  std::int64_t from_zeros = 0;
  std::int64_t from_ones = 0;
  double zero_weight = 0.0;
  double one_weight = 0.0;
};
case_control_share case_control_shares(std::int64_t r, std::int64_t zeros, std::int64_t ones);
// The most bytes a case-control draw of r rows out of n holds, with its result.
std::int64_t draw_case_control_bytes(int n, int r);

// k rows drawn with replacement by probabilities, gathered as a data set of their own
// with each row's weight 1/pi: what a weighted fit of drawn rows fits.
struct drawn_sample {
  std::vector<int> rows;        // the drawn rows, increasing, repeats kept
  the_Data data{0, 0};          // those rows in that order
  std::vector<double> weights;  // 1 / probability of each
};

// ---- The fit of a drawn sample ---------------------------------------------------
// What the methods that draw rows by probability share: no estimate when the rows
// cannot be drawn, least squares on the drawn rows (each weighted by 1/pi, or not),
// and the errors of that fit.

// p+1 coefficients that are not a number: the fit of a method that cannot draw.
std::vector<double> no_estimate(int p);
// Their errors: p+1 NaN, and a covariance of NaN.
coefficient_errors no_errors(int p);

// Least squares on the drawn rows, a row drawn twice counted twice: with `weighted`,
// each row's terms multiplied by its weight 1/pi. XtX and Xty as the solver leaves
// them, and the Gram matrix it started from in `fitted_gram`.
std::vector<double> fit_drawn_sample(const drawn_sample& drawn, bool weighted, the_Matrix& XtX,
                                     std::vector<double>& Xty, the_Matrix& fitted_gram);

// The errors of that fit: the sandwich with the normal quantile when weighted,
// ordinary least squares on the drawn rows otherwise.
coefficient_errors drawn_sample_errors(const drawn_sample& drawn, bool weighted, const std::vector<double>& beta,
                                       const the_Matrix& fitted_gram);
