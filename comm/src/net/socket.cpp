#include "yz/comm/socket.h"

#include <YZTradeMng.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <yz/platform/time.h>

namespace yz::comm {

namespace {

constexpr int kSliceMs = 150;
constexpr uint32_t kDefaultStallMs = 10000;

bool SameHostText(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsZero(const plat::sockaddr_storage& a) {
  const auto* p = reinterpret_cast<const unsigned char*>(&a);
  for (std::size_t i = 0; i < sizeof a; ++i)
    if (p[i]) return false;
  return true;
}

int AddressLength(uint16_t family) {
  return family == plat::af_inet6 ? static_cast<int>(sizeof(plat::sockaddr_in6))
                                  : static_cast<int>(sizeof(plat::sockaddr_in));
}

}  // namespace

int ResolveAddress(const char* host, uint16_t port, void* out, int outLen) {
  if (!host || !*host) return kGeneral;
  std::vector<plat::AddrInfo> list;
  int rc = plat::getaddrinfo(host, port, nullptr, &list);
  if (rc != 0) return rc;
  for (const plat::AddrInfo& ai : list) {
    if (ai.family == plat::af_inet) {
      if (!out || outLen < static_cast<int>(sizeof(plat::sockaddr_in))) return kGeneral;
      plat::sockaddr_in sin{};
      std::memcpy(&sin, &ai.addr, sizeof sin);
      sin.sin_family = plat::af_inet;
      sin.sin_port = plat::htons(port);
      std::memset(sin.sin_zero, 0, sizeof sin.sin_zero);
      std::memcpy(out, &sin, sizeof sin);
      return 0;
    }
    if (ai.family == plat::af_inet6) {
      if (!out || outLen < static_cast<int>(sizeof(plat::sockaddr_in6))) return kGeneral;
      plat::sockaddr_in6 sin6{};
      std::memcpy(&sin6, &ai.addr, sizeof sin6);
      sin6.sin6_family = plat::af_inet6;
      sin6.sin6_port = plat::htons(port);
      sin6.sin6_flowinfo = 0;
      sin6.sin6_scope_id = 0;
      std::memcpy(out, &sin6, sizeof sin6);
      return kOk;
    }
  }
  return kGeneral;
}

CYZSocket::CYZSocket()
    : state_(-1), blocking_(0), socket_(plat::INVALID_SOCKET), address_{}, stall_limit_ms_(kDefaultStallMs) {}

CYZSocket::~CYZSocket() { Close(); }

int CYZSocket::Create(const char* host) {
  if (!host || !*host) {
    if (GetHandle() == plat::INVALID_SOCKET && IsZero(address_)) return 0;
    LogError("[CYZSocket::Create] 参数错误：IP地址为空！");
    return kGeneral;
  }
  if (GetHandle() != plat::INVALID_SOCKET) {
    if (SameHostText(host_, host)) return 0;
    LogWarning("[CYZSocket::Create] IP地址发生变化(%s -> %s)，关闭原来的套接字！", host_.c_str(), host);
    Close();
  }
  std::vector<plat::AddrInfo> list;
  const plat::AddrInfo* found = nullptr;
  if (plat::getaddrinfo(host, 0, nullptr, &list) == 0) {
    for (const plat::AddrInfo& ai : list) {
      if (ai.family == plat::af_inet || ai.family == plat::af_inet6) {
        found = &ai;
        break;
      }
    }
  }
  plat::SOCKET s = plat::INVALID_SOCKET;
  if (found) {
    s = plat::socket(found->family, plat::sock_stream, plat::ipproto_tcp);
  } else if (!list.empty()) {
    // Resolved, but to neither IPv4 nor IPv6.
    plat::WSASetLastError(plat::wsa::address_family_not_supported);
  }
  if (s == plat::INVALID_SOCKET) {
    LogError("[CYZSocket::Create] 创建套接字出错！(ip=%s, err=%d)", host, plat::WSAGetLastError());
    address_ = {};
    return kGeneral;
  }
  address_ = {};
  std::memcpy(&address_, &found->addr, static_cast<std::size_t>(AddressLength(static_cast<uint16_t>(found->family))));
  address_.ss_family = static_cast<uint16_t>(found->family);
  socket_.store(s, std::memory_order_release);
  blocking_ = 0;  // a fresh socket blocks
  host_ = host;
  state_ = 1;
  BoundBlockingSends();
  return kOk;
}

void CYZSocket::BoundBlockingSends() {
  // A send on a blocking socket waits inside the OS until its bytes are
  // queued; against a peer that never reads that is for ever.  The OS send
  // time-out ends such a wait after the stall limit (timed_out), for Send
  // and for every other writer on the handle (the TLS layer) alike.  A fresh
  // socket takes it before anyone writes; a failure leaves the sends
  // unbounded, as they were, and is not worth failing the socket for.  (A
  // time-out of 0 would mean none: a stall limit of 0 waits 1 ms.)
  plat::SOCKET s = GetHandle();
  if (s != plat::INVALID_SOCKET)
    plat::setsockopt(s, plat::SockOpt::sndtimeo, static_cast<int>(std::clamp<uint32_t>(stall_limit_ms_, 1, INT32_MAX)));
}

int CYZSocket::Connect(const char* host, uint16_t port, int timeoutMs) {
  if (!host || !*host) {
    LogError("[CYZSocket::Connect] 参数错误，IP地址为空！");
    return kBadArgument;
  }
  if (Create(host) < 0) return kConnectFailed;
  plat::SOCKET s = GetHandle();
  if (plat::setsockopt(s, plat::SockOpt::keepalive, 1) != 0)
    LogWarning("[CYZSocket::Connect] 设置套接字保持连接属性失败！(err=%d)", plat::WSAGetLastError());
  const int previous = blocking_;
  SetBlocking(1);
  // The port goes into the stored address, where IPv4 and IPv6 keep it at
  // the same offset.
  reinterpret_cast<plat::sockaddr_in*>(&address_)->sin_port = plat::htons(port);
  if (plat::connect(s, reinterpret_cast<const plat::sockaddr*>(&address_), AddressLength(address_.ss_family)) != 0) {
    int err = plat::WSAGetLastError();
    if (err != plat::wsa::would_block && err != plat::wsa::in_progress) {
      SetBlocking(previous);
      LogError("[CYZSocket::Connect] 创建连接失败！(err=%d)", err);
      return kConnectFailed;
    }
  }
  if (timeoutMs > 0) {
    // The exception set is watched too: a refused connect shows there, and is
    // reported at once instead of after the whole time-out.
    int ready = Select(0, timeoutMs);
    if (ready == 0 || (ready & SelectException) != 0) {
      SetBlocking(previous);
      LogError("[CYZSocket::Connect] 连接超时或发生异常！");
      return kTimeOut;
    }
  }
  SetBlocking(previous);
  return 0;
}

int CYZSocket::Select(int kind, int timeoutMs) {
  if (GetHandle() == plat::INVALID_SOCKET) {
    LogError("[CYZSocket::Select] 套接字未创建！");
    return kNoSocket;
  }
  int slices = timeoutMs > 0 ? (timeoutMs + kSliceMs - 1) / kSliceMs : 1;
  const plat::timeval slice{0, timeoutMs > 0 ? kSliceMs * 1000 : 0};
  for (int i = 0; i < slices; ++i) {
    plat::SOCKET s = GetHandle();
    if (s == plat::INVALID_SOCKET) {
      LogError("[CYZSocket::Select] 套接字未创建或已被关闭！");
      return kNoSocket;
    }
    plat::fd_set rd, wr, ex;
    plat::fd_zero(&rd);
    plat::fd_zero(&wr);
    plat::fd_zero(&ex);
    const bool wantRead = kind != kWaitWritable;
    const bool wantWrite = kind != kWaitReadable;
    const bool wantExcept = kind != kWaitReadable && kind != kWaitWritable && kind != kWaitReadOrWrite;
    if (wantRead) plat::fd_add(s, &rd);
    if (wantWrite) plat::fd_add(s, &wr);
    if (wantExcept) plat::fd_add(s, &ex);
    int n = plat::select(0, wantRead ? &rd : nullptr, wantWrite ? &wr : nullptr, wantExcept ? &ex : nullptr,
                         &slice);
    // Closed by another thread during the wait: Windows then reports the
    // stale handle as ready or fails; either way the wait is over.
    if (GetHandle() != s) {
      LogError("[CYZSocket::Select] 套接字未创建或已被关闭！");
      return kNoSocket;
    }
    if (n > 0) {
      int bits = 0;
      if (wantRead && plat::fd_isset(s, &rd)) bits |= SelectReadable;
      if (wantWrite && plat::fd_isset(s, &wr)) bits |= SelectWritable;
      if (wantExcept && plat::fd_isset(s, &ex)) bits |= SelectException;
      return bits;
    }
  }
  return 0;
}

int CYZSocket::Send(const void* data, int len) {
  const auto* p = static_cast<const char*>(data);
  int sent = 0;
  uint32_t progress = plat::tick_count();
  while (sent < len) {
    // On a blocking socket the OS send time-out (BoundBlockingSends) ends a
    // send that makes no progress within the stall limit; one that made some
    // returns its count and goes round again.
    int n = plat::send(GetHandle(), p + sent, len - sent, 0);
    if (n > 0) {
      sent += n;
      progress = plat::tick_count();
      continue;
    }
    int err = plat::WSAGetLastError();
    if (n < 0 && err == plat::wsa::timed_out && blocking_ == 0) return kGeneral;
    if (n == 0 || err != plat::wsa::would_block) return err ? -err : kGeneral;
    // The socket's buffer is full: wait until it drains, for as long as the
    // stall limit leaves, instead of spinning.
    uint32_t stalled = plat::ticks_since(progress);
    if (stalled >= stall_limit_ms_) {
      plat::WSASetLastError(plat::wsa::timed_out);
      return kGeneral;
    }
    if (Select(kWaitWritable, static_cast<int>(stall_limit_ms_ - stalled)) == kNoSocket) {
      plat::WSASetLastError(plat::wsa::not_socket);
      return -plat::wsa::not_socket;
    }
  }
  return len;
}

int CYZSocket::Recv(void* buf, int cap, uint8_t waitAll) {
  auto* p = static_cast<char*>(buf);
  int got = 0;
  uint32_t progress = plat::tick_count();
  // A blocking socket is only read once select reports data, so that the
  // stall limit bounds the wait in both modes.
  bool waitFirst = blocking_ == 0;
  while (got < cap) {
    if (waitFirst) {
      uint32_t stalled = plat::ticks_since(progress);
      if (stalled >= stall_limit_ms_) {
        plat::WSASetLastError(plat::wsa::timed_out);
        return got;
      }
      int ready = Select(kWaitReadable, static_cast<int>(stall_limit_ms_ - stalled));
      if (ready == kNoSocket) {
        plat::WSASetLastError(plat::wsa::not_socket);
        return -plat::wsa::not_socket;
      }
      if (ready == 0) continue;  // the limit is checked at the top
    }
    int n = plat::recv(GetHandle(), p + got, cap - got, 0);
    if (n > 0) {
      got += n;
      progress = plat::tick_count();
      if (!waitAll) return got;
      waitFirst = blocking_ == 0;
      continue;
    }
    if (n == 0) return 0;  // closed by the peer: no error pending
    int err = plat::WSAGetLastError();
    if (err != plat::wsa::would_block) return -err;
    waitFirst = true;
  }
  return got;
}

int CYZSocket::Close() {
  plat::SOCKET s = socket_.exchange(plat::INVALID_SOCKET, std::memory_order_acq_rel);
  if (s != plat::INVALID_SOCKET) plat::closesocket(s);
  state_ = -1;
  address_ = {};
  host_.clear();
  return 0;
}

int CYZSocket::SetBlocking(int mode) {
  plat::SOCKET s = GetHandle();
  if (s == plat::INVALID_SOCKET) return kNoSocket;
  uint32_t arg = static_cast<uint32_t>(mode);
  if (plat::ioctlsocket(s, plat::fionbio, &arg) != 0) return kBlockingMode;
  blocking_ = mode;
  return kOk;
}

void CYZSocket::GetLocalAddress(char* buf, int len) {
  plat::SOCKET s = GetHandle();
  if (s == plat::INVALID_SOCKET || !buf || len <= 0) return;
  const uint16_t family = address_.ss_family;
  if (family != plat::af_inet && family != plat::af_inet6) return;
  plat::sockaddr_storage local{};
  int n = AddressLength(family);
  if (plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&local), &n) != 0) return;
  char text[plat::inet6_addrstrlen] = {};
  const void* bytes = family == plat::af_inet
                          ? static_cast<const void*>(&reinterpret_cast<const plat::sockaddr_in*>(&local)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const plat::sockaddr_in6*>(&local)->sin6_addr);
  if (!plat::inet_ntop(family, bytes, text, sizeof text)) return;
  std::size_t tl = std::strlen(text);
  if (tl >= static_cast<std::size_t>(len)) tl = static_cast<std::size_t>(len) - 1;
  std::memcpy(buf, text, tl);
  buf[tl] = '\0';
}

}  // namespace yz::comm
