// Path texts.
//
// Narrow paths are GBK (the libraries' texts are GBK); UTF-16 paths are
// char16_t (the updater's texts).  Both forms are offered for every function.
// Every function here accepts '\\' and '/' as separators on both operating
// systems, so a path built as "%s\\srl.yz" works on Linux too; to_native()
// writes the native one.  Narrow paths are scanned character by character
// (gbk_char_len in text.h): the trail byte of a GBK character may be 0x5C,
// which is not a separator.
//
// These are pure text operations: nothing here touches the file system, so
// no function fails or allocates beyond its result.
#pragma once

#include <string>
#include <string_view>

namespace yz::plat {

#if defined(_WIN32)
inline constexpr char kPathSep = '\\';
inline constexpr char16_t kPathSep16 = u'\\';
#else
inline constexpr char kPathSep = '/';
inline constexpr char16_t kPathSep16 = u'/';
#endif

// True for '\\' and '/'.
constexpr bool is_path_sep(char c) noexcept { return c == '\\' || c == '/'; }
constexpr bool is_path_sep(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

// Every '\\' and '/' replaced by the native separator.
std::string to_native(std::string_view path);
std::u16string to_native(std::u16string_view path);

// Every separator replaced by `sep` (for texts that must keep the Windows
// form whatever the OS, such as names inside a package or a list file).
std::string with_separator(std::string_view path, char sep);
std::u16string with_separator(std::u16string_view path, char16_t sep);

// `dir` and `name` with one native separator between them: none is added when
// `dir` is empty or already ends with a separator, and separators leading
// `name` are dropped when `dir` is not empty.  The texts are otherwise kept
// as they are (no normalising of the separators already in them).
std::string join(std::string_view dir, std::string_view name);
std::u16string join(std::u16string_view dir, std::u16string_view name);

// Byte offset of the last separator, or npos.
std::size_t last_sep(std::string_view path) noexcept;
std::size_t last_sep(std::u16string_view path) noexcept;

// The text before the last separator (and before any separators right
// before it); a root keeps its separator ("/a" -> "/", "C:\\a" -> "C:\\",
// "\\\\srv" -> "\\\\"), a path without a separator has the empty parent
// except for a drive ("C:a" -> "C:"), and parent("a/b/") is "a/b".  The same
// root rules apply on both systems.
std::string parent(std::string_view path);
std::u16string parent(std::u16string_view path);

// The text after the last separator, or after a drive ("a/b.dll" ->
// "b.dll"; "C:b" -> "b"; "a/b/" -> "").
std::string file_name(std::string_view path);
std::u16string file_name(std::u16string_view path);

// The file name's extension with its dot ("b.tar.gz" -> ".gz"), or "" when
// the name has no dot or only a leading one (".ini" -> "").
std::string extension(std::string_view path);
std::u16string extension(std::u16string_view path);

// The file name without its extension ("x/YZThostFtdc.dll" -> "YZThostFtdc").
std::string stem(std::string_view path);
std::u16string stem(std::u16string_view path);

// The whole path with the file name's extension replaced by `ext` (which
// carries its dot, or is empty to remove the extension).
std::string replace_extension(std::string_view path, std::string_view ext);
std::u16string replace_extension(std::u16string_view path, std::u16string_view ext);

// Absolute in the native sense: on Windows a drive letter, ':' and a
// separator, or two leading separators (UNC); on Linux a leading separator
// ('\\' counts, as everywhere in this layer).
bool is_absolute(std::string_view path) noexcept;
bool is_absolute(std::u16string_view path) noexcept;

// True when the last character is a separator.
bool ends_with_sep(std::string_view path) noexcept;
bool ends_with_sep(std::u16string_view path) noexcept;

}  // namespace yz::plat
