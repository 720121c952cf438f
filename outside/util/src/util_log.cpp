/*
 * Defines LogInfo and LogError as thin forwarders to one shared LogWriter tagged "YZTradeUtil",
 * which is created on first use.
 */
#include <cstdarg>

#include "YZTradeUtil.h"
#include "yz/outside/log_core.h"

namespace {

yz::outside::LogWriter& Writer() {
  static yz::outside::LogWriter writer("YZTradeUtil");
  return writer;
}

}  // namespace

// Each expansion gathers the variadic arguments into a va_list and ends it after Write returns.
#define YZUTIL_LOG_EXPORT(name, level)                          \
  extern "C" void YZ_CDECL name(const char* format, ...) {      \
    std::va_list args;                                          \
    va_start(args, format);                                     \
    Writer().Write(yz::outside::LogLevel::level, format, args); \
    va_end(args);                                               \
  }

YZUTIL_LOG_EXPORT(LogInfo, Info)
YZUTIL_LOG_EXPORT(LogError, Error)
