// Processes.  Only what the code above needs so far: the id of the calling
// process, as log lines print it.
#pragma once

#include <cstdint>

namespace yz::plat {

// The OS process id (GetCurrentProcessId / getpid).
uint32_t current_process_id() noexcept;

}  // namespace yz::plat
