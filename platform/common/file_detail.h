// Private to the platform layer: the native primitives behind the file
// functions of file.h.  file_common.cpp turns each caller's path (GBK or
// UTF-16) into the native form once and hands it to these; posix/file.cpp and
// win32/file.cpp implement them.  Every primitive sets *ec (when given) to
// the OS error on failure and clears it on success, as file.h describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <yz/platform/file.h>

namespace yz::plat::detail {

// Sets *ec (when given) to the system's code err; false.
inline bool fail(std::error_code* ec, int err) {
  if (ec) *ec = std::error_code(err, std::system_category());
  return false;
}
// Clears *ec (when given); true.
inline bool ok(std::error_code* ec) {
  if (ec) ec->clear();
  return true;
}

// The path form the OS functions take: UTF-16 for the W functions of
// Windows, UTF-8 with '/' separators on Linux.
#if defined(_WIN32)
using NativePath = std::u16string;
#else
using NativePath = std::string;
#endif

// A caller's path in the native form; false (ec set) when it is not valid
// text in its encoding or holds a NUL.
bool native(std::string_view gbk, NativePath& out, std::error_code* ec);
bool native(std::u16string_view text, NativePath& out, std::error_code* ec);

// A name from the system in the caller's form; false when that form cannot
// hold it.  fail_untranslatable sets ec for that case and returns false.
bool from_native(const NativePath& n, std::string& out);
bool from_native(const NativePath& n, std::u16string& out);
bool fail_untranslatable(std::error_code* ec);

bool read_file_n(const NativePath& n, std::vector<std::uint8_t>& out, std::error_code* ec);
bool write_file_n(const NativePath& n, const void* data, std::size_t size, std::error_code* ec);

enum class PathKind { any, directory, regular_file };
// Whether the path exists as that kind; false also when it cannot be examined.
bool path_is_n(const NativePath& n, PathKind kind);

bool remove_file_n(const NativePath& n, std::error_code* ec);
bool move_n(const NativePath& from, const NativePath& to, bool replace, std::error_code* ec);
bool copy_n(const NativePath& from, const NativePath& to, bool overwrite, std::error_code* ec);
std::int64_t size_n(const NativePath& n, std::error_code* ec);
std::int64_t free_n(const NativePath& n, std::error_code* ec);
bool get_mtime_n(const NativePath& n, std::int64_t& seconds, std::error_code* ec);
bool set_mtime_n(const NativePath& n, std::int64_t seconds, std::error_code* ec);
bool writable_n(const NativePath& n, std::error_code* ec);
bool permissions_n(const NativePath& from, const NativePath& to, bool unused, std::error_code* ec);
bool mkdir_n(const NativePath& n, std::error_code* ec);
bool create_dirs_n(const NativePath& n, std::error_code* ec);
bool rmdir_n(const NativePath& n, std::error_code* ec);
bool rmtree_n(const NativePath& n, std::error_code* ec);
bool list_n(const NativePath& n, std::vector<DirEntry>& out, std::error_code* ec);
bool list_n(const NativePath& n, std::vector<DirEntry16>& out, std::error_code* ec);

// Paths the system reports: the current folder, the module holding this
// code, the running program; and the folder part of such a path.
bool cwd_n(NativePath& out, std::error_code* ec);
bool module_n(NativePath& out, std::error_code* ec);
bool exe_n(NativePath& out, std::error_code* ec);
NativePath folder_of_n(const NativePath& n);

}  // namespace yz::plat::detail
