// Symbol visibility for the shared libraries.  Everything is hidden by default
// (-fvisibility=hidden); a library's own export header defines its API macro as
// YZ_DLL_EXPORT while the library is built and YZ_DLL_IMPORT for its users:
//
//   #ifdef YZTRADEMNG_BUILDING
//   #  define YZMNG_API YZ_DLL_EXPORT
//   #else
//   #  define YZMNG_API YZ_DLL_IMPORT
//   #endif
//
// Exported functions are extern "C" and cdecl, so their names in a Windows
// export table are undecorated.
#pragma once

#if defined(_WIN32)
#  define YZ_DLL_EXPORT __declspec(dllexport)
#  define YZ_DLL_IMPORT __declspec(dllimport)
#  define YZ_CDECL __cdecl
#else
#  define YZ_DLL_EXPORT __attribute__((visibility("default")))
#  define YZ_DLL_IMPORT
#  define YZ_CDECL
#endif
