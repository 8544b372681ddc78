#include "estimators/LEV_algorithm.h"

#include <algorithm>

#include "numerics/bytes.h"
#include "numerics/least_squares.h"
#include "numerics/leverage.h"
#include "numerics/sampling.h"

LEV_algorithm::LEV_algorithm(the_Data* data, int k_rows, variant which, seed_source seed, int fit_threads)
    : data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      kind(which),
      generator(seed()),
      threads(std::max(fit_threads, 1))
{
}

std::int64_t LEV_algorithm::scratch_bytes(int rows, int p, int k)
{
  return 2 * bytes_of_doubles(rows) + drawn_sample_bytes(k, p);
}

void LEV_algorithm::compute()
{
  probabilities.assign(n, 0.0);
  const double S = all_rows_leverages(*data_set, XtX, XtX_inverse, probabilities.data(), threads);
  leverage_sum = S;
  if (kind == variant::shrunk) {
    mix_with_uniform(probabilities, 0.9 / S, 0.1 / static_cast<double>(n), cumulative_probabilities);
  } else {
    for (double& pi : probabilities) pi = pi / S;
    cumulative_sums(probabilities, cumulative_probabilities);
  }
}

bool LEV_algorithm::can_select() const { return can_draw(probabilities, cumulative_probabilities); }

void LEV_algorithm::select()
{
  drawn = draw_sample(*data_set, probabilities, cumulative_probabilities, k, generator);
}

std::vector<double> LEV_algorithm::solve()
{
  return fit_drawn_sample(drawn, kind == variant::shrunk, XtX, Xty, fitted_gram);
}

std::vector<double> LEV_algorithm::Execute()
{
  compute();
  if (!can_select()) return no_estimate(p);
  select();
  return solve();
}

coefficient_errors LEV_algorithm::robust_errors(const std::vector<double>& beta)
{
  if (kind == variant::unweighted) return ::robust_errors(drawn.data, beta, fitted_gram);
  return standard_errors(beta);
}

coefficient_errors LEV_algorithm::standard_errors(const std::vector<double>& beta)
{
  return drawn_sample_errors(drawn, kind == variant::shrunk, beta, fitted_gram);
}

int LEV_algorithm::rows_used() const { return static_cast<int>(drawn.rows.size()); }
