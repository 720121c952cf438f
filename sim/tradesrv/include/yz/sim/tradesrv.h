// tradesrv: the trade server and gateway server as the hub meets them, for
// tests.  It listens on 127.0.0.1 with a port from the OS.
//
// Trade mode: each connection runs the connect exchange from the server side
// (UC_CHECK in, CU_CHECKREPLY out, UC_CONNECT in, CU_CONNECTREPLY out) with a
// scripted token, byte 9 and results, replies whole or in scripted pieces,
// and a close or a stall at a scripted stage; then TLS with the given
// certificate (optionally requiring a client certificate), then it echoes.
// Gateway mode: plain TCP, it echoes from the start.  TLS needs OpenSSL;
// builds without it end trade connections where TLS would begin.
//
// Threads: Start and Stop from one thread; each connection is served on a
// thread of its own; the counters may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <yz/platform/socket.h>

namespace yz::sim {

// Where a scripted close or stall happens: before the server's reply to
// UC_CHECK, before its reply to UC_CONNECT, or where TLS would begin.
enum class Stage { None, CheckReply, ConnectReply, Tls };

struct TradeScript {
  bool gateway = false;
  uint8_t token[4] = {0, 0, 0, 0};
  uint8_t byte9 = 0;
  uint8_t checkResult = 0;
  uint8_t connectResult = 0;
  // Sizes of the pieces each 12-byte reply is written in; empty: whole.
  std::vector<int> checkSplit;
  std::vector<int> connectSplit;
  Stage closeAt = Stage::None;
  Stage stallAt = Stage::None;
  // TLS: server certificate chain and key (PEM); clientCa: when set, a client
  // certificate chaining to it is required.
  std::string certFile;
  std::string keyFile;
  std::string clientCaFile;
};

// Reads a script: one "key value" per line, '#' starts a comment.  Keys:
// mode trade|gateway; token <4 hex bytes>; byte9 <n>; check-result <n>;
// connect-result <n>; check-split <sizes>; connect-split <sizes>;
// close-at / stall-at check-reply|connect-reply|tls.  The certificate files
// are given by the caller.  False with a reason for a bad script.
bool ParseScript(const std::string& text, TradeScript* out, std::string* why);
bool LoadScript(const std::string& path, TradeScript* out, std::string* why);

class TradeServer {
 public:
  TradeServer();
  ~TradeServer();
  TradeServer(const TradeServer&) = delete;
  TradeServer& operator=(const TradeServer&) = delete;

  // Listens; the port, or 0 on failure.
  uint16_t Start(const TradeScript& script);
  void Stop();
  uint16_t port() const { return port_; }

  // What the last connection sent: its UC_CHECK and UC_CONNECT bytes.
  std::string LastCheck() const;
  std::string LastConnect() const;
  // Connections accepted, and connections that finished TLS.
  int Accepted() const { return accepted_.load(); }
  int TlsDone() const { return tlsDone_.load(); }
  // Whether this build can do TLS.
  static bool HasTls();

 private:
  void AcceptLoop();
  void Serve(plat::SOCKET s);

  TradeScript script_;
  plat::SOCKET listen_ = plat::INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> tlsDone_{0};
  mutable std::mutex mu_;
  std::string lastCheck_, lastConnect_;
  std::thread acceptThread_;
  std::vector<std::thread> workers_;
  std::shared_ptr<void> tls_;  // the server TLS context, when there is one
};

// Helpers the TLS part shares with the exchange.
namespace detail {
// Reads up to cap bytes, waiting in short slices until stop; the count, 0
// when closed, -1 on error or stop.
int RecvSome(plat::SOCKET s, void* buf, int cap, const std::atomic<bool>& stop);
bool SendAll(plat::SOCKET s, const void* data, int len);
// TLS: makes the context (nullptr on failure, reason in why) and serves one
// connection (handshake, counted in handshakes, then echo).
std::shared_ptr<void> MakeServerTls(const TradeScript& script, std::string* why);
bool ServeTls(void* ctx, plat::SOCKET s, const std::atomic<bool>& stop, std::atomic<int>* handshakes);
}  // namespace detail

}  // namespace yz::sim
