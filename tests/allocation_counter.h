#pragma once

#include <cstddef>
#include <cstdint>

// Counts what the calling thread allocates with operator new while a counter lives:
// the bytes held at the most beyond what was held when it started. The replacement
// operators are defined once, in allocation_counter.cpp of the test program.
class allocation_counter {
 public:
  allocation_counter();
  ~allocation_counter();
  allocation_counter(const allocation_counter&) = delete;
  allocation_counter& operator=(const allocation_counter&) = delete;

  std::int64_t peak_bytes() const { return peak_; }

  // Called by the replacement operators.
  static void allocated(std::size_t bytes);
  static void freed(std::size_t bytes);

 private:
  std::int64_t held_ = 0;
  std::int64_t peak_ = 0;
  allocation_counter* outer_;
};
