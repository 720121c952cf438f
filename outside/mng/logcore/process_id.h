// The process and thread ids printed in each log line.
#pragma once

namespace yz::outside {

unsigned long CurrentProcessId() noexcept;
// The OS id of the calling thread, as a debugger or `ps -L` shows it.
unsigned long CurrentThreadId() noexcept;

}  // namespace yz::outside
