// Files and folders.
//
// Paths: a narrow path is GBK text and a char16_t path is UTF-16, on both
// operating systems; both separators are accepted everywhere (see path.h).
// On Windows the path is converted to UTF-16 for the W functions; on Linux it
// is converted to UTF-8, the file system's encoding, so a GBK path and a
// UTF-16 path name the same file on both systems.  Pure ASCII paths pass
// through unconverted.  A path that is not valid text in its encoding fails
// (EILSEQ on Linux, ERROR_NO_UNICODE_TRANSLATION on Windows) and touches
// nothing.  Names read back
// from the system (list_dir, current_dir, module paths) are converted the
// other way; a narrow result that GBK cannot hold is a failure, not a guess.
//
// Errors: fallible functions take an optional `std::error_code* ec`, set to
// the OS error on failure (value() is GetLastError() on Windows, errno on
// Linux; category std::system_category()) and cleared on success.
//
// Thread safety: the free functions may be called from any thread.  A File
// object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace yz::plat {

// How File::open opens.  Combine with |.
enum OpenFlags : unsigned {
  kOpenRead = 1u << 0,       // read access
  kOpenWrite = 1u << 1,      // write access
  kOpenCreate = 1u << 2,     // create when missing (needs kOpenWrite)
  kOpenTruncate = 1u << 3,   // empty an existing file (needs kOpenWrite)
  kOpenAppend = 1u << 4,     // every write goes to the end (needs kOpenWrite)
  kOpenExclusive = 1u << 5,  // with kOpenCreate: fail when the file exists
  // Windows only: open without sharing, so no one else may open the file
  // while it is open.  By default a file is shared for reading, writing and
  // deleting, which is what POSIX always does.
  kOpenNoShare = 1u << 6,
};

enum class SeekFrom { begin, current, end };

// One open file.  Move-only; the destructor closes it.  Reads and writes go
// straight to the OS (no buffering in this object).
class File {
public:
  File() noexcept = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` with `flags` (OpenFlags), closing any file held first.  New
  // files get the default permissions (0666 less the umask on Linux).
  bool open(std::string_view path, unsigned flags, std::error_code* ec = nullptr);
  bool open(std::u16string_view path, unsigned flags, std::error_code* ec = nullptr);

  bool is_open() const noexcept;

  // Reads up to `size` bytes; returns the count read, 0 at the end of the
  // file, -1 on failure.  A short count is not an error.
  std::int64_t read(void* data, std::size_t size, std::error_code* ec = nullptr);

  // Reads until `size` bytes are in or the file ends; returns the count read
  // (short only at the end of the file) or -1 on failure.
  std::int64_t read_full(void* data, std::size_t size, std::error_code* ec = nullptr);

  // Writes all `size` bytes, looping over short writes; false on failure (an
  // unknown part may then have been written).
  bool write(const void* data, std::size_t size, std::error_code* ec = nullptr);

  // Moves the position; returns the new position from the start, -1 on failure.
  std::int64_t seek(std::int64_t offset, SeekFrom from, std::error_code* ec = nullptr);
  std::int64_t tell(std::error_code* ec = nullptr);

  // Current size in bytes, -1 on failure.
  std::int64_t size(std::error_code* ec = nullptr);

  // Sets the size (cuts or extends with zero bytes); the position stays.
  bool resize(std::int64_t new_size, std::error_code* ec = nullptr);

  // Forces written data to the storage device (fsync / FlushFileBuffers).
  // Writes reach the OS without it; this is for what must survive a crash of
  // the machine, and is slow.
  bool flush(std::error_code* ec = nullptr);

  // Closes the file; false when the OS reported a failure on close.  Closing
  // a closed File is a no-op that returns true.
  bool close(std::error_code* ec = nullptr);

private:
#if defined(_WIN32)
  void* handle_ = nullptr;  // HANDLE; nullptr when closed
  bool append_ = false;      // seek to the end before every write
#else
  int fd_ = -1;
#endif
};

// Whole file into `out` (replaced).  False when the file cannot be opened or read.
bool read_file(std::string_view path, std::vector<std::uint8_t>& out, std::error_code* ec = nullptr);
bool read_file(std::u16string_view path, std::vector<std::uint8_t>& out, std::error_code* ec = nullptr);

// Replaces the whole file with `size` bytes.  The bytes are written to a new
// file beside the target ("<path>.<pid>.<n>.tmp", pid the writer's process
// id), forced to storage, and renamed over the target, so the target holds
// either its old content or the new, never a part.  The folder must exist.
// On failure the temporary file is removed.
bool write_file(std::string_view path, const void* data, std::size_t size, std::error_code* ec = nullptr);
bool write_file(std::u16string_view path, const void* data, std::size_t size, std::error_code* ec = nullptr);

// Removes what write_file left beside `path` when its process ended during a
// write: the temporary files of that name whose process no longer runs (a
// running writer's, this process's included, stay).  The number removed.
int remove_write_leftovers(std::u16string_view path);

// Tests; false also when the path cannot be examined.
bool exists(std::string_view path);
bool exists(std::u16string_view path);
bool is_directory(std::string_view path);
bool is_directory(std::u16string_view path);
bool is_regular_file(std::string_view path);
bool is_regular_file(std::u16string_view path);

// Removes a file (not a folder).
bool remove_file(std::string_view path, std::error_code* ec = nullptr);
bool remove_file(std::u16string_view path, std::error_code* ec = nullptr);

// Renames or moves a file or folder.  With `replace` an existing target file
// is replaced in one step; without it an existing target makes the move fail
// (error_is_exists) and nothing changes.  A move
// across volumes copies and deletes on Windows; on Linux it fails (EXDEV).
bool move_file(std::string_view from, std::string_view to, bool replace, std::error_code* ec = nullptr);
bool move_file(std::u16string_view from, std::u16string_view to, bool replace, std::error_code* ec = nullptr);

// Copies a file's bytes, and its modification time, to `to`.  Without
// `overwrite` an existing target makes the copy fail and stay untouched.
// With it the target file is rewritten in place (a file the OS keeps locked,
// such as a running program, then fails to copy: callers move it aside).
bool copy_file(std::string_view from, std::string_view to, bool overwrite, std::error_code* ec = nullptr);
bool copy_file(std::u16string_view from, std::u16string_view to, bool overwrite, std::error_code* ec = nullptr);

// Size in bytes, -1 on failure.
std::int64_t file_size(std::string_view path, std::error_code* ec = nullptr);
std::int64_t file_size(std::u16string_view path, std::error_code* ec = nullptr);

// Last-write time in whole seconds since 1970-01-01 00:00 UTC (fractions cut
// towards the past).  The getter returns false on failure and leaves `seconds`.
bool get_mod_time(std::string_view path, std::int64_t& seconds, std::error_code* ec = nullptr);
bool get_mod_time(std::u16string_view path, std::int64_t& seconds, std::error_code* ec = nullptr);
bool set_mod_time(std::string_view path, std::int64_t seconds, std::error_code* ec = nullptr);
bool set_mod_time(std::u16string_view path, std::int64_t seconds, std::error_code* ec = nullptr);

// Makes a file writable again: Windows FILE_ATTRIBUTE_NORMAL (clears
// read-only, hidden and system); Linux adds owner write permission.
bool make_writable(std::string_view path, std::error_code* ec = nullptr);
bool make_writable(std::u16string_view path, std::error_code* ec = nullptr);

// Gives `to` the access permissions of `from`: on Linux the read, write and
// execute bits of owner, group and others (never the set-id bits).  Windows
// files keep no such bits (read-only is an attribute): true there when
// `from` exists, and `to` is left as it is.
bool copy_permissions(std::u16string_view from, std::u16string_view to, std::error_code* ec = nullptr);

// Creates one folder level.  Fails when the parent is missing, and when the
// path already exists (error_is_exists), so a caller can tell "made it" from
// "was there".
bool create_dir(std::string_view path, std::error_code* ec = nullptr);
bool create_dir(std::u16string_view path, std::error_code* ec = nullptr);

// Creates every missing level of `path` in order; true when `path` is a
// folder afterwards (also when it was one already).  A trailing separator is
// allowed.  A level that exists as a file makes it fail.
bool create_dirs(std::string_view path, std::error_code* ec = nullptr);
bool create_dirs(std::u16string_view path, std::error_code* ec = nullptr);

// Removes an empty folder.
bool remove_dir(std::string_view path, std::error_code* ec = nullptr);
bool remove_dir(std::u16string_view path, std::error_code* ec = nullptr);

// Removes a folder with everything in it.  Symbolic links (and Windows
// junctions) inside are removed, never followed.  Goes on past entries it
// cannot remove and returns false, with the first error, when anything is
// left.  A missing folder is a failure (no such file).
bool remove_tree(std::string_view path, std::error_code* ec = nullptr);
bool remove_tree(std::u16string_view path, std::error_code* ec = nullptr);

struct DirEntry {
  std::string name;  // GBK; no folder part
  bool is_dir = false;
};
struct DirEntry16 {
  std::u16string name;
  bool is_dir = false;
};

// The entries of a folder, without "." and "..", in no set order, into `out`
// (replaced).  is_dir is true for folders; a symbolic link counts as what it
// points to.  On the narrow form a name that GBK cannot hold fails the whole
// listing rather than hiding the entry.
bool list_dir(std::string_view path, std::vector<DirEntry>& out, std::error_code* ec = nullptr);
bool list_dir(std::u16string_view path, std::vector<DirEntry16>& out, std::error_code* ec = nullptr);

// The process's current folder, without a trailing separator except at a
// root; empty on failure.
std::string current_dir(std::error_code* ec = nullptr);
std::u16string current_dir_u16(std::error_code* ec = nullptr);

// Full path of the module that contains this code: the shared library when
// the platform layer is linked into one, else the executable.  module_dir is
// its folder (no trailing separator).  Empty on failure.
std::string module_path(std::error_code* ec = nullptr);
std::u16string module_path_u16(std::error_code* ec = nullptr);
std::string module_dir(std::error_code* ec = nullptr);
std::u16string module_dir_u16(std::error_code* ec = nullptr);

// Full path of the running program file.
std::string executable_path(std::error_code* ec = nullptr);
std::u16string executable_path_u16(std::error_code* ec = nullptr);

// Classifies an error from the functions above: "the target already exists"
// (EEXIST; ERROR_ALREADY_EXISTS or ERROR_FILE_EXISTS) and "no such file or
// folder" (ENOENT; ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND).
bool error_is_exists(const std::error_code& ec) noexcept;
bool error_is_not_found(const std::error_code& ec) noexcept;
// "Another process holds the file": a sharing or lock violation on Windows
// (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION), EBUSY or ETXTBSY on
// Linux; on both, the portable std::errc::device_or_resource_busy and
// text_file_busy.  Any other failure (no space, no permission, ...) lasts until
// someone acts.
bool error_is_in_use(const std::error_code& ec) noexcept;

// The bytes the caller may still write on the file system that holds path
// (an existing file or folder); -1 with ec set when it cannot be asked.
std::int64_t free_space(std::u16string_view path, std::error_code* ec = nullptr);

}  // namespace yz::plat
