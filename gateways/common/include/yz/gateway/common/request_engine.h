// The request life the plug-ins share: from a host's COM_Send to the one
// answer of each record it carries.
//
// RequestEngine<Vendor> owns the pending requests of one connection (one per
// record of a host pack, keyed by serial), the serial and send counters and
// the rules every plug-in keeps:
//   - every accepted request is answered at most once, and exactly once
//     while the connection stands: by the vendor's answer, the vendor's
//     refusal, the front-loss answer, or (a query held by flow control) the
//     session time-out; a request the vendor has taken is never answered by
//     a timer here;
//   - DisConnect and Delete drop the pending requests unanswered (Reset):
//     the host asked for the connection to end, and the hub's own time-out
//     of the session reports each request it still waits for;
//   - a front that goes answers every request pending at that moment, each
//     once, with kFrontLostFormat, before the loss is reported
//     (AnswerFrontLost); one accepted after it goes on to the vendor;
//   - a batch (records answered together) is answered once, with the rows of
//     every member already placed and a failure row for each of the others;
//   - a vendor record refused for flow control is sent again, until the
//     session time-out, when it is a query (or, for a vendor whose trait
//     kRefusedOrdersWait says so, an order); an order is answered at once;
//   - the worker takes bounded batches of each of its steps in turn
//     (RunPasses), so pushes never starve requests or local answers; the
//     answers and pushes of the event queue reach the host in the order
//     they were posted;
//   - a worker body that throws ends the connection as a front loss
//     (EndAfterFault): the fault raised first, so sends are refused from
//     then on, every pending request answered, the loss reported once; a
//     connect then starts afresh (WorkerFault).
// Every report goes to the HostSink the connection was made with.
//
// Vendor names what differs between plug-ins:
//   Request, RecvPack, SendPack  its pending record (derived from
//                                PendingRecord) and pack classes
//   Lock, Hold                   the connection lock and its scope guard
//   CopyRecord(host, i, out)     one record of a host pack as a request pack
//   IsBatchFunc(funcNo)          records answered together
//   AddBatchFailureRow(reply, request, text)
//   IdOf(record), KindOf(record), WipeRecord(record)   of a vendor record
//   IsFlowControl(result), IsOrderKind(kind)
//   kRefusedOrdersWait           (optional, false when not given) whether an
//                                order refused for flow control keeps its
//                                place as a query does (CTP's trait)
//   BatchRowOpen(request)        (optional) whether a batch member still
//                                waits for its row: by default while it has
//                                no reply pack (CTP places each member's row
//                                when it is sent and marks it when answered)
//
// Locks.  The members marked "lock held" run under the connection lock;
// none calls the vendor or the host.  The others take the lock themselves
// and never hold it while calling out.
#pragma once

#include <yz/gateway/plugin_api.h>
#include <yz/pack/wipe.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <array>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "yz/gateway/common/bounded_queue.h"
#include "yz/gateway/common/host_sink.h"
#include "yz/gateway/common/post_signal.h"
#include "yz/gateway/common/reply_bytes.h"
#include "yz/gateway/common/thread.h"
#include "yz/gateway/common/worker_fault.h"
#include "yz/platform/bytes.h"
#include "yz/platform/time.h"

namespace yz::gateway {

// How long a request still waiting to be sent (held by flow control) waits
// before it is answered with an error: the host's own wait for an answer.
inline constexpr std::uint32_t kSessionTimeoutMs = 15000;

// The answer of a request pending when its front (or the worker) went: it
// will not be answered otherwise; the function and request numbers follow.
inline constexpr char kFrontLostFormat[] = "前置断开，请求未应答(功能号%d，请求号%d)";
// The text into out (NUL-terminated, cut to n - 1 bytes); its length.
int FormatFrontLost(char* out, std::size_t n, int funcNo, int reqNum) noexcept;

// A worker pass takes at most this many records of each step.
inline constexpr std::size_t kPassBatch = 1;

// Runs step (a callable returning whether it found work) at most max times,
// or until it finds none or stopped() holds; how many times it found work.
template <class Step, class Stopped>
std::size_t RunBatch(std::size_t max, Step&& step, Stopped&& stopped) {
  std::size_t done = 0;
  while (done < max && !stopped() && step()) ++done;
  return done;
}

// The worker's loop until stopped(): a bounded batch of each step in turn;
// after a pass that found nothing, idle() (a vendor's idle pass), then a
// wait of at most 1 ms for a post.
template <class Stopped, class Idle, class... Steps>
void RunPassesUntil(PostSignal& posted, Stopped&& stopped, Idle&& idle, Steps&&... steps) {
  while (!stopped()) {
    // Read before the queues: a post after this ends the wait below.
    const std::uint64_t seen = posted.Count();
    // A comma fold: the steps run in the order given (the operands of a
    // sum may be evaluated in any order).
    std::size_t done = 0;
    ((done += RunBatch(kPassBatch, steps, stopped)), ...);
    if (done == 0) {
      idle();
      posted.Wait(seen, 1);
    }
  }
}

// The worker's loop on CYZThread until its stop, with no idle pass.
template <class... Steps>
void RunPasses(PostSignal& posted, Steps&&... steps) {
  // A connect made inside the host callback after a disconnect there keeps
  // this run going (CYZThread::Rearm): the stop it set is passed over.
  RunPassesUntil(
      posted, [] { return CYZThread::StopRequested(); }, [] {}, steps...);
}

// Decrements a worker's run count when the run ends, by return or by throw.
class RunGuard {
 public:
  explicit RunGuard(std::atomic<int>& runs) noexcept : runs_(runs) {}
  ~RunGuard() { runs_.fetch_sub(1, std::memory_order_acq_rel); }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  std::atomic<int>& runs_;
};

// The kinds a request still has to send, the next first, kept in place: a
// chain is two steps at most (a paged query puts its kind back in front of
// what is left), so a pending record allocates nothing for it.  A step
// beyond kMaxSteps is refused (false).
class KindChain {
 public:
  static constexpr std::size_t kMaxSteps = 4;

  KindChain() = default;
  KindChain(std::initializer_list<std::int32_t> kinds) noexcept {
    for (std::int32_t kind : kinds) push_back(kind);
  }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  std::int32_t front() const noexcept { return kinds_[first_]; }
  std::int32_t& front() noexcept { return kinds_[first_]; }
  void pop_front() noexcept {
    if (size_ == 0) return;
    --size_;
    first_ = size_ == 0 ? 0 : first_ + 1;
  }
  bool push_back(std::int32_t kind) noexcept {
    if (size_ == kMaxSteps) return false;
    if (first_ + size_ == kMaxSteps) Compact();
    kinds_[first_ + size_++] = kind;
    return true;
  }
  bool push_front(std::int32_t kind) noexcept {
    if (size_ == kMaxSteps) return false;
    if (first_ == 0) {
      for (std::size_t i = size_; i > 0; --i) kinds_[i] = kinds_[i - 1];
      ++first_;
    }
    kinds_[--first_] = kind;
    ++size_;
    return true;
  }
  void clear() noexcept { first_ = size_ = 0; }
  friend bool operator==(const KindChain& a, const KindChain& b) noexcept {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (a.kinds_[a.first_ + i] != b.kinds_[b.first_ + i]) return false;
    }
    return true;
  }

 private:
  void Compact() noexcept {
    for (std::size_t i = 0; i < size_; ++i) kinds_[i] = kinds_[first_ + i];
    first_ = 0;
  }

  std::array<std::int32_t, kMaxSteps> kinds_{};
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

// What the pending record of every vendor holds; a vendor's record derives
// from it and adds what is its own.  The request pack is wiped when freed.
template <class RecvPack, class SendPack>
struct PendingRecord {
  std::int32_t Serial = 0;
  std::int32_t CallerValue = 0;
  std::int32_t FuncNo = 0;
  KindChain Chain;  // kinds still to send, the next first
  std::uint16_t ReqNum = 0;
  // Which COM_Send the record came with: the key of a batch.
  std::uint64_t SendNo = 0;
  // The kind of the current vendor request, when it was queued (the
  // platform's millisecond tick), and whether it has gone to the vendor
  // unanswered.
  std::int32_t CurrentKind = 0;
  std::uint64_t QueuedTick = 0;
  bool Executed = false;
  std::unique_ptr<RecvPack> RequestPack;  // the one record it serves
  std::unique_ptr<SendPack> ReplyPack;    // null until the first answer

  PendingRecord() = default;
  PendingRecord(PendingRecord&&) noexcept = default;
  PendingRecord& operator=(PendingRecord&&) noexcept = default;
  ~PendingRecord() {
    if (RequestPack) yz::pack::WipeIfSecret(*RequestPack);
  }
};

// A vendor's kRefusedOrdersWait, false when it names none.
template <class Vendor>
constexpr bool RefusedOrdersWait() noexcept {
  if constexpr (requires { Vendor::kRefusedOrdersWait; }) {
    return Vendor::kRefusedOrdersWait;
  } else {
    return false;
  }
}

// The results of a vendor request refused for flow control (too many in
// flight, too many a second): the same for every vendor that has them.
constexpr bool IsFlowControlResult(int result) noexcept { return result == -2 || result == -3; }

// Whether the batch member e still waits for its row: the vendor's
// BatchRowOpen when it names one, else whether it has no reply pack (or,
// empty is given, one without rows).
template <class Vendor, class Request>
bool BatchRowOpen(const Request& e, bool empty) {
  if constexpr (requires { Vendor::BatchRowOpen(e); }) {
    return Vendor::BatchRowOpen(e);
  } else {
    return e.ReplyPack == nullptr || (empty && e.ReplyPack->GetRecordCount() == 0);
  }
}

// Why a queued vendor record was not carried out.
enum class Refusal {
  kFailed,       // the vendor refused it
  kFlowControl,  // an order refused for flow control: never sent again
  kTimedOut,     // a query held by flow control past the session time-out
};

template <class Vendor>
class RequestEngine {
 public:
  using Request = typename Vendor::Request;
  using RecvPack = typename Vendor::RecvPack;
  using SendPack = typename Vendor::SendPack;
  using Lock = typename Vendor::Lock;
  using Hold = typename Vendor::Hold;
  using Map = std::map<std::int32_t, Request>;
  using Replies = std::vector<std::unique_ptr<SendPack>>;

  RequestEngine(Lock& lock, const void* connection, HostSink sink) noexcept
      : lock_(lock), connection_(connection), sink_(sink) {}
  RequestEngine(const RequestEngine&) = delete;
  RequestEngine& operator=(const RequestEngine&) = delete;

  // --- the pending requests (lock held) ---

  // One pending request per record of host, with the chain chainOf gives
  // (chainOf(request pack, chain) -> bool; a record without one is passed
  // over), each started by start(request) -> int: a negative result drops
  // it.  The result of the last record started; -1 when none was.
  template <class ChainOf, class Start>
  int Accept(int callerValue, int funcNo, int reqNum, RecvPack& host, ChainOf&& chainOf, Start&& start) {
    return AcceptRecords(callerValue, funcNo, reqNum, host, nullptr, chainOf, start);
  }
  // Accept, the pack given being the caller's to give up: a pack of one
  // record becomes that record's request pack itself, without a copy (host
  // is then null).
  template <class ChainOf, class Start>
  int Accept(int callerValue, int funcNo, int reqNum, std::unique_ptr<RecvPack>& host, ChainOf&& chainOf,
             Start&& start) {
    return AcceptRecords(callerValue, funcNo, reqNum, *host, host->GetRecordCount() == 1 ? &host : nullptr,
                         chainOf, start);
  }

 private:
  template <class ChainOf, class Start>
  int AcceptRecords(int callerValue, int funcNo, int reqNum, RecvPack& host, std::unique_ptr<RecvPack>* whole,
                    ChainOf& chainOf, Start& start) {
    // A worker that failed answers nothing any more (read under the lock
    // the loss answers take: a request accepted before the fault is
    // answered by them).
    if (fault_.Raised()) return -1;
    const std::uint64_t sendNo = ++send_counter_;
    const int records = host.GetRecordCount();
    int result = -1;
    KindChain chain;
    for (int i = 0; i < records; ++i) {
      std::unique_ptr<RecvPack> pack;
      if (whole != nullptr) {
        pack = std::move(*whole);
      } else {
        pack = std::make_unique<RecvPack>();
        Vendor::CopyRecord(host, i, *pack);
      }
      pack->MoveFirst();
      chain.clear();
      if (!chainOf(*pack, chain) || chain.empty()) {
        yz::pack::WipeIfSecret(*pack);
        continue;
      }
      const std::int32_t serial = ++serial_;
      auto [it, added] = pending_.try_emplace(serial);
      if (!added) it->second = Request{};
      Request& e = it->second;
      e.Serial = serial;
      e.CallerValue = callerValue;
      e.FuncNo = funcNo;
      e.Chain = std::move(chain);
      e.ReqNum = static_cast<std::uint16_t>(reqNum);
      e.SendNo = sendNo;
      e.RequestPack = std::move(pack);
      result = start(e);
      if (result < 0) pending_.erase(serial);
    }
    return result;
  }

 public:
  // The kind the request sends next, taken off its chain and made its
  // current step (queued now, not yet gone to the vendor); 0 for none.
  static std::int32_t NextStep(Request& e) {
    if (e.Chain.empty()) return 0;
    const std::int32_t kind = e.Chain.front();
    e.Chain.pop_front();
    e.CurrentKind = kind;
    e.QueuedTick = yz::plat::tick_count64();
    e.Executed = false;
    return kind;
  }

  Request* Find(std::int32_t id) {
    const auto it = pending_.find(id);
    return it == pending_.end() ? nullptr : &it->second;
  }
  // The reply pack of the request, made with its function and request
  // numbers at its first use.
  static SendPack& ReplyPack(Request& e) {
    if (!e.ReplyPack) {
      e.ReplyPack = std::make_unique<SendPack>();
      e.ReplyPack->Clear();
      e.ReplyPack->SetFuncID(static_cast<unsigned short>(e.FuncNo));
      e.ReplyPack->SetReqNum(e.ReqNum);
    }
    return *e.ReplyPack;
  }
  // Ends the request: its reply (made when it has none yet), the request
  // freed.  Null for an unknown id.
  std::unique_ptr<SendPack> Finish(std::int32_t id) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return nullptr;
    ReplyPack(it->second);
    std::unique_ptr<SendPack> reply = std::move(it->second.ReplyPack);
    pending_.erase(it);
    return reply;
  }
  void Erase(std::int32_t id) { pending_.erase(id); }
  // The request taken out of the map whole (no copy, no allocation): its
  // holder owns it; empty for an unknown id.
  typename Map::node_type Extract(std::int32_t id) { return pending_.extract(id); }
  // The serial counter moved on, then its value: the serial of a request
  // made outside Accept.
  std::int32_t NewSerial() noexcept { return ++serial_; }
  // A fresh request under serial (one there already is replaced), its
  // Serial set.
  Request& Emplace(std::int32_t serial) {
    auto [it, added] = pending_.try_emplace(serial);
    if (!added) it->second = Request{};
    it->second.Serial = serial;
    return it->second;
  }
  // The serial counter's value, then the counter moved on: a vendor request
  // id drawn from the serials.
  std::int32_t TakeSerial() noexcept { return serial_++; }
  // Every request dropped unanswered; serials start again at 1.
  void Reset() {
    pending_.clear();
    serial_ = 0;
  }
  std::size_t Count() const noexcept { return pending_.size(); }
  // The first pending request, in serial order, that pred(request) holds
  // for; null for none.
  template <class Pred>
  Request* FindIf(Pred&& pred) {
    for (auto& [serial, e] : pending_) {
      if (pred(e)) return &e;
    }
    return nullptr;
  }
  // fn(request) for each pending request, in serial order; fn adds or
  // removes none.
  template <class Fn>
  void ForEach(Fn&& fn) {
    for (auto& [serial, e] : pending_) fn(e);
  }
  // Each pending request, in serial order, that pred(request) holds for is
  // freed (pred may read the others, and add or remove none).
  template <class Pred>
  void EraseIf(Pred&& pred) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      it = pred(it->second) ? pending_.erase(it) : std::next(it);
    }
  }

  // --- batches (lock held) ---

  // Whether every member of the batch has its answer.
  bool BatchAnswered(std::uint64_t sendNo) const {
    for (const auto& [serial, e] : pending_) {
      if (e.SendNo == sendNo && BatchRowOpen<Vendor>(e, false)) return false;
    }
    return true;
  }
  // The batch's one answer: the first row of each member, in serial order
  // (a row whose SNO is there already goes before it); the members freed.
  std::unique_ptr<SendPack> TakeBatch(std::uint64_t sendNo, int funcNo, std::uint16_t reqNum) {
    auto merged = std::make_unique<SendPack>();
    merged->Clear();
    merged->SetFuncID(static_cast<unsigned short>(funcNo));
    merged->SetReqNum(reqNum);
    for (auto it = pending_.begin(); it != pending_.end();) {
      Request& e = it->second;
      if (e.SendNo != sendNo) {
        ++it;
        continue;
      }
      if (e.ReplyPack != nullptr && e.ReplyPack->GetRecordCount() > 0) {
        char sno[8192];
        e.ReplyPack->GotoRecord(0);
        e.ReplyPack->GetFieldValue(key::SNO, sno, sizeof sno);
        const int at = merged->FindRecord(key::SNO, sno);
        e.ReplyPack->CopyRecord(0, merged.get(), at >= 0 ? at : -1);
      }
      it = pending_.erase(it);
    }
    return merged;
  }

  // --- front loss (lock held) ---

  // The answers of the requests the vendor took (everyRequest: of every
  // request, the worker being lost), each freed: ErrCode -1 with the
  // front-loss text; a batch once, as its answer with a failure row for each
  // member not answered yet.  Requests still queued stay for the next front.
  void TakeLost(Replies& out, bool everyRequest) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      Request& e = it->second;
      if (!e.Executed && !everyRequest) {
        ++it;
        continue;
      }
      char text[128];
      FormatFrontLost(text, sizeof text, e.FuncNo, static_cast<int>(e.ReqNum));
      if (Vendor::IsBatchFunc(e.FuncNo)) {
        const std::uint64_t sendNo = e.SendNo;
        for (auto& [serial, member] : pending_) {
          if (member.SendNo != sendNo) continue;
          if (BatchRowOpen<Vendor>(member, true)) {
            Vendor::AddBatchFailureRow(&ReplyPack(member), *member.RequestPack, text);
          }
        }
        // As every batch answer: the header carries no error, the rows do
        // (a header error would hide the rows of the orders placed).
        // Its members before this one were passed over (still queued), so
        // the look goes on after it.
        const std::int32_t at = it->first;
        out.push_back(TakeBatch(sendNo, e.FuncNo, e.ReqNum));
        it = pending_.upper_bound(at);
        continue;
      }
      auto error = std::make_unique<SendPack>();
      error->Clear();
      error->SetFuncID(static_cast<unsigned short>(e.FuncNo));
      error->SetReqNum(e.ReqNum);
      error->SetErrInfo(-1, text);
      out.push_back(std::move(error));
      it = pending_.erase(it);
    }
  }

  // --- the session time-out ---

  std::uint32_t SessionTimeoutMs() const noexcept { return session_timeout_ms_.load(std::memory_order_relaxed); }
  // Replaces kSessionTimeoutMs for this connection (tests).
  void SetSessionTimeoutMs(std::uint32_t ms) noexcept { session_timeout_ms_.store(ms, std::memory_order_relaxed); }
  bool Overdue(const Request& e) const noexcept {
    return yz::plat::tick_count64() - e.QueuedTick > SessionTimeoutMs();
  }

  // --- the worker's steps (no lock held) ---

  // Carries out one vendor record popped from queue: execute(record) -> the
  // vendor's result.  A record whose request was answered or reset, or
  // whose step has moved on, is dropped.  A query refused for flow control
  // keeps its place (put back; the pass found no work) until the session
  // time-out; any other refusal goes to refuse(record, why, result), lock
  // held.  False when queue held nothing.
  template <class Queue, class Execute, class Refuse>
  bool SendQueued(Queue& queue, Execute&& execute, Refuse&& refuse) {
    using Record = typename Queue::Record;
    Record record;
    if (!queue.Pop(record)) return false;
    struct WipeOnExit {
      Record& record;
      ~WipeOnExit() { Vendor::WipeRecord(record); }
    } wipe{record};
    const std::int32_t id = Vendor::IdOf(record);
    const std::int32_t kind = Vendor::KindOf(record);
    {
      Hold hold(&lock_);
      Request* e = Find(id);
      if (e == nullptr || e->CurrentKind != kind || e->Executed) return true;
      // Sent whether or not the front is there: the vendor refuses at once
      // what it cannot send.
      e->Executed = true;
    }
    const int result = execute(record);
    if (result >= 0) return true;
    Hold hold(&lock_);
    Request* e = Find(id);
    if (e == nullptr) return true;
    e->Executed = false;
    if (!Vendor::IsFlowControl(result)) {
      refuse(record, Refusal::kFailed, result);
    } else if (Vendor::IsOrderKind(kind) && !RefusedOrdersWait<Vendor>()) {
      refuse(record, Refusal::kFlowControl, result);
    } else if (Overdue(*e)) {
      refuse(record, Refusal::kTimedOut, result);
    } else {
      queue.PutBack(record);
      return false;
    }
    return true;
  }

  // --- reports to the host (no lock held) ---

  int Notify(int kind) const { return sink_(connection_, kind, nullptr, 0); }
  // Bytes of the caller's (valid and writable for the whole call) to the host.
  int Notify(int kind, char* data, int len) const { return sink_(connection_, kind, data, len); }
  // The reply's packages to the host (its error package when too large);
  // a reply that held a password is wiped, its packages too.
  int Deliver(int kind, SendPack* pack) const {
    return Deliver(kind, pack, [](bool) noexcept {});
  }
  // Deliver, then after(whole) once the host has returned (or thrown):
  // whole is false when the reply was too large and its error package went
  // instead.  The place to give back what the reply's request held.
  template <class After>
  int Deliver(int kind, SendPack* pack, After&& after) const {
    struct AfterHost {
      After& after;
      bool whole = true;
      ~AfterHost() { after(whole); }
    } afterHost{after};
    if (pack == nullptr) return Notify(kind);
    // The connection's buffer, unless another delivery holds it (a report
    // made from inside the host callback, or one on a second thread).
    std::vector<char> own;
    const bool useKept = !kept_busy_.exchange(true, std::memory_order_acquire);
    struct Release {
      std::atomic<bool>* busy;  // null for the call's own buffer
      std::vector<char>& bytes;
      bool secret = false;
      ~Release() {
        if (secret) yz::plat::SecureWipe(bytes.data(), bytes.size());
        if (busy == nullptr) return;
        if (bytes.capacity() > kKeptBytes) std::vector<char>().swap(bytes);
        busy->store(false, std::memory_order_release);
      }
    } release{useKept ? &kept_busy_ : nullptr, useKept ? kept_bytes_ : own};
    std::vector<char>& bytes = release.bytes;
    afterHost.whole = ReplyBytes(*pack, bytes);
    release.secret = pack->GetData() != nullptr && yz::pack::HoldsPassword(*pack);
    if (release.secret) {
      yz::pack::WipeRecords(*pack);
      // The packages made of them stay in the pack until it is freed.
      auto& packages = pack->GetPackageBuffer();
      if (packages.Data() != nullptr) {
        yz::plat::SecureWipe(packages.Data(), static_cast<std::size_t>(packages.GetAllocated()));
      }
    }
    return sink_(connection_, kind, bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  }
  // The front-loss rule of every plug-in: a front that goes answers every
  // request pending at that moment, each once, ErrCode -1 with
  // kFrontLostFormat (a batch once, with its placed rows), before the loss
  // is reported; their vendor records still queued are dropped when taken
  // (their requests are gone).  A request accepted after the loss goes on
  // to the vendor, which refuses it while the front is down, or sends it on
  // the front that came back.  Nothing asked of the lost session is left in
  // flight once the host hears of the loss: a host that sends again after
  // the next login never has an order of the old session placed beside it.
  void AnswerFrontLost() { AnswerLost(true); }
  // AnswerFrontLost, locked() run first under the same hold of the lock (the
  // vendor's own ends of the session: nothing accepted in between escapes
  // them).
  template <class Locked>
  void AnswerFrontLost(Locked&& locked) {
    AnswerLost(true, locked);
  }
  // The front-loss answers (TakeLost), each delivered.
  void AnswerLost(bool everyRequest) {
    AnswerLost(everyRequest, [] {});
  }
  template <class Locked>
  void AnswerLost(bool everyRequest, Locked&& locked) {
    Replies lost;
    {
      Hold hold(&lock_);
      locked();
      TakeLost(lost, everyRequest);
    }
    for (auto& reply : lost) Deliver(CallbackData, reply.get());
  }
  // A worker body that threw, on the worker: the fault raised (sends are
  // refused from here on), before() (the vendor's own ends), every
  // pending request answered, then the loss reported, once.  A host that
  // throws again hears nothing more.
  template <class Before>
  void EndAfterFault(Before&& before) noexcept {
    fault_.Fail([&]() noexcept {
      try {
        before();
        AnswerLost(true);
        Notify(CallbackDisconnected);
      } catch (...) {
      }
    });
  }
  void EndAfterFault() noexcept {
    EndAfterFault([]() noexcept {});
  }

  // --- the fault of the worker (any thread) ---

  WorkerFault& Fault() noexcept { return fault_; }
  bool Faulted() const noexcept { return fault_.Raised(); }

 private:
  // The most the reply buffer keeps between replies.
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

  Lock& lock_;
  const void* connection_;
  HostSink sink_;
  Map pending_;
  std::int32_t serial_ = 0;
  std::uint64_t send_counter_ = 0;
  std::atomic<std::uint32_t> session_timeout_ms_{kSessionTimeoutMs};
  WorkerFault fault_;
  // The reply buffer Deliver keeps between replies, and whether a delivery
  // holds it.  Not a thread_local: the mingw runtime frees a thread's
  // thread-local storage before it destroys the objects in it, so at the
  // end of every worker run the vector's destructor freed whatever its
  // freed block then held.
  mutable std::vector<char> kept_bytes_;
  mutable std::atomic<bool> kept_busy_{false};
};

}  // namespace yz::gateway
