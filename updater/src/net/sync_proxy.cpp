// The six proxy handshakes of the update-server connection.
#include <cstring>
#include <string>
#include <vector>

#include "yz/platform/bytes.h"
#include "yz/platform/time.h"
#include "yz/upd/checksum.h"
#include "yz/upd/sync_net.h"

namespace yz::upd {
namespace {

namespace P = proxy_result;
using Leg = UpdateProxyConfig;

// The most reply bytes read from an HTTP proxy before its answer is treated as a refusal.
constexpr std::size_t kHttpReplyLimit = 8192;

// Overwrites only the bytes within size(), so a credential is fully wiped only if its string never
// reallocated.
void Wipe(std::string& text) noexcept {
  if (!text.empty()) plat::SecureWipe(text.data(), text.size());
  text.clear();
}

// The length of a text field, or -1 when it has no zero within its room.
int TextLength(const char* text, std::size_t room) noexcept {
  // For example, "abc" followed by a zero with room 256 gives 3, while 256 bytes with no zero give
  // -1.
  const void* end = std::memchr(text, 0, room);
  return end ? static_cast<int>(static_cast<const char*>(end) - text) : -1;
}

// A credential by its length field: the length, or -1 when the field says
// more than it can hold.
int CredentialLength(std::int32_t length) noexcept {
  // A length of 0 passes through as 0, which callers treat as a missing credential.
  return length < 0 || length > static_cast<std::int32_t>(Leg::kTextSize) ? -1 : length;
}

}  // namespace

// Reads exactly n bytes and returns 1, or returns P::kNetError on a timeout, close or error.
// kHandshakeTimeoutMs bounds the whole read rather than each recv, because each wait gets only the
// time that is left. It runs inside Connect's Call and has no guard of its own.
int YZSyncNet::ReadReply(std::uint8_t* out, std::size_t n) {
  const plat::SOCKET s = socket_.load();
  const std::uint64_t start = plat::real_tick_count64();
  std::size_t got = 0;
  while (got < n) {
    const std::uint64_t spent = plat::real_tick_count64() - start;
    if (spent >= static_cast<std::uint64_t>(kHandshakeTimeoutMs)) return P::kNetError;
    if (WaitSliced(s, false, static_cast<std::uint32_t>(kHandshakeTimeoutMs - spent), nullptr) != 1)
      return P::kNetError;
    const int r = plat::recv(s, out + got, static_cast<int>(n - got), 0);
    if (r <= 0) return P::kNetError;
    got += static_cast<std::size_t>(r);
  }
  return 1;
}

// SOCKS4 carries only an IPv4 address, so the target is resolved here and the first IPv4 result is
// used.
int YZSyncNet::Socks4Proxy(const char* host, std::uint16_t port) {
  if (!host || !*host) return FailHandshake(P::kResolve);
  std::vector<plat::AddrInfo> list;
  if (plat::getaddrinfo(host, port, nullptr, &list) != 0) return FailHandshake(P::kResolve);
  bool any = false;
  std::uint32_t address = 0;  // network order; 0.0.0.0 when only IPv6 results exist
  for (const plat::AddrInfo& a : list) {
    if (a.family == plat::af_inet) {
      address = reinterpret_cast<const plat::sockaddr_in*>(&a.addr)->sin_addr.s_addr;
      any = true;
      break;
    }
    if (a.family == plat::af_inet6) any = true;
  }
  if (!any) return FailHandshake(P::kResolve);
  // Request layout: version 4, command 1 (connect), port in big-endian order, the IPv4 address,
  // and a zero byte that ends an empty user id.
  std::uint8_t request[9] = {0x04, 0x01};
  plat::store_be16(request + 2, port);
  std::memcpy(request + 4, &address, 4);
  if (SendAll(request, sizeof request, 2) != static_cast<int>(sizeof request)) return FailHandshake(P::kResolve);
  std::uint8_t reply[8];
  if (ReadReply(reply, sizeof reply) != 1) return FailHandshake(P::kNetError);
  // A SOCKS4 reply grants the request with 0x5A in its second byte.
  if (reply[0] != 0 || reply[1] != 0x5A) return FailHandshake(P::kRefused);
  return 1;
}

int YZSyncNet::Socks4aProxy(const char* host, std::uint16_t port) {
  const int length = host ? TextLength(host, 256) : -1;
  if (length < 1) return FailHandshake(P::kResolve);
  std::uint8_t request[10 + 256] = {0x04, 0x01};
  plat::store_be16(request + 2, port);
  request[7] = 0x01;  // 0.0.0.1: the host name follows
  // Byte 8 stays zero as the empty user id, and the host is copied with its terminator. For host
  // "a.b" this gives 8 + 1 + 3 + 1 = 13 bytes, which matches 10 + length.
  std::memcpy(request + 9, host, static_cast<std::size_t>(length) + 1);
  const int size = 10 + length;
  if (SendAll(request, size, 2) != size) return FailHandshake(P::kResolve);
  std::uint8_t reply[8];
  if (ReadReply(reply, sizeof reply) != 1) return FailHandshake(P::kNetError);
  if (reply[0] != 0 || reply[1] != 0x5A) return FailHandshake(P::kRefused);
  return 1;
}

int YZSyncNet::Socks5Proxy(const char* host, std::uint16_t port) {
  const int hostLength = host ? TextLength(host, 256) : -1;
  if (hostLength < 1) return FailHandshake(P::kNetError);
  const bool auth = proxy_.authenticate();
  // The greeting offers username/password (method 2) as well as no authentication when credentials
  // are configured, and otherwise no authentication only.
  static const std::uint8_t kWithAuth[] = {0x05, 0x02, 0x02, 0x00};
  static const std::uint8_t kWithout[] = {0x05, 0x01, 0x00};
  const int greetingSize = auth ? 4 : 3;
  if (SendAll(auth ? kWithAuth : kWithout, greetingSize, 2) != greetingSize) return FailHandshake(P::kNetError);
  // Large enough for the longest connect reply: 5 bytes read first, then up to 255 more name bytes
  // and the 2 port bytes.
  std::uint8_t reply[4 + 256 + 2];
  if (ReadReply(reply, 2) != 1 || reply[0] != 0x05) return FailHandshake(P::kSocks5Greeting);
  if (reply[1] == 0xFF) return FailHandshake(P::kSocks5Auth);  // no acceptable method
  // The proxy chose username/password. The sub-request is version 1, then a length byte and the
  // user, then a length byte and the password.
  if (reply[1] == 0x02) {
    const int userLength = CredentialLength(proxy_.userLength());
    const int passwordLength = CredentialLength(proxy_.passwordLength());
    if (userLength == 0 || passwordLength == 0) return FailHandshake(P::kNoCredentials);
    if (userLength < 0 || passwordLength < 0) return FailHandshake(P::kNetError);
    std::uint8_t request[3 + 2 * 255];
    std::size_t at = 0;
    request[at++] = 0x01;
    request[at++] = static_cast<std::uint8_t>(userLength);
    std::memcpy(request + at, proxy_.user(), static_cast<std::size_t>(userLength));
    at += static_cast<std::size_t>(userLength);
    request[at++] = static_cast<std::uint8_t>(passwordLength);
    std::memcpy(request + at, proxy_.password(), static_cast<std::size_t>(passwordLength));
    at += static_cast<std::size_t>(passwordLength);
    const int sent = SendAll(request, static_cast<int>(at), 2);
    // Wiped before the send result is checked, so no exit path leaves the credential in the
    // buffer.
    plat::SecureWipe(request, sizeof request);
    if (sent != static_cast<int>(at)) return FailHandshake(P::kNetError);
    if (ReadReply(reply, 2) != 1) return FailHandshake(P::kSocks5Auth);
    if (reply[0] != 0x01 || reply[1] != 0x00) return FailHandshake(P::kSocks5Auth);
  }
  // Connect request: version 5, CONNECT, a reserved zero byte, address type 3 (a domain name), the
  // name's length byte, the name, and the port in big-endian order.
  std::uint8_t request[7 + 255];
  request[0] = 0x05;
  request[1] = 0x01;
  request[2] = 0x00;
  request[3] = 0x03;
  // The name's length must fit in one byte.
  if (hostLength > 255) return FailHandshake(P::kNetError);
  request[4] = static_cast<std::uint8_t>(hostLength);
  std::memcpy(request + 5, host, static_cast<std::size_t>(hostLength));
  plat::store_be16(request + 5 + hostLength, port);
  const int size = 7 + hostLength;
  if (SendAll(request, size, 2) != size) return FailHandshake(P::kNetError);
  // The whole reply, so no byte of it is left to be read as update data.
  if (ReadReply(reply, 5) != 1) return FailHandshake(P::kNetError);
  std::size_t rest;
  // reply[4] is already the first address byte. An IPv4 reply needs 3 more bytes plus the 2-byte
  // port, an IPv6 reply 15 + 2, and a name reply uses reply[4] as the name's length. For example,
  // an IPv4 reply is 10 bytes in all.
  switch (reply[3]) {
    case 0x01: rest = 4 - 1 + 2; break;
    case 0x04: rest = 16 - 1 + 2; break;
    case 0x03: rest = static_cast<std::size_t>(reply[4]) + 2; break;
    // An unknown address type counts as a refusal when the status fields already say no, and as a
    // protocol error otherwise.
    default: return FailHandshake(reply[0] != 0x05 || reply[1] != 0x00 ? P::kRefused : P::kNetError);
  }
  if (ReadReply(reply + 5, rest) != 1) return FailHandshake(P::kNetError);
  if (reply[0] != 0x05 || reply[1] != 0x00) return FailHandshake(P::kRefused);
  return 1;
}

int YZSyncNet::HttpConnectProxy(const char* host, std::uint16_t port) {
  const bool auth = proxy_.authenticate();
  const int userLength = CredentialLength(proxy_.userLength());
  const int passwordLength = CredentialLength(proxy_.passwordLength());
  // Credentials are checked only when authentication is configured: an empty field means missing,
  // an oversized one means an error.
  if (auth && (userLength == 0 || passwordLength == 0)) return FailHandshake(P::kNoCredentials);
  if (auth && (userLength < 0 || passwordLength < 0)) return FailHandshake(P::kNetError);
  // The host goes into the request line and a header: a blank or control
  // character would let it add lines of its own.
  const int hostLength = host ? TextLength(host, 256) : -1;
  if (hostLength < 1) return FailHandshake(P::kNetError);
  for (int i = 0; i < hostLength; ++i) {
    const auto c = static_cast<unsigned char>(host[i]);
    if (c <= 0x20 || c == 0x7F) return FailHandshake(P::kNetError);
  }
  // For example, host "h" and port 443 give "h:443", used in both the request line and the Host
  // header.
  const std::string target = std::string(host, static_cast<std::size_t>(hostLength)) + ":" + std::to_string(port);
  // The credential is only ever appended to buffers of their final size and
  // wiped: a string that grows, and every temporary of an expression,
  // would free a copy of it unwiped.
  std::string encoded;
  if (auth) {
    std::string credential;
    credential.reserve(static_cast<std::size_t>(userLength) + 1 + static_cast<std::size_t>(passwordLength));
    credential.append(proxy_.user(), static_cast<std::size_t>(userLength));
    credential += ':';
    credential.append(proxy_.password(), static_cast<std::size_t>(passwordLength));
    // Basic authentication sends "user:password" in Base64.
    encoded = CBase64Coding().Encode(credential);
    Wipe(credential);
  }
  std::string request;
  // The fixed text is 58 bytes at most, so reserving 64 plus the variable parts keeps request from
  // reallocating, and so from leaving unwiped copies.
  request.reserve(2 * target.size() + encoded.size() + 64);
  request += "CONNECT ";
  request += target;
  request += " HTTP/1.1\r\nHost: ";
  request += target;
  request += "\r\n";
  if (auth) {
    // Only the proxy is meant to see the credential: no Authorization
    // header, which the proxy would pass on to the update server.
    request += "Proxy-Authorization: Basic ";
    request += encoded;
    request += "\r\n";
    Wipe(encoded);
  }
  request += "\r\n";
  const int size = static_cast<int>(request.size());
  const int sent = SendAll(request.data(), size, 2);
  // Wiped whatever the send result is.
  Wipe(request);
  if (sent != size) return FailHandshake(P::kNetError);

  static const char kPrefix[] = "HTTP/";
  std::string text;
  text.reserve(256);
  bool lineChecked = false;
  // Reads one byte at a time, so nothing past the header's blank line, which is already tunnel
  // data, gets consumed.
  while (true) {
    if (text.size() >= kHttpReplyLimit) return FailHandshake(P::kRefused);
    std::uint8_t c;
    if (ReadReply(&c, 1) != 1) return FailHandshake(P::kNetError);
    text += static_cast<char>(c);
    const std::size_t n = text.size();
    // The first five bytes must match "HTTP/" as they arrive.
    if (n <= 5 && text.compare(0, n, kPrefix, n) != 0) return FailHandshake(P::kRefused);
    if (!lineChecked) {
      const std::size_t end = text.find("\r\n");
      if (end != std::string::npos) {
        const std::size_t blank = text.find(' ');
        // The first space in the status line must come before its end and be followed by '2', so
        // "HTTP/1.1 200 OK" passes and "HTTP/1.1 407 ..." is refused.
        if (blank == std::string::npos || blank > end || blank + 1 >= n || text[blank + 1] != '2')
          return FailHandshake(P::kRefused);
        lineChecked = true;
      }
    }
    // The reply ends at the blank line that closes the headers.
    if (lineChecked && n > 4 && text.compare(n - 4, 4, "\r\n\r\n") == 0) return 1;
  }
}

int YZSyncNet::TunnelProxy(const char* host, std::uint16_t port) {
  const int hostLength = host ? TextLength(host, 64) : -1;  // 63 and the terminator
  if (hostLength < 1) return FailHandshake(P::kNetError);
  // Two fixed-size exchanges; each reply is 12 bytes, and a zero byte 10 means success.
  std::uint8_t check[14] = {};
  plat::store_le16(check, 0x0223);
  check[6] = 0;  // UC_CHECK
  plat::store_le16(check + 7, 4);
  if (SendAll(check, sizeof check, 2) != static_cast<int>(sizeof check)) return FailHandshake(P::kNetError);
  std::uint8_t reply[12];
  if (ReadReply(reply, sizeof reply) != 1) return FailHandshake(P::kNetError);
  if (reply[10] != 0) return FailHandshake(P::kNetError);
  std::uint8_t connect[77] = {};
  plat::store_le16(connect, 0x0223);
  connect[6] = 7;  // UC_CONNECT, name form
  plat::store_le16(connect + 7, 67);
  // The host goes into the zeroed 64-byte field from offset 10 to 73, which keeps a terminator
  // after at most 63 characters; the big-endian port follows at 74.
  std::memcpy(connect + 10, host, static_cast<std::size_t>(hostLength));
  plat::store_be16(connect + 74, port);
  if (SendAll(connect, sizeof connect, 2) != static_cast<int>(sizeof connect)) return FailHandshake(P::kNetError);
  if (ReadReply(reply, sizeof reply) != 1) return FailHandshake(P::kNetError);
  if (reply[10] != 0) return FailHandshake(P::kNetError);
  return 1;
}

int YZSyncNet::GatewayProxy(const char* host, std::uint16_t port) {
  constexpr std::size_t g = Leg::kGateway;
  const int hostLength = host ? TextLength(host, 256) : -1;
  if (hostLength < 1) return FailHandshake(P::kNetError);
  // Every field sits at a fixed offset in a zero-filled request. User and password take 64 bytes
  // each from 17 and 81, so at most 63 characters leaves a terminator. The gateway address starts
  // at 145, its port at 401, the target host at 403 (up to 255 characters), and the target port,
  // little-endian, at 659.
  std::uint8_t request[662] = {};
  std::memcpy(request, "YZFS", 4);
  plat::store_le16(request + 4, 655);
  request[6] = 1;
  std::memcpy(request + 7, "KWGTLINK", 8);
  request[15] = proxy_.type(g);
  request[16] = proxy_.authenticate(g) ? 1 : 0;
  if (proxy_.authenticate(g)) {
    const int userLength = CredentialLength(proxy_.userLength(g));
    const int passwordLength = CredentialLength(proxy_.passwordLength(g));
    if (userLength < 0 || passwordLength < 0 || userLength > 63 || passwordLength > 63)
      return FailHandshake(P::kNetError);
    std::memcpy(request + 17, proxy_.user(g), static_cast<std::size_t>(userLength));
    std::memcpy(request + 81, proxy_.password(g), static_cast<std::size_t>(passwordLength));
  }
  const int addressLength = TextLength(proxy_.address(g), Leg::kAddressSize);
  if (addressLength < 0) return FailHandshake(P::kNetError);
  std::memcpy(request + 145, proxy_.address(g), static_cast<std::size_t>(addressLength));
  plat::store_le16(request + 401, static_cast<std::uint16_t>(proxy_.port(g)));
  std::memcpy(request + 403, host, static_cast<std::size_t>(hostLength));
  plat::store_le16(request + 659, port);
  request[661] = 0x21;
  const int sent = SendAll(request, sizeof request, 2);
  // The request holds the gateway credentials, so it is wiped before the send result is checked.
  plat::SecureWipe(request, sizeof request);
  if (sent != static_cast<int>(sizeof request)) return FailHandshake(P::kNetError);
  std::uint8_t reply[9];
  if (ReadReply(reply, sizeof reply) != 1) return FailHandshake(P::kNetError);
  // The 9-byte reply accepts the connection with a zero at byte 7.
  if (reply[7] != 0) return FailHandshake(P::kRefused);
  return 1;
}

}  // namespace yz::upd
