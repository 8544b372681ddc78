#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/text_source.h"

// Compressed parts decompressed ahead, whole, into memory, on threads of their own and
// in part order, while a pass reads an earlier part: the parts of a directory of .gz
// files are then decompressed at once on several threads. The bytes a part gives are
// those of reading it from its start, so nothing read from them changes.
class part_prefetch {
 public:
  // The parts of `source` that `wanted` marks and that are compressed, of a size hint
  // that is known and at most `budget` bytes, on `threads` threads; no more than
  // `budget` bytes are held decompressed at once (but for one part at a time).
  part_prefetch(const text_source& source, const std::vector<bool>& wanted, int threads, std::uint64_t budget);
  // Stops the threads, dropping what they made.
  ~part_prefetch();
  part_prefetch(const part_prefetch&) = delete;
  part_prefetch& operator=(const part_prefetch&) = delete;

  // The part from its start: from memory once a thread has decompressed it (waiting
  // for it, and throwing what the thread met, such as corrupt data), else read as
  // text_source::open reads it. Called in part order, each part once.
  read_function open(std::size_t part);

 private:
  enum class state { left, taken, done, failed, streamed };
  // A part's bytes in pages of their own, mapped and unmapped whole: freed, they go back
  // to the system at once, whatever the allocator's tuning keeps of freed blocks (a
  // program may keep blocks of hundreds of MB in each thread's heap for reuse).
  class mapped_bytes {
   public:
    mapped_bytes() = default;
    ~mapped_bytes();
    mapped_bytes(const mapped_bytes&) = delete;
    mapped_bytes& operator=(const mapped_bytes&) = delete;
    // Room for `capacity` bytes, the first `size` kept.
    void reserve(std::size_t capacity);
    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size = 0;

   private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
  };
  struct slot {
    state now = state::left;
    std::uint64_t held = 0;  // the bytes counted against the budget while it is taken or done
    std::shared_ptr<mapped_bytes> bytes;
    std::exception_ptr failure;
  };
  void work();

  const text_source& source_;
  const std::uint64_t budget_;
  std::vector<slot> slots_;         // per part; a part not decompressed ahead is streamed
  std::size_t next_ = 0;            // the first part no thread has taken or passed over
  std::uint64_t held_ = 0;          // bytes counted against the budget
  bool stop_ = false;
  std::atomic<bool> stopping_{false};  // stop_, read by a thread between its reads
  std::mutex mutex_;                // guards all of the above but source_, budget_ and stopping_
  std::condition_variable changed_;
  std::vector<std::jthread> threads_;
};
