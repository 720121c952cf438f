#include <yz/platform/process.h>

#include <unistd.h>

namespace yz::plat {

uint32_t current_process_id() noexcept { return static_cast<uint32_t>(::getpid()); }

}  // namespace yz::plat
