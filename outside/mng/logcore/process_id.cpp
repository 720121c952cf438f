#include "process_id.h"

#include <yz/platform/process.h>

namespace yz::outside {

unsigned long CurrentProcessId() noexcept { return yz::plat::current_process_id(); }

}  // namespace yz::outside
