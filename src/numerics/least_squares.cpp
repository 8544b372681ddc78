/*
 * Solves and inverts normal equations whose sums may have been taken about a shift, and returns
 * results in terms of the original columns. A shift holds one value per predictor and then the
 * response's, and it travels inside the matrix so that each result can be converted back; an empty
 * one means no shift. Sums arrive in the lower triangle and are mirrored before full-matrix work.
 * A per-thread rule decides whether aliased columns are left out, in which case the kept columns
 * are solved alone and the results put back in their places.
 */
#include "numerics/least_squares.h"

#include <cmath>
#include <utility>

namespace {

// The innermost rule alive on this thread, or null. A rule set on one thread is not seen by
// another, so work handed to other threads runs without it.
thread_local aliasing_rule* current_rule = nullptr;

// The kept columns' indices.
std::vector<int> kept_columns(const std::vector<bool>& aliased)
{
  std::vector<int> kept;
  for (int j = 0; j < static_cast<int>(aliased.size()); ++j)
    if (!aliased[j]) kept.push_back(j);
  return kept;
}

// The rows and columns `kept` of a square matrix.
the_Matrix kept_part(const the_Matrix& M, const std::vector<int>& kept)
{
  const int r = static_cast<int>(kept.size());
  the_Matrix part;
  part.init(r, r);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j) part.entries[i * r + j] = M.entries[kept[i] * M.ncol + kept[j]];
  return part;
}

// The specified solver: symmetrise, eliminate without pivoting, substitute back.
std::vector<double> solve_specified(the_Matrix& XtX, std::vector<double>& Xty)
{
  const int p = XtX.nrow - 1;
  const int m = XtX.ncol;
  double* A = XtX.entries.data();
  double* b = Xty.data();
  auto at = [&](int row, int column) -> double& { return A[row * m + column]; };

  for (int i = 0; i <= p; ++i)
    for (int j = i; j <= p; ++j) at(i, j) = at(j, i);

  // Columns are eliminated instead of rows, which symmetry permits, so column i plays the part of
  // equation i and the substitution below reads at(l, j). For rows (2, 4), (4, 10) and right sides
  // 6, 16, f is 2, the last pivot 10 - 4 * 2 = 2 and b[1] = 16 - 2 * 6 = 4, giving beta = (-1, 2).
  for (int K = 0; K < p; ++K) {
    for (int i = K + 1; i <= p; ++i) {
      const double f = at(K, i) / at(K, K);
      for (int l = K; l <= p; ++l) at(l, i) = at(l, i) - at(l, K) * f;
      b[i] = b[i] - f * b[K];
    }
  }

  std::vector<double> beta(p + 1, 0.0);
  for (int j = p; j >= 0; --j) {
    double s = b[j];
    for (int l = j + 1; l <= p; ++l) s = s - at(l, j) * beta[l];
    beta[j] = s / at(j, j);
  }
  return beta;
}

// Coefficients about `shift` as those of the columns themselves: the intercept plus
// the response's shift less s'beta, the others as they are (an aliased one is 0 and
// adds nothing).
void unshift_coefficients(std::vector<double>& beta, const std::vector<double>& shift)
{
  if (shift.empty()) return;
  const std::size_t p = shift.size() - 1;
  // With shift (3, 10) and coefficients (1, 2) the intercept becomes 1 + 10 - 3 * 2 = 5.
  double intercept = beta[0] + shift[p];
  for (std::size_t j = 0; j < p; ++j) intercept = intercept - shift[j] * beta[j + 1];
  beta[0] = intercept;
}

// An inverse (or covariance) of coefficients about `shift` as that of the columns
// themselves: T V T' with T = I - e_0 s', its first row and then its first column.
void unshift_inverse(the_Matrix& V, const std::vector<double>& shift)
{
  if (shift.empty()) return;
  const int m = V.ncol;
  double* v = V.entries.data();
  for (int k = 0; k < m; ++k) {
    double t = v[k];
    for (int j = 1; j < m; ++j) t = t - shift[j - 1] * v[j * m + k];
    v[k] = t;
  }
  // This pass must follow the first, since the corner element needs the first row already
  // converted. With V = diag(0.25, 0.5) and predictor shift 2, the first row becomes (0.25, -1)
  // and the corner then 0.25 + 1 * 2 = 2.25. The response's shift is not used, as it does not
  // affect the inverse.
  for (int i = 0; i < m; ++i) {
    double t = v[i * m];
    for (int j = 1; j < m; ++j) t = t - v[i * m + j] * shift[j - 1];
    v[i * m] = t;
  }
}

// The inverse of a Gram matrix (lower triangle) in its own columns, shifted or not.
the_Matrix inverse_as_summed(the_Matrix gram)
{
  const std::vector<bool> aliased = aliased_under_rule(gram);
  symmetrise(gram);
  the_Matrix inverse;
  inverse.init(gram.nrow, gram.ncol);
  if (!any_aliased(aliased)) {
    Matrix_inverse(gram, inverse);
    return inverse;
  }
  const std::vector<int> kept = kept_columns(aliased);
  const int r = static_cast<int>(kept.size());
  if (r == 0) return inverse;
  the_Matrix part = kept_part(gram, kept);
  the_Matrix part_inverse;
  part_inverse.init(r, r);
  Matrix_inverse(part, part_inverse);
  // Spreads the small inverse back to the original positions: with columns 0 and 2 kept, its
  // element (1, 0) lands at (2, 0).
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j) inverse.entries[kept[i] * inverse.ncol + kept[j]] = part_inverse.entries[i * r + j];
  return inverse;
}

}  // namespace

std::vector<double> first_row_shift(const the_Data& data)
{
  if (data.n == 0) return {};
  std::vector<double> shift(data.X.entries.data(), data.X.entries.data() + data.p);
  shift.push_back(data.y[0]);
  // A shift only has to be finite. An infinite or NaN one would spoil its whole column, so 0
  // leaves that column unshifted.
  for (double& s : shift)
    if (!std::isfinite(s)) s = 0.0;
  return shift;
}

std::vector<double> means_of_sums(const the_Matrix& XtX, const std::vector<double>& Xty)
{
  const int m = XtX.ncol;
  const double weight = XtX.entries[0];
  // The negated test also catches a NaN weight. Whenever means cannot be formed, here or in the
  // finite check below, the existing shift is returned whole, never a mixture of the two.
  if (!(weight > 0.0) || XtX.shift.empty() || Xty.empty()) return XtX.shift;
  std::vector<double> means(static_cast<std::size_t>(m));
  // Sums about a shift of 3 that total 8 over weight 4 give the mean 3 + 8 / 4 = 5.
  for (int j = 1; j < m; ++j) means[j - 1] = XtX.shift[j - 1] + XtX.entries[j * m] / weight;
  means[m - 1] = XtX.shift[m - 1] + Xty[0] / weight;
  for (double v : means)
    if (!std::isfinite(v)) return XtX.shift;
  return means;
}

void move_shift(the_Matrix& XtX, std::vector<double>& Xty, const std::vector<double>& to)
{
  const int m = XtX.ncol;
  // d_j for the predictors (j = 1 .. m-1), and e for the response (shift index m-1).
  const auto shift_of = [](const std::vector<double>& s, int j) { return s.empty() ? 0.0 : s[j - 1]; };
  std::vector<double> d(static_cast<std::size_t>(m), 0.0);
  bool moves = false;
  for (int j = 1; j < m; ++j) {
    // A value about the new shift is the value about the old one plus d. Moving from 3 to 5 gives
    // d = -2, so with weight 4 a column sum of 8 becomes 0 and a sum of squares of 20 becomes 20 -
    // 32 + 16 = 4.
    d[j] = shift_of(XtX.shift, j) - shift_of(to, j);
    moves = moves || d[j] != 0.0;
  }
  const double e = shift_of(XtX.shift, m) - shift_of(to, m);
  XtX.shift = to;
  // Row t needs the old first-column sums of the rows above it, which the loop has by then
  // overwritten, hence the copy.
  const std::vector<double> G = XtX.entries;
  double* A = XtX.entries.data();
  const double g00 = G[0];
  if (moves)
    for (int t = 1; t < m; ++t) {
      for (int u = 1; u <= t; ++u)
        A[t * m + u] = G[t * m + u] + d[t] * G[u * m] + d[u] * G[t * m] + d[t] * d[u] * g00;
      A[t * m] = G[t * m] + d[t] * g00;
    }
  if (Xty.empty() || (!moves && e == 0.0)) return;
  // b_t = sum z_t y gains e z_t z_0 and d_t z_0 y' (y' the response after its move).
  const double b0 = Xty[0] + e * g00;
  for (int t = 1; t < m; ++t) Xty[t] = (Xty[t] + e * G[t * m]) + d[t] * b0;
  Xty[0] = b0;
}

aliasing_rule::aliasing_rule(bool drop_aliased) : drop_(drop_aliased), outer_(current_rule) { current_rule = this; }

// Restores the rule that was in force before, so rules nest and must end in the reverse of the
// order they began, on the thread that made them.
aliasing_rule::~aliasing_rule() { current_rule = outer_; }

std::vector<bool> aliasing_rule::last_aliased(int m) const
{
  // Until a solve has recorded its choice under this rule, no column is reported as aliased.
  return last_.empty() ? std::vector<bool>(m, false) : last_;
}

aliasing_rule* current_aliasing_rule() { return current_rule; }

std::vector<bool> aliased_under_rule(const the_Matrix& gram)
{
  if (current_rule && current_rule->drops()) return aliased_columns(gram);
  return std::vector<bool>(gram.ncol, false);
}

void symmetrise(the_Matrix& M)
{
  const int m = M.ncol;
  for (int i = 0; i < m; ++i)
    for (int j = i + 1; j < m; ++j) M.entries[i * m + j] = M.entries[j * m + i];
}

the_Matrix gram_inverse(the_Matrix gram)
{
  // Taken before the matrix is moved away, since the conversion back still needs it.
  const std::vector<double> shift = gram.shift;
  the_Matrix inverse = inverse_as_summed(std::move(gram));
  unshift_inverse(inverse, shift);
  return inverse;
}

namespace {

// (a b)(i, j) = sum_k a(i, k) b(k, j), k in increasing order, of two m x m matrices.
the_Matrix square_product(const the_Matrix& a, const the_Matrix& b)
{
  const int m = a.ncol;
  the_Matrix product;
  product.init(m, m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      double sum = 0.0;
      for (int k = 0; k < m; ++k) sum += a.entries[i * m + k] * b.entries[k * m + j];
      product.entries[i * m + j] = sum;
    }
  return product;
}

}  // namespace

the_Matrix sandwich_as_summed(const the_Matrix& bread, the_Matrix meat)
{
  // Both matrices must be about the same shift before they are multiplied. The move comes before
  // the mirroring because it updates the lower triangle alone, and the empty response vector tells
  // it that there are no right-hand sides to move.
  if (meat.shift != bread.shift) {
    std::vector<double> no_response;
    move_shift(meat, no_response, bread.shift);
  }
  symmetrise(meat);
  const the_Matrix B = inverse_as_summed(bread);
  // meat B, then B (meat B).
  the_Matrix sandwich = square_product(B, square_product(meat, B));
  unshift_inverse(sandwich, bread.shift);
  return sandwich;
}

the_Data gather_rows(const the_Data& data, const std::vector<int>& rows)
{
  the_Data gathered(static_cast<int>(rows.size()), data.p);
  const std::size_t p = static_cast<std::size_t>(data.p);
  // Rows are copied in the order listed, and a repeated index gives a repeated row: {2, 2, 0}
  // yields three rows, the first two equal.
  for (std::size_t t = 0; t < rows.size(); ++t) {
    const double* from = data.X.entries.data() + static_cast<std::size_t>(rows[t]) * data.X.ncol;
    double* to = gathered.X.entries.data() + t * p;
    for (std::size_t j = 0; j < p; ++j) to[j] = from[j];
    gathered.y[t] = data.y[rows[t]];
  }
  return gathered;
}

void compute_gram(const the_Data& data, const std::vector<bool>& selected, the_Matrix& XtX,
                  std::vector<double>& Xty)
{
  XtX.init(data.p + 1, data.p + 1);
  Xty.assign(data.p + 1, 0.0);
  accumulate_gram(
      data, static_cast<int>(selected.size()), [&](int i) { return selected[i]; }, unit_rows{}, XtX, Xty);
}

namespace {

// solve_normal_equations in the columns the sums were taken of.
std::vector<double> solve_as_summed(the_Matrix& XtX, std::vector<double>& Xty)
{
  if (!current_rule || !current_rule->drops()) return solve_specified(XtX, Xty);
  std::vector<bool> aliased = aliased_columns(XtX);
  const bool reduced = any_aliased(aliased);
  const std::vector<int> kept = kept_columns(aliased);
  // Recorded even when nothing is aliased, so an earlier solve's answer does not linger. It comes
  // after the other uses of the flags because they are moved away here.
  current_rule->record(std::move(aliased));
  if (!reduced) return solve_specified(XtX, Xty);
  std::vector<double> beta(XtX.ncol, 0.0);
  if (kept.empty()) return beta;
  the_Matrix part = kept_part(XtX, kept);
  std::vector<double> part_Xty;
  for (int j : kept) part_Xty.push_back(Xty[j]);
  const std::vector<double> part_beta = solve_specified(part, part_Xty);
  // Dropped columns keep coefficient 0: if column 1 of three is aliased and the part gives (5, 2),
  // beta is (5, 0, 2).
  for (std::size_t t = 0; t < kept.size(); ++t) beta[kept[t]] = part_beta[t];
  return beta;
}

}  // namespace

std::vector<double> solve_normal_equations(the_Matrix& XtX, std::vector<double>& Xty, the_Matrix* gram)
{
  // The copy must precede the solve, which may overwrite XtX. It carries the shift along, so
  // gram_inverse can later convert its result back to the original columns.
  if (gram) *gram = XtX;
  const std::vector<double> shift = XtX.shift;
  std::vector<double> beta = solve_as_summed(XtX, Xty);
  unshift_coefficients(beta, shift);
  return beta;
}
