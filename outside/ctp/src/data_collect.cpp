// The terminal-information collector: a text of ours naming the stand-in,
// the system and the process.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ctp/data_collect.h"
#include "ctp/test_control.h"
#include "yz/platform/process.h"

namespace {

// Builds the terminal text "YZSIM@<system>@PID=<pid>@VER=1.0" into a caller buffer. A test can set
// a nonzero forced result, which is then returned instead of the text.
std::atomic<int> forced_result{0};

}  // namespace

extern "C" {

int YZ_CDECL CTP_GetSystemInfo(char* buffer, int* length) {
  if (!buffer || !length) return -1;
  if (const int forced = forced_result.load()) return forced;
  char text[274];
  const int n = std::snprintf(text, sizeof text, "YZSIM@%s@PID=%lu@VER=1.0", yz::plat::system_name(),
                              static_cast<unsigned long>(yz::plat::current_process_id()));
  if (n <= 0 || n > 273) return -1;
  // When the buffer is too small, *length is set to the needed count: 10 given for a 30-character
  // text returns -2 with *length 30. The terminator is written only when room remains after the
  // text.
  if (*length < n) {
    *length = n;
    return -2;
  }
  std::memcpy(buffer, text, static_cast<std::size_t>(n));
  if (*length > n) buffer[n] = '\0';
  *length = n;
  return 0;
}

void YZ_CDECL YZCTP_TestSetSystemInfoResult(int result) { forced_result.store(result); }

}  // extern "C"
