/*
 * Solves a least-squares fit from k rows of a randomly mixed copy of the design. The constructor
 * pads the caller's data in place with zero rows to a power of two and picks the rows to keep;
 * Execute then flips row signs, mixes the rows, sums the normal equations over the kept rows and
 * solves them. The caller's X and y stay padded and transformed afterwards.
 */
#include "SRHT_algorithm.h"

#include "least_squares.h"
#include "random.h"

SRHT_algorithm::SRHT_algorithm(the_Data* data, int k_rows)
    : data_set(data), n(data->n), p(data->p), k(k_rows)
{
  // Keeps the doubling of N inside int: a larger n would need 2^31.
  STUDY_CHECK(n <= (1 << 30));
  if (n != 0) intercept_column.assign(n, 1.0);
  int N = 1;
  if (n > 1) {
    // For n = 5, N goes 2, 4, 8, so three zero rows are added.
    N = 2;
    while (N < n) N *= 2;
  }
  data_set->y.resize(N, 0.0);
  data_set->X.entries.resize(static_cast<std::size_t>(N) * p, 0.0);
  data_set->X.nrow = N;
  intercept_column.resize(N, 0.0);
  n = N;

  selected.assign(N, false);
  for (int i = 0; i < N && i < k; ++i) selected[i] = true;
  shuffle_with_rand(selected);
}

void SRHT_algorithm::sign_flipping()
{
  std::vector<double>& y = data_set->y;
  the_Matrix& X = data_set->X;
  for (int i = 0; i < n; ++i) {
    // An intercept entry flips with its row, so each equation still holds.
    if (draw_rand() % 2 == 0) continue;
    intercept_column[i] = -intercept_column[i];
    y[i] = -y[i];
    double* row = &X.entries[static_cast<std::size_t>(i) * X.ncol];
    for (int j = 0; j < p; ++j) row[j] = -row[j];
  }
}

namespace {

// The butterfly on one pair: a = u + v, b = a - (v + v), from the rounded sum.
inline void butterfly(double& a, double& b)
{
  const double u = a;
  const double v = b;
  a = u + v;
  b = a - (v + v);
}

}  // namespace

void SRHT_algorithm::transform(int start, int end)
{
  // Halving ends here only for non-empty ranges; equal halves need a power-of-two length.
  if (end == start + 1) return;
  const int mid = (start + end) / 2;
  transform(start, mid);
  transform(mid, end);

  const int h = mid - start;
  std::vector<double>& y = data_set->y;
  the_Matrix& X = data_set->X;
  // For rows 0 to 8, h is 4 and row 1 pairs with row 5. No scaling is applied, as a common factor
  // cancels in the normal equations.
  for (int i = start; i < mid; ++i) butterfly(intercept_column[i], intercept_column[i + h]);
  for (int i = start; i < mid; ++i) butterfly(y[i], y[i + h]);
  for (int i = start; i < mid; ++i) {
    double* upper = &X.entries[static_cast<std::size_t>(i) * X.ncol];
    double* lower = &X.entries[static_cast<std::size_t>(i + h) * X.ncol];
    for (int j = 0; j < p; ++j) butterfly(upper[j], lower[j]);
  }
}

namespace {

// Rows of the transformed design: the intercept entries carry the row's transformed
// intercept value w instead of the constant 1.
struct transformed_rows {
  static constexpr bool weighted = false;
  const double* w;
  double intercept(int i) const { return w[i]; }
  double weight(int) const { return 1.0; }
};

}  // namespace

void SRHT_algorithm::compute()
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  accumulate_gram(
      *data_set, n, [&](int i) { return selected[i]; }, transformed_rows{intercept_column.data()}, XtX, Xty);
}

std::vector<double> SRHT_algorithm::solve() { return solve_normal_equations(XtX, Xty); }

std::vector<double> SRHT_algorithm::Execute()
{
  sign_flipping();
  if (n != 1) transform(0, n);
  compute();
  return solve();
}
