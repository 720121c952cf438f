// A file handle opened with explicit sharing, as CreateFile takes it, and the
// test for symbolic links.
//
// File (file.h) always shares everything; the updater's file object lets the
// caller choose.  On Windows the share bits are CreateFile's: a second open
// that the first one's sharing does not allow fails.  POSIX has no share
// modes, so on Linux they are accepted and have no effect.
//
// Paths are UTF-16 and may use either separator.  A SharedFile is used by one
// thread at a time; the destructor closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "yz/platform/file.h"

namespace yz::plat {

// True when path itself is a symbolic link (Windows: any reparse point, so a
// junction too).  The link is not followed; false when path is missing.
bool is_symlink(std::u16string_view path);

class SharedFile {
 public:
  enum Access : unsigned { kAccessRead = 1u, kAccessWrite = 2u };
  enum Share : unsigned { kShareRead = 1u, kShareWrite = 2u };
  enum class Disposition {
    open_existing,  // the file must exist
    open_always,    // created when missing, opened unchanged when present
    create_always,  // created, or emptied when present
  };

  SharedFile() noexcept = default;
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Closes any file held, then opens path.  access and share combine the bits above.
  bool open(std::u16string_view path, unsigned access, unsigned share, Disposition disposition,
            std::error_code* ec = nullptr);
  bool is_open() const noexcept;

  // Bytes read (0 at the end), or -1.
  std::int64_t read(void* data, std::size_t size, std::error_code* ec = nullptr);
  // Bytes written (all of them unless the OS failed part way), or -1.
  std::int64_t write(const void* data, std::size_t size, std::error_code* ec = nullptr);
  // The new position from the start, or -1.
  std::int64_t seek(std::int64_t offset, SeekFrom from, std::error_code* ec = nullptr);
  // Ends the file at the current position.
  bool set_end(std::error_code* ec = nullptr);
  // Size in bytes, or -1.
  std::int64_t size(std::error_code* ec = nullptr);
  void close() noexcept;

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace yz::plat
