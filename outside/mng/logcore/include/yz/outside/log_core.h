// The log writer behind the LogXxx exports of YZTradeMng and YZTradeUtil.
// Each library links its own copy (a static library with hidden symbols), so
// each has its own lock and its own file; nothing here is exported.
//
// Where an entry goes, read afresh from the environment on every call so
// that tests (and operators) can switch it while the process runs:
//   YZ_LOG_DIR      folder of the log file "<library>.log"; entries are
//                   appended as "<UTC time> <LEVEL> <pid>:<tid> <text>".
//                   Unset or empty: no log file is written.
//   YZ_LOG_LEVEL    lowest level written to the log file: debug, info,
//                   warning or error (any case); unset or unknown: info.
//   YZ_LOG_CAPTURE  file that receives every entry of every level as
//                   "<library> <LEVEL> <text>", flushed per entry. This is
//                   the sink tests read (tests/support/log_capture.h).
//
// Texts are bytes (GBK) and are written unchanged, except that CR and LF
// become spaces so that one entry stays one line; neither byte occurs inside
// a GBK double-byte character. A formatted text longer than kLogTextMax
// bytes is cut at the last whole GBK character within the bound.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace yz::outside {

enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

inline constexpr std::size_t kLogTextMax = 4096;

// Length of the longest prefix of text[0, len) that fits max bytes and ends
// on a GBK character boundary (a lead byte 0x81..0xFE takes the next byte).
std::size_t GbkCutLength(const char* text, std::size_t len, std::size_t max) noexcept;

// One library's log. Write never throws and never fails loudly: a sink that
// cannot be opened loses the entry for that sink only.
class LogWriter {
public:
  explicit constexpr LogWriter(const char* library) noexcept : library_(library) {}
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  void Write(LogLevel level, const char* format, std::va_list args) noexcept;

private:
  const char* library_;
};

}  // namespace yz::outside
