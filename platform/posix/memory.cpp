#include "yz/platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace yz::plat {

void advise_large_pages(void* block, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
  // Only whole large pages: advice on part of one would split the mapping
  // for nothing.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  const std::uintptr_t end = (start + size) & ~(kLargePageBytes - 1);
  if (block == nullptr || end <= first) return;
  // A refusal (a kernel without transparent large pages) leaves the block as it was.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace yz::plat
