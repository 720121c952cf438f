/*
 * Path, folder and text helpers for the updater. Folder trees are made level by level and removed
 * depth first, with links removed as entries and never followed; folder listings give full paths
 * joined with a backslash. Text helpers change case and compare in ASCII only, trim in place,
 * parse integers with hex and saturation, split on one separator, GBK-aware for narrow text, and
 * convert between UTF-16 and GBK or UTF-8 chosen by a code page number.
 */
#include "yz/upd/util.h"

#include <algorithm>
#include <cstring>

#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/share_file.h"
#include "yz/platform/text.h"

namespace yz::upd {
namespace {

// Longest path, in UTF-16 units, CreateFolderTree will try to build.
constexpr std::size_t kFolderUnits = 255;

// Tried as a file first and then as a folder; failures are ignored.
void RemoveLink(const std::u16string& path) {
  // A link to a folder is a folder entry on Windows and a file on Linux.
  if (!yz::plat::remove_file(path)) yz::plat::remove_dir(path);
}

// Links are removed without going into them, folders go through DeleteFolderTree and files are
// made writable before removal; nothing reports a failure.
void DeleteEntries(const std::u16string& folder) {
  std::vector<yz::plat::DirEntry16> entries;
  if (!yz::plat::list_dir(folder, entries)) return;
  for (const auto& e : entries) {
    const std::u16string path = yz::plat::join(folder, e.name);
    if (yz::plat::is_symlink(path)) {
      RemoveLink(path);
    } else if (e.is_dir) {
      DeleteFolderTree(path);
    } else {
      yz::plat::make_writable(path);
      yz::plat::remove_file(path);
    }
  }
}

// Counts units before the terminator; text must not be null.
template <class Char>
std::size_t Length(const Char* text) noexcept {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// set must end with a terminator, so a terminator itself is never in the set.
bool InSet(char16_t c, const char16_t* set) noexcept {
  for (; *set; ++set) {
    if (*set == c) return true;
  }
  return false;
}

enum class Page { gbk, utf8, unknown };
// 0, 1, 3 and 936 are read as GBK and 65001 as UTF-8; any other page makes both conversions fail.
Page PageOf(unsigned code_page) noexcept {
  switch (code_page) {
    case 0:
    case 1:
    case 3:
    case 936:
      return Page::gbk;
    case 65001:
      return Page::utf8;
    default:
      return Page::unknown;
  }
}

}  // namespace

bool CreateFolderTree(std::u16string_view path) {
  std::error_code ec;
  return CreateFolderTree(path, ec);
}

// Walks the levels as CreateDirectoryPath does; a path over kFolderUnits units that doesn't exist
// fails with filename_too_long.
bool CreateFolderTree(std::u16string_view path, std::error_code& ec) {
  ec.clear();
  if (yz::plat::exists(path)) return true;
  if (path.size() > kFolderUnits) {
    ec = std::make_error_code(std::errc::filename_too_long);
    return false;
  }
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (!IsPathSep(path[i])) continue;
    const char16_t before = path[i - 1];
    if (IsPathSep(before) || before == u'.' || before == u':') continue;
    const std::u16string_view level = path.substr(0, i);
    if (!yz::plat::exists(level)) yz::plat::create_dir(level);
  }
  // The last level's failure is the one that tells why (a level above that
  // failed makes it fail too, with the same cause or "no such folder").
  if (yz::plat::exists(path) || yz::plat::create_dir(path, &ec)) {
    ec.clear();
    return true;
  }
  return false;
}

// Always true; whether anything was removed is not checked. Both removals are tried, since only
// one fits what the path is.
bool DeleteFolderTree(std::u16string_view path) {
  const std::u16string p(path);
  if (yz::plat::is_symlink(p)) {
    RemoveLink(p);
    return true;
  }
  if (yz::plat::is_directory(p)) DeleteEntries(p);
  yz::plat::make_writable(p);
  yz::plat::remove_file(p);
  yz::plat::remove_dir(p);
  return true;
}

// Files only, subfolders skipped; 0 both for an empty folder and one that can't be listed.
int ListFolderFiles(std::u16string_view folder, std::vector<std::u16string>& list) {
  list.clear();
  std::vector<yz::plat::DirEntry16> entries;
  if (!yz::plat::list_dir(folder, entries)) return 0;
  for (const auto& e : entries) {
    if (!e.is_dir) list.push_back(std::u16string(folder) + u"\\" + e.name);
  }
  return static_cast<int>(list.size());
}

// Same as ListFolderFiles for narrow paths.
int ListFolderFilesA(std::string_view folder, std::vector<std::string>& list) {
  list.clear();
  std::vector<yz::plat::DirEntry> entries;
  if (!yz::plat::list_dir(folder, entries)) return 0;
  for (const auto& e : entries) {
    if (!e.is_dir) list.push_back(std::string(folder) + "\\" + e.name);
  }
  return static_cast<int>(list.size());
}

// ASCII letters only; a null pointer is returned as is.
char16_t* ToLowerInPlace(char16_t* text) noexcept {
  if (!text) return text;
  for (char16_t* p = text; *p; ++p) {
    if (*p >= u'A' && *p <= u'Z') *p = static_cast<char16_t>(*p + 32);
  }
  return text;
}

char16_t* ToUpperInPlace(char16_t* text) noexcept {
  if (!text) return text;
  for (char16_t* p = text; *p; ++p) {
    if (*p >= u'a' && *p <= u'z') *p = static_cast<char16_t>(*p - 32);
  }
  return text;
}

std::u16string& ToLowerInPlace(std::u16string& text) noexcept {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

std::u16string& ToUpperInPlace(std::u16string& text) noexcept {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return text;
}

// Lengths must match; only ASCII letters are folded.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Low byte first: u'中' (0x4E2D) gives 0x2D, 0x4E.
void AppendUtf16Le(std::string& bytes, std::u16string_view text) {
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
}

// memmove is needed because the rest moves into the same buffer; the terminator moves with it. "
// ab" with set " " becomes "ab".
char16_t* TrimLeft(char16_t* text, const char16_t* set) noexcept {
  if (!text || !set) return text;
  std::size_t skip = 0;
  while (text[skip] && InSet(text[skip], set)) ++skip;
  if (skip > 0) {
    const std::size_t rest = Length(text + skip);
    std::memmove(text, text + skip, (rest + 1) * sizeof(char16_t));
  }
  return text;
}

// Each trailing unit in set is overwritten with a terminator.
char16_t* TrimRight(char16_t* text, const char16_t* set) noexcept {
  if (!text || !set) return text;
  std::size_t n = Length(text);
  while (n > 0 && InSet(text[n - 1], set)) text[--n] = u'\0';
  return text;
}

// Only leading space, tab, CR and LF are skipped, and only '-' counts as a sign; "+5" or "abc"
// gives 0. "0x" followed by hex digits is read as hex; "0x" alone or "-0x10" is read as decimal
// and gives 0.
int ParseInteger(std::u16string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
  if (i >= text.size()) return 0;
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  const bool minus = text[i] == u'-';
  if (!(digit(text[i]) || (minus && i + 1 < text.size() && digit(text[i + 1])))) return 0;
  const std::u16string_view rest = text.substr(i);
  if (rest.size() > 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
    std::uint32_t v = 0;
    for (std::size_t k = 2; k < rest.size(); ++k) {
      const char16_t c = rest[k];
      int d = c >= u'0' && c <= u'9'   ? c - u'0'
              : c >= u'a' && c <= u'f' ? c - u'a' + 10
              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                       : -1;
      if (d < 0) break;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    // Hex keeps the low 32 bits, so "0xFFFFFFFF" gives -1.
    return static_cast<int>(v);
  }
  // Decimal, saturating at the ends of int as the C library does.
  std::size_t k = minus ? 1 : 0;
  std::int64_t v = 0;
  for (; k < rest.size() && digit(rest[k]); ++k) {
    // Digits stop adding once v reaches 2^31, which keeps v inside int64. "99999999999" gives
    // 2147483647 and "-2147483648" gives the smallest int exactly.
    if (v < 0x80000000LL) v = v * 10 + (rest[k] - u'0');
  }
  if (minus) v = -v;
  if (v > 0x7FFFFFFFLL) return 0x7FFFFFFF;
  if (v < -0x80000000LL) return static_cast<int>(-0x7FFFFFFF - 1);
  return static_cast<int>(v);
}

// Empty pieces between separators are kept: "a,,b" gives "a", "", "b" and ",a" gives "", "a"; a
// piece after the last separator is added only if it is not empty, so "a," gives just "a".
void SplitText(const char16_t* text, std::vector<std::u16string>& list, char16_t separator) {
  list.clear();
  if (!text) return;
  const char16_t* start = text;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == separator) {
      list.emplace_back(start, p);
      start = p + 1;
    }
  }
  if (*start) list.emplace_back(start);
}

// Steps by whole GBK characters, so a byte inside a double-byte character that equals the
// separator never splits the text.
void SplitTextA(const char* text, std::vector<std::string>& list, char separator) {
  list.clear();
  if (!text) return;
  const std::string_view all(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size();) {
    const std::size_t len = yz::plat::gbk_char_len(all, i);
    if (len == 1 && all[i] == separator) {
      list.emplace_back(all.substr(start, i - start));
      start = i + 1;
    }
    i += len;
  }
  if (start < all.size()) list.emplace_back(all.substr(start));
}

// Nothing is written to out unless the whole text and its terminator fit in out_units.
bool WideFromMultiByte(const char* text, char16_t* out, std::size_t out_units, unsigned code_page) {
  if (!text || !out) return false;
  std::u16string wide;
  const std::string_view in(text);
  const Page page = PageOf(code_page);
  const bool ok = page == Page::gbk    ? static_cast<bool>(yz::plat::gbk_to_utf16(in, wide))
                  : page == Page::utf8 ? static_cast<bool>(yz::plat::utf8_to_utf16(in, wide))
                                       : false;
  if (!ok || wide.size() + 1 > out_units) return false;
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = u'\0';
  return true;
}

// Nothing is written to out unless the whole text and its terminator fit in out_bytes.
bool MultiByteFromWide(const char16_t* text, char* out, std::size_t out_bytes, unsigned code_page) {
  if (!text || !out) return false;
  std::string narrow;
  const std::u16string_view in(text);
  const Page page = PageOf(code_page);
  const bool ok = page == Page::gbk    ? static_cast<bool>(yz::plat::utf16_to_gbk(in, narrow))
                  : page == Page::utf8 ? static_cast<bool>(yz::plat::utf16_to_utf8(in, narrow))
                                       : false;
  if (!ok || narrow.size() + 1 > out_bytes) return false;
  std::memcpy(out, narrow.data(), narrow.size());
  out[narrow.size()] = '\0';
  return true;
}

}  // namespace yz::upd
