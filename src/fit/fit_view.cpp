#include "fit/fit_view.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "numerics/data.h"
#include "numerics/interruption.h"

namespace {

// A pass's work seen through a fit's own view of the rows: a Gaussian fit with an
// offset sees y - offset and no offset, and the first pass keeps the responses'
// least and greatest values for the family's check of them all.
class viewed_work final : public pass_work {
 public:
  viewed_work(pass_work& work, bool shift, bool first) : work_(work), shift_(shift), first_(first) {}

  void start(int workers) override
  {
    const auto w = static_cast<std::size_t>(workers);
    rows_.assign(w, std::nullopt);
    low_.assign(w, std::numeric_limits<double>::infinity());
    high_.assign(w, -std::numeric_limits<double>::infinity());
    work_.start(workers);
  }

  void map(const row_unit& unit, std::vector<double>& partial) override
  {
    const auto w = static_cast<std::size_t>(unit.worker);
    const the_Data& given = *unit.rows;
    if (first_) {
      // In locals: the worker's slots could alias the responses, which would make
      // every row wait for the last row's store.
      double low = low_[w], high = high_[w];
      for (int i = 0; i < given.n; ++i) {
        low = std::min(low, given.y[i]);
        high = std::max(high, given.y[i]);
      }
      low_[w] = low;
      high_[w] = high;
    }
    if (!shift_) {
      work_.map(unit, partial);
      return;
    }
    std::optional<the_Data>& rows = rows_[w];
    if (!rows || rows->n != given.n) rows.emplace(given.n, given.p);
    std::copy(given.X.entries.begin(), given.X.entries.end(), rows->X.entries.begin());
    for (int i = 0; i < given.n; ++i) rows->y[i] = given.y[i] - unit.offset[i];
    work_.map({unit.first_row, &*rows, nullptr, unit.worker}, partial);
  }

  void fold(std::int64_t first_row, std::int64_t rows, const std::vector<double>& partial) override
  {
    work_.fold(first_row, rows, partial);
  }

  double low() const { return *std::min_element(low_.begin(), low_.end()); }
  double high() const { return *std::max_element(high_.begin(), high_.end()); }

 private:
  pass_work& work_;
  const bool shift_;
  const bool first_;
  std::vector<std::optional<the_Data>> rows_;  // per worker: the unit as the fit sees it
  std::vector<double> low_, high_;             // per worker
};

}  // namespace

stream_counts fit_view::run_pass(pass_work& work, int pass, const std::string& name)
{
  ask_keep_going(keep_going_);
  viewed_work viewed(work, shift_, pass == 1);
  const pass_observer& told = observer();
  rows_.observe(told ? pass_observer([&told, pass](int, const std::string& n, std::uint64_t read,
                                                    std::uint64_t total) { told(pass, n, read, total); })
                     : pass_observer());
  const stream_counts counts = rows_.pass(viewed, name);
  rows_.observe(nullptr);
  // The responses' range of every process, not only of the units this one mapped.
  double low = viewed.low(), high = viewed.high();
  if (pass == 1) {
    const std::vector<double> all = rows_.gather({low, high});
    for (std::size_t at = 0; at + 1 < all.size(); at += 2) {
      low = std::min(low, all[at]);
      high = std::max(high, all[at + 1]);
    }
  }
  ended_({pass, counts, low, high});
  return counts;
}

std::unique_ptr<row_stream> asking_stream(row_stream& rows, const std::function<bool()>* keep_going)
{
  return std::make_unique<fit_view>(rows, false, 1, keep_going, [](const pass_seen&) {});
}
