// Path texts.  One template serves both forms; the narrow form steps over
// GBK two-byte characters, whose trail byte may look like '\\'.
#include <yz/platform/path.h>
#include <yz/platform/text.h>

namespace yz::plat {
namespace {

// The narrow form steps by GBK character length, so a trail byte that equals '\\' is never taken
// for a separator; UTF-16 steps one unit at a time.
inline std::size_t char_len(std::string_view s, std::size_t i) noexcept { return gbk_char_len(s, i); }
inline std::size_t char_len(std::u16string_view, std::size_t) noexcept { return 1; }

template <class C>
constexpr bool is_alpha(C c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the root: "X:\\" 3, "X:" 2, two leading separators (UNC) 2, one 1.
template <class C>
std::size_t root_len(std::basic_string_view<C> p) noexcept {
  // The root length does not depend on the OS; only is_absolute_t does.
  if (p.size() >= 2 && is_alpha(p[0]) && p[1] == C(':')) {
    return (p.size() >= 3 && is_path_sep(p[2])) ? 3 : 2;
  }
  // Two separators make a root of 2 whatever follows, so "\\\\srv\\x" has root 2.
  if (p.size() >= 2 && is_path_sep(p[0]) && is_path_sep(p[1])) return 2;
  if (!p.empty() && is_path_sep(p[0])) return 1;
  return 0;
}

// Both offsets stay npos when the path has no separator.
struct SepScan {
  std::size_t last = std::basic_string_view<char>::npos;       // last separator
  std::size_t run_start = std::basic_string_view<char>::npos;  // first of the run it ends
  bool ends_with_sep = false;
};

template <class C>
SepScan scan(std::basic_string_view<C> p) noexcept {
  SepScan s;
  bool prev_sep = false;
  for (std::size_t i = 0; i < p.size();) {
    const std::size_t len = char_len(p, i);
    const bool sep = len == 1 && is_path_sep(p[i]);
    if (sep) {
      // run_start moves only where a run begins: in "a\\\\b" last is 2 and run_start 1.
      if (!prev_sep) s.run_start = i;
      s.last = i;
    }
    prev_sep = sep;
    i += len;
  }
  s.ends_with_sep = prev_sep;
  return s;
}

template <class C>
std::basic_string<C> replace_seps(std::basic_string_view<C> p, C sep) {
  std::basic_string<C> out(p);
  for (std::size_t i = 0; i < out.size();) {
    const std::size_t len = char_len(p, i);
    // Lengths come from p while out, its copy, is changed; a separator is one unit, so replacement
    // never shifts the steps.
    if (len == 1 && is_path_sep(out[i])) out[i] = sep;
    i += len;
  }
  return out;
}

template <class C>
std::basic_string<C> join_t(std::basic_string_view<C> dir, std::basic_string_view<C> name, C sep) {
  // With no dir, name comes back untouched, leading separators included.
  if (dir.empty()) return std::basic_string<C>(name);
  std::size_t skip = 0;
  while (skip < name.size() && is_path_sep(name[skip])) ++skip;  // ASCII: never a trail byte here
  name.remove_prefix(skip);
  std::basic_string<C> out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  // A dir already ending in a separator gets no second one: "C:\\d\\" joined with "\\x" gives
  // "C:\\d\\x".
  if (!scan(dir).ends_with_sep) out.push_back(sep);
  out.append(name);
  return out;
}

template <class C>
std::basic_string<C> parent_t(std::basic_string_view<C> p) {
  const std::size_t root = root_len(p);
  const SepScan s = scan(p);
  if (s.last == std::basic_string_view<C>::npos) {
    return std::basic_string<C>(p.substr(0, root));  // "C:a" -> "C:", "a" -> ""
  }
  // The parent stops where the last run of separators begins but never inside the root: "C:\\a" ->
  // "C:\\", "\\\\srv" -> "\\\\", "a\\b\\" -> "a\\b".
  const std::size_t end = s.run_start < root ? root : s.run_start;
  return std::basic_string<C>(p.substr(0, end));
}

template <class C>
std::basic_string_view<C> name_view(std::basic_string_view<C> p) noexcept {
  const SepScan s = scan(p);
  // A trailing separator yields an empty name: "a\\" -> "".
  if (s.last != std::basic_string_view<C>::npos) return p.substr(s.last + 1);
  // "C:name" has no separator but its name starts after the drive.
  const std::size_t root = root_len(p);
  return p.substr(root);
}

template <class C>
std::size_t ext_pos(std::basic_string_view<C> name) noexcept {
  // '.' is never a GBK trail byte, so a plain search is safe.
  const std::size_t dot = name.rfind(C('.'));
  // A leading dot, as in ".cfg", gives no extension; for "a.tar.gz" only ".gz" counts, and with no
  // dot the extension is empty.
  if (dot == std::basic_string_view<C>::npos || dot == 0) return name.size();
  return dot;
}

template <class C>
bool is_absolute_t(std::basic_string_view<C> p) noexcept {
#if defined(_WIN32)
  // On Windows "C:a" and a single leading separator are relative; elsewhere only a leading
  // separator counts.
  if (p.size() >= 3 && is_alpha(p[0]) && p[1] == C(':') && is_path_sep(p[2])) return true;
  return p.size() >= 2 && is_path_sep(p[0]) && is_path_sep(p[1]);
#else
  return !p.empty() && is_path_sep(p[0]);
#endif
}

}  // namespace

// to_native uses the platform separator; with_separator uses the one given, both stepping over GBK
// characters.
std::string to_native(std::string_view path) { return replace_seps(path, kPathSep); }
std::u16string to_native(std::u16string_view path) { return replace_seps(path, kPathSep16); }
std::string with_separator(std::string_view path, char sep) { return replace_seps(path, sep); }
std::u16string with_separator(std::u16string_view path, char16_t sep) { return replace_seps(path, sep); }

std::string join(std::string_view dir, std::string_view name) { return join_t(dir, name, kPathSep); }
std::u16string join(std::u16string_view dir, std::u16string_view name) { return join_t(dir, name, kPathSep16); }

// npos when the path has no separator.
std::size_t last_sep(std::string_view path) noexcept { return scan(path).last; }
std::size_t last_sep(std::u16string_view path) noexcept { return scan(path).last; }

std::string parent(std::string_view path) { return parent_t(path); }
std::u16string parent(std::u16string_view path) { return parent_t(path); }

std::string file_name(std::string_view path) { return std::string(name_view(path)); }
std::u16string file_name(std::u16string_view path) { return std::u16string(name_view(path)); }

std::string extension(std::string_view path) {
  // Both extension and stem work on the name alone, so a dot in a folder, as in "d.x\\a", gives no
  // extension.
  const auto name = name_view(path);
  return std::string(name.substr(ext_pos(name)));
}
std::u16string extension(std::u16string_view path) {
  const auto name = name_view(path);
  return std::u16string(name.substr(ext_pos(name)));
}

std::string stem(std::string_view path) {
  const auto name = name_view(path);
  return std::string(name.substr(0, ext_pos(name)));
}
std::u16string stem(std::u16string_view path) {
  const auto name = name_view(path);
  return std::u16string(name.substr(0, ext_pos(name)));
}

std::string replace_extension(std::string_view path, std::string_view ext) {
  const auto name = name_view(path);
  // keep covers the folder part and the stem; ext is appended as given with no dot added, so
  // "d\\a.txt" with ".cfg" gives "d\\a.cfg".
  const std::size_t keep = path.size() - name.size() + ext_pos(name);
  std::string out(path.substr(0, keep));
  out.append(ext);
  return out;
}
std::u16string replace_extension(std::u16string_view path, std::u16string_view ext) {
  const auto name = name_view(path);
  const std::size_t keep = path.size() - name.size() + ext_pos(name);
  std::u16string out(path.substr(0, keep));
  out.append(ext);
  return out;
}

bool is_absolute(std::string_view path) noexcept { return is_absolute_t(path); }
bool is_absolute(std::u16string_view path) noexcept { return is_absolute_t(path); }

// A final GBK trail byte equal to '\\' does not count as a separator.
bool ends_with_sep(std::string_view path) noexcept { return scan(path).ends_with_sep; }
bool ends_with_sep(std::u16string_view path) noexcept { return scan(path).ends_with_sep; }

}  // namespace yz::plat
