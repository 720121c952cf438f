// The queueing core of the CTP binding: three locked lists (orders,
// queries, responses) and the worker thread "ctp_queue" that sends every
// queued CTP request and makes every delivery to the gateway.
//
// Threads.  The gateway's threads append requests (PostRequest) and remove
// them (RemoveRequests); CTP's threads append responses (PostResponse);
// Start and Stop come from the thread that connects or disconnects.  Each
// list has its own lock, held only while a record is copied in or out or the
// list is walked; no list lock is held while CTP is called, a response is
// dispatched or the idle hook runs, and no two are held together.
//
// Every Start begins a new generation.  A record is stamped with the
// generation current when it is posted; one of an earlier generation (posted
// around a stop, when request ids restart at 1) is dropped when taken, and
// logged, instead of being sent or delivered.
//
// Responses go into one bounded first-in, first-out list (BoundedQueue) and
// are delivered strictly in the order they were posted: answers, events,
// returns and pushes alike (a host that applies each trade return to the
// funds or positions a query answered would count a trade twice if the
// answer overtook a return posted before it).  They are taken in batches of
// kDeliverBatch; a request posted while a batch is delivered goes out after
// the record in hand, before the rest of the batch.
//
// Request areas that hold passwords are wiped after execution, when removed
// and when a list is cleared.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include <yz/gateway/common/locked_queue.h>
#include <yz/gateway/common/post_signal.h>
#include <yz/gateway/common/request_engine.h>

#include "yz/base/locks.h"
#include "yz/base/mthread.h"
#include "yz/ctp/func_codes.h"
#include "yz/platform/time.h"

class CThostFtdcApi;
class CThostFtdcSpi;

// The wipe hook of the binding's queues: request and response areas that
// hold a password.
struct CThostFtdcScrub {
  template <class T>
  void operator()(T& r) const noexcept {
    yz::ctp::ScrubRecord(r);
  }
};

template <class T>
using CThostFtdcSafeList = yz::gateway::LockedQueue<T, MCriticalSection, CThostFtdcScrub>;
// The response list is bounded: a CTP thread that posts into a full one
// waits until the worker has taken records (never the worker itself, nor
// while the binding stops), so a flood of returns cannot grow it without end.
using CThostFtdcResponseList = yz::gateway::BoundedQueue<CThostFtdcAsyncRsp, CThostFtdcScrub>;

class CThostFtdcAsyncUser {
 public:
  static constexpr int kStopMs = 5000;
  // How long a request the front refuses for flow control (-2, -3) is
  // retried before it is answered with an error: the session time-out every
  // plug-in keeps (kSessionTimeoutMs, on the 64-bit tick), so no request
  // waits for ever on a front that keeps refusing.
  static constexpr std::uint32_t kRefusedWaitMs = yz::gateway::kSessionTimeoutMs;
  // CTP's trait: an order refused for flow control keeps its place and is
  // sent again, as a query is, until the session time-out (the other
  // plug-ins answer such an order at once; see RefusedOrdersWait).
  static constexpr bool kRefusedOrdersWait = true;
  // The most responses one delivering step hands over.
  static constexpr std::size_t kDeliverBatch = 32;

  CThostFtdcAsyncUser();
  // Not virtual: the owning object destroys this part, after releasing it.
  ~CThostFtdcAsyncUser();
  CThostFtdcAsyncUser(const CThostFtdcAsyncUser&) = delete;
  CThostFtdcAsyncUser& operator=(const CThostFtdcAsyncUser&) = delete;

  // Stores the executor and the receiver of records, begins a new generation
  // and starts the worker "ctp_queue".  False (logged) when the OS refuses
  // the thread or a worker already runs.
  bool Start(CThostFtdcApi* api, CThostFtdcSpi* spi);
  // Stops the worker (up to 5000 ms), empties the order, query and response
  // lists, resets the query tick and interval, and, once the worker has
  // ended, the receiver's collectors; api and spi become null.  Returns 0.
  int Stop();
  // Query list when IsQuery says so, else order list.  Always true.
  bool PostRequest(const CThostFtdcAsyncReq& record);
  // The gateway's and the worker's own records (gateway messages, send
  // errors): never waits.  Always true.
  bool PostResponse(const CThostFtdcAsyncRsp& record);
  // A copy of a CTP callback, from CTP's thread: waits while the list holds
  // its bound.  Always true.
  bool PostVendorResponse(const CThostFtdcAsyncRsp& record);
  // From here until the next Start no post waits (CTP's release waits for
  // its threads).
  void StopPosting() { responses_.SetStopping(true); }
  // Removes the records of these request ids from the order, query and
  // response lists; how many were removed.
  int RemoveRequests(std::set<std::int32_t> ids);

  virtual bool IsQuery(const CThostFtdcAsyncReq& record);
  // One sending step: at most one order and one query.
  virtual bool SendOne();
  // One delivering step: responses of a batch of at most kDeliverBatch,
  // taken at once.  A request posted since the last sending step began ends
  // the step after the record in hand: it goes out before the rest of the
  // batch is delivered.
  virtual bool RecvOne();
  virtual void OnIdle();
  // The worker loop, until the stop flag is set.
  virtual void Run();
  // Called on the worker's thread when a body of the loop threw, before the
  // run ends: the owner ends the connection.
  virtual void OnWorkerLost() noexcept {}

  static std::uint32_t ThreadProc(void* arg);

  // Replaces kRefusedWaitMs for this object (tests).
  void SetRefusedWaitMs(std::uint32_t ms) { refused_wait_ms_.store(ms, std::memory_order_relaxed); }
  // How long a refused request is retried: kRefusedWaitMs unless replaced;
  // an owner with a session time-out of its own gives that.
  virtual std::uint32_t RefusedWaitMs() const { return refused_wait_ms_.load(std::memory_order_relaxed); }

  std::size_t GetOrderCount() const { return orders_.Count(); }
  std::size_t GetQueryCount() const { return queries_.Count(); }
  std::size_t GetResponseCount() const { return responses_.Count(); }
  // Whether the caller is the worker of the current run.
  bool OnWorkerThread() const noexcept { return running_here_ == this; }
  // True from a successful Start until the worker's loop has ended.
  bool IsWorking() const noexcept { return worker_runs_.load(std::memory_order_acquire) > 0; }

 private:
  // The front record of the current generation; older ones are dropped.
  template <class List, class T>
  bool TakeCurrent(List& list, T& out, const char* what);
  void PostSendError(const CThostFtdcAsyncReq& record, int result, const char* format);
  // A request the front refused for flow control: put back before the head
  // of its list, or, once it has waited longer than the limit, answered with
  // an error.  True when it was answered.
  bool Refused(CThostFtdcSafeList<CThostFtdcAsyncReq>& list, const CThostFtdcAsyncReq& record, int result);


  MThread worker_;
  CThostFtdcSafeList<CThostFtdcAsyncReq> orders_;
  CThostFtdcSafeList<CThostFtdcAsyncReq> queries_;
  CThostFtdcResponseList responses_;
  std::atomic<CThostFtdcApi*> api_{nullptr};
  std::atomic<CThostFtdcSpi*> spi_{nullptr};
  std::atomic<std::uint64_t> last_query_tick_{0};
  // The least time between two queries; nothing in this system sets it.
  std::atomic<std::uint32_t> query_interval_{0};
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::uint32_t> refused_wait_ms_{kRefusedWaitMs};
  // Runs of the worker that have not ended (0 or 1).
  std::atomic<int> worker_runs_{0};
  // Raised by every post to this connection's lists: wakes its idle worker.
  yz::gateway::PostSignal posted_;
  // On a worker's thread, while its loop runs: the object it works for
  // (without a system call per look).
  static inline thread_local const CThostFtdcAsyncUser* running_here_ = nullptr;
  // Raised by every post of a request; requests_seen_ is its value when the
  // last sending step began (worker only).
  std::atomic<std::uint64_t> requests_posted_{0};
  std::uint64_t requests_seen_ = 0;
  // The worker's batch of taken responses, allocated once, and the part of
  // it not yet delivered: [taken_next_, taken_count_).  Worker only (and
  // Start, while no worker runs).
  std::unique_ptr<CThostFtdcAsyncRsp[]> taken_;
  std::size_t taken_next_ = 0;
  std::size_t taken_count_ = 0;
  // Wipes and forgets the responses taken and not delivered.
  void DropTaken() noexcept;
};

// Holds one MCriticalSection for a scope.
class CThreadGuard {
 public:
  explicit CThreadGuard(MCriticalSection* section) noexcept : section_(section) {
    if (section_ != nullptr) section_->Lock();
  }
  virtual ~CThreadGuard() { Leave(); }
  CThreadGuard(const CThreadGuard&) = delete;
  CThreadGuard& operator=(const CThreadGuard&) = delete;
  // Leaves early; the destructor then leaves nothing.
  void Leave() noexcept {
    if (section_ != nullptr) {
      section_->Unlock();
      section_ = nullptr;
    }
  }

 private:
  MCriticalSection* section_;
};
