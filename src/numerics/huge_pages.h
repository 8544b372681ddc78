#pragma once

#include <cstddef>

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with huge
// pages, when the range holds at least 64 MiB: a hint (no error matters), given before
// the range is first written, so that its first writes fault a 512th as often and it
// goes back to the system as quickly when freed. Smaller ranges are left as they are.
void prefer_huge_pages(void* data, std::size_t bytes);
