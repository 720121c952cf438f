// Winsock-shaped sockets over the BSD socket API and poll.
//
// Three things Winsock does that Linux does not are kept here:
//  - a small per-socket record (a pending or failed non-blocking connect, and
//    which directions were shut down locally), because select must put a
//    failed connect in the exception set only, and getsockopt(error) must still
//    give the reason after select has looked at it;
//  - the family number of IPv6 (23 above, 10 here), patched whenever an
//    address crosses this file; the layouts are otherwise the same;
//  - EAGAIN on a blocking socket means its time-out expired: timed_out, not
//    would_block.
// Our header comes first: several of its names are macros in the OS headers.
#include "yz/platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/socket_detail.h"
#include "posix/socket_errors.h"

namespace yz::plat {
namespace {

thread_local int t_last_error = 0;

// The records of sockets in a state Linux does not keep for us.  Guarded by
// g_state_lock; looked at only on rare paths (errors, connect, and select over
// write or exception sets).
struct SocketState {
  bool connecting = false;      // non-blocking connect under way
  bool connect_failed = false;  // it failed; select reports it in the exception set
  int pending_error = 0;        // the wsa:: reason, until getsockopt(error) takes it
  bool send_shut = false;
  bool recv_shut = false;
};
std::mutex g_state_lock;
std::unordered_map<int, SocketState> g_states;

int fail(int wsa_error) noexcept {
  t_last_error = wsa_error;
  return SOCKET_ERROR;
}
int fail_errno(int err) noexcept { return fail(wsa_error_from_errno(err)); }

// The fd behind a handle, or -1.
int fd_of(SOCKET s) noexcept {
  return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s);
}

bool is_nonblocking(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

bool is_datagram(int fd) noexcept {
  int type = 0;
  socklen_t len = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
}

// EAGAIN: the time-out of a blocking socket, or a non-blocking one that must wait.
int fail_again(int fd) noexcept {
  return fail(is_nonblocking(fd) ? wsa::would_block : wsa::timed_out);
}

int native_family(int af) noexcept {
  if (af == af_inet) return AF_INET;
  if (af == af_inet6) return AF_INET6;
  return -1;
}

// One of our addresses as the OS takes it; false with the last error set.
bool to_native(const sockaddr* addr, int addrlen, ::sockaddr_storage& out,
               socklen_t& outlen) noexcept {
  if (addr == nullptr || addrlen < static_cast<int>(sizeof(std::uint16_t))) {
    fail(wsa::fault);
    return false;
  }
  std::uint16_t family = 0;
  std::memcpy(&family, addr, sizeof family);
  std::memset(&out, 0, sizeof out);
  if (family == af_inet) {
    if (addrlen < static_cast<int>(sizeof(sockaddr_in))) return fail(wsa::fault), false;
    std::memcpy(&out, addr, sizeof(sockaddr_in));
    reinterpret_cast<::sockaddr_in&>(out).sin_family = AF_INET;
    outlen = sizeof(::sockaddr_in);
    return true;
  }
  if (family == af_inet6) {
    if (addrlen < static_cast<int>(sizeof(sockaddr_in6))) return fail(wsa::fault), false;
    std::memcpy(&out, addr, sizeof(sockaddr_in6));
    reinterpret_cast<::sockaddr_in6&>(out).sin6_family = AF_INET6;
    outlen = sizeof(::sockaddr_in6);
    return true;
  }
  fail(wsa::address_family_not_supported);
  return false;
}

// The length of our form of a native address, 0 for a family we do not carry.
int our_length(const ::sockaddr_storage& in) noexcept {
  if (in.ss_family == AF_INET) return sizeof(sockaddr_in);
  if (in.ss_family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

// Copies a native address out in our form; the caller has checked the room.
void from_native(const ::sockaddr_storage& in, sockaddr* out, int* outlen) noexcept {
  const int len = our_length(in);
  if (len == 0) {
    *outlen = 0;
    return;
  }
  std::memcpy(out, &in, static_cast<std::size_t>(len));
  const std::uint16_t family = in.ss_family == AF_INET ? af_inet : af_inet6;
  std::memcpy(out, &family, sizeof family);
  *outlen = len;
}

// The room an address of this socket's family needs in our form.
int address_room(int fd) noexcept {
  ::sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&ss), &len) != 0) {
    return sizeof(sockaddr_in6);
  }
  return ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// Checks an address/length pair given for output; 0, or SOCKET_ERROR.
int check_out_address(int fd, sockaddr* addr, int* addrlen) noexcept {
  if (addr == nullptr && addrlen == nullptr) return 0;
  if (addr == nullptr || addrlen == nullptr) return fail(wsa::fault);
  if (*addrlen < static_cast<int>(sizeof(sockaddr_in6)) && *addrlen < address_room(fd)) {
    return fail(wsa::fault);
  }
  return 0;
}

int socket_error_of(int fd) noexcept {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

int detail::socket_fail(int wsa_error) noexcept { return fail(wsa_error); }

// Linux needs no start-up; the count keeps WSACleanup's result as Winsock's.
namespace {
std::atomic<int> g_startups{0};
}

int WSAStartup(std::uint16_t version, WSAData* data) {
  const int major = version & 0xFF;
  const int minor = version >> 8;
  if (major == 0) return wsa::version_not_supported;
  if (data != nullptr) {
    const bool above = major > 2 || (major == 2 && minor > 2);
    data->wVersion = above ? 0x0202 : version;
    data->wHighVersion = 0x0202;
  }
  g_startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int n = g_startups.load();
  while (n > 0) {
    if (g_startups.compare_exchange_weak(n, n - 1)) return 0;
  }
  return fail(wsa::not_initialised);
}

int WSAGetLastError() { return t_last_error; }
void WSASetLastError(int error) { t_last_error = error; }

SOCKET socket(int af, int type, int protocol) {
  const int naf = native_family(af);
  if (naf < 0) return fail(wsa::address_family_not_supported), INVALID_SOCKET;
  int ntype = 0;
  if (type == sock_stream) {
    ntype = SOCK_STREAM;
  } else if (type == sock_dgram) {
    ntype = SOCK_DGRAM;
  } else {
    return fail(wsa::socket_type_not_supported), INVALID_SOCKET;
  }
  const int fd = ::socket(naf, ntype | SOCK_CLOEXEC, protocol);
  if (fd < 0) return fail_errno(errno), INVALID_SOCKET;
  if (naf == AF_INET6) {
    // Windows keeps IPv6 sockets off IPv4 unless asked; Linux mixes them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  {
    std::lock_guard lock(g_state_lock);
    g_states.erase(fd);  // a record left by an fd closed behind our back
  }
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  {
    std::lock_guard lock(g_state_lock);
    g_states.erase(fd);
  }
  // Linux releases the fd even when close reports EINTR; retrying could
  // close an fd another thread has just been given.
  if (::close(fd) != 0 && errno != EINTR) return fail_errno(errno);
  return 0;
}

int shutdown(SOCKET s, int how) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  int nhow = 0;
  if (how == sd_receive) {
    nhow = SHUT_RD;
  } else if (how == sd_send) {
    nhow = SHUT_WR;
  } else if (how == sd_both) {
    nhow = SHUT_RDWR;
  } else {
    return fail(wsa::invalid_argument);
  }
  if (::shutdown(fd, nhow) != 0) return fail_errno(errno);
  std::lock_guard lock(g_state_lock);
  SocketState& st = g_states[fd];
  st.send_shut = st.send_shut || how != sd_receive;
  st.recv_shut = st.recv_shut || how != sd_send;
  return 0;
}

int bind(SOCKET s, const sockaddr* addr, int addrlen) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  ::sockaddr_storage ss;
  socklen_t len = 0;
  if (!to_native(addr, addrlen, ss, len)) return SOCKET_ERROR;
  if (::bind(fd, reinterpret_cast<const ::sockaddr*>(&ss), len) != 0) return fail_errno(errno);
  return 0;
}

int listen(SOCKET s, int backlog) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  if (::listen(fd, backlog) != 0) return fail_errno(errno);
  return 0;
}

int allow_listen_rebind(SOCKET s) { return setsockopt(s, SockOpt::reuseaddr, 1); }

int connect(SOCKET s, const sockaddr* addr, int addrlen) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  ::sockaddr_storage ss;
  socklen_t len = 0;
  if (!to_native(addr, addrlen, ss, len)) return SOCKET_ERROR;
  int rc = ::connect(fd, reinterpret_cast<const ::sockaddr*>(&ss), len);
  int err = rc == 0 ? 0 : errno;
  if (err == EINTR) {
    // The attempt goes on in the kernel; a blocking caller waits for it.
    ::pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    err = socket_error_of(fd);
    rc = err == 0 ? 0 : -1;
  }
  if (rc == 0) {
    std::lock_guard lock(g_state_lock);
    auto it = g_states.find(fd);
    if (it != g_states.end()) it->second.connecting = it->second.connect_failed = false;
    return 0;
  }
  const bool nonblocking = is_nonblocking(fd);
  if (nonblocking && (err == EINPROGRESS || err == ECONNREFUSED)) {
    // Winsock reports every non-blocking connect as would-block and its
    // outcome through select; a refusal Linux knows at once (loopback) is
    // held back until then.
    std::lock_guard lock(g_state_lock);
    SocketState& st = g_states[fd];
    st.connecting = err == EINPROGRESS;
    st.connect_failed = err == ECONNREFUSED;
    st.pending_error = err == ECONNREFUSED ? wsa::connection_refused : 0;
    return fail(wsa::would_block);
  }
  if (!nonblocking && err == EINPROGRESS) return fail(wsa::timed_out);  // SO_SNDTIMEO expired
  return fail_errno(err);
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket), INVALID_SOCKET;
  if (check_out_address(fd, addr, addrlen) != 0) return INVALID_SOCKET;
  // Winsock's accepted socket takes the listening socket's blocking mode.
  const int flags = SOCK_CLOEXEC | (is_nonblocking(fd) ? SOCK_NONBLOCK : 0);
  ::sockaddr_storage ss{};
  int nfd = -1;
  for (;;) {
    socklen_t len = sizeof ss;
    nfd = ::accept4(fd, reinterpret_cast<::sockaddr*>(&ss), &len, flags);
    if (nfd >= 0 || errno != EINTR) break;
  }
  if (nfd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail_again(fd), INVALID_SOCKET;
    return fail_errno(errno), INVALID_SOCKET;
  }
  {
    std::lock_guard lock(g_state_lock);
    g_states.erase(nfd);
  }
  if (addr != nullptr) from_native(ss, addr, addrlen);
  return static_cast<SOCKET>(nfd);
}

int send(SOCKET s, const void* buf, int len, int flags) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  if (len < 0 || (buf == nullptr && len > 0)) return fail(wsa::fault);
  if ((flags & ~msg_oob) != 0) return fail(wsa::operation_not_supported);
  // MSG_NOSIGNAL: a closed peer is an error result, never a SIGPIPE.
  const int nflags = MSG_NOSIGNAL | ((flags & msg_oob) != 0 ? MSG_OOB : 0);
  ssize_t n = 0;
  do {
    n = ::send(fd, buf, static_cast<std::size_t>(len), nflags);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) return fail_again(fd);
  if (err == EPIPE) {
    // Winsock tells a local shutdown from a connection the peer ended.
    std::lock_guard lock(g_state_lock);
    auto it = g_states.find(fd);
    const bool local = it != g_states.end() && it->second.send_shut;
    return fail(local ? wsa::shut_down : wsa::connection_reset);
  }
  return fail_errno(err);
}

namespace {

// The recv flags as Linux takes them, or -1.
int recv_flags(int flags) noexcept {
  if ((flags & ~(msg_oob | msg_peek | msg_waitall)) != 0) return -1;
  return ((flags & msg_oob) != 0 ? MSG_OOB : 0) | ((flags & msg_peek) != 0 ? MSG_PEEK : 0) |
         ((flags & msg_waitall) != 0 ? MSG_WAITALL : 0);
}

// The error of a failed receive as Winsock reports it.
int fail_receive(int fd, int err) noexcept {
  if (err == EAGAIN || err == EWOULDBLOCK) return fail_again(fd);
  if (err == ECONNREFUSED) {
    // A datagram earlier refused by the peer's host shows on the next
    // receive; Winsock calls that a reset.  On a stream it follows a failed
    // connect, which Winsock calls not connected.
    return fail(is_datagram(fd) ? wsa::connection_reset : wsa::not_connected);
  }
  return fail_errno(err);
}

// recv gave 0: an orderly close, or a receive side shut down here, which
// Winsock reports as an error.
int zero_or_shut(int fd) noexcept {
  std::lock_guard lock(g_state_lock);
  auto it = g_states.find(fd);
  if (it != g_states.end() && it->second.recv_shut) return fail(wsa::shut_down);
  return 0;
}

}  // namespace

int recv(SOCKET s, void* buf, int len, int flags) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  if (len < 0 || (buf == nullptr && len > 0)) return fail(wsa::fault);
  const int nflags = recv_flags(flags);
  if (nflags < 0) return fail(wsa::operation_not_supported);
  ssize_t n = 0;
  do {
    n = ::recv(fd, buf, static_cast<std::size_t>(len), nflags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail_receive(fd, errno);
  if (n == 0 && len > 0) return zero_or_shut(fd);
  return static_cast<int>(n);
}

int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  if (to == nullptr) return send(s, buf, len, flags);
  if (len < 0 || (buf == nullptr && len > 0)) return fail(wsa::fault);
  if ((flags & ~msg_oob) != 0) return fail(wsa::operation_not_supported);
  ::sockaddr_storage ss;
  socklen_t sslen = 0;
  if (!to_native(to, tolen, ss, sslen)) return SOCKET_ERROR;
  const int nflags = MSG_NOSIGNAL | ((flags & msg_oob) != 0 ? MSG_OOB : 0);
  ssize_t n = 0;
  do {
    n = ::sendto(fd, buf, static_cast<std::size_t>(len), nflags,
                 reinterpret_cast<const ::sockaddr*>(&ss), sslen);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) return fail_again(fd);
  if (err == EPIPE) return fail(wsa::shut_down);
  if (err == ECONNREFUSED) return fail(wsa::connection_reset);
  return fail_errno(err);
}

int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  if (len < 0 || (buf == nullptr && len > 0)) return fail(wsa::fault);
  if (check_out_address(fd, from, fromlen) != 0) return SOCKET_ERROR;
  const int nflags = recv_flags(flags);
  if (nflags < 0) return fail(wsa::operation_not_supported);
  ::sockaddr_storage ss{};
  ::iovec iov{buf, static_cast<std::size_t>(len)};
  ::msghdr msg{};
  ssize_t n = 0;
  do {
    msg = ::msghdr{};
    msg.msg_name = &ss;
    msg.msg_namelen = sizeof ss;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    n = ::recvmsg(fd, &msg, nflags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail_receive(fd, errno);
  // A stream socket names no source; Winsock leaves from untouched then.
  if (from != nullptr && msg.msg_namelen > 0 && our_length(ss) > 0) {
    from_native(ss, from, fromlen);
  }
  if ((msg.msg_flags & MSG_TRUNC) != 0) return fail(wsa::message_size);
  if (n == 0 && len > 0 && !is_datagram(fd)) return zero_or_shut(fd);
  return static_cast<int>(n);
}

int ioctlsocket(SOCKET s, long cmd, std::uint32_t* arg) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  if (arg == nullptr) return fail(wsa::fault);
  if (cmd == fionbio) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return fail_errno(errno);
    const int wanted = *arg != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) == -1) return fail_errno(errno);
    return 0;
  }
  if (cmd == fionread) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return fail_errno(errno);
    *arg = static_cast<std::uint32_t>(n);
    return 0;
  }
  return fail(wsa::invalid_argument);
}

namespace {

using NameCall = int (*)(int, ::sockaddr*, socklen_t*);

int name_of(SOCKET s, sockaddr* name, int* namelen, NameCall call) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  if (name == nullptr || namelen == nullptr) return fail(wsa::fault);
  if (check_out_address(fd, name, namelen) != 0) return SOCKET_ERROR;
  ::sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (call(fd, reinterpret_cast<::sockaddr*>(&ss), &len) != 0) return fail_errno(errno);
  if (our_length(ss) == 0) return fail(wsa::address_family_not_supported);
  from_native(ss, name, namelen);
  return 0;
}

}  // namespace

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  return name_of(s, name, namelen, ::getsockname);
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  return name_of(s, name, namelen, ::getpeername);
}

namespace {

struct OptionPlace {
  int level;
  int name;
};

OptionPlace place_of(SockOpt opt) noexcept {
  switch (opt) {
    case SockOpt::rcvtimeo: return {SOL_SOCKET, SO_RCVTIMEO};
    case SockOpt::sndtimeo: return {SOL_SOCKET, SO_SNDTIMEO};
    case SockOpt::keepalive: return {SOL_SOCKET, SO_KEEPALIVE};
    case SockOpt::tcp_nodelay: return {IPPROTO_TCP, TCP_NODELAY};
    case SockOpt::reuseaddr: return {SOL_SOCKET, SO_REUSEADDR};
    case SockOpt::rcvbuf: return {SOL_SOCKET, SO_RCVBUF};
    case SockOpt::sndbuf: return {SOL_SOCKET, SO_SNDBUF};
    case SockOpt::error: return {SOL_SOCKET, SO_ERROR};
  }
  return {-1, -1};
}

}  // namespace

int setsockopt(SOCKET s, SockOpt opt, int value) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  const OptionPlace place = place_of(opt);
  if (place.level < 0 || opt == SockOpt::error) return fail(wsa::no_protocol_option);
  int rc = 0;
  if (opt == SockOpt::rcvtimeo || opt == SockOpt::sndtimeo) {
    if (value < 0) return fail(wsa::invalid_argument);
    ::timeval tv{value / 1000, (value % 1000) * 1000};
    rc = ::setsockopt(fd, place.level, place.name, &tv, sizeof tv);
  } else {
    rc = ::setsockopt(fd, place.level, place.name, &value, sizeof value);
  }
  if (rc != 0) return fail_errno(errno);
  return 0;
}

int getsockopt(SOCKET s, SockOpt opt, int* value) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  if (value == nullptr) return fail(wsa::fault);
  const OptionPlace place = place_of(opt);
  if (place.level < 0) return fail(wsa::no_protocol_option);
  if (opt == SockOpt::rcvtimeo || opt == SockOpt::sndtimeo) {
    ::timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(fd, place.level, place.name, &tv, &len) != 0) return fail_errno(errno);
    const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    *value = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    return 0;
  }
  if (opt == SockOpt::error) {
    std::lock_guard lock(g_state_lock);
    auto it = g_states.find(fd);
    if (it != g_states.end() && it->second.pending_error != 0) {
      // The reason select found for a failed connect; taken once.
      *value = it->second.pending_error;
      it->second.pending_error = 0;
      return 0;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail_errno(errno);
    if (err != 0 && it != g_states.end() && it->second.connecting) {
      it->second.connecting = false;
      it->second.connect_failed = true;
    }
    *value = err == 0 ? 0 : wsa_error_from_errno(err);
    return 0;
  }
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(fd, place.level, place.name, &v, &len) != 0) return fail_errno(errno);
  *value = v;
  return 0;
}

int set_keepalive(SOCKET s, const tcp_keepalive& values) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(wsa::not_socket);
  const int on = values.onoff != 0 ? 1 : 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return fail_errno(errno);
  if (on == 0) return 0;
  // Whole seconds, rounded up, within what Linux takes.
  auto seconds = [](std::uint32_t ms) {
    const std::uint32_t s = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
    return static_cast<int>(std::clamp<std::uint32_t>(s, 1, 32767));
  };
  const int idle = seconds(values.keepalivetime);
  const int interval = seconds(values.keepaliveinterval);
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
    return fail_errno(errno);
  }
  return 0;
}

namespace {

// The three sets of a select, in Winsock's argument order.
enum class Wait { read, write, except };
constexpr Wait kWaits[] = {Wait::read, Wait::write, Wait::except};
constexpr short kPollEvents[] = {POLLIN | POLLRDHUP, POLLOUT, POLLPRI};

constexpr std::size_t index_of(Wait w) noexcept { return static_cast<std::size_t>(w); }

// One socket of a select, however many of the sets hold it.
struct Polled {
  SOCKET socket = INVALID_SOCKET;
  bool in[3] = {};          // the sets that hold it, by Wait
  bool connecting = false;  // a non-blocking connect under way, from its record
  bool failed = false;      // that connect failed: ready in the exception set only
};

// Whether poll's events make the socket ready for one set.  A connect under
// way is ready for none; a failed one only for the exception set, since
// Winsock never reports it readable or writable.
bool is_ready(const Polled& p, short revents, Wait w) noexcept {
  if (!p.in[index_of(w)]) return false;
  if (p.failed) return w == Wait::except;
  if (p.connecting) return false;
  switch (w) {
    case Wait::read: return (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
    case Wait::write: return (revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
    case Wait::except: return (revents & POLLPRI) != 0;
  }
  return false;
}

}  // namespace

// select on poll.  Each socket is polled once however many sets hold it; the
// sets are then rewritten from its events and, for a connect under way, from
// the record kept above.  Events that make a socket ready for none of its sets
// (a hang-up seen by an exception-only wait) do not end the wait early.
int detail::select_os(fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                      const timeval* /*tv*/, int timeout_ms) {
  fd_set* const sets[3] = {readfds, writefds, exceptfds};
  constexpr std::size_t kMax = 3 * fd_setsize;
  Polled polled[kMax];
  ::pollfd fds[kMax];
  std::size_t count = 0;
  for (Wait w : kWaits) {
    const fd_set* set = sets[index_of(w)];
    for (std::uint32_t i = 0; set != nullptr && i < set->fd_count; ++i) {
      const SOCKET s = set->fd_array[i];
      if (fd_of(s) < 0) return fail(wsa::not_socket);
      std::size_t k = 0;
      while (k < count && polled[k].socket != s) ++k;
      if (k == count) {
        polled[count].socket = s;
        fds[count++] = ::pollfd{fd_of(s), 0, 0};
      }
      fds[k].events = static_cast<short>(fds[k].events | kPollEvents[index_of(w)]);
      polled[k].in[index_of(w)] = true;
    }
  }
  const auto revents = [&](std::size_t k) -> short { return fds[k].fd < 0 ? 0 : fds[k].revents; };
  const auto any_ready = [&] {
    for (std::size_t k = 0; k < count; ++k) {
      for (Wait w : kWaits) {
        if (is_ready(polled[k], revents(k), w)) return true;
      }
    }
    return false;
  };

  // Connects under way are watched for their outcome; one known to have
  // failed is ready at once in the exception set.
  if (writefds != nullptr || exceptfds != nullptr) {
    std::lock_guard lock(g_state_lock);
    for (std::size_t k = 0; k < count; ++k) {
      Polled& p = polled[k];
      if (!p.in[index_of(Wait::write)] && !p.in[index_of(Wait::except)]) continue;
      const auto it = g_states.find(fds[k].fd);
      if (it == g_states.end()) continue;
      p.connecting = it->second.connecting;
      p.failed = it->second.connect_failed;
      if (p.connecting) fds[k].events = static_cast<short>(fds[k].events | POLLOUT);
    }
  }
  const bool ready_now = any_ready();

  // Winsock's select is not cut short by signals: wait out the rest.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait = timeout_ms;
    if (ready_now) {
      wait = 0;
    } else if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    if (::poll(fds, count, wait) < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }

    // Settle the connects under way that poll has news of.
    for (std::size_t k = 0; k < count; ++k) {
      const short rev = revents(k);
      if ((rev & POLLNVAL) != 0) return fail(wsa::not_socket);
      Polled& p = polled[k];
      if (!p.connecting || (rev & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
      const int err = socket_error_of(fds[k].fd);
      std::lock_guard lock(g_state_lock);
      SocketState& st = g_states[fds[k].fd];
      st.connecting = p.connecting = false;
      if (err != 0 || (rev & POLLOUT) == 0) {
        st.connect_failed = p.failed = true;
        st.pending_error = err != 0 ? wsa_error_from_errno(err) : wsa::connection_refused;
      } else if (!p.in[index_of(Wait::write)]) {
        fds[k].events = static_cast<short>(fds[k].events & ~POLLOUT);
      }
    }

    if (wait == 0 || any_ready()) break;
    // Nothing for the caller yet: stop polling what woke poll in vain, since
    // a hang-up or error is reported whatever the events asked for.
    for (std::size_t k = 0; k < count; ++k) {
      if (fds[k].fd >= 0 && (fds[k].revents & (POLLHUP | POLLERR)) != 0) fds[k].fd = -1;
      fds[k].revents = 0;
    }
  }

  // Each set keeps the sockets ready for it, in their order.
  int total = 0;
  for (Wait w : kWaits) {
    fd_set* set = sets[index_of(w)];
    if (set == nullptr) continue;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < set->fd_count; ++i) {
      std::size_t k = 0;
      while (polled[k].socket != set->fd_array[i]) ++k;
      if (is_ready(polled[k], revents(k), w)) set->fd_array[kept++] = set->fd_array[i];
    }
    set->fd_count = kept;
    total += static_cast<int>(kept);
  }
  return total;
}

int inet_pton(int af, const char* src, void* dst) {
  const int naf = native_family(af);
  if (naf < 0) {
    fail(wsa::address_family_not_supported);
    return -1;
  }
  if (src == nullptr || dst == nullptr) {
    fail(wsa::fault);
    return -1;
  }
  return ::inet_pton(naf, src, dst);
}

const char* inet_ntop(int af, const void* src, char* dst, std::size_t size) {
  const int naf = native_family(af);
  if (naf < 0) return fail(wsa::address_family_not_supported), nullptr;
  if (src == nullptr || dst == nullptr) return fail(wsa::invalid_argument), nullptr;
  if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
  if (::inet_ntop(naf, src, dst, static_cast<socklen_t>(size)) == nullptr) {
    return fail(errno == ENOSPC ? wsa::invalid_argument : wsa_error_from_errno(errno)), nullptr;
  }
  return dst;
}

int detail::getaddrinfo_os(const char* host, std::uint16_t port, const AddrHints& hints,
                           std::vector<AddrInfo>& out) {
  ::addrinfo h{};
  h.ai_family = hints.family == af_unspec ? AF_UNSPEC : native_family(hints.family);
  h.ai_socktype = hints.socktype == sock_stream ? SOCK_STREAM
                  : hints.socktype == sock_dgram ? SOCK_DGRAM
                                                 : 0;
  h.ai_protocol = hints.protocol;
  h.ai_flags = AI_NUMERICSERV | ((hints.flags & ai_passive) != 0 ? AI_PASSIVE : 0) |
               ((hints.flags & ai_canonname) != 0 ? AI_CANONNAME : 0) |
               ((hints.flags & ai_numerichost) != 0 ? AI_NUMERICHOST : 0);
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  ::addrinfo* list = nullptr;
  errno = 0;
  const int rc = ::getaddrinfo(host, service, &h, &list);
  if (rc != 0) {
    const int error = wsa_error_from_eai(rc, errno);
    fail(error);
    return error;
  }
  for (const ::addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addr == nullptr ||
        ai->ai_addrlen > sizeof(::sockaddr_storage)) {
      continue;
    }
    ::sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
    AddrInfo item;
    item.family = ai->ai_family == AF_INET ? af_inet : af_inet6;
    item.socktype = ai->ai_socktype == SOCK_STREAM ? sock_stream
                    : ai->ai_socktype == SOCK_DGRAM ? sock_dgram
                                                    : 0;
    item.protocol = ai->ai_protocol;
    from_native(ss, reinterpret_cast<sockaddr*>(&item.addr), &item.addrlen);
    if (out.empty() && ai->ai_canonname != nullptr) item.canonname = ai->ai_canonname;
    out.push_back(std::move(item));
  }
  ::freeaddrinfo(list);
  if (out.empty()) {
    fail(wsa::no_data);
    return wsa::no_data;
  }
  return 0;
}

}  // namespace yz::plat
