// YZTradeUtil: the maker's helper library, as the CTP plug-in and the
// communications library use it.
//
// Exports (cdecl, undecorated): LogInfo, LogError, YZUTIL_String2Numbers,
// YZUTIL_Numbers2String, YZUTIL_inet_ntop.
//
// Logging. LogInfo and LogError write one entry each, with the contract of
// YZTradeMng.h: printf-style, GBK bytes unchanged, CR/LF as spaces, texts cut
// at 4096 bytes on a GBK character boundary. The environment is read on
// every call:
//   YZ_LOG_DIR      folder of "YZTradeUtil.log" (created when missing):
//                   "YYYY-MM-DD HH:MM:SS.mmm <LEVEL> <pid>:<tid> <text>", UTC.
//   YZ_LOG_LEVEL    lowest level written there (debug, info, warning, error;
//                   default info).
//   YZ_LOG_CAPTURE  file receiving every entry as "YZTradeUtil <LEVEL> <text>",
//                   flushed per entry (the sink tests read).
// On Linux the exports are versioned (YZTRADEUTIL_1), so a module linked
// against this library binds LogInfo/LogError here even when YZTradeMng's
// functions of the same names are already loaded.
//
// Number lists and addresses. No function reads or writes beyond the sizes
// it is given, and every output text is NUL-terminated within its size
// whenever the size is at least 1.
#pragma once

#include <yz/platform/export.h>

#ifdef YZTRADEUTIL_BUILDING
#  define YZUTIL_API YZ_DLL_EXPORT
#else
#  define YZUTIL_API YZ_DLL_IMPORT
#endif

// gnu_printf makes mingw check the C99 conversions that the library
// implements, not the Microsoft runtime's own set.
#if defined(__clang__)
#  define YZUTIL_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#elif defined(__GNUC__)
#  define YZUTIL_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#  define YZUTIL_PRINTF(fmt, first)
#endif

#ifdef __cplusplus
extern "C" {
#endif

YZUTIL_API void YZ_CDECL LogInfo(const char* format, ...) YZUTIL_PRINTF(1, 2);
YZUTIL_API void YZ_CDECL LogError(const char* format, ...) YZUTIL_PRINTF(1, 2);

// Parses a list of decimal numbers separated by `separator` into `numbers`
// (room for `capacity`) and returns how many were written.
//  - Runs of separators count as one; leading and trailing separators are
//    ignored; blanks (space, tab, CR, LF) around each item are ignored.
//  - An item is an optional '+' or '-' and one or more digits 0-9 whose value
//    fits a 32-bit int (-2147483648 .. 2147483647); leading zeros are fine.
//  - Any other item (letters, "12x", "0x10", a lone sign, a value out of
//    range) is skipped; the items after it are still read.
//  - After `capacity` numbers the rest of the text is not read.
//  - A NUL separator makes the whole text one item.
// Returns 0 when the text holds no number, -1 when text or numbers is null or
// capacity is 0 or less (nothing written then).
YZUTIL_API int YZ_CDECL YZUTIL_String2Numbers(const char* text, char separator, int* numbers,
                                              int capacity);

// Writes `count` numbers as decimal text (a '-' before negative ones)
// separated by one `separator` each, without leading or trailing separator,
// into `text` of `size` bytes. Only whole numbers are written: when the next
// number with its separator would not fit in size - 1 bytes, the text ends
// before it. Returns the count of numbers written.
//  - count 0 or less: the text is empty, result 0.
//  - text null or size 0 or less: nothing written, result -1.
//  - numbers null with count above 0, or a NUL separator: the text is
//    empty, result -1.
YZUTIL_API int YZ_CDECL YZUTIL_Numbers2String(const int* numbers, int count, char separator,
                                              char* text, int size);

// Writes the text form of an address given in network byte order:
//  - family 2 (AF_INET): 4 bytes as "a.b.c.d".
//  - family 23 (AF_INET6 as Windows numbers it): 16 bytes in the RFC 5952
//    form: lowercase hexadecimal groups without leading zeros, the longest
//    run of two or more zero groups (the first of equal runs) as "::", and
//    IPv4-mapped addresses (::ffff:0:0/96) as "::ffff:a.b.c.d". Other
//    embedded-IPv4 forms are written in hexadecimal.
// Returns the length of the text; -1 for any other family (Linux's 10
// included), a null address, or a text too small for the whole address
// (16 bytes always suffice for IPv4, 46 for IPv6). On failure the text is
// made empty when it is not null and size is at least 1; no partial address
// is ever written.
YZUTIL_API int YZ_CDECL YZUTIL_inet_ntop(int family, const void* address, char* text, int size);

#ifdef __cplusplus
}
#endif
