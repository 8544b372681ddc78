#include "numerics/least_squares.h"

void symmetrise(the_Matrix& M)
{
  const int m = M.ncol;
  for (int i = 0; i < m; ++i)
    for (int j = i + 1; j < m; ++j) M.entries[i * m + j] = M.entries[j * m + i];
}

the_Matrix gram_inverse(the_Matrix gram)
{
  symmetrise(gram);
  the_Matrix inverse;
  inverse.init(gram.nrow, gram.ncol);
  Matrix_inverse(gram, inverse);
  return inverse;
}

the_Data gather_rows(const the_Data& data, const std::vector<int>& rows)
{
  the_Data gathered(static_cast<int>(rows.size()), data.p);
  const std::size_t p = static_cast<std::size_t>(data.p);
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

std::vector<double> solve_normal_equations(the_Matrix& XtX, std::vector<double>& Xty, the_Matrix* gram)
{
  if (gram) *gram = XtX;
  const int p = XtX.nrow - 1;
  const int m = XtX.ncol;
  double* A = XtX.entries.data();
  double* b = Xty.data();
  auto at = [&](int row, int column) -> double& { return A[row * m + column]; };

  for (int i = 0; i <= p; ++i)
    for (int j = i; j <= p; ++j) at(i, j) = at(j, i);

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
