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

// Writes kept_width doubles in the layout unpack_rows reads back: with p = 3 and an offset, the
// response goes to 0, the predictors to 1..3 and the offset to 4. The caller must have room for
// all of them, and a change of layout here must be made there too.
void copy_row(const row_unit& unit, int i, double* into)
{
  const the_Data& rows = *unit.rows;
  into[0] = rows.y[i];
  std::memcpy(into + 1, rows.X.entries.data() + static_cast<std::size_t>(i) * rows.p,
              static_cast<std::size_t>(rows.p) * sizeof(double));
  if (unit.offset) into[1 + rows.p] = unit.offset[i];
}

// Room for n kept rows of p predictors, with offsets or without.
kept_rows sized_rows(int n, int p, bool offset)
{
  kept_rows kept;
  kept.data = the_Data(n, p);
  kept.rows.resize(static_cast<std::size_t>(n));
  if (offset) kept.offset.resize(static_cast<std::size_t>(n));
  return kept;
}

// Kept row i from its values side by side.
void unpack_row(kept_rows& kept, int i, const double* row)
{
  const int p = kept.data.p;
  kept.data.y[i] = row[0];
  std::memcpy(kept.data.X.entries.data() + static_cast<std::size_t>(i) * p, row + 1,
              static_cast<std::size_t>(p) * sizeof(double));
  if (!kept.offset.empty()) kept.offset[static_cast<std::size_t>(i)] = row[1 + p];
}

// Rows listed by number with their values side by side, as kept_rows.
kept_rows unpack_rows(int p, bool offset, const std::vector<std::int64_t>& numbers, const std::vector<double>& values)
{
  const auto width = static_cast<std::size_t>(kept_width(p, offset));
  const auto n = static_cast<int>(numbers.size());
  kept_rows kept = sized_rows(n, p, offset);
  kept.rows = numbers;
  for (int i = 0; i < n; ++i) unpack_row(kept, i, values.data() + static_cast<std::size_t>(i) * width);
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
// 16 more) before it keeps its r smallest. A row whose tag is above `ceiling` is no
// candidate at all.
class tags_work final : public pass_work {
 public:
  tags_work(int p, bool offset, const std::vector<std::uint64_t>& seeds, std::int64_t r, const row_class& class_of,
            std::uint64_t ceiling)
      : width_(kept_width(p, offset)), seeds_(seeds), r_(r), class_of_(class_of), ceiling_(ceiling),
        eligible(seeds.size(), 0)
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
    picks_.assign(static_cast<std::size_t>(workers), {});
  }
  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    std::vector<candidates>& classes = workers_[static_cast<std::size_t>(unit.worker)];
    std::vector<pick>& picks = picks_[static_cast<std::size_t>(unit.worker)];
    const auto width = static_cast<std::size_t>(width_);
    const int n = unit.rows->n;
    partial.assign(seeds_.size(), 0.0);
    // The unit's rows at or below the ceiling first, then those that pass the bar
    // copied: apart from the tests, the copies' reads of rows far apart overlap.
    if (picks.size() < static_cast<std::size_t>(n)) picks.resize(static_cast<std::size_t>(n));
    std::size_t m = 0;  // picks
    if (!class_of_) {
      partial[0] = n;  // every row is of the one class
      const std::uint64_t seed = seeds_[0];
      std::uint64_t spread = static_cast<std::uint64_t>(unit.first_row) * row_tag_step + row_tag_start;
      for (int i = 0; i < n && r_ > 0; ++i, spread += row_tag_step) {
        const std::uint64_t tag = row_tag_of_spread(seed, spread);
        picks[m] = {tag, i, 0};
        m += tag <= ceiling_ ? 1 : 0;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const int c = class_of_(unit, i);
        if (c < 0) continue;
        partial[static_cast<std::size_t>(c)] += 1;
        if (r_ == 0) continue;
        const std::uint64_t tag = row_tag(seeds_[static_cast<std::size_t>(c)], unit.first_row + i);
        if (tag <= ceiling_) picks[m++] = {tag, i, c};
      }
    }
    const the_Data& rows = *unit.rows;
    for (std::size_t k = 0; k < m; ++k) {
      if (k + pick_ahead < m)
        __builtin_prefetch(rows.X.entries.data() + static_cast<std::size_t>(picks[k + pick_ahead].i) * rows.p);
      const pick& at = picks[k];
      candidates& h = classes[static_cast<std::size_t>(at.c)];
      const entry e{at.tag, unit.first_row + at.i, 0};
      if (!h.admits(e)) continue;
      h.add(e, static_cast<std::size_t>(r_), static_cast<std::size_t>(capacity(r_)), width,
            [&](double* to) { copy_row(unit, at.i, to); });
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
  const std::uint64_t ceiling_;
  // A row of a unit at or below the ceiling: its tag, its place and its class.
  struct pick {
    std::uint64_t tag;
    int i;
    int c;
  };
  static constexpr std::size_t pick_ahead = 8;  // the rows read ahead of their copies
  std::vector<std::vector<pick>> picks_;        // a worker's

 public:
  std::vector<std::int64_t> eligible;  // rows of each class
  std::int64_t seen = 0;
};

// The rows of a list (increasing, repeats allowed), each written to its places.
class numbered_work final : public pass_work {
 public:
  // The members are initialised in the order they are declared, so width_ must stay declared
  // before values, whose size is computed from it.
  numbered_work(int p, bool offset, const std::vector<std::int64_t>& rows)
      : width_(kept_width(p, offset)), rows_(rows), values(rows.size() * static_cast<std::size_t>(width_)),
        found(rows.size(), 0)
  {
  }
  void map(const row_unit& unit, std::vector<double>&) override
  {
    const auto width = static_cast<std::size_t>(width_);
    // The list is increasing, so a unit's rows are one run of it, found by binary search. For the
    // list 3, 7, 7 and a unit of rows 5 to 8, the run starts at index 1 and row 7 is written to
    // places 1 and 2.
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
  // One char a row rather than vector<bool>: workers may set neighbouring flags at the same time,
  // which is a data race when flags share a byte.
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
      // A single negative, infinite or NaN score makes the unit undrawable. The sum alone would
      // not show it, since a negative score can hide among positive ones.
      drawable = drawable && std::isfinite(v) && v >= 0.0;
      sum += v;
    }
    partial = {sum, drawable ? 1.0 : 0.0};
  }
  void fold(std::int64_t, std::int64_t rows, const std::vector<double>& partial) override
  {
    // The position in this vector becomes the unit's index: place_work looks its unit up by
    // unit_of(first_row). The folds must therefore come in unit order, one a unit.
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

// For each t < count, the first i with x(t) < c[i] in c[0..n), nondecreasing, or n
// when there is none, into at[t]: halvings without a branch on the values (which would
// be mispredicted half the time), eight searches side by side, so that their loads
// overlap instead of each waiting on the one before.
template <class Value>
void first_above_each(const double* c, std::size_t n, std::size_t count, Value x, std::size_t* at)
{
  constexpr std::size_t side_by_side = 8;
  for (std::size_t first = 0; first < count; first += side_by_side) {
    const std::size_t m = std::min(side_by_side, count - first);
    std::size_t base[side_by_side];
    double value[side_by_side];
    for (std::size_t t = 0; t < m; ++t) {
      base[t] = 0;
      value[t] = x(first + t);
    }
    if (n == 0) {
      for (std::size_t t = 0; t < m; ++t) at[first + t] = 0;
      continue;
    }
    // The step taken as a mask: a conditional the compiler would make a branch.
    for (std::size_t len = n; len > 1;) {
      const std::size_t half = len / 2;
      for (std::size_t t = 0; t < m; ++t)
        base[t] += half & (std::size_t{0} - static_cast<std::size_t>(c[base[t] + half - 1] <= value[t]));
      len -= half;
    }
    for (std::size_t t = 0; t < m; ++t) at[first + t] = base[t] + static_cast<std::size_t>(c[base[t]] <= value[t]);
  }
}

// The second pass: each unit with draws places them by the running sums of its pi,
// each draw at the first row whose running sum passes its target, so that the
// draws of a unit need no order.
class place_work final : public pass_work {
 public:
  // With `skip` (increasing row numbers), only each row's first draw in the targets'
  // order is kept, and none of a row it lists.
  place_work(int p, bool offset, const row_scores& score, double scale, double uniform_part,
             const std::vector<double>& cumulative, const std::vector<double>& targets,
             const std::vector<std::size_t>& by_unit, const std::vector<std::size_t>& first_draw,
             const std::vector<std::int64_t>* skip = nullptr)
      : width_(kept_width(p, offset)), score_(score), scale_(scale), uniform_part_(uniform_part),
        cumulative_(cumulative), targets_(targets), by_unit_(by_unit), first_draw_(first_draw), skip_(skip)
  {
  }
  struct worker {
    std::vector<double> scores;
    std::vector<double> running;      // a unit's running sums of pi
    std::vector<std::size_t> places;  // its draws' rows
    std::vector<char> left_out;       // a unit's rows whose draws are not kept (with skip)
    // Each draw as its draw, its row, its row's pi and values side by side, as the
    // gathering takes them.
    std::vector<double> records;
  };
  std::size_t record() const { return static_cast<std::size_t>(width_) + 3; }
  void start(int workers) override { workers_.resize(static_cast<std::size_t>(workers)); }
  void map(const row_unit& unit, std::vector<double>&) override
  {
    const auto u = static_cast<std::size_t>(unit_of(unit.first_row));
    const std::size_t begin = first_draw_[u];
    const std::size_t end = first_draw_[u + 1];
    if (begin == end) return;
    worker& w = workers_[static_cast<std::size_t>(unit.worker)];
    const int n = unit.rows->n;
    const auto rows = static_cast<std::size_t>(n);
    w.scores.resize(rows);
    score_(unit, w.scores);
    int last_positive = n - 1;
    while (last_positive > 0 && !(w.scores[static_cast<std::size_t>(last_positive)] * scale_ + uniform_part_ > 0.0))
      --last_positive;
    w.running.resize(rows);
    double c = u == 0 ? 0.0 : cumulative_[u - 1];
    for (std::size_t i = 0; i < rows; ++i) {
      c = c + (w.scores[i] * scale_ + uniform_part_);
      w.running[i] = c;
    }
    const std::size_t size = record();
    std::size_t at = w.records.size();
    w.records.resize(at + (end - begin) * size);
    w.places.resize(end - begin);
    first_above_each(w.running.data(), rows, end - begin, [&](std::size_t t) { return targets_[by_unit_[begin + t]]; },
                     w.places.data());
    // The drawn rows asked for at once, their reads overlapping (the pass may not have
    // read them when the scores are kept).
    const the_Data& data = *unit.rows;
    for (const std::size_t i : w.places)
      __builtin_prefetch(data.X.entries.data() + std::min(i, rows - 1) * static_cast<std::size_t>(data.p));
    // The unit's rows skip lists, left out from the start, and each row once drawn.
    std::vector<std::int64_t>::const_iterator skipped, skipped_end;
    if (skip_) {
      w.left_out.assign(rows, 0);
      skipped = std::lower_bound(skip_->begin(), skip_->end(), unit.first_row);
      skipped_end = std::lower_bound(skipped, skip_->end(), unit.first_row + n);
      for (auto r = skipped; r != skipped_end; ++r) w.left_out[static_cast<std::size_t>(*r - unit.first_row)] = 1;
    }
    for (std::size_t d = begin; d < end; ++d) {
      const std::size_t j = by_unit_[d];
      std::size_t i = w.places[d - begin];
      if (i == rows) i = static_cast<std::size_t>(last_positive);  // past them all by rounding
      if (skip_) {
        if (w.left_out[i]) continue;
        w.left_out[i] = 1;
      }
      double* into = w.records.data() + at;
      into[0] = static_cast<double>(j);
      into[1] = std::bit_cast<double>(unit.first_row + static_cast<std::int64_t>(i));
      into[2] = w.scores[i] * scale_ + uniform_part_;
      copy_row(unit, static_cast<int>(i), into + 3);
      at += size;
    }
    w.records.resize(at);
  }
  std::vector<worker> workers_;

 private:
  const int width_;
  const row_scores& score_;
  const double scale_, uniform_part_;
  const std::vector<double>& cumulative_;
  const std::vector<double>& targets_;
  const std::vector<std::size_t>& by_unit_;
  const std::vector<std::size_t>& first_draw_;
  const std::vector<std::int64_t>* skip_;
};

}  // namespace

namespace {

// Sizes the totals before the pass, as fold adds to them in place, and moves them out after it, so
// a gram_work serves one run.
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
      // The parameter hides the member of the same name, hence this->width. The totals start at
      // zero because fold only adds.
      result.sums.assign(this->width, 0.0);
    }
    void map(const row_unit& unit, std::vector<double>& partial) override
    {
      // The buffer is zeroed for every unit, so terms may add to it row by row, as sums_of_stream
      // does.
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
    // Holds the unit's values row by row: with w = 2, value 1 of row 3 is at index 7.
    std::vector<double> into(n * w);
    values(unit, into);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < w; ++j) sums[j] += into[i * w + j];
  });
}

namespace {

// smallest_tags_by_class's pass, rows whose tag is above `ceiling` no candidates: each
// class's r smallest of the rest.
std::vector<tagged_rows> rows_by_tag(row_stream& stream, const std::string& pass_name,
                                     const std::vector<std::uint64_t>& seeds, std::int64_t r, const row_class& class_of,
                                     std::uint64_t ceiling)
{
  STUDY_CHECK(r >= 0 && !seeds.empty());
  tags_work work(stream.p(), stream.has_offset(), seeds, r, class_of, ceiling);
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
    using key = std::pair<std::uint64_t, std::int64_t>;  // tag, row: the order of entries
    struct found {
      key k;
      const double* values;
    };
    std::vector<found> all;
    all.reserve(all_records.size() / record);
    for (std::size_t at = 0; at < all_records.size(); at += record)
      all.push_back({{std::bit_cast<std::uint64_t>(all_records[at]), std::bit_cast<std::int64_t>(all_records[at + 1])},
                     all_records.data() + at + 2});
    if (static_cast<std::int64_t>(all.size()) > r) {
      // The r smallest, cut by the r-th smallest key among the keys alone, so that rows
      // in row order (a worker's whose candidates were never cut, as most are) stay so.
      std::vector<key> keys;
      keys.reserve(all.size());
      for (const found& f : all) keys.push_back(f.k);
      const auto last = keys.begin() + static_cast<std::ptrdiff_t>(r - 1);
      std::nth_element(keys.begin(), last, keys.end());
      std::erase_if(all, [cut = *last](const found& f) { return cut < f.k; });
    }
    const auto by_row = [](const found& a, const found& b) { return a.k.second < b.k.second; };
    if (!std::is_sorted(all.begin(), all.end(), by_row)) std::sort(all.begin(), all.end(), by_row);
    tagged_rows& result = results[c];
    result.kept = sized_rows(static_cast<int>(all.size()), stream.p(), stream.has_offset());
    for (std::size_t i = 0; i < all.size(); ++i) {
      result.kept.rows[i] = all[i].k.second;
      unpack_row(result.kept, static_cast<int>(i), all[i].values);
    }
    result.rows = counts.rows;
    result.eligible = work.eligible[c];
    result.dropped = counts.dropped;
  }
  return results;
}

constexpr std::uint64_t no_ceiling = ~std::uint64_t{0};

// A tag that the r-th smallest of n rows' tags is at most but for a chance of about
// one in a billion: the tags are uniform, so the rows at or below a tag t number
// about n t / 2^64, with a standard deviation of about sqrt(r) when that is near r;
// t is put six of them (and 16 rows) above r. No ceiling when that is not below n.
std::uint64_t tag_ceiling(std::int64_t n, std::int64_t r)
{
  if (n <= 0 || r <= 0 || r >= n) return no_ceiling;
  const double rows = static_cast<double>(n), wanted = static_cast<double>(r);
  const double below = wanted + 6.0 * std::sqrt(wanted * (1.0 - wanted / rows)) + 16.0;
  if (!(below < rows)) return no_ceiling;
  return static_cast<std::uint64_t>(std::ldexp(below / rows, 64));
}

}  // namespace

std::vector<tagged_rows> smallest_tags_by_class(row_stream& stream, const std::string& pass_name,
                                                const std::vector<std::uint64_t>& seeds, std::int64_t r,
                                                const row_class& class_of)
{
  return rows_by_tag(stream, pass_name, seeds, r, class_of, no_ceiling);
}

tagged_rows smallest_tags_below(row_stream& stream, const std::string& pass_name, std::uint64_t seed, std::int64_t r,
                                std::uint64_t ceiling)
{
  tagged_rows found = std::move(rows_by_tag(stream, pass_name, {seed}, r, {}, ceiling)[0]);
  if (ceiling == no_ceiling || static_cast<std::int64_t>(found.kept.rows.size()) >= std::min(r, found.rows))
    return found;
  return std::move(rows_by_tag(stream, pass_name, {seed}, r, {}, no_ceiling)[0]);
}

tagged_rows smallest_tags(row_stream& stream, const std::string& pass_name, std::uint64_t seed, std::int64_t r,
                          const row_test& eligible)
{
  if (!eligible) return smallest_tags_below(stream, pass_name, seed, r, tag_ceiling(stream.known_rows(), r));
  const row_class one_class = [&eligible](const row_unit& unit, int i) { return eligible(unit, i) ? 0 : -1; };
  return std::move(rows_by_tag(stream, pass_name, {seed}, r, one_class, no_ceiling)[0]);
}

std::int64_t smallest_tags_bytes(int p, std::int64_t r, int workers)
{
  const std::int64_t row = static_cast<std::int64_t>(kept_width(p, true)) * 8 + 32;
  // Each worker's candidates (half again r, and their free slots), r of them gathered
  // from each worker (with their places in the order by row), and the kept data set.
  const std::int64_t candidates = tags_work::capacity(r);
  return static_cast<std::int64_t>(workers) * (candidates + r) * row + r * row;
}

kept_rows rows_numbered(row_stream& stream, const std::string& pass_name, const std::vector<std::int64_t>& rows)
{
  // The binary search in numbered_work relies on this order. Repeats are allowed, and each gets
  // its own copy of the row.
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
  // Each place in the list must have been filled exactly once over all processes. A row number
  // outside the stream leaves the records short and fails here.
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
  // Written as !(total > 0) so that a NaN total is refused as well. Scores that are all zero are
  // undrawable even when share is below 1.
  if (!sums.drawable || !(sums.total > 0.0) || !std::isfinite(sums.total) || sums.seen == 0) {
    totals.drawable = false;
    return totals;
  }
  // A row's probability is score * scale + uniform_part, which mixes the scores with equal
  // chances. With share 0.9 and scores 1 and 3, scale is 0.225 and uniform_part 0.05, giving 0.275
  // and 0.725.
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
  // This is the last running sum bit for bit, and rounding may keep it from being exactly 1, so
  // targets have to be scaled by it.
  totals.total = running;
  return totals;
}

namespace {

// place_draws's pass, with place_work's `skip`: the draws kept, in the targets' order.
stream_draws place_targets(row_stream& stream, const std::string& pass_name, const row_scores& score,
                           const draw_totals& totals, const std::vector<double>& targets,
                           const std::vector<std::int64_t>* skip)
{
  STUDY_CHECK(totals.drawable);
  stream_draws result;
  result.rows = totals.rows;
  result.score_sum = totals.score_sum;
  // Each draw's unit, the first with x < C_u (the last of positive probability when
  // rounding puts x at or past them all), and the draws listed unit by unit: those of
  // unit u are by_unit[first_draw[u] .. first_draw[u+1]-1], in the targets' order.
  const std::vector<double>& cumulative = totals.cumulative;
  const std::size_t units = cumulative.size();
  std::vector<std::size_t> unit_of_draw(targets.size());
  std::vector<std::size_t> first_draw(units + 1, 0);
  first_above_each(cumulative.data(), units, targets.size(), [&](std::size_t j) { return targets[j]; },
                   unit_of_draw.data());
  for (std::size_t& u : unit_of_draw) {
    if (u == units) u = totals.last_positive;
    ++first_draw[u + 1];
  }
  for (std::size_t u = 0; u < units; ++u) first_draw[u + 1] += first_draw[u];
  std::vector<std::size_t> by_unit(targets.size());
  {
    std::vector<std::size_t> next(first_draw.begin(), first_draw.end() - 1);
    for (std::size_t j = 0; j < targets.size(); ++j) by_unit[next[unit_of_draw[j]]++] = j;
  }
  place_work places(stream.p(), stream.has_offset(), score, totals.scale, totals.uniform_part, cumulative, targets,
                    by_unit, first_draw, skip);
  stream.pass(places, pass_name);
  // Every worker's draws (of every process), then in the targets' order.
  const std::size_t record = places.record();
  std::vector<double> mine = std::move(places.workers_[0].records);
  for (std::size_t w = 1; w < places.workers_.size(); ++w) {
    std::vector<double>& records = places.workers_[w].records;
    mine.insert(mine.end(), records.begin(), records.end());
    std::vector<double>().swap(records);
  }
  const std::vector<double> all = stream.gather(std::move(mine));
  STUDY_CHECK(all.size() % record == 0 && (skip || all.size() == targets.size() * record));
  constexpr std::size_t none = ~std::size_t{0};
  std::vector<std::size_t> slot(targets.size(), none);
  for (std::size_t at = 0; at < all.size(); at += record) slot[static_cast<std::size_t>(all[at])] = at;
  const std::size_t kept = all.size() / record;
  result.kept = sized_rows(static_cast<int>(kept), stream.p(), stream.has_offset());
  result.probability.resize(kept);
  std::size_t t = 0;
  for (std::size_t j = 0; j < targets.size(); ++j) {
    if (slot[j] == none) continue;
    const double* at = all.data() + slot[j];
    result.kept.rows[t] = std::bit_cast<std::int64_t>(at[1]);
    result.probability[t] = at[2];
    unpack_row(result.kept, static_cast<int>(t), at + 3);
    ++t;
  }
  return result;
}

}  // namespace

stream_draws place_draws(row_stream& stream, const std::string& pass_name, const row_scores& score,
                         const draw_totals& totals, const std::vector<double>& targets)
{
  return place_targets(stream, pass_name, score, totals, targets, nullptr);
}

stream_draws place_first_draws(row_stream& stream, const std::string& pass_name, const row_scores& score,
                               const draw_totals& totals, const std::vector<double>& targets,
                               const std::vector<std::int64_t>& skip)
{
  STUDY_CHECK(std::is_sorted(skip.begin(), skip.end()));
  return place_targets(stream, pass_name, score, totals, targets, &skip);
}

stream_draws draw_from_stream(row_stream& stream, const std::string& first_pass, const std::string& second_pass,
                              const row_scores& score, double share, int k, std::uint64_t generator_seed)
{
  STUDY_CHECK(k >= 0);
  const draw_totals totals = total_scores(stream, first_pass, score, share);
  if (!totals.drawable) {
    // Ends after the first pass with no rows kept, leaving the caller to check drawable before
    // using the result.
    stream_draws result;
    result.rows = totals.rows;
    result.score_sum = totals.score_sum;
    result.drawable = false;
    result.kept = unpack_rows(stream.p(), stream.has_offset(), {}, {});
    return result;
  }
  splitmix64 generator(generator_seed);
  std::vector<double> targets = sorted_uniforms(k, generator);
  // Stretches the uniforms to the rounded total of pi, so that they span the same range as the
  // cumulative sums.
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
  const std::int64_t values = static_cast<std::int64_t>(kept_width(p, true)) * 8;
  // Two numbers a unit in the first pass; a draw's target, unit, place in the order by
  // unit and record's place; its record (its draw, row and pi beside its row's
  // values), the workers' gathered; then its kept row, number and pi.
  return units * 16 + static_cast<std::int64_t>(k) * (4 * 8 + (values + 24) + (values + 16));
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
