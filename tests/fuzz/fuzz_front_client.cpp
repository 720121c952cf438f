// Peer bytes as FrontClient takes them into events: a front of this
// program's own accepts the client, reads its hello and sends the input
// (after a welcome when the first byte's low bit says so), then closes.
// Whatever it sends, the client ends the connection within a bound, hands
// the program no session frame (hello, welcome, heartbeat, throttle, end,
// refusal), delivers nothing after its loss and keeps its refusals within a
// broker's bound.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "yz/broker/front_client.h"
#include "yz/broker/tags.h"
#include "yz/platform/socket.h"

namespace {

namespace bk = yz::broker;
namespace plat = yz::plat;

bool Readable(plat::SOCKET s, int ms) {
  plat::fd_set r;
  plat::fd_zero(&r);
  plat::fd_add(s, &r);
  plat::timeval tv{ms / 1000, (ms % 1000) * 1000};
  return plat::select(0, &r, nullptr, nullptr, &tv) > 0;
}

class Front {
 public:
  Front() {
    plat::WSAStartup(0x0202);
    s_ = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    plat::sockaddr_in a{};
    a.sin_family = plat::af_inet;
    a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    int len = sizeof a;
    if (plat::bind(s_, reinterpret_cast<plat::sockaddr*>(&a), len) != 0 || plat::listen(s_, 8) != 0 ||
        plat::getsockname(s_, reinterpret_cast<plat::sockaddr*>(&a), &len) != 0) {
      __builtin_trap();
    }
    address_ = "tcp://127.0.0.1:" + std::to_string(plat::ntohs(a.sin_port));
  }
  const std::string& address() const { return address_; }
  plat::SOCKET Accept() {
    if (!Readable(s_, 5000)) __builtin_trap();  // the client never came
    return plat::accept(s_, nullptr, nullptr);
  }

 private:
  plat::SOCKET s_ = plat::INVALID_SOCKET;
  std::string address_;
};

class Sink : public bk::FrontEvents {
 public:
  // Set before the client starts.
  void watch(const bk::FrontClient* client) { client_ = client; }
  void on_connected(const bk::FrontSession&) override {
    if (lost_) __builtin_trap();
  }
  void on_disconnected(bk::LossReason, const std::string& detail) override {
    if (detail.empty()) __builtin_trap();
    lost_ = true;
  }
  void on_frame(const bk::Frame& f) override {
    if (lost_) __builtin_trap();
    switch (f.kind) {
      case bk::Kind::hello:
      case bk::Kind::welcome:
      case bk::Kind::heartbeat:
      case bk::Kind::throttle:
      case bk::Kind::session_end:
      case bk::Kind::refused: __builtin_trap();
      default: break;
    }
    if (client_->refusals_pending() > 1000) __builtin_trap();
  }

 private:
  const bk::FrontClient* client_ = nullptr;
  std::atomic<bool> lost_{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Front front;
  if (size == 0 || size > (1u << 20)) return 0;
  const bool welcome = (data[0] & 1) != 0;
  ++data;
  --size;
  bk::FrontClientOptions o;
  o.fronts = {front.address()};
  o.client_name = "fuzz";
  o.heartbeat_ms = 50;
  o.timeout_ms = 3000;
  o.reconnect_ms = 60000;
  o.connect_timeout_ms = 3000;
  Sink sink;
  bk::FrontClient c(o, &sink);
  sink.watch(&c);
  if (!c.start()) __builtin_trap();
  plat::SOCKET s = front.Accept();
  // The hello first, as a front reads it.
  bk::FrameReader reader;
  while (!reader.next()) {
    char buf[512];
    if (!Readable(s, 5000)) __builtin_trap();
    const int n = plat::recv(s, buf, sizeof buf, 0);
    if (n <= 0 || reader.feed(buf, static_cast<std::size_t>(n)) == bk::DecodeStatus::bad) __builtin_trap();
  }
  std::string bytes;
  if (welcome) {
    bk::Frame w(bk::Kind::welcome);
    w.add(bk::tag::front_id, 1).add(bk::tag::session_id, 7).add(bk::tag::heartbeat_ms, 1000);
    bytes = bk::encode_frame(w);
  }
  bytes.append(reinterpret_cast<const char*>(data), size);
  for (std::size_t done = 0; done < bytes.size();) {
    const int n = plat::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) break;  // the client left early: a bad frame
    done += static_cast<std::size_t>(n);
  }
  plat::shutdown(s, plat::sd_send);
  // The client must close its end: after the front's own, at the latest.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (std::chrono::steady_clock::now() > until) __builtin_trap();
    if (!Readable(s, 100)) continue;
    char buf[4096];
    if (plat::recv(s, buf, sizeof buf, 0) <= 0) break;
  }
  plat::closesocket(s);
  c.stop();
  return 0;
}
