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
// With "serve packs" it reads '!' request packages instead of echoing (after
// TLS, or from the start in gateway mode) and answers them from the script:
// function 0 with the ConID, pack key and trade date (or, with "on 0 error=N",
// that error: a refused login); every other function
// number by its "on" lines, in order (records, pieces, ErrCode, push values,
// delay or silence, writes cut at scripted points, wire segments that cut TLS
// records, a close or a stall after n wire bytes, a wrong checksum).  A
// function number without a line gets one answer of one record.
//
// Threads: Start and Stop from one thread; each connection is served on a
// thread of its own, joined by the accepting thread once it has finished, so
// a long run holds only the threads of open connections; the counters may be
// read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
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

// One answer pack sent for a request of a function number ("on" line).
struct AnswerSpec {
  int onFunc = 0;       // the request's function number
  int funcId = -1;      // the answer's function number; -1: the request's
  long reqNum = -1;     // the answer's request number; -1: the request's
  int records = 1;
  int pieces = 1;       // packages the records are spread over
  int errCode = 0;      // negative: one error package with the text "error"
  int pushFlag = -1;    // PushDataFlag in the start line; -1: none
  int pushType = -1;    // PushDataType in the start line; -1: none
  int delayMs = 0;      // before the answer is written
  bool silent = false;  // no answer at all
  bool badChecksum = false;  // the first package's checksum is off by one
  // Plain-text offsets where a write ends (each piece its own write, so its
  // own segment and, over TLS, its own record); sweep: the n-th request of
  // this line is cut at offset n (modulo the answer's length, 0 skipped).
  std::vector<int> cuts;
  bool sweep = false;
  int cutPauseMs = 30;  // between the pieces of a cut answer
  int segment = 0;      // wire bytes leave in segments of this size (0: whole)
  long closeAfter = -1;  // close the connection after this many wire bytes
  long stallAfter = -1;  // hold the connection after this many wire bytes
};

// What the server read: one request package.
struct ReceivedPackage {
  int funcId = 0;
  int reqNum = 0;
  uint32_t conId = 0;
  int errCode = 0;
  int pieces = 0;  // header byte 1
  std::string bytes;  // header and body as read
};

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
  // The port to listen on, given by the caller; 0: a port from the OS.
  std::uint16_t port = 0;
  // Pack serving.
  bool packs = false;
  uint32_t conId = 1;
  std::string packKey;
  int32_t tradeDate = 0;
  int connectAnswerSize = 217;  // body bytes of the function-0 answer (>= 14)
  std::vector<AnswerSpec> answers;
};

// Reads a script: one "key value" per line, '#' starts a comment.  Keys:
// mode trade|gateway; token <4 hex bytes>; byte9 <n>; check-result <n>;
// connect-result <n>; check-split <sizes>; connect-split <sizes>;
// close-at / stall-at check-reply|connect-reply|tls; serve packs|echo;
// conid <n>; pack-key <text>; trade-date <yyyymmdd>; connect-answer-size <n>;
// on <func> [func=<n>] [reqnum=<n>] [records=<n>] [pieces=<n>] [error=<n>]
// [flag=<n>] [type=<n>] [delay=<ms>] [silent] [bad-checksum]
// [cut=<a>,<b>...|sweep] [cut-pause=<ms>] [segment=<n>] [close-after=<n>] [stall-after=<n>].
// The certificate files and the port are given by the caller.  False with a
// reason for a bad script or, for LoadScript, a file that cannot be read.
bool ParseScript(const std::string& text, TradeScript* out, std::string* why);
bool LoadScript(const std::string& path, TradeScript* out, std::string* why);

class TradeServer {
 public:
  TradeServer();
  ~TradeServer();
  TradeServer(const TradeServer&) = delete;
  TradeServer& operator=(const TradeServer&) = delete;

  // Listens; the port, or 0 on failure with the reason in *why (without
  // why, the reason goes to stderr).
  uint16_t Start(const TradeScript& script, std::string* why = nullptr);
  void Stop();
  uint16_t port() const { return port_; }

  // What the last connection sent: its UC_CHECK and UC_CONNECT bytes.
  std::string LastCheck() const;
  std::string LastConnect() const;
  // Connections accepted, and connections that finished TLS.
  int Accepted() const { return accepted_.load(); }
  int TlsDone() const { return tlsDone_.load(); }
  // Connection threads not yet joined: those of open connections, and for a
  // moment those that have just ended.
  int Threads() const { return threads_.load(); }
  // Pack serving: the request packages read so far (all connections), bad
  // packages dropped, and answers that ended in a scripted close or stall.
  // A server that nobody asks (the program) keeps no requests: call
  // KeepRequests(false) before Start.
  void KeepRequests(bool keep) { keepRequests_ = keep; }
  std::vector<ReceivedPackage> Requests() const;
  int RequestCount() const;
  int BadRequests() const { return badRequests_.load(); }
  int Faults() const { return faults_.load(); }
  // Whether this build can do TLS.
  static bool HasTls();

  // One connection's byte stream as the serving loop sees it (plain or TLS).
  class Link {
   public:
    virtual ~Link() = default;
    // Up to cap plain bytes; the count, 0 when closed, -1 on error or stop.
    // What Queue holds leaves before Read waits for the peer.
    virtual int Read(void* buf, int cap) = 0;
    // One write: its wire bytes leave in segments of segment bytes (0: at
    // once), at most *budget of them when it is not negative (counted down),
    // after what Queue holds. False on a failure or when the budget ran out.
    virtual bool Write(const void* data, int len, int segment, long* budget) = 0;
    // The same bytes as an unshaped Write, left to go with the next Flush,
    // Write or waiting Read: the answers of one pass leave in one send.
    virtual bool Queue(const void* data, int len) = 0;
    // Sends what Queue holds.
    virtual bool Flush() = 0;
  };
  // Reads request packages from link and answers them until it ends; s is
  // the link's socket (for a scripted stall).
  void ServePacks(Link& link, plat::SOCKET s);

 private:
  // One connection's thread; done is set as its last step.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  // Joins the threads of the connections that have ended.
  void JoinFinished();
  void Serve(plat::SOCKET s);

  std::atomic<int> badRequests_{0};
  std::atomic<int> faults_{0};
  bool keepRequests_ = true;
  std::vector<ReceivedPackage> requests_;  // under mu_
  std::vector<int> sweepCount_;            // per answer line, under mu_

  TradeScript script_;
  plat::SOCKET listen_ = plat::INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> tlsDone_{0};
  std::atomic<int> threads_{0};
  mutable std::mutex mu_;
  std::string lastCheck_, lastConnect_;
  std::thread acceptThread_;
  std::list<Worker> workers_;  // the accepting thread's, then Stop's
  std::shared_ptr<void> tls_;  // the server TLS context, when there is one
};

// Helpers the TLS part shares with the exchange.
namespace detail {
// Reads up to cap bytes, waiting in short slices until stop; the count, 0
// when closed, -1 on error or stop.
int RecvSome(plat::SOCKET s, void* buf, int cap, const std::atomic<bool>& stop);
bool SendAll(plat::SOCKET s, const void* data, int len);
// Wire bytes in segments of segment bytes with a pause between (0: at once),
// at most *budget of them when it is not negative.
bool SendShaped(plat::SOCKET s, const char* data, int len, int segment, long* budget);
// Holds the connection open, reading nothing, until the peer goes or stop.
void Stall(plat::SOCKET s, const std::atomic<bool>& stop);
// TLS: makes the context (nullptr on failure, reason in why) and serves one
// connection (handshake, counted in handshakes, then serve on the TLS link).
std::shared_ptr<void> MakeServerTls(const TradeScript& script, std::string* why);
bool ServeTls(void* ctx, plat::SOCKET s, const std::atomic<bool>& stop, std::atomic<int>* handshakes,
              const std::function<void(TradeServer::Link&)>& serve);
}  // namespace detail

}  // namespace yz::sim
