// Replace.lst, the list of staged files, and the checks every path from the
// update server or from that list passes before it names a file.
//
// Replace.lst is UTF-16LE after the byte-order mark FF FE, one line
// "%s|%ld|%d\n" per staged file (path relative to the install folder and to
// {updateFolder}\Download, the last-write time as signed 32-bit seconds since
// 1970-01-01 00:00 UTC, the replace flag), each line ended by U+000A alone.
// The file is always written beside the old one and renamed over it, so a
// crash leaves the old list or the new, never a part of one.
//
// Threads: the download thread writes the list, the dialog thread reads and
// rewrites it; never both at once (the state machine hands the list over).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "yz/platform/time.h"

namespace yz::upd {

struct UpdateConfig;

struct ReplaceEntry {
  std::u16string path;        // at most kReplacePathUnits units
  std::uint32_t seconds = 0;  // written with %ld, read back signed
  std::uint8_t flag = 0;      // 0 or 1
};

inline constexpr std::size_t kReplacePathUnits = 191;
// Units a Replace.lst read takes at most; a longer line goes on in the next read.
inline constexpr std::size_t kReplaceReadUnits = 2047;

// The path rule: relative components joined by '\' (or '/'), none empty,
// ".", "..", holding ':' or U+FFFD, ending in a dot or a blank or naming a
// device, at most max_units units.  Joined to a folder, such a path stays
// below it.
bool IsSafeRelativePath(std::u16string_view path, std::size_t max_units);
// A file list's local path template: "$\" and a path IsSafeRelativePath
// accepts within 79 units in all.
bool IsSafeLocalTemplate(std::u16string_view local_template);
// The same texts compared as paths: ASCII letters folded and '/' = '\'.
bool SamePathIgnoringCase(std::u16string_view a, std::u16string_view b) noexcept;
// The path in the form that comparison sees: ASCII letters lowered, '/' as '\'.
std::u16string FoldedPath(std::u16string_view path);

// A file list's date (YYYYMMDD) and time (HHMMSS) taken as local standard
// time (no daylight-saving adjustment), as seconds since 1970-01-01 00:00
// UTC.  False for a date or time that names no moment.
bool ListSecondsFromDateTime(std::uint32_t date, std::uint32_t time, std::int64_t& seconds);
// The reverse: the local standard calendar time of seconds since 1970.
bool LocalStandardFromSeconds(std::int64_t seconds, yz::plat::LocalTime& out);

// Reads {updateFolder}\Replace.lst into list; the number of entries, 0 when
// there is none or it was deleted as broken (no byte-order mark, a path the
// rule refuses, or a staged file that is missing).
int ReadReplaceList(const UpdateConfig& config, std::vector<ReplaceEntry>& list);
int ReadReplaceList(std::vector<ReplaceEntry>& list);

// Keeps the current list as {updateFolder}\Backup\Replace.lst and writes
// list as the new one (none for an empty list).  The count, 0 for an empty
// list, -1 when the new file cannot be written (the old one then stays).
int RewriteReplaceList(const UpdateConfig& config, const std::vector<ReplaceEntry>& list);
int RewriteReplaceList(const std::vector<ReplaceEntry>& list);

// The bytes of a list: FF FE and one line per entry.
std::string EncodeReplaceList(const std::vector<ReplaceEntry>& list);
// Appends one line (no byte-order mark) to bytes.
void AppendReplaceLine(std::string& bytes, std::u16string_view path, std::int32_t seconds, int flag);
// Writes bytes as path: a new file beside it, renamed over it.  On failure
// the old file stays and error holds the system's code.
bool WriteListFile(std::u16string_view path, const std::string& bytes, unsigned long& error);

}  // namespace yz::upd
