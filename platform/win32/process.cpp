#include <yz/platform/process.h>

#include <windows.h>

namespace yz::plat {

uint32_t current_process_id() noexcept { return static_cast<uint32_t>(::GetCurrentProcessId()); }

}  // namespace yz::plat
