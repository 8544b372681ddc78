#include "numerics/standard_errors.h"

#include <cmath>

std::vector<double> inverse_diagonal(the_Matrix& XtX)
{
  const int m = XtX.ncol;
  for (int i = 0; i < m; ++i)
    for (int j = i + 1; j < m; ++j) XtX.entries[i * m + j] = XtX.entries[j * m + i];
  the_Matrix inverse;
  inverse.init(m, m);
  Matrix_inverse(XtX, inverse);
  std::vector<double> diagonal(m);
  for (int i = 0; i < m; ++i) diagonal[i] = inverse.entries[i * m + i];
  return diagonal;
}

coefficient_errors ordinary_errors(const the_Data& data, const double* intercepts, const std::vector<double>& beta)
{
  const int p = data.p;
  the_Matrix XtX;
  XtX.init(p + 1, p + 1);
  std::vector<double> no_response;
  accumulate_gram</*with_response=*/false>(data, data.n, [](int) { return true; }, intercept_column_rows{intercepts},
                                           XtX, no_response);
  double rss = 0.0;
  for (int i = 0; i < data.n; ++i) {
    const double* x = data.X.entries.data() + static_cast<std::size_t>(i) * data.X.ncol;
    double fitted = intercepts[i] * beta[0];
    for (int j = 0; j < p; ++j) fitted += x[j] * beta[j + 1];
    const double e = data.y[i] - fitted;
    rss += e * e;
  }
  coefficient_errors errors;
  const int m = data.n;
  errors.degrees_of_freedom = static_cast<double>(m - p - 1);
  const double sigma2 = m > p + 1 ? rss / errors.degrees_of_freedom : std::numeric_limits<double>::quiet_NaN();
  errors.se = inverse_diagonal(XtX);
  for (double& v : errors.se) v = std::sqrt(sigma2 * v);
  return errors;
}

coefficient_errors ordinary_errors(const the_Data& data, const std::vector<double>& beta)
{
  const std::vector<double> ones(data.n, 1.0);
  return ordinary_errors(data, ones.data(), beta);
}

coefficient_errors sandwich_errors(const the_Data& sample, const std::vector<double>& weights,
                                   const std::vector<double>& beta)
{
  const int p = sample.p;
  const int m = p + 1;
  std::vector<double> no_response;
  the_Matrix bread;
  bread.init(m, m);
  accumulate_gram</*with_response=*/false>(sample, sample.n, [](int) { return true; }, multiplied_rows{weights.data()},
                                           bread, no_response);
  std::vector<double> meat_factor(sample.n);
  for (int i = 0; i < sample.n; ++i) {
    const double* x = sample.X.entries.data() + static_cast<std::size_t>(i) * p;
    double fitted = beta[0];
    for (int j = 0; j < p; ++j) fitted += x[j] * beta[j + 1];
    const double e = sample.y[i] - fitted;
    meat_factor[i] = (weights[i] * weights[i]) * (e * e);
  }
  the_Matrix meat;
  meat.init(m, m);
  accumulate_gram</*with_response=*/false>(sample, sample.n, [](int) { return true; },
                                           multiplied_rows{meat_factor.data()}, meat, no_response);

  for (the_Matrix* M : {&bread, &meat})
    for (int i = 0; i < m; ++i)
      for (int j = i + 1; j < m; ++j) M->entries[i * m + j] = M->entries[j * m + i];
  the_Matrix B;
  B.init(m, m);
  Matrix_inverse(bread, B);
  coefficient_errors errors;  // the normal quantile
  errors.se.resize(m);
  for (int j = 0; j < m; ++j) {
    // (B meat B)(j, j) = sum_a sum_b B(j,a) meat(a,b) B(b,j)
    double v = 0.0;
    for (int a = 0; a < m; ++a) {
      double row = 0.0;
      for (int b = 0; b < m; ++b) row += meat.entries[a * m + b] * B.entries[b * m + j];
      v += B.entries[j * m + a] * row;
    }
    errors.se[j] = std::sqrt(v);
  }
  return errors;
}

coefficient_errors group_mean_errors(int p, const group_sums_ref& first, const group_sums_ref& second,
                                     const std::vector<double>& beta)
{
  int groups = 0;
  for (const group_sums_ref* set : {&first, &second})
    for (int g = 0; g < p; ++g) groups += set->count[g] > 0;
  the_Data rows(groups, p);
  std::vector<double> root_count(groups);
  int r = 0;
  for (const group_sums_ref* set : {&first, &second})
    for (int g = 0; g < p; ++g) {
      if (set->count[g] == 0) continue;
      root_count[r] = std::sqrt(static_cast<double>(set->count[g]));
      for (int c = 0; c < p; ++c)
        rows.X.entries[static_cast<std::size_t>(r) * p + c] =
            set->X_sum.entries[static_cast<std::size_t>(g) * set->X_sum.ncol + c];
      rows.y[r] = set->y_sum[g];
      ++r;
    }
  return ordinary_errors(rows, root_count.data(), beta);
}
