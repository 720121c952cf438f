// UpdateStatus: the status line and the progress fields through which the
// download thread tells the two dialogs how far it is.
//
// Threads: any thread may set or read.  The progress fields and the status
// line have a lock each; no operation holds both, and no lock is held while
// an observer runs.  The observer (tests, the dialogs' wiring) is called on
// the setting thread after the lock is left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "yz/section/section.h"
#include "yz/upd/format.h"
#include "yz/upd/log.h"

namespace yz::upd {

struct UpdateConfig;

struct UpdateStatus {
  std::u16string statusLine;
  std::u16string progressTitle;
  std::u16string progressText;
  std::int32_t progressCurrent = 0;
  std::int32_t progressTotal = 0;
  YZCriticalSection progressLock;
  YZCriticalSection statusLock;
};

// The process's record (a static object).
UpdateStatus& GetUpdateStatus();

// Most characters a formatted status line or progress text keeps.
inline constexpr std::size_t kStatusTextUnits = 1023;

struct ProgressSnapshot {
  std::int32_t total = 0;
  std::int32_t current = 0;
  std::u16string title;
  std::u16string text;
};

// Sees every status line and progress change as it is stored.
class StatusObserver {
 public:
  virtual ~StatusObserver() = default;
  virtual void OnStatusLine(const std::u16string& line) = 0;
  virtual void OnProgress(const ProgressSnapshot& progress) = 0;
};
// One observer for the process (null: none).  The observer must outlive its
// installation.
void SetStatusObserver(StatusObserver* observer);

void SetStatusLineArgs(std::u16string_view format, const FormatArg* args, std::size_t count);
template <class... Args>
void SetStatusLine(std::u16string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  SetStatusLineArgs(format, list, sizeof...(Args));
}
std::u16string GetStatusLine();

// The same text to the log, at info or error level, and to the status line.
template <class... Args>
void ReportInfo(std::u16string_view format, const Args&... args) {
  WriteLogInfo(format, args...);
  SetStatusLine(format, args...);
}
template <class... Args>
void ReportError(std::u16string_view format, const Args&... args) {
  WriteLogError(format, args...);
  SetStatusLine(format, args...);
}

void SetProgressArgs(std::int32_t total, std::int32_t current, std::u16string_view title,
                     std::u16string_view format, const FormatArg* args, std::size_t count);
template <class... Args>
void SetProgress(std::int32_t total, std::int32_t current, std::u16string_view title,
                 std::u16string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  SetProgressArgs(total, current, title, format, list, sizeof...(Args));
}
ProgressSnapshot GetProgress();

// {updateFolder}\Replace.lst exists.
bool HasReplaceList(const UpdateConfig& config);
bool HasReplaceList();

}  // namespace yz::upd
