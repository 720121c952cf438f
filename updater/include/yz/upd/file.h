// YZFile, the updater's file object, and the free file and folder functions.
//
// Paths are UTF-16 with either separator.  A YZFile is used by one thread at
// a time.  Failed reads, writes, seeks and length changes are logged at level
// 3 with the file's path; failed opens are not.  A path of 260 units or more
// is refused (-1, nothing opened): cutting it could name another file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "yz/platform/share_file.h"

namespace yz::upd {

class YZFile {
 public:
  static constexpr std::size_t kPathUnits = 260;
  enum Mode : unsigned { kRead = 1, kWrite = 2, kShareRead = 4, kShareWrite = 8 };
  enum Origin { kBegin = 0, kCurrent = 1, kEnd = 2 };

  YZFile() noexcept = default;
  virtual ~YZFile() = default;
  YZFile(const YZFile&) = delete;
  YZFile& operator=(const YZFile&) = delete;

  // Opens an existing file with the Mode bits.  1 or -1.
  int Open(std::u16string_view path, unsigned mode);
  // Opens path for reading and writing, shared both ways, creating its folder
  // and the file when missing; an existing file is not truncated.  1 or -1.
  int Create(std::u16string_view path);
  void Close() noexcept;

  int Read(void* buffer, std::uint32_t count);
  int Write(const void* buffer, std::uint32_t count);
  int Seek(std::int32_t distance, Origin origin);
  // Moves to length from the start and ends the file there.  1, or -1 after
  // a logged failure of either step.
  int SetFileLength(std::uint32_t length);
  int SetEnd();
  std::uint32_t GetSize();
  bool IsOpen() const noexcept { return open_; }
  const std::u16string& Path() const noexcept { return path_; }

 private:
  bool StorePath(std::u16string_view path);

  std::u16string path_;
  yz::plat::SharedFile file_;
  bool open_ = false;
};

// Raised by RenameFilePath; code() is the OS error.
class FileException : public std::runtime_error {
 public:
  explicit FileException(std::error_code code)
      : std::runtime_error("file rename failed"), code_(code) {}
  std::error_code code() const noexcept { return code_; }

 private:
  std::error_code code_;
};

int DeleteFilePath(std::u16string_view path);
bool FileExists(std::u16string_view path);
// Fails when the target exists.
bool MoveFilePath(std::u16string_view from, std::u16string_view to);
// 1, or throws FileException.
int RenameFilePath(std::u16string_view from, std::u16string_view to);
// Creates every missing level; 1 when the path exists afterwards, -1 when
// its last level cannot be made or the path is 256 units or longer.
int CreateDirectoryPath(std::u16string_view path);
bool CopyDirectoryTree(std::u16string_view from, std::u16string_view to);

}  // namespace yz::upd
