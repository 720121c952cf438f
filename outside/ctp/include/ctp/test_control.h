// Control of the CTP stand-in libraries for tests.  No gateway includes it.
//
// Every request any trader interface of the process makes is recorded in
// memory (never written anywhere): the operation's name, a copy of its
// structure and its request id, in call order, also when the request could
// not be sent.  The record is shared by every interface of the process and
// keeps the latest 50000 requests.  It keeps no secret: an authentication
// code or a password in a recorded structure is replaced by its digest
// (YZCTP_TestDigest), so a test can tell which text was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ctp/data_collect.h"
#include "ctp/trader_api.h"

// Room for a digest text with its NUL.
inline constexpr std::size_t YZCTP_kDigestSize = 17;
// The digest a record keeps of a secret text: the 64-bit FNV-1a hash of its
// bytes as 16 lower-case hexadecimal digits and a NUL.
inline void YZCTP_TestDigest(const char* text, std::size_t n, char (&out)[YZCTP_kDigestSize]) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 1099511628211ull;
  }
  for (int i = 15; i >= 0; --i, h >>= 4) out[i] = "0123456789abcdef"[h & 15];
  out[16] = '\0';
}
inline std::string YZCTP_TestDigest(std::string_view text) {
  char out[YZCTP_kDigestSize];
  YZCTP_TestDigest(text.data(), text.size(), out);
  return out;
}

struct YZCTP_RequestRecord {
  char operation[48];  // "ReqOrderInsert", "RegisterUserSystemInfo" ...
  int code;            // the request's code (trader_lists.h)
  int request_id;      // 0 for RegisterUserSystemInfo
  int result;          // what the call returned
  int size;            // bytes of data used
  char data[8192];     // the structure as given
};

extern "C" {
// Requests recorded so far.
YZCTP_TRADER_API int YZ_CDECL YZCTP_TestRequestCount(void);
// Copies record index (0-based); 0, or -1 when there is none.
YZCTP_TRADER_API int YZ_CDECL YZCTP_TestRequestAt(int index, YZCTP_RequestRecord* out);
YZCTP_TRADER_API void YZ_CDECL YZCTP_TestClearRequests(void);
// The next n CreateFtdcTraderApi calls return null.
YZCTP_TRADER_API void YZ_CDECL YZCTP_TestFailNextCreates(int n);
// Threads waiting inside Join on any trader interface of the process.
YZCTP_TRADER_API int YZ_CDECL YZCTP_TestJoinWaiters(void);
// Timing of the interfaces Init starts from now on (ms; 0 keeps a value):
// the wait before the next front is tried after a loss, the idle time
// before a heartbeat, the silence before OnHeartBeatWarning and the silence
// that counts as a loss.
YZCTP_TRADER_API void YZ_CDECL YZCTP_TestSetFrontTiming(int reconnect_ms, int heartbeat_ms,
                                                        int warning_ms, int timeout_ms);
// The next CTP_GetSystemInfo calls return result (0 returns to normal).
YZCTP_COLLECT_API void YZ_CDECL YZCTP_TestSetSystemInfoResult(int result);
}
