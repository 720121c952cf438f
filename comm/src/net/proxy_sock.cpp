#include "yz/comm/proxy_sock.h"

#include <YZTradeMng.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <yz/base/base64.h>
#include <yz/platform/bytes.h>
#include <yz/platform/time.h>

namespace yz::comm {

namespace {

struct WipeOnExit {
  std::string& s;
  ~WipeOnExit() {
    if (!s.empty()) plat::SecureWipe(s.data(), s.size());
  }
};

// Milliseconds left of a time-out that started at `start`; 0 once it passed.
// A time-out of 0 or less stays a single poll.
int Remaining(int timeoutMs, uint32_t start) {
  if (timeoutMs <= 0) return 0;
  uint32_t spent = plat::ticks_since(start);
  return spent >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
}

}  // namespace

CYzProxySock::CYzProxySock() : proxy_kind_(kProxyNone) { std::memset(&proxy_, 0, sizeof proxy_); }

CYzProxySock::~CYzProxySock() { plat::SecureWipe(&proxy_, sizeof proxy_); }

int CYzProxySock::SetProxy(const void* entry, int kind) {
  if (!entry) return 0;
  std::memcpy(proxy_.bytes, entry, ProxyEntry::kSize);
  proxy_kind_ = kind;
  return 1;
}

void CYzProxySock::ClearProxy() {
  proxy_kind_ = kProxyNone;
  plat::SecureWipe(&proxy_, sizeof proxy_);
}

bool CYzProxySock::SendAll(const void* data, int len) { return Send(data, len) == len; }

bool CYzProxySock::ReadReply(uint8_t* buf, int len, int timeoutMs) {
  const uint32_t start = plat::tick_count();
  int got = 0;
  while (got < len) {
    // A wait that the socket did not answer with "readable" alone (time-out,
    // exception, no socket) ends the handshake.
    if (Select(kWaitReadable, Remaining(timeoutMs, start)) != SelectReadable) return false;
    int n = Recv(buf + got, len - got, 0);
    if (n <= 0) return false;
    got += n;
    if (got < len && timeoutMs > 0 && Remaining(timeoutMs, start) == 0) return false;
  }
  return true;
}

int CYzProxySock::ProxyHandshake(const char* host, uint16_t port, uint16_t port2, int timeoutMs) {
  switch (proxy_kind_) {
    case kProxySocks4:
      return Socks4Proxy(host, port, timeoutMs);
    case kProxySocks5:
      return Socks5Proxy(host, port, timeoutMs);
    case kProxyHttp:
      return HttpConnectProxy(host, port, timeoutMs);
    case kProxyGateway:
      return GatewayProxy(host, port, port2, timeoutMs);
    default:
      return ProxyResult::kBadKind;
  }
}

int CYzProxySock::Socks4Proxy(const char* host, uint16_t port, int timeoutMs) {
  uint8_t addr[kAddressStorageSize] = {};
  if (ResolveAddress(host, port, addr, sizeof addr) != 0) return ProxyResult::kBadTarget;
  if (plat::load_le16(addr) != kFamilyInet) {
    LogError("SOCK4代理暂只支持IPv4");
    return ProxyResult::kFailed;
  }
  // Version 4, CONNECT, port and address (both already in network order in
  // the socket address), empty user id.
  const uint8_t request[9] = {0x04, 0x01, addr[2], addr[3], addr[4], addr[5], addr[6], addr[7], 0x00};
  if (!SendAll(request, sizeof request)) return ProxyResult::kFailed;
  uint8_t reply[8];
  if (!ReadReply(reply, sizeof reply, timeoutMs)) return ProxyResult::kFailed;
  return reply[1] == 0x5A ? ProxyResult::kOk : ProxyResult::kFailed;
}

int CYzProxySock::Socks5Proxy(const char* host, uint16_t port, int timeoutMs) {
  uint8_t addr[kAddressStorageSize] = {};
  if (ResolveAddress(host, port, addr, sizeof addr) != 0) return ProxyResult::kBadTarget;
  if (plat::load_le16(addr) != kFamilyInet) {
    LogError("SOCK5代理暂只支持IPv4");
    return ProxyResult::kFailed;
  }
  const bool auth = proxy_.Authenticate();
  const uint8_t greeting[3] = {0x05, 0x01, static_cast<uint8_t>(auth ? 0x02 : 0x00)};
  if (!SendAll(greeting, sizeof greeting)) return ProxyResult::kFailed;
  uint8_t method[2];
  if (!ReadReply(method, sizeof method, timeoutMs) || method[0] != 0x05) return ProxyResult::kFailed;
  if (method[1] == 0x02) {
    // The proxy picked user/password: sent whenever it does, with empty
    // fields when the entry asks for no authentication.
    auto clamp = [](int32_t n) { return static_cast<std::size_t>(std::clamp<int32_t>(n, 0, 255)); };
    const std::size_t ulen = auth ? clamp(proxy_.UserLength()) : 0;
    const std::size_t plen = auth ? clamp(proxy_.PasswordLength()) : 0;
    uint8_t sub[3 + 255 + 255];
    std::size_t n = 0;
    sub[n++] = 0x01;
    sub[n++] = static_cast<uint8_t>(ulen);
    std::memcpy(sub + n, proxy_.User(), ulen);
    n += ulen;
    sub[n++] = static_cast<uint8_t>(plen);
    std::memcpy(sub + n, proxy_.Password(), plen);
    n += plen;
    const bool sent = SendAll(sub, static_cast<int>(n));
    plat::SecureWipe(sub, n);
    if (!sent) return ProxyResult::kFailed;
    uint8_t status[2];
    if (!ReadReply(status, sizeof status, timeoutMs) || status[0] != 0x01 || status[1] != 0x00)
      return ProxyResult::kFailed;
  } else if (method[1] != 0x00) {
    return ProxyResult::kFailed;
  }
  const uint8_t connect[10] = {0x05, 0x01, 0x00, 0x01, addr[4], addr[5], addr[6], addr[7], addr[2], addr[3]};
  if (!SendAll(connect, sizeof connect)) return ProxyResult::kFailed;
  // Only an IPv4 bound address is accepted, so the reply is 10 bytes.
  uint8_t reply[10];
  if (!ReadReply(reply, 4, timeoutMs)) return ProxyResult::kFailed;
  if (reply[0] != 0x05 || reply[1] != 0x00 || reply[3] != 0x01) return ProxyResult::kFailed;
  if (!ReadReply(reply + 4, 6, timeoutMs)) return ProxyResult::kFailed;
  return ProxyResult::kOk;
}

int CYzProxySock::HttpConnectProxy(const char* host, uint16_t port, int timeoutMs) {
  if (!host) host = "";
  const unsigned p = port;
  std::string request;
  WipeOnExit wipeRequest{request};
  if (proxy_.Authenticate()) {
    std::string credentials;
    WipeOnExit wipeCredentials{credentials};
    credentials.reserve(proxy_.UserTextLength() + 1 + proxy_.PasswordTextLength());
    credentials.append(proxy_.User(), proxy_.UserTextLength());
    credentials += ':';
    credentials.append(proxy_.Password(), proxy_.PasswordTextLength());
    std::string encoded(Base64EncodedLength(static_cast<int>(credentials.size())), '\0');
    WipeOnExit wipeEncoded{encoded};
    encoded.resize(Base64Encode(credentials.data(), static_cast<int>(credentials.size()), encoded.data()));
    // The pack encoder ends whole 72-character lines with CR LF, which a
    // header value must not carry.
    while (!encoded.empty() && (encoded.back() == '\r' || encoded.back() == '\n')) encoded.pop_back();
    // The credentials go to the proxy only: an Authorization header would be
    // passed on to the target.
    request.reserve(96 + 2 * std::strlen(host) + encoded.size());
    request += "CONNECT ";
    request += host;
    request += ':' + std::to_string(p) + " HTTP/1.1\r\nHost: ";
    request += host;
    request += ':' + std::to_string(p) + "\r\nProxy-Authorization: Basic ";
    request += encoded;
    request += "\r\n\r\n";
  } else {
    request = "CONNECT ";
    request += host;
    request += ':' + std::to_string(p) + " HTTP/1.1\r\nHost: ";
    request += host;
    request += ':' + std::to_string(p) + "\r\n\r\n";
  }
  if (!SendAll(request.data(), static_cast<int>(request.size()))) return ProxyResult::kFailed;

  // Read the reply header up to its blank line and not a byte further: the
  // tunnel's data may follow at once.  As long as the text read so far ends
  // in k bytes of "\r\n\r\n", at least 4 - k more belong to the header.
  char reply[1024];
  int got = 0;
  bool complete = false;
  const uint32_t start = plat::tick_count();
  while (got < 1023) {
    int matched = 0;
    for (int k = std::min(got, 3); k > 0; --k) {
      if (std::memcmp(reply + got - k, "\r\n\r\n", k) == 0) {
        matched = k;
        break;
      }
    }
    int want = std::min(4 - matched, 1023 - got);
    if (Select(kWaitReadable, Remaining(timeoutMs, start)) != SelectReadable) break;
    int n = Recv(reply + got, want, 0);
    if (n <= 0) break;
    got += n;
    if (got >= 4 && std::memcmp(reply + got - 4, "\r\n\r\n", 4) == 0) {
      complete = true;
      break;
    }
    if (timeoutMs > 0 && Remaining(timeoutMs, start) == 0) break;
  }
  reply[got] = '\0';
  if (got == 0) return ProxyResult::kFailed;
  int result = CheckHttpReply(reply, got);
  // A success counts only once the whole header is in: the tunnel's bytes
  // follow it.
  if (result == ProxyResult::kOk && !complete) return ProxyResult::kFailed;
  return result;
}

int CYzProxySock::CheckHttpReply(const char* text, int len) {
  if (!text || len <= 0 || len < 7 || std::memcmp(text, "HTTP/1.", 7) != 0) return ProxyResult::kFailed;
  std::string_view all(text, static_cast<std::size_t>(len));
  std::string_view line = all.substr(0, std::min(all.find("\r\n"), std::size_t{100}));
  if (line.size() <= 2) return ProxyResult::kFailed;
  if (line.find("Unauthorized") != std::string_view::npos) return ProxyResult::kUnauthorized;
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return ProxyResult::kFailed;
  int code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return ProxyResult::kFailed;
    code = code * 10 + (line[i] - '0');
  }
  return code >= 200 && code <= 299 ? ProxyResult::kOk : ProxyResult::kFailed;
}

int CYzProxySock::GatewayProxy(const char* host, uint16_t port, uint16_t port2, int timeoutMs) {
  uint8_t request[91] = {};
  std::memcpy(request, "YZFS", 4);
  plat::store_le16(request + 4, 84);  // the bytes after the request kind
  request[6] = port2 != 0 ? 2 : 1;
  request[7] = 4;
  // User and password go out only when the entry asks for authentication;
  // otherwise both fields stay zero.
  if (proxy_.Authenticate()) {
    std::memcpy(request + 8, proxy_.User(), std::min<std::size_t>(proxy_.UserTextLength(), 32));
    std::memcpy(request + 40, proxy_.Password(), std::min<std::size_t>(proxy_.PasswordTextLength(), 16));
  }
  if (host) std::memcpy(request + 56, host, std::min<std::size_t>(std::strlen(host), 32));
  const uint16_t p = port2 != 0 ? port2 : port;
  plat::store_le16(request + 88, p);
  request[90] = 0x21;
  const bool sent = SendAll(request, sizeof request);
  plat::SecureWipe(request + 40, 16);
  if (!sent) return ProxyResult::kFailed;
  uint8_t reply[9];
  if (!ReadReply(reply, sizeof reply, timeoutMs)) return ProxyResult::kFailed;
  return reply[7] == 0 ? ProxyResult::kOk : ProxyResult::kFailed;
}

}  // namespace yz::comm
