// Sockets on Windows: a thin pass-through to Winsock 2.  Our structures have
// Winsock's layouts and numbers, so addresses, flags and results go through
// unchanged; only the fd_set and timeval are copied, since their integer
// widths are ours.
// Our header comes first: several of its names are macros in the OS headers.
#include "yz/platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/socket_detail.h"
#include "yz/platform/error.h"

// These checks fail the build if the header's layouts or constants drift from Winsock. The
// reinterpret_casts in native() and the pass-through of flags and results depend on them matching.
static_assert(sizeof(yz::plat::SOCKET) == sizeof(::SOCKET));
static_assert(sizeof(yz::plat::sockaddr_in) == sizeof(::sockaddr_in));
static_assert(sizeof(yz::plat::sockaddr_in6) == sizeof(::sockaddr_in6));
static_assert(sizeof(yz::plat::sockaddr_storage) == sizeof(::sockaddr_storage));
static_assert(yz::plat::af_inet6 == AF_INET6 && yz::plat::af_inet == AF_INET);
static_assert(yz::plat::fionbio == static_cast<long>(FIONBIO) &&
              yz::plat::fionread == static_cast<long>(FIONREAD));
static_assert(yz::plat::msg_peek == MSG_PEEK && yz::plat::msg_waitall == MSG_WAITALL);
static_assert(yz::plat::sd_both == SD_BOTH && yz::plat::sd_send == SD_SEND);
static_assert(yz::plat::ai_numerichost == AI_NUMERICHOST);
// Keeps the element copies in select_os within the native fd_array.
static_assert(yz::plat::fd_setsize <= FD_SETSIZE);

namespace yz::plat {
namespace {

// Sets the Winsock last error and returns SOCKET_ERROR, so a locally detected failure looks to
// callers like one from Winsock.
int fail(int wsa_error) noexcept {
  ::WSASetLastError(wsa_error);
  return SOCKET_ERROR;
}

const ::sockaddr* native(const sockaddr* a) noexcept {
  return reinterpret_cast<const ::sockaddr*>(a);
}
::sockaddr* native(sockaddr* a) noexcept { return reinterpret_cast<::sockaddr*>(a); }

}  // namespace

int detail::socket_fail(int wsa_error) noexcept { return fail(wsa_error); }

// Only the two version fields are copied out, and data may be null. rc is the Winsock error code;
// WSAGetLastError is not used for it.
int WSAStartup(std::uint16_t version, WSAData* data) {
  ::WSADATA d{};
  const int rc = ::WSAStartup(version, &d);
  if (rc == 0 && data != nullptr) {
    data->wVersion = d.wVersion;
    data->wHighVersion = d.wHighVersion;
  }
  return rc;
}

int WSACleanup() { return ::WSACleanup(); }
int WSAGetLastError() { return ::WSAGetLastError(); }
void WSASetLastError(int error) { ::WSASetLastError(error); }

SOCKET socket(int af, int type, int protocol) {
  const ::SOCKET s = ::socket(af, type, protocol);
  if (s != INVALID_SOCKET) {
    // Child processes (the updater starts programs) must not hold our sockets.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  // INVALID_SOCKET is returned as is, with the Winsock error already set.
  return s;
}

int closesocket(SOCKET s) { return ::closesocket(s); }
int shutdown(SOCKET s, int how) { return ::shutdown(s, how); }
int bind(SOCKET s, const sockaddr* addr, int addrlen) { return ::bind(s, native(addr), addrlen); }
int listen(SOCKET s, int backlog) { return ::listen(s, backlog); }
// Nothing to set: see the header.
int allow_listen_rebind(SOCKET) { return 0; }

int connect(SOCKET s, const sockaddr* addr, int addrlen) {
  return ::connect(s, native(addr), addrlen);
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  return ::accept(s, native(addr), addrlen);
}

int send(SOCKET s, const void* buf, int len, int flags) {
  return ::send(s, static_cast<const char*>(buf), len, flags);
}

int recv(SOCKET s, void* buf, int len, int flags) {
  return ::recv(s, static_cast<char*>(buf), len, flags);
}

int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen) {
  return ::sendto(s, static_cast<const char*>(buf), len, flags, native(to), tolen);
}

int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen) {
  return ::recvfrom(s, static_cast<char*>(buf), len, flags, native(from), fromlen);
}

int ioctlsocket(SOCKET s, long cmd, std::uint32_t* arg) {
  if (arg == nullptr) return fail(wsa::fault);
  // Only FIONBIO and FIONREAD are accepted. The value goes through u_long in both directions; for
  // example, FIONREAD with 1500 bytes queued stores 1500 in *arg.
  if (cmd != fionbio && cmd != fionread) return fail(wsa::invalid_argument);
  u_long v = *arg;
  if (::ioctlsocket(s, cmd, &v) != 0) return SOCKET_ERROR;
  *arg = static_cast<std::uint32_t>(v);
  return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  return ::getsockname(s, native(name), namelen);
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  return ::getpeername(s, native(name), namelen);
}

namespace {

struct OptionPlace {
  int level;
  int name;
};

// Any value outside the switch gives {-1, -1}, which both callers treat as an unsupported option.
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
  const OptionPlace place = place_of(opt);
  // SockOpt::error can only be read, so setting it is refused like an unknown option.
  if (place.level < 0 || opt == SockOpt::error) return fail(wsa::no_protocol_option);
  // Windows takes these timeouts as a DWORD of milliseconds. A negative int would be read as a
  // very large timeout, so it is rejected.
  if ((opt == SockOpt::rcvtimeo || opt == SockOpt::sndtimeo) && value < 0) {
    return fail(wsa::invalid_argument);
  }
  return ::setsockopt(s, place.level, place.name, reinterpret_cast<const char*>(&value),
                      sizeof value);
}

int getsockopt(SOCKET s, SockOpt opt, int* value) {
  if (value == nullptr) return fail(wsa::fault);
  const OptionPlace place = place_of(opt);
  if (place.level < 0) return fail(wsa::no_protocol_option);
  int v = 0;
  int len = sizeof v;
  if (::getsockopt(s, place.level, place.name, reinterpret_cast<char*>(&v), &len) != 0) {
    return SOCKET_ERROR;
  }
  *value = v;
  return 0;
}

// Sets the per-connection keepalive switch, idle time and probe interval in milliseconds. The
// result is 0 or SOCKET_ERROR, with the cause in WSAGetLastError.
int set_keepalive(SOCKET s, const tcp_keepalive& values) {
  ::tcp_keepalive in{values.onoff, values.keepalivetime, values.keepaliveinterval};
  DWORD returned = 0;
  return ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &in, sizeof in, nullptr, 0, &returned, nullptr,
                    nullptr);
}

// Copies each non-null set into a native fd_set, calls select, and then copies each native set
// back. On return, each set holds only the sockets that are ready. A null tv waits without limit,
// Winsock ignores select's first argument, and timeout_ms is not used here.
int detail::select_os(fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* tv,
                      int /*timeout_ms*/) {
  ::fd_set sets[3];
  fd_set* ours[3] = {readfds, writefds, exceptfds};
  ::fd_set* natives[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    if (ours[i] == nullptr) continue;
    sets[i].fd_count = ours[i]->fd_count;
    for (std::uint32_t k = 0; k < ours[i]->fd_count; ++k) sets[i].fd_array[k] = ours[i]->fd_array[k];
    natives[i] = &sets[i];
  }
  ::timeval t{};
  if (tv != nullptr) {
    t.tv_sec = tv->tv_sec;
    t.tv_usec = tv->tv_usec;
  }
  const int rc = ::select(0, natives[0], natives[1], natives[2], tv != nullptr ? &t : nullptr);
  // On error the caller's sets are left untouched.
  if (rc == SOCKET_ERROR) return rc;
  for (int i = 0; i < 3; ++i) {
    if (ours[i] == nullptr) continue;
    ours[i]->fd_count = sets[i].fd_count;
    for (std::uint32_t k = 0; k < sets[i].fd_count; ++k) ours[i]->fd_array[k] = sets[i].fd_array[k];
  }
  return rc;
}

int inet_pton(int af, const char* src, void* dst) {
  // Null pointers return -1 with the fault error set. Otherwise the Winsock result passes through:
  // 1 when parsed, 0 when the text is not a valid address.
  if (src == nullptr || dst == nullptr) {
    fail(wsa::fault);
    return -1;
  }
  return ::inet_pton(af, src, dst);
}

// Returns dst on success and nullptr on failure, with the Winsock error set.
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size) {
  if (src == nullptr || dst == nullptr) return fail(wsa::invalid_argument), nullptr;
  if (af != af_inet && af != af_inet6) return fail(wsa::address_family_not_supported), nullptr;
  if (::inet_ntop(af, const_cast<void*>(src), dst, size) == nullptr) {
    // Windows names a short buffer ERROR_INVALID_PARAMETER; keep one number.
    if (::WSAGetLastError() != wsa::address_family_not_supported) fail(wsa::invalid_argument);
    return nullptr;
  }
  return dst;
}

int detail::getaddrinfo_os(const char* host, std::uint16_t port, const AddrHints& hints,
                           std::vector<AddrInfo>& out) {
  ::addrinfo h{};
  h.ai_family = hints.family;
  h.ai_socktype = hints.socktype;
  h.ai_protocol = hints.protocol;
  h.ai_flags = hints.flags;
#ifdef AI_NUMERICSERV
  h.ai_flags |= AI_NUMERICSERV;
#endif
  char service[8];
  // The widest port, 65535, needs five digits plus the terminator, which fits in eight chars.
  // AI_NUMERICSERV, where defined, tells the resolver that this service is a number.
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  ::addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host, service, &h, &list);
  // getaddrinfo's nonzero results are Winsock error codes, so each is both set as the last error
  // and returned.
  if (rc != 0) {
    fail(rc);
    return rc;
  }
  // Only IPv4 and IPv6 entries whose address fits sockaddr_storage are kept. Results are appended
  // to out.
  for (const ::addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addr == nullptr ||
        ai->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    AddrInfo item;
    item.family = ai->ai_family;
    item.socktype = ai->ai_socktype;
    item.protocol = ai->ai_protocol;
    item.addrlen = static_cast<int>(ai->ai_addrlen);
    std::memcpy(&item.addr, ai->ai_addr, ai->ai_addrlen);
    // The canonical name is kept only on the first entry, and only if out was empty on entry.
    if (out.empty() && ai->ai_canonname != nullptr) item.canonname = ai->ai_canonname;
    out.push_back(std::move(item));
  }
  ::freeaddrinfo(list);
  // If every entry was filtered out, or none came back, the result is no_data.
  if (out.empty()) {
    fail(wsa::no_data);
    return wsa::no_data;
  }
  return 0;
}

// Winsock errors are already WSA numbers, so they pass through unchanged, and
// socket_errors_translated reports false.
int wsa_error_from_errno(int err) noexcept { return err; }
bool socket_errors_translated() noexcept { return false; }

std::string socket_error_text(int error) {
  std::string text = system_error_text(static_cast<uint32_t>(error), true);
  // Falls back to a number when the system has no text, so error 12345 becomes "socket error
  // 12345".
  return text.empty() ? "socket error " + std::to_string(error) : text;
}

}  // namespace yz::plat
