#include "numerics/sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/bytes.h"
#include "numerics/check.h"
#include "numerics/least_squares.h"

cumulative_search::cumulative_search(const std::vector<double>& cumulative) : c_(cumulative)
{
  const std::size_t n = c_.size();
  last_of_block_.reserve((n + block - 1) / block);
  for (std::size_t first = 0; first < n; first += block) last_of_block_.push_back(c_[std::min(n, first + block) - 1]);
}

namespace {

// The first position of the non-decreasing run [first, first + count) whose value
// exceeds u, or first + count when there is none; without branches on the data.
std::size_t first_above(const double* first, std::size_t count, double u)
{
  if (count == 0) return 0;
  const double* base = first;
  while (count > 1) {
    const std::size_t half = count / 2;
    base = (u < base[half]) ? base : base + half;
    count -= half;
  }
  return static_cast<std::size_t>(base - first) + (u < *base ? 0 : 1);
}

}  // namespace

std::int64_t cumulative_search::scratch_bytes(int n) { return bytes_of_doubles((n + std::int64_t{block} - 1) / block); }

int cumulative_search::find(double u) const
{
  const std::size_t blocks = last_of_block_.size();
  const std::size_t in_block = first_above(last_of_block_.data(), blocks, u);
  if (in_block == blocks) return static_cast<int>(c_.size()) - 1;
  const std::size_t first = in_block * block;
  const std::size_t count = std::min(c_.size(), first + block) - first;
  return static_cast<int>(first + first_above(c_.data() + first, count, u));
}

void cumulative_sums(const std::vector<double>& probabilities, std::vector<double>& cumulative)
{
  cumulative.resize(probabilities.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < probabilities.size(); ++i) cumulative[i] = sum = sum + probabilities[i];
}

void mix_with_uniform(std::vector<double>& scores, double scale, double uniform_part, std::vector<double>& cumulative)
{
  cumulative.resize(scores.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    scores[i] = scores[i] * scale + uniform_part;
    cumulative[i] = sum = sum + scores[i];
  }
}

bool can_draw(const std::vector<double>& probabilities, const std::vector<double>& cumulative)
{
  const bool finite = std::all_of(probabilities.begin(), probabilities.end(),
                                  [](double pi) { return std::isfinite(pi) && pi >= 0.0; });
  return finite && !cumulative.empty() && std::isfinite(cumulative.back()) && cumulative.back() > 0.0;
}

std::vector<int> draw_with_replacement(const std::vector<double>& cumulative, int k, splitmix64& generator)
{
  const int n = static_cast<int>(cumulative.size());
  STUDY_CHECK(n > 0 && k >= 0);
  const double total = cumulative.back();
  int last_positive = n - 1;
  while (last_positive > 0 && !(cumulative[last_positive] > cumulative[last_positive - 1])) --last_positive;

  std::vector<double> spacings(static_cast<std::size_t>(k) + 1);
  double sum = 0.0;
  for (double& e : spacings) sum += (e = -std::log(1.0 - generator.uniform()));
  std::vector<int> rows(static_cast<std::size_t>(k));
  double running = 0.0;
  int i = 0;
  for (int j = 0; j < k; ++j) {
    running += spacings[j];
    const double u = (running / sum) * total;
    while (i < n && !(u < cumulative[i])) ++i;
    rows[j] = i < n ? i : last_positive;
  }
  return rows;
}

std::vector<int> draw_without_replacement(int n, int r, splitmix64& generator)
{
  STUDY_CHECK(0 <= r && r <= n);
  std::vector<bool> taken(n, false);
  for (int j = n - r; j < n; ++j) {
    const int t = static_cast<int>(generator.below(static_cast<std::uint32_t>(j) + 1));
    taken[taken[t] ? j : t] = true;
  }
  std::vector<int> rows;
  rows.reserve(r);
  for (int i = 0; i < n; ++i)
    if (taken[i]) rows.push_back(i);
  return rows;
}

std::int64_t draw_without_replacement_bytes(int n, int r) { return bytes_of_flags(n) + bytes_of_ints(r); }

std::int64_t drawn_sample_bytes(int k, int p)
{
  // The draw's k + 1 spacings and k rows, then the rows, the gathered data set and
  // the weights.
  const std::int64_t drawing = bytes_of_doubles(std::int64_t{k} + 1) + bytes_of_ints(k);
  const std::int64_t gathered = bytes_of_ints(k) + bytes_of_data_set(k, p) + bytes_of_doubles(k);
  return std::max(drawing, gathered);
}

drawn_sample draw_sample(const the_Data& data, const std::vector<double>& probabilities,
                         const std::vector<double>& cumulative, int k, splitmix64& generator)
{
  drawn_sample sample;
  sample.rows = draw_with_replacement(cumulative, k, generator);
  sample.data = gather_rows(data, sample.rows);
  sample.weights.resize(sample.rows.size());
  for (std::size_t t = 0; t < sample.rows.size(); ++t) sample.weights[t] = 1.0 / probabilities[sample.rows[t]];
  return sample;
}

std::vector<double> no_estimate(int p) { return std::vector<double>(p + 1, std::numeric_limits<double>::quiet_NaN()); }

std::vector<double> fit_drawn_sample(const drawn_sample& drawn, bool weighted, the_Matrix& XtX,
                                     std::vector<double>& Xty, the_Matrix& fitted_gram)
{
  if (weighted) return fit_every_row(drawn.data, multiplied_rows{drawn.weights.data()}, XtX, Xty, &fitted_gram);
  return fit_every_row(drawn.data, unit_rows{}, XtX, Xty, &fitted_gram);
}

coefficient_errors drawn_sample_errors(const drawn_sample& drawn, bool weighted, const std::vector<double>& beta,
                                       const the_Matrix& fitted_gram)
{
  if (!weighted) return ordinary_errors(drawn.data, beta, fitted_gram);
  return sandwich_errors(
      drawn.data, drawn.data.n, [](int) { return true; }, [&drawn](int i) { return drawn.weights[i]; }, beta,
      fitted_gram);
}
