#include "estimators/stream_steps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>

#include "numerics/check.h"
#include "numerics/least_squares.h"
#include "numerics/leverage.h"
#include "numerics/random.h"
#include "numerics/sampling.h"
#include "numerics/select.h"

namespace {

const auto every_row = [](int) { return true; };

// A kept row's values side by side: the response, the predictors, the offset.
int kept_width(int p, bool offset) { return p + 1 + (offset ? 1 : 0); }

void copy_row(const row_unit& unit, int i, double* into)
{
  const the_Data& rows = *unit.rows;
  into[0] = rows.y[i];
  std::memcpy(into + 1, rows.X.entries.data() + static_cast<std::size_t>(i) * rows.p,
              static_cast<std::size_t>(rows.p) * sizeof(double));
  if (unit.offset) into[1 + rows.p] = unit.offset[i];
}

// Rows listed by number with their values side by side, as kept_rows.
kept_rows unpack_rows(int p, bool offset, const std::vector<std::int64_t>& numbers, const std::vector<double>& values)
{
  const int width = kept_width(p, offset);
  kept_rows kept;
  const auto n = static_cast<int>(numbers.size());
  kept.data = the_Data(n, p);
  kept.rows = numbers;
  if (offset) kept.offset.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double* row = values.data() + static_cast<std::size_t>(i) * width;
    kept.data.y[i] = row[0];
    std::memcpy(kept.data.X.entries.data() + static_cast<std::size_t>(i) * p, row + 1,
                static_cast<std::size_t>(p) * sizeof(double));
    if (offset) kept.offset[static_cast<std::size_t>(i)] = row[1 + p];
  }
  return kept;
}

// The weights are held by pointer, either one null: a work made with no weights has no
// function object of its own to outlive.
class gram_work final : public pass_work {
 public:
  gram_work(int p, const unit_weights* weights, int width = 0, const unit_weights_and_sums* with_sums = nullptr)
      : m_(p + 1), width_(width), weights_(weights && *weights ? weights : nullptr),
        with_sums_(with_sums && *with_sums ? with_sums : nullptr), shifted_(shifted_sums())
  {
  }

  // Under the calling thread's rule, each unit sums about its own first row and the
  // fold brings its sums to the first unit's means, the stream's shift.
  static bool shifted_sums()
  {
    const aliasing_rule* rule = current_aliasing_rule();
    return rule && rule->drops();
  }

  void start(int workers) override { scratch_.resize(static_cast<std::size_t>(workers)); }

  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    scratch& s = scratch_[static_cast<std::size_t>(unit.worker)];
    s.XtX.init(m_, m_);
    s.Xty.assign(static_cast<std::size_t>(m_), 0.0);
    s.sums.assign(static_cast<std::size_t>(width_), 0.0);
    const the_Data& rows = *unit.rows;
    const std::vector<double> shift = shifted_ ? first_row_shift(rows) : std::vector<double>{};
    if (weights_ || with_sums_) {
      s.working.clear();
      s.factor.resize(static_cast<std::size_t>(rows.n));
      if (with_sums_)
        (*with_sums_)(unit, s.factor, s.working, s.sums.data());
      else
        (*weights_)(unit, s.factor, s.working);
      if (s.working.empty())
        accumulate_gram_about(rows, rows.n, every_row, multiplied_rows{s.factor.data()}, shift, s.XtX, s.Xty);
      else
        accumulate_gram_about(rows, rows.n, every_row, working_rows{s.factor.data(), s.working.data()}, shift, s.XtX,
                              s.Xty);
    } else {
      accumulate_gram_about(rows, rows.n, every_row, unit_rows{}, shift, s.XtX, s.Xty);
    }
    partial.assign(s.XtX.entries.begin(), s.XtX.entries.end());
    partial.insert(partial.end(), s.Xty.begin(), s.Xty.end());
    partial.insert(partial.end(), s.sums.begin(), s.sums.end());
    if (shifted_) partial.insert(partial.end(), shift.begin(), shift.end());
  }

  void fold(std::int64_t first_row, std::int64_t, const std::vector<double>& partial) override
  {
    const std::size_t entries = static_cast<std::size_t>(m_) * m_;
    if (shifted_) {
      fold_shifted(first_row, partial);
      return;
    }
    for (std::size_t e = 0; e < entries; ++e) result.XtX.entries[e] += partial[e];
    for (std::size_t t = 0; t < static_cast<std::size_t>(m_); ++t) result.Xty[t] += partial[entries + t];
    for (std::size_t j = 0; j < static_cast<std::size_t>(width_); ++j) result.sums[j] += partial[entries + m_ + j];
  }

  stream_gram result;

 private:
  // A unit's sums about its own shift (after its sums in the partial), brought to the
  // stream's and added; the first unit's sums set the stream's shift, their means.
  void fold_shifted(std::int64_t first_row, const std::vector<double>& partial)
  {
    const std::size_t entries = static_cast<std::size_t>(m_) * m_;
    const std::size_t shift_at = entries + static_cast<std::size_t>(m_ + width_);
    the_Matrix unit;
    unit.init(m_, m_);
    std::copy_n(partial.begin(), entries, unit.entries.begin());
    unit.shift.assign(partial.begin() + static_cast<std::ptrdiff_t>(shift_at), partial.end());
    std::vector<double> Xty(partial.begin() + static_cast<std::ptrdiff_t>(entries),
                            partial.begin() + static_cast<std::ptrdiff_t>(entries + m_));
    if (first_row == 0 || !started_) {
      result.XtX.shift = means_of_sums(unit, Xty);
      started_ = true;
    }
    move_shift(unit, Xty, result.XtX.shift);
    for (std::size_t e = 0; e < entries; ++e) result.XtX.entries[e] += unit.entries[e];
    for (std::size_t t = 0; t < static_cast<std::size_t>(m_); ++t) result.Xty[t] += Xty[t];
    for (std::size_t j = 0; j < static_cast<std::size_t>(width_); ++j) result.sums[j] += partial[entries + m_ + j];
  }

  struct scratch {
    the_Matrix XtX;
    std::vector<double> Xty, factor, working, sums;
  };
  const int m_;
  const int width_;
  const unit_weights* weights_;
  const unit_weights_and_sums* with_sums_;
  const bool shifted_;
  bool started_ = false;  // whether a unit has been folded, setting the shift
  std::vector<scratch> scratch_;
};

// Each worker's r smallest (tag, row) of each class with their values, in the lists of
// numerics/select.h's first_entries: a class's candidates grow to half again r (at least
// 16 more) before it keeps its r smallest.
class tags_work final : public pass_work {
 public:
  tags_work(int p, bool offset, const std::vector<std::uint64_t>& seeds, std::int64_t r, const row_class& class_of)
      : width_(kept_width(p, offset)), seeds_(seeds), r_(r), class_of_(class_of), eligible(seeds.size(), 0)
  {
  }
  struct entry {
    std::uint64_t tag;
    std::int64_t row;
    std::size_t slot;
    bool operator<(const entry& other) const { return std::tie(tag, row) < std::tie(other.tag, other.row); }
  };
  // A class's candidates of a worker, each kept with its values.
  using candidates = first_entries<entry, std::less<entry>>;
  static std::int64_t capacity(std::int64_t r) { return r + std::max<std::int64_t>(r / 2, 16); }

  void start(int workers) override
  {
    workers_.assign(static_cast<std::size_t>(workers), std::vector<candidates>(seeds_.size()));
  }
  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    std::vector<candidates>& classes = workers_[static_cast<std::size_t>(unit.worker)];
    const auto width = static_cast<std::size_t>(width_);
    partial.assign(seeds_.size(), 0.0);
    for (int i = 0; i < unit.rows->n; ++i) {
      const int c = class_of_ ? class_of_(unit, i) : 0;
      if (c < 0) continue;
      partial[static_cast<std::size_t>(c)] += 1;
      if (r_ == 0) continue;
      candidates& h = classes[static_cast<std::size_t>(c)];
      const entry e{row_tag(seeds_[static_cast<std::size_t>(c)], unit.first_row + i), unit.first_row + i, 0};
      if (!h.admits(e)) continue;
      h.add(e, static_cast<std::size_t>(r_), static_cast<std::size_t>(capacity(r_)), width,
            [&](double* to) { copy_row(unit, i, to); });
    }
  }
  void fold(std::int64_t, std::int64_t rows, const std::vector<double>& partial) override
  {
    for (std::size_t c = 0; c < partial.size(); ++c) eligible[c] += static_cast<std::int64_t>(partial[c]);
    seen += rows;
  }
  std::vector<std::vector<candidates>> workers_;  // a class's candidates, a worker

 private:
  const int width_;
  const std::vector<std::uint64_t>& seeds_;
  const std::int64_t r_;
  const row_class& class_of_;

 public:
  std::vector<std::int64_t> eligible;  // rows of each class
  std::int64_t seen = 0;
};

// The rows of a list (increasing, repeats allowed), each written to its places.
class numbered_work final : public pass_work {
 public:
  numbered_work(int p, bool offset, const std::vector<std::int64_t>& rows)
      : width_(kept_width(p, offset)), rows_(rows), values(rows.size() * static_cast<std::size_t>(width_)),
        found(rows.size(), 0)
  {
  }
  void map(const row_unit& unit, std::vector<double>&) override
  {
    const auto width = static_cast<std::size_t>(width_);
    auto at = std::lower_bound(rows_.begin(), rows_.end(), unit.first_row);
    for (; at != rows_.end() && *at < unit.first_row + unit.rows->n; ++at) {
      const auto j = static_cast<std::size_t>(at - rows_.begin());
      copy_row(unit, static_cast<int>(*at - unit.first_row), values.data() + j * width);
      found[j] = 1;
    }
  }
  void fold(std::int64_t, std::int64_t rows, const std::vector<double>&) override { seen += rows; }
  std::int64_t seen = 0;

 private:
  const int width_;
  const std::vector<std::int64_t>& rows_;

 public:
  std::vector<double> values;
  std::vector<char> found;  // whether this process read each listed row
};

// The first pass of the draws: each unit's score sum, and whether every score can be
// drawn by.
class score_sum_work final : public pass_work {
 public:
  explicit score_sum_work(const row_scores& score) : score_(score) {}
  void start(int workers) override { scratch_.resize(static_cast<std::size_t>(workers)); }
  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    std::vector<double>& s = scratch_[static_cast<std::size_t>(unit.worker)];
    s.resize(static_cast<std::size_t>(unit.rows->n));
    score_(unit, s);
    double sum = 0.0;
    bool drawable = true;
    for (double v : s) {
      drawable = drawable && std::isfinite(v) && v >= 0.0;
      sum += v;
    }
    partial = {sum, drawable ? 1.0 : 0.0};
  }
  void fold(std::int64_t, std::int64_t rows, const std::vector<double>& partial) override
  {
    unit_sums.push_back(partial[0]);
    unit_rows_.push_back(static_cast<double>(rows));
    total += partial[0];
    drawable = drawable && partial[1] != 0.0;
    seen += rows;
  }
  std::vector<double> unit_sums;   // S_u, then made C_u in place
  std::vector<double> unit_rows_;  // n_u; dropped once C is made
  double total = 0.0;
  bool drawable = true;
  std::int64_t seen = 0;

 private:
  const row_scores& score_;
  std::vector<std::vector<double>> scratch_;
};

// The second pass: each unit with draws places them by the running sums of its pi.
class place_work final : public pass_work {
 public:
  place_work(int p, bool offset, const row_scores& score, double scale, double uniform_part,
             const std::vector<double>& cumulative, const std::vector<double>& targets,
             const std::vector<std::size_t>& first_draw)
      : width_(kept_width(p, offset)), score_(score), scale_(scale), uniform_part_(uniform_part),
        cumulative_(cumulative), targets_(targets), first_draw_(first_draw)
  {
  }
  struct worker {
    std::vector<double> scores;
    std::vector<std::pair<std::size_t, std::int64_t>> draws;  // draw, row
    std::vector<double> probability;                          // of each draw's row
    std::vector<double> values;                               // of each draw's row
  };
  void start(int workers) override { workers_.resize(static_cast<std::size_t>(workers)); }
  void map(const row_unit& unit, std::vector<double>&) override
  {
    const auto u = static_cast<std::size_t>(unit_of(unit.first_row));
    std::size_t j = first_draw_[u];
    const std::size_t end = first_draw_[u + 1];
    if (j == end) return;
    worker& w = workers_[static_cast<std::size_t>(unit.worker)];
    const int n = unit.rows->n;
    w.scores.resize(static_cast<std::size_t>(n));
    score_(unit, w.scores);
    int last_positive = n - 1;
    while (last_positive > 0 && !(w.scores[static_cast<std::size_t>(last_positive)] * scale_ + uniform_part_ > 0.0))
      --last_positive;
    double c = u == 0 ? 0.0 : cumulative_[u - 1];
    const auto width = static_cast<std::size_t>(width_);
    auto take = [&](int i, double pi) {
      w.draws.emplace_back(j, unit.first_row + i);
      w.probability.push_back(pi);
      w.values.resize(w.values.size() + width);
      copy_row(unit, i, w.values.data() + w.values.size() - width);
      ++j;
    };
    for (int i = 0; i < n && j < end; ++i) {
      const double pi = w.scores[static_cast<std::size_t>(i)] * scale_ + uniform_part_;
      c = c + pi;
      while (j < end && targets_[j] < c) take(i, pi);
    }
    const double last_pi = w.scores[static_cast<std::size_t>(last_positive)] * scale_ + uniform_part_;
    while (j < end) take(last_positive, last_pi);
  }
  std::vector<worker> workers_;

 private:
  const int width_;
  const row_scores& score_;
  const double scale_, uniform_part_;
  const std::vector<double>& cumulative_;
  const std::vector<double>& targets_;
  const std::vector<std::size_t>& first_draw_;
};

}  // namespace

namespace {

stream_gram run_gram(row_stream& stream, const std::string& pass_name, gram_work& work, int width)
{
  const int m = stream.p() + 1;
  work.result.XtX.init(m, m);
  work.result.Xty.assign(static_cast<std::size_t>(m), 0.0);
  work.result.sums.assign(static_cast<std::size_t>(width), 0.0);
  const stream_counts counts = stream.pass(work, pass_name);
  work.result.rows = counts.rows;
  work.result.dropped = counts.dropped;
  return std::move(work.result);
}

}  // namespace

stream_gram gram_of_stream(row_stream& stream, const std::string& pass_name, const unit_weights& weights)
{
  gram_work work(stream.p(), &weights);
  return run_gram(stream, pass_name, work, 0);
}

stream_gram gram_of_stream(row_stream& stream, const std::string& pass_name, int width,
                           const unit_weights_and_sums& weights)
{
  STUDY_CHECK(width >= 0 && weights);
  gram_work work(stream.p(), nullptr, width, &weights);
  return run_gram(stream, pass_name, work, width);
}

stream_sums sums_of_units(row_stream& stream, const std::string& pass_name, int width, const unit_terms& terms)
{
  STUDY_CHECK(width >= 1);
  struct units_work final : pass_work {
    units_work(int width, const unit_terms& terms) : width(static_cast<std::size_t>(width)), terms(terms)
    {
      result.sums.assign(this->width, 0.0);
    }
    void map(const row_unit& unit, std::vector<double>& partial) override
    {
      partial.assign(width, 0.0);
      terms(unit, partial.data());
    }
    void fold(std::int64_t, std::int64_t rows, const std::vector<double>& partial) override
    {
      for (std::size_t j = 0; j < width; ++j) result.sums[j] += partial[j];
      result.rows += rows;
    }
    const std::size_t width;
    const unit_terms& terms;
    stream_sums result;
  } work(width, terms);
  stream.pass(work, pass_name);
  return std::move(work.result);
}

stream_sums sums_of_stream(row_stream& stream, const std::string& pass_name, int width, const row_values& values)
{
  const auto w = static_cast<std::size_t>(width);
  return sums_of_units(stream, pass_name, width, [&](const row_unit& unit, double* sums) {
    const auto n = static_cast<std::size_t>(unit.rows->n);
    std::vector<double> into(n * w);
    values(unit, into);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < w; ++j) sums[j] += into[i * w + j];
  });
}

std::vector<tagged_rows> smallest_tags_by_class(row_stream& stream, const std::string& pass_name,
                                                const std::vector<std::uint64_t>& seeds, std::int64_t r,
                                                const row_class& class_of)
{
  STUDY_CHECK(r >= 0 && !seeds.empty());
  tags_work work(stream.p(), stream.has_offset(), seeds, r, class_of);
  const stream_counts counts = stream.pass(work, pass_name);
  const auto width = static_cast<std::size_t>(kept_width(stream.p(), stream.has_offset()));
  const std::size_t record = width + 2;
  std::vector<tagged_rows> results(seeds.size());
  for (std::size_t c = 0; c < seeds.size(); ++c) {
    // The r smallest of every worker's (of every process), then in row order: each as
    // its tag, its row and its values, side by side.
    std::vector<double> mine;
    std::size_t records = 0;
    for (std::vector<tags_work::candidates>& classes : work.workers_) {
      if (r > 0) classes[c].keep_first(static_cast<std::size_t>(r));
      records += classes[c].kept.size();
    }
    mine.reserve(records * record);
    for (const std::vector<tags_work::candidates>& classes : work.workers_)
      for (const tags_work::entry& e : classes[c].kept) {
        mine.push_back(std::bit_cast<double>(e.tag));
        mine.push_back(std::bit_cast<double>(e.row));
        const double* values = classes[c].values_of(e, width);
        mine.insert(mine.end(), values, values + width);
      }
    const std::vector<double> all_records = stream.gather(std::move(mine));
    struct found {
      tags_work::entry e;
      const double* values;
    };
    std::vector<found> all;
    all.reserve(all_records.size() / record);
    for (std::size_t at = 0; at < all_records.size(); at += record)
      all.push_back({{std::bit_cast<std::uint64_t>(all_records[at]), std::bit_cast<std::int64_t>(all_records[at + 1]), 0},
                     all_records.data() + at + 2});
    const auto keep = static_cast<std::size_t>(std::min<std::int64_t>(r, static_cast<std::int64_t>(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(),
                     [](const found& a, const found& b) { return a.e < b.e; });
    all.resize(keep);
    std::sort(all.begin(), all.end(), [](const found& a, const found& b) { return a.e.row < b.e.row; });
    std::vector<std::int64_t> numbers;
    std::vector<double> values;
    numbers.reserve(all.size());
    values.reserve(all.size() * width);
    for (const found& f : all) {
      numbers.push_back(f.e.row);
      values.insert(values.end(), f.values, f.values + width);
    }
    tagged_rows& result = results[c];
    result.kept = unpack_rows(stream.p(), stream.has_offset(), numbers, values);
    result.rows = counts.rows;
    result.eligible = work.eligible[c];
    result.dropped = counts.dropped;
  }
  return results;
}

tagged_rows smallest_tags(row_stream& stream, const std::string& pass_name, std::uint64_t seed, std::int64_t r,
                          const row_test& eligible)
{
  const row_class one_class = [&eligible](const row_unit& unit, int i) { return !eligible || eligible(unit, i) ? 0 : -1; };
  return std::move(smallest_tags_by_class(stream, pass_name, {seed}, r, one_class)[0]);
}

std::int64_t smallest_tags_bytes(int p, std::int64_t r, int workers)
{
  const std::int64_t row = static_cast<std::int64_t>(kept_width(p, true)) * 8 + 32;
  // Each worker's candidates (half again r, and their free slots), r of them gathered
  // from each worker, and the kept data set.
  const std::int64_t candidates = tags_work::capacity(r);
  return static_cast<std::int64_t>(workers) * (candidates + r) * row + 2 * r * row;
}

kept_rows rows_numbered(row_stream& stream, const std::string& pass_name, const std::vector<std::int64_t>& rows)
{
  STUDY_CHECK(std::is_sorted(rows.begin(), rows.end()));
  numbered_work work(stream.p(), stream.has_offset(), rows);
  stream.pass(work, pass_name);
  // The rows this process read, each as its place in the list and its values, merged
  // with those of every other.
  const auto width = static_cast<std::size_t>(kept_width(stream.p(), stream.has_offset()));
  std::vector<double> mine;
  for (std::size_t j = 0; j < rows.size(); ++j)
    if (work.found[j]) {
      mine.push_back(static_cast<double>(j));
      mine.insert(mine.end(), work.values.begin() + static_cast<std::ptrdiff_t>(j * width),
                  work.values.begin() + static_cast<std::ptrdiff_t>((j + 1) * width));
    }
  const std::vector<double> all = stream.gather(std::move(mine));
  std::vector<double> values(rows.size() * width);
  STUDY_CHECK(all.size() == rows.size() * (width + 1));
  for (std::size_t at = 0; at < all.size(); at += width + 1)
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(at + 1), width,
                values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(all[at]) * width));
  return unpack_rows(stream.p(), stream.has_offset(), rows, values);
}

namespace {

// The rows of positive value: each unit's, as its row, its value and its values side
// by side, appended in row order.
class valued_work final : public pass_work {
 public:
  valued_work(int p, bool offset, const row_scores& values) : width_(kept_width(p, offset)), values_(values) {}
  void start(int workers) override { scratch_.resize(static_cast<std::size_t>(workers)); }
  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    std::vector<double>& v = scratch_[static_cast<std::size_t>(unit.worker)];
    v.resize(static_cast<std::size_t>(unit.rows->n));
    values_(unit, v);
    const auto width = static_cast<std::size_t>(width_);
    for (int i = 0; i < unit.rows->n; ++i) {
      if (!(v[static_cast<std::size_t>(i)] > 0.0)) continue;
      partial.push_back(std::bit_cast<double>(unit.first_row + i));
      partial.push_back(v[static_cast<std::size_t>(i)]);
      partial.resize(partial.size() + width);
      copy_row(unit, i, partial.data() + partial.size() - width);
    }
  }
  void fold(std::int64_t, std::int64_t, const std::vector<double>& partial) override
  {
    records.insert(records.end(), partial.begin(), partial.end());
  }
  std::vector<double> records;

 private:
  const int width_;
  const row_scores& values_;
  std::vector<std::vector<double>> scratch_;
};

}  // namespace

valued_rows rows_valued(row_stream& stream, const std::string& pass_name, const row_scores& values)
{
  valued_work work(stream.p(), stream.has_offset(), values);
  const stream_counts counts = stream.pass(work, pass_name);
  const std::vector<double> all = stream.gather(std::move(work.records));
  const int p = stream.p();
  const bool offset = stream.has_offset();
  const auto record = static_cast<std::size_t>(kept_width(p, offset)) + 2;
  const std::size_t n = all.size() / record;
  valued_rows result;
  result.kept.data = the_Data(static_cast<int>(n), p);
  result.kept.rows.resize(n);
  result.value.resize(n);
  if (offset) result.kept.offset.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double* at = all.data() + i * record;
    result.kept.rows[i] = std::bit_cast<std::int64_t>(at[0]);
    result.value[i] = at[1];
    result.kept.data.y[static_cast<int>(i)] = at[2];
    std::memcpy(result.kept.data.X.entries.data() + i * static_cast<std::size_t>(p), at + 3,
                static_cast<std::size_t>(p) * sizeof(double));
    if (offset) result.kept.offset[i] = at[3 + p];
  }
  result.rows = counts.rows;
  return result;
}

draw_totals total_scores(row_stream& stream, const std::string& pass_name, const row_scores& score, double share)
{
  draw_totals totals;
  score_sum_work sums(score);
  stream.pass(sums, pass_name);
  totals.rows = sums.seen;
  totals.score_sum = sums.total;
  if (!sums.drawable || !(sums.total > 0.0) || !std::isfinite(sums.total) || sums.seen == 0) {
    totals.drawable = false;
    return totals;
  }
  totals.scale = share / sums.total;
  totals.uniform_part = (1.0 - share) / static_cast<double>(sums.seen);
  // The units' totals of pi and their running sums, in place.
  totals.cumulative = std::move(sums.unit_sums);
  std::vector<double>& cumulative = totals.cumulative;
  double running = 0.0;
  for (std::size_t u = 0; u < cumulative.size(); ++u) {
    const double total = cumulative[u] * totals.scale + sums.unit_rows_[u] * totals.uniform_part;
    if (total > 0.0) totals.last_positive = u;
    cumulative[u] = running = running + total;
  }
  totals.total = running;
  return totals;
}

stream_draws place_draws(row_stream& stream, const std::string& pass_name, const row_scores& score,
                         const draw_totals& totals, const std::vector<double>& targets)
{
  STUDY_CHECK(totals.drawable);
  stream_draws result;
  result.rows = totals.rows;
  result.score_sum = totals.score_sum;
  // The draws in increasing order of their targets, which is how a unit places them.
  std::vector<std::size_t> order(targets.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  if (!std::is_sorted(targets.begin(), targets.end()))
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return targets[a] < targets[b]; });
  std::vector<double> sorted(targets.size());
  for (std::size_t j = 0; j < order.size(); ++j) sorted[j] = targets[order[j]];
  // Draws first_draw[u] .. first_draw[u+1]-1 fall in unit u; those that rounding puts
  // at or past the total, in the last unit of positive probability.
  const std::vector<double>& cumulative = totals.cumulative;
  const std::size_t units = cumulative.size();
  std::vector<std::size_t> first_draw(units + 1, 0);
  std::size_t j = 0;
  for (std::size_t u = 0; u < units; ++u) {
    first_draw[u] = j;
    while (j < sorted.size() && sorted[j] < cumulative[u]) ++j;
  }
  first_draw[units] = j;
  if (j < sorted.size())
    for (std::size_t v = totals.last_positive + 1; v <= units; ++v) first_draw[v] = sorted.size();
  place_work places(stream.p(), stream.has_offset(), score, totals.scale, totals.uniform_part, cumulative, sorted,
                    first_draw);
  stream.pass(places, pass_name);
  // Every worker's draws (of every process), each as its draw, its row, its pi and its
  // values side by side, then in the targets' order.
  const auto width = static_cast<std::size_t>(kept_width(stream.p(), stream.has_offset()));
  const std::size_t record = width + 3;
  std::vector<double> mine;
  for (const place_work::worker& w : places.workers_)
    for (std::size_t d = 0; d < w.draws.size(); ++d) {
      mine.push_back(static_cast<double>(w.draws[d].first));
      mine.push_back(std::bit_cast<double>(w.draws[d].second));
      mine.push_back(w.probability[d]);
      mine.insert(mine.end(), w.values.begin() + static_cast<std::ptrdiff_t>(d * width),
                  w.values.begin() + static_cast<std::ptrdiff_t>((d + 1) * width));
    }
  const std::vector<double> all = stream.gather(std::move(mine));
  STUDY_CHECK(all.size() == targets.size() * record);
  std::vector<std::size_t> slot(targets.size());
  for (std::size_t at = 0; at < all.size(); at += record) slot[order[static_cast<std::size_t>(all[at])]] = at;
  std::vector<std::int64_t> numbers;
  std::vector<double> values;
  for (const std::size_t at : slot) {
    numbers.push_back(std::bit_cast<std::int64_t>(all[at + 1]));
    result.probability.push_back(all[at + 2]);
    values.insert(values.end(), all.begin() + static_cast<std::ptrdiff_t>(at + 3),
                  all.begin() + static_cast<std::ptrdiff_t>(at + record));
  }
  result.kept = unpack_rows(stream.p(), stream.has_offset(), numbers, values);
  return result;
}

stream_draws draw_from_stream(row_stream& stream, const std::string& first_pass, const std::string& second_pass,
                              const row_scores& score, double share, int k, std::uint64_t generator_seed)
{
  STUDY_CHECK(k >= 0);
  const draw_totals totals = total_scores(stream, first_pass, score, share);
  if (!totals.drawable) {
    stream_draws result;
    result.rows = totals.rows;
    result.score_sum = totals.score_sum;
    result.drawable = false;
    result.kept = unpack_rows(stream.p(), stream.has_offset(), {}, {});
    return result;
  }
  splitmix64 generator(generator_seed);
  std::vector<double> targets = sorted_uniforms(k, generator);
  for (double& x : targets) x *= totals.total;
  return place_draws(stream, second_pass, score, totals, targets);
}

stream_draws draw_by_scores(row_stream& stream, const std::string& first_pass, const std::string& second_pass,
                            const row_scores& score, bool keep, std::int64_t rows, double share, int k,
                            std::uint64_t generator_seed)
{
  std::optional<kept_scores> kept;
  if (keep) kept.emplace(stream, rows, score);
  return draw_from_stream(stream, first_pass, second_pass, kept ? kept->scores() : score, share, k, generator_seed);
}

std::vector<double> inverse_probabilities(const std::vector<double>& probability)
{
  std::vector<double> weights;
  weights.reserve(probability.size());
  for (double pi : probability) weights.push_back(1.0 / pi);
  return weights;
}

std::int64_t draw_from_stream_bytes(int p, int k, std::int64_t rows)
{
  const std::int64_t units = (rows + rows_a_unit - 1) / rows_a_unit;
  const std::int64_t row = static_cast<std::int64_t>(kept_width(p, true)) * 8 + 32;
  // Two numbers a unit in the first pass, the draws' targets (and their sorted copy),
  // order and places, and the drawn rows three times over (the workers', gathered, kept).
  return units * 16 + static_cast<std::int64_t>(k) * (4 * 8) + 3 * static_cast<std::int64_t>(k) * row;
}

stream_leverages leverages_of_stream(row_stream& stream, const std::string& pass_name)
{
  stream_gram gram = gram_of_stream(stream, pass_name);
  stream_leverages leverages;
  leverages.rows = gram.rows;
  leverages.B = leverage_inverse(gram.XtX);
  return leverages;
}

row_scores leverage_scores(const the_Matrix& B)
{
  return [&B](const row_unit& unit, std::vector<double>& into) { leverages_of_rows(*unit.rows, B, into.data()); };
}
