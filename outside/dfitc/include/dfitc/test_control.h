// Control of the DFITC stand-in library for tests.  No gateway includes it.
//
// Every request any trader interface of the process makes is recorded in
// memory (never written anywhere): its slot, kind, structure and result, in
// call order, also when it was refused.  The record keeps the latest 50000;
// passwords in a recorded structure are masked with '*'.
#pragma once

#include "dfitc/trader_api.h"

struct YZDFITC_RequestRecord {
  int slot;         // the operation's slot (1 Init, 2 SubscribePrivateTopic, 3-51 requests)
  int kind;         // the request kind; 0 for slots 1 and 2
  int result;       // what the call returned
  int value;        // slot 2: its argument
  int size;         // bytes of data used
  char data[1072];  // the structure as given (slot 1: the front list text)
};

// Thread modes: every callback on the delivery thread, or spread over
// several threads (one request's answers on one).
#define YZDFITC_THREADS_ONE 0
#define YZDFITC_THREADS_SPREAD 1

extern "C" {
YZDFITC_TRADER_API int YZ_CDECL YZDFITC_TestRequestCount(void);
// Copies record index (0-based); 0, or -1 when there is none.
YZDFITC_TRADER_API int YZ_CDECL YZDFITC_TestRequestAt(int index, YZDFITC_RequestRecord* out);
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestClearRequests(void);
// The next n factory calls return null.
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestFailNextCreates(int n);
// The next n Init calls return code and start nothing.
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestFailNextStarts(int n, int code);
// The next n requests of any interface return code and send nothing.
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestRefuseNext(int n, int code);
// The next answer of kind carries error information with this error number
// instead of the broker's answer; unterminated fills the error text to the
// end of its field without a terminator, 1 with 'E', 2 with GBK
// double-byte characters.  kind 0 clears it.
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestErrorFor(int kind, int number, int unterminated);
// Rows per page of the paged option queries (1 or more; 50 at first).
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestSetPageSize(int rows);
// 1: the paged order and trade queries report every row at the position
// asked for, so the position never advances (0 back to normal).
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestStallPosition(int on);
// Thread mode of the interfaces Init starts from now on.
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestSetThreadMode(int mode);
// Timing of the interfaces Init starts from now on (ms; 0 keeps a value).
YZDFITC_TRADER_API void YZ_CDECL YZDFITC_TestSetFrontTiming(int reconnect_ms, int heartbeat_ms,
                                                            int timeout_ms);
// What the last factory call and the last Init were given (GBK, cut to size);
// the length of the whole text.
YZDFITC_TRADER_API int YZ_CDECL YZDFITC_TestLastFolders(char* log_folder, char* flow_folder, int size);
YZDFITC_TRADER_API int YZ_CDECL YZDFITC_TestLastFronts(char* fronts, int size);
// Slot-2 calls seen so far and the last value.
YZDFITC_TRADER_API int YZ_CDECL YZDFITC_TestSlot2Calls(int* last_value);
}
