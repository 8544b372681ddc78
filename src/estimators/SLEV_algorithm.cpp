#include "estimators/SLEV_algorithm.h"

#include <algorithm>
#include <cmath>

#include "estimators/stream_steps.h"
#include "numerics/bytes.h"
#include "numerics/least_squares.h"
#include "numerics/leverage.h"
#include "numerics/random.h"
#include "numerics/sampling.h"

SLEV_algorithm::SLEV_algorithm(the_Data* data, int k_rows, seed_source seed_from, int fit_threads)
    : alpha(1.0),
      data_set(data),
      n(data->n),
      p(data->p),
      k(std::min(k_rows, data->n)),
      seed(seed_from),
      threads(std::max(fit_threads, 1))
{
  if (n != 0) {
    probabilities.assign(n, 0.0);
    cumulative_probabilities.assign(n, 0.0);
  }
  selected.assign(n, false);
}

std::int64_t SLEV_algorithm::scratch_bytes(int rows, int, int)
{
  return 2 * bytes_of_doubles(rows) + cumulative_search::scratch_bytes(rows) + bytes_of_flags(rows);
}

void SLEV_algorithm::compute()
{
  const double S = all_rows_leverages(*data_set, XtX, XtX_inverse, probabilities.data(), threads);
  leverage_sum = S;

  // pi_i = h_i / S: alpha is 1, so no uniform part is mixed in. The 0.0 added first is
  // what the mixing term (1 - alpha) / n is then; it keeps its one effect, that a
  // leverage of -0 gives a probability of +0.
  STUDY_CHECK(alpha == 1.0);
  for (int i = 0; i < n; ++i) probabilities[i] = 0.0 + probabilities[i] / S;

  cumulative_sums(probabilities, cumulative_probabilities);
  drawable_rows = count_drawable_rows();
}

// A singular or numerically singular Gram matrix gives leverages that are not finite
// or negative; with them the cumulative sums are not ordered and too few rows may be
// reachable for the drawing loop ever to end. With finite, non-negative probabilities,
// row i can be drawn when some u in [0, 1) has c[i-1] <= u < c[i], and the last row
// also takes every u at or above c[n-1].
int SLEV_algorithm::count_drawable_rows() const
{
  const bool usable = std::all_of(probabilities.begin(), probabilities.end(),
                                  [](double pi) { return std::isfinite(pi) && pi >= 0.0; });
  if (!usable) return 0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const double below = i == 0 ? 0.0 : cumulative_probabilities[i - 1];
    if (below < 1.0 && (cumulative_probabilities[i] > below || i == n - 1)) ++count;
  }
  return count;
}

int SLEV_algorithm::find_index(double u)
{
  const std::vector<double>& c = cumulative_probabilities;
  int lo = 0;
  int hi = n - 1;
  for (;;) {
    const int mid = (lo + hi) / 2;
    if (u < c[mid])
      hi = mid;
    else
      lo = mid;
    if (lo == hi) return lo;
    if (lo + 1 == hi) break;
  }
  return u < c[lo] ? lo : hi;
}

void SLEV_algorithm::select()
{
  if (drawable_rows < k) return;
  const row_search search(cumulative_probabilities);
  minimal_standard generator(seed());
  int drawn = 0;
  while (drawn < k) {
    const int row = search.find(generator.uniform());
    if (selected[row]) continue;
    selected[row] = true;
    ++drawn;
  }
}

std::vector<double> SLEV_algorithm::solve()
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  accumulate_gram(
      *data_set, n, [&](int i) { return selected[i]; }, divided_rows{probabilities.data()}, XtX, Xty);
  return solve_normal_equations(XtX, Xty, &fitted_gram);
}

std::vector<double> SLEV_algorithm::Execute()
{
  compute();
  if (drawable_rows < k) return no_estimate(p);
  select();
  return solve();
}

coefficient_errors SLEV_algorithm::standard_errors(const std::vector<double>& beta)
{
  return sandwich_errors(
      *data_set, n, [this](int i) { return selected[i]; }, [this](int i) { return 1.0 / probabilities[i]; }, beta,
      fitted_gram);
}

int SLEV_algorithm::rows_used() const { return static_cast<int>(std::count(selected.begin(), selected.end(), true)); }

SLEV_stream::SLEV_stream(row_stream& rows, int k, seed_source seed) : rows_(rows), p_(rows.p()), k_(k), seed_(seed) {}

std::vector<double> SLEV_stream::Execute()
{
  const stream_leverages of_rows = leverages_of_stream(rows_, "Gram sums");
  const auto k = static_cast<std::size_t>(std::min<std::int64_t>(k_, of_rows.rows));
  const row_scores leverages = leverage_scores(of_rows.B);
  const draw_totals totals = total_scores(rows_, "leverages' total", leverages, 1.0);
  if (!totals.drawable) {
    drawable_ = false;
    return no_estimate(p_);
  }

  minimal_standard generator(seed_());
  // The rows taken, increasing (to skip them), and each one's number, pi and values
  // (response first) as taken.
  std::vector<std::int64_t> taken;
  std::vector<std::int64_t> rows;
  std::vector<double> probability;
  std::vector<double> values;
  const std::size_t width = static_cast<std::size_t>(p_) + 1;
  std::size_t batch = 2 * k;
  for (int placing = 0; rows.size() < k; ++placing) {
    if (placing == placing_passes) {
      drawable_ = false;
      return no_estimate(p_);
    }
    std::vector<double> targets(batch);
    for (double& x : targets) x = generator.uniform() * totals.total;
    const stream_draws placed = place_draws(rows_, "draws", leverages, totals, targets);
    // Each row's first draw in the batch: the draws by (row, draw).
    std::vector<std::size_t> by_row(batch);
    for (std::size_t j = 0; j < batch; ++j) by_row[j] = j;
    std::sort(by_row.begin(), by_row.end(), [&](std::size_t a, std::size_t b) {
      return std::pair(placed.kept.rows[a], a) < std::pair(placed.kept.rows[b], b);
    });
    std::vector<bool> first(batch, false);
    for (std::size_t t = 0; t < batch; ++t)
      first[by_row[t]] = t == 0 || placed.kept.rows[by_row[t]] != placed.kept.rows[by_row[t - 1]];
    const std::size_t before = rows.size();
    for (std::size_t j = 0; j < batch && rows.size() < k; ++j) {
      const std::int64_t row = placed.kept.rows[j];
      if (!first[j] || std::binary_search(taken.begin(), taken.end(), row)) continue;
      rows.push_back(row);
      probability.push_back(placed.probability[j]);
      values.push_back(placed.kept.data.y[static_cast<int>(j)]);
      const auto x = placed.kept.data.X.entries.begin() + static_cast<std::ptrdiff_t>(j * static_cast<std::size_t>(p_));
      values.insert(values.end(), x, x + p_);
    }
    taken.insert(taken.end(), rows.begin() + static_cast<std::ptrdiff_t>(before), rows.end());
    std::sort(taken.begin(), taken.end());
    batch = std::min(2 * batch, 8 * k);
  }

  // The rows taken in row order, each divided by its pi.
  std::vector<std::size_t> order(k);
  for (std::size_t t = 0; t < k; ++t) order[t] = t;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a] < rows[b]; });
  data_ = the_Data(static_cast<int>(k), p_);
  probability_.resize(k);
  row_numbers_.resize(k);
  for (std::size_t t = 0; t < k; ++t) {
    row_numbers_[t] = rows[order[t]];
    const double* row = values.data() + order[t] * width;
    data_.y[static_cast<int>(t)] = row[0];
    std::copy_n(row + 1, p_, data_.X.entries.begin() + static_cast<std::ptrdiff_t>(t * static_cast<std::size_t>(p_)));
    probability_[t] = probability[order[t]];
  }
  return fit_every_row(data_, divided_rows{probability_.data()}, XtX_, Xty_, &fitted_gram_);
}

coefficient_errors SLEV_stream::standard_errors(const std::vector<double>& beta)
{
  if (!drawable_) return no_errors(p_);
  return sandwich_errors(
      data_, data_.n, [](int) { return true; },
      [this](int i) { return 1.0 / probability_[static_cast<std::size_t>(i)]; }, beta, fitted_gram_);
}

std::int64_t SLEV_stream::stream_bytes(int p, int k, std::int64_t n, int workers)
{
  const std::int64_t m = p + 1;
  const std::int64_t matrices = 8 * bytes_of_doubles(m * m);
  const std::int64_t batch = 8 * std::int64_t{k};
  // A batch placed, its order by row and flags; the rows taken (numbers twice, pi and
  // values), then their data set in row order.
  const std::int64_t placing = draw_from_stream_bytes(p, static_cast<int>(batch), n) + bytes_of_doubles(batch) +
                               bytes_of_flags(batch);
  const std::int64_t rows_taken = bytes_of_doubles(3 * std::int64_t{k}) + bytes_of_data_set(k, p);
  const std::int64_t fit = bytes_of_data_set(k, p) + bytes_of_doubles(2 * std::int64_t{k});
  const std::int64_t worker = bytes_of_doubles(2 * m * m + 2 * rows_a_unit + 16 * m + 16);
  return matrices + std::max(placing, fit) + rows_taken + workers * worker;
}

drawn_rows SLEV_stream::sampled_rows() const
{
  return drawn_rows_of(row_numbers_, probability_, inverse_probabilities(probability_));
}
