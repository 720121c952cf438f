// The test process's memory: its resident set now (through the platform
// layer) and the highest it has been (VmHWM of /proc/self/status, Linux).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "yz/platform/process.h"

namespace yz::test {

// The resident set in KiB; 0 when the system does not tell it.
inline std::uint64_t ResidentKib() { return yz::plat::resident_memory_kib(); }

// The peak resident set in KiB since the process started; 0 where the
// system keeps none.
inline std::uint64_t PeakResidentKib() {
#if defined(__linux__)
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      if (std::sscanf(line + 6, "%llu", &kib) != 1) kib = 0;
      break;
    }
  }
  std::fclose(f);
  return kib;
#else
  return 0;
#endif
}

}  // namespace yz::test
