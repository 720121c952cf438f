// The test process's memory through the platform layer: its resident set
// now and the highest it has been.
#pragma once

#include <cstdint>

#include "yz/platform/process.h"

namespace yz::test {

// The resident set in KiB; 0 when the system does not tell it.
inline std::uint64_t ResidentKib() { return yz::plat::resident_memory_kib(); }

// The peak resident set in KiB since the process started; 0 where the
// system keeps none.
inline std::uint64_t PeakResidentKib() { return yz::plat::peak_resident_memory_kib(); }

}  // namespace yz::test
