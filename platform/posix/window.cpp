// Window messages on Linux: a per-user registry of window records and one
// local socket per window (see window.h).
#include <yz/platform/window.h>
#include <yz/platform/bytes.h>
#include <yz/platform/text.h>
#include <yz/platform/thread.h>

#include "errno_code.h"
#include "runtime_dir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace yz::plat {

namespace {

using Clock = std::chrono::steady_clock;

// Frame header: kind (le32) at 0, message (le32) at 4, wparam (le64) at 8, lparam (le64) at 16,
// tag (le64) at 24, data size (le32) at 36; bytes 32 to 35 are left zero by the sender.
constexpr std::size_t kHeader = 40;
// Payload cap of 1 MiB, checked both by send_remote before connecting and by serve_connection
// before reading the data.
constexpr std::size_t kMaxData = 1u << 20;
// A kPost frame is answered as soon as it is queued; kSend and kCopyData are answered only after
// dispatch, and kCopyData ignores the message field and always becomes wm_copydata.
enum FrameKind : std::uint32_t { kPost = 1, kSend = 2, kCopyData = 3 };

// A one-shot answer shared by the waiting sender and the dispatching thread; the first finish wins
// and later ones are ignored, so a dispatch, a destroy and a sender's time-out cannot overwrite
// each other.
struct Reply {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::int64_t> value;
  void finish(std::optional<std::int64_t> v) {
    std::lock_guard<std::mutex> lock(m);
    if (done) return;
    done = true;
    value = v;
    cv.notify_all();
  }
};

// bytes owns the payload; msg.data is pointed into it only at dispatch, because the item moves
// inside the deque before then. reply is null for posts and thread messages.
struct Item {
  WindowMessage msg;
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<Reply> reply;
};

// A repeating timer keyed by window and id; each time it fires, due is set again to the firing
// time plus ms.
struct Timer {
  WindowId window = 0;
  std::uint64_t id = 0;
  std::uint32_t ms = 0;
  Clock::time_point due;
};

// One per message thread: m guards both items and timers, and cv is notified on every enqueue so
// that wait_message wakes.
struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Item> items;
  std::vector<Timer> timers;
  std::uint32_t thread_id = 0;
};

using detail::Errno;
using detail::set_errno;

// Caches the first folder that was found; a failure is not cached, so the next call tries again.
bool registry_folder(std::string& out, int& err) {
  static std::mutex lock;
  static std::string cached;
  std::lock_guard<std::mutex> guard(lock);
  if (!cached.empty()) {
    out = cached;
    return true;
  }
  std::string dir;
  if (!detail::private_runtime_folder("yz-windows", dir, err)) return false;
  cached = dir;
  out = dir;
  return true;
}

// Sixteen lowercase hex digits, zero-padded: id 0x424801 gives "0000000000424801", which is the
// form parse_hex_id accepts and the 20-character ".win" name check expects.
std::string hex_id(WindowId id) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

// Accepts exactly 16 lowercase hex digits; uppercase letters or any other character fail, and so
// does an all-zero id.
bool parse_hex_id(const std::string& name, WindowId& id) {
  if (name.size() != 16) return false;
  WindowId v = 0;
  for (char c : name) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<WindowId>(d);
  }
  id = v;
  return v != 0;
}

// The process id sits above the 10 serial bits: pid 4242 with serial 3 gives id 4343811, and
// 4343811 >> 10 is 4242.
std::uint32_t pid_of(WindowId id) { return static_cast<std::uint32_t>(id >> 10); }

bool process_alive(std::uint32_t pid) {
  // Zero and values beyond pid_t's positive range are refused, because kill treats zero and
  // negative targets as process groups. Signal 0 only probes, and EPERM still means the process
  // exists.
  if (pid == 0 || pid > 0x7FFFFFFFu) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// When the process started (field 22 of /proc/<pid>/stat), so that a record
// left by a process that died is not taken for one of a process that got
// its id later.  Empty when unknown.
std::string process_start(std::uint32_t pid) {
  // One read of at most 1023 bytes; a stat line that is longer is cut there.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return {};
  const std::string text(buf, static_cast<std::size_t>(n));
  // The name in parentheses may hold blanks: count fields after its end.
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) return {};
  // The last ')' ends field 2, and each blank that is found moves on to the start of the next
  // field, so the loop stops on the blank before field 22.
  int field = 2;
  while (at < text.size() && field < 22) {
    at = text.find(' ', at + 1);
    if (at == std::string::npos) return {};
    ++field;
  }
  const std::size_t end = text.find(' ', at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}


// ---- this process's windows and queues --------------------------------------

struct Registry {
  // m guards all three members. windows holds strong references to this process's windows; queues
  // holds weak ones, so a thread's queue goes away with the thread and its entry is pruned later.
  std::mutex m;
  std::map<WindowId, std::shared_ptr<Window::State>> windows;
  std::map<std::uint32_t, std::weak_ptr<Queue>> queues;
  std::uint32_t serial = 0;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread that still posts at exit
  return *r;
}

// The queue is made on a thread's first use and lives as long as the thread-local reference.
// Registering it prunes expired entries, and a reused thread id replaces the entry it had.
std::shared_ptr<Queue> this_queue() {
  thread_local std::shared_ptr<Queue> queue;
  if (!queue) {
    queue = std::make_shared<Queue>();
    queue->thread_id = current_thread_id();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    for (auto it = r.queues.begin(); it != r.queues.end();) {
      if (it->second.expired()) it = r.queues.erase(it);
      else ++it;
    }
    r.queues[queue->thread_id] = queue;
  }
  return queue;
}

// notify_all wakes the owner thread if it is blocked in wait_message.
void enqueue(const std::shared_ptr<Queue>& q, Item item) {
  std::lock_guard<std::mutex> lock(q->m);
  q->items.push_back(std::move(item));
  q->cv.notify_all();
}

}  // namespace

// closing stops listen_loop and ends the waits in serve_connection. The listener thread and every
// connection thread hold their own shared_ptr to this state.
struct Window::State {
  WindowId id = 0;
  std::weak_ptr<Queue> queue;
  WindowProc proc;
  std::u16string class_name;
  std::mutex record_lock;
  bool visible = false;
  bool minimised = false;
  int listen_fd = -1;
  std::thread listener;
  std::atomic<bool> closing{false};
  std::string record_path;
  std::string socket_path;

  // Writes key=value lines that read_record parses. start lets readers reject a record whose pid
  // has since been reused.
  void write_record() {
    std::lock_guard<std::mutex> lock(record_lock);
    std::string text = "class=" + utf16_to_utf8(class_name).value_or(std::string()) + "\n";
    text += "pid=" + std::to_string(pid_of(id)) + "\n";
    text += "start=" + process_start(pid_of(id)) + "\n";
    text += std::string("visible=") + (visible ? "1" : "0") + "\n";
    text += std::string("minimised=") + (minimised ? "1" : "0") + "\n";
    // The text is written to a .tmp file and renamed, so a reader sees either the whole new record
    // or the old one. After a short write the temp file is removed and the old record stays.
    const std::string temp = record_path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    if (n == static_cast<ssize_t>(text.size())) ::rename(temp.c_str(), record_path.c_str());
    else ::unlink(temp.c_str());
  }
};

namespace {

// Returns a shared reference, so the state outlives a destroy that runs while the caller is still
// using it.
std::shared_ptr<Window::State> local_window(WindowId id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.m);
  auto it = r.windows.find(id);
  return it == r.windows.end() ? nullptr : it->second;
}

// Runs a message through its window's procedure and the default handling.
std::optional<std::int64_t> dispatch(Window::State& w, const WindowMessage& msg) {
  // A procedure answering nullopt counts as unhandled: the default handling then answers 0, so
  // dispatch always returns a value.
  std::optional<std::int64_t> result;
  if (w.proc) result = w.proc(msg);
  if (!result) {
    // The low four bits of a syscommand are masked before comparing with sc_restore. Restoring
    // clears minimised in the record.
    if (msg.message == wm_syscommand && (msg.wparam & 0xFFF0) == sc_restore) {
      w.minimised = false;
      w.write_record();
    }
    result = 0;
  }
  return result;
}

// Retries on EINTR. Returns false on EOF, on error, and when the SO_RCVTIMEO time-out set by
// set_io_timeout expires.
bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE; the send simply fails
// instead.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The time-out applies to each recv or send call, not to a whole transfer. A value of zero would
// mean no time-out at all.
void set_io_timeout(int fd, std::uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One connection to a window of ours: a frame in, and for a sent message the
// answer back once the owner thread has dispatched it.
void serve_connection(std::shared_ptr<Window::State> w, int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // Only peers running as the same user are served; any other connection is closed without an
  // answer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(fd);
    return;
  }
  // Five seconds per call, so a sender that stalls in the middle of a frame cannot hold this
  // thread forever.
  set_io_timeout(fd, 5000);
  std::uint8_t head[kHeader];
  Item item;
  if (!read_all(fd, head, sizeof head)) {
    ::close(fd);
    return;
  }
  const std::uint32_t kind = load_le32(head);
  const std::uint32_t size = load_le32(head + 36);
  // An unknown kind or an oversized payload closes the connection before any data is read.
  if ((kind != kPost && kind != kSend && kind != kCopyData) || size > kMaxData) {
    ::close(fd);
    return;
  }
  item.bytes.resize(size);
  if (size && !read_all(fd, item.bytes.data(), size)) {
    ::close(fd);
    return;
  }
  item.msg.window = w->id;
  item.msg.message = kind == kCopyData ? wm_copydata : load_le32(head + 4);
  item.msg.wparam = load_le64(head + 8);
  item.msg.lparam = static_cast<std::int64_t>(load_le64(head + 16));
  item.msg.copy_tag = load_le64(head + 24);
  // The sender's pid comes from the kernel credentials, not from the frame.
  item.msg.sender_pid = static_cast<std::uint32_t>(cred.pid);
  // If the owner thread has ended, its queue is gone and the frame is dropped without an answer.
  std::shared_ptr<Queue> q = w->queue.lock();
  if (!q) {
    ::close(fd);
    return;
  }
  std::shared_ptr<Reply> reply;
  if (kind != kPost) {
    reply = std::make_shared<Reply>();
    item.reply = reply;
  }
  enqueue(q, std::move(item));
  // Releases this thread's reference, so a long wait does not keep the owner's queue alive.
  q.reset();
  // Answer: byte 0 is 1 when a value follows, and bytes 1 to 8 hold it as le64. A post is answered
  // 1 with value 0 as soon as it is queued.
  std::uint8_t answer[9] = {};
  if (reply) {
    std::unique_lock<std::mutex> lock(reply->m);
    // Until the owner answers, the window goes, or the sender gives up.
    while (!reply->done && !w->closing.load()) {
      // Wakes every 50 ms to check closing and whether the sender hung up. After such a break the
      // item stays queued and is still dispatched, but the answer sent has byte 0 at 0.
      reply->cv.wait_for(lock, std::chrono::milliseconds(50));
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
    }
    if (reply->done && reply->value) {
      answer[0] = 1;
      store_le64(answer + 1, static_cast<std::uint64_t>(*reply->value));
    }
  } else {
    answer[0] = 1;
  }
  write_all(fd, answer, sizeof answer);
  ::close(fd);
}

void listen_loop(std::shared_ptr<Window::State> w) {
  // The listener polls in steps of 100 ms, so destroy's join returns soon after it sets closing.
  set_current_thread_name("yz_window");
  while (!w->closing.load()) {
    pollfd p{w->listen_fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 100);
    if (n <= 0) continue;
    // The listening socket is non-blocking, so a connection withdrawn between poll and accept4
    // just fails and the loop goes on. The accepted socket is blocking, and its waits are bounded
    // by set_io_timeout.
    const int fd = ::accept4(w->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Each connection on its own thread, so one sender waiting for a slow
    // answer does not hold up posts to the same window.
    std::thread(serve_connection, w, fd).detach();
  }
}

// A frame to a window of another process; the answer for sent kinds.
std::optional<std::int64_t> send_remote(WindowId window, std::uint32_t kind, std::uint32_t message,
                                        std::uint64_t wparam, std::int64_t lparam, std::uint64_t tag,
                                        const void* data, std::size_t size, std::uint32_t timeout_ms) {
  // Every failure gives nullopt. For a post, having a value means only that the other side queued
  // it.
  if (size > kMaxData) return std::nullopt;
  std::string dir;
  int err = 0;
  if (!registry_folder(dir, err)) return std::nullopt;
  // The same path that Window::create bound for that id.
  const std::string path = dir + "/" + hex_id(window) + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL.
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Zero is raised to 1 ms, because a zero socket time-out would mean waiting forever.
  set_io_timeout(fd, timeout_ms == 0 ? 1 : timeout_ms);
  std::optional<std::int64_t> out;
  std::uint8_t head[kHeader] = {};
  store_le32(head, kind);
  store_le32(head + 4, message);
  store_le64(head + 8, wparam);
  store_le64(head + 16, static_cast<std::uint64_t>(lparam));
  store_le64(head + 24, tag);
  store_le32(head + 36, static_cast<std::uint32_t>(size));
  std::uint8_t answer[9] = {};
  // connect fails when no such socket exists, for instance when the window has been destroyed.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && write_all(fd, head, sizeof head) &&
      (size == 0 || write_all(fd, data, size))) {
    // The receive time-out bounds the whole wait for the answer.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The wait shrinks to whatever is left before the deadline; once the deadline has passed, a
      // zero wait checks just once.
      const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (n < 0 && errno == EINTR) continue;
      // A value is taken only when byte 0 of the answer is 1; a flag of 0, a short read or a
      // time-out leaves out empty.
      if (n > 0 && read_all(fd, answer, sizeof answer) && answer[0] == 1)
        out = static_cast<std::int64_t>(load_le64(answer + 1));
      // Only EINTR loops again; every other outcome ends the exchange after this single pass.
      break;
    }
  }
  ::close(fd);
  return out;
}

// A sent message to a window of this process: called directly on its own
// thread, else queued for that thread and waited for.
std::optional<std::int64_t> send_local(const std::shared_ptr<Window::State>& w, WindowMessage msg,
                                       std::vector<std::uint8_t> bytes, std::uint32_t timeout_ms) {
  std::shared_ptr<Queue> q = w->queue.lock();
  if (!q) return std::nullopt;
  // On the window's own thread the procedure runs at once, re-entrantly, without the queue and
  // without any time-out; msg.data points into bytes, which lives until the call returns.
  if (q == this_queue()) {
    msg.data = bytes.empty() ? nullptr : bytes.data();
    return dispatch(*w, msg);
  }
  auto reply = std::make_shared<Reply>();
  enqueue(q, Item{msg, std::move(bytes), reply});
  std::unique_lock<std::mutex> lock(reply->m);
  // finish takes the same mutex, so an answer that arrives just before this wait begins is not
  // missed.
  reply->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return reply->done; });
  if (!reply->done) {
    reply->done = true;  // a late dispatch answers no one
    return std::nullopt;
  }
  return reply->value;
}

}  // namespace

// ---- Window -----------------------------------------------------------------

Window::Window() noexcept = default;
Window::~Window() { destroy(); }

bool Window::create(std::u16string_view class_name, std::u16string_view, WindowProc proc, std::error_code* ec) {
  // One window per object; a second create fails with EEXIST.
  if (state_) {
    set_errno(ec, EEXIST);
    return false;
  }
  std::string dir;
  int err = 0;
  if (!registry_folder(dir, err)) {
    set_errno(ec, err);
    return false;
  }
  auto s = std::make_shared<State>();
  // The window belongs to the creating thread: its messages are dispatched only by that thread's
  // pump_messages.
  s->queue = this_queue();
  s->proc = std::move(proc);
  s->class_name = std::u16string(class_name);
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    // 22 bits of process id (the kernel's limit) and 10 of serial, so an id
    // fits the 32 bits a Windows handle has; a serial in use is skipped.
    const WindowId base = static_cast<WindowId>(::getpid()) << 10;
    // The serial goes round 1 to 1023 and skips 0. With pid 4242 and serial 1 the id is 0x424801.
    // After 1024 tries with every serial taken, create fails with EMFILE.
    for (int tries = 0; tries < 1024; ++tries) {
      r.serial = (r.serial + 1) & 0x3FF;
      if (r.serial != 0 && !r.windows.count(base | r.serial)) break;
    }
    if (r.serial == 0 || r.windows.count(base | r.serial)) {
      set_errno(ec, EMFILE);
      return false;
    }
    s->id = base | r.serial;
  }
  // The record and the socket share the hex name; enumeration looks only for the .win files.
  s->record_path = dir + "/" + hex_id(s->id) + ".win";
  s->socket_path = dir + "/" + hex_id(s->id) + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s->socket_path.size() >= sizeof addr.sun_path) {
    set_errno(ec, ENAMETOOLONG);
    return false;
  }
  std::memcpy(addr.sun_path, s->socket_path.c_str(), s->socket_path.size() + 1);
  ::unlink(s->socket_path.c_str());  // left by a process that had this id before
  // Non-blocking, so accept4 in listen_loop never blocks after a poll that raced with the client.
  s->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s->listen_fd < 0 || ::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s->listen_fd, 16) != 0) {
    // errno is taken before close and unlink can change it. The state is not registered yet, so
    // nothing else needs undoing.
    set_errno(ec, errno);
    if (s->listen_fd >= 0) ::close(s->listen_fd);
    ::unlink(s->socket_path.c_str());
    return false;
  }
  // The record is written before the window is registered and before its listener starts.
  s->write_record();
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    r.windows[s->id] = s;
  }
  // The listener thread keeps its own reference to the state; destroy joins it.
  s->listener = std::thread(listen_loop, s);
  state_ = std::move(s);
  if (ec) ec->clear();
  return true;
}

void Window::destroy() noexcept {
  if (!state_) return;
  // Moving the state out leaves state_ empty, so a second destroy, including the one in the
  // destructor, does nothing.
  std::shared_ptr<State> s = std::move(state_);
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    // Unregistering first makes local posts and sends fail at once; unlinking the files then hides
    // the window from other processes and refuses their new connections.
    r.windows.erase(s->id);
  }
  ::unlink(s->record_path.c_str());
  ::unlink(s->socket_path.c_str());
  // closing must be set before the join, or listen_loop would never leave its loop.
  s->closing.store(true);
  if (s->listener.joinable()) s->listener.join();
  ::close(s->listen_fd);
  // Messages still queued for it answer nothing; its timers go.
  if (auto q = s->queue.lock()) {
    std::lock_guard<std::mutex> lock(q->m);
    for (auto it = q->items.begin(); it != q->items.end();) {
      if (it->msg.window == s->id) {
        // Waiting local senders are released with no value; serve_connection then answers its
        // remote sender with byte 0 at 0.
        if (it->reply) it->reply->finish(std::nullopt);
        it = q->items.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(q->timers, [&](const Timer& t) { return t.window == s->id; });
  }
}

// Zero when no window exists, the same value that every lookup refuses.
WindowId Window::id() const noexcept { return state_ ? state_->id : 0; }

// Only the record changes; other processes see it through read_record.
void Window::show(bool visible) {
  if (!state_) return;
  state_->visible = visible;
  state_->write_record();
}

void Window::set_minimised(bool minimised) {
  if (!state_) return;
  state_->minimised = minimised;
  state_->write_record();
}

// ---- enumeration ------------------------------------------------------------

namespace {

// Reads a single block of at most 2048 bytes. Lines without '=' and unknown keys are skipped. A
// bad UTF-8 class, a missing class line, or a start field that does not match the live process,
// which happens when the pid was reused, makes the record count as absent. w.pid must already be
// set.
bool read_record(const std::string& path, TopWindow& w) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[2048];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  std::string text(buf, static_cast<std::size_t>(n));
  std::size_t start = 0;
  bool have_class = false;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "class") {
      auto c = utf8_to_utf16(value);
      if (!c) return false;
      w.class_name = *c;
      have_class = true;
    } else if (key == "start") {
      if (value != process_start(w.pid)) return false;
    } else if (key == "visible") {
      w.visible = value == "1";
    } else if (key == "minimised") {
      w.minimised = value == "1";
    }
  }
  return have_class;
}

// Unlike top_level_windows, this leaves the files of a dead process in place.
bool find_record(WindowId id, TopWindow& w) {
  std::string dir;
  int err = 0;
  if (id == 0 || !registry_folder(dir, err)) return false;
  if (!process_alive(pid_of(id))) return false;
  w.id = id;
  w.pid = pid_of(id);
  return read_record(dir + "/" + hex_id(id) + ".win", w);
}

}  // namespace

bool top_level_windows(std::vector<TopWindow>& out, std::error_code* ec) {
  out.clear();
  std::string dir;
  int err = 0;
  if (!registry_folder(dir, err)) {
    set_errno(ec, err);
    return false;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    set_errno(ec, errno);
    return false;
  }
  std::vector<WindowId> ids;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Only names of exactly 16 hex digits followed by ".win" are taken, so the .sock files and
    // .win.tmp files are skipped.
    if (name.size() != 20 || name.compare(16, 4, ".win") != 0) continue;
    WindowId id = 0;
    if (parse_hex_id(name.substr(0, 16), id)) ids.push_back(id);
  }
  ::closedir(d);
  // Sorted by id, so the output runs by pid and then by serial.
  std::sort(ids.begin(), ids.end());
  for (WindowId id : ids) {
    if (!process_alive(pid_of(id))) {
      // Left by a process that ended without destroying its windows.
      ::unlink((dir + "/" + hex_id(id) + ".win").c_str());
      ::unlink((dir + "/" + hex_id(id) + ".sock").c_str());
      continue;
    }
    TopWindow w;
    w.id = id;
    w.pid = pid_of(id);
    if (read_record(dir + "/" + hex_id(id) + ".win", w)) out.push_back(std::move(w));
  }
  if (ec) ec->clear();
  return true;
}

std::uint32_t window_process_id(WindowId window) {
  TopWindow w;
  return find_record(window, w) ? w.pid : 0;
}
bool window_exists(WindowId window) {
  TopWindow w;
  return find_record(window, w);
}
bool is_window_visible(WindowId window) {
  TopWindow w;
  return find_record(window, w) && w.visible;
}
bool is_window_minimised(WindowId window) {
  TopWindow w;
  return find_record(window, w) && w.minimised;
}
// There is no foreground window here: this always answers 0.
WindowId foreground_window() { return 0; }

bool set_foreground_window(WindowId window) {
  // Posts wm_activate with wparam 1; true means only that the message was queued or acknowledged.
  return post_message(window, wm_activate, 1, 0);
}

// ---- posting and sending ------------------------------------------------------

bool post_message(WindowId window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  if (window == 0) return false;
  // A window of this process goes straight onto its owner's queue, with no socket round trip.
  if (auto w = local_window(window)) {
    auto q = w->queue.lock();
    if (!q) return false;
    WindowMessage msg;
    msg.window = window;
    msg.message = message;
    msg.wparam = wparam;
    msg.lparam = lparam;
    msg.sender_pid = static_cast<std::uint32_t>(::getpid());
    enqueue(q, Item{msg, {}, nullptr});
    return true;
  }
  // An id carrying our own pid that is not in the registry belongs to a destroyed window, so it is
  // not sent over a socket.
  if (pid_of(window) == static_cast<std::uint32_t>(::getpid())) return false;
  // A remote post waits up to five seconds for the acknowledgement.
  return send_remote(window, kPost, message, wparam, lparam, 0, nullptr, 0, 5000).has_value();
}

bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uint64_t wparam,
                         std::int64_t lparam) {
  std::shared_ptr<Queue> q;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.queues.find(thread_id);
    // Only threads of this process that have already made a queue can be reached. Their messages
    // carry window 0, which pump_messages hands back to the caller instead of dispatching.
    if (it != r.queues.end()) q = it->second.lock();
  }
  if (!q) return false;
  WindowMessage msg;
  msg.message = message;
  msg.wparam = wparam;
  msg.lparam = lparam;
  msg.sender_pid = static_cast<std::uint32_t>(::getpid());
  enqueue(q, Item{msg, {}, nullptr});
  return true;
}

// Makes the calling thread's queue if it has none yet, so post_thread_message can then reach this
// thread.
std::uint32_t message_thread_id() { return this_queue()->thread_id; }

std::optional<std::int64_t> send_message(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                         std::int64_t lparam, std::uint32_t timeout_ms, bool) {
  if (window == 0) return std::nullopt;
  if (auto w = local_window(window)) {
    WindowMessage msg;
    msg.window = window;
    msg.message = message;
    msg.wparam = wparam;
    msg.lparam = lparam;
    msg.sender_pid = static_cast<std::uint32_t>(::getpid());
    return send_local(w, msg, {}, timeout_ms);
  }
  if (pid_of(window) == static_cast<std::uint32_t>(::getpid())) return std::nullopt;
  return send_remote(window, kSend, message, wparam, lparam, 0, nullptr, 0, timeout_ms);
}

std::optional<std::int64_t> send_copy_data(WindowId window, WindowId sender, std::uint64_t tag,
                                           const void* data, std::size_t size, std::uint32_t timeout_ms,
                                           bool) {
  // A null data pointer is refused only when size is nonzero.
  if (window == 0 || (size > 0 && !data)) return std::nullopt;
  if (auto w = local_window(window)) {
    WindowMessage msg;
    msg.window = window;
    msg.message = wm_copydata;
    // wparam carries the sender's window, as it does for the remote frame below.
    msg.wparam = sender;
    msg.copy_tag = tag;
    msg.size = size;
    msg.sender_pid = static_cast<std::uint32_t>(::getpid());
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The payload is copied into the item, and the owner thread reads it from that copy.
    return send_local(w, msg, std::vector<std::uint8_t>(p, p + size), timeout_ms);
  }
  if (pid_of(window) == static_cast<std::uint32_t>(::getpid())) return std::nullopt;
  return send_remote(window, kCopyData, wm_copydata, sender, 0, tag, data, size, timeout_ms);
}

// ---- the queue ----------------------------------------------------------------

int pump_messages(std::vector<WindowMessage>* thread_messages) {
  // Queued items come before timers. At most one due timer fires per pass, the first in vector
  // order, and it is re-armed from now, so missed periods collapse into a single wm_timer.
  std::shared_ptr<Queue> q = this_queue();
  int handled = 0;
  for (;;) {
    Item item;
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(q->m);
      if (!q->items.empty()) {
        item = std::move(q->items.front());
        q->items.pop_front();
        have = true;
      } else {
        const auto now = Clock::now();
        for (Timer& t : q->timers) {
          if (t.due <= now) {
            item.msg.window = t.window;
            item.msg.message = wm_timer;
            item.msg.wparam = t.id;
            item.msg.sender_pid = static_cast<std::uint32_t>(::getpid());
            t.due = now + std::chrono::milliseconds(t.ms);
            have = true;
            break;
          }
        }
      }
    }
    // The count includes skipped items and thread messages as well as dispatched ones.
    if (!have) return handled;
    ++handled;
    // A sender that timed out has already marked done, so its message is dropped without dispatch.
    if (item.reply && item.reply->done) continue;  // its sender gave up
    if (item.msg.window == 0) {
      // Thread messages are dropped when the caller passes no vector.
      if (thread_messages) thread_messages->push_back(item.msg);
      continue;
    }
    std::shared_ptr<Window::State> w = local_window(item.msg.window);
    std::optional<std::int64_t> result;
    // A window destroyed after its message was queued gets no dispatch; its sender receives no
    // value.
    if (w) {
      item.msg.data = item.bytes.empty() ? nullptr : item.bytes.data();
      item.msg.size = item.bytes.size();
      result = dispatch(*w, item.msg);
    }
    if (item.reply) item.reply->finish(result);
  }
}

bool wait_message(std::uint32_t ms) {
  std::shared_ptr<Queue> q = this_queue();
  std::unique_lock<std::mutex> lock(q->m);
  // The wait ends at the earlier of ms and the soonest timer, so a timer that falls due wakes the
  // thread.
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (const Timer& t : q->timers)
    if (t.due < until) until = t.due;
  q->cv.wait_until(lock, until, [&] { return !q->items.empty(); });
  if (!q->items.empty()) return true;
  const auto now = Clock::now();
  for (const Timer& t : q->timers)
    if (t.due <= now) return true;
  // True only if an item is queued or a timer is due.
  return false;
}

bool set_timer(WindowId window, std::uint64_t id, std::uint32_t ms) {
  std::shared_ptr<Window::State> w = local_window(window);
  std::shared_ptr<Queue> q = this_queue();
  // Timers are set only from the window's own thread. Setting the same window and id again
  // replaces its period and restarts it, and a period of 0 fires on every pump.
  if (!w || w->queue.lock() != q) return false;
  std::lock_guard<std::mutex> lock(q->m);
  const auto due = Clock::now() + std::chrono::milliseconds(ms);
  for (Timer& t : q->timers) {
    if (t.window == window && t.id == id) {
      t.ms = ms;
      t.due = due;
      return true;
    }
  }
  q->timers.push_back(Timer{window, id, ms, due});
  return true;
}

bool kill_timer(WindowId window, std::uint64_t id) {
  // Only the calling thread's timers are searched; true when one was removed.
  std::shared_ptr<Queue> q = this_queue();
  std::lock_guard<std::mutex> lock(q->m);
  const auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
  return n > 0;
}

}  // namespace yz::plat
