/*
 * Maps a Windows-style file handle interface onto POSIX descriptors. A FileHandle is the
 * descriptor number itself, checked by fd_of before each system call, and each operation reports
 * through detail::fail and ok on the optional error_code. Opening converts the UTF-16 path to a
 * native one, picks flags from access and disposition, and refuses folders. Reads and writes loop
 * until the whole count is moved, retrying on EINTR. Times travel as FileTime ticks of 100
 * nanoseconds offset by kFileTimeOf1970, converted both ways by the two helpers.
 */
#include "yz/platform/file_handle.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_detail.h"

namespace yz::plat {
namespace {

using detail::fail;
using detail::ok;

// Any handle outside 0..0x7FFFFFFF maps to -1, which every caller turns into EBADF or into doing
// nothing.
int fd_of(FileHandle handle) noexcept {
  return handle < 0 || handle > 0x7FFFFFFF ? -1 : static_cast<int>(handle);
}

FileTime from_timespec(const struct timespec& t) noexcept {
  // Seconds become 100-nanosecond ticks and nanoseconds are truncated to whole ticks: tv_sec 1
  // with tv_nsec 250 gives 10000002 before the offset is added.
  const std::int64_t ticks = static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
  return static_cast<FileTime>(ticks + static_cast<std::int64_t>(kFileTimeOf1970));
}

struct timespec to_timespec(FileTime t) noexcept {
  const std::int64_t ticks = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(kFileTimeOf1970);
  std::int64_t sec = ticks / 10000000;
  // C++ division truncates toward zero, so a time before 1970 leaves a negative remainder, which
  // is borrowed from the seconds: ticks -5 gives sec 0 and rest -5, then sec -1 and rest 9999995,
  // keeping tv_nsec within 0..999999900.
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --sec;
  }
  struct timespec out {};
  out.tv_sec = static_cast<time_t>(sec);
  out.tv_nsec = static_cast<long>(rest * 100);
  return out;
}

}  // namespace

// The share argument is not used, since open takes no sharing rules. Any disposition other than
// create_always and create_new adds no O_CREAT, so the file must already exist.
FileHandle open_file_handle(std::u16string_view path, unsigned access, unsigned /*share*/,
                            HandleDisposition disposition, std::uint32_t attributes,
                            std::error_code* ec) {
  detail::NativePath n;
  if (!detail::native(path, n, ec)) return kInvalidFileHandle;
  int flags = O_CLOEXEC;
  // With neither access bit set the file still opens read-only.
  if ((access & kHandleRead) && (access & kHandleWrite)) {
    flags |= O_RDWR;
  } else if (access & kHandleWrite) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (disposition == HandleDisposition::create_always) flags |= O_CREAT | O_TRUNC;
  if (disposition == HandleDisposition::create_new) flags |= O_CREAT | O_EXCL;
  // The mode applies to a new file only; the descriptor keeps the access it
  // asked for, as CreateFile's handle does on a read-only new file.
  const mode_t mode = (attributes & kFileAttrReadOnly) ? 0444 : 0666;
  int fd;
  // A signal arriving during open only retries the call.
  do {
    fd = ::open(n.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(ec, errno), kInvalidFileHandle;
  struct stat st {};
  // A folder can be opened read-only, so it is closed again and reported as EISDIR. A failed fstat
  // is not treated as an error.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(ec, EISDIR), kInvalidFileHandle;
  }
  ok(ec);
  return fd;
}

FileHandle duplicate_file_handle(FileHandle handle, std::error_code* ec) {
  const int fd = fd_of(handle);
  if (fd < 0) return fail(ec, EBADF), kInvalidFileHandle;
  // A minimum of 0 takes the lowest free descriptor, and close-on-exec is set in the same call.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(ec, errno), kInvalidFileHandle;
  ok(ec);
  return copy;
}

void close_file_handle(FileHandle handle) noexcept {
  const int fd = fd_of(handle);
  if (fd >= 0) ::close(fd);
}

// Pipes, sockets, terminals and folders all give false, as does a bad handle.
bool is_disk_file(FileHandle handle) noexcept {
  const int fd = fd_of(handle);
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t handle_position(FileHandle handle, std::error_code* ec) {
  const int fd = fd_of(handle);
  if (fd < 0) return fail(ec, EBADF), -1;
  // SEEK_CUR with offset 0 reads the position without moving it.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return fail(ec, errno), -1;
  ok(ec);
  return at;
}

std::int64_t handle_size(FileHandle handle, std::error_code* ec) {
  const int fd = fd_of(handle);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return fail(ec, fd < 0 ? EBADF : errno), -1;
  ok(ec);
  return st.st_size;
}

std::int64_t read_handle_at(FileHandle handle, std::uint64_t offset, void* data, std::size_t size,
                            std::error_code* ec) {
  const int fd = fd_of(handle);
  if (fd < 0) return fail(ec, EBADF), -1;
  // A larger offset would turn negative as off_t.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(ec, EINVAL), -1;
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the file position untouched, so reading at an offset does not move a later
    // write.
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ec, errno), -1;
    }
    // End of file stops the loop early. The count returned is then below size, and it is 0 for an
    // offset at or past the end.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ok(ec);
  return static_cast<std::int64_t>(done);
}

bool write_handle(FileHandle handle, const void* data, std::size_t size, std::error_code* ec) {
  const int fd = fd_of(handle);
  if (fd < 0) return fail(ec, EBADF);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ec, errno);
    }
    // A zero-byte result for a nonzero size would loop forever, so it is reported as EIO.
    if (n == 0) return fail(ec, EIO);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok(ec);
}

// The creation time is ignored, since futimens sets only access and modification times.
bool set_handle_times(FileHandle handle, const FileTime* /*creation*/, const FileTime* access,
                      const FileTime* write, std::error_code* ec) {
  const int fd = fd_of(handle);
  if (fd < 0) return fail(ec, EBADF);
  struct timespec times[2];
  // UTIME_OMIT leaves that time as it is, so a null pointer keeps the current value; tv_sec is not
  // read in that case.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (access) times[0] = to_timespec(*access);
  if (write) times[1] = to_timespec(*write);
  if (::futimens(fd, times) != 0) return fail(ec, errno);
  return ok(ec);
}

std::uint32_t get_file_attributes(std::u16string_view path, std::error_code* ec) {
  detail::NativePath n;
  if (!detail::native(path, n, ec)) return kInvalidFileAttributes;
  struct stat st {};
  if (::stat(n.c_str(), &st) != 0) return fail(ec, errno), kInvalidFileAttributes;
  std::uint32_t attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= kFileAttrDirectory;
  // Read-only means the owner's write bit is clear; group and other bits are not looked at.
  if ((st.st_mode & S_IWUSR) == 0) attrs |= kFileAttrReadOnly;
  ok(ec);
  // A writable file that is not a folder reports kFileAttrNormal rather than 0.
  return attrs == 0 ? kFileAttrNormal : attrs;
}

bool get_file_times(std::u16string_view path, FileTime* creation, FileTime* access, FileTime* write,
                    std::error_code* ec) {
  detail::NativePath n;
  if (!detail::native(path, n, ec)) return false;
  struct stat st {};
  if (::stat(n.c_str(), &st) != 0) return fail(ec, errno);
  // No creation time is read here; it always comes back as 0.
  if (creation) *creation = 0;
  if (access) *access = from_timespec(st.st_atim);
  if (write) *write = from_timespec(st.st_mtim);
  return ok(ec);
}

}  // namespace yz::plat
