// The update-server connection: TCP over IPv4 or IPv6, direct or through one
// proxy leg (kinds 1-6), carrying update packets with blocking sends and
// receives bounded by socket time-outs.
//
// Threads: one owner (the download thread) makes every call between
// InitNetwork and the end of a flow.  Close may also come from another
// thread: while the owner is inside a call it only shuts the socket down
// (that call then fails with kShutDown) and the owner closes the socket as
// the call ends, so no call of the owner ever meets a descriptor that was
// closed and given out again.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "yz/platform/socket.h"
#include "yz/upd/config.h"
#include "yz/upd/sync_packet.h"

namespace yz::upd {

// Results of the connection (negative: failure).
namespace sync_result {
inline constexpr int kNoHost = -7;
inline constexpr int kReplyTooLarge = -8;
inline constexpr int kProxyFailed = -2678;
inline constexpr int kServerClosed = -2682;
inline constexpr int kBadPacket = -2691;
inline constexpr int kRequestTooLarge = -2693;
inline constexpr int kShutDown = -2694;
inline constexpr int kRecvTimeout = -2696;
inline constexpr int kShortSend = -2697;
inline constexpr int kConnectFailed = -2698;
inline constexpr int kWouldBlock = -2699;
inline constexpr int kNetError = -2700;
}  // namespace sync_result

// Codes of the proxy handshakes (all reported as kProxyFailed by Connect).
namespace proxy_result {
inline constexpr int kResolve = -7;
inline constexpr int kSocks5Greeting = -2685;
inline constexpr int kSocks5Auth = -2686;
inline constexpr int kNoCredentials = -2688;
inline constexpr int kRefused = -2689;
inline constexpr int kNetError = -2700;
}  // namespace proxy_result

// The request descriptor of Send.
struct SyncRequest {
  std::uint8_t cls = 9;
  std::uint8_t requestId = 0;
  std::uint16_t function = 0;
  const void* body = nullptr;
  std::uint16_t length = 0;
};

// Process-wide start and end of the socket library (version 2.2, once).
bool StartNetwork();
void StopNetwork();

// The first IPv4 or IPv6 address of host with port (network order) into
// addr: 1 (and *found = 1), -7 empty host, the resolver's error number,
// -2700 no such address or the buffer too small.
int ResolveAddress(const char* host, std::uint16_t port, plat::sockaddr* addr, int size, int* found);

// DecodePacket into buffer; -2691 for a bad packet, 0 when incomplete.
int DecodeSyncPacket(const void* input, std::uint16_t length, const std::uint8_t** packet, void* buffer,
                     std::uint16_t capacity) noexcept;

class YZSyncNet {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  static constexpr int kHandshakeTimeoutMs = 15000;

  explicit YZSyncNet(const UpdateProxyConfig* proxy = nullptr);
  virtual ~YZSyncNet();
  YZSyncNet(const YZSyncNet&) = delete;
  YZSyncNet& operator=(const YZSyncNet&) = delete;

  bool InitNetwork();
  void SetConnectTimeout(std::uint32_t ms) noexcept { connectTimeout_ = ms; }
  void SetProxy(const UpdateProxyConfig& proxy) noexcept { proxy_ = proxy; }

  // A positive value when connected, else a sync_result code.
  int Connect(const char* host, std::uint16_t port);
  // 1 connected, kWouldBlock connect in progress, or a failure.
  int ConnectSocket(const char* host, std::uint16_t port);

  void SetSendTimeout(std::uint32_t ms);
  void SetRecvTimeout(std::uint32_t ms);

  // Bytes sent, or a failure (kRequestTooLarge, kShortSend, kShutDown, kNetError).
  int Send(const SyncRequest& request);
  // Bytes sent; kShortSend when the retries ran out with bytes left,
  // kShutDown after Close from another thread, kNetError otherwise.
  int SendAll(const void* bytes, int length, int retries);
  int SendKeepAlive();

  // The payload length of the next packet (header and payload copied out),
  // or kWouldBlock, kBadPacket, kReplyTooLarge, kServerClosed, kShutDown,
  // kRecvTimeout, kNetError.
  int Receive(SyncPacketHeader* header, void* payload, std::uint32_t capacity);
  int TakePacket(SyncPacketHeader* header, void* payload, std::uint32_t capacity);
  int RecvChunk(void* buffer, int capacity);

  void Close();

  // State, for tests and the flow's log.
  bool connected() const noexcept { return connected_ != 0; }
  int family() const noexcept { return family_; }
  std::uint32_t fill() const noexcept { return fill_; }
  bool hasSocket() const noexcept { return socket_.load() != plat::INVALID_SOCKET; }
  std::uint32_t connectTimeout() const noexcept { return connectTimeout_; }
  const UpdateProxyConfig& proxy() const noexcept { return proxy_; }
  // The system's error number (Winsock numbering) behind the last failure
  // of the owner's calls, 0 when none was given.
  int lastError() const noexcept { return lastError_; }

  // The handshakes, run on the connected first hop: 1, or a proxy_result
  // code with the socket closed.
  int Socks4Proxy(const char* host, std::uint16_t port);
  int Socks4aProxy(const char* host, std::uint16_t port);
  int Socks5Proxy(const char* host, std::uint16_t port);
  int HttpConnectProxy(const char* host, std::uint16_t port);
  int TunnelProxy(const char* host, std::uint16_t port);
  int GatewayProxy(const char* host, std::uint16_t port);

 private:
  class Call;
  void Reset() noexcept;             // socket -1, family 0, buffer and fill cleared, not connected
  void CloseSocketLocked() noexcept;  // shut down and close the socket, Reset
  int FailHandshake(int code) noexcept;  // closes the socket (socket -1, family 0)
  // Reads exactly n bytes within the handshake time-out: 1, or kNetError.
  int ReadReply(std::uint8_t* out, std::size_t n);
  int WaitConnect();
  // Waits for s to be readable (or, forConnect, writable or failed) in
  // slices up to timeoutMs (0: no end): 1 ready (*failed: in the exception
  // set), 0 timed out, -1 wait error, -2 shut down by Close.
  int WaitSliced(plat::SOCKET s, bool forConnect, std::uint32_t timeoutMs, bool* failed);

  std::atomic<plat::SOCKET> socket_{plat::INVALID_SOCKET};
  int family_ = 0;
  std::uint8_t recvBuffer_[kBufferSize] = {};
  std::uint32_t fill_ = 0;
  std::uint8_t connected_ = 0;
  UpdateProxyConfig proxy_;
  std::uint32_t connectTimeout_ = 0;
  std::uint32_t recvTimeout_ = 0;  // as set on the socket; 0 none
  int lastError_ = 0;

  // Close from another thread while the owner is inside a call.
  std::mutex lock_;
  int busy_ = 0;
  std::atomic<bool> shutDown_{false};
  std::uint8_t decodeBuffer_[kBufferSize] = {};
};

}  // namespace yz::upd
