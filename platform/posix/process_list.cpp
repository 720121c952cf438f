/*
 * Lists and controls processes through /proc and the pidfd system calls. list_processes walks the
 * numeric entries of /proc, naming each by the last part of its exe link or, when that link cannot
 * be read, by its comm file. ProcessHandle holds a pidfd, so its signal reaches the process it was
 * opened for even if the id is reused later. wait_all polls a set of these descriptors, which
 * become readable once their processes end.
 */
#include <yz/platform/process_list.h>
#include <yz/platform/text.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "errno_code.h"

namespace yz::plat {

namespace {

using detail::set_errno;

std::u16string from_utf8(const std::string& s) {
  if (auto w = utf8_to_utf16(s)) return *w;
  return {};
}

// The buffer doubles until the link fits with room to spare, since a result that fills it may have
// been cut: a 300-byte target does not fit 256, then fits 512. An error returns empty with err
// set.
std::string read_link(const std::string& path, int& err) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      err = errno;
      return {};
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Both return -1 with errno set on failure, as syscall does.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

}  // namespace

bool list_processes(std::vector<ProcessEntry>& out, std::error_code* ec) {
  out.clear();
  DIR* dir = ::opendir("/proc");
  if (!dir) {
    set_errno(ec, errno);
    return false;
  }
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Entries such as self or names with trailing letters are skipped, as are 0 and values beyond
    // pid_t's range.
    if (!end || *end != '\0' || pid == 0 || pid > 0x7FFFFFFFul) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    int err = 0;
    std::string image = read_link(base + "/exe", err);
    std::string name;
    if (!image.empty()) {
      const std::size_t slash = image.rfind('/');
      name = slash == std::string::npos ? image : image.substr(slash + 1);
    } else {
      // Another user's process, or a kernel thread: only its short name.
      const int fd = ::open((base + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
      // A process that ended after readdir listed it is left out.
      if (fd < 0) continue;
      char text[64] = {};
      // comm ends with a newline, which is stripped below.
      const ssize_t n = ::read(fd, text, sizeof text - 1);
      ::close(fd);
      if (n <= 0) continue;
      name.assign(text, static_cast<std::size_t>(n));
      while (!name.empty() && name.back() == '\n') name.pop_back();
    }
    out.push_back(ProcessEntry{static_cast<std::uint32_t>(pid), from_utf8(name)});
  }
  ::closedir(dir);
  if (ec) ec->clear();
  return true;
}

std::u16string process_image_path(std::uint32_t pid, std::error_code* ec) {
  if (pid == 0 || pid > 0x7FFFFFFFu) {
    set_errno(ec, ESRCH);
    return {};
  }
  int err = 0;
  std::string image = read_link("/proc/" + std::to_string(pid) + "/exe", err);
  if (image.empty()) {
    // An empty link without an error still reports ESRCH.
    set_errno(ec, err ? err : ESRCH);
    return {};
  }
  if (ec) ec->clear();
  return from_utf8(image);
}

struct ProcessHandle::Impl {
  int fd = -1;
  std::uint32_t pid = 0;
  // The access bits given to open; terminate checks them.
  unsigned access = 0;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

ProcessHandle::ProcessHandle() noexcept = default;
ProcessHandle::~ProcessHandle() = default;
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept = default;

bool ProcessHandle::open(std::uint32_t pid, unsigned access, std::error_code* ec) {
  close();
  if (pid == 0 || pid > 0x7FFFFFFFu) {
    set_errno(ec, ESRCH);
    return false;
  }
  const int fd = pidfd_open(static_cast<pid_t>(pid));
  if (fd < 0) {
    set_errno(ec, errno);
    return false;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  impl_ = std::make_unique<Impl>();
  impl_->fd = fd;
  impl_->pid = pid;
  impl_->access = access;
  if (ec) ec->clear();
  return true;
}

bool ProcessHandle::is_open() const noexcept { return impl_ != nullptr; }
std::uint32_t ProcessHandle::pid() const noexcept { return impl_ ? impl_->pid : 0; }
// The pidfd's number is returned, not the pid.
std::uint32_t ProcessHandle::native_value() const noexcept {
  return impl_ ? static_cast<std::uint32_t>(impl_->fd) : 0;
}

// The exit code argument is not used, since SIGKILL gives no chosen code.
bool ProcessHandle::terminate(std::uint32_t, std::error_code* ec) {
  if (!impl_ || !(impl_->access & process_terminate)) {
    set_errno(ec, impl_ ? EACCES : EBADF);
    return false;
  }
  if (pidfd_send_signal(impl_->fd, SIGKILL) != 0) {
    // A process that has ended already counts as ended, as on Windows.
    if (errno == ESRCH) {
      if (ec) ec->clear();
      return true;
    }
    set_errno(ec, errno);
    return false;
  }
  if (ec) ec->clear();
  return true;
}

void ProcessHandle::close() noexcept { impl_.reset(); }


// 0xFFFFFFFF waits without limit. Each round polls only the processes not yet seen ending and
// recomputes the time left: a limit of 500 with 120 ms spent waits 380. An interrupted poll
// retries with the shorter time.
WaitAllResult wait_all(const std::vector<const ProcessHandle*>& handles, std::uint32_t timeout_ms) {
  if (handles.empty()) return WaitAllResult::failed;
  std::vector<pollfd> fds;
  for (const ProcessHandle* h : handles) {
    if (!h || !h->is_open()) return WaitAllResult::failed;
    fds.push_back(pollfd{h->impl_->fd, POLLIN, 0});
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    int wait = -1;
    if (timeout_ms != 0xFFFFFFFFu) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      wait = spent >= static_cast<long long>(timeout_ms) ? 0 : static_cast<int>(timeout_ms - spent);
    }
    // Only the processes still running are waited for.
    std::vector<pollfd> running;
    for (const pollfd& p : fds)
      if (p.fd >= 0) running.push_back(pollfd{p.fd, POLLIN, 0});
    if (running.empty()) return WaitAllResult::ended;
    const int n = ::poll(running.data(), running.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitAllResult::failed;
    }
    for (const pollfd& r : running) {
      // An invalid descriptor fails the whole wait.
      if (r.revents & POLLNVAL) return WaitAllResult::failed;
      if (r.revents & (POLLIN | POLLHUP | POLLERR))
        for (pollfd& p : fds)
          if (p.fd == r.fd) p.fd = -1;
    }
    bool all = true;
    for (const pollfd& p : fds) all = all && p.fd < 0;
    if (all) return WaitAllResult::ended;
    // A timeout is reported only after a poll with no waiting finds nothing, so the last round
    // still checks every process once.
    if (n == 0 && wait == 0) return WaitAllResult::timeout;
  }
}

}  // namespace yz::plat
