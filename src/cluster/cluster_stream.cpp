#include "cluster/cluster_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>

#include "numerics/check.h"
#include "numerics/data.h"
#include "numerics/machine.h"

namespace {

constexpr std::int64_t to_the_end = std::numeric_limits<std::int64_t>::max();

// Values sent between processes, as bytes.
class bytes_out {
 public:
  void put(std::int64_t value) { append(&value, sizeof value); }
  void put(const double* values, std::size_t n) { append(values, n * sizeof(double)); }
  void put(const std::string& text)
  {
    put(static_cast<std::int64_t>(text.size()));
    append(text.data(), text.size());
  }
  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  void append(const void* from, std::size_t size) { bytes_.append(static_cast<const char*>(from), size); }
  std::string bytes_;
};

class bytes_in {
 public:
  explicit bytes_in(std::string_view bytes) : bytes_(bytes) {}
  std::int64_t integer()
  {
    std::int64_t value = 0;
    take(&value, sizeof value);
    return value;
  }
  void doubles(double* into, std::size_t n) { take(into, n * sizeof(double)); }
  std::string text()
  {
    const auto size = static_cast<std::size_t>(integer());
    STUDY_CHECK(size <= bytes_.size());
    std::string value(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return value;
  }
  bool done() const { return bytes_.empty(); }

 private:
  void take(void* into, std::size_t size)
  {
    STUDY_CHECK(size <= bytes_.size());
    if (size == 0) return;  // `into` may be an empty vector's null data
    std::memcpy(into, bytes_.data(), size);
    bytes_.remove_prefix(size);
  }
  std::string_view bytes_;
};

// Rows of a unit, some or all: a fragment as sent, or a boundary unit put together.
struct sent_rows {
  std::int64_t first_row = 0;
  the_Data rows{0, 0};
  std::vector<double> offset;
};

void put_rows(bytes_out& out, std::int64_t first_row, const the_Data& rows, const std::vector<double>& offset)
{
  out.put(first_row);
  out.put(rows.n);
  out.put(static_cast<std::int64_t>(offset.size()));
  out.put(rows.y.data(), rows.y.size());
  out.put(rows.X.entries.data(), rows.X.entries.size());
  out.put(offset.data(), offset.size());
}

sent_rows take_rows(bytes_in& in, int p)
{
  sent_rows r;
  r.first_row = in.integer();
  const auto n = static_cast<int>(in.integer());
  r.offset.resize(static_cast<std::size_t>(in.integer()));
  r.rows = the_Data(n, p);
  in.doubles(r.rows.y.data(), r.rows.y.size());
  in.doubles(r.rows.X.entries.data(), r.rows.X.entries.size());
  in.doubles(r.offset.data(), r.offset.size());
  return r;
}

// A pass's work with its folds kept, in row order, as bytes to send: the units' first
// rows, rows and partials.
class kept_folds final : public pass_work {
 public:
  explicit kept_folds(pass_work& work) : work_(work) {}
  void start(int workers) override { work_.start(workers); }
  void map(const row_unit& unit, std::vector<double>& partial) override { work_.map(unit, partial); }
  void fold(std::int64_t first_row, std::int64_t rows, const std::vector<double>& partial) override
  {
    out_.put(first_row);
    out_.put(rows);
    out_.put(static_cast<std::int64_t>(partial.size()));
    out_.put(partial.data(), partial.size());
  }
  const std::string& bytes() const { return out_.bytes(); }

 private:
  pass_work& work_;
  bytes_out out_;
};

// A sink that only lets the pass count.
class no_tasks final : public row_sink {
 public:
  tasks open_block(const row_block&) override { return {}; }
  void run_task(const row_block&, std::size_t) override {}
};

// The counts of every rank's counting pass.
struct rank_count {
  std::string failure;
  std::int64_t rows = 0;
  std::int64_t dropped = 0;
  std::vector<std::int64_t> lines;  // per part
};

}  // namespace

// The fragments a pass of this process's share handed over, sent as they come.
struct cluster_row_stream::fragments {
  std::mutex mutex;
  std::vector<std::string> sent;
};

std::vector<std::vector<block_run>> split_blocks(const read_plan& plan, const std::vector<std::uint64_t>& part_bytes,
                                                 int ranks)
{
  STUDY_CHECK(ranks >= 1 && part_bytes.size() == plan.parts.size() && plan.block_bytes > 0);
  const std::uint64_t range_bytes = plan.block_bytes;
  const std::size_t parts = plan.parts.size();
  std::vector<std::vector<block_run>> runs(static_cast<std::size_t>(ranks), std::vector<block_run>(parts, {0, -1, 0}));
  const auto data_bytes = [&](std::size_t part) {
    const std::uint64_t start = plan.parts[part].data_offset;
    return plan.parts[part].empty || part_bytes[part] <= start ? 0 : part_bytes[part] - start;
  };
  std::uint64_t total = 0;
  for (std::size_t part = 0; part < parts; ++part) total += data_bytes(part);
  // The rank whose share holds the text's data byte `at`: the bytes cut into `ranks` equal runs.
  const auto rank_at = [&](std::uint64_t at) {
    if (total == 0) return std::size_t{0};
    const auto rank = static_cast<std::uint64_t>(static_cast<unsigned __int128>(at) * ranks / total);
    return static_cast<std::size_t>(std::min<std::uint64_t>(rank, static_cast<std::uint64_t>(ranks - 1)));
  };
  std::uint64_t before = 0;  // data bytes of the parts before
  for (std::size_t part = 0; part < parts; ++part) {
    if (plan.parts[part].empty) continue;
    const std::uint64_t start = plan.parts[part].data_offset;
    if (data_bytes(part) == 0) {  // a size not told: the part is the next rank's whole
      runs[rank_at(before)][part] = {0, to_the_end, 0};
      continue;
    }
    const std::int64_t first = block_of(start, range_bytes);
    const std::int64_t last = block_of(part_bytes[part] - 1, range_bytes);
    for (std::int64_t range = first; range <= last; ++range) {
      const std::uint64_t at = std::max(start, static_cast<std::uint64_t>(range) * range_bytes) - start;
      block_run& run = runs[rank_at(before + at)][part];
      if (run.last < run.first)
        run = {range, range, 0};
      else
        run.last = range;
    }
    // The part's first run begins at its data, its last reads it to its end.
    runs[rank_at(before)][part].first = 0;
    runs[rank_at(before + (std::max(start, static_cast<std::uint64_t>(last) * range_bytes) - start))][part].last =
        to_the_end;
    before += data_bytes(part);
  }
  return runs;
}

std::vector<std::uint64_t> part_bytes(const text_source& source)
{
  std::vector<std::uint64_t> bytes(source.parts());
  for (std::size_t part = 0; part < source.parts(); ++part) bytes[part] = source.size_hint(part);
  return bytes;
}

cluster_row_stream::cluster_row_stream(process_group& group, const text_source& source, const read_plan& plan,
                                       std::vector<block_run> blocks, int threads,
                                       const char* (*response_check)(double))
    : group_(group), p_(plan.offset ? plan.p - 1 : plan.p), blocks_(std::move(blocks)),
      fragments_(std::make_shared<fragments>())
{
  STUDY_CHECK(blocks_.size() == plan.parts.size());
  const int rank = group_.rank();
  const auto ranks = static_cast<std::size_t>(group_.size());

  // The counting pass: each rank's rows, rows dropped and lines per part.
  const auto count = [&] {
    rank_count mine;
    pass_options options;
    options.threads = threads;
    options.response_check = response_check;
    options.blocks = blocks_;
    // Where no row is dropped, the lines that are not blank are the rows: counted
    // without reading a value (a fault of one is met by the first pass that reads it).
    options.count_only = !plan.drop_missing && response_check == nullptr;
    no_tasks sink;
    try {
      const pass_counts counts = read_rows(source, plan, sink, options);
      mine = {"", counts.rows, counts.dropped, counts.lines};
    } catch (...) {
      mine.failure = failure_reason(std::current_exception());
    }
    return mine;
  };
  rank_count mine = count();
  bytes_out out;
  out.put(mine.failure);
  out.put(mine.rows);
  out.put(mine.dropped);
  for (std::size_t part = 0; part < plan.parts.size(); ++part)
    out.put(part < mine.lines.size() ? mine.lines[part] : 0);
  std::vector<rank_count> all(ranks);
  {
    const std::vector<std::string> gathered = group_.all_gather(out.bytes());
    for (std::size_t r = 0; r < ranks; ++r) {
      bytes_in in(gathered[r]);
      all[r].failure = in.text();
      all[r].rows = in.integer();
      all[r].dropped = in.integer();
      for (std::size_t part = 0; part < plan.parts.size(); ++part) all[r].lines.push_back(in.integer());
    }
  }
  // The line each run begins at: its part's first data line and the lines of the runs
  // before it in that part, all counted whole when no rank before failed.
  for (std::size_t part = 0; part < plan.parts.size(); ++part) {
    block_run& run = blocks_[part];
    const std::uint64_t run_start = static_cast<std::uint64_t>(run.first) * plan.block_bytes;
    if (run.last < run.first || run_start <= plan.parts[part].data_offset) continue;
    run.first_line = plan.parts[part].data_line;
    for (int r = 0; r < rank; ++r) run.first_line += all[static_cast<std::size_t>(r)].lines[part];
  }
  const auto failed =
      std::find_if(all.begin(), all.end(), [](const rank_count& c) { return !c.failure.empty(); });
  if (failed != all.end()) {
    // The rank that failed first reads its run again, its lines numbered now, for the
    // fault's line.
    std::string failure;
    if (failed - all.begin() == rank) {
      failure = count().failure;
      if (failure.empty()) failure = mine.failure;
    }
    agree_on_failure(group_, failure);
  }

  starts_.assign(ranks + 1, 0);
  for (std::size_t r = 0; r < ranks; ++r) {
    starts_[r + 1] = starts_[r] + all[r].rows;
    dropped_ += all[r].dropped;
  }
  rows_ = starts_[ranks];
  first_row_ = starts_[static_cast<std::size_t>(rank)];
  own_rows_ = mine.rows;
  if (rows_ == 0) {
    // No rows anywhere: the fault a pass of the whole text names, when it is one.
    no_tasks sink;
    read_rows(source, plan, sink, pass_options{});
  }

  // Where the share begins and ends in the bytes of all parts, as a pass tells them.
  const std::vector<std::uint64_t> sizes = part_bytes(source);
  std::uint64_t before = 0;
  share_from_ = share_to_ = 0;
  bool begun = false;
  for (std::size_t part = 0; part < plan.parts.size(); ++part) {
    const block_run& run = blocks_[part];
    if (run.last >= run.first) {
      const auto range_bytes = [&](std::int64_t r) { return static_cast<std::uint64_t>(r) * plan.block_bytes; };
      const std::uint64_t first = std::max(range_bytes(run.first), plan.parts[part].data_offset);
      const std::uint64_t last = run.last == to_the_end ? sizes[part] : std::min(range_bytes(run.last + 1), sizes[part]);
      if (!begun) share_from_ = before + first;
      begun = true;
      share_to_ = std::max(share_from_, before + last);
    }
    before += sizes[part];
  }

  text_share share;
  share.blocks = blocks_;
  share.first_row = first_row_;
  share.ends_data = first_row_ + own_rows_ == rows_;
  share.rows = own_rows_;
  share.dropped = mine.dropped;
  share.fragment = [kept = fragments_](std::int64_t first_row, const the_Data& rows,
                                       const std::vector<double>& offset) {
    bytes_out piece;
    put_rows(piece, first_row, rows, offset);
    std::lock_guard lock(kept->mutex);
    kept->sent.push_back(piece.bytes());
  };
  share_ = text_share_stream(source, plan, threads, response_check, std::move(share));
}

std::int64_t cluster_row_stream::pass_bytes() const
{
  // Besides the share's pass: two fragments sent, and every rank's as they come.
  return share_->pass_bytes() + std::int64_t{2} * (group_.size() + 1) * rows_a_unit * (p_ + 2) * 8;
}

std::vector<double> cluster_row_stream::gather(std::vector<double> mine) const
{
  bytes_out out;
  out.put(mine.data(), mine.size());
  const std::vector<std::string> all = group_.all_gather(out.bytes());
  std::vector<double> joined;
  for (const std::string& bytes : all) {
    const std::size_t at = joined.size();
    joined.resize(at + bytes.size() / sizeof(double));
    if (!bytes.empty()) std::memcpy(joined.data() + at, bytes.data(), bytes.size());
  }
  return joined;
}

stream_counts cluster_row_stream::run_pass(pass_work& work, int pass, const std::string& pass_name)
{
  const int rank = group_.rank();
  // The bytes read of this rank's share, of its whole.
  if (const pass_observer& told = observer())
    share_->observe([this, &told, pass](int, const std::string& n, std::uint64_t read, std::uint64_t) {
      told(pass, n, std::clamp(read, share_from_, share_to_) - share_from_, share_to_ - share_from_);
    });
  else
    share_->observe(nullptr);

  // This rank's units, its fragments sent with the news that it read them.
  kept_folds kept(work);
  fragments_->sent.clear();
  std::string failure;
  try {
    share_->pass(kept, pass_name);
  } catch (...) {
    failure = failure_reason(std::current_exception());
  }
  bytes_out out;
  out.put(failure);
  out.put(static_cast<std::int64_t>(fragments_->sent.size()));
  for (const std::string& piece : fragments_->sent) out.put(piece);
  fragments_->sent.clear();
  const std::vector<std::string> sent = group_.all_gather(out.bytes());
  std::vector<sent_rows> pieces;  // in row order
  for (std::size_t r = 0; r < sent.size(); ++r) {
    bytes_in in(sent[r]);
    const std::string reason = in.text();
    if (!reason.empty()) throw process_failure(static_cast<int>(r), reason);
    for (std::int64_t n = in.integer(); n > 0; --n) {
      const std::string piece = in.text();
      bytes_in rows(piece);
      pieces.push_back(take_rows(rows, p_));
    }
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const sent_rows& a, const sent_rows& b) { return a.first_row < b.first_row; });

  // The units of fragments, each mapped by the rank that holds its first row: after its
  // own units, which all begin before it.
  std::vector<double> partial;
  for (std::size_t at = 0; at < pieces.size();) {
    const std::int64_t unit = unit_of(pieces[at].first_row);
    std::size_t end = at;
    int n = 0;
    for (; end < pieces.size() && unit_of(pieces[end].first_row) == unit; ++end) n += pieces[end].rows.n;
    const std::int64_t first = unit_start(unit);
    STUDY_CHECK(pieces[at].first_row == first && n == std::min<std::int64_t>(rows_a_unit, rows_ - first));
    const auto owner = std::upper_bound(starts_.begin(), starts_.end(), first) - starts_.begin() - 1;
    if (owner == rank) {
      sent_rows whole{first, the_Data(n, p_), {}};
      int filled = 0;
      for (std::size_t f = at; f < end; ++f) {
        const the_Data& rows = pieces[f].rows;
        std::copy(rows.y.begin(), rows.y.end(), whole.rows.y.begin() + filled);
        std::copy(rows.X.entries.begin(), rows.X.entries.end(),
                  whole.rows.X.entries.begin() + static_cast<std::ptrdiff_t>(filled) * p_);
        whole.offset.insert(whole.offset.end(), pieces[f].offset.begin(), pieces[f].offset.end());
        filled += rows.n;
      }
      partial.clear();
      work.map({first, &whole.rows, whole.offset.empty() ? nullptr : whole.offset.data(), 0}, partial);
      kept.fold(first, n, partial);
    }
    at = end;
  }

  // Every unit's partial, folded in row order on every rank.
  const std::vector<std::string> folds = group_.all_gather(kept.bytes());
  std::int64_t next = 0;
  for (const std::string& bytes : folds) {
    bytes_in in(bytes);
    while (!in.done()) {
      const std::int64_t first_row = in.integer();
      const std::int64_t rows = in.integer();
      partial.resize(static_cast<std::size_t>(in.integer()));
      in.doubles(partial.data(), partial.size());
      STUDY_CHECK(first_row == next);
      work.fold(first_row, rows, partial);
      next = first_row + rows;
    }
  }
  STUDY_CHECK(next == rows_);
  return {rows_, dropped_};
}
