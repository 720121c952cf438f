// The ini cache (see ini_map.h).
#include "yz/upd/ini_map.h"

#include <cstring>
#include <system_error>
#include <vector>

#include "yz/platform/error.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/profile.h"
#include "yz/platform/text.h"
#include "yz/upd/log.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

// Any unit at or below the space counts as blank, so tabs, CR, LF and other control units are
// trimmed along with spaces.
bool Blank(char16_t c) { return c <= 0x20; }
void LogText(std::u16string_view text) { WriteLogInfo(u"%s", std::u16string(text)); }

std::u16string_view TrimRight(std::u16string_view s) {
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}
std::u16string_view TrimLeft(std::u16string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  return s;
}

// GBK to UTF-16; bytes that are not GBK become one unit each rather than
// losing the whole text.
std::u16string Lenient(std::string_view gbk) {
  std::u16string text;
  // The whole text is converted first; the loop runs only when that fails, so one bad sequence
  // costs only its own bytes.
  if (yz::plat::gbk_to_utf16(gbk, text)) return text;
  text.clear();
  std::u16string piece;
  // gbk_char_len gives each character's byte count; a piece that still fails is copied byte by
  // byte, each byte widened to a unit of the same value, 0 to 255.
  for (std::size_t i = 0; i < gbk.size();) {
    std::size_t n = yz::plat::gbk_char_len(gbk, i);
    if (yz::plat::gbk_to_utf16(gbk.substr(i, n), piece)) {
      text += piece;
    } else {
      for (std::size_t k = 0; k < n; ++k) text.push_back(static_cast<unsigned char>(gbk[i + k]));
    }
    i += n;
  }
  return text;
}
// A null pointer gives an empty string, so the narrow overloads below accept null section, key or
// value names.
std::u16string Wide(const char* gbk) { return gbk ? Lenient(gbk) : std::u16string(); }

// UTF-16 to GBK; what GBK cannot hold becomes '?', as the system's
// conversion does.
std::string ToGbk(std::u16string_view text) {
  std::string out;
  // As in Lenient, the piecewise loop runs only when converting the whole text fails.
  if (yz::plat::utf16_to_gbk(text, out)) return out;
  out.clear();
  std::string piece;
  for (std::size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    // A high surrogate followed by a low one is converted as one pair; a lone surrogate is tried
    // on its own as a single unit.
    const std::size_t n = (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                           text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                              ? 2
                              : 1;
    if (yz::plat::utf16_to_gbk(text.substr(i, n), piece)) {
      out += piece;
    } else {
      out.push_back('?');
    }
    i += n;
  }
  return out;
}

// Leading blanks, an optional sign, then digits up to the first non-digit;
// 0 without digits.  Saturates at the ends of int.
int Decimal(std::u16string_view v) {
  std::size_t i = 0;
  while (i < v.size() && Blank(v[i])) ++i;
  bool minus = false;
  // For example, "  +42px" skips the blanks, takes the sign, reads 42 and stops at 'p'.
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) minus = v[i++] == u'-';
  std::int64_t n = 0;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
    // Digits past the limit are still consumed but stop adding once n exceeds 2^31, so the 64-bit
    // value never overflows; "-9999999999" stops growing, turns negative and is clamped to
    // -2147483648.
    if (n <= 0x80000000LL) n = n * 10 + (v[i] - u'0');
  }
  if (minus) n = -n;
  if (n > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL;
  if (n < -0x80000000LL) n = -0x80000000LL;
  return static_cast<int>(n);
}

// An empty FF FE file when none is there.
void EnsureFile(const std::u16string& path) {
  // Exclusive create means that if the file appears between the check and the open, the open fails
  // and nothing is written over it.
  if (yz::plat::exists(path)) return;
  yz::plat::File f;
  if (f.open(std::u16string_view(path), yz::plat::kOpenWrite | yz::plat::kOpenCreate |
                                            yz::plat::kOpenExclusive)) {
    // FF FE is the mark LoadFromFile checks before reading a file as UTF-16LE.
    f.write("\xFF\xFE", 2);
  }
}

}  // namespace

// Compares unit by unit after FoldAscii; when one string is a prefix of the other, the shorter
// sorts first, so u"ab" comes before u"abc".
bool YIniMapMemory::NoCase::operator()(std::u16string_view a,
                                       std::u16string_view b) const noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void YIniMapMemory::LoadFromFile(const char16_t* path) {
  // Clearing first means every early return below leaves the cache empty.
  sections_.clear();
  if (!path) {
    LogText(u"YIniMap:LoadFromFile Error1");
    return;
  }
  // The path is stored before the length check, so a path shorter than 4 units is kept for later
  // writes but never read.
  m_strFile = path;
  if (m_strFile.size() < 4) return;
  std::vector<std::uint8_t> bytes;
  std::error_code ec;
  yz::plat::File f;
  // The file is opened for reading without sharing; on failure the error code is logged and the
  // cache stays empty.
  if (!f.open(std::u16string_view(m_strFile), yz::plat::kOpenRead | yz::plat::kOpenNoShare, &ec)) {
    WriteLogInfo(u"YIniMap:LoadFromFile Error2,ErroNum=%d", ec.value());
    return;
  }
  std::int64_t size = f.size();
  if (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    std::int64_t got = f.read_full(bytes.data(), bytes.size());
    // read_full may return fewer bytes, or zero or less; the vector is cut to what was read, and
    // an empty result is logged below.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  if (bytes.empty()) {
    LogText(u"YIniMap:LoadFromFile Error3");
    return;
  }
  std::u16string text;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // UTF-16LE after the mark; an odd trailing byte is dropped, so 7 bytes give (7 - 2) / 2 = 2
    // units.
    text.resize((bytes.size() - 2) / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
    }
  } else {
    // Any other content is taken as GBK and ends at the first zero byte.
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    text = Lenient(std::string_view(reinterpret_cast<const char*>(bytes.data()), end));
  }
  ParseText(text.data(), text.size());
}

void YIniMapMemory::ParseText(const char16_t* text, std::size_t length) {
  if (!text) return;
  Keys* current = nullptr;
  std::size_t i = 0;
  while (i < length) {
    while (i < length && Blank(text[i])) ++i;
    if (i >= length) break;
    std::size_t end = i;
    while (end < length && text[end] != u'\r' && text[end] != u'\n') ++end;
    std::u16string_view line(text + i, end - i);
    // A CR LF pair is consumed as one break; a lone CR or LF also ends the line.
    if (end < length && text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n') ++end;
    i = end + 1;
    if (line.front() == u'[') {
      // The name runs from after '[' to the first ']', or to the end of the line if there is none,
      // and is then trimmed on both sides.
      std::u16string_view name = line.substr(1);
      std::size_t close = name.find(u']');
      if (close != std::u16string_view::npos) name = name.substr(0, close);
      name = TrimRight(TrimLeft(name));
      if (name.empty()) {
        // An empty name drops the current section, so the keys after it are ignored until the next
        // named section, just like keys before the first section.
        current = nullptr;
      } else {
        current = &sections_[std::u16string(name)];  // an equal name merges
      }
      continue;
    }
    std::size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    // The key needs only right trimming, because the line already starts with a non-blank unit.
    std::u16string_view key = TrimRight(line.substr(0, eq));
    std::u16string_view value = TrimRight(TrimLeft(line.substr(eq + 1)));
    // Keys with an empty value are not stored, and neither is any key outside a named section.
    if (current && !value.empty()) current->emplace(std::u16string(key), std::u16string(value));
  }
}

// Returns null when either the section or the key is absent.
const std::u16string* YIniMapMemory::Find(std::u16string_view section,
                                          std::u16string_view key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return nullptr;
  auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

// Returns 0 and leaves value untouched when the entry is absent; otherwise returns 1 with the text
// parsed by Decimal.
int YIniMapMemory::ReadInt(std::u16string_view section, std::u16string_view key,
                           int& value) const {
  const std::u16string* v = Find(section, key);
  if (!v) return 0;
  value = Decimal(*v);
  return 1;
}

int YIniMapMemory::ReadInt(const char* section, const char* key, int& value) const {
  return ReadInt(Wide(section), Wide(key), value);
}

int YIniMapMemory::ReadString(std::u16string_view section, std::u16string_view key,
                              char16_t* buffer, std::uint32_t size,
                              std::uint32_t& length) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) {
    // A missing section clears the buffer's first unit; a missing key, below, leaves the buffer as
    // it was.
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  auto k = s->second.find(key);
  if (k == s->second.end()) return 0;
  // With no buffer or no room, the entry still counts as found, with length 0.
  if (!buffer || size == 0) {
    length = 0;
    return 1;
  }
  const std::u16string& v = k->second;
  // At most size - 1 units are copied so that the terminator fits: with size 4, "hello" gives
  // "hel" and length 3.
  std::size_t n = v.size() < size ? v.size() : size - 1;
  std::memcpy(buffer, v.data(), n * sizeof(char16_t));
  buffer[n] = 0;
  length = static_cast<std::uint32_t>(n);
  return 1;
}

int YIniMapMemory::ReadString(const char* section, const char* key, char* buffer,
                              std::uint32_t size, std::uint32_t& length) const {
  const std::u16string s = Wide(section), k = Wide(key);
  // The wide read is capped at max(size, 256) - 1 units, and the GBK result is cut again below to
  // fit size bytes.
  std::vector<char16_t> wide(size > 256 ? size : 256);
  std::uint32_t units = 0;
  int found = ReadString(s, k, wide.data(), static_cast<std::uint32_t>(wide.size()), units);
  if (found && buffer && size) {
    const std::string gbk = ToGbk(std::u16string_view(wide.data(), units));
    std::size_t n = 0;
    // Whole GBK characters are added while they fit in size - 1 bytes: with size 4 and a one-byte,
    // a two-byte and a one-byte character, n goes to 1, then 3, and the last character would need
    // 4, so the loop stops.
    while (n < gbk.size()) {
      std::size_t c = yz::plat::gbk_char_len(gbk, n);
      if (n + c > size - 1) break;  // never half a character
      n += c;
    }
    std::memcpy(buffer, gbk.data(), n);
    buffer[n] = 0;
    length = static_cast<std::uint32_t>(n);
  } else if (!found && buffer && size && sections_.find(s) == sections_.end()) {
    buffer[0] = 0;
  }
  return found;
}

int YIniMapMemory::WriteString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value) {
  std::u16string v(value);
  // The cache is updated before the file, so it keeps the new value even if the file write fails;
  // with no file path the call ends here and returns 1.
  sections_[std::u16string(section)][std::u16string(key)] = v;
  if (m_strFile.empty()) return 1;
  EnsureFile(m_strFile);
  // The file is made writable before the profile write, and the return value comes from that write
  // alone.
  yz::plat::make_writable(m_strFile);
  std::u16string s(section), k(key);
  return yz::plat::write_private_profile_string(s.c_str(), k.c_str(), v.c_str(),
                                                m_strFile.c_str())
             ? 1
             : 0;
}

int YIniMapMemory::WriteString(const char* section, const char* key, const char* value) {
  return WriteString(Wide(section), Wide(key), Wide(value));
}

int YIniMapMemory::WriteInt(std::u16string_view section, std::u16string_view key, int value) {
  return WriteString(section, key, Format(u"%d", value));
}

int YIniMapMemory::WriteInt(const char* section, const char* key, int value) {
  return WriteInt(Wide(section), Wide(key), value);
}

int YIniMapMemory::WriteSection(const char16_t* lpAppName, const char16_t* lpString) {
  std::u16string trace = u"YIniMap:WriteSection:lpAppName=";
  if (lpAppName) trace += lpAppName;
  trace += u"  **lpString=";
  if (lpString) trace += lpString;  // the first line: up to its zero
  trace += u"  **m_strFile=";
  trace += m_strFile;
  LogText(trace);
  // A copy, because LoadFromFile below reassigns m_strFile from the path it is given.
  const std::u16string file = m_strFile;
  int written = 0;
  // With no file, nothing is written and written stays 0.
  if (!file.empty()) {
    EnsureFile(file);
    if (yz::plat::write_private_profile_section(lpAppName, lpString, file.c_str())) {
      written = 1;
    } else {
      WriteLogInfo(u"YIniMap:模板变动后写ini文件secciton失败！错误号：%d",
                   static_cast<int>(yz::plat::last_error()));
    }
  }
  // The whole file is read back into the cache, replacing every section so the cache matches the
  // file; with an empty path, LoadFromFile stores that path and returns with the cache empty.
  LoadFromFile(file.c_str());
  // The reread is only checked and logged through one section's count entry; the value returned is
  // still that of the write.
  auto s = sections_.find(std::u16string_view(u"tech.model.self"));
  if (s == sections_.end()) {
    LogText(u"YIniMap:模板变动后写ini文件重读，未找到tech.model.self键值");
    return written;
  }
  auto k = s->second.find(std::u16string_view(u"count"));
  if (k == s->second.end()) {
    LogText(u"YIniMap:模板变动后写ini文件重读，未找到count键值1");
    return written;
  }
  WriteLogInfo(u"YIniMap:模板变动后写ini文件重读count=%d", Decimal(k->second));
  return written;
}

int YIniMapMemory::WriteSection(const char* lpAppName, const char* lpString) {
  std::u16string section = Wide(lpAppName);
  std::u16string lines;
  if (lpString) {
    // Every line up to the list's closing second zero.
    const char* p = lpString;
    // Each line is converted on its own and rejoined with zero units, so "a=1\0b=2\0\0" becomes
    // u"a=1\0b=2\0\0".
    while (*p) {
      const std::size_t n = std::strlen(p);
      lines += Lenient(std::string_view(p, n));
      lines.push_back(u'\0');
      p += n + 1;
    }
    // This is the closing zero, and c_str() adds one more after it; an empty list gives just this
    // one.
    lines.push_back(u'\0');
  }
  return WriteSection(lpAppName ? section.c_str() : nullptr, lpString ? lines.c_str() : nullptr);
}

bool YIniMapMemory::HasSection(std::u16string_view section) const {
  return sections_.count(section) != 0;
}

bool YIniMapMemory::HasSection(const char* section) const { return HasSection(Wide(section)); }

void YIniMapMemory::DeleteSection(const char* section) { DeleteSection(Wide(section)); }

// A null text returns false before the cache is cleared.
bool YIniMapMemory::LoadFromText(const char* text) {
  if (!text) return false;
  return LoadFromText(Wide(text));
}

void YIniMapMemory::DeleteSection(std::u16string_view section) {
  auto s = sections_.find(section);
  // A section absent from the cache is not removed from the file either.
  if (s == sections_.end()) return;
  sections_.erase(s);
  if (m_strFile.empty()) return;
  EnsureFile(m_strFile);
  std::u16string name(section);
  yz::plat::write_private_profile_section(name.c_str(), static_cast<const char16_t*>(nullptr),
                                          m_strFile.c_str());
}

bool YIniMapMemory::LoadFromText(std::u16string_view text) {
  // The cache is replaced from the text even when there is no file; false then means only that
  // nothing was written.
  sections_.clear();
  ParseText(text.data(), text.size());
  if (m_strFile.empty()) return false;
  // The text is stored as UTF-16LE after an FF FE mark, low byte first, so LoadFromFile reads it
  // back through its mark branch.
  std::string bytes("\xFF\xFE", 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  // A new file beside the old one, then renamed over it: a crash leaves one
  // of the two, never neither.
  yz::upd::CreateFolderTree(yz::plat::parent(m_strFile));
  // The parent folder is created first, and the result is that of write_file.
  return yz::plat::write_file(std::u16string_view(m_strFile), bytes.data(), bytes.size());
}

}  // namespace yz::upd
