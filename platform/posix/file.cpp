// Files and folders on Linux: the native primitives behind file.h.  Every
// public path reaches them in the file system's form, UTF-8 with '/'
// separators (common/file_common.cpp converts it).
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/text.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/file_detail.h"

namespace yz::plat {
namespace {

using detail::fail;
using detail::ok;

// A converted path with '/' separators; false for an embedded NUL.
bool finish_native(std::string& out, std::error_code* ec) {
  for (char& c : out) {
    if (c == '\\') c = '/';  // UTF-8 bytes of non-ASCII are all >= 0x80
  }
  // An embedded NUL would cut the path short at c_str(), so it is refused with EINVAL rather than
  // letting a shorter, different path be opened.
  if (out.find('\0') != std::string::npos) return fail(ec, EINVAL);
  return true;
}

// Process-wide counter that gives each temporary name in write_file_n its own number; the pid in
// the name keeps processes apart, and fetch_add keeps threads apart.
std::atomic<unsigned> g_temp_counter{0};

// Writes every byte or fails. It loops over short writes, retries EINTR, and caps each call at 1
// << 30 bytes, so a 3 GiB buffer takes at least three calls. A write that returns 0 with data left
// becomes EIO so the loop cannot spin forever. A size of 0 returns true without calling write.
bool write_all_fd(int fd, const void* data, std::size_t size, std::error_code* ec) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t chunk = size > (std::size_t{1} << 30) ? (std::size_t{1} << 30) : size;
    const ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ec, errno);
    }
    if (n == 0) return fail(ec, EIO);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Callers pass a null ec once an earlier error is recorded (good ? ec : nullptr), so a close error
// never replaces the first error.
bool close_fd(int fd, std::error_code* ec) {
  // Linux closes the descriptor even when close reports EINTR: never retry.
  if (::close(fd) != 0 && errno != EINTR) return fail(ec, errno);
  return true;
}

// Uses stat, so symlinks are followed. Returns -1 when the path cannot be examined, which is why
// callers test m >= 0 before S_ISDIR.
int stat_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode);
}

// Depth-first delete built on lstat, so a symlink to a folder is unlinked as a link and its target
// is left alone. It carries on past errors and removes what it can. Only the first errno is kept
// in first_err. It returns true only if every entry and the folder itself are gone.
bool remove_tree_rec(const std::string& path, int& first_err) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (!first_err) first_err = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) == 0) return true;
    if (!first_err) first_err = errno;
    return false;
  }
  bool all = true;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // The call comes before && all so every entry is still visited after an earlier failure.
      all = remove_tree_rec(path + "/" + e->d_name, first_err) && all;
    }
    ::closedir(d);
  } else {
    // An unreadable folder still gets the rmdir attempt below, but the opendir errno stays the one
    // reported.
    if (!first_err) first_err = errno;
    all = false;
  }
  if (::rmdir(path.c_str()) != 0) {
    if (!first_err) first_err = errno;
    return false;
  }
  return all;
}

// Shared by the GBK and UTF-16 listings; Entry provides a name in the caller's text form plus
// is_dir. The result is all or nothing: any read or name-conversion error leaves out empty.
template <class Entry>
bool list_t(const std::string& path, std::vector<Entry>& out, std::error_code* ec) {
  out.clear();
  DIR* d = ::opendir(path.c_str());
  if (!d) return fail(ec, errno);
  for (;;) {
    // readdir returns null both at the end and on error. Clearing errno first is what tells the
    // two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      const int err = errno;
      ::closedir(d);
      if (err) {
        out.clear();
        return fail(ec, err);
      }
      return ok(ec);
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Entry entry;
    // A name the caller's form cannot hold fails the whole listing with EILSEQ instead of silently
    // dropping the entry.
    if (!detail::from_native(e->d_name, entry.name)) {
      ::closedir(d);
      out.clear();
      return fail(ec, EILSEQ);
    }
    if (e->d_type == DT_DIR) {
      entry.is_dir = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      entry.is_dir = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
}

// The address dladdr looks up: any function of this file.
void module_anchor() {}

// Example: kOpenRead|kOpenTruncate fails here with EINVAL before any system call, because
// truncating needs kOpenWrite.
bool check_flags(unsigned flags, std::error_code* ec) {
  if (!(flags & (kOpenRead | kOpenWrite))) return fail(ec, EINVAL);
  if ((flags & (kOpenCreate | kOpenTruncate | kOpenAppend)) && !(flags & kOpenWrite)) return fail(ec, EINVAL);
  if ((flags & kOpenExclusive) && !(flags & kOpenCreate)) return fail(ec, EINVAL);
  return true;
}

// Opens a converted path as File::open describes; -1 on failure.
int open_fd(const std::string& n, unsigned flags, std::error_code* ec) {
  if (!check_flags(flags, ec)) return -1;
  // O_CLOEXEC keeps the descriptor out of programs started with exec. New files get mode 0666,
  // reduced by the process umask.
  int f = O_CLOEXEC;
  if ((flags & kOpenRead) && (flags & kOpenWrite)) f |= O_RDWR;
  else if (flags & kOpenWrite) f |= O_WRONLY;
  else f |= O_RDONLY;
  if (flags & kOpenCreate) f |= O_CREAT;
  if (flags & kOpenTruncate) f |= O_TRUNC;
  if (flags & kOpenAppend) f |= O_APPEND;
  if (flags & kOpenExclusive) f |= O_EXCL;
  int fd;
  do {
    fd = ::open(n.c_str(), f, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(ec, errno), -1;
  struct stat st {};
  // Opening a folder read-only succeeds on Linux, so the descriptor is checked and closed again.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(ec, EISDIR), -1;  // Windows cannot open a folder as a file either
  }
  ok(ec);
  return fd;
}

template <class S>
int open_t(S path, unsigned flags, std::error_code* ec) {
  std::string n;
  if (!detail::native(path, n, ec)) return -1;
  return open_fd(n, flags, ec);
}

}  // namespace

// ---- native primitives ----------------------------------------------------

namespace detail {

// GBK or UTF-16 path -> UTF-8 with '/' separators.
bool native(std::string_view gbk, NativePath& out, std::error_code* ec) {
  if (!gbk_to_utf8(gbk, out)) return fail(ec, EILSEQ);
  return finish_native(out, ec);
}
bool native(std::u16string_view text, NativePath& out, std::error_code* ec) {
  if (!utf16_to_utf8(text, out)) return fail(ec, EILSEQ);
  return finish_native(out, ec);
}

// UTF-8 from the system -> the caller's form.
bool from_native(const NativePath& n, std::string& out) { return static_cast<bool>(utf8_to_gbk(n, out)); }
bool from_native(const NativePath& n, std::u16string& out) { return static_cast<bool>(utf8_to_utf16(n, out)); }
bool fail_untranslatable(std::error_code* ec) { return fail(ec, EILSEQ); }

bool read_file_n(const NativePath& path, std::vector<std::uint8_t>& out, std::error_code* ec) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ec, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(ec, e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(ec, EISDIR);
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  // Read to the end rather than to the size seen: the file may grow, and
  // /proc-like files report 0.
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      out.clear();
      return fail(ec, e);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return ok(ec);
}

// Replaces the target as one step. Data goes to a sibling file named path.PID.N.tmp, which is
// written, fsynced and renamed over path. A reader therefore sees the old or the new contents,
// never a partial file. Because the temporary file sits in the same folder, the rename stays
// within one file system.
bool write_file_n(const NativePath& path, const void* data, std::size_t size, std::error_code* ec) {
  // Keep the permissions of the file being replaced.
  mode_t mode = 0666;
  struct stat st {};
  bool had_target = false;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(ec, EISDIR);
    mode = st.st_mode & 07777;
    had_target = true;
  }
  std::string tmp;
  int fd = -1;
  // Up to 100 names are tried. Only EEXIST moves on to the next counter value; any other open
  // error ends the call. If all 100 names exist, the call fails with EEXIST.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = path + "." + std::to_string(::getpid()) + "." + std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(ec, errno);
  }
  if (fd < 0) return fail(ec, EEXIST);
  bool good = write_all_fd(fd, data, size, ec);
  // A new target keeps 0666 minus umask; only a replaced file gets its old permission bits back.
  if (good && had_target && ::fchmod(fd, mode) != 0) good = fail(ec, errno);
  if (good && ::fsync(fd) != 0) good = fail(ec, errno);
  if (!close_fd(fd, good ? ec : nullptr)) good = false;
  if (good && ::rename(tmp.c_str(), path.c_str()) != 0) good = fail(ec, errno);
  // Nothing has been renamed at this point, so any earlier target is untouched; only the temporary
  // file is removed.
  if (!good) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here loses nothing.
  const std::string dir = parent(std::string_view(path));
  // An empty parent means a bare file name, whose folder is the current one.
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok(ec);
}

// stat follows symlinks, so a link to a folder matches directory. A missing or unreadable path is
// false for every kind.
bool path_is_n(const NativePath& n, PathKind kind) {
  struct stat st {};
  if (::stat(n.c_str(), &st) != 0) return false;
  switch (kind) {
    case PathKind::any: return true;
    case PathKind::directory: return S_ISDIR(st.st_mode);
    case PathKind::regular_file: return S_ISREG(st.st_mode);
  }
  return false;
}

bool remove_file_n(const NativePath& n, std::error_code* ec) {
  struct stat st {};
  // lstat means a symlink to a folder is unlinked like a file, while a real folder is refused with
  // EISDIR before unlink is tried.
  if (::lstat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(ec, EISDIR);
  if (::unlink(n.c_str()) != 0) return fail(ec, errno);
  return ok(ec);
}

bool move_n(const NativePath& from, const NativePath& to, bool replace, std::error_code* ec) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(ec, errno);
    return ok(ec);
  }
  // RENAME_NOREPLACE refuses an existing target with EEXIST in one step. EINVAL or ENOSYS mean the
  // kernel or file system lacks the flag, which leads to the fallback below.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok(ec);
  if (errno != EINVAL && errno != ENOSYS) return fail(ec, errno);
  // The file system cannot refuse a replace by itself: link + unlink does it
  // in one step for files; a folder is checked, then moved.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fail(ec, errno);
  if (!S_ISDIR(st.st_mode)) {
    // link fails with EEXIST when the target exists, which enforces no-replace. The old name is
    // then unlinked and that result ignored, so a failure there leaves both names in place.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(ec, errno);
    ::unlink(from.c_str());
    return ok(ec);
  }
  // Folders cannot be hard-linked, so the target's existence is checked with lstat before a plain
  // rename.
  if (::lstat(to.c_str(), &st) == 0) return fail(ec, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(ec, errno);
  return ok(ec);
}

// Copies the contents, then the access and modification times. The source's 0777 bits only apply
// when the target is newly created, and umask still reduces them.
bool copy_n(const NativePath& from, const NativePath& to, bool overwrite, std::error_code* ec) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(ec, errno);
  struct stat src {};
  if (::fstat(in, &src) != 0 || S_ISDIR(src.st_mode)) {
    const int e = S_ISDIR(src.st_mode) ? EISDIR : errno;
    ::close(in);
    return fail(ec, e);
  }
  struct stat dst {};
  // The same device and inode means to names the source itself, for example through a hard link or
  // another spelling of the path.
  if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    // Truncating the target would destroy the source.
    ::close(in);
    return fail(ec, overwrite ? EINVAL : EEXIST);
  }
  // Without overwrite, O_EXCL makes an existing target fail with EEXIST.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  const int out = ::open(to.c_str(), flags, src.st_mode & 0777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return fail(ec, e);
  }
  bool good = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      good = fail(ec, errno);
      break;
    }
    if (n == 0) break;
    if (!write_all_fd(out, buf, static_cast<std::size_t>(n), ec)) {
      good = false;
      break;
    }
  }
  if (good) {
    // Times are set only after a complete copy. futimens takes the access time first, then the
    // modification time.
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::futimens(out, times) != 0) good = fail(ec, errno);
  }
  ::close(in);
  if (!close_fd(out, good ? ec : nullptr)) good = false;
  return good ? ok(ec) : false;
}

std::int64_t size_n(const NativePath& n, std::error_code* ec) {
  struct stat st {};
  if (::stat(n.c_str(), &st) != 0) return fail(ec, errno), -1;
  if (S_ISDIR(st.st_mode)) return fail(ec, EISDIR), -1;
  ok(ec);
  return st.st_size;
}

// Only whole seconds are returned; the nanoseconds of st_mtim are dropped.
bool get_mtime_n(const NativePath& n, std::int64_t& seconds, std::error_code* ec) {
  struct stat st {};
  if (::stat(n.c_str(), &st) != 0) return fail(ec, errno);
  seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return ok(ec);
}

// UTIME_OMIT leaves the access time as it is. Only the modification time changes, and its
// nanoseconds become 0.
bool set_mtime_n(const NativePath& n, std::int64_t seconds, std::error_code* ec) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, n.c_str(), times, 0) != 0) return fail(ec, errno);
  return ok(ec);
}

std::int64_t free_n(const NativePath& n, std::error_code* ec) {
  struct statvfs st {};
  if (::statvfs(n.c_str(), &st) != 0) {
    fail(ec, errno);
    return -1;
  }
  ok(ec);
  // f_bavail counts blocks available to unprivileged users; multiplying by the fragment size gives
  // bytes, and the result is clamped to INT64_MAX.
  const unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  return bytes > 0x7FFFFFFFFFFFFFFFull ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

bool writable_n(const NativePath& n, std::error_code* ec) {
  struct stat st {};
  if (::stat(n.c_str(), &st) != 0) return fail(ec, errno);
  // Adds only the owner write bit. All other bits, including setuid, setgid and sticky, are kept,
  // and group or other write is not added.
  if (::chmod(n.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return fail(ec, errno);
  return ok(ec);
}

bool permissions_n(const NativePath& from, const NativePath& to, bool, std::error_code* ec) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return fail(ec, errno);
  // Only the 0777 bits are copied, so setuid, setgid and sticky are not carried over.
  if (::chmod(to.c_str(), st.st_mode & 0777) != 0) return fail(ec, errno);
  return ok(ec);
}

bool mkdir_n(const NativePath& n, std::error_code* ec) {
  if (::mkdir(n.c_str(), 0777) != 0) return fail(ec, errno);
  return ok(ec);
}

bool create_dirs_n(const NativePath& path, std::error_code* ec) {
  if (path.empty()) return fail(ec, ENOENT);
  int last_err = 0;
  // Each prefix that ends before a separator is one level; the whole path is
  // the last one.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;  // root or repeated separator
    const std::string level = path.substr(0, i);
    // EEXIST is expected for existing levels and ignored. Other errors are remembered, last one
    // wins, and the loop goes on in case a later level exists anyway.
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) last_err = errno;
  }
  // The result comes from stat, not from mkdir. An existing non-folder gives ENOTDIR.
  const int m = stat_mode(path);
  if (m >= 0 && S_ISDIR(m)) return ok(ec);
  return fail(ec, m >= 0 ? ENOTDIR : (last_err ? last_err : ENOENT));
}

bool rmdir_n(const NativePath& n, std::error_code* ec) {
  if (::rmdir(n.c_str()) != 0) return fail(ec, errno);
  return ok(ec);
}

bool rmtree_n(const NativePath& n, std::error_code* ec) {
  struct stat st {};
  // lstat, so a symlink to a folder is refused with ENOTDIR instead of having its target's
  // contents deleted.
  if (::lstat(n.c_str(), &st) != 0) return fail(ec, errno);
  if (!S_ISDIR(st.st_mode)) return fail(ec, ENOTDIR);
  int first = 0;
  if (remove_tree_rec(n, first)) return ok(ec);
  return fail(ec, first ? first : EIO);
}

bool list_n(const NativePath& n, std::vector<DirEntry>& out, std::error_code* ec) { return list_t(n, out, ec); }
bool list_n(const NativePath& n, std::vector<DirEntry16>& out, std::error_code* ec) { return list_t(n, out, ec); }

bool cwd_n(NativePath& out, std::error_code* ec) {
  // Starts at 256 bytes and doubles on ERANGE until the buffer passes 1 MiB. The string is then
  // trimmed at the NUL that getcwd writes.
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      out = std::move(buf);
      return true;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return fail(ec, errno);
    buf.resize(buf.size() * 2);
  }
}

bool exe_n(NativePath& out, std::error_code* ec) {
  // readlink adds no NUL and truncates silently, so a result that fills the buffer may be cut off.
  // The buffer doubles until the length is strictly smaller than its size.
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(ec, errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      out = std::move(buf);
      return true;
    }
    if (buf.size() > (1u << 20)) return fail(ec, ENAMETOOLONG);
    buf.resize(buf.size() * 2);
  }
}

// dladdr1 on module_anchor returns the link map of the object holding this code. For a shared
// library, realpath turns its name into an absolute path with symlinks resolved.
bool module_n(NativePath& out, std::error_code* ec) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(&module_anchor), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      !map) {
    return fail(ec, ENOENT);
  }
  // The main program's link map has an empty name.
  if (!map->l_name || map->l_name[0] == '\0') return exe_n(out, ec);
  char* real = ::realpath(map->l_name, nullptr);
  if (!real) return fail(ec, errno);
  out = real;
  std::free(real);
  return true;
}

// Examples: "/a/b" gives "/a", "/a" gives "/" (slash at 0), and "a" with no slash gives "".
NativePath folder_of_n(const NativePath& n) {
  const std::size_t slash = n.rfind('/');
  return slash == 0 ? std::string("/") : n.substr(0, slash == std::string::npos ? 0 : slash);
}

}  // namespace detail

// ---- File ---------------------------------------------------------------

File::~File() { close(); }

// The source is left holding -1, so its destructor closes nothing and the descriptor keeps a
// single owner.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without the self check, close() would shut the descriptor that is about to be kept.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::open(std::string_view path, unsigned flags, std::error_code* ec) {
  // Any open descriptor is closed first. If the new open fails, fd_ is -1 and the File is closed.
  close();
  fd_ = open_t(path, flags, ec);
  return fd_ >= 0;
}

bool File::open(std::u16string_view path, unsigned flags, std::error_code* ec) {
  close();
  fd_ = open_t(path, flags, ec);
  return fd_ >= 0;
}

bool File::is_open() const noexcept { return fd_ >= 0; }

std::int64_t File::read(void* data, std::size_t size, std::error_code* ec) {
  if (fd_ < 0) return fail(ec, EBADF), -1;
  // Each call is capped at 1 << 30 bytes. A short count, or 0 at end of file, is returned as is,
  // so callers loop for more.
  if (size > (std::size_t{1} << 30)) size = std::size_t{1} << 30;
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) {
      ok(ec);
      return n;
    }
    if (errno != EINTR) return fail(ec, errno), -1;
  }
}

bool File::write(const void* data, std::size_t size, std::error_code* ec) {
  if (fd_ < 0) return fail(ec, EBADF);
  return write_all_fd(fd_, data, size, ec) && ok(ec);
}

std::int64_t File::seek(std::int64_t offset, SeekFrom from, std::error_code* ec) {
  if (fd_ < 0) return fail(ec, EBADF), -1;
  const int whence = from == SeekFrom::begin ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) return fail(ec, errno), -1;
  ok(ec);
  return r;
}

std::int64_t File::size(std::error_code* ec) {
  if (fd_ < 0) return fail(ec, EBADF), -1;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(ec, errno), -1;
  ok(ec);
  return st.st_size;
}

// ftruncate shrinks the file or extends it with zero bytes. The file position is not moved.
bool File::resize(std::int64_t new_size, std::error_code* ec) {
  if (fd_ < 0) return fail(ec, EBADF);
  if (new_size < 0) return fail(ec, EINVAL);
  if (::ftruncate(fd_, static_cast<off_t>(new_size)) != 0) return fail(ec, errno);
  return ok(ec);
}

bool File::flush(std::error_code* ec) {
  if (fd_ < 0) return fail(ec, EBADF);
  // fsync pushes the written data to the device, not just out of process buffers.
  if (::fsync(fd_) != 0) return fail(ec, errno);
  return ok(ec);
}

bool File::close(std::error_code* ec) {
  if (fd_ < 0) return ok(ec);
  const int fd = fd_;
  // fd_ is cleared before close, so even a failed close leaves the object closed and the
  // destructor never closes the same number twice.
  fd_ = -1;
  return close_fd(fd, ec) && ok(ec);
}

bool error_is_exists(const std::error_code& ec) noexcept {
  return ec.category() == std::system_category() && ec.value() == EEXIST;
}
bool error_is_not_found(const std::error_code& ec) noexcept {
  return ec.category() == std::system_category() && ec.value() == ENOENT;
}
bool error_is_in_use(const std::error_code& ec) noexcept {
  // Unlike the two checks above, this one accepts both categories. ETXTBSY is what Linux reports
  // for a program file that is currently running.
  return (ec.category() == std::system_category() || ec.category() == std::generic_category()) &&
         (ec.value() == EBUSY || ec.value() == ETXTBSY);
}

}  // namespace yz::plat
