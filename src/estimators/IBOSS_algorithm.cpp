#include "estimators/IBOSS_algorithm.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "numerics/least_squares.h"
#include "numerics/select.h"
#include "numerics/shares.h"

IBOSS_algorithm::IBOSS_algorithm(the_Data* data, int k_rows, int fit_threads, tie_rule tie_rule_of_fit,
                                 seed_source seed_from)
    : upper_threshold(data->p, 0.0),
      lower_threshold(data->p, 0.0),
      data_set(data),
      n(data->n),
      p(data->p),
      k(k_rows),
      r(data->p > 0 ? (k_rows / 2) / data->p : 0),
      threads(std::max(fit_threads, 1)),
      ties(tie_rule_of_fit),
      seed(seed_from)
{
  selected.assign(n, false);
}

int IBOSS_algorithm::minimum_k(int p) { return 2 * p; }

std::int64_t IBOSS_algorithm::scratch_bytes(int rows, int p, int k)
{
  const int r = p > 0 ? (k / 2) / p : 0;
  return bytes_of_flags(rows) + extreme_value_columns::scratch_bytes(rows, p, r);
}

namespace {

// The selection of select on the fit's threads; with `totals`, also each column's sum
// over all rows in row order from the column copy, a column to a thread at a time.
void select_rows(IBOSS_algorithm& fit, std::vector<double>* totals)
{
  fit.selected.assign(fit.n, false);
  const design_matrix& X = fit.data_set->X;
  extreme_value_columns columns(X.entries.data(), X.ncol, fit.n, fit.p, fit.threads);
  if (fit.ties == tie_rule::exact) {
    splitmix64 generator(fit.seed());
    columns.select_exactly(fit.selected, fit.r, fit.upper_threshold, fit.lower_threshold, generator);
  } else {
    columns.select(fit.selected, fit.r, fit.upper_threshold, fit.lower_threshold, nullptr, fit.threads);
  }
  if (!totals) return;
  totals->assign(fit.p, 0.0);
  run_in_chunks(fit.p, fit.threads, 1, [&](int, std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
      const double* values = columns.column(static_cast<int>(j));
      double sum = 0.0;
      for (int q = 0; q < fit.n; ++q) sum += values[q];
      (*totals)[j] = sum;
    }
  });
}

}  // namespace

void IBOSS_algorithm::select()
{
  column_totals.clear();
  select_rows(*this, nullptr);
}

int IBOSS_algorithm::rows_used() const { return static_cast<int>(std::count(selected.begin(), selected.end(), true)); }

void IBOSS_algorithm::compute() { compute_gram(*data_set, selected, XtX, Xty); }

std::vector<double> IBOSS_algorithm::solve() { return solve_normal_equations(XtX, Xty, &fitted_gram); }

namespace {

// Running sums of each column of X over rows 0..n-1 in increasing order. Eight
// columns are summed in local accumulators, which the compiler keeps in registers.
std::vector<double> column_sums(const double* X, int stride, int n, int p)
{
  std::vector<double> sum(p, 0.0);
  if (p == 8) {
    double s[8] = {};
    for (int i = 0; i < n; ++i) {
      const double* row = X + static_cast<std::size_t>(i) * stride;
      for (int j = 0; j < 8; ++j) s[j] += row[j];
    }
    std::copy(s, s + 8, sum.begin());
  } else {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j) sum[j] += X[static_cast<std::size_t>(i) * stride + j];
  }
  return sum;
}

}  // namespace

void adjust_intercept(std::vector<double>& beta, double y_sum, std::vector<double> column_sums, double rows)
{
  const double y_mean = y_sum / rows;
  for (double& mean : column_sums) mean /= rows;
  beta[0] = y_mean;
  for (std::size_t j = 0; j < column_sums.size(); ++j) beta[0] = beta[0] - column_sums[j] * beta[j + 1];
}

void IBOSS_algorithm::adjust_beta_0(std::vector<double>& beta)
{
  const design_matrix& X = data_set->X;
  double y_sum = 0.0;
  for (int i = 0; i < n; ++i) y_sum += data_set->y[i];
  adjust_intercept(beta, y_sum, column_totals.empty() ? column_sums(X.entries.data(), X.ncol, n, p) : column_totals,
                   static_cast<double>(n));
}

std::vector<double> IBOSS_algorithm::Execute()
{
  select();
  compute();
  return solve();
}

std::vector<double> IBOSS_algorithm::Execute_adjust()
{
  // On threads, the column sums come from the selection's column copy.
  if (threads > 1) {
    select_rows(*this, &column_totals);
  } else {
    select();
  }
  compute();
  std::vector<double> beta = solve();
  adjust_beta_0(beta);
  return beta;
}

coefficient_errors IBOSS_algorithm::standard_errors(const std::vector<double>& beta)
{
  return ordinary_errors(*data_set, n, [&](int i) { return selected[i]; }, unit_rows{}, beta, fitted_gram);
}

coefficient_errors IBOSS_algorithm::robust_errors(const std::vector<double>& beta)
{
  return ::robust_errors(*data_set, n, [&](int i) { return selected[i]; }, beta, fitted_gram);
}

namespace {

// The errors of the adjusted fit: the slopes' as they came, none for the intercept.
coefficient_errors without_intercept(coefficient_errors errors)
{
  const double none = std::numeric_limits<double>::quiet_NaN();
  const int m = errors.covariance.ncol;
  for (int j = 0; j < m; ++j) errors.covariance.entries[j] = errors.covariance.entries[j * m] = none;
  errors_from_covariance(errors);
  return errors;
}

}  // namespace

coefficient_errors IBOSS_algorithm::standard_errors_adjusted(const std::vector<double>& beta)
{
  return without_intercept(standard_errors(beta));
}

coefficient_errors IBOSS_algorithm::robust_errors_adjusted(const std::vector<double>& beta)
{
  return without_intercept(robust_errors(beta));
}

// ---- The streamed fit ------------------------------------------------------------

namespace {

// A row offered to one end of one column: its value there, its tag, its number, and
// where its values are kept in its list.
struct candidate {
  double value;
  std::uint64_t tag;
  std::int64_t row;
  std::size_t slot;
};

// The rows in order of (value, tag), a total order since the tags of different rows
// differ: the bottom end takes them from the first, the top end from the last, so that
// the two ends never meet before they have taken every row. An end's order is a
// function object, which the selections inline.
template <bool top>
struct comes_before {
  bool operator()(const candidate& a, const candidate& b) const
  {
    if (a.value != b.value) return top ? a.value > b.value : a.value < b.value;
    return top ? a.tag > b.tag : a.tag < b.tag;
  }
};

// A worker's first candidates of one end of one column, and each one's response and
// predictors side by side at its slot; it holds a quarter more than it keeps before it
// keeps its first (list_room).
template <bool top>
using candidate_list = first_entries<candidate, comes_before<top>>;

// The rows a list holds at the most before it keeps its first `capacity`.
std::size_t list_room(std::size_t capacity) { return capacity + capacity / 4 + 1; }

// List j of a column's end holds r (2j + 1) candidates.
std::size_t list_capacity(int r, int j) { return static_cast<std::size_t>(r) * (2 * static_cast<std::size_t>(j) + 1); }

// The pass of the streamed fit: each worker's lists, 2p of them (column j's top end at
// 2j, its bottom at 2j + 1), and with `with_sums` the sums of y and every column.
class candidates_work final : public pass_work {
 public:
  candidates_work(int p, int r, std::uint64_t seed, bool with_sums, bool with_values)
      : sums(with_sums ? p + 1 : 0, 0.0), p_(p), r_(r), width_(with_values ? p + 1 : 0), seed_(seed),
        with_sums_(with_sums)
  {
  }

  void start(int workers) override
  {
    const auto lists = static_cast<std::size_t>(workers) * static_cast<std::size_t>(p_);
    tops.assign(lists, candidate_list<true>{});
    bottoms.assign(lists, candidate_list<false>{});
  }

  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    const the_Data& rows = *unit.rows;
    const auto width = static_cast<std::size_t>(p_) + 1;
    const std::size_t mine = static_cast<std::size_t>(unit.worker) * static_cast<std::size_t>(p_);
    candidate_list<true>* top = tops.data() + mine;
    candidate_list<false>* bottom = bottoms.data() + mine;
    for (int i = 0; r_ > 0 && i < rows.n; ++i) {
      const double* x = rows.X.entries.data() + static_cast<std::size_t>(i) * p_;
      const std::int64_t row = unit.first_row + i;
      // The tag is made only when a list needs it, for a row that joins or ties.
      std::uint64_t tag = 0;
      bool tagged = false;
      const auto tag_of = [&] {
        if (!tagged) tag = row_tag(seed_, row);
        tagged = true;
        return tag;
      };
      const auto keep_in = [&](double* to) {
        to[0] = rows.y[i];
        std::copy_n(x, p_, to + 1);
      };
      for (int j = 0; j < p_; ++j) {
        const std::size_t capacity = list_capacity(r_, j);
        offer<true>(top[j], capacity, x[j], row, tag_of, keep_in);
        offer<false>(bottom[j], capacity, x[j], row, tag_of, keep_in);
      }
    }
    if (!with_sums_) return;
    partial.assign(width, 0.0);
    for (int i = 0; i < rows.n; ++i) {
      partial[0] += rows.y[i];
      const double* x = rows.X.entries.data() + static_cast<std::size_t>(i) * p_;
      for (int j = 0; j < p_; ++j) partial[1 + static_cast<std::size_t>(j)] += x[j];
    }
  }

  // Row `row` of value `value` into one end's list, when it may be among the first there.
  template <bool top, class Tag, class Keep>
  void offer(candidate_list<top>& list, std::size_t capacity, double value, std::int64_t row, Tag& tag_of,
             Keep& keep_in)
  {
    if (list.barred) {
      // Most rows stop here, on their value alone.
      if (top ? value < list.bar.value : value > list.bar.value) return;
      if (value == list.bar.value && !list.admits({value, tag_of(), row, 0})) return;
    }
    list.add({value, tag_of(), row, 0}, capacity, list_room(capacity), static_cast<std::size_t>(width_), keep_in);
  }

  void fold(std::int64_t, std::int64_t unit_rows, const std::vector<double>& partial) override
  {
    for (std::size_t j = 0; j < partial.size(); ++j) sums[j] += partial[j];
    rows += unit_rows;
  }

  std::int64_t rows = 0;
  std::vector<double> sums;            // y's, then each column's
  // Worker w's lists of the columns' top and bottom ends, column j's at p w + j.
  std::vector<candidate_list<true>> tops;
  std::vector<candidate_list<false>> bottoms;

 private:
  const int p_;
  const int r_;
  const int width_;  // values kept a row: p + 1, or none
  const std::uint64_t seed_;
  const bool with_sums_;
};

// A merged candidate: the list entry and its row's values.
struct listed {
  candidate c;
  const double* values;
};

// The first `keep` of `merged` in the order of its end, in that order.
void keep_first(std::vector<listed>& merged, std::size_t keep, bool top)
{
  const auto first = [&](auto before) {
    const auto by_order = [&](const listed& a, const listed& b) { return before(a.c, b.c); };
    keep = std::min(keep, merged.size());
    std::nth_element(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(keep), merged.end(), by_order);
    merged.resize(keep);
    std::sort(merged.begin(), merged.end(), by_order);
  };
  if (top)
    first(comes_before<true>{});
  else
    first(comes_before<false>{});
}

// A list's candidate as the processes of a fit hand them on: the list's number, the
// value, the tag's and the row number's bits, then the row's response and predictors.
constexpr std::size_t record_head = 4;

}  // namespace

IBOSS_stream::IBOSS_stream(row_stream& rows, int k_rows, seed_source seed_from)
    : stream(&rows), p(rows.p()), k(k_rows), r(rows.p() > 0 ? (k_rows / 2) / rows.p() : 0), seed(seed_from)
{
}

std::int64_t IBOSS_stream::list_entries(int p, int k)
{
  const int r = p > 0 ? (k / 2) / p : 0;
  std::int64_t entries = 0;
  for (int j = 0; j < p; ++j) entries += 2 * static_cast<std::int64_t>(list_capacity(r, j));
  return entries;
}

std::int64_t IBOSS_stream::list_value_bytes(int p, int k)
{
  const int r = p > 0 ? (k / 2) / p : 0;
  std::int64_t bytes = 0;
  for (int j = 0; j < p && r > 0; ++j)
    bytes += 2 * static_cast<std::int64_t>(list_room(list_capacity(r, j))) * bytes_of_doubles(p + 1);
  return bytes;
}

bool IBOSS_stream::lists_hold_values(int p, int k) { return list_value_bytes(p, k) <= values_in_lists; }

int IBOSS_stream::passes(int p, int k) { return lists_hold_values(p, k) ? 1 : 2; }

std::int64_t IBOSS_stream::stream_bytes(int p, int k, std::int64_t, int workers)
{
  const int r = p > 0 ? (k / 2) / p : 0;
  const bool values = lists_hold_values(p, k);
  const auto entry = static_cast<std::int64_t>(sizeof(candidate));
  const auto merged = static_cast<std::int64_t>(sizeof(listed));
  const std::int64_t row = bytes_of_doubles(p + 1);
  const std::int64_t kept = values ? row : 0;
  // A worker's lists at their fullest, each entry with its row's values when they
  // hold them, and the slots of those left out.
  std::int64_t lists = values ? list_value_bytes(p, k) : 0;
  for (int j = 0; j < p && r > 0; ++j) {
    const auto capacity = static_cast<std::int64_t>(list_capacity(r, j));
    const auto room = static_cast<std::int64_t>(list_room(list_capacity(r, j)));
    lists += 2 * (room * entry + (room - capacity) * 8);
  }
  const std::int64_t longest = p > 0 && r > 0 ? static_cast<std::int64_t>(list_room(list_capacity(r, p - 1))) : 0;
  const std::int64_t chosen = 2 * std::int64_t{r} * p;
  // Every worker's lists; the process's lists as records for the others, and where
  // each list's are; the merge of one column's end over the workers and the rows one
  // column takes from both ends, each grown by doubling; the rows the columns take
  // (their numbers, their entries, then kept with their values, and without values in
  // the lists, their gathering by number: its copies of them and their offsets); the
  // sums, and the fit's matrices.
  const std::int64_t gathering = values ? 0 : 8 * chosen * bytes_of_doubles(p + 3);
  return workers * lists + list_entries(p, k) * (kept + bytes_of_doubles(record_head) + 8) + 16 * (2 * p + 1) +
         2 * (workers + 2) * longest * merged + chosen * (8 + merged + 8 + row) + gathering +
         bytes_of_doubles(2 * (p + 1) + 8 * std::int64_t{p + 2} * (p + 2)) + 4096;
}

void IBOSS_stream::select(bool with_sums)
{
  const bool values = lists_hold_values(p, k);
  candidates_work work(p, r, seed(), with_sums, values);
  stream->pass(work, "candidates");
  n = work.rows;
  sums = std::move(work.sums);
  const std::size_t lists = 2 * static_cast<std::size_t>(p);
  const std::size_t workers = p > 0 ? work.tops.size() / static_cast<std::size_t>(p) : 0;
  const std::size_t width = values ? static_cast<std::size_t>(p) + 1 : 0;
  const std::size_t record = record_head + width;
  // Each list of this process, its workers' merged, as records for every process's.
  std::vector<double> mine;
  std::vector<listed> merged;
  if (r > 0) mine.reserve(static_cast<std::size_t>(list_entries(p, k)) * record);
  for (std::size_t l = 0; l < lists && r > 0; ++l) {
    merged.clear();
    const auto gather = [&](const auto& list) {
      for (const candidate& c : list.kept) merged.push_back({c, list.values_of(c, width)});
    };
    for (std::size_t w = 0; w < workers; ++w) {
      const std::size_t at = w * static_cast<std::size_t>(p) + l / 2;
      if (l % 2 == 0)
        gather(work.tops[at]);
      else
        gather(work.bottoms[at]);
    }
    keep_first(merged, list_capacity(r, static_cast<int>(l / 2)), l % 2 == 0);
    for (const listed& m : merged) {
      mine.insert(mine.end(), {static_cast<double>(l), m.c.value, std::bit_cast<double>(m.c.tag),
                               std::bit_cast<double>(m.c.row)});
      mine.insert(mine.end(), m.values, m.values + width);
    }
  }
  std::vector<candidate_list<true>>().swap(work.tops);
  std::vector<candidate_list<false>>().swap(work.bottoms);
  const std::vector<double> all = stream->gather(std::move(mine));
  // Where each list's records are among every process's: list l's at
  // places[first[l]] .. places[first[l + 1] - 1].
  std::vector<std::size_t> first(lists + 1, 0), places(all.size() / record);
  for (std::size_t at = 0; at < all.size(); at += record) ++first[static_cast<std::size_t>(all[at]) + 1];
  for (std::size_t l = 0; l < lists; ++l) first[l + 1] += first[l];
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t at = 0; at < all.size(); at += record) places[next[static_cast<std::size_t>(all[at])]++] = at;
  }

  const std::size_t most = 2 * static_cast<std::size_t>(r) * static_cast<std::size_t>(p);
  std::vector<std::int64_t> taken;  // by the earlier columns, in row order
  std::vector<listed> chosen;       // by every column
  taken.reserve(most);
  chosen.reserve(most);
  std::vector<listed> now;
  for (int j = 0; j < p && r > 0; ++j) {
    const std::int64_t open = n - static_cast<std::int64_t>(taken.size());
    if (open == 0) break;
    const auto is_taken = [&](std::int64_t row) { return std::binary_search(taken.begin(), taken.end(), row); };
    now.clear();
    for (int end = 0; end < 2; ++end) {
      const auto l = static_cast<std::size_t>(2 * j + end);
      merged.clear();
      for (std::size_t place = first[l]; place < first[l + 1]; ++place) {
        const std::size_t at = places[place];
        merged.push_back({{all[at + 1], std::bit_cast<std::uint64_t>(all[at + 2]),
                           std::bit_cast<std::int64_t>(all[at + 3]), 0},
                          all.data() + at + record_head});
      }
      keep_first(merged, list_capacity(r, j), end == 0);
      // With at most 2r rows open, the column takes them all: its two lists hold every
      // row then. Otherwise the first r open rows of each end, which never meet.
      const bool all_open = open <= 2 * std::int64_t{r};
      int taking = 0;
      for (const listed& c : merged) {
        if (!all_open && taking == r) break;
        if (is_taken(c.c.row)) continue;
        now.push_back(c);
        ++taking;
      }
    }
    std::sort(now.begin(), now.end(), [](const listed& a, const listed& b) { return a.c.row < b.c.row; });
    now.erase(std::unique(now.begin(), now.end(), [](const listed& a, const listed& b) { return a.c.row == b.c.row; }),
              now.end());
    for (const listed& c : now) taken.push_back(c.c.row);
    std::sort(taken.begin(), taken.end());
    chosen.insert(chosen.end(), now.begin(), now.end());
  }
  std::sort(chosen.begin(), chosen.end(), [](const listed& a, const listed& b) { return a.c.row < b.c.row; });
  if (!values) {
    std::vector<std::int64_t> rows;
    for (const listed& c : chosen) rows.push_back(c.c.row);
    selected = rows_numbered(*stream, "selected rows", rows);
    return;
  }
  const auto m = static_cast<int>(chosen.size());
  selected = kept_rows{};
  selected.data = the_Data(m, p);
  selected.rows.resize(chosen.size());
  for (int i = 0; i < m; ++i) {
    const double* values = chosen[static_cast<std::size_t>(i)].values;
    selected.rows[static_cast<std::size_t>(i)] = chosen[static_cast<std::size_t>(i)].c.row;
    selected.data.y[i] = values[0];
    std::copy_n(values + 1, p, selected.data.X.entries.data() + static_cast<std::size_t>(i) * p);
  }
}

namespace {

// The class's fit of its selected rows, here every row of `rows`.
std::vector<double> fit_selected(const the_Data& rows, the_Matrix& XtX, std::vector<double>& Xty, the_Matrix& gram)
{
  compute_gram(rows, std::vector<bool>(static_cast<std::size_t>(rows.n), true), XtX, Xty);
  return solve_normal_equations(XtX, Xty, &gram);
}

}  // namespace

std::vector<double> IBOSS_stream::Execute()
{
  select(false);
  return fit_selected(selected.data, XtX, Xty, fitted_gram);
}

std::vector<double> IBOSS_stream::Execute_adjust()
{
  select(true);
  std::vector<double> beta = fit_selected(selected.data, XtX, Xty, fitted_gram);
  adjust_intercept(beta, sums[0], std::vector<double>(sums.begin() + 1, sums.end()), static_cast<double>(n));
  return beta;
}

coefficient_errors IBOSS_stream::standard_errors(const std::vector<double>& beta)
{
  return ordinary_errors(selected.data, beta, fitted_gram);
}

coefficient_errors IBOSS_stream::robust_errors(const std::vector<double>& beta)
{
  return ::robust_errors(selected.data, beta, fitted_gram);
}

coefficient_errors IBOSS_stream::standard_errors_adjusted(const std::vector<double>& beta)
{
  return without_intercept(standard_errors(beta));
}

coefficient_errors IBOSS_stream::robust_errors_adjusted(const std::vector<double>& beta)
{
  return without_intercept(robust_errors(beta));
}

drawn_rows IBOSS_stream::sampled_rows() const
{
  const std::vector<double> none(selected.rows.size(), std::numeric_limits<double>::quiet_NaN());
  return drawn_rows_of(selected.rows, none, std::vector<double>(selected.rows.size(), 1.0));
}
