/*
 * Plays the trade side of a connection on loopback, following a TradeScript that ParseScript
 * builds from line-based text. Start may make a TLS context, binds a listener and starts
 * AcceptLoop, which gives each accepted socket its own worker thread running Serve. In gateway
 * mode Serve goes straight to echo or packs over a PlainLink. Otherwise it walks a handshake of a
 * 14-byte check, a 12-byte reply, a 17-byte connect and a second reply before TLS, closing or
 * stalling wherever the script says. Blocking waits poll stop_ in 100 ms slices so Stop can join
 * the threads, and mu_ guards requests_ and the last handshake bytes that the getters copy out.
 */
#include "yz/sim/tradesrv.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <yz/platform/thread.h>
#include <yz/sim/support/console.h>
#include <yz/sim/support/loopback.h>

namespace yz::sim {

namespace {

// Longest single select wait, so a set stop_ is noticed within about this long; this bounds how
// long Stop waits on each thread.
constexpr int kSliceMs = 100;

// Any word but the three stage names, including the empty word left by a missing value, returns
// false with *out untouched.
bool ParseStage(const std::string& v, Stage* out) {
  if (v == "check-reply") *out = Stage::CheckReply;
  else if (v == "connect-reply") *out = Stage::ConnectReply;
  else if (v == "tls") *out = Stage::Tls;
  else return false;
  return true;
}

// Reads exactly len bytes; false when the peer closed, failed or stop came.
bool RecvAll(plat::SOCKET s, uint8_t* buf, int len, const std::atomic<bool>& stop) {
  // Counts bytes so far, so a 14-byte check that arrives as 10 bytes and then 4 takes two RecvSome
  // calls.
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
    // Splitting stops at the first piece that is zero, negative or would run past the reply, and
    // what is left goes in one send below. With split {3,4} and a 12-byte reply: 3 bytes, a pause,
    // 4 bytes, a pause, then the last 5.
    if (piece <= 0 || off + piece > len) break;
    if (!detail::SendAll(s, reply + off, piece)) return false;
    off += piece;
    // Let each piece leave as a segment of its own.
    plat::sleep_ms(20);
  }
  // An empty split sends the whole reply here in one go.
  return off >= len || detail::SendAll(s, reply + off, len - off);
}

// A link straight over the socket. Queue only buffers in queued_, and both Read and Write send
// that buffer first, so queued bytes go out ahead of later writes and before the link waits for
// the peer.
class PlainLink : public TradeServer::Link {
 public:
  PlainLink(plat::SOCKET s, const std::atomic<bool>& stop) : s_(s), stop_(stop) {}
  int Read(void* buf, int cap) override {
    if (!Flush()) return -1;
    return detail::RecvSome(s_, buf, cap, stop_);
  }
  // A segment of 0 with a null budget sends len bytes unshaped, as Echo does.
  bool Write(const void* data, int len, int segment, long* budget) override {
    return Flush() && detail::SendShaped(s_, static_cast<const char*>(data), len, segment, budget);
  }
  bool Queue(const void* data, int len) override {
    queued_.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
    return true;
  }
  bool Flush() override {
    // The buffer is cleared even when the send fails, so the same bytes are not sent again on a
    // later flush.
    if (queued_.empty()) return true;
    const bool ok = detail::SendAll(s_, queued_.data(), static_cast<int>(queued_.size()));
    queued_.clear();
    return ok;
  }

 private:
  plat::SOCKET s_;
  const std::atomic<bool>& stop_;
  std::string queued_;
};

// Sends back what comes, plain or over TLS.
void Echo(TradeServer::Link& link) {
  char buf[4096];
  for (;;) {
    // A read of 0 (peer closed) or -1 (error or stop) ends the echo, as does a failed write; each
    // chunk read is written back whole.
    const int n = link.Read(buf, sizeof buf);
    if (n <= 0 || !link.Write(buf, n, 0, nullptr)) return;
  }
}

}  // namespace

namespace detail {

int RecvSome(plat::SOCKET s, void* buf, int cap, const std::atomic<bool>& stop) {
  // Returns recv's count, 0 when the peer closed, or -1 on a select or recv error and once stop is
  // set; a quiet socket just loops, one slice at a time.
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

// Holds the connection open without answering until the peer closes or stop is set.
void Stall(plat::SOCKET s, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(s, &rd);
    plat::timeval tv{0, kSliceMs * 1000};
    if (plat::select(0, &rd, nullptr, nullptr, &tv) > 0) {
      char c;
      // Peeks one byte so nothing is consumed, and 0 or less means the peer closed or failed.
      // Unread data keeps select ready at once, and the sleep keeps the loop from spinning.
      if (plat::recv(s, &c, 1, plat::msg_peek) <= 0) return;
      plat::sleep_ms(kSliceMs);
    }
  }
}

// Sends data in pieces of segment bytes, or as one piece when segment is 0 or at least len,
// pausing between pieces. When budget is given and not negative, it holds the bytes the connection
// may still carry and is charged for each piece. A piece larger than the budget is cut to it, and
// the call returns false after sending it. With len 10, segment 4 and budget 6, it sends 4, then 2
// instead of 4, leaves budget 0 and returns false.
bool SendShaped(plat::SOCKET s, const char* data, int len, int segment, long* budget) {
  while (len > 0) {
    int n = segment > 0 && segment < len ? segment : len;
    bool cut = false;
    if (budget && *budget >= 0 && n > *budget) {
      n = static_cast<int>(*budget);
      cut = true;
    }
    // A budget of 0 makes n 0: nothing is sent, but the cut still ends the call with false.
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

// send may take fewer bytes than asked, so the loop sends the rest; a result of 0 or an error
// fails.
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

// Parses into a local TradeScript and copies it to *out only at the end, so on any failure *out
// keeps its old value and *why gets "line N: what". Text after '#' is dropped and blank lines are
// skipped; the first word is the key. Repeated keys overwrite, except check-split, connect-split
// and on, which append.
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
      // Takes one word per element of sc.token, each parsed as 0 to 255 with the base argument 16;
      // a missing word fails the line.
      for (uint8_t& b : sc.token) {
        long long n = 0;
        if (!(words >> v) || !console::ParseNumber(v, 0, 255, &n, 16))
          return fail("token takes four hex bytes");
        b = static_cast<uint8_t>(n);
      }
    } else if (key == "byte9" || key == "check-result" || key == "connect-result") {
      // A missing or non-numeric value fails the stream read; the ternary below then picks which
      // of the three fields takes the byte.
      int n = -1;
      if (!(words >> n) || n < 0 || n > 255) return fail("a byte value 0 to 255");
      (key == "byte9" ? sc.byte9 : key == "check-result" ? sc.checkResult : sc.connectResult) =
          static_cast<uint8_t>(n);
    } else if (key == "check-split" || key == "connect-split") {
      // Numbers are appended up to the first word that is not one, and later words are dropped
      // without an error; a repeated key adds to the same list.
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
      // Read as unsigned long and range-checked, so a value wider than 32 bits fails instead of
      // being truncated where long is 64-bit.
      if (!(words >> n) || n > 0xFFFFFFFFul) return fail("conid takes a 32-bit number");
      sc.conId = static_cast<uint32_t>(n);
    } else if (key == "pack-key") {
      // Has no check: a missing word leaves packKey as it was.
      words >> sc.packKey;
    } else if (key == "trade-date") {
      if (!(words >> sc.tradeDate)) return fail("trade-date takes yyyymmdd");
    } else if (key == "connect-answer-size") {
      if (!(words >> sc.connectAnswerSize) || sc.connectAnswerSize < 14 || sc.connectAnswerSize > 8191)
        return fail("connect-answer-size is 14 to 8191");
    } else if (key == "on") {
      // Each later word is name or name=value. The value is parsed as a number first, but only
      // items other than silent, bad-checksum and cut need it, so those three take no number.
      // cut=sweep sets sweep, and cut=5,10 appends offsets 5 and 10.
      AnswerSpec a;
      if (!(words >> a.onFunc) || a.onFunc < 0 || a.onFunc > 65535) return fail("on takes a function number");
      std::string item;
      while (words >> item) {
        const std::size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string val = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        long long n = 0;
        const bool num = console::ParseNumber(val, INT_MIN, INT_MAX, &n);
        if (name == "silent") a.silent = true;
        else if (name == "bad-checksum") a.badChecksum = true;
        else if (name == "cut" && val == "sweep") a.sweep = true;
        else if (name == "cut") {
          // An empty value after cut= adds no offsets and raises no error; any piece that is not a
          // number from 0 up fails.
          std::istringstream offs(val);
          std::string o;
          while (std::getline(offs, o, ',')) {
            long long off = 0;
            if (!console::ParseNumber(o, 0, INT_MAX, &off)) return fail("cut takes offsets or sweep");
            a.cuts.push_back(static_cast<int>(off));
          }
        } else if (!num) return fail("on: a value is missing or not a number");
        else if (name == "func") a.funcId = static_cast<int>(n);
        else if (name == "reqnum") a.reqNum = static_cast<long>(n);
        else if (name == "records") a.records = static_cast<int>(n);
        else if (name == "pieces") a.pieces = static_cast<int>(n);
        else if (name == "error") a.errCode = static_cast<int>(n);
        else if (name == "flag") a.pushFlag = static_cast<int>(n);
        else if (name == "type") a.pushType = static_cast<int>(n);
        else if (name == "delay") a.delayMs = static_cast<int>(n);
        else if (name == "segment") a.segment = static_cast<int>(n);
        else if (name == "cut-pause") a.cutPauseMs = static_cast<int>(n);
        else if (name == "close-after") a.closeAfter = static_cast<long>(n);
        else if (name == "stall-after") a.stallAfter = static_cast<long>(n);
        else return fail("on: unknown item");
      }
      // Checked once all items are read, on the values as set or as AnswerSpec starts them.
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

// A read failure reports ReadFile's reason as it is; only a parse failure gets the path in front.
bool LoadScript(const std::string& path, TradeScript* out, std::string* why) {
  std::string text;
  if (!console::ReadFile(path, &text, why)) return false;
  if (ParseScript(text, out, why)) return true;
  if (why) *why = path + ": " + *why;
  return false;
}

TradeServer::TradeServer() = default;

TradeServer::~TradeServer() { Stop(); }

// Stop comes first, so a running server can start again with another script. Requests and the
// sweep counters, one per on answer, are reset under mu_. The TLS context is built only in trade
// mode with a certificate file, and before binding, so a context error leaves nothing listening.
// Returns the bound port, or 0 with the reason in *why, or on stderr when why is null.
uint16_t TradeServer::Start(const TradeScript& script, std::string* why) {
  Stop();
  script_ = script;
  stop_ = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
    sweepCount_.assign(script_.answers.size(), 0);
  }
  std::string reason;
  auto fail = [&] {
    if (why != nullptr) {
      *why = reason;
    } else {
      std::fprintf(stderr, "tradesrv: %s\n", reason.c_str());
    }
    return uint16_t{0};
  };
  if (!script_.gateway && !script_.certFile.empty()) {
    tls_ = detail::MakeServerTls(script_, &reason);
    if (!tls_) return fail();
  }
  // port_ receives the port actually bound.
  listen_ = BindLoopback(plat::sock_stream, script_.port, 64, &port_, &reason);
  if (listen_ == plat::INVALID_SOCKET) return fail();
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return port_;
}

void TradeServer::Stop() {
  // stop_ is set first so the accept loop and every worker's RecvSome or Stall end within a slice.
  // The accept thread is joined before the workers so none is added while they are joined, and the
  // listener is closed only after both.
  stop_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  for (Worker& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  workers_.clear();
  // A second call finds nothing to join and an invalid listener, so it only resets these fields.
  threads_ = 0;
  if (listen_ != plat::INVALID_SOCKET) plat::closesocket(listen_);
  listen_ = plat::INVALID_SOCKET;
  port_ = 0;
}

// Returns a copy made under mu_, the lock that also guards lastCheck_ and lastConnect_ while Serve
// writes them.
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

// Runs only on the accept thread. A worker sets done as its last step, so joining it here returns
// at once; workers still running wait for a later pass.
void TradeServer::JoinFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done.load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
    --threads_;
  }
}

// Each pass first reaps finished workers, then waits one slice for a connection; a timeout or
// select error loops back to check stop_.
void TradeServer::AcceptLoop() {
  while (!stop_.load()) {
    JoinFinished();
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(listen_, &rd);
    plat::timeval tv{0, kSliceMs * 1000};
    if (plat::select(0, &rd, nullptr, nullptr, &tv) <= 0) continue;
    plat::SOCKET s = plat::accept(listen_, nullptr, nullptr);
    if (s == plat::INVALID_SOCKET) continue;
    ++accepted_;
    ++threads_;
    Worker& w = workers_.emplace_back();
    // The worker closes the socket after Serve, so every return path of Serve ends the connection,
    // and only then sets done for JoinFinished.
    w.thread = std::thread([this, s, &w] {
      Serve(s);
      plat::closesocket(s);
      w.done = true;
    });
  }
}

void TradeServer::Serve(plat::SOCKET s) {
  // Gateway connections skip the handshake and TLS altogether.
  if (script_.gateway) {
    PlainLink link(s, stop_);
    return script_.packs ? ServePacks(link, s) : Echo(link);
  }
  uint8_t check[14];
  if (!RecvAll(s, check, sizeof check, stop_)) return;
  {
    // The check is kept and the last connect cleared, so LastConnect stays empty for a connection
    // that never gets that far.
    std::lock_guard<std::mutex> lock(mu_);
    lastCheck_.assign(reinterpret_cast<char*>(check), sizeof check);
    lastConnect_.clear();
  }
  // Returning here closes the socket before any reply, since the worker closes it after Serve.
  if (script_.closeAt == Stage::CheckReply) return;
  if (script_.stallAt == Stage::CheckReply) return detail::Stall(s, stop_);
  // Reply layout: 0x23 0x02, the four token bytes, byte 6 the step (1 for check, 3 below for
  // connect), byte 7 set to 2, byte 9 byte9 and byte 10 the result; bytes 8 and 11 stay zero.
  uint8_t reply[12] = {0x23, 0x02};
  std::memcpy(reply + 2, script_.token, 4);
  reply[6] = 1;
  reply[7] = 2;
  reply[9] = script_.byte9;
  reply[10] = script_.checkResult;
  if (!SendPieces(s, reply, sizeof reply, script_.checkSplit)) return;
  // A refused check keeps the socket open but silent instead of closing it.
  if (script_.checkResult != 0) return detail::Stall(s, stop_);
  uint8_t connect[17];
  if (!RecvAll(s, connect, sizeof connect, stop_)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastConnect_.assign(reinterpret_cast<char*>(connect), sizeof connect);
  }
  if (script_.closeAt == Stage::ConnectReply) return;
  if (script_.stallAt == Stage::ConnectReply) return detail::Stall(s, stop_);
  // Only the step and result bytes change, so the connect reply repeats the token and byte9 of the
  // check reply.
  reply[6] = 3;
  reply[10] = script_.connectResult;
  if (!SendPieces(s, reply, sizeof reply, script_.connectSplit)) return;
  if (script_.connectResult != 0) return detail::Stall(s, stop_);
  if (script_.closeAt == Stage::Tls) return;
  // Without a TLS context, which means no certificate file in the script, the connection stalls
  // after the connect reply instead of serving plain.
  if (script_.stallAt == Stage::Tls || !tls_) return detail::Stall(s, stop_);
  // tlsDone_ counts completed handshakes; once TLS is up, the same echo or packs service as in
  // gateway mode runs over the TLS link.
  detail::ServeTls(tls_.get(), s, stop_, &tlsDone_,
                   [this, s](Link& link) { script_.packs ? ServePacks(link, s) : Echo(link); });
}

}  // namespace yz::sim
