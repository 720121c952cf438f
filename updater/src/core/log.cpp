/*
 * Writes log lines as UTF-16LE to files in one folder through the process-wide CYzLog. Init reads
 * the RUNLOG settings of YzUpdate.ini through a RunLogReader, removes old YzUpdate_*.log files and
 * opens the main log, named by Name or by today's date. WriteLogArgs drops lines below the set
 * Level, builds a "[level date time.ms pid]: " prefix, formats and cuts the message and passes it
 * to Write. Channel and named files are opened on first use and kept in maps. lock_ guards the
 * settings, the paths and every file handle.
 */
#include "yz/upd/log.h"

#include <algorithm>
#include <vector>

#include "yz/platform/bytes.h"
#include "yz/platform/debug.h"
#include "yz/platform/error.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/text.h"
#include "yz/platform/time.h"
#include "yz/platform/utc.h"
#include "yz/upd/ini.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

// ASCII letters only; every other unit is returned unchanged.
char16_t Lower(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The old logs of a folder: "YzUpdate_*.log", matched as FindFirstFile does
// on Windows' file systems (ASCII letters in any case).
bool IsLogName(std::u16string_view name) noexcept {
  // "YzUpdate_.log" is the shortest name that matches.
  const std::u16string_view head = u"YzUpdate_";
  const std::u16string_view tail = u".log";
  return name.size() >= head.size() + tail.size() && EqualsNoCase(name.substr(0, head.size()), head) &&
         EqualsNoCase(name.substr(name.size() - tail.size()), tail);
}

}  // namespace

// Levels 0 to 3 have fixed names; any other level is written as its number, or as an empty name if
// formatting throws. The text is cut to fit the buffer with its terminator, and the pointer
// returned lives as long as the caller's buffer.
const char16_t* LogLevelName(unsigned char level, LevelNameBuffer& buffer) noexcept {
  static constexpr const char16_t* kNames[] = {u"调试", u"信息", u"警告", u"错误"};
  std::u16string_view text;
  std::u16string made;
  if (level < 4) {
    text = kNames[level];
  } else {
    try {
      made = Format(u"级别(%d)", static_cast<int>(level));
    } catch (...) {
      made.clear();
    }
    text = made;
  }
  const std::size_t n = std::min(text.size(), sizeof buffer.text / sizeof buffer.text[0] - 1);
  std::copy_n(text.data(), n, buffer.text);
  buffer.text[n] = u'\0';
  return buffer.text;
}

// A function-local static, made on the first call and shared by every caller.
CYzLog& CYzLog::Instance() {
  static CYzLog log;
  return log;
}

// Held under the lock so no writer is inside a file while the handles are released.
CYzLog::~CYzLog() {
  YZLocalSection hold(&lock_);
  main_.reset();
  channels_.clear();
  named_.clear();
}

// Orders by ASCII letters in any case, so keys that differ only in ASCII case compare equal; a
// prefix sorts before the longer key.
bool CYzLog::NoCase::operator()(const std::u16string& a, const std::u16string& b) const noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Returned by copy so the caller never reads main_path_ outside the lock.
std::u16string CYzLog::MainPath() const {
  YZLocalSection hold(&lock_);
  return main_path_;
}

namespace {

// [RUNLOG] through the cached ini layer.
class IniRunLogReader : public RunLogReader {
 public:
  // The views are copied into strings because the ini layer takes terminated text.
  int GetInt(std::u16string_view ini_path, std::u16string_view section, std::u16string_view key,
             int default_value) override {
    const std::u16string file(ini_path), s(section), k(key);
    return static_cast<int>(YIniGetPrivateProfileIntW(s.c_str(), k.c_str(), default_value, file.c_str()));
  }
  std::u16string GetString(std::u16string_view ini_path, std::u16string_view section,
                           std::u16string_view key, std::u16string_view default_value) override {
    const std::u16string file(ini_path), s(section), k(key), d(default_value);
    // The count the ini layer returns is taken as the string's length.
    char16_t buffer[256];
    const std::uint32_t n = YIniGetPrivateProfileStringW(s.c_str(), k.c_str(), d.c_str(), buffer,
                                                         256, file.c_str());
    return std::u16string(buffer, n);
  }
};

}  // namespace

// The reader lives only for this call, so it is used only while Init runs.
bool CYzLog::Init(std::u16string_view folder) {
  IniRunLogReader reader;
  return Init(folder, &reader);
}

bool CYzLog::Init(std::u16string_view folder, RunLogReader* reader) {
  const yz::plat::LocalTime today = yz::plat::utc_time();
  const std::u16string ini = Format(u"%s\\YzUpdate.ini", folder);
  // With no reader every setting takes its default.
  auto get_int = [&](std::u16string_view key, int def) {
    return reader ? reader->GetInt(ini, u"RUNLOG", key, def) : def;
  };

  // Old logs go first.  Each date field is tested on its own, as the log
  // files have always been pruned: a file of an earlier year, of an earlier
  // month, or of a day at least Range days before today's day number.
  const int range = get_int(u"Range", 3);
  std::vector<yz::plat::DirEntry16> entries;
  if (yz::plat::list_dir(folder, entries)) {
    for (const auto& e : entries) {
      if (e.is_dir || !IsLogName(e.name)) continue;
      const std::u16string path = Format(u"%s\\%s", folder, e.name);
      std::int64_t seconds = 0;
      {
        yz::plat::File probe;
        // A log that can't be opened for reading and writing, or whose time can't be read, is
        // kept; the probe closes at the end of the block, before any removal.
        if (!probe.open(path, yz::plat::kOpenRead | yz::plat::kOpenWrite)) continue;
        if (!yz::plat::get_mod_time(path, seconds)) continue;
      }
      const yz::plat::LocalTime written = yz::plat::civil_from_seconds(seconds);
      if (written.year < today.year || written.month < today.month ||
          static_cast<int>(written.day) <= static_cast<int>(today.day) - range) {
        yz::plat::remove_file(path);
      }
    }
  }

  const int run = get_int(u"Run", 1);
  const int flag = get_int(u"Flag", 0);
  const int level = get_int(u"Level", 1);
  std::u16string name = reader ? reader->GetString(ini, u"RUNLOG", u"Name", u"") : std::u16string();
  std::u16string path;
  if (!name.empty()) {
    // Name's extension is dropped, so "run.txt" gives YzUpdate_run.log.
    name = yz::plat::replace_extension(name, u"");
    path = Format(u"%s\\YzUpdate_%s.log", folder, name);
  } else {
    // Year, month and day are joined with '-' and no zero padding.
    path = Format(u"%s\\YzUpdate_%d-%d-%d.log", folder, today.year, today.month, today.day);
  }

  // Settings and the main file are swapped under the lock so writers never see them half set.
  YZLocalSection hold(&lock_);
  flag_ = flag;
  level_ = level;
  main_path_ = path;
  std::error_code ec;
  // With Run 0, OpenFile only opens a regular file that already exists.
  main_ = OpenFile(main_path_, run != 0, &ec);
  // The message is written only when Run asked for the file to be made.
  if (!main_ && run != 0) {
    // Nowhere else to say it: the log itself lives in that folder.
    const std::u16string text =
        yz::plat::gbk_to_utf16(yz::plat::system_error_text(static_cast<std::uint32_t>(ec.value()), true))
            .value_or(u"");
    yz::plat::diagnostic_line(Format(u"YzUpdate: 无法在目录\"%s\"中打开日志文件\"%s\"！(ErrorCode: %lu, %s)", folder,
                                     yz::plat::file_name(path), static_cast<unsigned long>(ec.value()), text));
  }
  return main_ != nullptr;
}

// Flag 1 or 2 empties the file on open; any other value appends.
std::unique_ptr<yz::plat::File> CYzLog::OpenFile(std::u16string_view path, bool create, std::error_code* ec) {
  if (!create && !yz::plat::is_regular_file(path)) return nullptr;
  unsigned flags = yz::plat::kOpenWrite | yz::plat::kOpenCreate;
  flags |= (flag_ == 1 || flag_ == 2) ? yz::plat::kOpenTruncate : yz::plat::kOpenAppend;
  auto file = std::make_unique<yz::plat::File>();
  if (!file->open(path, flags, ec)) return nullptr;
  // A position of 0 after moving to the end means the file is new or empty, so it gets the
  // UTF-16LE byte order mark first.
  if (file->seek(0, yz::plat::SeekFrom::end) == 0) {
    static const unsigned char kMark[2] = {0xFF, 0xFE};
    file->write(kMark, sizeof kMark);
  }
  return file;
}

// The line is turned into little-endian bytes in pieces of kLineUnits, so the stack buffer has a
// fixed size. The result is 1 once a file is given, whatever the writes did.
int CYzLog::WriteTo(yz::plat::File* file, std::u16string_view line) {
  if (!file) return -1;
  unsigned char bytes[kLineUnits * 2];
  std::size_t done = 0;
  while (done < line.size()) {
    const std::size_t n = std::min(line.size() - done, kLineUnits);
    for (std::size_t i = 0; i < n; ++i) yz::plat::store_le16(bytes + 2 * i, line[done + i]);
    file->write(bytes, 2 * n);  // as with any log, a failed write is not reported
    done += n;
  }
  return 1;
}

int CYzLog::Write(std::u16string_view line) {
  YZLocalSection hold(&lock_);
  // With Flag 2 a missing main file is tried again on each write, but only an existing file is
  // opened.
  if (!main_ && flag_ == 2 && !main_path_.empty()) main_ = OpenFile(main_path_, false);
  if (!main_) return -1;
  return WriteTo(main_.get(), line);
}

int CYzLog::WriteChannel(std::int32_t channel, std::u16string_view line) {
  YZLocalSection hold(&lock_);
  // operator[] leaves an empty slot, so a channel whose open failed is tried again on its next
  // write.
  auto& file = channels_[channel];
  if (!file) {
    if (main_path_.empty()) return -1;
    // The channel file sits beside the main log: YzUpdate_x.log gives YzUpdate_x_5.log for channel
    // 5.
    file = OpenFile(Format(u"%s_%d.log", yz::plat::replace_extension(main_path_, u""), channel), true);
    if (!file) return -1;
  }
  return WriteTo(file.get(), line);
}

int CYzLog::WriteNamed(std::u16string_view path, std::u16string_view line) {
  YZLocalSection hold(&lock_);
  // Same pattern as channels, keyed by the full path given.
  auto& file = named_[std::u16string(path)];
  if (!file) {
    file = OpenFile(path, true);
    if (!file) return -1;
  }
  return WriteTo(file.get(), line);
}

int CYzLog::CloseNamed(std::u16string_view path) {
  YZLocalSection hold(&lock_);
  // Erasing the entry releases its file; a path not open still returns 1.
  named_.erase(std::u16string(path));
  return 1;
}

int WriteLogArgs(unsigned char level, std::u16string_view format, const FormatArg* args,
                 std::size_t count) {
  CYzLog& log = CYzLog::Instance();
  // A dropped line still counts as a success.
  if (static_cast<int>(level) < log.GetLevel()) return 1;
  const yz::plat::LocalTime now = yz::plat::local_time();
  LevelNameBuffer name;
  std::u16string line;
  line.reserve(256);
  // The prefix has the year, two-digit month, day, hour, minute and second, three-digit
  // milliseconds and the process id.
  FormatAppendList(line, u"[%s %d%02d%02d %02d%02d%02d.%03d %lu]: ",
                   {LogLevelName(level, name), now.year, now.month, now.day, now.hour, now.minute,
                    now.second, now.milliseconds, yz::plat::current_process_id()});
  FormatAppend(line, format, args, count);
  // The line with its "\r\n" and a terminator fits 4096 units: a longer
  // message is cut, never inside a surrogate pair.
  constexpr std::size_t kBody = CYzLog::kLineUnits - 3;
  if (line.size() > kBody) {
    std::size_t cut = kBody;
    // If the last kept unit is a high surrogate, it goes too, so the pair is never split.
    if (line[cut - 1] >= 0xD800 && line[cut - 1] <= 0xDBFF) --cut;
    line.resize(cut);
  }
  line += u"\r\n";
  return log.Write(line);
}

}  // namespace yz::upd
