/*
 * Reads and writes Replace.lst in the update folder, a list of files staged under its Download
 * folder, kept as UTF-16LE text behind an FF FE mark with one "path|seconds|flag" line per entry.
 * ReadReplaceList checks each path against IsSafeRelativePath, against duplicates after folding,
 * and against a staged copy under Download. On any such failure it deletes the whole list and
 * returns none. RewriteReplaceList copies the old list into Backup before writing, or moves it
 * there when the new list is empty. The file also holds the path rules and the conversions between
 * list dates and local standard time.
 */
#include "yz/upd/replace_list.h"

#include <ctime>
#include <system_error>
#include <unordered_set>

#include "yz/platform/file.h"
#include "yz/platform/utc.h"
#include "yz/upd/config.h"
#include "yz/upd/file.h"
#include "yz/upd/format.h"
#include "yz/upd/log.h"
#include "yz/upd/util.h"
#include "yz/upd/zip_reader.h"

namespace yz::upd {
namespace {

std::u16string ListPath(const UpdateConfig& config) { return config.updateFolder + u"\\Replace.lst"; }

// Seconds since 1970 of a local standard calendar time, through the C
// library's zone rules with daylight saving switched off.
bool StandardSeconds(const yz::plat::LocalTime& t, std::int64_t& seconds) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // tm_isdst = 0 makes mktime read the fields as standard time, so no daylight saving hour is
  // taken into account.
  tm.tm_isdst = 0;
  const std::time_t v = std::mktime(&tm);
  // mktime signals failure only with -1, so that value is taken as failure.
  if (v == static_cast<std::time_t>(-1)) return false;
  seconds = static_cast<std::int64_t>(v);
  return true;
}

// Logs the reason and removes the list file; the caller decides what to return.
void DeleteBroken(const UpdateConfig& config, std::u16string_view why) {
  const std::u16string path = ListPath(config);
  WriteLogWarning(u"删除列表文件\"%s\"！(%s)", path, why);
  DeleteFolderTree(path);
}

constexpr std::u16string_view kBadFormat = u"列表文件内容为空，或格式不正确！";
constexpr std::u16string_view kMismatch = u"列表文件内容与实际已下载的文件不匹配！";

}  // namespace

// Components are the runs between separators. Each must be non-empty and free of units below 0x20,
// so a doubled separator, a leading one or a trailing one all fail. The whole path must also hold
// at most max_units units and pass IsSafeZipEntryName.
bool IsSafeRelativePath(std::u16string_view path, std::size_t max_units) {
  if (path.empty() || path.size() > max_units) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < path.size() && !IsPathSep(path[end])) ++end;
    if (end == start) return false;  // an empty component, also after a final separator
    for (std::size_t i = start; i < end; ++i) {
      if (path[i] < 0x20) return false;
    }
    if (end >= path.size()) break;
    start = end + 1;
  }
  return IsSafeZipEntryName(path);
}

// A template is "$\" followed by a relative path, with at least one unit after the prefix and at
// most 79 units in all, which leaves the 77 passed on. For "$\bin\x.exe" the check runs on
// "bin\x.exe".
bool IsSafeLocalTemplate(std::u16string_view local_template) {
  if (local_template.size() < 3 || local_template[0] != u'$' || local_template[1] != u'\\') return false;
  return local_template.size() <= 79 && IsSafeRelativePath(local_template.substr(2), 77);
}

bool SamePathIgnoringCase(std::u16string_view a, std::u16string_view b) noexcept {
  // Lengths must match first, so folding never makes paths of different lengths equal. Each unit
  // is then compared after FoldPathUnit.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldPathUnit(a[i]) != FoldPathUnit(b[i])) return false;
  }
  return true;
}

// The key form for duplicate detection in ReadReplaceList; it matches what SamePathIgnoringCase
// treats as equal.
std::u16string FoldedPath(std::u16string_view path) {
  std::u16string out(path);
  for (char16_t& c : out) c = FoldPathUnit(c);
  return out;
}

bool ListSecondsFromDateTime(std::uint32_t date, std::uint32_t time, std::int64_t& seconds) {
  yz::plat::LocalTime t;
  // date is packed as year*10000 + month*100 + day, and time as hour*10000 + minute*100 + second,
  // so time 93005 reads as 9:30:05. Days are checked only against 31 before StandardSeconds reads
  // the fields as local standard time.
  const std::uint32_t year = date / 10000, month = date / 100 % 100, day = date % 100;
  const std::uint32_t hour = time / 10000, minute = time / 100 % 100, second = time % 100;
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(month);
  t.day = static_cast<std::uint16_t>(day);
  t.hour = static_cast<std::uint16_t>(hour);
  t.minute = static_cast<std::uint16_t>(minute);
  t.second = static_cast<std::uint16_t>(second);
  return StandardSeconds(t, seconds);
}

bool LocalStandardFromSeconds(std::int64_t seconds, yz::plat::LocalTime& out) {
  // The standard offset at that moment: guess with the civil reading of the
  // seconds, then once more at the corrected reading (a zone whose standard
  // offset changed near the moment).
  std::int64_t offset = 0;
  for (int round = 0; round < 2; ++round) {
    const yz::plat::LocalTime guess = yz::plat::civil_from_seconds(seconds + offset);
    std::int64_t back = 0;
    if (!StandardSeconds(guess, back)) return false;
    // In a zone at UTC+8 standard time, back is 8 hours below the civil reading taken as UTC.
    // offset therefore becomes 28800, and the output is the civil reading of seconds + 28800.
    offset = yz::plat::seconds_from_civil(guess) - back;
  }
  out = yz::plat::civil_from_seconds(seconds + offset);
  return true;
}

// seconds is a 32-bit signed value, so list times are limited to that range.
void AppendReplaceLine(std::string& bytes, std::u16string_view path, std::int32_t seconds, int flag) {
  std::u16string line;
  FormatAppendList(line, u"%s|%ld|%d\n", {FormatArg(path), FormatArg(seconds), FormatArg(flag)});
  AppendUtf16Le(bytes, line);
}

std::string EncodeReplaceList(const std::vector<ReplaceEntry>& list) {
  // The FF FE mark is the one ReadReplaceList requires. Flags are written as 0 or 1, and seconds
  // are narrowed to int32.
  std::string bytes("\xFF\xFE", 2);
  for (const auto& e : list)
    AppendReplaceLine(bytes, e.path, static_cast<std::int32_t>(e.seconds), e.flag ? 1 : 0);
  return bytes;
}

// error is written only on failure, holding the error_code's numeric value.
bool WriteListFile(std::u16string_view path, const std::string& bytes, unsigned long& error) {
  std::error_code ec;
  if (yz::plat::write_file(path, bytes.data(), bytes.size(), &ec)) return true;
  error = static_cast<unsigned long>(ec.value());
  return false;
}

int ReadReplaceList(const UpdateConfig& config, std::vector<ReplaceEntry>& list) {
  // A missing or unreadable list gives 0 and is left alone. A list without the FF FE mark is
  // deleted.
  list.clear();
  const std::u16string path = ListPath(config);
  std::vector<std::uint8_t> bytes;
  if (!yz::plat::exists(path) || !yz::plat::read_file(path, bytes)) return 0;
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
    DeleteBroken(config, kBadFormat);
    return 0;
  }
  const std::u16string download = config.updateFolder + u"\\Download\\";
  std::vector<std::u16string> fields;
  std::unordered_set<std::u16string> seen;
  std::u16string chunk;
  std::size_t at = 2;
  // An odd trailing byte is dropped. For 7 bytes, units_end is 2 + (5 / 2) * 2 = 6, so two whole
  // units are read after the mark.
  const std::size_t units_end = 2 + (bytes.size() - 2) / 2 * 2;
  while (at < units_end) {
    // One read: up to 2047 units, or through the first U+000A.
    chunk.clear();
    // A line longer than kReplaceReadUnits is cut into several reads, and each read is parsed as a
    // line of its own.
    while (at < units_end && chunk.size() < kReplaceReadUnits) {
      const char16_t c = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
      at += 2;
      chunk += c;
      if (c == u'\n') break;
    }
    // The text of a read ends at its first zero.
    SplitText(chunk.c_str(), fields, u'|');
    // Reads with fewer than three fields, such as a blank line, are skipped without deleting the
    // list.
    if (fields.size() < 3) continue;
    const std::u16string& entry_path = fields[0];
    if (entry_path.empty()) continue;
    // Two entries for one file (alike but for case or separators) would
    // install it twice from one staged copy: the list is not ours.
    if (!IsSafeRelativePath(entry_path, kReplacePathUnits) || !seen.insert(FoldedPath(entry_path)).second) {
      WriteLogError(u"列表文件中的路径\"%s\"不合法！", entry_path);
      DeleteBroken(config, kBadFormat);
      list.clear();
      return 0;
    }
    // Every entry needs its staged copy under Download\, and one missing file discards the whole
    // list.
    if (!FileExists(download + entry_path)) {
      DeleteBroken(config, kMismatch);
      list.clear();
      return 0;
    }
    ReplaceEntry e;
    e.path = entry_path;
    // The seconds field goes through ParseInteger and is kept as an unsigned 32-bit value. The
    // flag becomes 1 for any non-zero number.
    e.seconds = static_cast<std::uint32_t>(ParseInteger(fields[1]));
    e.flag = ParseInteger(fields[2]) != 0 ? 1 : 0;
    list.push_back(std::move(e));
  }
  return static_cast<int>(list.size());
}

int ReadReplaceList(std::vector<ReplaceEntry>& list) { return ReadReplaceList(GetUpdateConfig(), list); }

int RewriteReplaceList(const UpdateConfig& config, const std::vector<ReplaceEntry>& list) {
  const std::u16string path = ListPath(config);
  const std::u16string backup_folder = config.updateFolder + u"\\Backup";
  const std::u16string backup = backup_folder + u"\\Replace.lst";
  const bool had_list = yz::plat::exists(path);
  // With an empty list, no list remains in place: the old one is moved into Backup, replacing an
  // earlier backup, and 0 is returned.
  if (list.empty()) {
    if (had_list) {
      CreateFolderTree(backup_folder);
      yz::plat::move_file(path, backup, true);
    }
    return 0;
  }
  // The old list is copied to Backup and the new one renamed over it, so
  // that at every moment one whole list stands.
  if (had_list) {
    CreateFolderTree(backup_folder);
    yz::plat::copy_file(path, backup, true);
  }
  // The results of the backup steps are not checked. Only a failed write of the new list gives -1;
  // otherwise the entry count is returned.
  unsigned long error = 0;
  if (!WriteListFile(path, EncodeReplaceList(list), error)) return -1;
  return static_cast<int>(list.size());
}

int RewriteReplaceList(const std::vector<ReplaceEntry>& list) {
  return RewriteReplaceList(GetUpdateConfig(), list);
}

}  // namespace yz::upd
