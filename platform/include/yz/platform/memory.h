// Advice to the OS about blocks of memory.
#pragma once

#include <cstddef>

namespace yz::plat {

// The size of a large page where the OS has them (x86-64: 2 MiB).
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// Asks the OS to back the whole large pages inside [block, block + size)
// with large pages, so a table that grows into the block takes one fault a
// large page instead of one a small page.  Only advice: the contents and
// the block's owner do not change, and where the OS has no such advice
// nothing happens.  The block is any writable memory of the caller's
// (from the heap included).
void advise_large_pages(void* block, std::size_t size) noexcept;

}  // namespace yz::plat
