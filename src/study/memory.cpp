#include "study/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "estimators/method_table.h"
#include "io/row_stream.h"
#include "numerics/machine.h"
#include "study/replication_engine.h"

long long training_set_bytes(int train, int p, const std::vector<std::string>& methods)
{
  return 8LL * training_capacity(train, methods) * (p + 1);
}

long long thread_bytes(int rows, int train, int p, int k, const std::vector<std::string>& methods,
                       model_kind family, bool by_class)
{
  const long long training_set = training_set_bytes(train, p, methods);
  long long scratch = 0;
  bool copies = false;  // a method that overwrites its data set, before another, fits a copy
  for (std::size_t m = 0; m < methods.size(); ++m) {
    const method_row& row = method_named(methods[m]);
    const bool as_class = (by_class && row.in_study) || !row.stream_bytes;
    const long long fit = as_class ? scratch_bytes_of(row, family, train, p, k)
                                   : row.stream_bytes(p, k, train, 1) + function_stream_pass_bytes(p, 1);
    scratch = std::max<long long>(scratch, fit);
    copies = copies || (as_class && row.overwrites_data && m + 1 < methods.size());
  }
  return training_set + (copies ? training_set : 0) + scratch + 4LL * rows;  // and the split
}

int threads_that_fit(int requested, int rows, int train, int p, int k, const std::vector<std::string>& methods,
                     long long available_bytes, model_kind family, bool by_class)
{
  if (available_bytes < 0) return requested;
  const long long fit = std::max(1LL, available_bytes / thread_bytes(rows, train, p, k, methods, family, by_class));
  return static_cast<int>(std::min<long long>(requested, fit));
}

long long usable_memory(std::optional<long long> limit)
{
  const long long system = available_memory();
  if (!limit) return system;
  return system < 0 ? *limit : std::min(system, *limit);
}

void reuse_freed_memory()
{
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

namespace {

// Extends the heap by about `bytes` in pieces below the mmap threshold, asks for huge
// pages on each piece and frees the pieces, which join the heap's top: later arrays
// are carved from that range. Nothing is written, so nothing is committed yet; when
// the heap cannot grow, the reservation stops where it is.
void reserve_heap_in_huge_pages(long long bytes)
{
  constexpr std::size_t piece = std::size_t{128} << 20;
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  // The top must stay when the pieces are freed: no trimming at all.
  mallopt(M_TRIM_THRESHOLD, -1);
  std::vector<void*> pieces;
  for (long long left = bytes; left > 0; left -= static_cast<long long>(piece)) {
    void* block = std::malloc(piece);
    if (!block) break;
    pieces.push_back(block);
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + piece) & ~(huge_page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // only a hint: no error matters
  }
  for (void* block : pieces) std::free(block);
}

}  // namespace

void share_one_heap_for_large_arrays(long long training_set_bytes, long long run_bytes)
{
  if (training_set_bytes < (32LL << 20)) return;
  mallopt(M_ARENA_MAX, 1);
  reserve_heap_in_huge_pages(run_bytes);
}
