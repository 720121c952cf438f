// The process id printed in each log line.
#pragma once

namespace yz::outside {

unsigned long CurrentProcessId() noexcept;

}  // namespace yz::outside
