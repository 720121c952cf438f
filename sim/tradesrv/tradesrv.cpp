#include "yz/sim/tradesrv.h"

#include <cctype>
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

class PlainLink : public TradeServer::Link {
 public:
  PlainLink(plat::SOCKET s, const std::atomic<bool>& stop) : s_(s), stop_(stop) {}
  int Read(void* buf, int cap) override { return detail::RecvSome(s_, buf, cap, stop_); }
  bool Write(const void* data, int len, int segment, long* budget) override {
    return detail::SendShaped(s_, static_cast<const char*>(data), len, segment, budget);
  }

 private:
  plat::SOCKET s_;
  const std::atomic<bool>& stop_;
};

// Sends back what comes, plain or over TLS.
void Echo(TradeServer::Link& link) {
  char buf[4096];
  for (;;) {
    const int n = link.Read(buf, sizeof buf);
    if (n <= 0 || !link.Write(buf, n, 0, nullptr)) return;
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

bool SendShaped(plat::SOCKET s, const char* data, int len, int segment, long* budget) {
  while (len > 0) {
    int n = segment > 0 && segment < len ? segment : len;
    bool cut = false;
    if (budget && *budget >= 0 && n > *budget) {
      n = static_cast<int>(*budget);
      cut = true;
    }
    if (n > 0 && !SendAll(s, data, n)) return false;
    if (budget && *budget >= 0) *budget -= n;
    if (cut) return false;
    data += n;
    len -= n;
    // Let each segment leave on its own.
    if (len > 0) plat::sleep_ms(20);
  }
  return true;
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
    } else if (key == "serve") {
      words >> v;
      if (v != "packs" && v != "echo") return fail("serve is packs or echo");
      sc.packs = v == "packs";
    } else if (key == "conid") {
      unsigned long n = 0;
      if (!(words >> n) || n > 0xFFFFFFFFul) return fail("conid takes a 32-bit number");
      sc.conId = static_cast<uint32_t>(n);
    } else if (key == "pack-key") {
      words >> sc.packKey;
    } else if (key == "trade-date") {
      if (!(words >> sc.tradeDate)) return fail("trade-date takes yyyymmdd");
    } else if (key == "connect-answer-size") {
      if (!(words >> sc.connectAnswerSize) || sc.connectAnswerSize < 14 || sc.connectAnswerSize > 8191)
        return fail("connect-answer-size is 14 to 8191");
    } else if (key == "on") {
      AnswerSpec a;
      if (!(words >> a.onFunc) || a.onFunc < 0 || a.onFunc > 65535) return fail("on takes a function number");
      std::string item;
      while (words >> item) {
        const std::size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string val = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        long n = 0;
        const bool num = !val.empty() && (std::isdigit(static_cast<unsigned char>(val[0])) || val[0] == '-');
        if (num) n = std::stol(val);
        if (name == "silent") a.silent = true;
        else if (name == "bad-checksum") a.badChecksum = true;
        else if (name == "cut" && val == "sweep") a.sweep = true;
        else if (name == "cut") {
          std::istringstream offs(val);
          std::string o;
          while (std::getline(offs, o, ',')) {
            if (o.empty() || !std::isdigit(static_cast<unsigned char>(o[0]))) return fail("cut takes offsets or sweep");
            a.cuts.push_back(std::stoi(o));
          }
        } else if (!num) return fail("on: a value is missing or not a number");
        else if (name == "func") a.funcId = static_cast<int>(n);
        else if (name == "reqnum") a.reqNum = n;
        else if (name == "records") a.records = static_cast<int>(n);
        else if (name == "pieces") a.pieces = static_cast<int>(n);
        else if (name == "error") a.errCode = static_cast<int>(n);
        else if (name == "flag") a.pushFlag = static_cast<int>(n);
        else if (name == "type") a.pushType = static_cast<int>(n);
        else if (name == "delay") a.delayMs = static_cast<int>(n);
        else if (name == "segment") a.segment = static_cast<int>(n);
        else if (name == "cut-pause") a.cutPauseMs = static_cast<int>(n);
        else if (name == "close-after") a.closeAfter = n;
        else if (name == "stall-after") a.stallAfter = n;
        else return fail("on: unknown item");
      }
      if (a.records < 0 || a.pieces < 1 || a.pieces > 127 || a.errCode < -32768 || a.errCode > 0)
        return fail("on: records >= 0, pieces 1 to 127, error -32768 to 0");
      sc.answers.push_back(a);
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
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
    sweepCount_.assign(script_.answers.size(), 0);
  }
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

std::vector<ReceivedPackage> TradeServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int TradeServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(requests_.size());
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
  if (script_.gateway) {
    PlainLink link(s, stop_);
    return script_.packs ? ServePacks(link, s) : Echo(link);
  }
  uint8_t check[14];
  if (!RecvAll(s, check, sizeof check, stop_)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastCheck_.assign(reinterpret_cast<char*>(check), sizeof check);
    lastConnect_.clear();
  }
  if (script_.closeAt == Stage::CheckReply) return;
  if (script_.stallAt == Stage::CheckReply) return detail::Stall(s, stop_);
  uint8_t reply[12] = {0x23, 0x02};
  std::memcpy(reply + 2, script_.token, 4);
  reply[6] = 1;
  reply[7] = 2;
  reply[9] = script_.byte9;
  reply[10] = script_.checkResult;
  if (!SendPieces(s, reply, sizeof reply, script_.checkSplit)) return;
  if (script_.checkResult != 0) return detail::Stall(s, stop_);
  uint8_t connect[17];
  if (!RecvAll(s, connect, sizeof connect, stop_)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastConnect_.assign(reinterpret_cast<char*>(connect), sizeof connect);
  }
  if (script_.closeAt == Stage::ConnectReply) return;
  if (script_.stallAt == Stage::ConnectReply) return detail::Stall(s, stop_);
  reply[6] = 3;
  reply[10] = script_.connectResult;
  if (!SendPieces(s, reply, sizeof reply, script_.connectSplit)) return;
  if (script_.connectResult != 0) return detail::Stall(s, stop_);
  if (script_.closeAt == Stage::Tls) return;
  if (script_.stallAt == Stage::Tls || !tls_) return detail::Stall(s, stop_);
  detail::ServeTls(tls_.get(), s, stop_, &tlsDone_,
                   [this, s](Link& link) { script_.packs ? ServePacks(link, s) : Echo(link); });
}

}  // namespace yz::sim
