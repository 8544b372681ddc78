/*
 * Decompresses the chosen parts of a text source ahead of the pass that reads them. The worker
 * threads take slots in part order, fill a private mapping with no lock held, then publish it
 * under the mutex; open waits for that slot, takes its bytes away and gives their share of the
 * budget back, which lets the workers go on. A part no worker has begun is read straight from the
 * source, so the caller must open the parts in order, each once.
 */
#include "io/part_prefetch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include <sys/mman.h>

part_prefetch::mapped_bytes::~mapped_bytes()
{
  if (data_) munmap(data_, capacity_);
}

void part_prefetch::mapped_bytes::reserve(std::size_t capacity)
{
  if (capacity <= capacity_) return;
  // The new pages are mapped before the old ones are given up, so a failed mapping throws with the
  // bytes held so far still in place.
  void* pages = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  if (data_) {
    std::memcpy(pages, data_, size);
    munmap(data_, capacity_);
  }
  data_ = static_cast<char*>(pages);
  capacity_ = capacity;
}

part_prefetch::part_prefetch(const text_source& source, const std::vector<bool>& wanted, int threads,
                             std::uint64_t budget)
    : source_(source), budget_(budget), slots_(source.parts())
{
  bool any = false;
  for (std::size_t part = 0; part < source.parts(); ++part) {
    const std::uint64_t size = source.size_hint(part);
    // A size hint of 0 fails this test too: without a size there is nothing to count against the
    // budget.
    if (part < wanted.size() && wanted[part] && source.compressed(part) && size > 0 && size <= budget) {
      slots_[part].held = size;
      any = true;
    } else {
      slots_[part].now = state::streamed;
    }
  }
  if (!any) return;
  try {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads decompress ahead; with none, open reads every part itself.
  }
}

part_prefetch::~part_prefetch()
{
  {
    // The lock is released before the join below, since a worker needs it to store its result and
    // see stop_.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.store(true);
  changed_.notify_all();
  threads_.clear();  // joins them
}

void part_prefetch::work()
{
  std::unique_lock lock(mutex_);
  for (;;) {
    while (next_ < slots_.size() && slots_[next_].now != state::left) ++next_;
    if (stop_ || next_ == slots_.size()) return;
    slot& s = slots_[next_];
    // The budget waits for earlier parts to be read; a part alone may take it all.
    if (held_ > 0 && held_ + s.held > budget_) {
      changed_.wait(lock);
      continue;
    }
    const std::size_t part = next_++;
    s.now = state::taken;
    held_ += s.held;
    // The slot reference stays good without the lock, as slots_ is not resized after construction,
    // and the state taken keeps other workers off it.
    lock.unlock();
    auto bytes = std::make_shared<mapped_bytes>();
    std::exception_ptr failure;
    try {
      const read_function read = source_.open(part);
      bytes->reserve(static_cast<std::size_t>(s.held) + 1);  // one more: the end is seen without growing
      for (;;) {
        // The hint may be too low, so a full buffer doubles; the budget still counts the hint, the
        // same amount that open takes off.
        if (bytes->size == bytes->capacity()) bytes->reserve(bytes->capacity() * 2);
        const std::size_t got =
            read(bytes->data() + bytes->size, std::min<std::size_t>(bytes->capacity() - bytes->size, 4 << 20));
        if (got == 0 || stopping_.load(std::memory_order_relaxed)) break;
        bytes->size += got;
      }
    } catch (...) {
      failure = std::current_exception();
      bytes.reset();
    }
    lock.lock();
    s.bytes = std::move(bytes);
    s.failure = failure;
    s.now = failure ? state::failed : state::done;
    changed_.notify_all();
  }
}

read_function part_prefetch::open(std::size_t part)
{
  std::unique_lock lock(mutex_);
  slot& s = slots_[part];
  if (s.now == state::left || threads_.empty()) s.now = state::streamed;  // no thread has begun it: read it here
  if (s.now == state::streamed) {
    lock.unlock();
    return source_.open(part);
  }
  changed_.wait(lock, [&] { return s.now == state::done || s.now == state::failed; });
  // Its bytes now belong to the pass: the threads may go on to later parts.
  held_ -= s.held;
  std::shared_ptr<mapped_bytes> bytes = std::move(s.bytes);
  const std::exception_ptr failure = s.failure;
  s.now = state::streamed;
  lock.unlock();
  changed_.notify_all();
  if (failure) std::rethrow_exception(failure);
  // The position is shared, so copies of the returned function go on from one place; the captured
  // bytes live as long as the last copy.
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, at](char* into, std::size_t size) {
    const std::size_t n = std::min(size, bytes->size - *at);
    std::memcpy(into, bytes->data() + *at, n);
    *at += n;
    return n;
  };
}
