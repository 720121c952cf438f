/*
 * Opens and runs a TCP connection to the update server, either directly or through one of several
 * proxy handshakes, and carries framed sync packets over it. Connect resolves and connects to the
 * first hop, waiting for a non-blocking connect when needed. It then switches the socket back to
 * blocking mode and runs the handshake for the proxy type; Send and Receive encode packets and
 * reassemble them in recvBuffer_. The connect, send, receive and timeout calls each hold a Call
 * guard that counts busy_ under lock_. A Close from another thread therefore only shuts the socket
 * down to wake the owner, and the last guard to exit does the real close. StartNetwork must
 * succeed before any socket work, and StopNetwork undoes it.
 */
#include "yz/upd/sync_net.h"

#include <cstring>
#include <vector>

#include "yz/platform/time.h"

#include "yz/upd/channel_client.h"

namespace yz::upd {
namespace {

namespace R = sync_result;
// Set once the network layer is up, so StartNetwork can be called repeatedly and StopNetwork
// cleans up only after a successful start.
std::atomic<bool> g_networkStarted{false};

// Errors that mean the peer or the route said no; callers report these as kConnectFailed rather
// than as a generic network error.
bool RefusedOrTimedOut(int error) noexcept {
  return error == plat::wsa::connection_refused || error == plat::wsa::timed_out;
}

}  // namespace

bool StartNetwork() {
  if (g_networkStarted.load()) return true;
  if (plat::WSAStartup(0x0202, nullptr) != 0) return false;
  g_networkStarted = true;
  return true;
}

void StopNetwork() {
  // exchange clears the flag and reports whether it was set in one step, so repeated calls clean
  // up at most once.
  if (g_networkStarted.exchange(false)) plat::WSACleanup();
}

// Copies the first IPv4 or IPv6 result into addr and returns 1. A nonzero getaddrinfo code is
// returned as is. kNetError means no usable result, or an addr buffer smaller than that result's
// length. found is written only on success.
int ResolveAddress(const char* host, std::uint16_t port, plat::sockaddr* addr, int size, int* found) {
  if (!host || !*host) return R::kNoHost;
  std::vector<plat::AddrInfo> list;
  if (int r = plat::getaddrinfo(host, port, nullptr, &list); r != 0) return r;
  for (const plat::AddrInfo& a : list) {
    if (a.family != plat::af_inet && a.family != plat::af_inet6) continue;
    if (!addr || size < a.addrlen) return R::kNetError;
    std::memcpy(addr, &a.addr, static_cast<std::size_t>(a.addrlen));
    if (found) *found = 1;
    return 1;
  }
  return R::kNetError;
}

int DecodeSyncPacket(const void* input, std::uint16_t length, const std::uint8_t** packet, void* buffer,
                     std::uint16_t capacity) noexcept {
  const int r = DecodePacket(input, length, packet, buffer, capacity);
  // Any negative decode result becomes kBadPacket, while 0 (not yet a whole packet) and positive
  // sizes pass through unchanged.
  return r < 0 ? R::kBadPacket : r;
}

// Marks the owner inside a call; the last call to end carries out a Close
// that another thread asked for meanwhile.
class YZSyncNet::Call {
 public:
  // busy_ counts nested guards. Connect holds one while ConnectSocket takes another, so busy_ goes
  // 1, 2, 1, 0, and only the outermost exit can close.
  explicit Call(YZSyncNet& net) : net_(net) {
    std::lock_guard<std::mutex> g(net_.lock_);
    ++net_.busy_;
  }
  ~Call() {
    std::lock_guard<std::mutex> g(net_.lock_);
    // CloseSocketLocked also clears shutDown_, so the next Connect is not ended at once.
    if (--net_.busy_ == 0 && net_.shutDown_.load()) net_.CloseSocketLocked();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  YZSyncNet& net_;
};

YZSyncNet::YZSyncNet(const UpdateProxyConfig* proxy) {
  if (proxy) proxy_ = *proxy;
}

YZSyncNet::~YZSyncNet() {
  std::lock_guard<std::mutex> g(lock_);
  CloseSocketLocked();
}

// Resets only the connection state; connectTimeout_, lastError_ and the proxy settings survive.
// The caller closes the socket first and holds lock_.
void YZSyncNet::Reset() noexcept {
  socket_ = plat::INVALID_SOCKET;
  family_ = 0;
  std::memset(recvBuffer_, 0, sizeof recvBuffer_);
  fill_ = 0;
  connected_ = 0;
  recvTimeout_ = 0;
}

// The caller holds lock_. The shutdown before the close wakes any send or receive blocked on the
// socket.
void YZSyncNet::CloseSocketLocked() noexcept {
  const plat::SOCKET s = socket_.load();
  if (s != plat::INVALID_SOCKET) {
    plat::shutdown(s, plat::sd_both);
    plat::closesocket(s);
  }
  Reset();
  shutDown_ = false;
}

// Closes the socket and clears its family, but leaves the receive buffer and connected_ as they
// are. It returns code unchanged, so a handshake can end with return FailHandshake(code).
int YZSyncNet::FailHandshake(int code) noexcept {
  std::lock_guard<std::mutex> g(lock_);
  const plat::SOCKET s = socket_.load();
  if (s != plat::INVALID_SOCKET) plat::closesocket(s);
  socket_ = plat::INVALID_SOCKET;
  family_ = 0;
  return code;
}

// A zero connectTimeout_ makes ConnectSocket leave new sockets blocking, so connect waits on its
// own.
bool YZSyncNet::InitNetwork() {
  {
    std::lock_guard<std::mutex> g(lock_);
    CloseSocketLocked();
    connectTimeout_ = 0;
  }
  return StartNetwork();
}

void YZSyncNet::Close() {
  std::lock_guard<std::mutex> g(lock_);
  if (busy_ > 0) {
    // The owner is inside a call: wake it; it closes the socket on its way out.
    shutDown_ = true;
    const plat::SOCKET s = socket_.load();
    if (s != plat::INVALID_SOCKET) plat::shutdown(s, plat::sd_both);
    return;
  }
  if (connected_) CloseSocketLocked();
}

// Tries each IPv4 or IPv6 result in turn. It returns 1 on a connect, or kWouldBlock when a
// non-blocking connect is pending, keeping the socket for WaitConnect. Otherwise it returns the
// failure of the last address tried: kConnectFailed for refused or timed out, and kNetError for
// other errors or when nothing usable resolved.
int YZSyncNet::ConnectSocket(const char* host, std::uint16_t port) {
  Call call(*this);
  if (!host || !*host) return R::kNoHost;
  std::vector<plat::AddrInfo> list;
  if (const int found = plat::getaddrinfo(host, port, nullptr, &list); found != 0) {
    lastError_ = found;
    return R::kNetError;
  }
  int result = R::kNetError;
  for (plat::AddrInfo& a : list) {
    if (a.family != plat::af_inet && a.family != plat::af_inet6) continue;
    plat::SOCKET s = socket_.load();
    // A socket kept from a pending connect is reused only for an address of the same family;
    // otherwise it is closed and a new one is made.
    if (s != plat::INVALID_SOCKET && family_ != a.family) {
      std::lock_guard<std::mutex> g(lock_);
      plat::closesocket(s);
      socket_ = plat::INVALID_SOCKET;
      family_ = 0;
      s = plat::INVALID_SOCKET;
    }
    if (s == plat::INVALID_SOCKET) {
      s = plat::socket(a.family, plat::sock_stream, plat::ipproto_tcp);
      if (s == plat::INVALID_SOCKET) {
        lastError_ = plat::WSAGetLastError();
        return R::kNetError;
      }
      {
        std::lock_guard<std::mutex> g(lock_);
        socket_ = s;
        family_ = a.family;
      }
      // A non-zero connectTimeout_ makes the socket non-blocking, so connect returns at once and
      // WaitConnect bounds the wait. If the switch fails, the stored socket is left for Connect's
      // fail path to close.
      if (connectTimeout_ != 0) {
        std::uint32_t on = 1;
        if (plat::ioctlsocket(s, plat::fionbio, &on) != 0) return R::kNetError;
      }
    }
    // The port is written into each result, and the IPv6 flow and scope fields are zeroed, before
    // connecting.
    if (a.family == plat::af_inet6) {
      auto* a6 = reinterpret_cast<plat::sockaddr_in6*>(&a.addr);
      a6->sin6_port = plat::htons(port);
      a6->sin6_flowinfo = 0;
      a6->sin6_scope_id = 0;
    } else {
      reinterpret_cast<plat::sockaddr_in*>(&a.addr)->sin_port = plat::htons(port);
    }
    if (plat::connect(s, reinterpret_cast<const plat::sockaddr*>(&a.addr), a.addrlen) == 0) return 1;
    const int error = plat::WSAGetLastError();
    lastError_ = error;
    // Reported when a connect on this socket has already finished, which counts as success.
    if (error == plat::wsa::already_connected) return 1;
    if (error == plat::wsa::would_block || error == plat::wsa::in_progress) return R::kWouldBlock;
    {
      std::lock_guard<std::mutex> g(lock_);
      plat::closesocket(s);
      socket_ = plat::INVALID_SOCKET;
      family_ = 0;
    }
    // For example, if the first address is refused and the second is unreachable, result ends as
    // kNetError, from the last address tried.
    result = RefusedOrTimedOut(error) ? R::kConnectFailed : R::kNetError;
  }
  return result;
}

// Returns 1 when ready, 0 when timeoutMs ran out, -1 on a select error, and -2 when Close was
// asked or there is no socket. A timeoutMs of 0 waits without limit. For example, a timeoutMs of
// 250 waits in slices of 100, 100 and 50 ms and then returns 0.
int YZSyncNet::WaitSliced(plat::SOCKET s, bool forConnect, std::uint32_t timeoutMs, bool* failed) {
  // Slices, so a Close from another thread ends the wait within one on every
  // system (Windows wakes neither a blocked receive nor a select on shutdown).
  constexpr std::uint32_t kSliceMs = 100;
  const std::uint64_t start = plat::real_tick_count64();
  while (true) {
    if (shutDown_.load() || s == plat::INVALID_SOCKET) return -2;
    std::uint32_t slice = kSliceMs;
    if (timeoutMs != 0) {
      const std::uint64_t spent = plat::real_tick_count64() - start;
      if (spent >= timeoutMs) return 0;
      if (timeoutMs - spent < slice) slice = static_cast<std::uint32_t>(timeoutMs - spent);
    }
    plat::fd_set rd, wr, ex;
    plat::fd_zero(&rd);
    plat::fd_zero(&wr);
    plat::fd_zero(&ex);
    // A connect is watched for writability and for the exception set; failed then tells whether
    // the socket showed up in the exception set.
    plat::fd_add(s, forConnect ? &wr : &rd);
    if (forConnect) plat::fd_add(s, &ex);
    const plat::timeval tv{0, static_cast<std::int32_t>(slice) * 1000};
    const int ready = forConnect ? plat::select(0, nullptr, &wr, &ex, &tv) : plat::select(0, &rd, nullptr, nullptr, &tv);
    if (ready == 0) continue;
    // A select that fails because Close shut the socket counts as a shutdown, not as an error.
    if (ready < 0) return shutDown_.load() ? -2 : -1;
    if (failed) *failed = forConnect && plat::fd_isset(s, &ex);
    return 1;
  }
}

// Turns the wait into a connect result. A shutdown gives kShutDown, and a timeout or select error
// gives kConnectFailed; otherwise the socket's pending error decides.
int YZSyncNet::WaitConnect() {
  const plat::SOCKET s = socket_.load();
  bool failed = false;
  const int ready = WaitSliced(s, true, connectTimeout_, &failed);
  if (ready == -2) return R::kShutDown;
  if (ready <= 0) return R::kConnectFailed;
  int error = 0;
  if (plat::getsockopt(s, plat::SockOpt::error, &error) != 0) {
    lastError_ = plat::WSAGetLastError();
    return R::kNetError;
  }
  lastError_ = error;
  // With no pending error, a socket in the exception set still counts as a failure.
  if (error == 0) return failed ? R::kNetError : 1;
  return RefusedOrTimedOut(error) ? R::kConnectFailed : R::kNetError;
}

// Connects to the hop, which is the target itself, the proxy or the local channel listener, then
// runs the handshake for the proxy type. It returns 1 or the handshake's result. Failures before
// the handshake close the socket through fail.
int YZSyncNet::Connect(const char* host, std::uint16_t port) {
  Call call(*this);
  auto fail = [this](int code) {
    std::lock_guard<std::mutex> g(lock_);
    CloseSocketLocked();
    return code;
  };
  lastError_ = 0;
  if (!host || !*host) return fail(R::kNoHost);
  const std::uint8_t kind = proxy_.type();
  const char* hop = host;
  std::uint16_t hopPort = port;
  // Type 0 connects straight to host, and the handshake step then returns the connect result.
  switch (kind) {
    case 0:
      break;
    case 1: case 2: case 3: case 4: case 6:
      hop = proxy_.address();
      hopPort = static_cast<std::uint16_t>(proxy_.port());
      break;
    case 5:
      // Only a channel this flow started: the gateway request carries the
      // gateway's credentials, which must not reach whoever holds the port.
      if (!ChannelListening()) return fail(R::kProxyFailed);
      hop = ChannelListenAddress();
      hopPort = ChannelListenPort();
      break;
    default:
      return fail(R::kNetError);
  }
  int r = ConnectSocket(hop, hopPort);
  // ConnectSocket may only start the connect; WaitConnect finishes it when kWouldBlock comes back.
  if (r == R::kWouldBlock) r = WaitConnect();
  if (r <= 0) return fail(r);
  connected_ = 1;
  const plat::SOCKET s = socket_.load();
  std::uint32_t blocking = 0;
  // Back to blocking mode for the handshake and for later traffic. The handshake timeouts bound
  // each blocking call, and recvTimeout_ lets RecvChunk use the same bound until SetRecvTimeout
  // changes it.
  if (plat::ioctlsocket(s, plat::fionbio, &blocking) != 0) return fail(R::kNetError);
  plat::setsockopt(s, plat::SockOpt::sndtimeo, kHandshakeTimeoutMs);
  plat::setsockopt(s, plat::SockOpt::rcvtimeo, kHandshakeTimeoutMs);
  recvTimeout_ = kHandshakeTimeoutMs;
  int h = r;
  switch (kind) {
    case 1: h = Socks4Proxy(host, port); break;
    case 2: h = Socks5Proxy(host, port); break;
    case 3: h = HttpConnectProxy(host, port); break;
    case 4: h = Socks4aProxy(host, port); break;
    case 5: h = GatewayProxy(host, port); break;
    case 6: h = TunnelProxy(host, port); break;
    default: break;
  }
  // A failing handshake has already closed the socket through FailHandshake.
  if (h < 0) return R::kProxyFailed;
  // Closed from another thread meanwhile: the socket goes as this call ends.
  return shutDown_.load() ? R::kShutDown : h;
}

// Applies only to the current socket and is not stored, so a socket made by a later Connect starts
// with the handshake timeout again.
void YZSyncNet::SetSendTimeout(std::uint32_t ms) {
  Call call(*this);
  const plat::SOCKET s = socket_.load();
  if (s != plat::INVALID_SOCKET) plat::setsockopt(s, plat::SockOpt::sndtimeo, static_cast<int>(ms));
}

// recvTimeout_ drives RecvChunk's sliced wait as well as the socket option. Connect and Reset
// overwrite it, so set it after Connect.
void YZSyncNet::SetRecvTimeout(std::uint32_t ms) {
  Call call(*this);
  recvTimeout_ = ms;
  const plat::SOCKET s = socket_.load();
  if (s != plat::INVALID_SOCKET) plat::setsockopt(s, plat::SockOpt::rcvtimeo, static_cast<int>(ms));
}

// Returns length when everything went out, kShortSend when the retries ran out first, kShutDown
// with no socket or on an error after Close, and kNetError otherwise. Retries are spent only on a
// zero send or a would-block, never on progress: with retries 2, sends of 4 and then 6 bytes
// deliver a 10-byte buffer.
int YZSyncNet::SendAll(const void* bytes, int length, int retries) {
  Call call(*this);
  const plat::SOCKET s = socket_.load();
  if (s == plat::INVALID_SOCKET) return R::kShutDown;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  int sent = 0;
  while (sent < length && retries > 0) {
    const int n = plat::send(s, p + sent, length - sent, 0);
    if (n > 0) {
      sent += n;
    } else if (n == 0 || plat::WSAGetLastError() == plat::wsa::would_block) {
      --retries;
    } else {
      lastError_ = plat::WSAGetLastError();
      return shutDown_.load() ? R::kShutDown : R::kNetError;
    }
  }
  return sent < length ? R::kShortSend : sent;
}

int YZSyncNet::Send(const SyncRequest& request) {
  Call call(*this);
  std::uint8_t packet[kBufferSize];
  // count 1, index 0 and status 1 give a page code of 100, and compress 0 keeps the body
  // uncompressed.
  const int n = EncodePacket(request.cls, request.requestId, request.function, 1, 0, 1, request.body, request.length,
                             packet, static_cast<std::uint16_t>(sizeof packet), 0);
  if (n < 0) return R::kRequestTooLarge;
  return SendAll(packet, n, 2);
}

// Guarded by SendAll's own Call.
int YZSyncNet::SendKeepAlive() { return SendAll(kKeepAlivePacket, sizeof kKeepAlivePacket, 2); }

// Returns the byte count, which is 0 when the peer closed, or a negative result. A read that raced
// with Close is reported as kShutDown even if it returned data.
int YZSyncNet::RecvChunk(void* buffer, int capacity) {
  Call call(*this);
  const plat::SOCKET s = socket_.load();
  // The receive time-out is counted over the wait's slices.
  const int ready = WaitSliced(s, false, recvTimeout_, nullptr);
  if (ready == -2) return R::kShutDown;
  if (ready == 0) return R::kRecvTimeout;
  if (ready < 0) return R::kNetError;
  const int n = plat::recv(s, buffer, capacity, 0);
  if (shutDown_.load()) return R::kShutDown;
  if (n >= 0) return n;
  lastError_ = plat::WSAGetLastError();
  switch (lastError_) {
    case plat::wsa::shut_down: return R::kShutDown;
    case plat::wsa::would_block: return R::kWouldBlock;
    case plat::wsa::timed_out: return R::kRecvTimeout;
    default: return R::kNetError;
  }
}

// Takes one whole packet from the front of recvBuffer_ and returns its payload length, counted in
// decompressed bytes. It returns kWouldBlock while bytes are still missing, and kBadPacket or
// kReplyTooLarge on failure.
int YZSyncNet::TakePacket(SyncPacketHeader* header, void* payload, std::uint32_t capacity) {
  using H = SyncPacketHeader;
  if (fill_ < H::kSize) return R::kWouldBlock;
  // The flag bits are masked off, so only the stored payload length counts toward the packet's
  // size.
  const std::uint16_t length = static_cast<std::uint16_t>(recvBuffer_[1] | recvBuffer_[2] << 8) & H::kLengthMask;
  if ((recvBuffer_[0] != kSyncMarker && recvBuffer_[0] != kSyncSpecialMarker) || length > H::kMaxPayload) {
    // No packet boundary can be found in what follows: drop it all.
    fill_ = 0;
    return R::kBadPacket;
  }
  // For example, a stored length of 12 means kSize + 12 bytes; any bytes past them belong to the
  // next packet.
  const std::uint32_t total = H::kSize + length;
  if (fill_ < total) return R::kWouldBlock;
  const std::uint8_t* packet = nullptr;
  const int r = DecodePacket(recvBuffer_, static_cast<std::uint16_t>(total), &packet, decodeBuffer_,
                             static_cast<std::uint16_t>(sizeof decodeBuffer_));
  int result;
  if (r <= 0) {
    result = R::kBadPacket;
  } else if (static_cast<std::uint32_t>(r) - H::kSize > capacity) {
    result = R::kReplyTooLarge;
  } else {
    result = r - static_cast<int>(H::kSize);
    if (header) std::memcpy(header->bytes, packet, H::kSize);
    if (result > 0 && payload) std::memcpy(payload, packet + H::kSize, static_cast<std::size_t>(result));
  }
  // The packet is consumed whether or not it decoded, so one bad or oversized packet does not
  // block the packets behind it.
  std::memmove(recvBuffer_, recvBuffer_ + total, fill_ - total);
  fill_ -= total;
  return result;
}

// Does at most one receive per call. If the packet is still incomplete after that read, it returns
// kWouldBlock and the caller must call again.
int YZSyncNet::Receive(SyncPacketHeader* header, void* payload, std::uint32_t capacity) {
  Call call(*this);
  int r = TakePacket(header, payload, capacity);
  if (r != R::kWouldBlock) return r;
  const int n = RecvChunk(recvBuffer_ + fill_, static_cast<int>(sizeof recvBuffer_ - fill_));
  if (n < 0) return n;
  // A zero-byte read means the peer closed the connection.
  if (n == 0) return R::kServerClosed;
  fill_ += static_cast<std::uint32_t>(n);
  return TakePacket(header, payload, capacity);
}

}  // namespace yz::upd
