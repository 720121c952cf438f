#include "yz/platform/utc.h"

#include <windows.h>

namespace yz::plat {

std::int64_t utc_offset_seconds() noexcept {
  // The difference between the local and the UTC system time taken together;
  // whole minutes, so the few milliseconds between the two reads drop out.
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  FILETIME fu{}, fl{};
  if (!SystemTimeToFileTime(&utc, &fu) || !SystemTimeToFileTime(&local, &fl)) return 0;
  ULARGE_INTEGER a, b;
  a.LowPart = fu.dwLowDateTime;
  a.HighPart = fu.dwHighDateTime;
  b.LowPart = fl.dwLowDateTime;
  b.HighPart = fl.dwHighDateTime;
  const std::int64_t diff100ns = static_cast<std::int64_t>(b.QuadPart - a.QuadPart);
  const std::int64_t minutes = (diff100ns / 10'000'000 + (diff100ns >= 0 ? 30 : -30)) / 60;
  return minutes * 60;
}

}  // namespace yz::plat
