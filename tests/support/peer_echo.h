// Test helpers on the platform sockets (native and under wine64): a loopback
// listener on a port from the OS, a loopback UDP socket, an echo target, and
// a scripted peer that runs a test's script on one accepted connection.
//
// Every wait here is bounded, so a test whose peer misbehaves fails instead
// of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <yz/platform/socket.h>

#include "yz_test.h"

namespace yz::test {

namespace plat = yz::plat;

// Starts the socket library once per process (Windows needs it).
inline void StartSockets() {
  static const int started = plat::WSAStartup(0x0202);
  (void)started;
}

// Waits up to ms for s to become readable.
inline bool WaitReadable(plat::SOCKET s, int ms) {
  plat::fd_set rd;
  plat::fd_zero(&rd);
  plat::fd_add(s, &rd);
  plat::timeval tv{ms / 1000, (ms % 1000) * 1000};
  return plat::select(0, &rd, nullptr, nullptr, &tv) > 0;
}

// Reads exactly n bytes within ms; what arrived (shorter on time-out/close).
inline std::string ReadExactly(plat::SOCKET s, std::size_t n, int ms = Scaled(kWaitMs)) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !WaitReadable(s, left)) break;
    char buf[4096];
    int want = static_cast<int>(std::min(n - out.size(), sizeof buf));
    int got = plat::recv(s, buf, want, 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// Reads until the text holds `end` (included) or ms pass.
inline std::string ReadUntil(plat::SOCKET s, const std::string& end, int ms = Scaled(kWaitMs)) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.find(end) == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !WaitReadable(s, left)) break;
    char c;
    if (plat::recv(s, &c, 1, 0) != 1) break;
    out += c;
  }
  return out;
}

inline bool SendText(plat::SOCKET s, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    int n = plat::send(s, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// A listening socket on 127.0.0.1 (or ::1) with a port from the OS.
class LoopbackListener {
 public:
  explicit LoopbackListener(bool ipv6 = false, int backlog = 8) {
    StartSockets();
    int af = ipv6 ? plat::af_inet6 : plat::af_inet;
    s_ = plat::socket(af, plat::sock_stream, plat::ipproto_tcp);
    if (s_ == plat::INVALID_SOCKET) return;
    plat::sockaddr_storage a{};
    int len;
    if (ipv6) {
      auto* a6 = reinterpret_cast<plat::sockaddr_in6*>(&a);
      a6->sin6_family = plat::af_inet6;
      a6->sin6_addr.s6_addr[15] = 1;
      len = sizeof(plat::sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<plat::sockaddr_in*>(&a);
      a4->sin_family = plat::af_inet;
      a4->sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
      len = sizeof(plat::sockaddr_in);
    }
    if (plat::bind(s_, reinterpret_cast<plat::sockaddr*>(&a), len) != 0 || plat::listen(s_, backlog) != 0 ||
        plat::getsockname(s_, reinterpret_cast<plat::sockaddr*>(&a), &len) != 0) {
      Close();
      return;
    }
    port_ = plat::ntohs(reinterpret_cast<plat::sockaddr_in*>(&a)->sin_port);
  }
  ~LoopbackListener() { Close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return s_ != plat::INVALID_SOCKET; }
  uint16_t port() const { return port_; }
  plat::SOCKET handle() const { return s_; }

  // Accepts one connection within ms; INVALID_SOCKET on time-out.  The
  // peer's address as seen here goes to *peer when given.
  plat::SOCKET Accept(int ms, plat::sockaddr_storage* peer = nullptr) {
    if (!ok() || !WaitReadable(s_, ms)) return plat::INVALID_SOCKET;
    plat::sockaddr_storage a{};
    int len = sizeof a;
    plat::SOCKET c = plat::accept(s_, reinterpret_cast<plat::sockaddr*>(&a), &len);
    if (peer) *peer = a;
    return c;
  }

  void Close() {
    if (s_ != plat::INVALID_SOCKET) plat::closesocket(s_);
    s_ = plat::INVALID_SOCKET;
  }

 private:
  plat::SOCKET s_ = plat::INVALID_SOCKET;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 with nothing listening (bound and released at once).
inline uint16_t UnusedLoopbackPort() {
  LoopbackListener l;
  return l.port();
}

// A TCP connection to 127.0.0.1:port; INVALID_SOCKET when none is made.
inline plat::SOCKET ConnectLoopback(uint16_t port) {
  StartSockets();
  const plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
  if (s == plat::INVALID_SOCKET) return s;
  plat::sockaddr_in a{};
  a.sin_family = plat::af_inet;
  a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  a.sin_port = plat::htons(port);
  if (plat::connect(s, reinterpret_cast<plat::sockaddr*>(&a), sizeof a) == 0) return s;
  plat::closesocket(s);
  return plat::INVALID_SOCKET;
}

// True once something accepts TCP connections on 127.0.0.1:port.
inline bool AcceptsOn(uint16_t port) {
  const plat::SOCKET s = ConnectLoopback(port);
  if (s == plat::INVALID_SOCKET) return false;
  plat::closesocket(s);
  return true;
}

// A UDP socket on 127.0.0.1 with a port from the OS.
struct LoopbackUdp {
  LoopbackUdp() {
    StartSockets();
    s = plat::socket(plat::af_inet, plat::sock_dgram, plat::ipproto_udp);
    addr.sin_family = plat::af_inet;
    addr.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    int len = sizeof addr;
    plat::bind(s, reinterpret_cast<plat::sockaddr*>(&addr), sizeof addr);
    plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&addr), &len);
  }
  ~LoopbackUdp() { plat::closesocket(s); }
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;

  uint16_t port() const { return plat::ntohs(addr.sin_port); }
  // One datagram within ms (its sender into *from); empty when none came.
  std::string Receive(plat::sockaddr_in* from = nullptr, int ms = Scaled(kWaitMs)) {
    if (!WaitReadable(s, ms)) return {};
    char buf[9000];
    plat::sockaddr_in f{};
    int flen = sizeof f;
    const int n = plat::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<plat::sockaddr*>(&f), &flen);
    if (from) *from = f;
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  void SendTo(const std::string& d, const plat::sockaddr_in& to) {
    plat::sendto(s, d.data(), static_cast<int>(d.size()), 0, reinterpret_cast<const plat::sockaddr*>(&to),
                 sizeof to);
  }

  plat::SOCKET s;
  plat::sockaddr_in addr{};
};

// The echo target: every connection gets back what it sends, until it closes.
class EchoServer {
 public:
  explicit EchoServer(bool ipv6 = false) : listener_(ipv6) {
    if (listener_.ok()) thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return listener_.ok(); }
  uint16_t port() const { return listener_.port(); }
  int connections() const { return connections_; }

 private:
  void Run() {
    std::vector<plat::SOCKET> clients;
    while (!stop_) {
      plat::fd_set rd;
      plat::fd_zero(&rd);
      plat::fd_add(listener_.handle(), &rd);
      for (auto c : clients) plat::fd_add(c, &rd);
      plat::timeval tv{0, 50 * 1000};
      if (plat::select(0, &rd, nullptr, nullptr, &tv) <= 0) continue;
      if (plat::fd_isset(listener_.handle(), &rd)) {
        plat::SOCKET c = plat::accept(listener_.handle(), nullptr, nullptr);
        if (c != plat::INVALID_SOCKET) {
          clients.push_back(c);
          ++connections_;
        }
      }
      for (auto it = clients.begin(); it != clients.end();) {
        if (plat::fd_isset(*it, &rd)) {
          char buf[4096];
          int n = plat::recv(*it, buf, sizeof buf, 0);
          if (n <= 0 || !SendText(*it, std::string(buf, static_cast<std::size_t>(n)))) {
            plat::closesocket(*it);
            it = clients.erase(it);
            continue;
          }
        }
        ++it;
      }
    }
    for (auto c : clients) plat::closesocket(c);
  }

  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A peer that accepts one connection and runs a script on it in its own
// thread.  The script reports failures through Fail(); the test reads them
// with Finish(), which also waits for the script to end.
class ScriptedPeer {
 public:
  using Script = std::function<void(plat::SOCKET, ScriptedPeer&)>;

  explicit ScriptedPeer(Script script, bool ipv6 = false) : listener_(ipv6) {
    if (!listener_.ok()) return;
    thread_ = std::thread([this, script = std::move(script)] {
      plat::SOCKET c = listener_.Accept(Scaled(kWaitMs));
      if (c == plat::INVALID_SOCKET) {
        Fail("no connection accepted");
        return;
      }
      script(c, *this);
      plat::closesocket(c);
    });
  }
  ~ScriptedPeer() { Finish(); }

  bool ok() const { return listener_.ok(); }
  uint16_t port() const { return listener_.port(); }

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> g(lock_);
    failures_ += what + "\n";
  }
  // Waits for the script to end; the failures it reported, empty when none.
  std::string Finish() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    return failures_;
  }

  // Checks that exactly `expected` arrives (within ms).
  bool Expect(plat::SOCKET s, const std::string& expected, const char* what, int ms = Scaled(kWaitMs)) {
    std::string got = ReadExactly(s, expected.size(), ms);
    if (got == expected) return true;
    Fail(std::string(what) + ": got " + yz::test::Hex(got) + " expected " + yz::test::Hex(expected));
    return false;
  }

 private:
  LoopbackListener listener_;
  std::mutex lock_;
  std::string failures_;
  std::thread thread_;
};

}  // namespace yz::test
