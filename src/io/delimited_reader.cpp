#include "io/delimited_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include "io/row_pass.h"
#include "numerics/check.h"

namespace {

constexpr std::size_t page_table_span = std::size_t{2} << 20;  // the memory one page-table page maps

// Asks the kernel to map the pages of [first, last) before they are first written, so
// that many threads take the page faults instead of the one that grows the data set.
// Only a hint: the pages' contents do not change.
void prefault(const void* first, const void* last)
{
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(first) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(last) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)first;
  (void)last;
#endif
}

}  // namespace

data_set_sink::data_set_sink(const read_plan& plan, int threads, std::string name, std::uint64_t memory_limit)
    : p_(static_cast<std::size_t>(plan.p)), threads_(threads), name_(std::move(name)), memory_limit_(memory_limit),
      most_rows_(memory_limit ? static_cast<std::size_t>(memory_limit / (sizeof(double) * (plan.p + 1)))
                              : std::numeric_limits<std::size_t>::max())
{
  // The arrays are reserved once from the sample's mean row length with a margin
  // (pages reserved but never written cost no memory), and grown only when that falls
  // short.
  const std::uint64_t header = plan.parts.empty() ? 0 : plan.parts[0].data_offset;
  const double estimate =
      static_cast<double>(plan.size_hint > header ? plan.size_hint - header : 0) / plan.bytes_per_row * 1.05 + 64;
  // No more than a data set holds.
  const double most = static_cast<double>(std::numeric_limits<std::int32_t>::max()) / std::max(plan.p, 1);
  auto rows = static_cast<std::size_t>(std::min(estimate, most));
  const bool size_exact = plan.size_bound && *plan.size_bound == plan.size_hint;
  if (memory_limit_) {
    if (!size_exact) rows = static_cast<std::size_t>(most);
    rows = std::min(rows, most_rows_);
  }
  y_.reserve(rows);
  x_.reserve(rows * p_);
}

row_sink::tasks data_set_sink::open_block(const row_block& block)
{
  const std::int64_t rows = block.first_row + block.rows;
  // A data set in memory is indexed by int: its rows, and its predictors' values.
  if (rows > std::numeric_limits<std::int32_t>::max() ||
      rows * static_cast<std::int64_t>(p_) > std::numeric_limits<std::int32_t>::max())
    throw data_file_error(name_ + ": more rows than a data set in memory holds (" + std::to_string(rows) +
                          " rows or more of " + std::to_string(p_) + " values; at most " +
                          std::to_string(std::numeric_limits<std::int32_t>::max()) + " values and as many rows)");
  const auto end = static_cast<std::size_t>(rows);
  if (end > y_.capacity()) {
    std::size_t grown = std::max(end, y_.capacity() + y_.capacity() / 2);
    // While they move, the old arrays and the new ones are held together.
    if (memory_limit_) grown = std::min(grown, most_rows_ > y_.capacity() ? most_rows_ - y_.capacity() : 0);
    if (grown < end) throw memory_limit_reached(name_, block.first_row, memory_limit_);
    y_.reserve(grown);
    x_.reserve(grown * p_);
  }
  room_made_.store(false, std::memory_order_relaxed);
  ahead_.clear();
  if (threads_ > 1) {
    auto cut = [this](const double* array, std::size_t from, std::size_t to) {
      const char* at = reinterpret_cast<const char*>(array + from);
      const char* const last = reinterpret_cast<const char*>(array + to);
      while (at < last) {
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(at) & (page_table_span - 1);
        const char* const stop = std::min(last, at + (page_table_span - offset));
        ahead_.emplace_back(at, stop);
        at = stop;
      }
    };
    const std::size_t to = std::max(end, std::min(end + static_cast<std::size_t>(block.rows), y_.capacity()));
    cut(y_.data(), end, to);
    cut(x_.data(), end * p_, to * p_);
  }
  return {1 + ahead_.size(), block.pieces.size()};
}

void data_set_sink::run_task(const row_block& block, std::size_t task)
{
  if (task == 0) {
    const auto rows = static_cast<std::size_t>(block.first_row + block.rows);
    y_.resize(rows);
    x_.resize(rows * p_);
    room_made_.store(true, std::memory_order_release);
    room_made_.notify_all();
  } else if (task <= ahead_.size()) {
    prefault(ahead_[task - 1].first, ahead_[task - 1].second);
  } else {
    room_made_.wait(false, std::memory_order_acquire);
    auto row = static_cast<std::size_t>(block.first_row);
    const std::size_t piece = task - 1 - ahead_.size();
    for (std::size_t c = 0; c < piece; ++c) row += static_cast<std::size_t>(block.pieces[c].rows);
    const row_piece& rows = block.pieces[piece];
    const auto n = static_cast<std::size_t>(rows.rows);
    std::memcpy(y_.data() + row, rows.y, n * sizeof(double));
    if (p_) std::memcpy(x_.data() + row * p_, rows.x, n * p_ * sizeof(double));
  }
}

namespace {

delimited_data read_text(const text_source& source, const delimited_options& options)
{
  const read_plan plan = settle_read_plan(source, options);
  data_set_sink sink(plan, std::max(options.threads, 1), source.name(0), options.memory_limit);
  pass_options pass;
  pass.threads = options.threads;
  pass.response_check = options.response_check;
  pass.progress = options.progress;
  const pass_counts counts = read_rows(source, plan, sink, pass);

  delimited_data result;
  std::vector<double> x = sink.take_x();
  std::vector<double> y = sink.take_y();
  int p = plan.p;
  if (plan.offset) {
    // Rows of p values become rows of p-1 and the offsets: each row moves towards the
    // front, so in row order nothing is overwritten before it is read.
    const std::size_t width = static_cast<std::size_t>(p);
    const std::size_t rows = y.size();
    result.offset.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      result.offset[i] = x[i * width + width - 1];
      std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(i * width), width - 1,
                  x.begin() + static_cast<std::ptrdiff_t>(i * (width - 1)));
    }
    x.resize(rows * (width - 1));
    --p;
    result.offset_name = plan.names.back();
  }
  result.data = the_Data(p, std::move(x), std::move(y));
  result.dropped_rows = counts.dropped;
  result.response_name = plan.names[0];
  result.predictor_names.assign(plan.names.begin() + 1, plan.names.begin() + 1 + p);
  result.separator = plan.separator;
  result.header = plan.header;
  result.decimal = plan.decimal;
  result.trailing_separator = plan.trailing;
  result.notices = plan_notices(plan, source.name(0));
  return result;
}

}  // namespace

delimited_data read_delimited(const std::string& path, const delimited_options& options)
{
  return read_text(text_source::of_paths({path}), options);
}

delimited_data read_delimited(const text_source& source, const delimited_options& options)
{
  return read_text(source, options);
}

delimited_data parse_delimited(std::string_view text, const delimited_options& options, const std::string& name)
{
  return read_text(text_source::of_text(text, name), options);
}
