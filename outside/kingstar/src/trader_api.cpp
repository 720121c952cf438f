// KingstarAPI::CThostFtdcTraderApi over FrontClient: requests become frames;
// answers, pushes and front events become callbacks on the client's
// delivery thread.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kingstar/test_control.h"
#include "kingstar/trader_api.h"
#include "trader_codes.h"
#include "yz/broker/front_client.h"
#include "yz/broker/standin.h"
#include "yz/broker/tags.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/sync.h"

namespace ksft {

namespace bk = yz::broker;
namespace tag = yz::broker::tag;
using namespace KingstarAPI;

namespace {

// Name of the file, inside the folder given to CreateFtdcTraderApi, that TraderLink::open_flow
// reads the starting flow positions from and save_flow writes back to when a session is lost.
constexpr const char* kFlowFileName = "ksft_flow.dat";
// Capacity of the library-wide call record handed to StandinControl; every recorded API call
// counts against it.
constexpr std::size_t kMaxRecords = 50000;
// Bound on echoes_: once it holds this many ids, remembering a new id drops the smallest one kept.
// For example, with ids 1..1024 stored, remembering 1025 erases 1, while remembering 500 again
// only overwrites its bytes.
constexpr std::size_t kMaxEchoes = 1024;
// Slot of ReqUserLogin. It matches the first row of kRequests and the login case of mask_secrets.
// send adds the flow subscription fields only for this slot, and on_answer takes the trading day
// only from its answer.
constexpr int kLoginSlot = 11;
// More than the fields of any request frame.
constexpr std::size_t kRequestFields = 32;
// Fields of the frames a test injects: they are posted to the delivery
// thread only, never sent, so their tags need no place among the wire's.
constexpr std::uint16_t kInjected = 0xFF00;  // the receiver's slot
// Carries the callback structure's raw bytes, already clamped to the slot's structure size by
// inject.
constexpr std::uint16_t kInjectedData = 0xFF01;
// Carries a whole CThostFtdcRspInfoField as raw bytes.
constexpr std::uint16_t kInjectedInfo = 0xFF02;

// The call record, forced failures and timing of this library.
bk::StandinControl& control() {
  // Created on first use and never deleted. The second argument is the room of
  // KSFT_CallRecord::data, the buffer that KSFT_TestCallAt copies each record's bytes into.
  static bk::StandinControl* c =  // outlives every trader object, also at exit
      new bk::StandinControl(kMaxRecords, sizeof(KSFT_CallRecord::data));
  return *c;
}

// Structures handed to callbacks are built in a zeroed buffer of the room
// of the largest.
struct alignas(8) StructBuffer {
  // kMaxStruct is the room of the largest callback structure. alignas(8) on the buffer lets it be
  // cast to structures holding doubles.
  unsigned char bytes[kMaxStruct];
  // Zeroing means any field a conversion leaves unset reads as 0 or as empty text.
  StructBuffer() { std::memset(bytes, 0, sizeof bytes); }
};

// Records a call with a copy of its structure, passwords masked.
void record_call(int slot, const void* data, std::size_t size, int id, int result) {
  // Null data, or data too large for a StructBuffer, is passed straight to the record without a
  // copy, so mask_secrets runs only on the copied path.
  if (!data || size > kMaxStruct) {
    control().record(slot_name(slot), slot, data, size, id, result);
    return;
  }
  // The copy lets passwords be masked without touching the caller's structure.
  StructBuffer copy;
  std::memcpy(copy.bytes, data, size);
  mask_secrets(slot, copy.bytes);
  control().record(slot_name(slot), slot, copy.bytes, size, id, result);
}

// Turns a slot number into the matching CThostFtdcTraderSpi method through the
// KSFT_TRADER_CALLBACKS list. Each entry's form decides which of data, info, id and last are
// passed, and data is cast to that entry's structure type, so callers must pass a buffer at least
// that large; they use StructBuffer. A slot not in the list calls nothing.
void call_spi(CThostFtdcTraderSpi* spi, int slot, void* data, CThostFtdcRspInfoField* info, int id,
              bool last) {
// Each list entry becomes one case, whose body is chosen by its form through the KSFT_CALL_<form>
// macros below.
#define KSFT_CALL(s, form, name, T) \
  case s: KSFT_CALL_##form(name, T) break;
#define KSFT_CALL_NONE(name, T) spi->On##name();
#define KSFT_CALL_INT(name, T) spi->On##name(id);
#define KSFT_CALL_INFO(name, T) spi->On##name(info, id, last);
#define KSFT_CALL_RSP(name, T) spi->On##name(static_cast<T*>(data), info, id, last);
#define KSFT_CALL_ERR(name, T) spi->On##name(static_cast<T*>(data), info);
#define KSFT_CALL_RTN(name, T) spi->On##name(static_cast<T*>(data));
  switch (slot) {
    KSFT_TRADER_CALLBACKS(KSFT_CALL)
    default: break;
  }
#undef KSFT_CALL
#undef KSFT_CALL_NONE
#undef KSFT_CALL_INT
#undef KSFT_CALL_INFO
#undef KSFT_CALL_RSP
#undef KSFT_CALL_ERR
#undef KSFT_CALL_RTN
}

// Requests are recorded, converted through request_map and sent on link_. Answers come back on the
// delivery thread and are matched to pending_ by request id. Flow returns are converted through
// return_map, and frames a test injects are dispatched directly. spi_ and the two modes are
// atomics; every other shared member is guarded by m_.
class TraderApi final : public CThostFtdcTraderApi, public bk::FrontEvents {
 public:
  // positions come from open_flow in CreateFtdcTraderApi. trading_day_ is zeroed so GetTradingDay
  // returns empty text until a login answer arrives.
  TraderApi(std::string flow_file, bk::FlowPositions positions)
      : link_(std::move(flow_file), positions) {
    std::memset(trading_day_, 0, sizeof trading_day_);
  }

  // ---- CThostFtdcTraderApi ----

  void Release() override {
    // The object deletes itself only when link_.release() succeeds. Otherwise the call is recorded
    // with -1 and the object stays alive.
    const bool released = link_.release();
    record_call(0, nullptr, 0, 0, released ? 0 : -1);
    if (released) delete this;
  }

  int Init() override {
    // Takes the fronts registered so far. The copy is made under m_, and fronts registered after
    // this call do not reach this start.
    bk::FrontClientOptions o;
    {
      std::lock_guard<std::mutex> hold(m_);
      o.fronts = fronts_;
    }
    o.client_name = "ksft";
    link_.start(std::move(o), control(), this);  // a second start does nothing
    record_call(1, nullptr, 0, 0, 0);
    return 0;
  }

  // Holds its own reference to the released event and blocks until Release fires it.
  int Join() override {
    record_call(2, nullptr, 0, 0, 0);
    std::shared_ptr<yz::plat::Event> released = link_.released_event();
    released->wait(yz::plat::kInfinite);
    return 0;
  }

  // Returns a pointer into this object, valid while it lives. It points at empty text until
  // on_answer copies the day from a login answer.
  const char* GetTradingDay() override {
    record_call(3, nullptr, 0, 0, 0);
    return trading_day_;
  }

  // Both registration calls go through register_front, and each replaces the single front with the
  // address given.
  void RegisterFront(char* address) override { register_front(4, address); }
  void RegisterNameServer(char* address) override { register_front(5, address); }
  void RegisterFensUserInfo(CThostFtdcPlaceholderField* p) override {
    // A null pointer is recorded with size 0.
    record_call(6, p, p ? sizeof *p : 0, 0, 0);
  }
  void RegisterSpi(CThostFtdcTraderSpi* spi) override {
    // Atomic, so the delivery thread can read it without m_. Each callback is skipped while it is
    // null.
    spi_.store(spi);
    record_call(7, nullptr, 0, 0, 0);
  }
  void SubscribePrivateTopic(KS_TE_RESUME_TYPE type) override {
    // Stored as the broker's mode 0, 1 or 2 and sent with the next login. The record keeps the raw
    // resume type in its id field.
    private_mode_.store(flow_mode(type));
    record_call(8, nullptr, 0, static_cast<int>(type), 0);
  }
  void SubscribePublicTopic(KS_TE_RESUME_TYPE type) override {
    public_mode_.store(flow_mode(type));
    record_call(9, nullptr, 0, static_cast<int>(type), 0);
  }

// Defines one Req method per entry of the request list. Each forwards sizeof(T) so that the
// recorded copy holds the whole structure.
#define KSFT_REQ_DEFINE(slot, form, name, T) \
  int Req##name(T* p, int id) override { return request(slot, p, sizeof(T), id); }
  KSFT_TRADER_REQUESTS(KSFT_REQ_DEFINE)
#undef KSFT_REQ_DEFINE

  // A test's callback, queued behind the client's events.
  int inject(int slot, const void* data, int size, const CThostFtdcRspInfoField* info, int id,
             bool last) {
    // Fails with -1 before Init creates a client, or for a slot outside 0..111.
    bk::FrontClient* client = link_.client();
    if (!client || slot < 0 || slot > 111) return -1;
    // The frame's kind does not matter, because on_frame checks for kInjected before anything
    // else.
    bk::Frame f(bk::Kind::heartbeat, id);
    f.flags = last ? bk::kFlagLast : 0;
    f.add(kInjected, static_cast<std::int64_t>(slot));
    if (data) {
      // The size is clamped to 0..callback_size(slot). For example, -5 gives 0, and 10000 on a
      // slot whose structure is 200 bytes gives 200. The data field is added even when that leaves
      // 0 bytes, so the callback still gets a zeroed buffer.
      const std::size_t n = std::min(static_cast<std::size_t>(std::max(0, size)), callback_size(slot));
      f.add(kInjectedData, std::string_view(static_cast<const char*>(data), n));
    }
    if (info) f.add(kInjectedInfo, std::string_view(reinterpret_cast<const char*>(info), sizeof *info));
    // post queues the frame behind the events already waiting on the delivery thread, without
    // sending it.
    return client->post(std::move(f)) ? 0 : -1;
  }

  // ---- FrontEvents (delivery thread) ----

  void on_connected(const bk::FrontSession&) override {
    if (CThostFtdcTraderSpi* spi = spi_.load()) spi->OnFrontConnected();
  }

  void on_disconnected(bk::LossReason reason, const std::string&) override {
    {
      std::lock_guard<std::mutex> hold(m_);
      // Answers from the lost session would otherwise match new requests that reuse their ids.
      // echoes_ is kept.
      pending_.clear();  // a lost session answers nothing more
    }
    // Flow positions are saved before the spi hears of the loss.
    link_.save_flow();
    if (CThostFtdcTraderSpi* spi = spi_.load()) spi->OnFrontDisconnected(reason_code(reason));
  }

  void on_heartbeat_lapse(std::uint32_t ms) override {
    if (CThostFtdcTraderSpi* spi = spi_.load()) {
      // Milliseconds become whole seconds, at least 1. For example, 2500 gives 2 and 400 gives 1.
      spi->OnHeartBeatWarning(static_cast<int>(std::max<std::uint32_t>(1, ms / 1000)));
    }
  }

  void on_frame(const bk::Frame& f) override {
    // Injected frames are tested first, then frames on a flow (returns), then answers. A frame
    // that is none of these is dropped.
    if (f.has(kInjected)) {
      on_injected(f);
    } else if (f.flow != bk::Flow::none) {
      on_return(f);
    } else if (f.answer()) {
      on_answer(f);
    }
  }

 private:
  // One request still awaiting its answer. slot leads back to its RequestMap.
  struct Pending {
    int slot = 0;
    // Filled only for echo and returns_only modes.
    std::vector<unsigned char> request;  // the request as given (passwords masked), for echoes
  };

  ~TraderApi() override = default;

  void register_front(int slot, const char* address) {
    // The address length is capped at 256. A null or empty address leaves fronts_ unchanged but is
    // still recorded.
    const std::size_t n = address ? ::strnlen(address, 256) : 0;
    if (n > 0) {
      std::lock_guard<std::mutex> hold(m_);
      fronts_.assign(1, std::string(address, n));
    }
    record_call(slot, address, n, 0, 0);
  }

  int request(int slot, const void* p, std::size_t size, int id) {
    // request returns -1 without sending for a null structure, a slot missing from kRequests, or a
    // link that is not connected. Every call is recorded with its result.
    const RequestMap* map = request_map(slot);
    int result = -1;
    if (p && map && link_.connected()) result = send(*map, p, id);
    record_call(slot, p, size, id, result);
    return result;
  }

  int send(const RequestMap& map, const void* p, int id) {
    // Its texts may hold a password (login, password change).
    bk::WipedFrame wiped(map.kind, id, kRequestFields);
    bk::Frame& f = wiped.frame;
    // The local mode (the heartbeat row) sends no fields and answers itself. For other modes a
    // to_frame may refuse, for example action_to with a non-delete flag, and then the call returns
    // -1 before any pending entry exists.
    if (map.mode != AnswerMode::local) {
      if (!map.to_frame(p, f)) return -1;
      f.add(tag::order_request_id, static_cast<std::int64_t>(id));
      if (map.slot == kLoginSlot) {
        // Login tells the broker where to resume each flow, using the modes set by the Subscribe
        // calls and the positions the link holds.
        const bk::FlowPositions positions = link_.positions();
        f.add(tag::private_mode, private_mode_.load());
        f.add(tag::private_from, static_cast<std::int64_t>(positions.private_seq));
        f.add(tag::public_mode, public_mode_.load());
        f.add(tag::public_from, static_cast<std::int64_t>(positions.public_seq));
      }
    }
    {
      // The entry is registered before sending, so that an answer arriving on the delivery thread
      // straight after the send already finds it.
      std::lock_guard<std::mutex> hold(m_);
      Pending pend;
      pend.slot = map.slot;
      if (map.mode == AnswerMode::echo || map.mode == AnswerMode::returns_only) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        pend.request.assign(bytes, bytes + map.size);
        // The kept copy is masked, so echoed callbacks never carry the real passwords.
        mask_secrets(map.slot, pend.request.data());
        if (map.mode == AnswerMode::returns_only) remember_echo(id, pend.request);
      }
      // Requests sharing an id queue up in order, and answers consume them from the front.
      pending_[id].push_back(std::move(pend));
    }
    int result = -1;
    if (map.mode == AnswerMode::local) {
      // These flags make on_answer treat the posted frame as a complete answer.
      f.flags = bk::kFlagAnswer | bk::kFlagLast;
      result = link_.client()->post(std::move(f)) ? 0 : -1;
    } else {
      // send_result maps the client's result to 0, -2, -3 or -1.
      result = send_result(link_.client()->send(f));
    }
    // A failed send removes the entry it just pushed (the back), leaving earlier requests with the
    // same id queued. Any echo remembered for it stays in echoes_.
    if (result != 0) {
      std::lock_guard<std::mutex> hold(m_);
      auto it = pending_.find(id);
      if (it != pending_.end() && !it->second.empty()) {
        it->second.pop_back();
        if (it->second.empty()) pending_.erase(it);
      }
    }
    return result;
  }

  // Orders, cancels and exercises kept by id for the error returns that
  // echo them; m_ held.
  void remember_echo(int id, const std::vector<unsigned char>& bytes) {
    // Eviction happens only when an id is new. A map's begin is its smallest id.
    if (echoes_.size() >= kMaxEchoes && echoes_.find(id) == echoes_.end()) {
      echoes_.erase(echoes_.begin());
    }
    echoes_[id] = bytes;
  }

  void on_answer(const bk::Frame& f) {
    Pending pend;
    {
      std::lock_guard<std::mutex> hold(m_);
      auto it = pending_.find(f.request_id);
      // Answers whose id has no pending entry are dropped.
      if (it == pending_.end() || it->second.empty()) return;  // nobody asked on this session
      pend = it->second.front();
      // The entry is popped only on the last frame, so every frame of a multi-frame answer uses
      // the same entry.
      if (f.last()) {
        it->second.pop_front();
        if (it->second.empty()) pending_.erase(it);
      }
    }
    CThostFtdcTraderSpi* spi = spi_.load();
    const RequestMap* map = request_map(pend.slot);
    if (!spi || !map) return;
    CThostFtdcRspInfoField info;
    std::memset(&info, 0, sizeof info);
    StructBuffer buf;
    void* data = nullptr;
    auto echo = [&] {
      // Copies the masked request, capped at kMaxStruct.
      std::memcpy(buf.bytes, pend.request.data(), std::min(pend.request.size(), kMaxStruct));
      data = buf.bytes;
    };
    if (f.error()) {
      info = error_info(f);
      // Requests kept only in records mode have no bytes, so their refusal passes null data.
      if (!pend.request.empty()) echo();  // a refusal echoes a request of the answer's shape
    } else {
      switch (map->mode) {
        case AnswerMode::returns_only: return;  // the pushes tell it
        case AnswerMode::local: break;
        // The answer overwrites the echoed request's fields (max volume). Password update has no
        // from_answer, so its masked request comes back as sent.
        case AnswerMode::echo:
          echo();
          if (map->from_answer) map->from_answer(f, buf.bytes);
          break;
        case AnswerMode::records:
          // Each frame with fields yields one record. A last frame with no fields (an empty list)
          // passes null data.
          if (!f.fields.empty()) {
            map->from_answer(f, buf.bytes);
            data = buf.bytes;
          }
          break;
      }
      if (pend.slot == kLoginSlot && data) {
        const auto* login = static_cast<const CThostFtdcRspUserLoginField*>(data);
        std::lock_guard<std::mutex> hold(m_);
        // TradingDay is copied whole, and the 9th byte is forced to a terminator.
        std::memcpy(trading_day_, login->TradingDay, sizeof login->TradingDay);
        trading_day_[sizeof trading_day_ - 1] = '\0';
      }
    }
    // Answers go to the map's answer_slot, not to the request's own slot.
    call_spi(spi, map->answer_slot, data, &info, f.request_id, f.last());
  }

  void on_return(const bk::Frame& f) {
    // note is called for every flow frame, before the checks below that may drop it.
    link_.note(f);
    const ReturnMap* row = return_map(f.kind);
    CThostFtdcTraderSpi* spi = spi_.load();
    if (!row || !spi) return;
    // An exercise's cancel is not offered here: its error return has no callback.
    if (f.kind == bk::Kind::ret_exec_order_error && f.has(tag::action)) return;
    StructBuffer buf;
    CThostFtdcRspInfoField info = error_info(f);
    const bool error_return = f.kind == bk::Kind::ret_order_insert_error ||
                              f.kind == bk::Kind::ret_order_action_error ||
                              f.kind == bk::Kind::ret_exec_order_error;
    // An error return echoes the request as given when this object sent it.
    bool echoed = false;
    // Only error returns that carry a request id look up the echo kept by send.
    if (error_return && f.has(tag::order_request_id)) {
      std::lock_guard<std::mutex> hold(m_);
      auto it = echoes_.find(static_cast<int>(f.get_int(tag::order_request_id)));
      if (it != echoes_.end()) {
        std::memcpy(buf.bytes, it->second.data(), std::min(it->second.size(), kMaxStruct));
        echoed = true;
      }
    }
    // No kept echo (another session's request, an evicted id, or a non-error return) means the
    // structure is built from the frame.
    if (!echoed) row->from_frame(f, buf.bytes);
    // Returns always pass request id 0 and last = true.
    call_spi(spi, row->slot, buf.bytes, &info, 0, true);
  }

  void on_injected(const bk::Frame& f) {
    CThostFtdcTraderSpi* spi = spi_.load();
    if (!spi) return;
    StructBuffer buf;
    CThostFtdcRspInfoField info;
    std::memset(&info, 0, sizeof info);
    const bk::Field* data = f.find(kInjectedData);
    const bk::Field* given = f.find(kInjectedInfo);
    if (data) std::memcpy(buf.bytes, data->s.data(), std::min(data->s.size(), kMaxStruct));
    if (given) std::memcpy(&info, given->s.data(), std::min(given->s.size(), sizeof info));
    // Unlike answers, injected callbacks get null info when none was given, and null data when no
    // data field was added.
    call_spi(spi, static_cast<int>(f.get_int(kInjected)), data ? buf.bytes : nullptr,
             given ? &info : nullptr, f.request_id, f.last());
  }

  bk::TraderLink link_;
  // Also guards trading_day_ writes in on_answer.
  std::mutex m_;  // fronts_, pending_, echoes_, trading_day_
  std::vector<std::string> fronts_;
  std::atomic<CThostFtdcTraderSpi*> spi_{nullptr};
  // 2 is flow_mode's value for any type other than restart and resume, and it is used until a
  // Subscribe call sets a mode.
  std::atomic<std::int64_t> private_mode_{2}, public_mode_{2};
  // Eight characters plus a terminator.
  char trading_day_[9];
  // Keyed by request id, with one deque per id.
  std::map<int, std::deque<Pending>> pending_;
  // Keyed by request id, and ordered, so that begin() is the smallest id when evicting.
  std::map<int, std::vector<unsigned char>> echoes_;
};

}  // namespace

}  // namespace ksft

namespace KingstarAPI {

CThostFtdcTraderApi* CThostFtdcTraderApi::CreateFtdcTraderApi(const char* flow_path) {
  // Tests can make creation return null through KSFT_TestFailNextCreates.
  if (ksft::control().creation_fails()) return nullptr;
  // A null path gives an empty folder, and no directories are created for it. The path length is
  // capped at 4096.
  const std::string folder =
      flow_path ? std::string(flow_path, ::strnlen(flow_path, 4096)) : std::string();
  if (!folder.empty() && !yz::plat::create_dirs(folder)) return nullptr;
  const std::string file = yz::plat::join(folder, ksft::kFlowFileName);
  yz::broker::FlowPositions positions;
  // Creation fails with null if the flow file cannot be opened.
  if (!yz::broker::TraderLink::open_flow(file, &positions)) return nullptr;
  return new ksft::TraderApi(file, positions);
}

const char* CThostFtdcTraderApi::GetApiVersion() { return "YZ Kingstar trader stand-in 1.0"; }

}  // namespace KingstarAPI

extern "C" {

int YZ_CDECL KSFT_TestCallCount(void) { return ksft::control().count(); }

int YZ_CDECL KSFT_TestCallAt(int index, KSFT_CallRecord* out) {
  yz::broker::RecordedCall r;
  // An index the record does not hold, or a null out, gives -1.
  if (!out || !ksft::control().at(index, &r)) return -1;
  // out is zeroed first, so bytes beyond size read as 0.
  std::memset(out, 0, sizeof *out);
  out->slot = r.code;
  out->request_id = r.request_id;
  out->result = r.result;
  out->size = static_cast<int>(r.data.size());
  if (!r.data.empty()) std::memcpy(out->data, r.data.data(), r.data.size());
  return 0;
}

void YZ_CDECL KSFT_TestClearCalls(void) { ksft::control().clear(); }

void YZ_CDECL KSFT_TestFailNextCreates(int n) { ksft::control().fail_next_creates(n); }

void YZ_CDECL KSFT_TestSetFrontTiming(int reconnect_ms, int heartbeat_ms, int warning_ms,
                                      int timeout_ms) {
  ksft::control().set_timing(reconnect_ms, heartbeat_ms, warning_ms, timeout_ms);
}

int YZ_CDECL KSFT_TestInjectCallback(KingstarAPI::CThostFtdcTraderApi* api, int slot,
                                     const void* data, int size,
                                     const KingstarAPI::CThostFtdcRspInfoField* info,
                                     int request_id, int is_last) {
  // Every trader object this library hands out is a TraderApi.
  if (!api) return -1;
  // A null api gives -1. Any other pointer is taken as a TraderApi.
  return static_cast<ksft::TraderApi*>(api)->inject(slot, data, size, info, request_id, is_last != 0);
}

}  // extern "C"
