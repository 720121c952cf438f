/*
 * Keeps one process-wide status line and one progress record, each behind its own lock, and
 * reports every change to an optional observer. Setters format and cut the text, store it under
 * the lock, then call the observer; getters return a copy made under the lock. HasReplaceList
 * checks for Replace.lst in the update folder.
 */
#include "yz/upd/status.h"

#include <atomic>

#include "yz/upd/config.h"
#include "yz/upd/file.h"

namespace yz::upd {
namespace {

std::atomic<StatusObserver*> g_observer{nullptr};

std::u16string FormatCut(std::u16string_view format, const FormatArg* args, std::size_t count) {
  std::u16string text;
  FormatAppend(text, format, args, count);
  // Example: were the limit 10 and index 9 a high surrogate, 9 units are kept, so the text may end
  // one short of the limit.
  if (text.size() > kStatusTextUnits) {
    std::size_t keep = kStatusTextUnits;
    // Never end on the first half of a surrogate pair.
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text.resize(keep);
  }
  return text;
}

}  // namespace

UpdateStatus& GetUpdateStatus() {
  static UpdateStatus status;
  return status;
}

void SetStatusObserver(StatusObserver* observer) { g_observer.store(observer); }

void SetStatusLineArgs(std::u16string_view format, const FormatArg* args, std::size_t count) {
  std::u16string text = FormatCut(format, args, count);
  UpdateStatus& s = GetUpdateStatus();
  {
    YZLocalSection hold(&s.statusLock);
    s.statusLine = text;
  }
  // The observer runs after the section closes, so a callback that calls GetStatusLine does not
  // wait on a lock held here.
  if (StatusObserver* o = g_observer.load()) o->OnStatusLine(text);
}

std::u16string GetStatusLine() {
  UpdateStatus& s = GetUpdateStatus();
  YZLocalSection hold(&s.statusLock);
  return s.statusLine;
}

void SetProgressArgs(std::int32_t total, std::int32_t current, std::u16string_view title,
                     std::u16string_view format, const FormatArg* args, std::size_t count) {
  ProgressSnapshot p{total, current, std::u16string(title), FormatCut(format, args, count)};
  UpdateStatus& s = GetUpdateStatus();
  {
    YZLocalSection hold(&s.progressLock);
    s.progressTotal = p.total;
    s.progressCurrent = p.current;
    s.progressTitle = p.title;
    s.progressText = p.text;
  }
  if (StatusObserver* o = g_observer.load()) o->OnProgress(p);
}

ProgressSnapshot GetProgress() {
  UpdateStatus& s = GetUpdateStatus();
  YZLocalSection hold(&s.progressLock);
  return ProgressSnapshot{s.progressTotal, s.progressCurrent, s.progressTitle, s.progressText};
}

bool HasReplaceList(const UpdateConfig& config) {
  return FileExists(config.updateFolder + u"\\Replace.lst");
}
bool HasReplaceList() { return HasReplaceList(GetUpdateConfig()); }

}  // namespace yz::upd
