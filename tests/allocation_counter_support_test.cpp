// The replacement of the global allocation operators behind allocation_counter: each
// block carries its size in front of it, so that a counter on the allocating thread
// can follow what is held. Blocks freed on another thread, or while no counter runs,
// are simply released.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "allocation_counter.h"

namespace {

thread_local allocation_counter* current = nullptr;

// Room in front of a block for its size, keeping the block aligned as malloc aligns.
constexpr std::size_t header = 16;

void* allocate(std::size_t bytes)
{
  void* block = std::malloc(bytes + header);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = bytes;
  allocation_counter::allocated(bytes);
  return static_cast<char*>(block) + header;
}

void release(void* pointer)
{
  if (!pointer) return;
  void* block = static_cast<char*>(pointer) - header;
  allocation_counter::freed(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

allocation_counter::allocation_counter() : outer_(current) { current = this; }
allocation_counter::~allocation_counter() { current = outer_; }

void allocation_counter::allocated(std::size_t bytes)
{
  if (!current) return;
  current->held_ += static_cast<std::int64_t>(bytes);
  if (current->held_ > current->peak_) current->peak_ = current->held_;
}

void allocation_counter::freed(std::size_t bytes)
{
  if (current) current->held_ -= static_cast<std::int64_t>(bytes);
}

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
  try {
    return allocate(bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return operator new(bytes, tag); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

TEST(AllocationCounter, FollowsThePeakOfWhatTheThreadHolds)
{
  allocation_counter counter;
  {
    std::vector<double> a(1000);
    std::vector<double> b(500);
  }
  std::vector<char> c(100);
  EXPECT_EQ(counter.peak_bytes(), 12000);
}
