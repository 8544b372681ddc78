#include "estimators/NEW_algorithm.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "numerics/group_mean_fit.h"
#include "numerics/least_squares.h"
#include "numerics/lanes.h"
#include "numerics/sampling.h"
#include "numerics/select.h"
#include "numerics/shares.h"

NEW_algorithm::NEW_algorithm(the_Data* data, std::ostream& report, int fit_threads, empty_group_rule rule)
    : upper_threshold(data->p, 0.0),
      lower_threshold(data->p, 0.0),
      lower_y_sum(data->p, 0.0),
      lower_count(data->p, 0),
      upper_y_sum(data->p, 0.0),
      upper_count(data->p, 0),
      data_set(data),
      n(data->n),
      p(data->p),
      r(data->p > 0 ? (data->n / 2) / data->p : 0),
      messages(&report),
      threads(std::max(fit_threads, 1)),
      empty_groups(rule)
{
  XtX.init(p + 1, p + 1);
  Xty.assign(p + 1, 0.0);
  selected.assign(n, false);
  lower_X_sum.init(p, p);
  upper_X_sum.init(p, p);
}

std::int64_t NEW_algorithm::scratch_bytes(int rows, int p, int)
{
  const int r = p > 0 ? (rows / 2) / p : 0;
  return bytes_of_flags(rows) + extreme_value_columns::scratch_bytes(rows, p, r) + bytes_of_ints(rows);
}

void NEW_algorithm::select_and_average()
{
  const design_matrix& X = data_set->X;
  extreme_value_columns columns(X.entries.data(), X.ncol, n, p, threads);
  // The group each row joins: j for upper group j, p + j for lower group j, -1 none.
  std::vector<int> group_of(n, -1);
  columns.select(selected, r, upper_threshold, lower_threshold, &group_of, threads);

  // Each group's count and sums, every sum a running sum over its rows in increasing
  // row order onto the constructor's zeros. Sums are kept per group index (upper
  // groups, then lower groups, then one slot for rows in no group) so that the
  // pass over the rows has no branch on the group.
  const int slots = 2 * p + 1;
  const int none = 2 * p;
  std::vector<int> count(slots, 0);
  std::vector<double> y_sum(slots, 0.0);
  std::vector<double> X_sum(static_cast<std::size_t>(slots) * p, 0.0);
  for (int j = 0; j < p; ++j) {
    count[j] = upper_count[j];
    count[p + j] = lower_count[j];
    y_sum[j] = upper_y_sum[j];
    y_sum[p + j] = lower_y_sum[j];
    for (int c = 0; c < p; ++c) {
      X_sum[static_cast<std::size_t>(j) * p + c] = upper_X_sum.entries[j * upper_X_sum.ncol + c];
      X_sum[static_cast<std::size_t>(p + j) * p + c] = lower_X_sum.entries[j * lower_X_sum.ncol + c];
    }
  }
  for (int q = 0; q < n; ++q)
    if (group_of[q] < 0) group_of[q] = none;

  const double* y = data_set->y.data();
  if (threads == 1) {
    for (int q = 0; q < n; ++q) {
      const int g = group_of[q];
      count[g] += 1;
      y_sum[g] += y[q];
      const double* row = X.entries.data() + static_cast<std::size_t>(q) * X.ncol;
      double* sums = X_sum.data() + static_cast<std::size_t>(g) * p;
      for (int c = 0; c < p; ++c) sums[c] += row[c];
    }
  } else {
    // The same sums on threads, a column of them at a time (and the counts and
    // responses as one more), each over the rows in order: a column's from the column
    // copy, whose values are the rows', and into sums of its own for every group.
    std::vector<double> storage;
    const std::size_t room = (static_cast<std::size_t>(slots) + 7) / 8 * 8;
    double* own = aligned_doubles(storage, room * chunk_workers(p + 1, threads, 1));
    run_in_chunks(p + 1, threads, 1, [&](int worker, std::size_t first, std::size_t) {
      const int c = static_cast<int>(first);
      if (c == p) {
        for (int q = 0; q < n; ++q) {
          count[group_of[q]] += 1;
          y_sum[group_of[q]] += y[q];
        }
        return;
      }
      double* sums = own + room * worker;
      for (int g = 0; g < slots; ++g) sums[g] = X_sum[static_cast<std::size_t>(g) * p + c];
      const double* values = columns.column(c);
      for (int q = 0; q < n; ++q) sums[group_of[q]] += values[q];
      for (int g = 0; g < slots; ++g) X_sum[static_cast<std::size_t>(g) * p + c] = sums[g];
    });
  }

  for (int j = 0; j < p; ++j) {
    upper_count[j] = count[j];
    lower_count[j] = count[p + j];
    upper_y_sum[j] = y_sum[j];
    lower_y_sum[j] = y_sum[p + j];
    for (int c = 0; c < p; ++c) {
      upper_X_sum.entries[j * upper_X_sum.ncol + c] = X_sum[static_cast<std::size_t>(j) * p + c];
      lower_X_sum.entries[j * lower_X_sum.ncol + c] = X_sum[static_cast<std::size_t>(p + j) * p + c];
    }
  }
}

group_mean_fit NEW_algorithm::groups()
{
  return {p, {lower_count, lower_y_sum, lower_X_sum}, {upper_count, upper_y_sum, upper_X_sum}, XtX, Xty};
}

void NEW_algorithm::compute() { groups().compute(*messages); }

std::vector<double> NEW_algorithm::solve() { return groups().solve(); }

std::vector<std::string> NEW_algorithm::empty_group_names() const
{
  std::vector<std::string> names;
  for (int j = 0; j < p; ++j) {
    const bool upper = upper_count[j] == 0, lower = lower_count[j] == 0;
    if (upper || lower)
      names.push_back((upper && lower ? "both groups" : upper ? "the upper group" : "the lower group") +
                      std::string(" of ") + empty_groups.column(j));
  }
  return names;
}

std::vector<double> NEW_algorithm::Execute()
{
  select_and_average();
  return fit_groups();
}

std::vector<double> NEW_algorithm::fit_groups()
{
  if (empty_groups.explained) {
    if (const std::vector<std::string> empty = empty_group_names(); !empty.empty()) {
      *messages << "new: no estimate: ";
      if (r == 0) {
        *messages << "its groups have (n/2)/p = 0 rows, " << n << (n == 1 ? " row being" : " rows being")
                  << " fewer than 2p = " << 2 * p << "\n";
      } else {
        for (std::size_t g = 0; g < empty.size(); ++g) *messages << (g == 0 ? "" : ", ") << empty[g];
        const bool several = empty.size() > 1 || empty[0].rfind("both", 0) == 0;
        *messages << (several ? " are" : " is")
                  << " empty (values tie at the cuts, and a tied value joins its cut's group whole)\n";
      }
      // The groups are still scaled, for the errors, but without the study's message.
      std::ostream nowhere(nullptr);
      groups().compute(nowhere);
      return no_estimate(p);
    }
  }
  compute();
  return solve();
}

coefficient_errors NEW_algorithm::standard_errors(const std::vector<double>& beta)
{
  return groups().standard_errors(beta);
}

int NEW_algorithm::rows_used() const
{
  int groups = 0;
  for (int j = 0; j < p; ++j) groups += (upper_count[j] != 0) + (lower_count[j] != 0);
  return groups;
}

// ---- On a row stream -------------------------------------------------------------

namespace {

constexpr int level_bits = 16;
constexpr std::size_t level_bins = std::size_t{1} << level_bits;
constexpr std::size_t collect_limit = std::size_t{1} << 20;  // keys a cut's last pass collects at most

// A key of a double whose unsigned order is the values' order (-0 just below +0).
std::uint64_t ordered_key(double x)
{
  const auto b = std::bit_cast<std::uint64_t>(x);
  return (b >> 63) ? ~b : b | (std::uint64_t{1} << 63);
}
double key_value(std::uint64_t key)
{
  return std::bit_cast<double>((key >> 63) ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// The group a row joins under the cuts of the columns before `columns`: j for upper
// group j, p + j for lower group j, -1 for none (a candidate of column `columns`).
int group_under(const double* x, int columns, int p, const std::vector<double>& upper, const std::vector<double>& lower)
{
  // From the last column to the first, so that the first that takes the row has the
  // last word: no branch on the values, which would be mispredicted at many rows.
  int group = -1;
  for (int c = columns - 1; c >= 0; --c) {
    const int low = x[c] <= lower[c] ? p + c : group;
    group = x[c] >= upper[c] ? c : low;
  }
  return group;
}

// The rows' groups kept between passes where the rows are in memory: each row's group
// under the cuts of the columns before `columns` (as group_under gives it), and each
// unit's candidates (the rows no group took) listed, brought to the next column's by
// the first pass that reads a unit after its cuts are set. 6 bytes a row.
struct kept_groups {
  std::vector<std::int32_t> group;        // a row's, by its number; empty when not kept
  std::vector<std::uint16_t> candidates;  // a unit's, by their places in it, from its first row's slot
  std::vector<std::int32_t> listed;       // a unit's candidates listed, or -1 for every row
  int columns = 0;

  void keep(std::int64_t rows)
  {
    group.assign(static_cast<std::size_t>(rows), -1);
    candidates.resize(static_cast<std::size_t>(rows));
    listed.assign(static_cast<std::size_t>(unit_of(rows + rows_a_unit - 1)), -1);
  }
  bool kept() const { return !group.empty(); }
  // A unit's candidates under the columns before `columns`, brought there first when
  // `bring` (the last column's cuts applied once, to the rows no earlier column took):
  // their places in the unit, and how many. With `keys`, each candidate's key of
  // column `columns` into it, in the same order.
  std::pair<const std::uint16_t*, int> of(const row_unit& unit, int p, const std::vector<double>& upper,
                                          const std::vector<double>& lower, bool bring, std::uint64_t* keys = nullptr)
  {
    const the_Data& rows = *unit.rows;
    STUDY_CHECK(unit.first_row >= 0 && unit.first_row % rows_a_unit == 0 && rows.n <= rows_a_unit &&
                static_cast<std::size_t>(unit.first_row + rows.n) <= group.size());
    std::int32_t* g = group.data() + unit.first_row;
    std::uint16_t* list = candidates.data() + unit.first_row;
    std::int32_t& count = listed[static_cast<std::size_t>(unit_of(unit.first_row))];
    if (bring) {
      const int c = columns - 1;
      const double up = upper[static_cast<std::size_t>(c)], low = lower[static_cast<std::size_t>(c)];
      const double* x = rows.X.entries.data() + c;
      const auto stride = static_cast<std::size_t>(p);
      // Each candidate's group now (-1 for none still), and the candidates kept listed,
      // without a branch on the values, which would be mispredicted at many rows.
      const auto test = [&](int i, int& kept) {
        const double v = x[static_cast<std::size_t>(i) * stride];
        if (keys) keys[kept] = ordered_key(x[static_cast<std::size_t>(i) * stride + 1]);
        const std::int32_t is_up = v >= up, is_low = v <= low;
        const std::int32_t joined = is_up * c + (1 - is_up) * (is_low * (p + c + 1) - 1);
        g[i] = joined;
        list[kept] = static_cast<std::uint16_t>(i);
        kept += static_cast<int>(static_cast<std::uint32_t>(joined) >> 31);
      };
      int kept = 0;
      if (count < 0)
        for (int i = 0; i < rows.n; ++i) test(i, kept);
      else
        for (int t = 0; t < count; ++t) test(list[t], kept);
      count = kept;
    }
    STUDY_CHECK(count >= 0);
    if (keys && !bring) {
      const double* x = rows.X.entries.data() + columns;
      for (int t = 0; t < count; ++t) keys[t] = ordered_key(x[static_cast<std::size_t>(list[t]) * static_cast<std::size_t>(p)]);
    }
    return {list, count};
  }
};

// Whether a row joins a group under the cuts of the columns before `columns`.
bool in_a_group(const double* x, int columns, const double* upper, const double* lower)
{
  bool in = false;
  for (int c = 0; c < columns; ++c) in = in | (x[c] >= upper[c]) | (x[c] <= lower[c]);
  return in;
}

// The search of one cut: the rank-th smallest key (largest from the top) among the
// candidates whose leading `bits` bits are `prefix`.
struct cut_search {
  bool from_top = false;
  std::int64_t rank = 0;
  std::uint64_t prefix = 0;
  int bits = 0;
  bool collect = false;  // the next pass collects the keys under the prefix
  bool done = false;
  double value = std::numeric_limits<double>::quiet_NaN();

  bool under(std::uint64_t key) const { return bits == 0 || (key >> (64 - bits)) == prefix; }
  std::size_t bin(std::uint64_t key) const { return static_cast<std::size_t>((key >> (64 - bits - level_bits)) & (level_bins - 1)); }

  // Narrows the prefix to the bin of the histogram that holds the rank.
  void narrow(const std::vector<double>& counts)
  {
    double before = 0;
    for (std::size_t step = 0; step < level_bins; ++step) {
      const std::size_t b = from_top ? level_bins - 1 - step : step;
      if (before + counts[b] >= static_cast<double>(rank)) {
        rank -= static_cast<std::int64_t>(before);
        prefix = (prefix << level_bits) | b;
        bits += level_bits;
        if (bits == 64) {
          value = key_value(prefix);
          done = true;
        } else {
          collect = counts[b] <= static_cast<double>(collect_limit);
        }
        return;
      }
      before += counts[b];
    }
    STUDY_CHECK(false);  // the rank is within the candidates
  }
  // The cut from the collected keys under the prefix (rearranged).
  void settle(std::uint64_t* keys, std::int64_t count)
  {
    STUDY_CHECK(rank >= 1 && rank <= count);
    const std::int64_t at = from_top ? count - rank : rank - 1;
    select_nth_key(keys, keys + at, keys + count);
    value = key_value(keys[at]);
    done = true;
  }
  void settle(std::vector<std::uint64_t>& keys) { settle(keys.data(), static_cast<std::int64_t>(keys.size())); }
};

// One pass for column j's cuts: the histogram of the candidates' keys (both cuts
// alike at the first level), or of the keys under a cut's prefix, or those keys
// collected, each worker's own.
class cut_pass final : public pass_work {
 public:
  // With `groups` kept (at column j), `bring` says whether this pass brings them there.
  cut_pass(int j, int p, const std::vector<double>& upper, const std::vector<double>& lower, cut_search* searches,
           bool first_level, kept_groups& groups, bool bring)
      : j_(j), p_(p), upper_(upper), lower_(lower), searches_(searches), first_level_(first_level), groups_(groups),
        bring_(bring)
  {
  }
  struct worker {
    std::vector<double> counts[2];
    std::vector<std::uint64_t> keys[2];
    std::vector<std::uint64_t> unit_keys;  // the keys of a unit's candidates
  };
  void start(int workers) override
  {
    workers_.resize(static_cast<std::size_t>(workers));
    for (worker& w : workers_)
      for (int s = 0; s < 2; ++s)
        if (!searches_[s].done && !searches_[s].collect && (s == 0 || !first_level_)) w.counts[s].assign(level_bins, 0.0);
  }
  void map(const row_unit& unit, std::vector<double>&) override
  {
    worker& w = workers_[static_cast<std::size_t>(unit.worker)];
    const the_Data& rows = *unit.rows;
    // The unit's candidates' keys first, listed without a branch on whether a row is one:
    // straight into the collection when it takes every candidate's key (only the first
    // search's, in a first-level pass).
    const cut_search& first = searches_[0];
    const bool every_key = first_level_ && !first.done && first.collect && first.bits == 0;
    std::vector<std::uint64_t>& listed = every_key ? w.keys[0] : w.unit_keys;
    const std::size_t base = every_key ? listed.size() : 0;
    if (listed.size() < base + static_cast<std::size_t>(rows.n)) listed.resize(base + static_cast<std::size_t>(rows.n));
    std::uint64_t* const keys = listed.data() + base;
    std::size_t m = 0;
    if (groups_.kept() && j_ > 0) {
      m = static_cast<std::size_t>(groups_.of(unit, p_, upper_, lower_, bring_, keys).second);
    } else {
      for (int i = 0; i < rows.n; ++i) {
        const double* x = rows.X.entries.data() + static_cast<std::size_t>(i) * p_;
        keys[m] = ordered_key(x[j_]);
        m += in_a_group(x, j_, upper_.data(), lower_.data()) ? 0 : 1;
      }
    }
    if (every_key) {
      listed.resize(base + m);
      return;
    }
    for (int s = 0; s < (first_level_ ? 1 : 2); ++s) {
      const cut_search& search = searches_[s];
      if (search.done) continue;
      for (std::size_t k = 0; k < m; ++k) {
        const std::uint64_t key = keys[k];
        if (!search.under(key)) continue;
        if (search.collect)
          w.keys[s].push_back(key);
        else
          w.counts[s][search.bin(key)] += 1;
      }
    }
  }
  std::vector<worker> workers_;

 private:
  const int j_, p_;
  const std::vector<double>& upper_;
  const std::vector<double>& lower_;
  const cut_search* searches_;
  const bool first_level_;
  kept_groups& groups_;
  const bool bring_;
};

// The groups' counts and sums: 2p + 1 slots (upper groups, lower groups, none) of a
// count, a response sum and p predictor sums.
class group_pass final : public pass_work {
 public:
  group_pass(int p, const std::vector<double>& upper, const std::vector<double>& lower, kept_groups& groups)
      : p_(p), upper_(upper), lower_(lower), groups_(groups), width_(static_cast<std::size_t>(p) + 2),
        sums(static_cast<std::size_t>(2 * p + 1) * width_, 0.0)
  {
  }
  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    partial.assign(sums.size(), 0.0);
    const the_Data& rows = *unit.rows;
    if (groups_.kept() && p_ > 0) groups_.of(unit, p_, upper_, lower_, true);
    const std::int32_t* kept = groups_.kept() && p_ > 0 ? groups_.group.data() + unit.first_row : nullptr;
    for (int i = 0; i < rows.n; ++i) {
      const double* x = rows.X.entries.data() + static_cast<std::size_t>(i) * p_;
      int g = kept ? kept[i] : group_under(x, p_, p_, upper_, lower_);
      if (g < 0) g = 2 * p_;
      double* slot = partial.data() + static_cast<std::size_t>(g) * width_;
      slot[0] += 1;
      slot[1] += rows.y[i];
      for (int c = 0; c < p_; ++c) slot[2 + c] += x[c];
    }
  }
  void fold(std::int64_t, std::int64_t, const std::vector<double>& partial) override
  {
    for (std::size_t e = 0; e < sums.size(); ++e) sums[e] += partial[e];
  }

 private:
  const int p_;
  const std::vector<double>& upper_;
  const std::vector<double>& lower_;
  kept_groups& groups_;

 public:
  const std::size_t width_;
  std::vector<double> sums;
};

// Every worker's histograms (or keys) of a cut pass, merged with every process's.
std::vector<double> merged_counts(const row_stream& rows, const cut_pass& pass, int s)
{
  std::vector<double> mine(level_bins, 0.0);
  for (const cut_pass::worker& w : pass.workers_)
    if (!w.counts[s].empty())
      for (std::size_t b = 0; b < level_bins; ++b) mine[b] += w.counts[s][b];
  const std::vector<double> all = rows.gather(std::move(mine));
  std::vector<double> counts(level_bins, 0.0);
  for (std::size_t at = 0; at < all.size(); at += level_bins)
    for (std::size_t b = 0; b < level_bins; ++b) counts[b] += all[at + b];
  return counts;
}
std::vector<std::uint64_t> merged_keys(const row_stream& rows, const cut_pass& pass, int s)
{
  // The keys' bits as doubles and back, copied whole.
  std::size_t count = 0;
  for (const cut_pass::worker& w : pass.workers_) count += w.keys[s].size();
  std::vector<double> mine(count);
  std::size_t at = 0;
  for (const cut_pass::worker& w : pass.workers_) {
    if (!w.keys[s].empty()) std::memcpy(mine.data() + at, w.keys[s].data(), w.keys[s].size() * sizeof(double));
    at += w.keys[s].size();
  }
  const std::vector<double> all = rows.gather(std::move(mine));
  std::vector<std::uint64_t> keys(all.size());
  if (!all.empty()) std::memcpy(keys.data(), all.data(), all.size() * sizeof(double));
  return keys;
}

}  // namespace

NEW_stream::NEW_stream(row_stream& rows, std::ostream& messages, empty_group_rule empty_groups, bool rows_in_memory)
    : rows_(rows), no_rows_(0, rows.p()), groups_(&no_rows_, messages, 1, empty_groups),
      keep_groups_(rows_in_memory && rows.known_rows() >= 0)
{
}

std::int64_t NEW_stream::stream_bytes(int p, int workers)
{
  // Two histograms a worker, the keys of two cuts collected (held twice while merged),
  // the cuts and the groups' sums, a unit's partial of them a worker.
  const std::int64_t histograms = static_cast<std::int64_t>(workers + 2) * 2 * level_bins * 8;
  const std::int64_t keys = 2 * 3 * static_cast<std::int64_t>(collect_limit) * 8;
  const std::int64_t sums = static_cast<std::int64_t>(workers + 2) * (2 * p + 1) * (p + 2) * 8;
  return histograms + keys + sums;
}

std::vector<double> NEW_stream::Execute()
{
  const int p = rows_.p();
  std::vector<double> upper(p, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> lower(p, std::numeric_limits<double>::quiet_NaN());
  std::int64_t n = 0;
  kept_groups kept;
  if (keep_groups_) kept.keep(rows_.known_rows());
  for (int j = 0; j < p; ++j) {
    kept.columns = j;
    const std::string name = "the cuts of " + std::to_string(j + 1) + " of " + std::to_string(p) + " columns";
    cut_search searches[2];
    searches[0].from_top = true;
    if (j > 0 && n <= static_cast<std::int64_t>(collect_limit)) {
      // Few enough rows that every candidate's key fits the collection: one pass
      // collects them all, and both cuts are taken from them.
      searches[0].collect = true;
      cut_pass all(j, p, upper, lower, searches, true, kept, true);
      rows_.pass(all, name);
      std::vector<std::uint64_t> keys = merged_keys(rows_, all, 0);
      const auto count = static_cast<std::int64_t>(keys.size());
      std::int64_t r = groups_.r;
      if (count < 2 * r - 1) r = (count + 1) / 2;
      if (count == 0 || r == 0) continue;
      // The r-th largest, then the r-th smallest among the keys the first selection
      // left below it, which hold the count - r smallest.
      searches[0].rank = r;
      searches[0].settle(keys);
      searches[1].rank = r;
      if (count - r > r - 1)
        searches[1].settle(keys.data(), count - r);
      else
        searches[1].value = searches[0].value;  // 2r - 1 candidates: the middle one is both
      upper[j] = searches[0].value;
      lower[j] = searches[1].value;
      continue;
    }
    // The first level: one histogram of the candidates' keys for both cuts.
    cut_pass first(j, p, upper, lower, searches, true, kept, true);
    rows_.pass(first, name);
    const std::vector<double> counts = merged_counts(rows_, first, 0);
    double candidates = 0;
    for (double c : counts) candidates += c;
    if (j == 0) {
      n = static_cast<std::int64_t>(candidates);
      groups_.n = static_cast<int>(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
      groups_.r = static_cast<int>((n / 2) / p);
    }
    // The class's rule: r shrinks with fewer than 2r - 1 candidates; none, no cut.
    std::int64_t r = groups_.r;
    const auto count = static_cast<std::int64_t>(candidates);
    if (count < 2 * r - 1) r = (count + 1) / 2;
    if (count == 0 || r == 0) continue;
    for (cut_search& search : searches) {
      search.rank = r;
      search.narrow(counts);
    }
    while (!searches[0].done || !searches[1].done) {
      cut_pass next(j, p, upper, lower, searches, false, kept, false);
      rows_.pass(next, name);
      for (int s = 0; s < 2; ++s) {
        if (searches[s].done) continue;
        if (searches[s].collect) {
          std::vector<std::uint64_t> keys = merged_keys(rows_, next, s);
          searches[s].settle(keys);
        } else {
          searches[s].narrow(merged_counts(rows_, next, s));
        }
      }
    }
    upper[j] = searches[0].value;
    lower[j] = searches[1].value;
  }
  kept.columns = p;
  group_pass sums(p, upper, lower, kept);
  rows_.pass(sums, "the group sums");
  if (p == 0) groups_.n = 0;
  groups_.upper_threshold = upper;
  groups_.lower_threshold = lower;
  for (int j = 0; j < p; ++j) {
    const double* up = sums.sums.data() + static_cast<std::size_t>(j) * sums.width_;
    const double* low = sums.sums.data() + static_cast<std::size_t>(p + j) * sums.width_;
    groups_.upper_count[j] = static_cast<int>(up[0]);
    groups_.lower_count[j] = static_cast<int>(low[0]);
    groups_.upper_y_sum[j] = up[1];
    groups_.lower_y_sum[j] = low[1];
    for (int c = 0; c < p; ++c) {
      groups_.upper_X_sum.entries[j * groups_.upper_X_sum.ncol + c] = up[2 + c];
      groups_.lower_X_sum.entries[j * groups_.lower_X_sum.ncol + c] = low[2 + c];
    }
  }
  return groups_.fit_groups();
}
