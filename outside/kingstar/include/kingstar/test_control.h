// Control of the Kingstar stand-in library for tests.  No gateway includes it.
//
// Every call of every trader object of the process is recorded in memory
// (never written anywhere): its slot, a copy of its structure, its request
// id and its result, in call order, also when it could not be sent.  The
// record keeps the latest 50000 calls; passwords in a recorded structure are
// masked with '*'.
#pragma once

#include "kingstar/trader_api.h"

struct KSFT_CallRecord {
  int slot;        // the trader's virtual slot (trader_api.h)
  int request_id;  // 0 for calls without one
  int result;      // what the call returned (0 for calls returning nothing)
  int size;        // bytes of data used
  char data[1080];  // the structure as given; for slot 4 and 5 the address
};

extern "C" {
// Calls recorded so far.
KSFT_TRADER_API int YZ_CDECL KSFT_TestCallCount(void);
// Copies record index (0-based); 0, or -1 when there is none.
KSFT_TRADER_API int YZ_CDECL KSFT_TestCallAt(int index, KSFT_CallRecord* out);
KSFT_TRADER_API void YZ_CDECL KSFT_TestClearCalls(void);
// The next n CreateFtdcTraderApi calls return null.
KSFT_TRADER_API void YZ_CDECL KSFT_TestFailNextCreates(int n);
// Timing of the objects Init starts from now on (ms; 0 keeps a value): the
// wait before the next front is tried after a loss, the idle time before a
// heartbeat, the silence before OnHeartBeatWarning and the silence that
// counts as a loss.
KSFT_TRADER_API void YZ_CDECL KSFT_TestSetFrontTiming(int reconnect_ms, int heartbeat_ms,
                                                      int warning_ms, int timeout_ms);
// Calls api's receiver at a callback slot (0..111) on the library's
// callback thread, behind the callbacks already queued: with a copy of size
// bytes of data (cut to, or zero-filled up to, the slot's structure; null:
// no structure), info (null: none), request_id (the integer of slots 1 and
// 2) and is_last.  0, or -1 for a bad slot or an object not started.
KSFT_TRADER_API int YZ_CDECL KSFT_TestInjectCallback(KingstarAPI::CThostFtdcTraderApi* api, int slot,
                                                     const void* data, int size,
                                                     const KingstarAPI::CThostFtdcRspInfoField* info,
                                                     int request_id, int is_last);
}
