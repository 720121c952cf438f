/*
 * Wraps a platform SharedFile in YZFile, which records its path and turns results into ints: 1 or
 * a count on success, -1 on failure, with failed I/O logged at level 3 under the path. StorePath
 * closes any earlier handle, so one object can be reopened with Open or Create. The free functions
 * wrap the platform path layer to delete, test, move and rename files, create a folder chain and
 * copy a folder tree.
 */
#include "yz/upd/file.h"

#include <vector>

#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/upd/log.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

using yz::plat::SharedFile;

// Longest path, in UTF-16 units, that CreateDirectoryPath will try to build.
constexpr std::size_t kDirectoryUnits = 255;

}  // namespace

// Closing first keeps the object from holding a handle for a path other than path_; a path of
// kPathUnits units or more is refused and path_ is cleared.
bool YZFile::StorePath(std::u16string_view path) {
  Close();
  if (path.size() >= kPathUnits) {
    path_.clear();
    return false;
  }
  path_.assign(path);
  return true;
}

// Each mode bit maps to one access or share bit; the file must already exist.
int YZFile::Open(std::u16string_view path, unsigned mode) {
  if (!StorePath(path)) return -1;
  unsigned access = 0, share = 0;
  if (mode & kRead) access |= SharedFile::kAccessRead;
  if (mode & kWrite) access |= SharedFile::kAccessWrite;
  if (mode & kShareRead) share |= SharedFile::kShareRead;
  if (mode & kShareWrite) share |= SharedFile::kShareWrite;
  if (!file_.open(path_, access, share, SharedFile::Disposition::open_existing)) return -1;
  open_ = true;
  return 1;
}

int YZFile::Create(std::u16string_view path) {
  if (!StorePath(path)) return -1;
  // The parent folder chain is made first if missing; its result is ignored, so a failure there
  // shows up as the open failing.
  const std::u16string folder = yz::plat::parent(path_);
  if (!folder.empty() && !yz::plat::exists(folder)) CreateDirectoryPath(folder);
  if (!file_.open(path_, SharedFile::kAccessRead | SharedFile::kAccessWrite,
                  SharedFile::kShareRead | SharedFile::kShareWrite, SharedFile::Disposition::open_always))
    return -1;
  open_ = true;
  return 1;
}

void YZFile::Close() noexcept {
  file_.close();
  open_ = false;
}

// The platform's count is returned as an int; -1 and a log line on failure.
int YZFile::Read(void* buffer, std::uint32_t count) {
  const std::int64_t n = file_.read(buffer, count);
  if (n < 0) {
    WriteLog(3, u"YZFile::Read Error From %s", path_);
    return -1;
  }
  return static_cast<int>(n);
}

int YZFile::Write(const void* buffer, std::uint32_t count) {
  const std::int64_t n = file_.write(buffer, count);
  if (n < 0) {
    WriteLog(3, u"YZFile::Write Error From %s", path_);
    return -1;
  }
  return static_cast<int>(n);
}

// Any origin other than kBegin or kCurrent means the end of the file; the result is the new
// position.
int YZFile::Seek(std::int32_t distance, Origin origin) {
  const yz::plat::SeekFrom from = origin == kBegin     ? yz::plat::SeekFrom::begin
                                  : origin == kCurrent ? yz::plat::SeekFrom::current
                                                       : yz::plat::SeekFrom::end;
  const std::int64_t at = file_.seek(distance, from);
  if (at < 0) {
    WriteLog(3, u"YZFile::Seek Error From %s", path_);
    return -1;
  }
  return static_cast<int>(at);
}

// Moves to length and cuts the file there, which also leaves the position at length.
int YZFile::SetFileLength(std::uint32_t length) {
  // A failed move is a failure like the others: its OS code could be read
  // as a success by callers that test for a positive result.
  if (file_.seek(length, yz::plat::SeekFrom::begin) < 0 || !file_.set_end()) {
    WriteLog(3, u"YZFile::SetFileLength Error From %s", path_);
    return -1;
  }
  return 1;
}

// Cuts the file at the current position.
int YZFile::SetEnd() {
  if (!file_.set_end()) {
    WriteLog(3, u"YZFile::SetFileLength Error From %s", path_);
    return -1;
  }
  return 1;
}

// A failure reads as 0, the same as an empty file.
std::uint32_t YZFile::GetSize() {
  const std::int64_t n = file_.size();
  return n < 0 ? 0 : static_cast<std::uint32_t>(n);
}

int DeleteFilePath(std::u16string_view path) { return yz::plat::remove_file(path) ? 1 : -1; }

bool FileExists(std::u16string_view path) { return yz::plat::exists(path); }

bool MoveFilePath(std::u16string_view from, std::u16string_view to) {
  return yz::plat::move_file(from, to, false);
}

// Unlike MoveFilePath, a failure throws FileException with the platform's error code instead of
// returning a result.
int RenameFilePath(std::u16string_view from, std::u16string_view to) {
  std::error_code ec;
  if (!yz::plat::move_file(from, to, false, &ec)) throw FileException(ec);
  return 1;
}

// A path that already exists succeeds at once, whatever its length.
int CreateDirectoryPath(std::u16string_view path) {
  if (yz::plat::exists(path)) return 1;
  if (path.size() > kDirectoryUnits) return -1;
  // Every level ending at a separator whose preceding unit is not a
  // separator, a dot or a colon: so a drive ("C:"), doubled separators and
  // ".." are never created on their own.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (!IsPathSep(path[i])) continue;
    const char16_t before = path[i - 1];
    if (IsPathSep(before) || before == u'.' || before == u':') continue;
    const std::u16string_view level = path.substr(0, i);
    // Failures on levels above are ignored; the final create_dir decides the result. For "C:\a\b"
    // the separator after "C:" is skipped, "C:\a" is made here, then "C:\a\b" below.
    if (!yz::plat::exists(level)) yz::plat::create_dir(level);
  }
  if (!yz::plat::exists(path) && !yz::plat::create_dir(path)) return -1;
  return 1;
}

// Returns false only when the target folder can't be made; a source that can't be listed gives
// true with an empty target. Files are copied over existing ones; when that fails the target is
// made writable and the copy tried once more, and each copy that succeeds is left writable.
// Failures inside the tree are not reported.
bool CopyDirectoryTree(std::u16string_view from, std::u16string_view to) {
  if (CreateDirectoryPath(to) != 1) return false;
  std::vector<yz::plat::DirEntry16> entries;
  if (!yz::plat::list_dir(from, entries)) return true;
  for (const auto& e : entries) {
    const std::u16string source = yz::plat::join(from, e.name);
    const std::u16string target = yz::plat::join(to, e.name);
    if (e.is_dir) {
      // The sub-tree's result is ignored, so one failing branch does not stop the rest.
      CopyDirectoryTree(source, target);
    } else if (yz::plat::copy_file(source, target, true) || (yz::plat::make_writable(target) &&
                                                             yz::plat::copy_file(source, target, true))) {
      yz::plat::make_writable(target);
    }
  }
  return true;
}

}  // namespace yz::upd
