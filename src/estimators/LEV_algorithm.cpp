/*
 * Draws k rows with replacement by their leverages and fits least squares to them, once for data
 * in memory and once for a row stream. In memory, compute turns leverages into probabilities in
 * place, select draws by them and solve fits the sample. The stream's Execute does all of this
 * itself, reading the rows again for each stage. In both, the error methods read the sample and
 * the Gram matrix left by the fit, so they come after it.
 */
#include "estimators/LEV_algorithm.h"

#include <algorithm>

#include "estimators/stream_steps.h"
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
    // With n = 100 and S = 5, a leverage of 0.1 gives 0.1 * 0.18 + 0.001 = 0.019. A leverage of 0
    // still gives 0.001, so no weight 1/pi exceeds 10n = 1000.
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
  // Overwrites the all-rows XtX with the sample's, while XtX_inverse still belongs to all rows.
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
  // The leading :: reaches the free function, which the member of the same name hides. The shrunk
  // variant needs no separate case because its sandwich errors already allow for unequal
  // variances.
  if (kind == variant::unweighted) return ::robust_errors(drawn.data, beta, fitted_gram);
  return standard_errors(beta);
}

coefficient_errors LEV_algorithm::standard_errors(const std::vector<double>& beta)
{
  return drawn_sample_errors(drawn, kind == variant::shrunk, beta, fitted_gram);
}

int LEV_algorithm::rows_used() const { return static_cast<int>(drawn.rows.size()); }

LEV_stream::LEV_stream(row_stream& rows, int k, LEV_algorithm::variant kind, seed_source seed)
    : rows_(rows), p_(rows.p()), k_(k), kind_(kind), seed_(seed())
{
}

std::vector<double> LEV_stream::Execute()
{
  stream_gram gram = gram_of_stream(rows_, "Gram sums");
  const the_Matrix B = leverage_inverse(gram.XtX);
  const row_scores leverages = [&B](const row_unit& unit, std::vector<double>& into) {
    leverages_of_rows(*unit.rows, B, into.data());
  };
  const bool shrunk = kind_ == LEV_algorithm::variant::shrunk;
  // The 0.9 or 1.0 is the leverages' share of each probability; 1.0 leaves nothing for the uniform
  // part, as in the unweighted variant.
  stream_draws draws = draw_from_stream(rows_, "leverages' total", "draws", leverages, shrunk ? 0.9 : 1.0, k_, seed_);
  if (!draws.drawable) {
    drawable_ = false;
    return no_estimate(p_);
  }
  sample_.data = std::move(draws.kept.data);
  // A probability of 0.02 gives a weight of 50. Weights are stored for both variants, and the
  // shrunk flag passed to the fit tells it whether to weight.
  for (double pi : draws.probability) sample_.weights.push_back(1.0 / pi);
  return fit_drawn_sample(sample_, shrunk, XtX_, Xty_, fitted_gram_);
}

coefficient_errors LEV_stream::standard_errors(const std::vector<double>& beta)
{
  if (!drawable_) return no_errors(p_);
  return drawn_sample_errors(sample_, kind_ == LEV_algorithm::variant::shrunk, beta, fitted_gram_);
}

coefficient_errors LEV_stream::robust_errors(const std::vector<double>& beta)
{
  // A fit that drew nothing also goes through standard_errors, which returns no_errors for it.
  if (!drawable_ || kind_ == LEV_algorithm::variant::shrunk) return standard_errors(beta);
  return ::robust_errors(sample_.data, beta, fitted_gram_);
}

std::int64_t LEV_stream::stream_bytes(int p, int k, std::int64_t n, int workers)
{
  // One more than p for the intercept, and 64-bit so that m * m is not computed in int.
  const std::int64_t m = p + 1;
  const std::int64_t matrices = 8 * bytes_of_doubles(m * m);
  const std::int64_t sample = draw_from_stream_bytes(p, k, n) + bytes_of_data_set(k, p) + bytes_of_doubles(k);
  // Each worker's Gram sums and leverages of a unit, and its lanes.
  const std::int64_t worker = bytes_of_doubles(2 * m * m + 2 * rows_a_unit + 16 * m + 16);
  return matrices + sample + workers * worker;
}
