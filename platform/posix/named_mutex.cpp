// Named mutexes over flock.  Each name has two files in the runtime folder:
//   <name>.ref   every open handle holds a shared lock on it; a creator that
//                gets it exclusively (under the folder's .guard lock) knows
//                that no handle existed;
//   <name>.lock  the owner holds an exclusive lock and keeps one byte in the
//                file while it owns; release empties the file.  A byte found
//                by the next owner means the previous one died owning it.
// Ownership belongs to a thread, as on Windows, while flock belongs to an
// open file: so every handle of one process to one name shares one state
// (the lock file and the owning thread with its count), and threads of the
// process take turns through that state's own lock.
#include "yz/platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "yz/platform/sync.h"
#include "yz/platform/text.h"
#include "errno_code.h"
#include "runtime_dir.h"

namespace yz::plat {
namespace {

using detail::Errno;

std::string Escape(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (out.size() > 200 || out.empty() || out[0] == '.') {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ull;
    std::string hex;
    for (int i = 60; i >= 0; i -= 4) hex.push_back(kHex[(h >> i) & 15]);
    out = "%h" + out.substr(0, out.size() > 100 ? 100 : out.size()) + "-" + hex;
  }
  return out;
}

int OpenFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int Flock(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}


struct Shared {
  int lock = -1;
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  bool busy = false;  // a thread owns it or is taking the file lock
  unsigned count = 0;
  ~Shared() {
    if (lock >= 0) ::close(lock);  // drops a flock still held: abandoned
  }
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::weak_ptr<Shared>>& Table() {
  static auto* table = new std::map<std::string, std::weak_ptr<Shared>>();
  return *table;
}

// The process's state for the lock file at `path`; null when it cannot be
// opened (errno tells why).
std::shared_ptr<Shared> SharedFor(const std::string& path) {
  std::lock_guard<std::mutex> hold(TableLock());
  auto& table = Table();
  for (auto it = table.begin(); it != table.end();) {
    it = it->second.expired() ? table.erase(it) : std::next(it);
  }
  if (auto found = table[path].lock()) return found;
  int fd = OpenFile(path);
  if (fd < 0) return nullptr;
  auto s = std::make_shared<Shared>();
  s->lock = fd;
  table[path] = s;
  return s;
}

}  // namespace

struct NamedMutex::Impl {
  int ref = -1;
  std::shared_ptr<Shared> shared;
  ~Impl() {
    if (ref >= 0) ::close(ref);
  }
};

NamedMutex::NamedMutex() noexcept = default;
NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::create(std::u16string_view name, bool* existed, std::error_code* ec) {
  close();
  if (existed) *existed = false;
  std::string utf8;
  if (!utf16_to_utf8(name, utf8)) {
    if (ec) *ec = Errno(EILSEQ);
    return false;
  }
  std::string dir;
  int err = 0;
  if (!detail::private_runtime_folder("yz-mutex", dir, err)) {
    if (ec) *ec = Errno(err);
    return false;
  }
  const std::string base = dir + "/" + Escape(utf8);
  auto impl = std::make_unique<Impl>();
  int guard = OpenFile(dir + "/.guard");
  if (guard < 0) {
    if (ec) *ec = Errno(errno);
    return false;
  }
  bool was_there = false;
  Flock(guard, LOCK_EX);
  impl->ref = OpenFile(base + ".ref");
  if (impl->ref >= 0) {
    if (Flock(impl->ref, LOCK_EX | LOCK_NB) != 0) was_there = true;
    Flock(impl->ref, LOCK_SH);
    impl->shared = SharedFor(base + ".lock");
  }
  err = errno;
  Flock(guard, LOCK_UN);
  ::close(guard);
  if (impl->ref < 0 || !impl->shared) {
    if (ec) *ec = Errno(err);
    return false;
  }
  if (existed) *existed = was_there;
  impl_ = std::move(impl);
  if (ec) ec->clear();
  return true;
}

bool NamedMutex::create(std::string_view name, bool* existed, std::error_code* ec) {
  std::u16string wide;
  if (!gbk_to_utf16(name, wide)) {
    close();
    if (existed) *existed = false;
    if (ec) *ec = Errno(EILSEQ);
    return false;
  }
  return create(std::u16string_view(wide), existed, ec);
}

bool NamedMutex::is_open() const noexcept { return impl_ != nullptr; }

MutexWait NamedMutex::wait(std::uint32_t ms) {
  if (!impl_) return MutexWait::failed;
  Shared& im = *impl_->shared;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  {
    std::unique_lock<std::mutex> hold(im.m);
    if (im.busy && im.owner == std::this_thread::get_id()) {
      ++im.count;
      return MutexWait::owned;
    }
    if (ms == kInfinite) {
      im.cv.wait(hold, [&] { return !im.busy; });
    } else if (!im.cv.wait_until(hold, deadline, [&] { return !im.busy; })) {
      return MutexWait::timeout;
    }
    im.busy = true;
    im.owner = std::this_thread::get_id();
  }
  bool got = false;
  if (ms == kInfinite) {
    got = Flock(im.lock, LOCK_EX) == 0;
  } else {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (Flock(im.lock, LOCK_EX | LOCK_NB) == 0) {
        got = true;
        break;
      }
      if (errno != EWOULDBLOCK || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(10)) pause *= 2;
    }
  }
  bool abandoned = false;
  if (got) {
    struct stat st {};
    abandoned = ::fstat(im.lock, &st) == 0 && st.st_size > 0;
    const char mark = 'o';
    if (::pwrite(im.lock, &mark, 1, 0) != 1) {
      // Without the mark a death would go unnoticed; the mutex still works.
    }
  }
  std::lock_guard<std::mutex> hold(im.m);
  if (!got) {
    im.busy = false;
    im.owner = std::thread::id();
    im.cv.notify_one();
    return (ms == kInfinite) ? MutexWait::failed : MutexWait::timeout;
  }
  im.count = 1;
  return abandoned ? MutexWait::abandoned : MutexWait::owned;
}

bool NamedMutex::release() {
  if (!impl_) return false;
  Shared& im = *impl_->shared;
  std::lock_guard<std::mutex> hold(im.m);
  if (!im.busy || im.owner != std::this_thread::get_id() || im.count == 0) return false;
  if (--im.count == 0) {
    if (::ftruncate(im.lock, 0) != 0) {
      // The next owner then reports it abandoned; it still gets it.
    }
    Flock(im.lock, LOCK_UN);
    im.busy = false;
    im.owner = std::thread::id();
    im.cv.notify_one();
  }
  return true;
}

void NamedMutex::close() { impl_.reset(); }

}  // namespace yz::plat
