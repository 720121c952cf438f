// Private-profile functions: our engine with the Win32 rules (see profile.h).
//
// A file is held as its lines.  Lines a write does not change are written
// back byte for byte; changed lines are encoded in the file's encoding.  GBK
// bytes that are not valid text travel as the units DC00 + byte (as Python's
// surrogateescape does), so they survive a read-modify-write untouched and
// are given back as the same bytes by the narrow forms.
#include "yz/platform/profile.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/text.h"

namespace yz::plat {
namespace {

// EncodeGbk tests (c & 0xFF00) == kEscape, so the whole range DC00 to DCFF counts as escapes, the
// low byte being the original byte.
constexpr char16_t kEscape = 0xDC00;

// The ASCII whitespace set: space, tab, CR, LF, vertical tab and form feed.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Only A to Z are folded, so names match case-insensitively for ASCII letters alone; other letters
// must match exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Equal length is checked first; then each unit is compared after folding, so "Font" and "FONT"
// match but "Font" and "Fonts" do not.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// GBK to UTF-16, keeping undecodable bytes as escapes.
std::u16string DecodeGbk(std::string_view bytes) {
  // The whole buffer is tried first; only when that fails is it walked character by character, so
  // a bad character becomes escapes without spoiling its neighbours.
  std::u16string out;
  if (gbk_to_utf16(bytes, out)) return out;
  // Cleared so nothing the failed call left in out survives.
  out.clear();
  std::u16string piece;
  for (std::size_t i = 0; i < bytes.size();) {
    // gbk_char_len gives the byte count of the character at i, so a two-byte character is
    // converted or escaped as one piece.
    std::size_t n = gbk_char_len(bytes, i);
    if (gbk_to_utf16(bytes.substr(i, n), piece)) {
      out += piece;
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        // Each byte b of a failing character becomes the unit DC00 | b.
        out.push_back(static_cast<char16_t>(kEscape | static_cast<unsigned char>(bytes[i + k])));
      }
    }
    i += n;
  }
  return out;
}

// UTF-16 to GBK: escapes give their bytes back, characters GBK cannot hold
// become '?', as the ANSI conversion of Windows does.
std::string EncodeGbk(std::u16string_view text) {
  std::string out;
  // Fast path for the whole text; the loop below runs only when it fails.
  if (utf16_to_gbk(text, out)) return out;
  out.clear();
  std::string piece;
  for (std::size_t i = 0; i < text.size();) {
    char16_t c = text[i];
    if ((c & 0xFF00) == kEscape) {
      out.push_back(static_cast<char>(c & 0xFF));
      ++i;
      continue;
    }
    // A high surrogate followed by a low one is converted as one character; the low half taken
    // here is never read as an escape even when it lies in DC00 to DCFF.
    std::size_t n = (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                     text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                        ? 2
                        : 1;
    if (utf16_to_gbk(text.substr(i, n), piece)) {
      out += piece;
    } else {
      out.push_back('?');
    }
    i += n;
  }
  return out;
}

// A null pointer decodes as the empty string.
std::u16string FromNarrow(const char* text) { return DecodeGbk(text ? std::string_view(text) : std::string_view()); }

// One line of the file without its line end; text is what parsing sees, raw the bytes in the
// file's encoding (GBK bytes, or UTF-16LE units without the byte order mark).
struct Line {
  std::u16string text;
  std::string raw;  // the bytes as read (no line end); empty when changed
  bool changed = false;
};

enum class Kind { blank, header, entry };

// The views point into the text given to ParseLine and stay valid only while that string lives
// unchanged.
struct Parsed {
  Kind kind = Kind::blank;
  std::u16string_view name;   // section or key name, trimmed
  std::u16string_view value;  // trimmed; only for entries with '='
  bool has_value = false;
};

// E.g. "  [ Fonts ] ;x" is a header named "Fonts" (rfind takes the last ']' and what follows is
// ignored); " size = 10 " is an entry with name "size" and value "10"; "[abc" lacks ']' and so is
// an entry named "[abc"; ";note" lines are entries too.
Parsed ParseLine(std::u16string_view line) {
  Parsed p;
  std::u16string_view s = Trim(line);
  if (s.empty()) return p;
  if (s.front() == u'[') {
    std::size_t close = s.rfind(u']');
    if (close != std::u16string_view::npos) {
      p.kind = Kind::header;
      p.name = Trim(s.substr(1, close - 1));
      return p;
    }
  }
  p.kind = Kind::entry;
  std::size_t eq = s.find(u'=');
  if (eq == std::u16string_view::npos) {
    p.name = s;
    return p;
  }
  p.name = Trim(s.substr(0, eq));
  p.value = Trim(s.substr(eq + 1));
  p.has_value = true;
  return p;
}

// Holds one profile file in memory: Load fills lines_, the finders and editors work on lines_, and
// Save writes everything back. It has no lock of its own; callers hold ProfileLock around Load,
// and around Save through Modify.
class Profile {
 public:
  // False when the file cannot be read (a missing file loads empty).
  bool Load(const std::u16string& path) {
    // State is reset, so a reused object never keeps lines or the encoding of an earlier file.
    path_ = path;
    lines_.clear();
    utf16_ = false;
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    if (!read_file(path, bytes, &ec)) {
      exists_ = false;
      // A missing file gives true with no lines, so writes can create it; any other read error
      // gives false.
      return error_is_not_found(ec);
    }
    exists_ = true;
    // The byte order mark FF FE marks UTF-16LE; anything else is taken as GBK. An odd trailing
    // byte is dropped by the division below.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      utf16_ = true;
      std::u16string text((bytes.size() - 2) / 2, u'\0');
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Little-endian: low byte first, then high byte.
        text[i] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
      }
      Split(text, [&](std::size_t from, std::size_t to) {
        Line l;
        l.text = text.substr(from, to - from);
        // Offset 2 skips the byte order mark; each unit takes 2 bytes, so raw holds exactly the
        // bytes of this line.
        l.raw.assign(reinterpret_cast<const char*>(bytes.data()) + 2 + 2 * from, 2 * (to - from));
        lines_.push_back(std::move(l));
      });
    } else {
      std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      Split(text, [&](std::size_t from, std::size_t to) {
        Line l;
        l.raw.assign(text.substr(from, to - from));
        l.text = DecodeGbk(l.raw);
        lines_.push_back(std::move(l));
      });
    }
    return true;
  }

  // Rebuilds the whole file: unchanged lines as their raw bytes, changed ones encoded anew. Every
  // line, changed or not, is followed by CR LF, so LF-only line ends come back as CR LF and a last
  // line without an end gains one.
  bool Save() {
    std::string out;
    if (utf16_) out.append("\xFF\xFE", 2);
    for (const Line& l : lines_) {
      if (!l.changed) {
        out += l.raw;
      } else if (utf16_) {
        // Each unit is written low byte first, matching the FF FE mark written above.
        for (char16_t c : l.text) {
          out.push_back(static_cast<char>(c & 0xFF));
          out.push_back(static_cast<char>(c >> 8));
        }
      } else {
        out += EncodeGbk(l.text);
      }
      if (utf16_) {
        out.append("\r\0\n\0", 4);
      } else {
        out += "\r\n";
      }
    }
    return write_file(path_, out.data(), out.size());
  }

  // Index of the header line of the first section of that name; -1 when
  // missing.  The nameless part before the first header is not a section.
  long FindSection(std::u16string_view name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      Parsed p = ParseLine(lines_[i].text);
      if (p.kind == Kind::header && SameName(p.name, name)) return static_cast<long>(i);
    }
    return -1;
  }
  // One past the section's last line.
  std::size_t SectionEnd(long header) const {
    std::size_t i = static_cast<std::size_t>(header) + 1;
    while (i < lines_.size() && ParseLine(lines_[i].text).kind != Kind::header) ++i;
    return i;
  }
  // The first line of the section whose name matches; lines without '=' are entries as well, so a
  // bare "key" line is found too.
  long FindKey(long header, std::u16string_view key) const {
    std::size_t end = SectionEnd(header);
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
      Parsed p = ParseLine(lines_[i].text);
      if (p.kind == Kind::entry && SameName(p.name, key)) return static_cast<long>(i);
    }
    return -1;
  }

  // In file order, duplicates kept; headers such as "[]" with an empty name are left out.
  std::vector<std::u16string> SectionNames() const {
    std::vector<std::u16string> names;
    for (const Line& l : lines_) {
      Parsed p = ParseLine(l.text);
      if (p.kind == Kind::header && !p.name.empty()) names.emplace_back(p.name);
    }
    return names;
  }
  // The section's lines: "key=value" (or the bare name for a line without
  // '='), skipping blanks and ';' comments; keys_only lists the names of the
  // lines that have '='.
  std::vector<std::u16string> SectionLines(std::u16string_view section, bool keys_only) const {
    std::vector<std::u16string> out;
    long h = FindSection(section);
    if (h < 0) return out;
    std::size_t end = SectionEnd(h);
    for (std::size_t i = static_cast<std::size_t>(h) + 1; i < end; ++i) {
      Parsed p = ParseLine(lines_[i].text);
      if (p.kind != Kind::entry) continue;
      // The name is already trimmed, so indented comment lines are skipped as well.
      if (!p.name.empty() && p.name.front() == u';') continue;
      if (keys_only) {
        if (p.has_value) out.emplace_back(p.name);
      } else {
        std::u16string item(p.name);
        if (p.has_value) {
          item += u'=';
          item += p.value;
        }
        out.push_back(std::move(item));
      }
    }
    return out;
  }

  // False when the section or key is missing or the key's line has no '='; the value comes back
  // trimmed, with any quotes still on it.
  bool GetValue(std::u16string_view section, std::u16string_view key, std::u16string& value) const {
    long h = FindSection(section);
    if (h < 0) return false;
    long k = FindKey(h, key);
    if (k < 0) return false;
    Parsed p = ParseLine(lines_[static_cast<std::size_t>(k)].text);
    if (!p.has_value) return false;
    value.assign(p.value);
    return true;
  }

  // Three cases: no section (header and entry appended at the end of the file), existing key (its
  // first line rewritten in place) or new key (inserted after the section's last non-blank line).
  void SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    std::u16string text(key);
    text += u'=';
    text += value;
    long h = FindSection(section);
    if (h < 0) {
      // The section name goes in as given; no blank line is put before the new header.
      Add(lines_.size(), u"[" + std::u16string(section) + u"]");
      Add(lines_.size(), std::move(text));
      return;
    }
    long k = FindKey(h, key);
    if (k >= 0) {
      Line& l = lines_[static_cast<std::size_t>(k)];
      l.text = std::move(text);
      l.changed = true;
      return;
    }
    // E.g. "[a]", "x=1", "", "[b]": LastContent is 1, so the key goes in at 2 and the blank line
    // still separates it from "[b]".
    Add(LastContent(h) + 1, std::move(text));
  }
  void DeleteKey(std::u16string_view section, std::u16string_view key) {
    long h = FindSection(section);
    if (h < 0) return;
    long k = FindKey(h, key);
    // Only the first matching line goes; a later duplicate of the key becomes the one found.
    if (k >= 0) lines_.erase(lines_.begin() + k);
  }
  void DeleteSection(std::u16string_view section) {
    long h = FindSection(section);
    if (h < 0) return;
    // Removes the header and everything up to the next header, comments and blank lines included;
    // only the first section of that name is affected.
    lines_.erase(lines_.begin() + h, lines_.begin() + static_cast<long>(SectionEnd(h)));
  }
  // The header line is kept (or appended when missing) and the body is replaced; items become
  // lines verbatim, not parsed or trimmed. Blank lines before the next header belong to the old
  // body and are erased with it.
  void ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& items) {
    long h = FindSection(section);
    std::size_t at;
    if (h < 0) {
      Add(lines_.size(), u"[" + std::u16string(section) + u"]");
      at = lines_.size();
    } else {
      std::size_t end = SectionEnd(h);
      lines_.erase(lines_.begin() + h + 1, lines_.begin() + static_cast<long>(end));
      at = static_cast<std::size_t>(h) + 1;
    }
    for (const auto& item : items) Add(at++, item);
  }

 private:
  // Calls fn(from, to) with the half-open range of each line; CR LF, a lone CR and a lone LF each
  // end a line, and a final line end adds no empty line. E.g. "a\r\nb\n\nc" gives "a", "b", "" and
  // "c".
  template <class Text, class Fn>
  static void Split(const Text& text, Fn&& fn) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
      std::size_t j = i;
      while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
      fn(i, j);
      if (j < n && text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ++j;
      i = j + 1;
    }
  }
  // Marked changed with empty raw, so Save encodes it; at may equal lines_.size() to append.
  void Add(std::size_t at, std::u16string text) {
    Line l;
    l.text = std::move(text);
    l.changed = true;
    lines_.insert(lines_.begin() + static_cast<long>(at), std::move(l));
  }
  // The last non-blank line of the section (the header when it has none).
  std::size_t LastContent(long header) const {
    std::size_t last = static_cast<std::size_t>(header);
    std::size_t end = SectionEnd(header);
    for (std::size_t i = last + 1; i < end; ++i) {
      if (ParseLine(lines_[i].text).kind != Kind::blank) last = i;
    }
    return last;
  }

  std::u16string path_;
  std::vector<Line> lines_;
  // Decides the encoding Save uses: UTF-16LE with a byte order mark when true, GBK otherwise.
  bool utf16_ = false;
  bool exists_ = false;
};

// Serializes the read-modify-write of every profile file in this process.
std::mutex& ProfileLock() {
  // A function-local static, made on first use in a thread-safe way by the language; it orders
  // threads of this process only.
  static std::mutex lock;
  return lock;
}

// Quotes go only when both ends carry the same quote character: "\"ab\"" gives ab, while "'a\""
// and a lone "\"" stay as they are.
std::u16string StripQuotes(std::u16string v) {
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
    v.pop_back();
    v.erase(v.begin());
  }
  return v;
}

// A text into a buffer of `size` units: cut to size - 1, zero-terminated.
template <class C>
std::uint32_t CopyCut(std::basic_string_view<C> text, C* buffer, std::uint32_t size) {
  // size must be at least 1; the callers return early on 0. E.g. "hello" with size 4 gives "hel"
  // plus a zero and returns 3.
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n * sizeof(C));
  buffer[n] = 0;
  return static_cast<std::uint32_t>(n);
}

// A list of texts, each zero-terminated, the list ended by a second zero.
// When it does not fit, the last text that fits is cut, two zeros end the
// buffer and the result is size - 2.
template <class C>
std::uint32_t CopyList(const std::vector<std::basic_string<C>>& items, C* buffer,
                       std::uint32_t size) {
  if (size == 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  std::size_t free = size - 1;
  C* out = buffer;
  for (const auto& item : items) {
    std::size_t need = item.size() + 1;
    if (need >= free) {
      if (free > 0) {
        std::memcpy(out, item.data(), (free - 1) * sizeof(C));
        out += free - 1;
        *out++ = 0;
      }
      *out = 0;
      return size - 2;
    }
    std::memcpy(out, item.data(), item.size() * sizeof(C));
    out += item.size();
    *out++ = 0;
    free -= need;
  }
  *out = 0;
  // An empty list still ends with two zeros.
  if (out == buffer && size >= 2) buffer[1] = 0;
  return static_cast<std::uint32_t>(out - buffer);
}

std::vector<std::string> ToNarrow(const std::vector<std::u16string>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  // Each item is encoded on its own, escapes giving their bytes back.
  for (const auto& s : items) out.push_back(EncodeGbk(s));
  return out;
}

// The full result of a string read before it is cut: a value, or a list.
struct StringResult {
  bool is_list = false;
  std::u16string value;
  std::vector<std::u16string> list;
};

// The lock is held only while loading; the result of Load is ignored, so an unreadable file reads
// as empty. A null section asks for section names, a null key of an existing section for its key
// names, anything else for one value.
StringResult ReadString(const char16_t* section, const char16_t* key, const char16_t* def,
                        const std::u16string& file) {
  StringResult r;
  Profile p;
  {
    std::lock_guard<std::mutex> hold(ProfileLock());
    p.Load(file);
  }
  if (!section) {
    r.is_list = true;
    r.list = p.SectionNames();
    return r;
  }
  // A null key with a missing section falls through to the default below.
  if (!key && p.FindSection(section) >= 0) {
    r.is_list = true;
    r.list = p.SectionLines(section, true);
    return r;
  }
  std::u16string value;
  // An empty key is treated like a missing one and yields the default.
  if (key && *key && p.GetValue(section, key, value)) {
    r.value = StripQuotes(std::move(value));
  } else {
    std::u16string_view d = def ? std::u16string_view(def) : std::u16string_view();
    while (!d.empty() && d.back() == u' ') d.remove_suffix(1);
    r.value.assign(d);
  }
  return r;
}

// Skips leading blanks, takes one optional sign, then digits up to the first non-digit, wrapping
// modulo 2^32: " +12x" gives 12, "-5" gives 4294967291, "4294967296" gives 0 and "abc" gives 0.
std::uint32_t ParseUnsigned(std::u16string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  std::uint32_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) v = v * 10u + (s[i] - u'0');
  return negative ? 0u - v : v;
}

// The default is returned for a null section or key and for a missing or empty value; a value with
// no digits gives 0 instead.
std::uint32_t ReadInt(const char16_t* section, const char16_t* key, int def,
                      const std::u16string& file) {
  if (!section || !key) return static_cast<std::uint32_t>(def);
  StringResult r = ReadString(section, key, u"", file);
  if (r.value.empty()) return static_cast<std::uint32_t>(def);
  return ParseUnsigned(r.value);
}

// The lock is held across load, change and save, so concurrent writers in this process do not lose
// each other's changes. A failed load or fn returning false ends it without writing.
template <class Fn>
bool Modify(const std::u16string& file, Fn&& fn) {
  std::lock_guard<std::mutex> hold(ProfileLock());
  Profile p;
  if (!p.Load(file)) return false;
  if (!fn(p)) return false;
  return p.Save();
}

// Section and key are trimmed; a null key deletes the section and a null value deletes the key.
bool WriteString(const char16_t* section, const char16_t* key, const char16_t* value,
                 const std::u16string& file) {
  if (!section) return false;
  return Modify(file, [&](Profile& p) {
    std::u16string_view name = Trim(section);
    if (!key) {
      p.DeleteSection(name);
    } else if (!value) {
      p.DeleteKey(name, Trim(key));
    } else {
      std::u16string_view v(value);
      while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
      p.SetValue(name, Trim(key), v);
    }
    return true;
  });
}

// lines is a list of zero-terminated items ended by an extra zero; a first unit of zero gives no
// items.
std::vector<std::u16string> SplitList(const char16_t* lines) {
  std::vector<std::u16string> items;
  for (const char16_t* s = lines; *s; s += std::char_traits<char16_t>::length(s) + 1) {
    items.emplace_back(s);
  }
  return items;
}

bool WriteSection(const char16_t* section, const char16_t* lines, const std::u16string& file) {
  if (!section) return false;
  return Modify(file, [&](Profile& p) {
    if (!lines) {
      p.DeleteSection(Trim(section));
    } else {
      // ReplaceSection appends the header when the section is missing, so an empty list still
      // leaves an empty section.
      p.ReplaceSection(Trim(section), SplitList(lines));
    }
    return true;
  });
}

// A narrow list (items ended by zeros, the list by a second zero) as UTF-16.
std::u16string NarrowList(const char* lines) {
  std::u16string out;
  // E.g. "a\0b\0\0" gives u"a\0b\0\0"; each item is decoded on its own.
  for (const char* s = lines; *s; s += std::strlen(s) + 1) {
    out += DecodeGbk(s);
    out.push_back(u'\0');
  }
  out.push_back(u'\0');
  return out;
}

// Unlike DecodeGbk, a name whose bytes do not decode is refused, not escaped.
bool NarrowPath(const char* file, std::u16string& out) {
  if (!file) return false;
  std::u16string path;
  if (!gbk_to_utf16(file, path)) return false;
  out = std::move(path);
  return true;
}

// A profile file name without a folder lives in the Windows folder on
// Windows; here it goes to the user's configuration folder.
std::u16string ProfilePath(const char16_t* file) {
  std::u16string f(file);
  if (last_sep(std::u16string_view(f)) != std::u16string::npos) return f;
  std::u16string dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    dir = DecodeGbk(xdg);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = join(DecodeGbk(home), u".config");
  } else {
    dir = u"/tmp";
  }
  dir = join(dir, u"yz");
  create_dirs(dir);
  return join(dir, f);
}

// The default profile of the profile functions without a file argument.
std::u16string UserProfile() { return ProfilePath(u"win.ini"); }


// holder owns the converted text, so the pointer stays valid while holder lives unchanged; null
// stays null, keeping its meaning (a list request or a delete) in the narrow forms.
const char16_t* OptPtr(const char* text, std::u16string& holder) {
  if (!text) return nullptr;
  holder = FromNarrow(text);
  return holder.c_str();
}

std::uint32_t StringWide(const char16_t* section, const char16_t* key, const char16_t* def,
                         char16_t* buffer, std::uint32_t size, const std::u16string& file) {
  if (!buffer || size == 0) return 0;
  StringResult r = ReadString(section, key, def, file);
  if (r.is_list) return CopyList(r.list, buffer, size);
  return CopyCut(std::u16string_view(r.value), buffer, size);
}

// A single value is cut at character boundaries: with size 4 and the bytes of "a" followed by two
// characters that gbk_char_len measures as 2 bytes, n goes 1, then 3, and the second character (3
// + 2 > 3) is left out, giving 3.
std::uint32_t StringNarrow(const char* section, const char* key, const char* def, char* buffer,
                           std::uint32_t size, const std::u16string& file) {
  if (!buffer || size == 0) return 0;
  std::u16string s, k, d;
  StringResult r = ReadString(OptPtr(section, s), OptPtr(key, k), OptPtr(def, d), file);
  if (r.is_list) return CopyList(ToNarrow(r.list), buffer, size);
  std::string text = EncodeGbk(r.value);
  std::size_t n = 0;
  while (n < text.size()) {
    std::size_t c = gbk_char_len(text, n);
    if (n + c > size - 1) break;
    n += c;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t SectionWide(const char16_t* section, char16_t* buffer, std::uint32_t size,
                          const std::u16string& file) {
  if (!buffer || size == 0) return 0;
  Profile p;
  {
    std::lock_guard<std::mutex> hold(ProfileLock());
    p.Load(file);
  }
  std::vector<std::u16string> items;
  // A null section gives an empty list, so the buffer gets two zeros and 0 is returned.
  if (section) items = p.SectionLines(section, false);
  return CopyList(items, buffer, size);
}

std::uint32_t SectionNarrow(const char* section, char* buffer, std::uint32_t size,
                            const std::u16string& file) {
  if (!buffer || size == 0) return 0;
  Profile p;
  {
    std::lock_guard<std::mutex> hold(ProfileLock());
    p.Load(file);
  }
  std::vector<std::u16string> items;
  if (section) items = p.SectionLines(FromNarrow(section), false);
  return CopyList(ToNarrow(items), buffer, size);
}

// Both letter cases are accepted; any other character gives -1.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The value must be exactly 2 * size + 2 hex digits: the bytes, then a checksum byte equal to
// their sum modulo 256. E.g. size 2 and "01FF00": bytes 0x01 and 0xFF sum to 0x100, whose low byte
// 00 matches.
bool GetStruct(const char16_t* section, const char16_t* key, void* data, std::uint32_t size,
               const std::u16string& file) {
  if (!section || !key || !data) return false;
  StringResult r = ReadString(section, key, nullptr, file);
  const std::u16string& v = r.value;
  if (v.size() != 2 * static_cast<std::size_t>(size) + 2) return false;
  for (char16_t c : v) {
    if (HexDigit(c) < 0) return false;
  }
  auto* out = static_cast<unsigned char*>(data);
  std::vector<unsigned char> bytes(size);
  unsigned sum = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(HexDigit(v[2 * i]) * 16 + HexDigit(v[2 * i + 1]));
    sum += bytes[i];
  }
  unsigned stored = static_cast<unsigned>(HexDigit(v[2 * size]) * 16 + HexDigit(v[2 * size + 1]));
  if ((sum & 0xFF) != stored) return false;
  // Bytes go into data only after the checksum matches, so data is left untouched on any failure.
  if (size) std::memcpy(out, bytes.data(), size);
  return true;
}

// Writes uppercase hex of each byte plus the low byte of their sum, e.g. {0x01, 0xFF} gives
// "01FF00"; null data deletes the key.
bool WriteStruct(const char16_t* section, const char16_t* key, const void* data,
                 std::uint32_t size, const std::u16string& file) {
  if (!section || !key) return false;
  if (!data) return WriteString(section, key, nullptr, file);
  static const char16_t kHex[] = u"0123456789ABCDEF";
  const auto* in = static_cast<const unsigned char*>(data);
  std::u16string text;
  unsigned sum = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    text.push_back(kHex[in[i] >> 4]);
    text.push_back(kHex[in[i] & 15]);
    sum += in[i];
  }
  text.push_back(kHex[(sum >> 4) & 15]);
  text.push_back(kHex[sum & 15]);
  return WriteString(section, key, text.c_str(), file);
}

}  // namespace

std::uint32_t get_private_profile_string(const char16_t* section, const char16_t* key,
                                         const char16_t* default_value, char16_t* buffer,
                                         std::uint32_t size, const char16_t* file) {
  // A null file gives 0 without touching the buffer; other names are placed by ProfilePath.
  if (!file) return 0;
  return StringWide(section, key, default_value, buffer, size, ProfilePath(file));
}
std::uint32_t get_private_profile_string(const char* section, const char* key,
                                         const char* default_value, char* buffer,
                                         std::uint32_t size, const char* file) {
  std::u16string path;
  // When the file name is null or does not decode, the buffer gets an empty string.
  if (!NarrowPath(file, path)) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  return StringNarrow(section, key, default_value, buffer, size, ProfilePath(path.c_str()));
}
std::uint32_t get_private_profile_int(const char16_t* section, const char16_t* key,
                                      int default_value, const char16_t* file) {
  if (!file) return static_cast<std::uint32_t>(default_value);
  return ReadInt(section, key, default_value, ProfilePath(file));
}
std::uint32_t get_private_profile_int(const char* section, const char* key, int default_value,
                                      const char* file) {
  std::u16string path, s, k;
  // A file name that is null or does not decode gives the default.
  if (!NarrowPath(file, path)) return static_cast<std::uint32_t>(default_value);
  return ReadInt(OptPtr(section, s), OptPtr(key, k), default_value, ProfilePath(path.c_str()));
}
bool write_private_profile_string(const char16_t* section, const char16_t* key,
                                  const char16_t* value, const char16_t* file) {
  if (!file) return false;
  return WriteString(section, key, value, ProfilePath(file));
}
bool write_private_profile_string(const char* section, const char* key, const char* value,
                                  const char* file) {
  std::u16string path, s, k, v;
  if (!NarrowPath(file, path)) return false;
  return WriteString(OptPtr(section, s), OptPtr(key, k), OptPtr(value, v),
                     ProfilePath(path.c_str()));
}
std::uint32_t get_private_profile_section(const char16_t* section, char16_t* buffer,
                                          std::uint32_t size, const char16_t* file) {
  if (!file) return 0;
  return SectionWide(section, buffer, size, ProfilePath(file));
}
std::uint32_t get_private_profile_section(const char* section, char* buffer, std::uint32_t size,
                                          const char* file) {
  std::u16string path;
  if (!NarrowPath(file, path)) return 0;
  return SectionNarrow(section, buffer, size, ProfilePath(path.c_str()));
}
bool write_private_profile_section(const char16_t* section, const char16_t* lines,
                                   const char16_t* file) {
  if (!file) return false;
  return WriteSection(section, lines, ProfilePath(file));
}
bool write_private_profile_section(const char* section, const char* lines, const char* file) {
  std::u16string path, s;
  if (!NarrowPath(file, path)) return false;
  std::u16string list;
  if (lines) list = NarrowList(lines);
  return WriteSection(OptPtr(section, s), lines ? list.c_str() : nullptr,
                      ProfilePath(path.c_str()));
}
std::uint32_t get_private_profile_section_names(char16_t* buffer, std::uint32_t size,
                                                const char16_t* file) {
  if (!file) return 0;
  // All-null section, key and default make ReadString list the section names.
  return StringWide(nullptr, nullptr, nullptr, buffer, size, ProfilePath(file));
}
std::uint32_t get_private_profile_section_names(char* buffer, std::uint32_t size,
                                                const char* file) {
  std::u16string path;
  if (!NarrowPath(file, path)) return 0;
  return StringNarrow(nullptr, nullptr, nullptr, buffer, size, ProfilePath(path.c_str()));
}
bool get_private_profile_struct(const char16_t* section, const char16_t* key, void* data,
                                std::uint32_t size, const char16_t* file) {
  if (!file) return false;
  return GetStruct(section, key, data, size, ProfilePath(file));
}
bool get_private_profile_struct(const char* section, const char* key, void* data,
                                std::uint32_t size, const char* file) {
  std::u16string path, s, k;
  if (!NarrowPath(file, path)) return false;
  return GetStruct(OptPtr(section, s), OptPtr(key, k), data, size, ProfilePath(path.c_str()));
}
bool write_private_profile_struct(const char16_t* section, const char16_t* key, const void* data,
                                  std::uint32_t size, const char16_t* file) {
  if (!file) return false;
  return WriteStruct(section, key, data, size, ProfilePath(file));
}
bool write_private_profile_struct(const char* section, const char* key, const void* data,
                                  std::uint32_t size, const char* file) {
  std::u16string path, s, k;
  if (!NarrowPath(file, path)) return false;
  return WriteStruct(OptPtr(section, s), OptPtr(key, k), data, size, ProfilePath(path.c_str()));
}

// Works on the user profile, win.ini in the folder ProfilePath picks.
std::uint32_t get_profile_string(const char16_t* section, const char16_t* key,
                                 const char16_t* default_value, char16_t* buffer,
                                 std::uint32_t size) {
  return StringWide(section, key, default_value, buffer, size, UserProfile());
}
std::uint32_t get_profile_string(const char* section, const char* key, const char* default_value,
                                 char* buffer, std::uint32_t size) {
  return StringNarrow(section, key, default_value, buffer, size, UserProfile());
}
std::uint32_t get_profile_int(const char16_t* section, const char16_t* key, int default_value) {
  return ReadInt(section, key, default_value, UserProfile());
}
std::uint32_t get_profile_int(const char* section, const char* key, int default_value) {
  std::u16string s, k;
  return ReadInt(OptPtr(section, s), OptPtr(key, k), default_value, UserProfile());
}
bool write_profile_string(const char16_t* section, const char16_t* key, const char16_t* value) {
  return WriteString(section, key, value, UserProfile());
}
bool write_profile_string(const char* section, const char* key, const char* value) {
  std::u16string s, k, v;
  return WriteString(OptPtr(section, s), OptPtr(key, k), OptPtr(value, v), UserProfile());
}
std::uint32_t get_profile_section(const char16_t* section, char16_t* buffer, std::uint32_t size) {
  return SectionWide(section, buffer, size, UserProfile());
}
std::uint32_t get_profile_section(const char* section, char* buffer, std::uint32_t size) {
  return SectionNarrow(section, buffer, size, UserProfile());
}
bool write_profile_section(const char16_t* section, const char16_t* lines) {
  return WriteSection(section, lines, UserProfile());
}
bool write_profile_section(const char* section, const char* lines) {
  std::u16string s, list;
  if (lines) list = NarrowList(lines);
  return WriteSection(OptPtr(section, s), lines ? list.c_str() : nullptr, UserProfile());
}

// Tells callers the narrow forms use GBK.
bool profile_narrow_is_gbk() noexcept { return true; }

}  // namespace yz::plat
