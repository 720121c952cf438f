/*
 * Hands the platform layer's process and thread ids to the log line headers.
 */
#include "process_id.h"

#include <yz/platform/process.h>
#include <yz/platform/thread.h>

namespace yz::outside {

unsigned long CurrentProcessId() noexcept { return yz::plat::current_process_id(); }

unsigned long CurrentThreadId() noexcept { return yz::plat::current_thread_id(); }

}  // namespace yz::outside
