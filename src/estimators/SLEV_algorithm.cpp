#include "estimators/SLEV_algorithm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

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

namespace {

// (row, place) pairs in increasing order of row, those of a row in the order given:
// a stable sort by the row's bits, eleven at a time from the lowest (rows below `rows`).
void sort_by_row(std::vector<std::pair<std::int64_t, std::size_t>>& pairs, std::int64_t rows)
{
  constexpr int digit_bits = 11;
  constexpr std::size_t digits = std::size_t{1} << digit_bits;
  std::vector<std::pair<std::int64_t, std::size_t>> into(pairs.size());
  std::vector<std::size_t> start(digits + 1);
  for (int shift = 0; shift < 63 && (rows - 1) >> shift > 0; shift += digit_bits) {
    const auto digit = [shift](std::int64_t row) { return static_cast<std::size_t>(row >> shift) & (digits - 1); };
    std::fill(start.begin(), start.end(), 0);
    for (const auto& pair : pairs) ++start[digit(pair.first) + 1];
    for (std::size_t d = 0; d < digits; ++d) start[d + 1] += start[d];
    for (const auto& pair : pairs) into[start[digit(pair.first)]++] = pair;
    pairs.swap(into);
  }
}

// The draws after which k distinct rows are all but sure, at most `most`, when row i is
// drawn with probability scores[i] / S: m draws reach sum_i 1 - (1 - pi_i)^m distinct
// rows on average, less when each pi is put at the foot of its eighth of an octave, and
// their count's variance is below its mean; the least m whose bound is six standard
// deviations (and 16 rows) above k.
std::size_t draws_for_distinct(const std::vector<double>& scores, double S, std::size_t k, std::size_t most)
{
  // A score's foot: its exponent and the top three bits of its fraction (a -0 with +0).
  constexpr int foot_shift = 49;
  std::vector<std::uint64_t> count(std::size_t{1} << (63 - foot_shift), 0);
  for (double h : scores) ++count[(std::bit_cast<std::uint64_t>(h) << 1) >> (foot_shift + 1)];
  // Each foot's count and log(1 - pi) at it.
  std::vector<std::pair<double, double>> feet;
  for (std::size_t b = 1; b < count.size(); ++b)
    if (count[b] != 0) {
      const double pi = std::bit_cast<double>(std::uint64_t{b} << foot_shift) / S;
      if (pi > 0.0) feet.push_back({static_cast<double>(count[b]), std::log1p(-std::min(pi, 1.0))});
    }
  const auto distinct = [&feet](std::size_t m) {
    double sum = 0.0;
    for (const auto& [rows, log_miss] : feet) sum += rows * (1.0 - std::exp(static_cast<double>(m) * log_miss));
    return sum;
  };
  const double wanted = static_cast<double>(k) + 6.0 * std::sqrt(static_cast<double>(k)) + 16.0;
  if (!(distinct(most) >= wanted)) return most;
  std::size_t low = k, high = most;  // distinct(high) >= wanted
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (distinct(mid) >= wanted)
      high = mid;
    else
      low = mid + 1;
  }
  return high;
}

}  // namespace

SLEV_stream::SLEV_stream(row_stream& rows, int k, seed_source seed, bool keep_leverages)
    : rows_(rows), p_(rows.p()), k_(k), seed_(seed), keep_leverages_(keep_leverages)
{
}

std::vector<double> SLEV_stream::Execute()
{
  const stream_leverages of_rows = leverages_of_stream(rows_, "Gram sums");
  const auto k = static_cast<std::size_t>(std::min<std::int64_t>(k_, of_rows.rows));
  const row_scores computed = leverage_scores(of_rows.B);
  std::optional<kept_scores> kept;
  if (keep_leverages_) kept.emplace(rows_, of_rows.rows, computed);
  const row_scores leverages = kept ? kept->scores() : computed;
  const draw_totals totals = total_scores(rows_, "leverages' total", leverages, 1.0);
  if (!totals.drawable) {
    drawable_ = false;
    return no_estimate(p_);
  }

  minimal_standard generator(seed_());
  // Each batch's draws of rows new to the fit, in draw order: the first of them, until
  // there are k, are taken. Each row taken as its batch and place there, and (row, place
  // as taken) of each in increasing row order.
  using row_place = std::pair<std::int64_t, std::size_t>;
  std::vector<stream_draws> batches;
  std::vector<std::pair<std::size_t, std::size_t>> source;
  std::vector<row_place> taken;
  source.reserve(k);
  taken.reserve(k);
  // The batches end where those of 2k draws, each next twice the last and at most 8k,
  // would end, placing_passes of them at most: the same draws, the same rows. With the
  // leverages in memory the first ends where k distinct rows are all but sure, if
  // before.
  std::size_t step = 2 * k;
  std::size_t end = step;
  std::size_t drawn = 0;
  const std::size_t first = kept ? draws_for_distinct(kept->kept(), totals.score_sum, k, end) : end;
  for (int ends = 1; taken.size() < k;) {
    if (drawn == end) {
      if (ends == placing_passes) {
        drawable_ = false;
        return no_estimate(p_);
      }
      step = std::min(2 * step, 8 * k);
      end += step;
      ++ends;
    }
    std::vector<double> targets(drawn == 0 ? first : end - drawn);
    for (double& x : targets) x = generator.uniform() * totals.total;
    drawn += targets.size();
    std::vector<std::int64_t> skip;
    skip.reserve(taken.size());
    for (const row_place& row : taken) skip.push_back(row.first);
    stream_draws placed = place_first_draws(rows_, "draws", leverages, totals, targets, skip);
    const std::size_t now = std::min(placed.kept.rows.size(), k - taken.size());
    std::vector<row_place> by_row(now);
    for (std::size_t t = 0; t < now; ++t) {
      by_row[t] = {placed.kept.rows[t], source.size()};
      source.push_back({batches.size(), t});
    }
    sort_by_row(by_row, totals.rows);
    const auto middle = static_cast<std::ptrdiff_t>(taken.size());
    taken.insert(taken.end(), by_row.begin(), by_row.end());
    std::inplace_merge(taken.begin(), taken.begin() + middle, taken.end());
    batches.push_back(std::move(placed));
  }

  // The rows taken in row order, each divided by its pi.
  data_ = the_Data(static_cast<int>(k), p_);
  probability_.resize(k);
  row_numbers_.resize(k);
  const auto width = static_cast<std::size_t>(p_);
  for (std::size_t t = 0; t < k; ++t) {
    const auto [b, at] = source[taken[t].second];
    const stream_draws& from = batches[b];
    row_numbers_[t] = from.kept.rows[at];
    data_.y[static_cast<int>(t)] = from.kept.data.y[static_cast<int>(at)];
    std::copy_n(from.kept.data.X.entries.begin() + static_cast<std::ptrdiff_t>(at * width), p_,
                data_.X.entries.begin() + static_cast<std::ptrdiff_t>(t * width));
    probability_[t] = from.probability[at];
  }
  std::vector<stream_draws>().swap(batches);  // not held through the fit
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
