#include "yz/ctp/async_user.h"

#include <cstdint>
#include <cstdio>

#include "YZTradeUtil.h"
#include "yz/ctp/api.h"
#include "yz/ctp/spi.h"
#include "yz/platform/time.h"

namespace {
// Stamps a queued record with the generation it was posted in and, for a
// request, the time of posting.
auto QueueStamp(std::uint32_t generation) {
  return [generation](auto& r) {
    r.Generation = generation;
    if constexpr (requires { r.PostTick; }) r.PostTick = yz::plat::tick_count64();
  };
}
}  // namespace

CThostFtdcAsyncUser::CThostFtdcAsyncUser() : taken_(new CThostFtdcAsyncRsp[kDeliverBatch]) {}

CThostFtdcAsyncUser::~CThostFtdcAsyncUser() {
  // The owner has released the binding; this only guards against one that
  // did not, so that the lists outlive the worker.
  if (IsWorking()) worker_.Stop(kStopMs);
}

bool CThostFtdcAsyncUser::Start(CThostFtdcApi* api, CThostFtdcSpi* spi) {
  if (IsWorking()) {
    // A second worker would share the lists with the first.
    LogError("[CThostFtdcAsyncUser::Start]工作线程已在运行");
    return false;
  }
  // Left by a worker that did not end its loop.
  DropTaken();
  api_.store(api, std::memory_order_release);
  spi_.store(spi, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  responses_.SetStopping(false);
  worker_runs_.fetch_add(1, std::memory_order_acq_rel);
  const int r = worker_.Start("ctp_queue", &CThostFtdcAsyncUser::ThreadProc, this);
  if (r != 1) {
    worker_runs_.fetch_sub(1, std::memory_order_acq_rel);
    LogError("[CThostFtdcAsyncUser::Start]创建工作线程失败，error=0x%08X", static_cast<unsigned>(r));
    return false;
  }
  return true;
}

int CThostFtdcAsyncUser::Stop() {
  responses_.SetStopping(true);
  worker_.Stop(kStopMs);
  orders_.Clear();
  queries_.Clear();
  responses_.Clear();
  last_query_tick_.store(0, std::memory_order_relaxed);
  query_interval_.store(0, std::memory_order_relaxed);
  if (CThostFtdcSpi* spi = spi_.load(std::memory_order_acquire)) {
    if (!IsWorking()) {
      // Request ids restart at 1 after the next start: no answer of this
      // connection may join one of the next.
      spi->DropCollectors();
    } else {
      LogError("[CThostFtdcAsyncUser::Stop]工作线程未结束，未清理收集中的应答");
    }
  }
  api_.store(nullptr, std::memory_order_release);
  spi_.store(nullptr, std::memory_order_release);
  return 0;
}

bool CThostFtdcAsyncUser::PostRequest(const CThostFtdcAsyncReq& record) {
  const std::uint32_t generation = generation_.load(std::memory_order_acquire);
  if (IsQuery(record)) {
    queries_.Push(record, QueueStamp(generation));
  } else {
    orders_.Push(record, QueueStamp(generation));
  }
  requests_posted_.fetch_add(1, std::memory_order_release);
  posted_.Notify();
  return true;
}

bool CThostFtdcAsyncUser::PostResponse(const CThostFtdcAsyncRsp& record) {
  responses_.PushLocal(record, QueueStamp(generation_.load(std::memory_order_acquire)));
  posted_.Notify();
  return true;
}

bool CThostFtdcAsyncUser::PostVendorResponse(const CThostFtdcAsyncRsp& record) {
  responses_.Push(record, QueueStamp(generation_.load(std::memory_order_acquire)));
  posted_.Notify();
  return true;
}

int CThostFtdcAsyncUser::RemoveRequests(std::set<std::int32_t> ids) {
  const auto named = [&ids](const auto& r) { return ids.count(r.RequestID) != 0; };
  int removed = orders_.RemoveIf(named);
  removed += queries_.RemoveIf(named);
  removed += responses_.RemoveIf(named);
  return removed;
}

bool CThostFtdcAsyncUser::IsQuery(const CThostFtdcAsyncReq& record) {
  return yz::ctp::IsQueryCode(record.GetCode());
}

template <class List, class T>
bool CThostFtdcAsyncUser::TakeCurrent(List& list, T& out, const char* what) {
  const std::uint32_t generation = generation_.load(std::memory_order_acquire);
  while (list.Pop(out)) {
    if (out.Generation == generation) return true;
    LogInfo("[CThostFtdcAsyncUser::%s]丢弃上次连接的记录, code=%d, id=%d", what, out.GetCode(),
            out.RequestID);
    yz::ctp::ScrubRecord(out);
  }
  return false;
}

void CThostFtdcAsyncUser::PostSendError(const CThostFtdcAsyncReq& record, int result,
                                        const char* format) {
  CThostFtdcRspInfoField info{};
  info.ErrorID = result;
  std::snprintf(info.ErrorMsg, sizeof info.ErrorMsg, format, result);
  PostResponse(CThostFtdcAsyncRsp(record.GetCode(), nullptr, &info, record.RequestID, true));
}

bool CThostFtdcAsyncUser::Refused(CThostFtdcSafeList<CThostFtdcAsyncReq>& list,
                                  const CThostFtdcAsyncReq& record, int result) {
  if (yz::plat::tick_count64() - record.PostTick > RefusedWaitMs()) {
    PostSendError(record, result, "CTP流量控制，请求等待超时，error=%d");
    return true;
  }
  list.PutBack(record);
  return false;
}

bool CThostFtdcAsyncUser::SendOne() {
  // Read before the lists: a request posted after this is looked at by the
  // next step.
  requests_seen_ = requests_posted_.load(std::memory_order_acquire);
  CThostFtdcApi* api = api_.load(std::memory_order_acquire);
  if (api == nullptr) return false;
  bool sent = false;
  CThostFtdcAsyncReq record;
  if (TakeCurrent(orders_, record, "SendOne")) {
    const int r = api->Execute(record);
    if (yz::gateway::IsFlowControlResult(r) && kRefusedOrdersWait) {
      // Flow control: the order keeps its place, and no query goes this pass.
      const bool answered = Refused(orders_, record, r);
      yz::ctp::ScrubRecord(record);
      return answered;
    }
    if (r < 0) PostSendError(record, r, "CTP发送请求失败，error=%d");
    yz::ctp::ScrubRecord(record);
    sent = true;
  }
  const std::uint64_t now = yz::plat::tick_count64();
  if (now - last_query_tick_.load(std::memory_order_relaxed) <
      query_interval_.load(std::memory_order_relaxed)) {
    return sent;
  }
  if (!TakeCurrent(queries_, record, "SendOne")) return sent;
  const int r = api->Execute(record);
  if (yz::gateway::IsFlowControlResult(r)) {
    const bool answered = Refused(queries_, record, r);
    yz::ctp::ScrubRecord(record);
    return sent || answered;
  }
  if (r < 0) PostSendError(record, r, "CTP发送查询失败，error=%d");
  yz::ctp::ScrubRecord(record);
  last_query_tick_.store(yz::plat::tick_count64(), std::memory_order_relaxed);
  return true;
}

bool CThostFtdcAsyncUser::RecvOne() {
  CThostFtdcSpi* spi = spi_.load(std::memory_order_acquire);
  if (spi == nullptr) return false;
  CThostFtdcAsyncRsp* batch = taken_.get();
  if (taken_next_ == taken_count_) {
    taken_next_ = 0;
    taken_count_ = responses_.PopMany(batch, kDeliverBatch);
    if (taken_count_ == 0) return false;
  }
  const std::uint32_t generation = generation_.load(std::memory_order_acquire);
  while (taken_next_ < taken_count_ && !worker_.IsStopping()) {
    CThostFtdcAsyncRsp& record = batch[taken_next_++];
    if (record.Generation == generation) {
      spi->Dispatch(record);
    } else {
      LogInfo("[CThostFtdcAsyncUser::RecvOne]丢弃上次连接的记录, code=%d, id=%d", record.GetCode(),
              record.RequestID);
    }
    yz::ctp::ScrubRecord(record);
    // A request waits: the sending step comes before the next record.
    if (requests_posted_.load(std::memory_order_acquire) != requests_seen_) return true;
  }
  // Taken while the worker stops: dropped as the stop's clearing would.
  if (worker_.IsStopping()) DropTaken();
  return true;
}

void CThostFtdcAsyncUser::DropTaken() noexcept {
  for (std::size_t i = taken_next_; i < taken_count_; ++i) yz::ctp::ScrubRecord(taken_[i]);
  taken_next_ = 0;
  taken_count_ = 0;
}

void CThostFtdcAsyncUser::OnIdle() {}

void CThostFtdcAsyncUser::Run() {
  responses_.SetConsumer(yz::gateway::CurrentThreadId());
  running_here_ = this;
  struct Ended {
    CThostFtdcAsyncUser& self;
    ~Ended() {
      self.DropTaken();
      running_here_ = nullptr;
    }
  } ended{*this};
  // Each pass: the answers, then one order and one query (the query
  // interval kept); the idle pass when neither found work.
  yz::gateway::RunPassesUntil(
      posted_, [this] { return worker_.IsStopping(); }, [this] { OnIdle(); },
      [this] {
        worker_.Heartbeat();
        return false;
      },
      [this] { return RecvOne(); }, [this] { return SendOne(); });
}

std::uint32_t CThostFtdcAsyncUser::ThreadProc(void* arg) {
  auto* self = static_cast<CThostFtdcAsyncUser*>(arg);
  if (self != nullptr) {
    // Ended on return or throw: a body that threw never leaves the
    // connection working for ever.
    yz::gateway::RunGuard guard(self->worker_runs_);
    try {
      self->Run();
    } catch (...) {
      // The thread object reports the fault; the connection is ended first,
      // while the run still counts.
      self->OnWorkerLost();
      throw;
    }
  }
  return 0;
}
