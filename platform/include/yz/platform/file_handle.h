// Raw file handles as the Win32 file calls take them: created with explicit
// attributes, duplicated, read at an offset, written at the current
// position, and given file times; plus the attribute and time queries by path.
//
// A FileHandle is a HANDLE on Windows and a file descriptor on Linux, carried
// as an integer; kInvalidFileHandle is INVALID_HANDLE_VALUE and "no
// descriptor".  Whoever opened or duplicated a handle closes it with
// close_file_handle.  The functions may be called from any thread; one
// handle is used by one thread at a time.
//
// Attributes are Windows' numbers.  Linux keeps only the read-only one (the
// owner's write permission) and reports a folder as kFileAttrDirectory.
// Times are FILETIMEs: 100 ns ticks since 1601-01-01 00:00 UTC.  Linux has
// no settable creation time: it is ignored when set and reported as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace yz::plat {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFileHandle = -1;

using FileTime = std::uint64_t;
// The FILETIME of 1970-01-01 00:00 UTC.
inline constexpr FileTime kFileTimeOf1970 = 116444736000000000ull;
inline constexpr FileTime kFileTimeTicksPerSecond = 10000000ull;

enum FileAttr : std::uint32_t {
  kFileAttrReadOnly = 0x01,
  kFileAttrHidden = 0x02,
  kFileAttrSystem = 0x04,
  kFileAttrDirectory = 0x10,
  kFileAttrArchive = 0x20,
  kFileAttrNormal = 0x80,
};
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

enum HandleAccess : unsigned { kHandleRead = 1u, kHandleWrite = 2u };
enum HandleShare : unsigned { kHandleShareRead = 1u, kHandleShareWrite = 2u };
enum class HandleDisposition {
  open_existing,  // the file must exist
  create_always,  // created, or emptied when present
  create_new,     // created; fails (error_is_exists) when present
};

// Opens or creates path (UTF-16, either separator).  A new file gets
// `attributes` (0 or kFileAttrNormal for none; the folder bit is ignored);
// the handle has the access asked for whatever they say.  Share bits are
// CreateFile's on Windows and have no effect on Linux.  kInvalidFileHandle on
// failure.
FileHandle open_file_handle(std::u16string_view path, unsigned access, unsigned share,
                            HandleDisposition disposition, std::uint32_t attributes = 0,
                            std::error_code* ec = nullptr);

// A second handle to the same open file with the same access, not inherited
// by child processes.  The two share the file position.
FileHandle duplicate_file_handle(FileHandle handle, std::error_code* ec = nullptr);

void close_file_handle(FileHandle handle) noexcept;

// True for a regular file on a disk (FILE_TYPE_DISK; S_ISREG), which can seek.
bool is_disk_file(FileHandle handle) noexcept;

// The current position and the size in bytes, or -1.
std::int64_t handle_position(FileHandle handle, std::error_code* ec = nullptr);
std::int64_t handle_size(FileHandle handle, std::error_code* ec = nullptr);

// Reads up to size bytes starting at offset, looping over short reads; the
// count (short only at the end of the file), or -1.  The position stays.
std::int64_t read_handle_at(FileHandle handle, std::uint64_t offset, void* data, std::size_t size,
                            std::error_code* ec = nullptr);

// Writes all size bytes at the current position, which moves past them.
bool write_handle(FileHandle handle, const void* data, std::size_t size,
                  std::error_code* ec = nullptr);

// Sets the times that are not null.
bool set_handle_times(FileHandle handle, const FileTime* creation, const FileTime* access,
                      const FileTime* write, std::error_code* ec = nullptr);

// kInvalidFileAttributes on failure.
std::uint32_t get_file_attributes(std::u16string_view path, std::error_code* ec = nullptr);

// Any of the outputs may be null.
bool get_file_times(std::u16string_view path, FileTime* creation, FileTime* access, FileTime* write,
                    std::error_code* ec = nullptr);

}  // namespace yz::plat
