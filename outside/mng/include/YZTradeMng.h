// YZTradeMng: the maker's log library, as the communications library uses it.
//
// Exports (cdecl, undecorated): LogDebug, LogInfo, LogWarning, LogError.
// Each call writes one log entry at its level from a printf-style format
// and its arguments (the C99 conversions, checked at the call site by
// -Wformat). Texts are GBK bytes and are written as they are; CR and LF in
// the formatted text become spaces. A formatted text longer than 4096 bytes
// is cut at the last whole GBK character within 4096 bytes.
//
// Where the entries go is read from the environment on every call:
//   YZ_LOG_DIR      folder of "YZTradeMng.log" (created when missing), one
//                   line per entry, appended:
//                   "YYYY-MM-DD HH:MM:SS.mmm <LEVEL> <pid>:<tid> <text>"
//                   with the time in UTC and LEVEL one of DEBUG, INFO,
//                   WARNING, ERROR. Unset or empty: no file is written.
//   YZ_LOG_LEVEL    lowest level written to that file: debug, info, warning
//                   or error (any case); unset or unknown: info.
//   YZ_LOG_CAPTURE  a file that also receives every entry of every level,
//                   as "YZTradeMng <LEVEL> <text>", flushed per entry; the
//                   sink the tests read. Unset or empty: no capture.
// The calls are thread-safe: one lock orders the entries of all threads.
// A sink that cannot be opened loses that entry; the caller never sees it.
#pragma once

#include <yz/platform/export.h>

#ifdef YZTRADEMNG_BUILDING
#  define YZMNG_API YZ_DLL_EXPORT
#else
#  define YZMNG_API YZ_DLL_IMPORT
#endif

// gnu_printf makes mingw check the C99 conversions that the library
// implements, not the Microsoft runtime's own set.
#if defined(__clang__)
#  define YZMNG_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#elif defined(__GNUC__)
#  define YZMNG_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#  define YZMNG_PRINTF(fmt, first)
#endif

#ifdef __cplusplus
extern "C" {
#endif

YZMNG_API void YZ_CDECL LogDebug(const char* format, ...) YZMNG_PRINTF(1, 2);
YZMNG_API void YZ_CDECL LogInfo(const char* format, ...) YZMNG_PRINTF(1, 2);
YZMNG_API void YZ_CDECL LogWarning(const char* format, ...) YZMNG_PRINTF(1, 2);
YZMNG_API void YZ_CDECL LogError(const char* format, ...) YZMNG_PRINTF(1, 2);

#ifdef __cplusplus
}
#endif
