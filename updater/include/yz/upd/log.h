// The updater's log: UTF-16LE files with a byte-order mark, one process-wide
// log object (CYzLog) and five printf-style level writers.
//
// Every line is "[<level> <yyyy><mm><dd> <hh><mm><ss>.<mmm> <pid>]: <message>\r\n"
// with the local time of the installed clock (yz/platform/time.h) and the
// process id.  A line holds at most 4096 UTF-16 units counting the "\r\n"
// and a terminator: a longer message is cut, the header and the line end stay.
//
// Threads.  Any thread may log.  Formatting runs on the caller's thread
// without a lock; CYzLog::Write and its channel and named forms take the one
// log lock for each open-write-flush, so lines never interleave.  Init runs
// once at start-up, before other threads log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "yz/platform/file.h"
#include "yz/section/section.h"
#include "yz/upd/format.h"

namespace yz::upd {

// Reads [RUNLOG] values from an ini file (the updater's is the cached ini
// layer; tests plug in their own).  Called only from CYzLog::Init.
class RunLogReader {
 public:
  virtual ~RunLogReader() = default;
  virtual int GetInt(std::u16string_view ini_path, std::u16string_view section,
                     std::u16string_view key, int default_value) = 0;
  virtual std::u16string GetString(std::u16string_view ini_path, std::u16string_view section,
                                   std::u16string_view key, std::u16string_view default_value) = 0;
};

// Room for any level name, "级别(-2147483648)" included.
struct LevelNameBuffer {
  char16_t text[24];
};

// "调试", "信息", "警告", "错误" for 0..3, else "级别(<n>)"; written into the
// caller's buffer, whose text is returned.
const char16_t* LogLevelName(unsigned char level, LevelNameBuffer& buffer) noexcept;

class CYzLog {
 public:
  static constexpr std::size_t kLineUnits = 4096;

  static CYzLog& Instance();

  CYzLog() = default;
  virtual ~CYzLog();
  CYzLog(const CYzLog&) = delete;
  CYzLog& operator=(const CYzLog&) = delete;

  // Deletes old "YzUpdate_*.log" files of folder, reads [RUNLOG] from
  // "<folder>\YzUpdate.ini" through reader (null: every key at its default)
  // and opens the main file.  True when a main file is open.
  bool Init(std::u16string_view folder, RunLogReader* reader);
  // The same with [RUNLOG] read through the cached ini layer
  // (YIniGetPrivateProfileIntW and YIniGetPrivateProfileStringW, yz/upd/ini.h).
  // No log lock is held while it reads: the ini registry's lock comes before
  // the log's.
  bool Init(std::u16string_view folder);

  // 1 written, -1 no file.  line is UTF-16 without a terminator.
  int Write(std::u16string_view line);
  int WriteChannel(std::int32_t channel, std::u16string_view line);
  int WriteNamed(std::u16string_view path, std::u16string_view line);
  int CloseNamed(std::u16string_view path);

  int GetLevel() const noexcept { return level_; }
  int GetFlag() const noexcept { return flag_; }
  std::u16string MainPath() const;

 private:
  std::unique_ptr<yz::plat::File> OpenFile(std::u16string_view path, bool create, std::error_code* ec = nullptr);
  static int WriteTo(yz::plat::File* file, std::u16string_view line);

  struct NoCase {
    bool operator()(const std::u16string& a, const std::u16string& b) const noexcept;
  };

  int flag_ = 0;
  std::u16string main_path_;
  std::unique_ptr<yz::plat::File> main_;
  std::map<std::int32_t, std::unique_ptr<yz::plat::File>> channels_;
  std::map<std::u16string, std::unique_ptr<yz::plat::File>, NoCase> named_;
  mutable YZCriticalSection lock_;
  int level_ = 0;
};

// Builds a line (header, message, "\r\n") and writes it to the main file.
// 1 written or below the level, -1 no file.
int WriteLogArgs(unsigned char level, std::u16string_view format, const FormatArg* args,
                 std::size_t count);

template <class... Args>
int WriteLog(unsigned char level, std::u16string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return WriteLogArgs(level, format, list, sizeof...(Args));
}
template <class... Args>
int WriteLogDebug(std::u16string_view format, const Args&... args) {
  return WriteLog(0, format, args...);
}
template <class... Args>
int WriteLogInfo(std::u16string_view format, const Args&... args) {
  return WriteLog(1, format, args...);
}
template <class... Args>
int WriteLogWarning(std::u16string_view format, const Args&... args) {
  return WriteLog(2, format, args...);
}
template <class... Args>
int WriteLogError(std::u16string_view format, const Args&... args) {
  return WriteLog(3, format, args...);
}

}  // namespace yz::upd
