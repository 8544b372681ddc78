#include "io/row_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "numerics/check.h"
#include "numerics/machine.h"
#include "numerics/shares.h"

stream_counts row_stream::pass(pass_work& work, const std::string& name)
{
  ++passes_;
  return run_pass(work, passes_, name);
}

namespace {

// A unit's rows being gathered, and what its map gave.
struct unit_slot {
  std::int64_t first_row = 0;
  std::int64_t filled = 0;  // rows written so far
  the_Data rows;
  std::vector<double> offset;
  std::vector<double> partial;
  unit_slot(int p, bool has_offset) : rows(rows_a_unit, p)
  {
    if (has_offset) offset.resize(rows_a_unit);
  }
};

// Worker numbers lent to the tasks running at one time, so that each holds one of its
// own (a pass's threads change from part to part).
class worker_numbers {
 public:
  explicit worker_numbers(int workers)
  {
    for (int w = workers - 1; w >= 0; --w) free_.push_back(w);
  }
  int take()
  {
    std::lock_guard lock(mutex_);
    STUDY_CHECK(!free_.empty());
    const int number = free_.back();
    free_.pop_back();
    return number;
  }
  void give_back(int number)
  {
    std::lock_guard lock(mutex_);
    free_.push_back(number);
  }

 private:
  std::mutex mutex_;
  std::vector<int> free_;
};

// The text's blocks cut into units. A block's tasks copy its rows into the units they
// fall in, a task a unit, and map each unit the block completes; the unit the block
// ends inside waits for the next block's rows. The units mapped in a block's tasks are
// folded, in order, when the next block is opened, and the last ones when the pass ends.
// Of a share of the rows, the units it holds only some of go to its `fragment` instead.
class unit_sink final : public row_sink {
 public:
  unit_sink(pass_work& work, const read_plan& plan, int workers, const text_share* share)
      : work_(work), stride_(plan.p), p_(plan.offset ? plan.p - 1 : plan.p), has_offset_(plan.offset),
        workers_(workers), share_(share)
  {
  }

  tasks open_block(const row_block& block) override
  {
    fold_done();
    piece_start_.resize(block.pieces.size() + 1);
    piece_start_[0] = block.first_row;
    for (std::size_t c = 0; c < block.pieces.size(); ++c) piece_start_[c + 1] = piece_start_[c] + block.pieces[c].rows;
    const std::int64_t end = block.first_row + block.rows;
    open_.clear();
    for (std::int64_t u = unit_of(block.first_row); unit_start(u) < end; ++u) {
      unit_slot* slot = nullptr;
      if (pending_ && pending_->first_row == unit_start(u)) {
        slot = pending_;
        pending_ = nullptr;
      } else {
        slot = take_slot();
        slot->first_row = unit_start(u);
        slot->filled = 0;
        if (slot->first_row < block.first_row) {
          // The share's first unit, whose first rows are another's.
          STUDY_CHECK(share_ && !head_ && share_->first_row == block.first_row);
          slot->filled = block.first_row - slot->first_row;
          head_ = slot;
        }
      }
      // The rows of the unit before this block's were in the earlier blocks.
      STUDY_CHECK(slot->first_row + slot->filled == std::max(block.first_row, slot->first_row));
      open_.push_back(slot);
    }
    STUDY_CHECK(pending_ == nullptr);
    unit_slot* last = open_.back();
    if (last->first_row + rows_a_unit > end) pending_ = last;
    done_.assign(open_.begin(), open_.end() - (pending_ ? 1 : 0));
    std::erase(done_, head_);
    return {open_.size(), 0};
  }

  void run_task(const row_block& block, std::size_t task) override
  {
    unit_slot& slot = *open_[task];
    const std::int64_t from = std::max(block.first_row, slot.first_row);
    const std::int64_t to = std::min(block.first_row + block.rows, slot.first_row + rows_a_unit);
    copy_rows(block, from, to, slot);
    if (&slot == head_ && &slot != pending_)
      hand_fragment(slot);
    else if (&slot != pending_)
      map(slot, slot.rows);
  }

  // The units the pass left: those of the last block, and a last unit short of
  // rows_a_unit rows.
  void finish()
  {
    fold_done();
    if (!pending_) return;
    unit_slot& slot = *pending_;
    pending_ = nullptr;
    if (&slot == head_ || (share_ && !share_->ends_data)) {
      hand_fragment(slot);
      return;
    }
    const auto n = static_cast<int>(slot.filled);
    the_Data rows(n, p_);
    std::copy_n(slot.rows.y.begin(), n, rows.y.begin());
    std::copy_n(slot.rows.X.entries.begin(), static_cast<std::size_t>(n) * p_, rows.X.entries.begin());
    map(slot, rows);
    work_.fold(slot.first_row, n, slot.partial);
    free_.push_back(&slot);
  }

 private:
  unit_slot* take_slot()
  {
    if (!free_.empty()) {
      unit_slot* slot = free_.back();
      free_.pop_back();
      return slot;
    }
    pool_.push_back(std::make_unique<unit_slot>(p_, has_offset_));
    return pool_.back().get();
  }

  void fold_done()
  {
    for (unit_slot* slot : done_) {
      work_.fold(slot->first_row, rows_a_unit, slot->partial);
      free_.push_back(slot);
    }
    done_.clear();
  }

  // Rows [from, to) of the block into the slot.
  void copy_rows(const row_block& block, std::int64_t from, std::int64_t to, unit_slot& slot) const
  {
    auto c = static_cast<std::size_t>(std::upper_bound(piece_start_.begin(), piece_start_.end(), from) -
                                      piece_start_.begin() - 1);
    const auto p = static_cast<std::size_t>(p_);
    const auto stride = static_cast<std::size_t>(stride_);
    for (std::int64_t row = from; row < to; ++c) {
      const row_piece& piece = block.pieces[c];
      const std::int64_t first = row - piece_start_[c];
      const std::int64_t count = std::min(to, piece_start_[c + 1]) - row;
      const auto at = static_cast<std::size_t>(row - slot.first_row);
      std::memcpy(slot.rows.y.data() + at, piece.y + first, static_cast<std::size_t>(count) * sizeof(double));
      const double* x = piece.x + static_cast<std::size_t>(first) * stride;
      double* into = slot.rows.X.entries.data() + at * p;
      if (stride == p) {
        std::memcpy(into, x, static_cast<std::size_t>(count) * p * sizeof(double));
      } else {
        for (std::int64_t i = 0; i < count; ++i) {
          std::memcpy(into + static_cast<std::size_t>(i) * p, x + static_cast<std::size_t>(i) * stride, p * sizeof(double));
          slot.offset[at + static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i) * stride + p];
        }
      }
      row += count;
    }
    slot.filled += to - from;
  }

  // The share's rows of a unit it holds only some of.
  void hand_fragment(const unit_slot& slot) const
  {
    const std::int64_t from = std::max(share_->first_row, slot.first_row) - slot.first_row;
    const auto n = static_cast<int>(slot.filled - from);
    the_Data rows(n, p_);
    const auto at = static_cast<std::ptrdiff_t>(from);
    std::copy_n(slot.rows.y.begin() + at, n, rows.y.begin());
    std::copy_n(slot.rows.X.entries.begin() + at * p_, static_cast<std::ptrdiff_t>(n) * p_, rows.X.entries.begin());
    std::vector<double> offset;
    if (has_offset_) offset.assign(slot.offset.begin() + at, slot.offset.begin() + at + n);
    share_->fragment(slot.first_row + from, rows, offset);
  }

  void map(unit_slot& slot, const the_Data& rows)
  {
    slot.partial.clear();
    const int worker = workers_.take();
    const row_unit unit{slot.first_row, &rows, has_offset_ ? slot.offset.data() : nullptr, worker};
    work_.map(unit, slot.partial);
    workers_.give_back(worker);
  }

  pass_work& work_;
  const int stride_;  // values a parsed row holds: the predictors, then the offset when there is one
  const int p_;
  const bool has_offset_;
  worker_numbers workers_;
  std::vector<std::unique_ptr<unit_slot>> pool_;
  std::vector<unit_slot*> free_;
  std::vector<unit_slot*> open_;  // the open block's units, in order
  std::vector<unit_slot*> done_;  // those it completes, to fold
  unit_slot* pending_ = nullptr;  // the unit the last block opened ends inside
  const text_share* const share_; // null: every row
  unit_slot* head_ = nullptr;     // the share's first unit, when its first rows are another's
  std::vector<std::int64_t> piece_start_;
};

class text_stream final : public row_stream {
 public:
  text_stream(const text_source& source, const read_plan& plan, int threads, const char* (*response_check)(double),
              std::optional<text_share> share = std::nullopt)
      : source_(source), plan_(plan), threads_(std::max(threads, 1)), response_check_(response_check),
        name_(plan.parts.empty() ? std::string("the data") : plan.parts[0].name), share_(std::move(share))
  {
    if (share_ && share_->rows >= 0) expected_ = stream_counts{share_->rows, share_->dropped};
  }

  int p() const override { return plan_.offset ? plan_.p - 1 : plan_.p; }
  bool has_offset() const override { return plan_.offset; }
  bool repeatable() const override { return source_.repeatable(); }
  const std::string& name() const override { return name_; }
  // A share's rows are not the data set's.
  std::int64_t known_rows() const override { return share_ || !expected_ ? -1 : expected_->rows; }
  std::int64_t pass_bytes() const override
  {
    // Three text buffers, two sets of parsed rows, and the units of a block and the one
    // it ends inside, with their partials (at most a unit's rows' worth each).
    const double block_rows = static_cast<double>(plan_.block_bytes) / std::max(plan_.bytes_per_row, 1.0) * 1.1 + 16;
    const double parsed = 2 * block_rows * (plan_.p + 1) * 8.0;
    const double units = 2 * (block_rows / rows_a_unit + 2) * rows_a_unit * (plan_.p + 2) * 8.0;
    return static_cast<std::int64_t>(3.0 * static_cast<double>(plan_.block_bytes) + parsed + units) +
           decompressed_ahead_bytes();
  }
  // What a pass on several threads holds of compressed parts decompressed ahead: at
  // most its budget, and a quarter of the free memory, as read_rows takes them.
  std::int64_t decompressed_ahead_bytes() const
  {
    bool compressed = false;
    for (std::size_t part = 0; part < source_.parts(); ++part) compressed = compressed || source_.compressed(part);
    if (threads_ <= 1 || !compressed) return 0;
    std::uint64_t ahead = pass_options{}.decompress_ahead_bytes;
    if (const long long memory = available_memory(); memory >= 0)
      ahead = std::min(ahead, static_cast<std::uint64_t>(memory) / 4);
    return static_cast<std::int64_t>(ahead);
  }

 protected:
  stream_counts run_pass(pass_work& work, int pass, const std::string& name) override
  {
    work.start(threads_);
    const text_share* share = share_ ? &*share_ : nullptr;
    unit_sink sink(work, plan_, threads_, share);
    pass_options options;
    options.threads = threads_;
    options.response_check = response_check_;
    if (share) {
      options.blocks = share->blocks;
      options.first_row = share->first_row;
    }
    if (observer())
      options.progress = [&](std::uint64_t read, std::uint64_t total) { observer()(pass, name, read, total); };
    // Every pass reads the files the source was made of, as they were then, and the
    // rows the first pass (or, of a share, the counting before) found.
    source_.check_unchanged();
    pass_counts counts;
    try {
      counts = read_rows(source_, plan_, sink, options);
    } catch (const data_file_error&) {
      source_.check_unchanged();  // a line cut short by a file that shrank: the change is the news
      throw;
    }
    sink.finish();
    source_.check_unchanged();
    const stream_counts seen{counts.rows, counts.dropped};
    if (!expected_) expected_ = seen;
    if (seen.rows != expected_->rows || seen.dropped != expected_->dropped)
      throw data_file_error(name_ + ": " + std::to_string(seen.rows + seen.dropped) + " rows in pass " +
                            std::to_string(pass) + (share_ ? " of this process's blocks" : "") + ", where " +
                            (share_ && share_->rows >= 0 ? "the count" : "the first pass") + " read " +
                            std::to_string(expected_->rows + expected_->dropped) +
                            "; the data changed while it was read");
    return seen;
  }

 private:
  const text_source& source_;
  const read_plan plan_;
  const int threads_;
  const char* (*response_check_)(double);
  const std::string name_;
  const std::optional<text_share> share_;
  std::optional<stream_counts> expected_;  // what every pass must see; set by the first when not known before
};

// Runs of units handed out in order to the workers; a worker folds, in order, every run
// mapped whose earlier runs are folded. A worker waits before a run further than `ring`
// runs ahead of the fold, so that at most `ring` runs of partials are held.
class function_stream final : public row_stream {
 public:
  function_stream(std::int64_t rows, int p, bool has_offset, row_filler fill, int threads, std::string name)
      : rows_(rows), p_(p), has_offset_(has_offset), fill_(std::move(fill)), threads_(std::max(threads, 1)),
        name_(std::move(name))
  {
  }
  // Rows in memory, each unit's predictors a view of them and its responses copied.
  function_stream(const the_Data& data, const double* offset, int threads, std::string name)
      : function_stream(data.n, data.p, offset != nullptr, {}, threads, std::move(name))
  {
    data_ = &data;
    offset_ = offset;
  }

  int p() const override { return p_; }
  bool has_offset() const override { return has_offset_; }
  bool repeatable() const override { return true; }
  const std::string& name() const override { return name_; }
  std::int64_t known_rows() const override { return rows_; }
  std::int64_t pass_bytes() const override { return function_stream_pass_bytes(p_, threads_); }

 protected:
  stream_counts run_pass(pass_work& work, int, const std::string&) override
  {
    const std::int64_t units = (rows_ + rows_a_unit - 1) / rows_a_unit;
    const std::int64_t runs = (units + run_units - 1) / run_units;
    const int workers = static_cast<int>(std::clamp<std::int64_t>(runs, 1, threads_));
    const std::int64_t ring = static_cast<std::int64_t>(workers) * ring_a_worker;
    work.start(workers);
    std::vector<std::vector<double>> partials(static_cast<std::size_t>(ring * run_units));
    std::vector<char> ready(static_cast<std::size_t>(ring), 0);
    std::atomic<std::int64_t> next{0};
    std::mutex mutex;
    std::condition_variable folded_more;
    std::int64_t folded = 0;  // runs
    std::exception_ptr failure;
    bool stop = false;
    auto unit_size = [&](std::int64_t u) { return std::min<std::int64_t>(rows_a_unit, rows_ - unit_start(u)); };

    run_in_shares(static_cast<std::size_t>(workers), workers, 1, [&](std::size_t worker, std::size_t, std::size_t) {
      the_Data full(data_ ? 0 : rows_a_unit, p_);
      std::vector<double> responses;  // a unit's in memory, their room lent to each unit in turn
      std::vector<double> offset(has_offset_ ? rows_a_unit : 0);
      double* const offsets = has_offset_ ? offset.data() : nullptr;
      for (std::int64_t run = next.fetch_add(1); run < runs; run = next.fetch_add(1)) {
        {
          std::unique_lock lock(mutex);
          folded_more.wait(lock, [&] { return stop || run < folded + ring; });
          if (stop) return;
        }
        const auto slot = static_cast<std::size_t>(run % ring);
        try {
          for (std::int64_t u = run * run_units; u < std::min(units, (run + 1) * run_units); ++u) {
            std::vector<double>& partial = partials[slot * run_units + static_cast<std::size_t>(u - run * run_units)];
            partial.clear();
            const auto n = static_cast<int>(unit_size(u));
            if (data_) {
              const auto first = static_cast<std::size_t>(unit_start(u));
              const auto p = static_cast<std::size_t>(p_);
              responses.assign(data_->y.begin() + static_cast<std::ptrdiff_t>(first),
                               data_->y.begin() + static_cast<std::ptrdiff_t>(first) + n);
              the_Data view(p_, matrix_entries::view(data_->X.entries.data() + first * p, static_cast<std::size_t>(n) * p),
                            std::move(responses));
              work.map({unit_start(u), &view, offset_ ? offset_ + first : nullptr, static_cast<int>(worker)}, partial);
              responses = std::move(view.y);
            } else if (n == rows_a_unit) {
              fill_(unit_start(u), full, offsets);
              work.map({unit_start(u), &full, offsets, static_cast<int>(worker)}, partial);
            } else {
              the_Data last(n, p_);
              fill_(unit_start(u), last, offsets);
              work.map({unit_start(u), &last, offsets, static_cast<int>(worker)}, partial);
            }
          }
        } catch (...) {
          std::lock_guard lock(mutex);
          if (!failure) failure = std::current_exception();
          stop = true;
          folded_more.notify_all();
          return;
        }
        std::lock_guard lock(mutex);
        ready[slot] = 1;
        bool any = false;
        while (!stop && folded < runs && ready[static_cast<std::size_t>(folded % ring)]) {
          const auto at = static_cast<std::size_t>(folded % ring);
          try {
            for (std::int64_t u = folded * run_units; u < std::min(units, (folded + 1) * run_units); ++u)
              work.fold(unit_start(u), unit_size(u), partials[at * run_units + static_cast<std::size_t>(u - folded * run_units)]);
          } catch (...) {
            failure = std::current_exception();
            stop = true;
          }
          ready[at] = 0;
          ++folded;
          any = true;
        }
        if (any || stop) folded_more.notify_all();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return {rows_, 0};
  }

 public:
  static constexpr int ring_a_worker = 2;
  static constexpr int run_units = 8;

 private:
  const std::int64_t rows_;
  const int p_;
  const bool has_offset_;
  const row_filler fill_;
  const int threads_;
  const std::string name_;
  const the_Data* data_ = nullptr;  // rows in memory, read where they stand
  const double* offset_ = nullptr;  // their offsets
};

}  // namespace

std::unique_ptr<row_stream> text_row_stream(const text_source& source, const read_plan& plan, int threads,
                                            const char* (*response_check)(double y))
{
  return std::make_unique<text_stream>(source, plan, threads, response_check);
}

std::unique_ptr<row_stream> text_share_stream(const text_source& source, const read_plan& plan, int threads,
                                             const char* (*response_check)(double y), text_share share)
{
  STUDY_CHECK(share.fragment != nullptr && share.blocks.size() == plan.parts.size());
  return std::make_unique<text_stream>(source, plan, threads, response_check, std::move(share));
}

std::int64_t function_stream_pass_bytes(int p, int threads)
{
  // A unit's rows a worker, and the partials of the runs in the ring (a unit's rows'
  // worth at most).
  return static_cast<std::int64_t>(std::max(threads, 1)) * rows_a_unit * (p + 2) * 8 *
         (1 + function_stream::ring_a_worker * function_stream::run_units);
}

std::unique_ptr<row_stream> function_row_stream(std::int64_t rows, int p, bool has_offset, row_filler fill,
                                                int threads, std::string name)
{
  return std::make_unique<function_stream>(rows, p, has_offset, std::move(fill), threads, std::move(name));
}

std::unique_ptr<row_stream> memory_row_stream(const the_Data& data, const std::vector<double>& offset, int threads,
                                              std::string name)
{
  STUDY_CHECK(offset.empty() || offset.size() == static_cast<std::size_t>(data.n));
  return memory_row_stream(data, offset.empty() ? nullptr : offset.data(), threads, std::move(name));
}

std::unique_ptr<row_stream> memory_row_stream(const the_Data& data, const double* offset, int threads,
                                              std::string name)
{
  return std::make_unique<function_stream>(data, offset, threads, std::move(name));
}
