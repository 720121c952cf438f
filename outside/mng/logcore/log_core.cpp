#include "yz/outside/log_core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "process_id.h"

namespace yz::outside {
namespace {

constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARNING", "ERROR"};

// An empty value counts as unset: the portable way to clear a variable from
// a test (putenv("NAME=")) leaves it present but empty on some C libraries.
const char* EnvValue(const char* name) noexcept {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

bool EqualsNoCase(const char* a, const char* b) noexcept {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return *a == *b;
}

LogLevel FileThreshold() noexcept {
  const char* v = EnvValue("YZ_LOG_LEVEL");
  if (v == nullptr) return LogLevel::Info;
  if (EqualsNoCase(v, "debug")) return LogLevel::Debug;
  if (EqualsNoCase(v, "warning") || EqualsNoCase(v, "warn")) return LogLevel::Warning;
  if (EqualsNoCase(v, "error")) return LogLevel::Error;
  return LogLevel::Info;
}

// "YYYY-MM-DD HH:MM:SS.mmm" in UTC, computed with <chrono> alone so that no
// process-wide C time buffer (localtime/gmtime) is touched.
void FormatTime(char* out, std::size_t size) noexcept {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<milliseconds>(now - day)};
  std::snprintf(out, size, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
}

// Appends one whole line with a single unbuffered write, so lines from two
// libraries (or two processes) sharing a capture file do not interleave.
void AppendLine(const std::string& path, const std::string& line) noexcept {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return;
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

std::string JoinPath(const char* dir, const char* file) {
  std::string path(dir);
  const char last = path.back();
  if (last != '/' && last != '\\') path += '/';
  path += file;
  return path;
}

// The library's one lock: it orders the entries of all threads in each sink.
std::mutex& WriterLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::size_t GbkCutLength(const char* text, std::size_t len, std::size_t max) noexcept {
  if (len <= max) return len;
  std::size_t i = 0;
  while (i < max) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t step = (b >= 0x81 && b <= 0xFE && i + 1 < len) ? 2 : 1;
    if (i + step > max) break;
    i += step;
  }
  return i;
}

void LogWriter::Write(LogLevel level, const char* format, std::va_list args) noexcept {
  if (format == nullptr) return;
  const int lv = static_cast<int>(level);
  if (lv < 0 || lv > 3) return;
  try {
    const char* dir = EnvValue("YZ_LOG_DIR");
    const char* capture = EnvValue("YZ_LOG_CAPTURE");
    const bool toFile = dir != nullptr && level >= FileThreshold();
    if (!toFile && capture == nullptr) return;

    // Formatting stops at the bound; the returned length tells whether it cut.
    char text[kLogTextMax + 1];
    const int full = std::vsnprintf(text, sizeof text, format, args);
    std::size_t len;
    if (full < 0) {
      std::snprintf(text, sizeof text, "(bad log format) %s", format);
      len = std::strlen(text);
    } else {
      len = static_cast<std::size_t>(full) < kLogTextMax ? static_cast<std::size_t>(full)
                                                         : kLogTextMax;
      // A cut may have split a double-byte character: drop its lead byte.
      if (static_cast<std::size_t>(full) > kLogTextMax)
        len = GbkCutLength(text, static_cast<std::size_t>(full), kLogTextMax);
    }
    for (std::size_t i = 0; i < len; ++i)
      if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';

    std::lock_guard<std::mutex> guard(WriterLock());
    if (toFile) {
      char stamp[40];
      FormatTime(stamp, sizeof stamp);
      char head[128];
      std::snprintf(head, sizeof head, "%s %s %lu:%lu ", stamp, kLevelNames[lv],
                    CurrentProcessId(), CurrentThreadId());
      std::string line;
      line.reserve(std::strlen(head) + len + 1);
      line.append(head).append(text, len).push_back('\n');
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      AppendLine(JoinPath(dir, (std::string(library_) + ".log").c_str()), line);
    }
    if (capture != nullptr) {
      std::string line;
      line.reserve(std::strlen(library_) + 10 + len);
      line.append(library_).append(" ").append(kLevelNames[lv]).append(" ");
      line.append(text, len).push_back('\n');
      AppendLine(capture, line);
    }
  } catch (...) {
    // Out of memory or a filesystem error: the entry is lost, the caller is not.
  }
}

}  // namespace yz::outside
