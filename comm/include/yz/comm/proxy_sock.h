// CYzProxySock: a CYZSocket that opens a tunnel through a proxy.
//
// The caller connects the socket to the proxy with CYZSocket::Connect, then
// calls ProxyHandshake with the real target; on 0 the socket carries the
// target's byte stream.  Spoken: SOCKS4, SOCKS5 with user and password
// (RFC 1928/1929), HTTP CONNECT with Basic authorisation, and the maker's
// gateway proxy.  A failed handshake leaves the socket connected to the
// proxy; the caller closes it.
//
// Every reply is read until it is complete (replies split over several TCP
// segments are accepted) and never past its end, so the tunnel's first bytes
// stay in the socket; the whole reply must arrive within the caller's
// time-out.  Nothing here logs a password or a credential.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <yz/platform/bytes.h>

#include "yz/comm/result.h"
#include "yz/comm/socket.h"

namespace yz::comm {

// Proxy kinds.  4 (SOCKS4a) belongs to the updater and is not spoken here.
inline constexpr int kProxyNone = 0;
inline constexpr int kProxySocks4 = 1;
inline constexpr int kProxySocks5 = 2;
inline constexpr int kProxyHttp = 3;
inline constexpr int kProxyGateway = 5;

// Results of ProxyHandshake and the four handshakes.  -7 and -8 mean other
// things here than in the library's set (result.h); -9 is its kProxyFailed.
struct ProxyResult {
  static constexpr int kOk = 0;
  static constexpr int kBadTarget = -7;     // a SOCKS target does not resolve
  static constexpr int kBadKind = -8;       // kind 0, 4 or unknown: nothing sent
  static constexpr int kFailed = kProxyFailed;  // the handshake failed
  static constexpr int kUnauthorized = -14;  // HTTP status line "Unauthorized"
};
static_assert(ProxyResult::kFailed == -9);

// The 591-byte proxy entry of the connect information, kept as its bytes and
// read by offset (little-endian integers).
struct ProxyEntry {
  static constexpr std::size_t kSize = 591;
  static constexpr std::size_t kHostOffset = 0, kHostSize = 64;
  static constexpr std::size_t kPortOffset = 64;
  static constexpr std::size_t kAuthOffset = 68;
  static constexpr std::size_t kUserLenOffset = 69;
  static constexpr std::size_t kUserOffset = 73, kUserSize = 255;
  static constexpr std::size_t kPwdLenOffset = 328;
  static constexpr std::size_t kPwdOffset = 332, kPwdSize = 255;
  static constexpr std::size_t kTypeOffset = 587;

  uint8_t bytes[kSize];

  // Text fields are NUL-terminated within their size; a field that fills its
  // size without a NUL is taken whole.
  std::size_t HostLength() const { return TextLength(kHostOffset, kHostSize); }
  const char* Host() const { return reinterpret_cast<const char*>(bytes + kHostOffset); }
  int32_t Port() const { return Int(kPortOffset); }
  bool Authenticate() const { return bytes[kAuthOffset] != 0; }
  int32_t UserLength() const { return Int(kUserLenOffset); }
  const char* User() const { return reinterpret_cast<const char*>(bytes + kUserOffset); }
  std::size_t UserTextLength() const { return TextLength(kUserOffset, kUserSize); }
  int32_t PasswordLength() const { return Int(kPwdLenOffset); }
  const char* Password() const { return reinterpret_cast<const char*>(bytes + kPwdOffset); }
  std::size_t PasswordTextLength() const { return TextLength(kPwdOffset, kPwdSize); }
  int32_t Type() const { return Int(kTypeOffset); }

  int32_t Int(std::size_t off) const { return static_cast<int32_t>(plat::load_le32(bytes + off)); }
  std::size_t TextLength(std::size_t off, std::size_t size) const {
    const void* nul = std::memchr(bytes + off, 0, size);
    return nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (bytes + off)) : size;
  }
};
static_assert(sizeof(ProxyEntry) == 591, "ProxyEntry is 591 bytes packed");

class CYzProxySock : public CYZSocket {
 public:
  CYzProxySock();
  ~CYzProxySock() override;

  // Copies the 591 bytes at entry and stores kind; 1, or 0 for a missing
  // entry (nothing changes).
  int SetProxy(const void* entry, int kind);
  // Kind 0 and a zeroed entry.
  void ClearProxy();
  int GetProxyKind() const { return proxy_kind_; }
  const ProxyEntry& GetProxyEntry() const { return proxy_; }

  // Runs the handshake of the stored kind over the connected socket.  The
  // second port is used by the gateway proxy only.  A ProxyResult: kOk when
  // the tunnel is open.  The time-out bounds each reply.
  int ProxyHandshake(const char* host, uint16_t port, uint16_t port2, int timeoutMs);

  int Socks4Proxy(const char* host, uint16_t port, int timeoutMs);
  int Socks5Proxy(const char* host, uint16_t port, int timeoutMs);
  int HttpConnectProxy(const char* host, uint16_t port, int timeoutMs);
  int GatewayProxy(const char* host, uint16_t port, uint16_t port2, int timeoutMs);

  // Tests an HTTP reply: kOk for a 2xx status, kUnauthorized for a status
  // line holding "Unauthorized", kFailed otherwise.
  static int CheckHttpReply(const char* text, int len);

 protected:
  int32_t proxy_kind_;
  ProxyEntry proxy_;

 private:
  // Reads exactly len reply bytes within timeoutMs; false on time-out, a
  // closed connection or an error.
  bool ReadReply(uint8_t* buf, int len, int timeoutMs);
  bool SendAll(const void* data, int len);
};

}  // namespace yz::comm
