// CYZSocket: the hub's TCP client socket.
//
// It owns one stream socket, resolves a host text to an IPv4 or IPv6
// address, connects without blocking under a time-out, waits for readiness in
// slices of 150 ms and sends and receives in loops that ride out "would
// block".  Failures are results, never exceptions; they are written to the
// YZTradeMng log.
//
// Threading: one thread uses a socket at a time, except that another thread
// may Close() the socket while a thread waits in Select(); the waiter notices
// at the next slice (at most 150 ms later) and returns kNoSocket.
//
// The handle is only ever closed through plat::closesocket (Close and the
// destructor): the platform keeps per-socket state keyed by handle (a pending
// or failed connect, local shutdowns) and drops it there; a handle closed any
// other way would leave that state to the next socket given the same number.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <yz/platform/socket.h>

#include "yz/comm/result.h"

namespace yz::comm {

// Result bits of CYZSocket::Select.
inline constexpr int SelectReadable = 0x01;
inline constexpr int SelectWritable = 0x10;
inline constexpr int SelectException = 0x100;
// Result of Select and SetBlocking when there is no socket (for Select the
// exception bit alone).
inline constexpr int kNoSocket = 256;
inline constexpr int kSelectNoSocket = kNoSocket;

// Wait kinds of CYZSocket::Select.
inline constexpr int kWaitReadable = 1;
inline constexpr int kWaitWritable = 2;
inline constexpr int kWaitReadOrWrite = 4;
// Any other kind waits for readable, writable or exception.

// Address families as Winsock numbers them; the address storage holds these.
inline constexpr uint16_t kFamilyInet = plat::af_inet;
inline constexpr uint16_t kFamilyInet6 = plat::af_inet6;

// Length of the address storage.
inline constexpr int kAddressStorageSize = sizeof(plat::sockaddr_storage);

// Fills out (outLen bytes) with the first IPv4 or IPv6 address of host in the
// Winsock socket-address layout: family (16-bit little-endian, 2 or 23), port
// (network order), then for IPv4 the 4 address bytes (16 bytes in all), for
// IPv6 the flow information (0), 16 address bytes and scope id (0) (28 bytes
// in all).  Returns 0; kGeneral for an empty host, an entry that does not
// fit outLen or a list without such entries; or the resolver's own error
// code.
int ResolveAddress(const char* host, uint16_t port, void* out, int outLen);

class CYZSocket {
 public:
  CYZSocket();
  virtual ~CYZSocket();
  CYZSocket(const CYZSocket&) = delete;
  CYZSocket& operator=(const CYZSocket&) = delete;

  // Creates the socket for host (keeping the existing one when host is the
  // same text, compared without regard to case).  0 ready, kGeneral failure.
  int Create(const char* host);
  // Connects to host:port.  timeoutMs > 0 waits for the connection (0, or
  // kTimeOut on time-out or a refused connect); timeoutMs <= 0 returns 0
  // while the connection is still being made.  kBadArgument for an empty
  // host, kConnectFailed when the socket cannot be made or the connect fails
  // at once.  The blocking mode the socket had before the call is restored.
  int Connect(const char* host, uint16_t port, int timeoutMs);
  // Waits up to timeoutMs (in 150 ms slices; <= 0 polls once) for the
  // readiness of the wait kind.  Returns the result bits, 0 on time-out, or
  // kNoSocket when there is no socket or it was closed meanwhile.
  int Select(int kind, int timeoutMs);
  // Sends all len bytes, in either blocking mode: returns len, kGeneral when
  // no byte could go out for ten seconds (the last error is then
  // WSAETIMEDOUT), or the negated Winsock error.  A partial write is never
  // reported as success.
  int Send(const void* data, int len);
  // Reads into buf.  waitAll 0: returns after the first chunk; otherwise
  // reads until cap bytes arrived.  After ten seconds without a byte it
  // returns the bytes read so far (possibly 0) with WSAETIMEDOUT as the last
  // error.  A closed connection or another error returns the negated Winsock
  // error (0 when none is pending); bytes already read are then not reported.
  int Recv(void* buf, int cap, uint8_t waitAll);
  // Closes the socket; 0.
  int Close();
  // 0 blocking, 1 non-blocking.  0, kBlockingMode failure, kNoSocket.
  int SetBlocking(int mode);
  int GetBlocking() const { return blocking_; }
  // Writes the local address of the socket as text into buf (NUL-terminated
  // within len); the buffer is left as it was when there is no socket.
  void GetLocalAddress(char* buf, int len);

  plat::SOCKET GetHandle() const { return socket_.load(std::memory_order_acquire); }
  int GetState() const { return state_; }
  const std::string& GetHost() const { return host_; }
  // The address storage: family, port (network order), address.
  const plat::sockaddr_storage& GetAddress() const { return address_; }

  // How long Send and Recv ride out "would block" without progress (ten
  // seconds); tests shorten it.  On a blocking socket it is also the OS send
  // time-out, so that no write on the handle waits longer for a peer that
  // does not read.
  void SetStallLimit(uint32_t ms) {
    stall_limit_ms_ = ms;
    BoundBlockingSends();
  }
  uint32_t GetStallLimit() const { return stall_limit_ms_; }

 protected:
  int32_t state_;     // -1 no socket, 1 created
  int32_t blocking_;  // last mode applied by SetBlocking
  // Read afresh before every Select slice: another thread may close it.
  std::atomic<plat::SOCKET> socket_;
  plat::sockaddr_storage address_;
  std::string host_;
  uint32_t stall_limit_ms_;

 private:
  // Sets the OS send time-out of the socket to the stall limit.
  void BoundBlockingSends();
};

}  // namespace yz::comm
