/*
 * Fits least squares on k rows drawn from a row stream according to their leverages. The compute
 * step reads the stream for the row count n and the matrix B, and select reads it again, turning B
 * into scores and gathering the drawn rows. The solve and error methods then work on that sample
 * alone, so Execute keeps this order and stops with no estimate when the scores can't be drawn by.
 */
#include "estimators/LEV_algorithm.h"

#include <utility>

#include "estimators/stream_steps.h"
#include "numerics/bytes.h"
#include "numerics/least_squares.h"
#include "numerics/sampling.h"

LEV_algorithm::LEV_algorithm(row_stream& fitted, int k_rows, variant which, seed_source seed_from, bool keep)
    : rows(fitted), p(fitted.p()), k(k_rows), kind(which), seed(seed_from()), keep_leverages(keep)
{
}

std::int64_t LEV_algorithm::stream_bytes(int p, int k, std::int64_t n, int workers)
{
  const std::int64_t m = p + 1;
  const std::int64_t matrices = 8 * bytes_of_doubles(m * m);
  const std::int64_t sample = draw_from_stream_bytes(p, k, n) + bytes_of_data_set(k, p) + bytes_of_doubles(k);
  // Each worker's Gram sums and leverages of a unit, and its lanes.
  const std::int64_t worker = bytes_of_doubles(2 * m * m + 2 * rows_a_unit + 16 * m + 16);
  return matrices + sample + workers * worker;
}

void LEV_algorithm::compute()
{
  stream_leverages leverages = leverages_of_stream(rows, "Gram sums");
  n = leverages.rows;
  B = std::move(leverages.B);
}

void LEV_algorithm::select()
{
  const double share = kind == variant::shrunk ? 0.9 : 1.0;
  stream_draws draws =
      draw_by_scores(rows, "leverages' total", "draws", leverage_scores(B), keep_leverages, n, share, k, seed);
  leverage_sum = draws.score_sum;
  drawable = draws.drawable;
  if (!drawable) return;
  drawn_rows = std::move(draws.kept.rows);
  drawn.data = std::move(draws.kept.data);
  // Must come before the next line moves draws.probability away, or the weights would be computed
  // from a moved-from vector.
  drawn.weights = inverse_probabilities(draws.probability);
  drawn_probability = std::move(draws.probability);
}

std::vector<double> LEV_algorithm::solve()
{
  return fit_drawn_sample(drawn, kind == variant::shrunk, XtX, Xty, fitted_gram);
}

std::vector<double> LEV_algorithm::Execute()
{
  compute();
  select();
  if (!can_select()) return no_estimate(p);
  return solve();
}

coefficient_errors LEV_algorithm::standard_errors(const std::vector<double>& beta)
{
  if (!drawable) return no_errors(p);
  return drawn_sample_errors(drawn, kind == variant::shrunk, beta, fitted_gram);
}

coefficient_errors LEV_algorithm::robust_errors(const std::vector<double>& beta)
{
  // The shrunk variant has no separate robust form: its call goes to standard_errors, as does a
  // fit without a drawable sample, which gets no_errors there.
  if (!drawable || kind == variant::shrunk) return standard_errors(beta);
  return ::robust_errors(drawn.data, beta, fitted_gram);
}

drawn_rows LEV_algorithm::sampled_rows() const
{
  if (kind == variant::shrunk) return drawn_rows_of(drawn_rows, drawn_probability, drawn.weights);
  return drawn_rows_of(drawn_rows, drawn_probability, std::vector<double>(drawn_rows.size(), 1.0));
}
