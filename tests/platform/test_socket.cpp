// Winsock behaviour of the socket layer over loopback: the same program runs
// natively and under wine, and both must give Winsock's results.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "yz/platform/socket.h"
#include "yz/platform/thread.h"
#include "yz/platform/time.h"
#include "yz_test.h"

namespace plat = yz::plat;
using plat::SOCKET;

namespace YZ_TEST_UNIT {

// Closes a socket at scope end.
class Sock {
 public:
  // Owns one socket handle, with INVALID_SOCKET meaning empty. Copying is deleted so that each
  // handle has one owner that closes it.
  explicit Sock(SOCKET s = plat::INVALID_SOCKET) : s_(s) {}
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;
  ~Sock() { reset(); }
  SOCKET get() const { return s_; }
  // Closes the held handle, if any, before taking the new one; reset() with no argument just
  // closes.
  void reset(SOCKET s = plat::INVALID_SOCKET) {
    if (s_ != plat::INVALID_SOCKET) plat::closesocket(s_);
    s_ = s;
  }
  // Hands the handle to the caller without closing it, for tests that close it themselves and
  // check closesocket's result.
  SOCKET release() {
    SOCKET s = s_;
    s_ = plat::INVALID_SOCKET;
    return s;
  }

 private:
  SOCKET s_;
};

// A socket address with its length, in the form getsockname, accept and recvfrom fill; len decides
// how many bytes count.
struct Addr {
  plat::sockaddr_storage ss{};
  int len = 0;
  plat::sockaddr* sa() { return reinterpret_cast<plat::sockaddr*>(&ss); }
  const plat::sockaddr* sa() const { return reinterpret_cast<const plat::sockaddr*>(&ss); }
  // The port sits at byte offset 2, in network order, in both sockaddr_in and sockaddr_in6, so one
  // read serves either family.
  std::uint16_t port() const {
    std::uint16_t p;
    std::memcpy(&p, reinterpret_cast<const char*>(&ss) + 2, 2);
    return plat::ntohs(p);
  }
  // Two addresses are equal when their lengths match and the first len bytes match; bytes past len
  // are ignored.
  bool operator==(const Addr& o) const {
    return len == o.len && std::memcmp(&ss, &o.ss, static_cast<std::size_t>(len)) == 0;
  }
};

// The loopback address of a family with a port.
Addr loopback(int af, std::uint16_t port) {
  Addr a;
  // Any family other than af_inet is built as IPv6. Port 0 asks the OS to choose a port at bind.
  if (af == plat::af_inet) {
    plat::sockaddr_in in{};
    in.sin_family = plat::af_inet;
    in.sin_port = plat::htons(port);
    // inaddr_loopback is in host order, hence htonl. The IPv6 loopback ::1 is all zero bytes
    // except the last, which is set to 1 below.
    in.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    std::memcpy(&a.ss, &in, sizeof in);
    a.len = sizeof in;
  } else {
    plat::sockaddr_in6 in6{};
    in6.sin6_family = plat::af_inet6;
    in6.sin6_port = plat::htons(port);
    in6.sin6_addr.s6_addr[15] = 1;
    std::memcpy(&a.ss, &in6, sizeof in6);
    a.len = sizeof in6;
  }
  return a;
}

// getsockname takes the length in and out. It starts as the full storage size and comes back as
// the address's real size, 16 for IPv4 and 28 for IPv6.
Addr local_name(SOCKET s) {
  Addr a;
  a.len = sizeof a.ss;
  EXPECT_EQ(plat::getsockname(s, a.sa(), &a.len), 0) << plat::WSAGetLastError();
  return a;
}

// Uses the same in/out length as local_name, for the connected peer's address.
Addr peer_name(SOCKET s) {
  Addr a;
  a.len = sizeof a.ss;
  EXPECT_EQ(plat::getpeername(s, a.sa(), &a.len), 0) << plat::WSAGetLastError();
  return a;
}

void set_nonblocking(SOCKET s, bool on) {
  // Mode 1 makes the socket non-blocking; 0 makes it blocking again.
  std::uint32_t mode = on ? 1 : 0;
  ASSERT_EQ(plat::ioctlsocket(s, plat::fionbio, &mode), 0) << plat::WSAGetLastError();
}

// A select over one socket; returns the result and what each set kept.
struct SelectResult {
  int rc;
  bool read, write, except;
};
// Sets not asked for stay empty and are passed as null, so their flags come back false. The first
// argument is 0, and the timeout is split so that 1500 ms becomes {1 s, 500000 us}.
SelectResult select_one(SOCKET s, bool r, bool w, bool e, int timeout_ms) {
  plat::fd_set rs, ws, es;
  plat::fd_zero(&rs);
  plat::fd_zero(&ws);
  plat::fd_zero(&es);
  if (r) plat::fd_add(s, &rs);
  if (w) plat::fd_add(s, &ws);
  if (e) plat::fd_add(s, &es);
  plat::timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int rc = plat::select(0, r ? &rs : nullptr, w ? &ws : nullptr, e ? &es : nullptr, &tv);
  return {rc, plat::fd_isset(s, &rs), plat::fd_isset(s, &ws), plat::fd_isset(s, &es)};
}

// Elapsed times below are the difference of two readings of this millisecond tick.
std::uint64_t now_ms() { return plat::real_tick_count64(); }

class SocketTest : public ::testing::Test {
 protected:
  // Each test starts the socket layer at version 2.2 and expects cleanup to succeed afterwards.
  void SetUp() override { ASSERT_EQ(plat::WSAStartup(0x0202), 0); }
  void TearDown() override { EXPECT_EQ(plat::WSACleanup(), 0); }

  // A listening TCP socket on loopback, port from the OS; false when the
  // family has no loopback here (IPv6 switched off).
  bool listen_on(int af, Sock& listener, Addr& where) {
    listener.reset(plat::socket(af, plat::sock_stream, plat::ipproto_tcp));
    if (listener.get() == plat::INVALID_SOCKET) return false;
    Addr a = loopback(af, 0);
    // A failed socket or bind, as when IPv6 is switched off, returns false instead of failing the
    // test, so the caller can skip.
    if (plat::bind(listener.get(), a.sa(), a.len) != 0) return false;
    EXPECT_EQ(plat::listen(listener.get(), 8), 0) << plat::WSAGetLastError();
    where = local_name(listener.get());
    // Port 0 was bound, so the address the OS chose is read back and must carry a real port.
    EXPECT_NE(where.port(), 0);
    return true;
  }

  // A connected pair over loopback: client and the accepted server side.
  bool pair(int af, Sock& client, Sock& server) {
    Sock listener;
    Addr where;
    if (!listen_on(af, listener, where)) return false;
    // The blocking connect completes into the listener's backlog before accept is called. The
    // listener closes when this function returns, and only the accepted socket is kept.
    client.reset(plat::socket(af, plat::sock_stream, 0));
    EXPECT_NE(client.get(), plat::INVALID_SOCKET);
    EXPECT_EQ(plat::connect(client.get(), where.sa(), where.len), 0) << plat::WSAGetLastError();
    server.reset(plat::accept(listener.get(), nullptr, nullptr));
    EXPECT_NE(server.get(), plat::INVALID_SOCKET) << plat::WSAGetLastError();
    return server.get() != plat::INVALID_SOCKET;
  }

  // A loopback port that nothing listens on: bound, read back, closed.
  std::uint16_t closed_port() {
    // The socket is bound to an OS-chosen port and its port is read back. It closes on return, so
    // nothing listens on that port.
    Sock s(plat::socket(plat::af_inet, plat::sock_stream, 0));
    Addr a = loopback(plat::af_inet, 0);
    EXPECT_EQ(plat::bind(s.get(), a.sa(), a.len), 0);
    return local_name(s.get()).port();
  }
};

TEST_F(SocketTest, RefusedNonBlockingConnectIsInTheExceptionSetWithRefused) {
  const Addr target = loopback(plat::af_inet, closed_port());
  Sock s(plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp));
  set_nonblocking(s.get(), true);
  // A non-blocking connect cannot finish at once, so it must fail with would_block even though the
  // target will refuse.
  ASSERT_EQ(plat::connect(s.get(), target.sa(), target.len), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::would_block);

  // Windows retries a refused SYN for a while; allow it.
  const SelectResult r = select_one(s.get(), true, true, true, 10000);
  // The failed connect must show up in the exception set and never as writable.
  EXPECT_TRUE(r.except);
  EXPECT_FALSE(r.write);
#if defined(YZ_TEST_UNDER_WINE)
  // Wine also marks the socket readable when the refusal is already known at
  // the time of the select; Windows and our Linux layer report only the
  // exception set.
  EXPECT_EQ(r.rc, r.read ? 2 : 1);
#else
  // Only the exception set held the socket, so select counts 1.
  EXPECT_EQ(r.rc, 1);
  EXPECT_FALSE(r.read);
#endif
  int err = -1;
  // The connect's own error is then read back through the error option.
  ASSERT_EQ(plat::getsockopt(s.get(), plat::SockOpt::error, &err), 0);
  EXPECT_EQ(err, plat::wsa::connection_refused);
}

TEST_F(SocketTest, RefusedBlockingConnectFailsWithRefused) {
  const Addr target = loopback(plat::af_inet, closed_port());
  Sock s(plat::socket(plat::af_inet, plat::sock_stream, 0));
  // A blocking connect waits for the refusal and reports it directly.
  EXPECT_EQ(plat::connect(s.get(), target.sa(), target.len), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::connection_refused);
}

TEST_F(SocketTest, PendingConnectTimesOutInSelectAndSucceedsInTheWriteSet) {
  // A listener with a backlog of 0 that never accepts: once its queue is
  // full, further SYNs are dropped and those connects stay pending.
  Sock listener;
  Addr where;
  ASSERT_TRUE(listen_on(plat::af_inet, listener, where));
  // The first listener only serves to get a free port from the OS. It is closed, and the port is
  // rebound by a listener with a backlog of 0.
  ASSERT_EQ(plat::closesocket(listener.release()), 0);
  listener.reset(plat::socket(plat::af_inet, plat::sock_stream, 0));
  ASSERT_EQ(plat::bind(listener.get(), where.sa(), where.len), 0) << plat::WSAGetLastError();
  ASSERT_EQ(plat::listen(listener.get(), 0), 0);

  // Six clients are more than a backlog of 0 holds. Each gets 300 ms to become writable, and the
  // test only needs at least one to connect and at least one to stay pending.
  std::vector<Sock> clients(6);
  int connected = 0, pending = 0;
  for (Sock& c : clients) {
    c.reset(plat::socket(plat::af_inet, plat::sock_stream, 0));
    set_nonblocking(c.get(), true);
    ASSERT_EQ(plat::connect(c.get(), where.sa(), where.len), plat::SOCKET_ERROR);
    ASSERT_EQ(plat::WSAGetLastError(), plat::wsa::would_block);
    const SelectResult r = select_one(c.get(), false, true, true, 300);
    if (r.rc == 1 && r.write) {
      ++connected;  // the first takes the queue: connect completion is writable
    } else {
      // A pending connect must time out with 0 and leave both sets empty; it must never land in
      // the exception set.
      ASSERT_EQ(r.rc, 0) << "a pending connect must not fail, only wait";
      EXPECT_FALSE(r.write || r.except);
      ++pending;
    }
  }
  EXPECT_GE(connected, 1);
  EXPECT_GE(pending, 1);

  // The expiry itself takes the time asked for, no less.
  Sock& last = clients.back();
  // The 400 ms wait is judged only if the last client is still pending. The 50 ms margin allows
  // for tick granularity, and the upper bound goes through yz::test::Scaled.
  const std::uint64_t start = now_ms();
  const SelectResult r = select_one(last.get(), false, true, true, 400);
  const std::uint64_t took = now_ms() - start;
  if (r.rc == 0) {
    EXPECT_GE(took, 350u);
    EXPECT_LT(took, static_cast<std::uint64_t>(yz::test::Scaled(3000)));
  }
}

TEST_F(SocketTest, ReceiveTimeOutGivesTimedOutNotWouldBlock) {
  Sock client, server;
  ASSERT_TRUE(pair(plat::af_inet, client, server));
  // Sets a 300 ms receive timeout, which must read back as the same number of milliseconds.
  ASSERT_EQ(plat::setsockopt(client.get(), plat::SockOpt::rcvtimeo, 300), 0);
  int got = 0;
  ASSERT_EQ(plat::getsockopt(client.get(), plat::SockOpt::rcvtimeo, &got), 0);
  EXPECT_EQ(got, 300);
  char buf[16];
  const std::uint64_t start = now_ms();
  // Nothing is ever sent, so recv waits out the timeout and must report timed_out, not
  // would_block. The lower bound of 250 allows for timer slack.
  EXPECT_EQ(plat::recv(client.get(), buf, sizeof buf, 0), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::timed_out);
  const std::uint64_t took = now_ms() - start;
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, static_cast<std::uint64_t>(yz::test::Scaled(5000)));
}

TEST_F(SocketTest, NonBlockingReceiveAndAcceptWithNothingThereWouldBlock) {
  Sock client, server;
  ASSERT_TRUE(pair(plat::af_inet, client, server));
  set_nonblocking(client.get(), true);
  char buf[16];
  // No data was sent, so a non-blocking recv fails at once with would_block.
  EXPECT_EQ(plat::recv(client.get(), buf, sizeof buf, 0), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::would_block);

  Sock listener;
  Addr where;
  ASSERT_TRUE(listen_on(plat::af_inet, listener, where));
  set_nonblocking(listener.get(), true);
  // A non-blocking listener with no pending connection fails accept with would_block instead of
  // waiting.
  EXPECT_EQ(plat::accept(listener.get(), nullptr, nullptr), plat::INVALID_SOCKET);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::would_block);
}

TEST_F(SocketTest, AcceptedSocketTakesTheListenersBlockingMode) {
  Sock listener;
  Addr where;
  ASSERT_TRUE(listen_on(plat::af_inet, listener, where));
  // The listener is non-blocking, so select waits up to 5 s for the connection to be ready to
  // accept.
  set_nonblocking(listener.get(), true);
  Sock client(plat::socket(plat::af_inet, plat::sock_stream, 0));
  ASSERT_EQ(plat::connect(client.get(), where.sa(), where.len), 0);
  ASSERT_EQ(select_one(listener.get(), true, false, false, 5000).rc, 1);
  Sock server(plat::accept(listener.get(), nullptr, nullptr));
  ASSERT_NE(server.get(), plat::INVALID_SOCKET);
  char buf[4];
  // The accepted socket must have inherited non-blocking mode: with no data, recv returns
  // would_block instead of waiting.
  EXPECT_EQ(plat::recv(server.get(), buf, sizeof buf, 0), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::would_block);
}

// How the peer ends the connection while we wait in recv, and what recv says.
struct PeerEnd {
  const char* name;
  bool leave_unread_data;  // closing with unread data resets the connection
  // The expected return of recv; error is only checked when result is SOCKET_ERROR.
  int result;
  int error;
};

class PeerCloseTest : public SocketTest, public ::testing::WithParamInterface<PeerEnd> {};

TEST_P(PeerCloseTest, ReceiveReportsTheClose) {
  const PeerEnd& p = GetParam();
  Sock client, server;
  ASSERT_TRUE(pair(plat::af_inet, client, server));
  // The client sends bytes the server never reads. The 50 ms pause lets them arrive before the
  // server closes, which turns the close into a reset.
  if (p.leave_unread_data) {
    ASSERT_EQ(plat::send(client.get(), "unread", 6, 0), 6);
    plat::sleep_ms(50);
  }
  // The 5 s timeout bounds the wait if the close is never reported.
  ASSERT_EQ(plat::setsockopt(client.get(), plat::SockOpt::rcvtimeo, 5000), 0);
  // The closer waits 100 ms, so recv on this thread is already waiting when the server side
  // closes.
  std::thread closer([&] {
    plat::sleep_ms(100);
    server.reset();
  });
  char buf[16];
  const int n = plat::recv(client.get(), buf, sizeof buf, 0);
  // The error is taken right after recv, before the join, and is only compared when recv failed.
  const int err = plat::WSAGetLastError();
  closer.join();
  EXPECT_EQ(n, p.result);
  if (p.result == plat::SOCKET_ERROR) {
    EXPECT_EQ(err, p.error);
  }
}

// An orderly close makes recv return 0, and a close with unread data makes it fail with
// connection_reset. Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(
    Ends, PeerCloseTest,
    ::testing::Values(PeerEnd{"orderly", false, 0, 0},
                      PeerEnd{"reset", true, plat::SOCKET_ERROR, plat::wsa::connection_reset}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
  Sock client, server;
  ASSERT_TRUE(pair(plat::af_inet, client, server));
  server.reset();
  plat::sleep_ms(50);
  // The first sends may still be taken; the reset then fails them.  Without
  // care on Linux a send here ends the process with SIGPIPE.
  std::vector<char> block(4096, 'x');
  int rc = 0;
  // Sends at most 200 blocks of 4096 bytes, 5 ms apart, and stops at the first SOCKET_ERROR.
  for (int i = 0; i < 200 && rc != plat::SOCKET_ERROR; ++i) {
    rc = plat::send(client.get(), block.data(), static_cast<int>(block.size()), 0);
    if (rc != plat::SOCKET_ERROR) plat::sleep_ms(5);
  }
  ASSERT_EQ(rc, plat::SOCKET_ERROR);
  const int err = plat::WSAGetLastError();
  // Any of these three errors counts as the failed send.
  EXPECT_TRUE(err == plat::wsa::connection_reset || err == plat::wsa::connection_aborted ||
              err == plat::wsa::shut_down)
      << err;
  // Further sends keep failing the same way, still without a signal.
  EXPECT_EQ(plat::send(client.get(), block.data(), 10, 0), plat::SOCKET_ERROR);
}

TEST_F(SocketTest, SendAfterLocalShutdownIsShutDown) {
  Sock client, server;
  ASSERT_TRUE(pair(plat::af_inet, client, server));
  // After the send side is shut down, the next send fails with shut_down and the peer's recv
  // returns 0.
  ASSERT_EQ(plat::shutdown(client.get(), plat::sd_send), 0);
  EXPECT_EQ(plat::send(client.get(), "x", 1, 0), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::shut_down);
  // The peer sees an orderly end.
  char buf[4];
  EXPECT_EQ(plat::recv(server.get(), buf, sizeof buf, 0), 0);
}

class FamilyTest : public SocketTest, public ::testing::WithParamInterface<int> {};

TEST_P(FamilyTest, EchoAndBothEndsAgreeOnTheAddresses) {
  const int af = GetParam();
  Sock listener;
  Addr where;
  if (!listen_on(af, listener, where)) GTEST_SKIP() << "no loopback of this family here";
  Sock client(plat::socket(af, plat::sock_stream, 0));
  ASSERT_EQ(plat::connect(client.get(), where.sa(), where.len), 0) << plat::WSAGetLastError();
  Addr accepted;
  // accept fills accepted with the client's address; its length starts as the storage size.
  accepted.len = sizeof accepted.ss;
  Sock server(plat::accept(listener.get(), accepted.sa(), &accepted.len));
  ASSERT_NE(server.get(), plat::INVALID_SOCKET) << plat::WSAGetLastError();

  // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6.
  const int expect_len = af == plat::af_inet ? 16 : 28;
  const Addr mine = local_name(client.get());
  EXPECT_EQ(mine.len, expect_len);
  EXPECT_EQ(mine.ss.ss_family, af);
  // The client's own name, accept's address and the server's peer name must match byte for byte.
  // The client's peer must be the listener's address.
  EXPECT_TRUE(mine == accepted) << "accept must see the client's own name";
  EXPECT_TRUE(mine == peer_name(server.get()));
  EXPECT_TRUE(peer_name(client.get()) == where);

  const char msg[] = "echo over loopback";
  // sizeof msg includes the terminating NUL, so the echo can be compared as a C string.
  // msg_waitall makes the server's recv wait for all the bytes.
  ASSERT_EQ(plat::send(client.get(), msg, sizeof msg, 0), static_cast<int>(sizeof msg));
  char buf[64] = {};
  ASSERT_EQ(plat::recv(server.get(), buf, sizeof msg, plat::msg_waitall),
            static_cast<int>(sizeof msg));
  ASSERT_EQ(plat::send(server.get(), buf, sizeof msg, 0), static_cast<int>(sizeof msg));
  char back[64] = {};
  // The client reads with a 64-byte buffer and expects the whole echo from one recv.
  ASSERT_EQ(plat::recv(client.get(), back, sizeof back, 0), static_cast<int>(sizeof msg));
  EXPECT_STREQ(back, msg);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, ::testing::Values(plat::af_inet, plat::af_inet6),
                         [](const auto& info) {
                           // Test names come from the family: IPv4 or IPv6.
                           return std::string(info.param == plat::af_inet ? "IPv4" : "IPv6");
                         });

TEST_F(SocketTest, AddressBufferTooSmallIsAFault) {
  Sock s(plat::socket(plat::af_inet, plat::sock_stream, 0));
  Addr a = loopback(plat::af_inet, 0);
  ASSERT_EQ(plat::bind(s.get(), a.sa(), a.len), 0);
  plat::sockaddr_storage ss{};
  // 8 bytes are fewer than the 16 a sockaddr_in needs, so getsockname fails with fault rather than
  // truncating. bind with the same short length fails the same way.
  int len = 8;
  EXPECT_EQ(plat::getsockname(s.get(), reinterpret_cast<plat::sockaddr*>(&ss), &len),
            plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::fault);
  Sock t(plat::socket(plat::af_inet, plat::sock_stream, 0));
  EXPECT_EQ(plat::bind(t.get(), a.sa(), 8), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::fault);
}

TEST_F(SocketTest, UdpDatagramsOverLoopback) {
  Sock a(plat::socket(plat::af_inet, plat::sock_dgram, plat::ipproto_udp));
  Sock b(plat::socket(plat::af_inet, plat::sock_dgram, plat::ipproto_udp));
  // Both sockets bind to loopback with OS-chosen ports and read them back so they can address each
  // other.
  Addr any = loopback(plat::af_inet, 0);
  ASSERT_EQ(plat::bind(a.get(), any.sa(), any.len), 0);
  ASSERT_EQ(plat::bind(b.get(), any.sa(), any.len), 0);
  const Addr at_a = local_name(a.get());
  const Addr at_b = local_name(b.get());

  const char msg[] = "datagram";
  ASSERT_EQ(plat::sendto(b.get(), msg, sizeof msg, 0, at_a.sa(), at_a.len),
            static_cast<int>(sizeof msg));
  char buf[64] = {};
  Addr from;
  from.len = sizeof(plat::sockaddr_in);  // the size IPv4 callers pass
  // The select waits until the datagram has arrived, since recvfrom on this blocking socket would
  // otherwise wait with no bound.
  ASSERT_EQ(select_one(a.get(), true, false, false, 5000).rc, 1);
  ASSERT_EQ(plat::recvfrom(a.get(), buf, sizeof buf, 0, from.sa(), &from.len),
            static_cast<int>(sizeof msg));
  EXPECT_STREQ(buf, msg);
  // The sender's address as recvfrom reports it must equal b's own name.
  EXPECT_TRUE(from == at_b);

  // A datagram longer than the buffer: its head, and message_size.
  const char longer[] = "0123456789abcdef";
  ASSERT_EQ(plat::sendto(b.get(), longer, 16, 0, at_a.sa(), at_a.len), 16);
  ASSERT_EQ(select_one(a.get(), true, false, false, 5000).rc, 1);
  char small[4] = {};
  // A 16-byte datagram read into a 4-byte buffer fails with message_size, yet its first four bytes
  // are delivered.
  EXPECT_EQ(plat::recvfrom(a.get(), small, sizeof small, 0, nullptr, nullptr),
            plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::message_size);
  EXPECT_EQ(std::memcmp(small, "0123", 4), 0);
}

TEST_F(SocketTest, SelectRewritesTheSetsToTheReadySockets) {
  Sock client, server;
  ASSERT_TRUE(pair(plat::af_inet, client, server));
  Sock idle_client, idle_server;
  ASSERT_TRUE(pair(plat::af_inet, idle_client, idle_server));
  ASSERT_EQ(plat::send(client.get(), "ping", 4, 0), 4);

  // Wait for the data, then take one look at all four for reading and two for writing.
  ASSERT_EQ(select_one(server.get(), true, false, false, 5000).rc, 1);
  plat::fd_set rs, ws;
  plat::fd_zero(&rs);
  plat::fd_zero(&ws);
  for (SOCKET s : {client.get(), server.get(), idle_client.get(), idle_server.get()}) {
    plat::fd_add(s, &rs);
  }
  plat::fd_add(server.get(), &ws);
  plat::fd_add(idle_client.get(), &ws);
  plat::timeval tv{1, 0};
  // Of the four sockets watched for reading, only server has data, and both sockets watched for
  // writing are writable, so 1 + 2 = 3. The sets come back holding just the ready sockets.
  EXPECT_EQ(plat::select(0, &rs, &ws, nullptr, &tv), 3);
  EXPECT_EQ(rs.fd_count, 1u);
  EXPECT_TRUE(plat::fd_isset(server.get(), &rs));
  EXPECT_EQ(ws.fd_count, 2u);

  // A closed peer makes the other end readable: recv then gives 0.
  idle_server.reset();
  const SelectResult r = select_one(idle_client.get(), true, false, false, 5000);
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(r.read);
}

TEST_F(SocketTest, SelectRefusesEmptySetsNegativeTimeOutsAndClosedHandles) {
  plat::fd_set rs;
  plat::fd_zero(&rs);
  plat::timeval tv{0, 0};
  // A set with no sockets, or no sets at all, is invalid_argument even with a zero timeout.
  EXPECT_EQ(plat::select(0, &rs, nullptr, nullptr, &tv), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::invalid_argument);
  EXPECT_EQ(plat::select(0, nullptr, nullptr, nullptr, &tv), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::invalid_argument);

  Sock s(plat::socket(plat::af_inet, plat::sock_stream, 0));
  plat::fd_add(s.get(), &rs);
  // A negative timeout is invalid_argument even when the set holds a valid socket.
  plat::timeval negative{-1, 0};
  EXPECT_EQ(plat::select(0, &rs, nullptr, nullptr, &negative), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::invalid_argument);

  // The handle is released and closed by hand, so select sees a handle that no longer names a
  // socket and reports not_socket.
  const SOCKET gone = s.release();
  ASSERT_EQ(plat::closesocket(gone), 0);
  plat::fd_zero(&rs);
  plat::fd_add(gone, &rs);
  EXPECT_EQ(plat::select(0, &rs, nullptr, nullptr, &tv), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::not_socket);
}

TEST_F(SocketTest, FdSetHelpersKeepEachSocketOnceAndStopWhenFull) {
  plat::fd_set set;
  plat::fd_zero(&set);
  EXPECT_TRUE(plat::fd_add(7, &set));
  // Adding 7 a second time keeps a single entry.
  EXPECT_TRUE(plat::fd_add(7, &set));
  EXPECT_EQ(set.fd_count, 1u);
  // 7 plus fd_setsize - 1 other sockets fill the set exactly, so adding 5 fails and the set stays
  // full.
  for (SOCKET s = 100; s < 100 + plat::fd_setsize - 1; ++s) EXPECT_TRUE(plat::fd_add(s, &set));
  EXPECT_EQ(set.fd_count, plat::fd_setsize);
  EXPECT_FALSE(plat::fd_add(5, &set));
  // Removing 7 keeps the other sockets and lowers the count by one.
  plat::fd_clr(7, &set);
  EXPECT_FALSE(plat::fd_isset(7, &set));
  EXPECT_TRUE(plat::fd_isset(100, &set));
  EXPECT_EQ(set.fd_count, plat::fd_setsize - 1);
}

TEST_F(SocketTest, OptionsReadBackAsSet) {
  Sock s(plat::socket(plat::af_inet, plat::sock_stream, 0));
  struct Row {
    plat::SockOpt opt;
    int value;
  };
  for (const Row& row : {Row{plat::SockOpt::sndtimeo, 1500}, Row{plat::SockOpt::rcvtimeo, 2000},
                         Row{plat::SockOpt::keepalive, 1}, Row{plat::SockOpt::tcp_nodelay, 1},
                         Row{plat::SockOpt::reuseaddr, 1}}) {
    ASSERT_EQ(plat::setsockopt(s.get(), row.opt, row.value), 0) << plat::WSAGetLastError();
    int got = -1;
    ASSERT_EQ(plat::getsockopt(s.get(), row.opt, &got), 0);
    // Boolean options are compared only as zero or nonzero, since the value read back need not be
    // exactly 1. The two timeouts must come back exactly.
    EXPECT_EQ(got != 0, row.value != 0);
    if (row.opt == plat::SockOpt::sndtimeo || row.opt == plat::SockOpt::rcvtimeo) {
      EXPECT_EQ(got, row.value);
    }
  }
  ASSERT_EQ(plat::setsockopt(s.get(), plat::SockOpt::rcvbuf, 65536), 0);
  int buf = 0;
  ASSERT_EQ(plat::getsockopt(s.get(), plat::SockOpt::rcvbuf, &buf), 0);
  // The receive buffer may come back larger than asked for, but not smaller.
  EXPECT_GE(buf, 65536);

  // set_keepalive with the first field 1 turns the keepalive option on, and with all zeros turns
  // it off; getsockopt shows both.
  ASSERT_EQ(plat::set_keepalive(s.get(), plat::tcp_keepalive{1, 30000, 5000}), 0)
      << plat::WSAGetLastError();
  int on = 0;
  ASSERT_EQ(plat::getsockopt(s.get(), plat::SockOpt::keepalive, &on), 0);
  EXPECT_NE(on, 0);
  ASSERT_EQ(plat::set_keepalive(s.get(), plat::tcp_keepalive{0, 0, 0}), 0);
  ASSERT_EQ(plat::getsockopt(s.get(), plat::SockOpt::keepalive, &on), 0);
  EXPECT_EQ(on, 0);

  int err = -1;
  // The error option reads 0 on a fresh socket, and it cannot be set.
  ASSERT_EQ(plat::getsockopt(s.get(), plat::SockOpt::error, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(plat::setsockopt(s.get(), plat::SockOpt::error, 0), plat::SOCKET_ERROR);
}

TEST(SocketStartup, CleanupWithoutStartupFails) {
  // Starts at version 1.1, then cleans up. A second cleanup has no startup left to match and fails
  // with not_initialised.
  ASSERT_EQ(plat::WSAStartup(0x0101), 0);
  EXPECT_EQ(plat::WSACleanup(), 0);
  EXPECT_EQ(plat::WSACleanup(), plat::SOCKET_ERROR);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::not_initialised);
  plat::WSAData data{};
  // WSAData reports the version granted and the highest available, both 2.2 here.
  ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  EXPECT_EQ(data.wHighVersion, 0x0202);
  EXPECT_EQ(plat::WSACleanup(), 0);
}

TEST(SocketText, AddressTextBothWays) {
  struct Row {
    int af;
    const char* text;
    std::vector<std::uint8_t> bytes;
  };
  // Each row is parsed to bytes and then formatted back to exactly the same text, so the texts are
  // written in the form inet_ntop produces.
  const Row rows[] = {
      {plat::af_inet, "127.0.0.1", {127, 0, 0, 1}},
      {plat::af_inet, "192.168.1.20", {192, 168, 1, 20}},
      {plat::af_inet6, "::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {plat::af_inet6, "fe80::1:2", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
  };
  for (const Row& row : rows) {
    std::uint8_t bin[16] = {};
    ASSERT_EQ(plat::inet_pton(row.af, row.text, bin), 1) << row.text;
    EXPECT_EQ(std::vector<std::uint8_t>(bin, bin + row.bytes.size()), row.bytes) << row.text;
    char text[plat::inet6_addrstrlen] = {};
    ASSERT_NE(plat::inet_ntop(row.af, row.bytes.data(), text, sizeof text), nullptr);
    EXPECT_STREQ(text, row.text);
  }
  std::uint8_t bin[16];
  // An octet above 255, three parts, a host name and the empty string are not addresses, so each
  // returns 0 rather than an error.
  for (const char* bad : {"256.1.1.1", "1.2.3", "localhost", ""}) {
    EXPECT_EQ(plat::inet_pton(plat::af_inet, bad, bin), 0) << bad;
  }
  // Two :: in one IPv6 text make it invalid.
  EXPECT_EQ(plat::inet_pton(plat::af_inet6, "1::2::3", bin), 0);
  // 10 is AF_INET6 on Linux only; above this layer it is no family.
  EXPECT_EQ(plat::inet_pton(10, "::1", bin), -1);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::address_family_not_supported);
  char tiny[4];
  const std::uint8_t v4[4] = {10, 0, 0, 1};
  EXPECT_EQ(plat::inet_ntop(plat::af_inet, v4, tiny, sizeof tiny), nullptr);
}

class ResolveTest : public SocketTest {};

TEST_F(ResolveTest, LocalhostGivesLoopbackAddressesOnceEachWithThePort) {
  std::vector<plat::AddrInfo> list;
  // Without hints, entries may be IPv4 or IPv6, socktype stays 0, and each entry carries port
  // 8080.
  ASSERT_EQ(plat::getaddrinfo("localhost", 8080, nullptr, &list), 0);
  ASSERT_FALSE(list.empty());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const plat::AddrInfo& ai = list[i];
    ASSERT_TRUE(ai.family == plat::af_inet || ai.family == plat::af_inet6) << ai.family;
    EXPECT_EQ(ai.addr.ss_family, ai.family);
    EXPECT_EQ(ai.addrlen, ai.family == plat::af_inet ? 16 : 28);
    EXPECT_EQ(ai.socktype, 0);
    Addr a;
    std::memcpy(&a.ss, &ai.addr, sizeof a.ss);
    a.len = ai.addrlen;
    EXPECT_EQ(a.port(), 8080);
    if (ai.family == plat::af_inet) {
      // Byte 4 of a sockaddr_in is the first octet of the address, after two bytes of family and
      // two of port, so any 127 address counts.
      EXPECT_EQ(reinterpret_cast<const unsigned char*>(&ai.addr)[4], 127);
    } else {
      // An IPv6 entry must equal ::1 with the port exactly as loopback builds it, all other fields
      // zero.
      EXPECT_TRUE(a == loopback(plat::af_inet6, 8080));
    }
    // Compares each earlier entry with this one; equal length and bytes mean an address is listed
    // twice.
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(list[j].addrlen == ai.addrlen &&
                   std::memcmp(&list[j].addr, &ai.addr, static_cast<std::size_t>(ai.addrlen)) == 0)
          << "an address is listed twice";
    }
  }
}

TEST_F(ResolveTest, AddressTextResolvesToItselfAndStreamHintsKeepTheType) {
  std::vector<plat::AddrInfo> list;
  plat::AddrHints hints;
  hints.socktype = plat::sock_stream;
  // A numeric text resolves to exactly one entry, of the family the text has, and keeps the stream
  // type from the hints.
  ASSERT_EQ(plat::getaddrinfo("127.0.0.1", 4321, &hints, &list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].family, plat::af_inet);
  EXPECT_EQ(list[0].socktype, plat::sock_stream);
  Addr a;
  std::memcpy(&a.ss, &list[0].addr, sizeof a.ss);
  a.len = list[0].addrlen;
  EXPECT_TRUE(a == loopback(plat::af_inet, 4321));
  // The address is usable as is.
  Sock s(plat::socket(list[0].family, plat::sock_stream, 0));
  plat::sockaddr_storage bound = list[0].addr;
  // The port is zeroed before bind so the OS picks one; the rest of the address is used as
  // returned.
  reinterpret_cast<plat::sockaddr_in*>(&bound)->sin_port = 0;
  EXPECT_EQ(plat::bind(s.get(), reinterpret_cast<plat::sockaddr*>(&bound), list[0].addrlen), 0);
}

TEST_F(ResolveTest, BadNamesAndHintsFail) {
  // The list starts with three entries, so the failed lookup must empty it.
  std::vector<plat::AddrInfo> list(3);
  plat::AddrHints numeric;
  numeric.flags = plat::ai_numerichost;
  // With ai_numerichost a name is not looked up: host_not_found is returned and also set as the
  // last error.
  EXPECT_EQ(plat::getaddrinfo("not-an-address", 80, &numeric, &list), plat::wsa::host_not_found);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::host_not_found);

  const int rc = plat::getaddrinfo("no-such-host.invalid", 80, nullptr, &list);
  // An unknown name may fail with any code from host_not_found to no_data.
  EXPECT_TRUE(rc >= plat::wsa::host_not_found && rc <= plat::wsa::no_data) << rc;

  plat::AddrHints v6;
  v6.family = plat::af_inet6;
  v6.flags = plat::ai_numerichost;
  // IPv4 text with an IPv6 family hint must fail.
  EXPECT_NE(plat::getaddrinfo("127.0.0.1", 80, &v6, &list), 0);

  plat::AddrHints linux_family;
  // As a family hint, 10 is rejected with address_family_not_supported.
  linux_family.family = 10;
  EXPECT_EQ(plat::getaddrinfo("127.0.0.1", 80, &linux_family, &list),
            plat::wsa::address_family_not_supported);
}

}  // namespace
