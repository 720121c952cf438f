// WinDataCollect: the terminal-information collector.
//
// CTP_GetSystemInfo writes a terminal text of ours (GBK, no terminator
// counted) into buffer and its length into *length.  *length holds the
// buffer's size on entry; the text is at most 273 bytes.  Result 0 on
// success; otherwise non-zero and nothing written: -1 for a null argument,
// -2 for a buffer smaller than the text (*length then holds the size
// needed), or the failure a test set with YZCTP_TestSetSystemInfoResult.
#pragma once

#include <yz/platform/export.h>

#ifdef YZCTP_COLLECT_BUILDING
#  define YZCTP_COLLECT_API YZ_DLL_EXPORT
#else
#  define YZCTP_COLLECT_API YZ_DLL_IMPORT
#endif

extern "C" {
YZCTP_COLLECT_API int YZ_CDECL CTP_GetSystemInfo(char* buffer, int* length);
}
