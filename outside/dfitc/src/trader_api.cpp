// DFITCSECTraderApi over FrontClient: requests become frames; answers, returns
// and front events become callbacks on the library's threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codes.h"
#include "dfitc/test_control.h"
#include "dfitc/trader_api.h"
#include "texts.h"
#include "yz/broker/front_client.h"
#include "yz/broker/tags.h"
#include "yz/platform/file.h"
#include "yz/platform/thread.h"

namespace yzdfitc {

namespace bk = yz::broker;
namespace tag = yz::broker::tag;

namespace {

// Cap on held call records. At the cap, record() drops the oldest before adding, so index 0 of
// YZDFITC_TestRequestAt names the oldest record still held.
constexpr std::size_t kMaxRecords = 50000;
// Worker count in spread mode. Delivery::run picks worker key % 3, so every job of one key runs on
// one worker in the order it was queued.
constexpr int kSpreadThreads = 3;
// Fields a request frame carries beyond its structure's rows.
constexpr std::size_t kFrameExtras = 8;

// ---- test control ---------------------------------------------------------------

struct Recorded {
  // slot is 1 for Init, 2 for SubscribePrivateTopic and the request's slot otherwise. result stays
  // 0 until set_result stores the send outcome, and value holds SubscribePrivateTopic's argument.
  int slot = 0, kind = 0, result = 0, value = 0;
  std::uint64_t serial = 0;  // finds the record again once its call returned
  // The call's structure, cut to the size of YZDFITC_RequestRecord::data so YZDFITC_TestRequestAt
  // can copy it whole.
  std::vector<unsigned char> data;
};

// Test settings and records shared by every interface, all read and written under m. The fail,
// refuse and error settings are spent by the calls that act on them.
struct Control {
  std::mutex m;
  std::deque<Recorded> records;
  // fail_creates and fail_starts count down one per CreateDFITCSECTraderApi or Init that they
  // fail. start_code is what each failed Init returns.
  int fail_creates = 0, fail_starts = 0, start_code = -1;
  int refuse_count = 0, refuse_code = 0;
  // error_kind names the one answer kind to turn into an error; answers_of resets it to 0 once
  // used. error_unterminated picks how the message is filled (1 or 2).
  int error_kind = 0, error_number = 0;
  int error_unterminated = 0;
  int page_size = 50;
  // When set, answers of the 'after' paging kind ignore the asked position, and every row reports
  // that position back.
  bool stall = false;
  // Read only when start builds a new Delivery, so a change applies from the next Init that
  // restarts the client.
  int thread_mode = YZDFITC_THREADS_ONE;
  std::uint32_t reconnect_ms = 1000, heartbeat_ms = 1000, timeout_ms = 10000;
  std::string log_folder, flow_folder, fronts;
  int slot2_calls = 0, slot2_last = 0;
  // Last serial handed out. It only grows, so records stay sorted by serial, which set_result's
  // early stop relies on.
  std::uint64_t serial = 0;
};
Control& control() {
  static Control* c = new Control;  // outlives every interface, also at exit
  return *c;
}

// Records a call with a copy of its structure, passwords masked with '*';
// returns the record's serial, for set_result.
std::uint64_t record(int slot, int kind, const void* data, std::size_t size, int result, int value = 0) {
  Control& c = control();
  std::lock_guard<std::mutex> hold(c.m);
  // Room is made first, so the deque never holds more than kMaxRecords records.
  if (c.records.size() >= kMaxRecords) c.records.pop_front();
  Recorded r;
  r.slot = slot;
  r.kind = kind;
  r.result = result;
  r.value = value;
  // Serials start at 1 and are taken under the lock, so no two records share one.
  const std::uint64_t serial = r.serial = ++c.serial;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (bytes) {
    // Masked in the record's own bytes: no other copy is made.
    r.data.assign(bytes, bytes + std::min(size, sizeof(YZDFITC_RequestRecord::data)));
    // Only a copy that covers the whole request structure is masked; a shorter copy is kept as
    // given.
    if (r.data.size() >= request_size(kind)) mask_secrets(kind, r.data.data());
  }
  c.records.push_back(std::move(r));
  return serial;
}

// The result of a call recorded before it ran; nothing when the record was
// cleared meanwhile.
void set_result(std::uint64_t serial, int result) {
  Control& c = control();
  std::lock_guard<std::mutex> hold(c.m);
  // Walks from the newest record, where a just-recorded call normally sits. Example: looking for 7
  // among serials 9, 8, 5 stops at 5, since record 7 was dropped or cleared.
  for (auto it = c.records.rbegin(); it != c.records.rend(); ++it) {
    if (it->serial == serial) {
      it->result = result;
      return;
    }
    if (it->serial < serial) return;
  }
}

// Maps a loss reason to the code OnFrontDisconnected receives; any reason not listed gives 0x1001.
int reason_code(bk::LossReason reason) {
  switch (reason) {
    case bk::LossReason::write_error:
      return 0x1002;
    case bk::LossReason::heartbeat_timeout:
      return 0x2001;
    case bk::LossReason::heartbeat_write_error:
      return 0x2002;
    case bk::LossReason::bad_frame:
      return 0x2003;
    default:
      return 0x1001;
  }
}

// A structure in a zeroed buffer of the largest size.
struct alignas(8) Buffer {
  // Sized by kMaxStruct to hold any structure. Zeroing leaves every field that frame_to_answer or
  // frame_to_return does not set at 0. alignas(8) lets the bytes be read as structures that hold
  // doubles.
  unsigned char bytes[kMaxStruct];
  Buffer() { std::memset(bytes, 0, sizeof bytes); }
};

// The cases come from YZDFITC_CALLBACKS. Each entry's form picks RSP2 (structure and info), RSP3
// (plus the last flag) or RTN (structure only); a kind not listed calls nothing.
void call_answer(DFITCSECTraderSpi* spi, int kind, void* data, DFITCSecRspInfo* info, bool last) {
#define YZDFITC_CALL(slot, k, form, name, T) YZDFITC_CALL_##form(k, name, T)
#define YZDFITC_CALL_RSP2(k, name, T)              \
  case k:                                          \
    spi->OnRsp##name(static_cast<T*>(data), info); \
    break;
#define YZDFITC_CALL_RSP3(k, name, T)                    \
  case k:                                                \
    spi->OnRsp##name(static_cast<T*>(data), info, last); \
    break;
#define YZDFITC_CALL_RTN(k, name, T)         \
  case k:                                    \
    spi->OnRtn##name(static_cast<T*>(data)); \
    break;
  switch (kind) {
    YZDFITC_CALLBACKS(YZDFITC_CALL)
    default:
      break;
  }
#undef YZDFITC_CALL
#undef YZDFITC_CALL_RSP2
#undef YZDFITC_CALL_RSP3
#undef YZDFITC_CALL_RTN
}

// Runs the callbacks: on the caller's thread (the front client's delivery
// thread), or spread over worker threads by a key.  stop() returns after
// the running callbacks; what is still queued is dropped.
class Delivery {
 public:
  explicit Delivery(int mode) {
    // Any other mode starts no worker, and run then calls each job on the thread that asks.
    if (mode != YZDFITC_THREADS_SPREAD) return;
    for (int i = 0; i < kSpreadThreads; ++i) {
      auto w = std::make_unique<Worker>();
      Worker* raw = w.get();
      w->thread.start("dfitc_callback", [raw](const yz::plat::StopToken&) {
        std::unique_lock<std::mutex> hold(raw->m);
        for (;;) {
          // Wakes on stop or on a queued job. The lock is released while a job runs, so run can
          // queue more meanwhile.
          raw->cv.wait(hold, [&] { return raw->stop || !raw->jobs.empty(); });
          // stop is tested before the queue, so a stopping worker takes no further job.
          if (raw->stop) return 0u;
          std::function<void()> job = std::move(raw->jobs.front());
          raw->jobs.pop_front();
          hold.unlock();
          job();
          hold.lock();
        }
      });
      workers_.push_back(std::move(w));
    }
  }
  ~Delivery() { stop(); }

  void run(std::uint32_t key, std::function<void()> job) {
    // With no workers the job runs at once, on the front client's delivery thread.
    if (workers_.empty()) return job();
    // Example: with three workers, key 7 always goes to worker 1, so callbacks sharing a request
    // id or a return kind keep their order.
    Worker& w = *workers_[key % workers_.size()];
    std::lock_guard<std::mutex> hold(w.m);
    // Once the worker is stopping, the job is dropped unrun.
    if (!w.stop) w.jobs.push_back(std::move(job));
    w.cv.notify_one();
  }

  bool on_worker() const {
    for (const auto& w : workers_) {
      if (w->thread.is_current()) return true;
    }
    return false;
  }

  // Every worker is flagged and emptied before any is waited for, so all wind down together. A
  // second call finds workers_ empty and does nothing, which is what the destructor does after
  // stop_client.
  void stop() {
    for (auto& w : workers_) {
      {
        std::lock_guard<std::mutex> hold(w->m);
        w->stop = true;
        w->jobs.clear();
      }
      w->cv.notify_all();
    }
    for (auto& w : workers_) w->thread.wait(yz::plat::kInfinite);
    workers_.clear();
  }

 private:
  struct Worker {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
    yz::plat::Thread thread;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
};

// Sends requests out through the FrontClient and takes its events back. pending_ matches each
// answer to the request that shares its request id.
class TraderApi final : public DFITCSECTraderApi, public bk::FrontEvents {
 public:
  TraderApi() = default;

  // ---- DFITCSECTraderApi ----

  void Release() override {
    // From a callback, Release does nothing: stop_client would wait for the delivery threads, and
    // the caller runs on one of them.
    if (inside_callback()) return;
    // Stopping first means that no queued job capturing this runs after the object is deleted.
    stop_client();
    delete this;
  }

  int Init(const char* fronts, DFITCSECTraderSpi* spi) override {
    // At most 4096 bytes of the list are read, and a null list counts as empty.
    const std::string list = fronts ? std::string(fronts, ::strnlen(fronts, 4096)) : std::string();
    const int result = start(list, spi);
    // Recorded after start, with the list and its terminating NUL, so the record carries the
    // outcome.
    record(1, 0, list.c_str(), list.size() + 1, result);
    return result;
  }

  // Only counts and records the call; it sends nothing and always returns 0.
  int SubscribePrivateTopic(int value) override {
    {
      Control& c = control();
      std::lock_guard<std::mutex> hold(c.m);
      ++c.slot2_calls;
      c.slot2_last = value;
    }
    record(2, 0, nullptr, 0, 0, value);
    return 0;
  }

#define YZDFITC_REQ_DEFINE(slot, kind, name, T) \
  int Req##name(T* p) override { return request(slot, kind, p); }
  // Declares one Req method per YZDFITC_REQUESTS entry, each passing its slot and kind to request.
  YZDFITC_REQUESTS(YZDFITC_REQ_DEFINE)
#undef YZDFITC_REQ_DEFINE

  // ---- FrontEvents (the client's delivery thread) ----

  void on_connected(const bk::FrontSession&) override {
    // Front events use key 0, so in spread mode they run in order on one worker, together with
    // bulletins.
    deliver(0, [this] {
      if (DFITCSECTraderSpi* spi = spi_.load()) spi->OnFrontConnected();
    });
  }

  void on_disconnected(bk::LossReason reason, const std::string&) override {
    // Login state and unanswered requests end before OnFrontDisconnected is queued. Later requests
    // need a new login, and answers for old ids find nothing pending.
    logged_in_.store(false);
    {
      std::lock_guard<std::mutex> hold(m_);
      pending_.clear();  // a lost session answers nothing more
    }
    const int code = reason_code(reason);
    deliver(0, [this, code] {
      if (DFITCSECTraderSpi* spi = spi_.load()) spi->OnFrontDisconnected(code);
    });
  }

  void on_frame(const bk::Frame& f) override {
    // Frames of a flow are returns; the rest are used only when flagged as answers.
    if (f.flow != bk::Flow::none) return on_return(f);
    if (f.answer()) on_answer(f);
  }

 private:
  // One request waiting for its answer. Several may wait under one request id; they are answered
  // in the order they were sent.
  struct Pending {
    int kind = 0;
    std::string account;
    std::int64_t position = 0;  // paged kinds: the position or offset asked for
    // The answer's data frames, gathered until the last frame arrives; error frames and empty
    // frames are not kept.
    std::vector<bk::Frame> rows;
  };
  // One callback: the structure (empty: null) and the error information.
  struct Callback {
    std::vector<unsigned char> data;
    bool has_info = false;
    DFITCSecRspInfo info{};
    // Passed to the three-argument callbacks; answers_of sets it true only on the final row.
    bool last = true;
  };

  ~TraderApi() override = default;

  bool inside_callback() const {
    // True on the front client's delivery thread or on a Delivery worker, which are the threads
    // callbacks run on.
    if (client_ && client_->delivery_thread_id() == yz::plat::current_thread_id()) return true;
    return delivery_ && delivery_->on_worker();
  }

  int start(const std::string& list, DFITCSECTraderSpi* spi) {
    Control& c = control();
    bk::FrontClientOptions o;
    {
      std::lock_guard<std::mutex> hold(c.m);
      c.fronts = list;
      // A forced failure still records the fronts and spends one count; no client is touched.
      if (c.fail_starts > 0) {
        --c.fail_starts;
        return c.start_code;
      }
      o.reconnect_ms = c.reconnect_ms;
      o.heartbeat_ms = c.heartbeat_ms;
      o.lapse_ms = c.timeout_ms;
      o.timeout_ms = c.timeout_ms;
    }
    // A connected client is kept as it is, with its earlier options and spi.
    if (client_ && client_->connected()) return 0;  // already connected: nothing to do
    if (inside_callback()) return -1;               // a callback cannot restart its own thread
    stop_client();
    std::size_t at = 0;
    // Splits on ';', trims spaces and tabs, and drops empty pieces; the <= keeps the piece after
    // the last ';'. Example: " a ; ;b" gives "a" and "b".
    while (at <= list.size()) {
      std::size_t end = list.find(';', at);
      if (end == std::string::npos) end = list.size();
      std::string front = list.substr(at, end - at);
      front.erase(0, front.find_first_not_of(" \t"));
      front.erase(front.find_last_not_of(" \t") + 1);
      if (!front.empty()) o.fronts.push_back(front);
      at = end + 1;
    }
    o.client_name = "yzdfitc";
    // Set before the client starts, so the first OnFrontConnected can reach the spi.
    spi_.store(spi);
    int mode = YZDFITC_THREADS_ONE;
    {
      std::lock_guard<std::mutex> hold(c.m);
      mode = c.thread_mode;
    }
    // Delivery exists before the client, because the client's events are handed to it through
    // deliver.
    delivery_ = std::make_unique<Delivery>(mode);
    client_ = std::make_unique<bk::FrontClient>(o, this);
    // A client that fails to start leaves neither client nor delivery behind, and Init returns -1.
    if (!client_->start()) {
      client_.reset();
      delivery_.reset();
      return -1;
    }
    return 0;
  }

  void stop_client() {
    if (client_) client_->stop();      // no frame arrives after this
    if (delivery_) delivery_->stop();  // the running callbacks end; no more start
    client_.reset();
    delivery_.reset();
    logged_in_.store(false);
    std::lock_guard<std::mutex> hold(m_);
    pending_.clear();
  }

  void deliver(std::uint32_t key, std::function<void()> job) {
    // Without a Delivery (before Init or after stop_client), the job is dropped.
    if (delivery_) delivery_->run(key, std::move(job));
  }

  int request(int slot, int kind, const void* p) {
    const std::size_t size = request_size(kind);
    // Recorded before it is sent: once the broker has it, so has the record.
    const std::uint64_t serial = record(slot, kind, p, p ? size : 0, 0);
    const int result = send(kind, p);
    set_result(serial, result);
    return result;
  }

  int send(int kind, const void* p) {
    const KindMap* map = kind_map(kind);
    // A null structure or an unknown kind fails with -1 before any refusal count is spent.
    if (!p || !map) return -1;
    {
      Control& c = control();
      std::lock_guard<std::mutex> hold(c.m);
      if (c.refuse_count > 0) {
        --c.refuse_count;
        return c.refuse_code;
      }
    }
    // The checks run in order: -1 when not connected, -301 for an unterminated text, and -31 for
    // any kind but 5 and 32 before a successful login answer.
    if (!client_ || !client_->connected()) return -1;
    if (!request_texts_terminated(*map, p)) return -301;
    const bool login = kind == 5 || kind == 32;
    if (!login && !logged_in_.load()) return -31;
    std::int32_t id = 0;
    // The request id is read from the caller's structure. It keys pending_, and the answer frame
    // is matched by it.
    std::memcpy(&id, static_cast<const unsigned char*>(p) + request_id_offset(kind), 4);
    Pending pend;
    pend.kind = kind;
    // Takes the last account_id row found; that account goes into error information.
    for (std::size_t i = 0; i < map->req_rows; ++i) {
      const Row& r = map->req[i];
      if (r.tag != tag::account_id) continue;
      pend.account = std::string(field_text(static_cast<const char*>(p) + r.offset, r.width));
    }
    // A negative position_offset means the kind carries no position.
    if (map->position_offset >= 0) {
      std::int32_t pos = 0;
      std::memcpy(&pos, static_cast<const unsigned char*>(p) + map->position_offset, 4);
      pend.position = pos;
    }
    {
      std::lock_guard<std::mutex> hold(m_);
      // Queued before sending, so an answer that arrives at once finds its request.
      pending_[id].push_back(std::move(pend));
    }
    int result = -1;
    // Locally paged kinds send nothing to the broker: a frame flagged as the last answer under the
    // same id is posted to the client instead.
    if (map->paging == Paging::local) {
      bk::Frame f(bk::Kind::heartbeat, id);
      f.flags = bk::kFlagAnswer | bk::kFlagLast;
      result = client_->post(std::move(f)) ? 0 : -1;
    } else {
      // Its texts may hold a password (login, password change).
      bk::WipedFrame wiped(map->broker, id, map->req_rows + kFrameExtras);
      bk::Frame& f = wiped.frame;
      request_to_frame(*map, p, f);
      const int sent = client_->send(f);
      // Send outcomes map to 0, -2 (too many in flight), -3 (too many queries) and -1 for anything
      // else.
      result = sent == bk::kSendOk                ? 0
               : sent == bk::kSendTooManyInFlight ? -2
               : sent == bk::kSendTooManyQueries  ? -3
                                                  : -1;
    }
    // A request that was not sent takes back the pending entry it added, the newest one under its
    // id.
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

  void on_answer(const bk::Frame& f) {
    Pending pend;
    {
      std::lock_guard<std::mutex> hold(m_);
      auto it = pending_.find(f.request_id);
      if (it == pending_.end() || it->second.empty()) return;  // nobody asked on this session
      Pending& front = it->second.front();
      if (!f.error() && !f.fields.empty()) front.rows.push_back(f);
      // Frames before the last only gather rows.
      if (!f.last()) return;
      pend = std::move(front);
      it->second.pop_front();
      if (it->second.empty()) pending_.erase(it);
    }
    const KindMap* map = kind_map(pend.kind);
    if (!map) return;
    std::vector<Callback> calls = answers_of(*map, pend, f);
    // A login kind (5 or 32) whose first callback carries no error marks the session logged in;
    // kinds 6 and 33 clear it on the same test.
    if ((pend.kind == 5 || pend.kind == 32) && !calls.empty() && !calls.front().has_info)
      logged_in_.store(true);
    if ((pend.kind == 6 || pend.kind == 33) && !calls.empty() && !calls.front().has_info)
      logged_in_.store(false);
    const int kind = pend.kind;
    // Keyed by request id, so in spread mode the callbacks of one answer run in order on one
    // worker.
    deliver(static_cast<std::uint32_t>(f.request_id), [this, kind, calls = std::move(calls)]() mutable {
      DFITCSECTraderSpi* spi = spi_.load();
      if (!spi) return;
      for (Callback& c : calls) {
        // An empty structure is passed as a null pointer, and info is passed only when set.
        call_answer(spi, kind, c.data.empty() ? nullptr : c.data.data(), c.has_info ? &c.info : nullptr,
                    c.last);
      }
    });
  }

  // The callbacks of one whole answer.
  std::vector<Callback> answers_of(const KindMap& map, const Pending& pend, const bk::Frame& last) {
    const std::int32_t id = last.request_id;
    std::vector<Callback> out;
    int forced = 0;
    int unterminated = 0;
    {
      Control& c = control();
      std::lock_guard<std::mutex> hold(c.m);
      // A forced error applies only to the next answer of that kind.
      if (c.error_kind == map.kind) {
        forced = c.error_number;
        unterminated = c.error_unterminated;
        c.error_kind = 0;
      }
    }
    if (forced != 0 || last.error()) {
      Callback cb;
      cb.has_info = true;
      if (forced != 0) {
        fill_error(cb.info, id, pend.account, forced, "测试错误");
        // Mode 1 fills the whole message with 'E', leaving no terminating NUL.
        if (unterminated == 1) std::memset(cb.info.ErrorMsg, 'E', sizeof cb.info.ErrorMsg);
        // 2: GBK double-byte characters (B2 E2) to the end of the field.
        for (std::size_t i = 0; unterminated == 2 && i < sizeof cb.info.ErrorMsg; ++i)
          cb.info.ErrorMsg[i] = static_cast<char>(i % 2 == 0 ? 0xB2 : 0xE2);
      } else {
        // The broker's error number is offset by kErrorBase.
        fill_error(cb.info, id, pend.account, kErrorBase + static_cast<int>(last.get_int(tag::error_id)),
                   last.get_text(tag::error_msg));
      }
      out.push_back(std::move(cb));
      return out;
    }
    const std::size_t size = answer_size(map.kind);
    // The rows this answer gives: all of them, or the page asked for.
    std::vector<const bk::Frame*> rows;
    int page = 50;
    bool stall = false;
    {
      Control& c = control();
      std::lock_guard<std::mutex> hold(c.m);
      // page_size is at least 1 when set through YZDFITC_TestSetPageSize.
      page = c.page_size;
      stall = c.stall;
    }
    if (map.paging == Paging::after) {
      for (const bk::Frame& r : pend.rows) {
        if (static_cast<int>(rows.size()) >= page) break;
        // Example: asked position 10, rows at positions 9 to 12 and a page of 2 give the rows at
        // 11 and 12.
        if (stall || r.get_int(tag::row_position) > pend.position) rows.push_back(&r);
      }
    } else if (map.paging == Paging::offset) {
      // Example: position 100, 120 rows and a page of 50 give rows 100 to 119. A negative position
      // starts at row 0.
      for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(0, pend.position));
           i < pend.rows.size() && static_cast<int>(rows.size()) < page; ++i) {
        rows.push_back(&pend.rows[i]);
      }
    } else {
      for (const bk::Frame& r : pend.rows) rows.push_back(&r);
    }
    // Kinds paged as first give at most one row.
    if (map.paging == Paging::first && rows.size() > 1) rows.erase(rows.begin() + 1, rows.end());
    // No rows still answers once, with a zeroed structure that holds only the request id, last set
    // and no error.
    if (rows.empty()) {
      Callback cb;
      cb.data.assign(size, 0);
      std::memcpy(cb.data.data(), &id, 4);
      out.push_back(std::move(cb));
      return out;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Buffer buf;
      frame_to_answer(map, *rows[i], buf.bytes);
      // The request id overwrites the first four bytes of every row.
      std::memcpy(buf.bytes, &id, 4);
      if (map.row_position_offset >= 0) {
        char text[24];
        // Written as decimal text, cut to the field's width. With stall set, every row shows the
        // asked position, for example "10".
        const std::int64_t at = stall ? pend.position : rows[i]->get_int(tag::row_position);
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(at));
        put_text(reinterpret_cast<char*>(buf.bytes + map.row_position_offset),
                 static_cast<std::size_t>(map.row_position_width), text);
      }
      Callback cb;
      cb.data.assign(buf.bytes, buf.bytes + size);
      // Only the final row carries last.
      cb.last = i + 1 == rows.size();
      out.push_back(std::move(cb));
    }
    return out;
  }

  void on_return(const bk::Frame& f) {
    if (f.kind == bk::Kind::ret_bulletin) {
      auto notice = std::make_shared<DFITCSecNotice>();
      std::memset(notice.get(), 0, sizeof *notice);
      // The notice id is the frame's sequence cut to 32 bits.
      notice->NoticeID = static_cast<std::int32_t>(f.sequence);
      put_text(notice->Content, sizeof notice->Content, f.get_text(tag::content));
      deliver(0, [this, notice] {
        if (DFITCSECTraderSpi* spi = spi_.load()) spi->OnRtnNotice(notice.get());
      });
      return;
    }
    const int kind = return_kind(f);
    // Returns that map to no kind are ignored.
    if (kind == 0) return;
    // Shared, so the copyable job owns the structure until it runs.
    auto buf = std::make_shared<Buffer>();
    frame_to_return(kind, f, buf->bytes);
    // Keyed by kind, so returns of one kind keep their order.
    deliver(static_cast<std::uint32_t>(kind), [this, kind, buf] {
      if (DFITCSECTraderSpi* spi = spi_.load()) call_answer(spi, kind, buf->bytes, nullptr, true);
    });
  }

  // Guards only pending_; spi_ and logged_in_ are atomics read from any thread.
  std::mutex m_;  // pending_
  std::unique_ptr<bk::FrontClient> client_;
  std::unique_ptr<Delivery> delivery_;
  std::atomic<DFITCSECTraderSpi*> spi_{nullptr};
  std::atomic<bool> logged_in_{false};
  // Request id to the requests waiting under it, oldest first.
  std::map<int, std::deque<Pending>> pending_;
};

}  // namespace

}  // namespace yzdfitc

// The folders are recorded before a forced failure, so a failed create still shows them.
DFITCSECTraderApi* DFITCSECTraderApi::CreateDFITCSECTraderApi(const char* log_folder,
                                                              const char* flow_folder) {
  const std::string log = log_folder ? std::string(log_folder, ::strnlen(log_folder, 4096)) : std::string();
  const std::string flow =
      flow_folder ? std::string(flow_folder, ::strnlen(flow_folder, 4096)) : std::string();
  {
    yzdfitc::Control& c = yzdfitc::control();
    std::lock_guard<std::mutex> hold(c.m);
    c.log_folder = log;
    c.flow_folder = flow;
    if (c.fail_creates > 0) {
      --c.fail_creates;
      return nullptr;
    }
  }
  for (const std::string& folder : {log, flow}) {
    // A folder that is missing and cannot be created makes creation return null.
    if (!folder.empty() && !yz::plat::is_directory(folder) && !yz::plat::create_dirs(folder)) return nullptr;
  }
  return new yzdfitc::TraderApi();
}

extern "C" {

int YZ_CDECL YZDFITC_TestRequestCount(void) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  return static_cast<int>(c.records.size());
}

int YZ_CDECL YZDFITC_TestRequestAt(int index, YZDFITC_RequestRecord* out) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  // Returns -1 for a null out or an index outside the records held.
  if (!out || index < 0 || static_cast<std::size_t>(index) >= c.records.size()) return -1;
  const yzdfitc::Recorded& r = c.records[static_cast<std::size_t>(index)];
  std::memset(out, 0, sizeof *out);
  out->slot = r.slot;
  out->kind = r.kind;
  out->result = r.result;
  out->value = r.value;
  // size counts the bytes copied, at most the size of data.
  out->size = static_cast<int>(r.data.size());
  if (!r.data.empty()) std::memcpy(out->data, r.data.data(), r.data.size());
  return 0;
}

void YZ_CDECL YZDFITC_TestClearRequests(void) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  c.records.clear();
}

void YZ_CDECL YZDFITC_TestFailNextCreates(int n) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  // A negative count means none.
  c.fail_creates = std::max(0, n);
}

void YZ_CDECL YZDFITC_TestFailNextStarts(int n, int code) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  c.fail_starts = std::max(0, n);
  c.start_code = code;
}

void YZ_CDECL YZDFITC_TestRefuseNext(int n, int code) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  c.refuse_count = std::max(0, n);
  c.refuse_code = code;
}

void YZ_CDECL YZDFITC_TestErrorFor(int kind, int number, int unterminated) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  c.error_kind = kind;
  c.error_number = number;
  c.error_unterminated = unterminated;
}

void YZ_CDECL YZDFITC_TestSetPageSize(int rows) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  // Any value below 1 becomes 1.
  c.page_size = std::max(1, rows);
}

void YZ_CDECL YZDFITC_TestStallPosition(int on) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  c.stall = on != 0;
}

void YZ_CDECL YZDFITC_TestSetThreadMode(int mode) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  c.thread_mode = mode;
}

void YZ_CDECL YZDFITC_TestSetFrontTiming(int reconnect_ms, int heartbeat_ms, int timeout_ms) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  // A value of 0 or less keeps the current setting.
  if (reconnect_ms > 0) c.reconnect_ms = static_cast<std::uint32_t>(reconnect_ms);
  if (heartbeat_ms > 0) c.heartbeat_ms = static_cast<std::uint32_t>(heartbeat_ms);
  if (timeout_ms > 0) c.timeout_ms = static_cast<std::uint32_t>(timeout_ms);
}

int YZ_CDECL YZDFITC_TestLastFolders(char* log_folder, char* flow_folder, int size) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  if (size > 0) {
    if (log_folder) yzdfitc::put_text(log_folder, static_cast<std::size_t>(size), c.log_folder);
    if (flow_folder) yzdfitc::put_text(flow_folder, static_cast<std::size_t>(size), c.flow_folder);
  }
  // Returns the two lengths added together, whatever size allowed to be written.
  return static_cast<int>(c.log_folder.size() + c.flow_folder.size());
}

int YZ_CDECL YZDFITC_TestLastFronts(char* fronts, int size) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  if (fronts && size > 0) yzdfitc::put_text(fronts, static_cast<std::size_t>(size), c.fronts);
  // Returns the full length, so a result of size or more means the copy was cut.
  return static_cast<int>(c.fronts.size());
}

int YZ_CDECL YZDFITC_TestSlot2Calls(int* last_value) {
  yzdfitc::Control& c = yzdfitc::control();
  std::lock_guard<std::mutex> hold(c.m);
  if (last_value) *last_value = c.slot2_last;
  // Returns the number of calls; last_value, when given, receives the last argument.
  return c.slot2_calls;
}

}  // extern "C"
