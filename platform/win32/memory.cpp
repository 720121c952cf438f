#include "yz/platform/memory.h"

namespace yz::plat {

// Large pages on Windows need the lock-pages privilege and memory of their
// own (VirtualAlloc with MEM_LARGE_PAGES), never a heap block: no advice.
void advise_large_pages(void*, std::size_t) noexcept {}

}  // namespace yz::plat
