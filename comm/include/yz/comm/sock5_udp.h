// CSock5Udp: UDP datagrams through a SOCKS5 relay (RFC 1928 UDP ASSOCIATE,
// with the user/password method of RFC 1929).
//
// It owns only the TCP control connection, which keeps the association alive
// at the proxy; the caller owns the UDP socket.  Associate offers both "no
// authentication" and user/password and learns the relay address; SendTo
// wraps a datagram in the 10-byte SOCKS UDP header; RecvFrom unwraps one.
//
// Every proxy reply is read until it is complete and checked for length
// before it is read; the control connection's connect and each of its
// receives are bounded by the wait limit (10 s).  A datagram that does not
// come from the relay, or whose header is short or malformed, is not taken
// (kSock5Ignored).  No credential is logged; the password is wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <yz/platform/socket.h>

namespace yz::comm {

// recvfrom's shape; tests inject results through it.
using DatagramReceiver =
    std::function<int(plat::SOCKET s, void* buf, int len, plat::sockaddr* from, int* fromlen)>;

inline constexpr int kSock5Ignored = -2;       // a datagram that is not the relay's or is malformed
inline constexpr int kSock5MaxData = 8182;     // largest payload SendTo wraps
inline constexpr int kSock5MaxDatagram = 8192; // largest datagram RecvFrom reads
inline constexpr int kSock5UdpHeader = 10;     // reserved, fragment, type 1, address, port

// Reply of UDP ASSOCIATE, parsed from the bytes read so far.
struct Socks5Relay {
  std::string host;  // dotted IPv4 text or a host name
  int32_t port = 0;  // host order
  int32_t type = -1; // 1 IPv4, 3 host name
};
// Returns -1 for a refused or malformed reply; otherwise the length the whole
// reply has (at least 4).  When that length is no more than n the reply is
// complete and *out is filled.
int ParseUdpAssociateReply(const uint8_t* p, std::size_t n, Socks5Relay* out);

// The SOCKS UDP header of a received datagram.
struct Socks5UdpSource {
  int32_t type = 0;           // 1 IPv4, 3 host name
  uint8_t address[4] = {};    // type 1: network order
  std::string name;           // type 3
  uint16_t port = 0;          // network order, as received
  std::size_t payload = 0;    // offset of the payload
};
// False when the datagram is too short for its header or of another type.
bool ParseSocksUdpHeader(const uint8_t* p, std::size_t n, Socks5UdpSource* out);

class CSock5Udp {
 public:
  CSock5Udp();
  virtual ~CSock5Udp();
  CSock5Udp(const CSock5Udp&) = delete;
  CSock5Udp& operator=(const CSock5Udp&) = delete;

  // Texts of at most 256 characters are kept (longer ones are cut there, and
  // a name or password over 255 makes the sub-negotiation fail).
  void SetUser(const char* user, std::size_t len);
  void SetPassword(const char* password, std::size_t len);

  // Opens the control connection to the proxy and the association for the
  // local UDP address (IPv4, network order fields).  0, or -1 on any failure
  // (the control connection is then closed).
  int Associate(const char* proxyHost, int proxyPort, const plat::sockaddr_in& local);
  // Sends data (at most kSock5MaxData bytes) to target through the relay,
  // resolving the relay afresh.  sendto's result, or -1.
  int SendTo(plat::SOCKET s, const void* data, int len, const plat::sockaddr_in& target);
  // Receives one datagram; the payload length (at most cap is copied), -1 on
  // a receive failure (the last error says which), kSock5Ignored for a
  // datagram that is not taken.  from gets the header's source (IPv4).
  int RecvFrom(plat::SOCKET s, void* buf, int cap, plat::sockaddr_in* from);

  bool Associated() const { return control_ != plat::INVALID_SOCKET; }
  const char* RelayHost() const { return relayHost_; }
  int32_t RelayPort() const { return relayPort_; }
  int32_t RelayType() const { return relayType_; }

  // Bound of the control connection's connect and receives (10 s); tests shorten it.
  void SetWaitLimit(int ms) { waitLimitMs_ = ms; }
  void SetReceiver(DatagramReceiver receiver) { receiver_ = std::move(receiver); }

 private:
  int Fail();
  bool SendAll(const void* data, int len);
  bool ReadExactly(uint8_t* buf, int len);
  bool ResolveRelay(plat::sockaddr_in* out);

  char user_[257];
  char password_[257];
  char relayHost_[1026];
  int32_t relayPort_;
  int32_t relayType_;
  plat::SOCKET control_;

  int waitLimitMs_ = 10000;
  // The relay address of the last SendTo, which answers must come from.
  plat::sockaddr_in relayAddr_{};
  bool relayKnown_ = false;
  DatagramReceiver receiver_;
};

}  // namespace yz::comm
