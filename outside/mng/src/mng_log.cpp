/*
 * Exports YZTradeMng's four LogXxx entry points, each packing its variadic arguments into a
 * va_list for one writer named after the library.
 */
#include "YZTradeMng.h"

#include <cstdarg>

#include "yz/outside/log_core.h"

namespace {

yz::outside::LogWriter& Writer() {
  static yz::outside::LogWriter writer("YZTradeMng");
  return writer;
}

}  // namespace

// Each expansion defines an undecorated cdecl export; va_end runs after Write, which never throws.
#define YZMNG_LOG_EXPORT(name, level)                         \
  extern "C" void YZ_CDECL name(const char* format, ...) {    \
    std::va_list args;                                        \
    va_start(args, format);                                   \
    Writer().Write(yz::outside::LogLevel::level, format, args); \
    va_end(args);                                             \
  }

YZMNG_LOG_EXPORT(LogDebug, Debug)
YZMNG_LOG_EXPORT(LogInfo, Info)
YZMNG_LOG_EXPORT(LogWarning, Warning)
YZMNG_LOG_EXPORT(LogError, Error)
