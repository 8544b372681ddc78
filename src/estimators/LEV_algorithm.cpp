#include "estimators/LEV_algorithm.h"

#include <limits>

#include "numerics/least_squares.h"
#include "numerics/leverage.h"
#include "numerics/sampling.h"

LEV_algorithm::LEV_algorithm(the_Data* data, int k_rows, variant which, seed_source seed)
    : sample(0, data->p), data_set(data), n(data->n), p(data->p), k(k_rows), kind(which), generator(seed())
{
}

void LEV_algorithm::compute()
{
  probabilities.assign(n, 0.0);
  const double S = all_rows_leverages(*data_set, XtX, XtX_inverse, probabilities.data());
  leverage_sum = S;
  const double uniform_part = 0.1 / static_cast<double>(n);
  for (double& pi : probabilities) pi = kind == variant::shrunk ? (0.9 * pi) / S + uniform_part : pi / S;
  cumulative_sums(probabilities, cumulative_probabilities);
}

bool LEV_algorithm::can_select() const { return can_draw(probabilities, cumulative_probabilities); }

void LEV_algorithm::select()
{
  drawn = draw_with_replacement(cumulative_probabilities, k, generator);
  sample = gather_rows(*data_set, drawn);
  sample_probabilities.resize(drawn.size());
  for (std::size_t t = 0; t < drawn.size(); ++t) sample_probabilities[t] = probabilities[drawn[t]];
}

std::vector<double> LEV_algorithm::solve()
{
  if (kind == variant::shrunk) return fit_every_row(sample, divided_rows{sample_probabilities.data()}, XtX, Xty);
  return fit_every_row(sample, unit_rows{}, XtX, Xty);
}

std::vector<double> LEV_algorithm::Execute()
{
  compute();
  if (!can_select()) return std::vector<double>(p + 1, std::numeric_limits<double>::quiet_NaN());
  select();
  return solve();
}
