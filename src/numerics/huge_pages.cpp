/*
 * Passes a paging hint to the kernel and ignores the result.
 */
#include "numerics/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void prefer_huge_pages(void* data, std::size_t bytes)
{
  constexpr std::size_t large = std::size_t{64} << 20;
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  if (bytes < large) return;
  // Rounds inwards, so that memory outside the range is not advised: 3 MiB moves up to 4.
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge_page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
