#include "yz/sim/tradesrv.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <yz/platform/thread.h>

namespace yz::sim {

namespace {

constexpr int kSliceMs = 100;

bool ParseStage(const std::string& v, Stage* out) {
  if (v == "check-reply") *out = Stage::CheckReply;
  else if (v == "connect-reply") *out = Stage::ConnectReply;
  else if (v == "tls") *out = Stage::Tls;
  else return false;
  return true;
}

// Reads exactly len bytes; false when the peer closed, failed or stop came.
bool RecvAll(plat::SOCKET s, uint8_t* buf, int len, const std::atomic<bool>& stop) {
  int got = 0;
  while (got < len) {
    int n = detail::RecvSome(s, buf + got, len - got, stop);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

// Writes the reply in the scripted pieces, each its own send.
bool SendPieces(plat::SOCKET s, const uint8_t* reply, int len, const std::vector<int>& split) {
  int off = 0;
  for (int piece : split) {
    if (piece <= 0 || off + piece > len) break;
    if (!detail::SendAll(s, reply + off, piece)) return false;
    off += piece;
    // Let each piece leave as a segment of its own.
    plat::sleep_ms(20);
  }
  return off >= len || detail::SendAll(s, reply + off, len - off);
}

// Holds the connection open, reading nothing, until the peer goes or stop.
void Stall(plat::SOCKET s, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(s, &rd);
    plat::timeval tv{0, kSliceMs * 1000};
    if (plat::select(0, &rd, nullptr, nullptr, &tv) > 0) {
      char c;
      if (plat::recv(s, &c, 1, plat::msg_peek) <= 0) return;
      plat::sleep_ms(kSliceMs);
    }
  }
}

void Echo(plat::SOCKET s, const std::atomic<bool>& stop) {
  char buf[4096];
  for (;;) {
    int n = detail::RecvSome(s, buf, sizeof buf, stop);
    if (n <= 0 || !detail::SendAll(s, buf, n)) return;
  }
}

}  // namespace

namespace detail {

int RecvSome(plat::SOCKET s, void* buf, int cap, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(s, &rd);
    plat::timeval tv{0, kSliceMs * 1000};
    int r = plat::select(0, &rd, nullptr, nullptr, &tv);
    if (r < 0) return -1;
    if (r == 0) continue;
    int n = plat::recv(s, static_cast<char*>(buf), cap, 0);
    return n < 0 ? -1 : n;
  }
  return -1;
}

bool SendAll(plat::SOCKET s, const void* data, int len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    int n = plat::send(s, p, len, 0);
    if (n <= 0) return false;
    p += n;
    len -= n;
  }
  return true;
}

}  // namespace detail

bool ParseScript(const std::string& text, TradeScript* out, std::string* why) {
  TradeScript sc;
  std::istringstream lines(text);
  std::string line;
  int no = 0;
  while (std::getline(lines, line)) {
    ++no;
    std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    auto fail = [&](const char* what) {
      if (why) *why = "line " + std::to_string(no) + ": " + what;
      return false;
    };
    std::string v;
    if (key == "mode") {
      words >> v;
      if (v != "trade" && v != "gateway") return fail("mode is trade or gateway");
      sc.gateway = v == "gateway";
    } else if (key == "token") {
      for (uint8_t& b : sc.token) {
        if (!(words >> v)) return fail("token takes four hex bytes");
        b = static_cast<uint8_t>(std::stoul(v, nullptr, 16));
      }
    } else if (key == "byte9" || key == "check-result" || key == "connect-result") {
      int n = -1;
      if (!(words >> n) || n < 0 || n > 255) return fail("a byte value 0 to 255");
      (key == "byte9" ? sc.byte9 : key == "check-result" ? sc.checkResult : sc.connectResult) =
          static_cast<uint8_t>(n);
    } else if (key == "check-split" || key == "connect-split") {
      std::vector<int>& split = key == "check-split" ? sc.checkSplit : sc.connectSplit;
      int n;
      while (words >> n) split.push_back(n);
    } else if (key == "close-at" || key == "stall-at") {
      words >> v;
      if (!ParseStage(v, key == "close-at" ? &sc.closeAt : &sc.stallAt))
        return fail("stage is check-reply, connect-reply or tls");
    } else {
      return fail("unknown key");
    }
  }
  *out = sc;
  return true;
}

bool LoadScript(const std::string& path, TradeScript* out, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (why) *why = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseScript(text.str(), out, why);
}

TradeServer::TradeServer() = default;

TradeServer::~TradeServer() { Stop(); }

uint16_t TradeServer::Start(const TradeScript& script) {
  Stop();
  script_ = script;
  stop_ = false;
  if (!script_.gateway && !script_.certFile.empty()) {
    std::string why;
    tls_ = detail::MakeServerTls(script_, &why);
    if (!tls_) {
      std::fprintf(stderr, "tradesrv: %s\n", why.c_str());
      return 0;
    }
  }
  listen_ = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
  if (listen_ == plat::INVALID_SOCKET) return 0;
  plat::sockaddr_in a{};
  a.sin_family = plat::af_inet;
  a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  int len = sizeof a;
  if (plat::bind(listen_, reinterpret_cast<plat::sockaddr*>(&a), sizeof a) != 0 || plat::listen(listen_, 64) != 0 ||
      plat::getsockname(listen_, reinterpret_cast<plat::sockaddr*>(&a), &len) != 0) {
    plat::closesocket(listen_);
    listen_ = plat::INVALID_SOCKET;
    return 0;
  }
  port_ = plat::ntohs(a.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return port_;
}

void TradeServer::Stop() {
  stop_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  if (listen_ != plat::INVALID_SOCKET) plat::closesocket(listen_);
  listen_ = plat::INVALID_SOCKET;
  port_ = 0;
}

std::string TradeServer::LastCheck() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastCheck_;
}

std::string TradeServer::LastConnect() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastConnect_;
}

void TradeServer::AcceptLoop() {
  while (!stop_.load()) {
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(listen_, &rd);
    plat::timeval tv{0, kSliceMs * 1000};
    if (plat::select(0, &rd, nullptr, nullptr, &tv) <= 0) continue;
    plat::SOCKET s = plat::accept(listen_, nullptr, nullptr);
    if (s == plat::INVALID_SOCKET) continue;
    ++accepted_;
    workers_.emplace_back([this, s] {
      Serve(s);
      plat::closesocket(s);
    });
  }
}

void TradeServer::Serve(plat::SOCKET s) {
  if (script_.gateway) return Echo(s, stop_);
  uint8_t check[14];
  if (!RecvAll(s, check, sizeof check, stop_)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastCheck_.assign(reinterpret_cast<char*>(check), sizeof check);
    lastConnect_.clear();
  }
  if (script_.closeAt == Stage::CheckReply) return;
  if (script_.stallAt == Stage::CheckReply) return Stall(s, stop_);
  uint8_t reply[12] = {0x23, 0x02};
  std::memcpy(reply + 2, script_.token, 4);
  reply[6] = 1;
  reply[7] = 2;
  reply[9] = script_.byte9;
  reply[10] = script_.checkResult;
  if (!SendPieces(s, reply, sizeof reply, script_.checkSplit)) return;
  if (script_.checkResult != 0) return Stall(s, stop_);
  uint8_t connect[17];
  if (!RecvAll(s, connect, sizeof connect, stop_)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastConnect_.assign(reinterpret_cast<char*>(connect), sizeof connect);
  }
  if (script_.closeAt == Stage::ConnectReply) return;
  if (script_.stallAt == Stage::ConnectReply) return Stall(s, stop_);
  reply[6] = 3;
  reply[10] = script_.connectResult;
  if (!SendPieces(s, reply, sizeof reply, script_.connectSplit)) return;
  if (script_.connectResult != 0) return Stall(s, stop_);
  if (script_.closeAt == Stage::Tls) return;
  if (script_.stallAt == Stage::Tls || !tls_) return Stall(s, stop_);
  detail::ServeTls(tls_.get(), s, stop_, &tlsDone_);
}

}  // namespace yz::sim
