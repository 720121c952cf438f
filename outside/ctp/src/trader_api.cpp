// CThostFtdcTraderApi over FrontClient: requests become frames, answers,
// returns and front events become callbacks on the client's delivery thread.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ctp/test_control.h"
#include "ctp/trader_api.h"
#include "trader_codes.h"
#include "yz/broker/front_client.h"
#include "yz/broker/standin.h"
#include "yz/broker/tags.h"
#include "yz/platform/bytes.h"
#include "yz/platform/sync.h"

namespace yzctp {

namespace bk = yz::broker;
namespace tag = yz::broker::tag;

namespace {

// Implements the trader interface on a TraderLink. Each ReqX call is looked up in the request
// table, queued as pending under its request id, written into a frame, sent, and recorded for
// tests with its secrets digested. Answers reach on_frame on the delivery thread, are matched
// first-in first-out to the pending entries of their id and become callbacks with the request's
// structure; flow returns go through the return table instead. m_ guards the lists that caller
// threads and the delivery thread share, while the spi and flow modes are atomics. This file name
// is appended to the path given at creation.
constexpr const char* kFlowFileName = "yzctp_flow.dat";
constexpr std::size_t kMaxRecords = 50000;
constexpr std::size_t kMaxEchoes = 1024;
// More than the fields of any request frame.
constexpr std::size_t kRequestFields = 32;

// Request copies may hold passwords (logins, password changes, transfers):
// each is zeroed before its memory is freed.
void wipe(std::vector<unsigned char>& bytes) {
  // Empty vectors are skipped, so data() is never passed to the wipe while it may be null.
  if (!bytes.empty()) yz::plat::SecureWipe(bytes.data(), bytes.size());
}

// The request record, forced failures and timing of this library.
bk::StandinControl& control() {
  // The second argument is the size of YZCTP_RequestRecord::data, the buffer that
  // YZCTP_TestRequestAt copies each record into.
  static bk::StandinControl* c =  // outlives every interface, also at exit
      new bk::StandinControl(kMaxRecords, sizeof(YZCTP_RequestRecord::data));
  return *c;
}


// Callback structures are built in a zeroed buffer of the largest size; one
// that got a copy of a request is zeroed again when it goes.
struct alignas(8) StructBuffer {
  // Sized by kMaxStruct and aligned so that it can be viewed as any callback structure; fields
  // that a converter leaves alone stay zero.
  unsigned char bytes[kMaxStruct];
  bool echo = false;
  StructBuffer() { std::memset(bytes, 0, sizeof bytes); }
  ~StructBuffer() {
    if (echo) yz::plat::SecureWipe(bytes, sizeof bytes);
  }
  void copy_echo(const std::vector<unsigned char>& request) {
    // Copies at most kMaxStruct bytes, so a longer request is cut. The answer converter that runs
    // next may overwrite parts of the copy.
    std::memcpy(bytes, request.data(), std::min(request.size(), kMaxStruct));
    echo = true;
  }
};

// Records a call with a copy of its structure, its secrets digested.
void record_request(const char* op, int code, const void* data, std::size_t size, int id,
                    int result) {
  // Without data, or when the structure is larger than the local copy, the call is recorded as
  // given, without masking.
  if (!data || size > kMaxStruct) {
    control().record(op, code, data, size, id, result);
    return;
  }
  // The structure's own bytes are wiped when they go (a volatile wipe of
  // the whole buffer would cost more than the request).
  struct Copy {
    alignas(8) unsigned char bytes[kMaxStruct];
    std::size_t size;
    ~Copy() { yz::plat::SecureWipe(bytes, size); }
  } copy;
  copy.size = size;
  std::memcpy(copy.bytes, data, size);
  // The tail past size is zeroed, so mask_secrets, which views the bytes as the request's
  // structure, reads no uninitialized bytes.
  std::memset(copy.bytes + size, 0, sizeof copy.bytes - size);
  mask_secrets(code, copy.bytes);
  control().record(op, code, copy.bytes, size, id, result);
}

// Threads inside Join on any trader interface of the process (tests).
std::atomic<int>& join_waiters() {
  static std::atomic<int> waiters{0};
  return waiters;
}

// The interface handed to the application and, at once, the FrontEvents sink that the link calls
// from its delivery thread. It lives on the heap and ends only through Release.
class TraderApi final : public CThostFtdcTraderApi, public bk::FrontEvents {
 public:
  explicit TraderApi(std::string flow_file, bk::FlowPositions positions)
      : link_(std::move(flow_file), positions) {
    std::memset(trading_day_, 0, sizeof trading_day_);
  }

  // ---- CThostFtdcTraderApi ----

  void Release() override {
    // The object deletes itself only when link_.release() returns true; otherwise it stays alive.
    if (link_.release()) delete this;
  }

  void Init() override {
    // The options get a copy of the fronts taken under m_, so fronts registered after Init do not
    // reach this start.
    bk::FrontClientOptions o;
    {
      std::lock_guard<std::mutex> hold(m_);
      o.fronts = fronts_;
    }
    o.client_name = "yzctp";
    link_.start(std::move(o), control(), this);
  }

  int Join() override {
    // The event is held by a shared_ptr before the wait, so it stays valid even if Release deletes
    // this object while a thread waits.
    std::shared_ptr<yz::plat::Event> joined = link_.released_event();
    join_waiters().fetch_add(1);
    joined->wait(yz::plat::kInfinite);
    join_waiters().fetch_sub(1);
    return 0;
  }

  const char* GetTradingDay() override { return trading_day_; }

  void RegisterFront(char* address) override {
    if (!address || !*address) return;
    std::lock_guard<std::mutex> hold(m_);
    // Each address is cut at 256 characters; null and empty addresses are ignored, and duplicates
    // are kept.
    fronts_.emplace_back(address, ::strnlen(address, 256));
  }
  void RegisterNameServer(char* address) override { RegisterFront(address); }
  void RegisterFensUserInfo(CThostFtdcFensUserInfoField*) override {}
  void RegisterSpi(CThostFtdcTraderSpi* spi) override { spi_.store(spi); }
  void SubscribePrivateTopic(CtpResumeType type) override { private_mode_.store(flow_mode(type)); }
  void SubscribePublicTopic(CtpResumeType type) override { public_mode_.store(flow_mode(type)); }

  int RegisterUserSystemInfo(CThostFtdcUserSystemInfoField* p) override {
    int result = -1;
    if (p && link_.connected()) {
      // The length is kept between 0 and the field size, so a negative length stores nothing and
      // an oversized one cannot read past ClientSystemInfo.
      const int len = std::clamp(p->ClientSystemInfoLen, 0, static_cast<int>(sizeof p->ClientSystemInfo));
      std::lock_guard<std::mutex> hold(m_);
      system_info_.assign(p->ClientSystemInfo, static_cast<std::size_t>(len));
      result = 0;
    }
    // Recorded in every case under code 17 with its result, even when p is null.
    record_request("RegisterUserSystemInfo", 17, p, p ? sizeof *p : 0, 0, result);
    return result;
  }

#define YZCTP_REQ_DEFINE(code, name, T) \
  int Req##name(T* p, int id) override { return request(code, p, sizeof(T), id); }
  YZCTP_TRADER_REQUESTS(YZCTP_REQ_DEFINE)
#undef YZCTP_REQ_DEFINE

  int SubmitUserSystemInfo(CThostFtdcUserSystemInfoField*) override { return -1; }
  int ReqUserAuthMethod(CThostFtdcPlaceholderField*, int) override { return -1; }
  int ReqGenUserCaptcha(CThostFtdcPlaceholderField*, int) override { return -1; }
  int ReqGenUserText(CThostFtdcPlaceholderField*, int) override { return -1; }
  int ReqUserLoginWithCaptcha(CThostFtdcPlaceholderField*, int) override { return -1; }
  int ReqUserLoginWithText(CThostFtdcPlaceholderField*, int) override { return -1; }
  int ReqUserLoginWithOTP(CThostFtdcPlaceholderField*, int) override { return -1; }
  int ReqQrySecAgentTradeInfo(CThostFtdcPlaceholderField*, int) override { return -1; }

  // ---- FrontEvents (delivery thread) ----

  void on_connected(const bk::FrontSession&) override {
    if (CThostFtdcTraderSpi* spi = spi_.load()) spi->OnFrontConnected();
  }

  void on_disconnected(bk::LossReason reason, const std::string&) override {
    {
      std::lock_guard<std::mutex> hold(m_);
      clear_pending();  // a lost session answers nothing more
    }
    link_.save_flow();
    if (CThostFtdcTraderSpi* spi = spi_.load()) spi->OnFrontDisconnected(reason_code(reason));
  }

  void on_heartbeat_lapse(std::uint32_t ms) override {
    if (CThostFtdcTraderSpi* spi = spi_.load()) {
      // The lapse in milliseconds is reported in whole seconds, at least 1: 2500 ms gives 2 and
      // 400 ms gives 1.
      spi->OnHeartBeatWarning(static_cast<int>(std::max<std::uint32_t>(1, ms / 1000)));
    }
  }

  void on_frame(const bk::Frame& f) override {
    // A frame on a flow is treated as a return even if it also carries the answer flag; frames
    // that are neither are ignored.
    if (f.flow != bk::Flow::none) {
      on_return(f);
    } else if (f.answer()) {
      on_answer(f);
    }
  }

 private:
  struct Pending {
    int code = 0;
    std::vector<unsigned char> request;  // the request as given, for echoes
  };

  ~TraderApi() override {
    clear_pending();
    for (auto& [id, bytes] : echoes_) wipe(bytes);
  }

  // m_ held (or the object ending).
  void clear_pending() {
    for (auto& [id, list] : pending_) {
      for (Pending& p : list) wipe(p.request);
    }
    pending_.clear();
  }

  int request(int code, const void* p, std::size_t size, int id) {
    static const StructBuffer zero;
    if (!p) p = zero.bytes;  // a null structure is sent as an empty one
    // Codes without a row in the table but listed as requests map to the local row. Any other code
    // gives null, so the call returns -1 but is still recorded.
    const RequestMap* map = request_map(code);
    int result = -1;
    if (map && link_.connected()) result = send(*map, code, p, size, id);
    record_request(request_name(code), code, p, size, id, result);
    return result;
  }

  int send(const RequestMap& map, int code, const void* p, std::size_t size, int id) {
    {
      std::lock_guard<std::mutex> hold(m_);
      Pending pend;
      pend.code = code;
      // Records-mode answers are built from the answer frame alone. Only echo, returns-only and
      // local requests keep a copy of the request and an echo entry.
      if (map.mode != AnswerMode::records) {
        pend.request.assign(static_cast<const unsigned char*>(p),
                            static_cast<const unsigned char*>(p) + size);
        remember_echo(id, pend.request);
      }
      // The entry is queued before sending, so an answer that arrives at once on the delivery
      // thread finds it; m_ is released first so that thread can take it.
      pending_[id].push_back(std::move(pend));
    }
    int result = -1;
    // Local requests are not sent: a heartbeat frame flagged as the last answer of this id is
    // posted to the client instead.
    if (map.mode == AnswerMode::local) {
      bk::Frame f(bk::Kind::heartbeat, id);
      f.flags = bk::kFlagAnswer | bk::kFlagLast;
      result = link_.client()->post(std::move(f)) ? 0 : -1;
    } else {
      // Its texts may hold a password.
      bk::WipedFrame wiped(map.kind, id, kRequestFields);
      bk::Frame& f = wiped.frame;
      map.to_frame(p, f);
      f.add(tag::order_request_id, static_cast<std::int64_t>(id));
      // A login also carries both flow modes and the saved sequence positions each flow resumes
      // from.
      if (code == 18) {
        const bk::FlowPositions positions = link_.positions();
        f.add(tag::private_mode, private_mode_.load());
        f.add(tag::private_from, static_cast<std::int64_t>(positions.private_seq));
        f.add(tag::public_mode, public_mode_.load());
        f.add(tag::public_from, static_cast<std::int64_t>(positions.public_seq));
      }
      if (code == 16 || code == 18) {
        std::lock_guard<std::mutex> hold(m_);
        if (!system_info_.empty()) f.add(tag::terminal_info, system_info_);
      }
      result = send_result(link_.client()->send(f));
    }
    // On failure the entry pushed above, the newest of its id, is wiped and removed; its echo
    // entry stays.
    if (result != 0) {
      std::lock_guard<std::mutex> hold(m_);
      auto it = pending_.find(id);
      if (it != pending_.end() && !it->second.empty()) {
        wipe(it->second.back().request);
        it->second.pop_back();
        if (it->second.empty()) pending_.erase(it);
      }
    }
    return result;
  }

  // Requests kept by id for the error returns that echo them; m_ held.
  void remember_echo(int id, const std::vector<unsigned char>& bytes) {
    // At the limit the entry with the smallest id goes, not the oldest: with ids 5 to 1028 kept,
    // remembering 2000 drops 5.
    if (echoes_.size() >= kMaxEchoes) {
      wipe(echoes_.begin()->second);
      echoes_.erase(echoes_.begin());
    }
    std::vector<unsigned char>& kept = echoes_[id];
    wipe(kept);
    kept = bytes;
  }

  void on_answer(const bk::Frame& f) {
    Pending pend;
    struct WipeOnExit {
      std::vector<unsigned char>& bytes;
      ~WipeOnExit() { wipe(bytes); }
    } wipe_pend{pend.request};
    {
      std::lock_guard<std::mutex> hold(m_);
      auto it = pending_.find(f.request_id);
      if (it == pending_.end() || it->second.empty()) return;  // nobody asked on this session
      // Only the last answer consumes the entry. Earlier parts of a multi-part answer take a copy,
      // so the next part of the same id still finds it.
      if (f.last()) {
        pend = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) pending_.erase(it);
      } else {
        pend = it->second.front();
      }
    }
    CThostFtdcTraderSpi* spi = spi_.load();
    if (!spi) return;
    const RequestMap* map = request_map(pend.code);
    if (!map) return;
    CThostFtdcRspInfoField info;
    std::memset(&info, 0, sizeof info);
    StructBuffer buf;
    void* data = nullptr;
    if (f.error()) {
      bool via_rsp_error = false;
      info = error_info(f, &via_rsp_error);
      // Errors flagged in the error table go only to OnRspError, with no callback for the request
      // and no error return.
      if (via_rsp_error) {
        spi->OnRspError(&info, f.request_id, f.last());
        return;
      }
      if (map->mode != AnswerMode::records && !pend.request.empty()) {
        buf.copy_echo(pend.request);
        data = buf.bytes;
      }
      // Authenticate and login errors pass no structure, not even the echoed request.
      if (pend.code == 16 || pend.code == 18) data = nullptr;
    } else {
      switch (map->mode) {
        case AnswerMode::returns_only: return;  // its outcome comes as returns
        case AnswerMode::local: break;
        case AnswerMode::echo:
          // The request copy is laid down first; the answer then overwrites only what the broker
          // decided, such as a parked id or a status.
          buf.copy_echo(pend.request);
          map->from_answer(f, buf.bytes);
          data = buf.bytes;
          break;
        case AnswerMode::records:
          // An empty answer, or a row without a converter, gives the callback null data.
          if (!f.fields.empty() && map->from_answer) {
            map->from_answer(f, buf.bytes);
            data = buf.bytes;
          }
          break;
      }
      // A successful login sets the text GetTradingDay returns. The last byte is forced to zero,
      // since the copied field need not end in one.
      if (pend.code == 18 && data) {
        const auto* login = static_cast<const CThostFtdcRspUserLoginField*>(data);
        std::lock_guard<std::mutex> hold(m_);
        std::memcpy(trading_day_, login->TradingDay, sizeof login->TradingDay);
        trading_day_[sizeof trading_day_ - 1] = '\0';
      }
    }
    call_rsp(spi, pend.code, data, &info, f.request_id, f.last());
    // The broker refuses a transfer or balance query in its answer alone;
    // the error return CTP adds for it is made here.
    if (f.error() && data) {
      // Only a refused transfer or balance query that has an echo adds an error return: 130 gives
      // 123, 131 gives 124, 132 gives 127, each with the same info.
      const int err_code = pend.code == 130 ? 123 : pend.code == 131 ? 124 : pend.code == 132 ? 127 : 0;
      if (err_code) call_return(spi, err_code, data, &info);
    }
  }

  void on_return(const bk::Frame& f) {
    // The link notes every flow frame before any check, including frames that lead to no callback.
    link_.note(f);
    const ReturnMap* row = return_map(f.kind);
    CThostFtdcTraderSpi* spi = spi_.load();
    // Kinds outside the table, rows with code 0 such as parked-order returns, and frames that
    // arrive with no spi make no callback.
    if (!row || row->code == 0 || !spi) return;
    const int code = return_code(*row, f);
    StructBuffer buf;
    bool via_rsp_error = false;
    CThostFtdcRspInfoField info = error_info(f, &via_rsp_error);
    // An error return echoes the request it refuses: the request as given
    // when this interface sent it, else as the frame tells it.
    bool echoed = false;
    if (code == 86 || code == 87 || code == 93 || code == 94) {
      std::lock_guard<std::mutex> hold(m_);
      // The echo is looked up by the frame's order_request_id and used only when the frame has
      // that tag.
      auto it = echoes_.find(static_cast<int>(f.get_int(tag::order_request_id)));
      if (f.has(tag::order_request_id) && it != echoes_.end()) {
        buf.copy_echo(it->second);
        echoed = true;
      }
    }
    if (!echoed) {
      if (code == 93 || code == 94) {
        exec_error_from(code, f, buf.bytes);
      } else {
        row->from_frame(f, buf.bytes);
      }
    }
    call_return(spi, code, buf.bytes, &info);
  }

  // Expands only the RSP rows of YZCTP_TRADER_CALLBACKS into cases, each calling OnX with the data
  // cast to its structure, the info, the id and the last flag. RTN and ERR rows expand to nothing,
  // so an unknown code does nothing.
  static void call_rsp(CThostFtdcTraderSpi* spi, int code, void* data, CThostFtdcRspInfoField* info,
                       int id, bool last) {
#define YZCTP_CALL_RSP(c, form, name, T) YZCTP_CALL_RSP_##form(c, name, T)
#define YZCTP_CALL_RSP_RSP(c, name, T) \
  case c: spi->On##name(static_cast<T*>(data), info, id, last); break;
#define YZCTP_CALL_RSP_RTN(c, name, T)
#define YZCTP_CALL_RSP_ERR(c, name, T)
    switch (code) {
      YZCTP_TRADER_CALLBACKS(YZCTP_CALL_RSP)
      default: break;
    }
#undef YZCTP_CALL_RSP
#undef YZCTP_CALL_RSP_RSP
#undef YZCTP_CALL_RSP_RTN
#undef YZCTP_CALL_RSP_ERR
  }

  // The counterpart for returns: RTN rows call OnX with the data only, ERR rows add the info, and
  // RSP rows expand to nothing.
  static void call_return(CThostFtdcTraderSpi* spi, int code, void* data, CThostFtdcRspInfoField* info) {
#define YZCTP_CALL_RET(c, form, name, T) YZCTP_CALL_RET_##form(c, name, T)
#define YZCTP_CALL_RET_RSP(c, name, T)
#define YZCTP_CALL_RET_RTN(c, name, T) \
  case c: spi->On##name(static_cast<T*>(data)); break;
#define YZCTP_CALL_RET_ERR(c, name, T) \
  case c: spi->On##name(static_cast<T*>(data), info); break;
    switch (code) {
      YZCTP_TRADER_CALLBACKS(YZCTP_CALL_RET)
      default: break;
    }
#undef YZCTP_CALL_RET
#undef YZCTP_CALL_RET_RSP
#undef YZCTP_CALL_RET_RTN
#undef YZCTP_CALL_RET_ERR
  }

  bk::TraderLink link_;
  std::mutex m_;  // fronts_, pending_, echoes_, system_info_, trading_day_
  std::vector<std::string> fronts_;
  std::atomic<CThostFtdcTraderSpi*> spi_{nullptr};
  // 2 is what flow_mode gives for quick and unknown types; it stays until a Subscribe call sets a
  // mode, and is sent only with a login.
  std::atomic<std::int64_t> private_mode_{2}, public_mode_{2};
  std::string system_info_;
  // Eight characters and a terminator; empty until a login answer sets it.
  char trading_day_[9];
  std::map<int, std::deque<Pending>> pending_;
  std::map<int, std::vector<unsigned char>> echoes_;
};

}  // namespace

}  // namespace yzctp

CThostFtdcTraderApi* CThostFtdcTraderApi::CreateFtdcTraderApi(const char* flow_path) {
  if (yzctp::control().creation_fails()) return nullptr;
  // The path is cut at 4096 characters and the file name is appended without a separator: "dir/"
  // gives "dir/yzctp_flow.dat", and a null path gives the bare name.
  std::string file(flow_path ? std::string(flow_path, ::strnlen(flow_path, 4096)) : std::string());
  file += yzctp::kFlowFileName;
  yz::broker::FlowPositions positions;
  // If the flow file cannot be opened, no interface is made; otherwise its saved positions seed
  // the new one.
  if (!yz::broker::TraderLink::open_flow(file, &positions)) return nullptr;
  return new yzctp::TraderApi(file, positions);
}

const char* CThostFtdcTraderApi::GetApiVersion() { return "YZCTP trader stand-in 1.0"; }

extern "C" {

int YZ_CDECL YZCTP_TestRequestCount(void) { return yzctp::control().count(); }

int YZ_CDECL YZCTP_TestRequestAt(int index, YZCTP_RequestRecord* out) {
  yz::broker::RecordedCall r;
  // A null out, or an index the control does not hold, returns -1 and leaves out untouched.
  if (!out || !yzctp::control().at(index, &r)) return -1;
  std::memset(out, 0, sizeof *out);
  yz::broker::set_text(out->operation, r.name);
  out->code = r.code;
  out->request_id = r.request_id;
  out->result = r.result;
  out->size = static_cast<int>(r.data.size());
  if (!r.data.empty()) std::memcpy(out->data, r.data.data(), r.data.size());
  yzctp::wipe(r.data);
  return 0;
}

void YZ_CDECL YZCTP_TestClearRequests(void) { yzctp::control().clear(); }

void YZ_CDECL YZCTP_TestFailNextCreates(int n) { yzctp::control().fail_next_creates(n); }

int YZ_CDECL YZCTP_TestJoinWaiters(void) { return yzctp::join_waiters().load(); }

void YZ_CDECL YZCTP_TestSetFrontTiming(int reconnect_ms, int heartbeat_ms, int warning_ms,
                                       int timeout_ms) {
  yzctp::control().set_timing(reconnect_ms, heartbeat_ms, warning_ms, timeout_ms);
}

}  // extern "C"
