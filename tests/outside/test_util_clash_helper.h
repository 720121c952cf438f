// A small module that links YZTradeUtil only and logs through it, standing in
// for the CTP plug-in next to a host that links YZTradeMng.
#pragma once

#include <yz/platform/export.h>

#ifdef OUTLOG_CLASH_HELPER_BUILDING
#  define OUTLOG_HELPER_API YZ_DLL_EXPORT
#else
#  define OUTLOG_HELPER_API YZ_DLL_IMPORT
#endif

extern "C" {
// Calls YZTradeUtil's LogInfo and LogError with the text.
OUTLOG_HELPER_API void YZ_CDECL ClashHelperLog(const char* text);
}
