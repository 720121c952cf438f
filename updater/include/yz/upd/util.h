// The updater's system utilities: a file's version block, folder trees and
// listings, text helpers, code-page conversion and whole-file zlib streams.
// None keeps state between calls; all may run on any thread, on lists and
// buffers the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace yz::upd {

// VS_FIXEDFILEINFO, field by field.
struct FixedFileInfo {
  std::uint32_t signature = 0;
  std::uint32_t struc_version = 0;
  std::uint32_t file_version_ms = 0;
  std::uint32_t file_version_ls = 0;
  std::uint32_t product_version_ms = 0;
  std::uint32_t product_version_ls = 0;
  std::uint32_t file_flags_mask = 0;
  std::uint32_t file_flags = 0;
  std::uint32_t file_os = 0;
  std::uint32_t file_type = 0;
  std::uint32_t file_subtype = 0;
  std::uint32_t file_date_ms = 0;
  std::uint32_t file_date_ls = 0;
};

// A file's whole version block.  On Windows it is the file's version
// resource.  Linux programs carry none, so the running program's own file
// gets a block built from the values the build compiled in (version and
// SpecialBuild), in the same layout; other files have none.
class VersionInfo {
 public:
  VersionInfo() = default;
  virtual ~VersionInfo() = default;

  // 1 loaded, 0 not.  A file without a resource leaves the holder as it
  // was; a resource that cannot be read or has no translation table empties it.
  int Load(std::u16string_view path);
  // The same for a block already read (the whole VS_VERSIONINFO).
  int LoadBlock(std::vector<std::uint8_t> block);
  // "\StringFileInfo\<translation as %08lx>\<name>", up to its first zero;
  // empty when absent.  translation 0: the block's own.
  std::u16string QueryString(std::u16string_view name, std::uint32_t translation = 0) const;
  std::u16string FileVersionText() const;
  std::u16string ProductVersionText() const;
  int GetFixedInfo(FixedFileInfo& out) const;
  std::uint32_t Translation() const noexcept { return translation_; }
  bool HasBlock() const noexcept { return has_block_; }

  void Reset() noexcept;
  void Release() noexcept;

  // The block the running program has on Linux (exposed for tests).
  static std::vector<std::uint8_t> OwnBlock();

 private:
  std::vector<std::uint8_t> block_;
  bool has_block_ = false;
  std::uint32_t translation_ = 0;
};

// Creates every missing level of a folder path (at most 255 units; a longer
// path is refused).  True when the folder exists at the end.
bool CreateFolderTree(std::u16string_view path);
// The same with the system's error when it fails.
bool CreateFolderTree(std::u16string_view path, std::error_code& ec);
// Deletes a folder with everything in it, or a single file, also read-only
// ones.  Symbolic links and junctions are removed themselves, never what they
// point to.  Always true.
bool DeleteFolderTree(std::u16string_view path);
// The files (not folders) of a folder as "<folder>\<name>", in the system's
// order; the count.
int ListFolderFiles(std::u16string_view folder, std::vector<std::u16string>& list);
// The same with GBK paths.
int ListFolderFilesA(std::string_view folder, std::vector<std::string>& list);

// ASCII letters only; a null text is returned as null.
char16_t* ToLowerInPlace(char16_t* text) noexcept;
char16_t* ToUpperInPlace(char16_t* text) noexcept;
std::u16string& ToLowerInPlace(std::u16string& text) noexcept;
std::u16string& ToUpperInPlace(std::u16string& text) noexcept;
// Equality with ASCII letters folded.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept;
// TrimLeft moves the rest to the front; TrimRight overwrites trailing units
// of the set with zeros.  A null text or set leaves the text as it is.
char16_t* TrimLeft(char16_t* text, const char16_t* set) noexcept;
char16_t* TrimRight(char16_t* text, const char16_t* set) noexcept;

// Appends text to bytes as UTF-16LE units.
void AppendUtf16Le(std::string& bytes, std::u16string_view text);

// Decimal, or hexadecimal after "0x"/"0X"; 0 for anything else.
int ParseInteger(std::u16string_view text) noexcept;

// Pieces between separators; an empty piece between two separators or
// before the first is kept, an empty last piece is not.  A null text gives
// an empty list.
void SplitText(const char16_t* text, std::vector<std::u16string>& list, char16_t separator);
// The same for GBK text: the separator is looked for between characters, so
// a trail byte equal to it never splits a character.
void SplitTextA(const char* text, std::vector<std::string>& list, char separator);

// Code pages: 936 (GBK) and 65001 (UTF-8); the system code pages 0 (ANSI),
// 1 (OEM) and 3 (thread) are 936 on every build.  The terminating zero is
// converted too; false, with nothing written, when the output is too small
// or the text does not convert.
bool WideFromMultiByte(const char* text, char16_t* out, std::size_t out_units, unsigned code_page);
bool MultiByteFromWide(const char16_t* text, char* out, std::size_t out_bytes, unsigned code_page);

// Whole-file zlib streams (header and checksum), 256 KiB at a time.  1 done,
// -7 a null path, -1 any other failure.  On failure a target file that was
// opened (created or emptied) is deleted; nothing else is touched.
// DecompressFile succeeds only when the zlib stream ends.
int CompressFile(const char16_t* source, const char16_t* target, int level);
int DecompressFile(const char16_t* source, const char16_t* target);

// A path separator of either kind.
inline bool IsPathSep(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

// ASCII letters to lower case; every other unit stays.
inline char16_t FoldAscii(char16_t c) noexcept {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// One unit of a path as paths compare: ASCII case and separators folded.
inline char16_t FoldPathUnit(char16_t c) noexcept { return c == u'/' ? u'\\' : FoldAscii(c); }

}  // namespace yz::upd
