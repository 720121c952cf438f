/*
 * Wraps a POSIX file descriptor behind the SharedFile interface, with each failure reported
 * through an optional std::error_code built from errno. Paths arrive as UTF-16 and native turns
 * them into UTF-8 with backslashes made slashes. open closes any earlier descriptor first, so one
 * object can be reopened. read, write, seek, set_end and size need a successful open and otherwise
 * give EBADF. The share argument is ignored.
 */
#include "yz/platform/share_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "yz/platform/text.h"

namespace yz::plat {
namespace {

bool set_error(std::error_code* ec, int err) {
  if (ec) *ec = std::error_code(err, std::system_category());
  return false;
}

// Conversion failure gives EILSEQ; an embedded zero gives EINVAL, because the C string passed to
// the system would end there.
bool native(std::u16string_view path, std::string& out, std::error_code* ec) {
  if (!utf16_to_utf8(path, out)) return set_error(ec, EILSEQ);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.find('\0') != std::string::npos) return set_error(ec, EINVAL);
  return true;
}

}  // namespace

bool is_symlink(std::u16string_view path) {
  std::string n;
  if (!native(path, n, nullptr)) return false;
  struct stat st {};
  return ::lstat(n.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

SharedFile::~SharedFile() { close(); }

bool SharedFile::open(std::u16string_view path, unsigned access, unsigned /*share*/,
                      Disposition disposition, std::error_code* ec) {
  close();
  std::string n;
  if (!native(path, n, ec)) return false;
  int flags = O_CLOEXEC;
  if ((access & kAccessRead) && (access & kAccessWrite)) {
    flags |= O_RDWR;
  } else if (access & kAccessWrite) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  // open_always creates a missing file and create_always also empties an existing one; other
  // dispositions add no O_CREAT, so a missing file makes ::open fail.
  if (disposition == Disposition::open_always) flags |= O_CREAT;
  if (disposition == Disposition::create_always) flags |= O_CREAT | O_TRUNC;
  int fd = ::open(n.c_str(), flags, 0666);
  if (fd < 0) return set_error(ec, errno);
  struct stat st {};
  // Opening a folder read-only succeeds on POSIX, so it is refused here with EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return set_error(ec, EISDIR);
  }
  fd_ = fd;
  if (ec) ec->clear();
  return true;
}

bool SharedFile::is_open() const noexcept { return fd_ >= 0; }

std::int64_t SharedFile::read(void* data, std::size_t size, std::error_code* ec) {
  // The comma expression records the error and then yields -1.
  if (fd_ < 0) return set_error(ec, EBADF), -1;
  for (;;) {
    // A short count is returned as is, 0 meaning end of file; only EINTR is retried.
    ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return n;
    if (errno != EINTR) return set_error(ec, errno), -1;
  }
}

std::int64_t SharedFile::write(const void* data, std::size_t size, std::error_code* ec) {
  if (fd_ < 0) return set_error(ec, EBADF), -1;
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  // ::write may take fewer bytes than asked, so the loop goes on until all size bytes are written
  // or an error other than EINTR occurs.
  while (done < size) {
    ssize_t n = ::write(fd_, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return set_error(ec, errno), -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t SharedFile::seek(std::int64_t offset, SeekFrom from, std::error_code* ec) {
  if (fd_ < 0) return set_error(ec, EBADF), -1;
  int whence = from == SeekFrom::begin ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) return set_error(ec, errno), -1;
  return r;
}

// Cuts the file at the current position, e.g. after seek(10, SeekFrom::begin) the file is 10 bytes
// long.
bool SharedFile::set_end(std::error_code* ec) {
  if (fd_ < 0) return set_error(ec, EBADF);
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(fd_, at) != 0) return set_error(ec, errno);
  return true;
}

std::int64_t SharedFile::size(std::error_code* ec) {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return set_error(ec, fd_ < 0 ? EBADF : errno), -1;
  return st.st_size;
}

void SharedFile::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace yz::plat
