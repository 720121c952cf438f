// CYZKsft: the request flow from COM_Send to the vendor, the worker loop,
// and the completion and delivery of answers.
#include <yz/gateway/plugin_api.h>
#include <yz/pack/wipe.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "yz/gateway/common/host_data.h"
#include "yz/gateway/common/field_text.h"
#include "yz/gateway/common/post_signal.h"
#include "yz/gateway/common/reply_bytes.h"
#include "yz/ksft/app.h"
#include "yz/ksft/ksft.h"
#include "yz/platform/bytes.h"
#include "yz/platform/time.h"

namespace key = yz::gateway::key;

namespace Ksft {

namespace {

// Kinds whose answer builders write their own error texts.
constexpr bool KeepsBuilderText(int kind) noexcept {
  return kind == KindOrderInsert || kind == KindOrderAction || kind == KindExecOrderInsert;
}

void WipeRecord(CKsftReqData& record) noexcept { WipeSecretRecord{}(record); }

void DeletePack(RecvPack* pack) {
  if (pack != nullptr) yz::pack::WipeIfSecret(*pack);
  delete pack;
}

template <std::size_t N>
void ReadField(RecvPack* pack, const char* name, char (&to)[N]) {
  pack->GetFieldValue(name, to, static_cast<int>(N));
}

}  // namespace

// ---- sending ----------------------------------------------------------------

bool CYZKsft::BuildRequestChain(int funcNo, std::vector<int>& chain, const RecvPack*) {
  chain.clear();
  const ChainRow* row = FindChain(funcNo);
  if (row == nullptr) return false;
  for (int kind : row->chain) {
    if (kind != 0) chain.push_back(kind);
  }
  return !chain.empty();
}

int CYZKsft::Send(int callerValue, int funcNo, const char* data, int len) {
  // A worker that failed answers nothing any more.
  if (worker_.Faulted()) return -1;
  RecvPack received;
  // The decoded request holds the login's or a password change's passwords.
  struct WipeOnExit {
    RecvPack& pack;
    ~WipeOnExit() { yz::pack::WipeIfSecret(pack); }
  } wipeReceived{received};
  int reqNum = 0;
  // Bytes that are no whole pack are refused whole: nothing is queued.
  if (yz::gateway::DecodePack(data, len, received, &reqNum) < 0) return -1;
  const int records = received.GetRecordCount();
  std::vector<int> chain;
  if (records <= 0 || !BuildRequestChain(funcNo, chain, nullptr)) return -1;
  YZLocalSection hold(&lock_);
  const std::uint64_t sendNo = ++send_counter_;
  int result = -1;
  for (int i = 0; i < records; ++i) {
    auto pack = std::make_unique<RecvPack>();
    received.CopyKeyTo(pack.get());
    received.CopyRecord(i, pack.get());
    pack->MoveFirst();
    const int serial = ++serial_;
    PendingRequest& entry = pending_[serial];
    entry = PendingRequest{};
    entry.Serial = serial;
    entry.CallerValue = callerValue;
    entry.FuncNo = funcNo;
    entry.Chain = chain;
    entry.ReqNum = static_cast<std::uint16_t>(reqNum);
    entry.SendNo = sendNo;
    entry.RequestPack = pack.release();
    result = SendNextRequest(entry);
    if (result < 0) ErasePending(pending_.find(serial));
  }
  return result;
}

int CYZKsft::SendNextRequest(PendingRequest& request) {
  if (request.Chain.empty()) return -1;
  int kind = request.Chain.front();
  request.Chain.erase(request.Chain.begin());
  // An order whose BSType asks for exercise goes as an exercise order.
  if (kind == KindOrderInsert && yz::ksft::IsExerciseOrder(*request.RequestPack)) kind = KindExecOrderInsert;
  const int id = kind == KindQryInvestor ? request.Serial : serial_++;
  request.CurrentKind = kind;
  request.QueuedTick = yz::plat::tick_count();
  request.Executed = false;
  if (kind == KindNothingSent) {
    // Nothing goes to the vendor; the request is answered empty, as every
    // answer is, on the worker.
    CKsftRspData empty(KindNothingSent, nullptr, nullptr, request.Serial, true);
    empty.NoData = false;
    spi_.PostLocal(empty);
    return 1;
  }
  const RequestBuilder build = RequestBuilderOf(kind);
  if (build == nullptr) return -1;
  CKsftReqData record;
  record.Kind = kind;
  record.RequestID = id;
  if (!(this->*build)(request, record.Data)) {
    // Nothing that names another instrument is sent: the request is
    // answered on the worker, as every answer is.
    WipeRecord(record);
    ks::CThostFtdcRspInfoField info{};
    info.ErrorID = -1;
    yz::gateway::CopyText(info.ErrorMsg, yz::ksft::kTextTooLong);
    spi_.PostLocal(CKsftRspData(kind, &info, nullptr, id, true));
    return 1;
  }
  (IsOrderQueueKind(kind) ? api_.Orders() : api_.Queries()).Push(record);
  WipeRecord(record);
  spi_.Posted().Notify();
  return 1;
}

// ---- request builders ---------------------------------------------------------

bool CYZKsft::FillLogin(PendingRequest& request, unsigned char* data) {
  auto& f = *reinterpret_cast<ks::CThostFtdcReqUserLoginField*>(data);
  ReadField(request.RequestPack, key::BROKER, f.BrokerID);
  ReadField(request.RequestPack, key::Account, f.UserID);
  request.RequestPack->GetFieldDecrypt(key::TradePwd, f.Password, static_cast<int>(sizeof f.Password));
  // The login names the account the later requests are sent for.
  yz::gateway::CopyText(broker_, f.BrokerID);
  yz::gateway::CopyText(account_, f.UserID);
  return true;
}

template <class T>
bool CYZKsft::FillBrokerInvestor(PendingRequest&, unsigned char* data) {
  auto& f = *reinterpret_cast<T*>(data);
  yz::gateway::CopyText(f.BrokerID, broker_);
  if constexpr (requires { f.InvestorID; }) {
    yz::gateway::CopyText(f.InvestorID, account_);
  } else {
    yz::gateway::CopyText(f.AccountID, account_);
  }
  return true;
}

template <class T>
bool CYZKsft::FillBroker(PendingRequest&, unsigned char* data) {
  yz::gateway::CopyText(reinterpret_cast<T*>(data)->BrokerID, broker_);
  return true;
}

bool CYZKsft::FillNothing(PendingRequest&, unsigned char*) { return true; }

template bool CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryOrderField>(PendingRequest&, unsigned char*);
template bool CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryTradeField>(PendingRequest&, unsigned char*);
template bool CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryInvestorPositionField>(PendingRequest&, unsigned char*);
template bool CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryTradingAccountField>(PendingRequest&, unsigned char*);
template bool CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryTradingParamsField>(PendingRequest&, unsigned char*);
template bool CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryExecOrderField>(PendingRequest&, unsigned char*);
template bool CYZKsft::FillBrokerInvestor<ks::CThostFtdcQryTransferSerialField>(PendingRequest&, unsigned char*);
template bool CYZKsft::FillBroker<ks::CThostFtdcQryAccountregisterField>(PendingRequest&, unsigned char*);

// ---- the worker ---------------------------------------------------------------

std::int32_t CYZKsft::WorkerProc(void* self) {
  try {
    return RunWorker(self);
  } catch (...) {
    // Handled before the thread object marks the run ended (the module may
    // free the connection from then on), and reported by it afterwards.
    OnWorkerFault(self);
    throw;
  }
}

std::int32_t CYZKsft::RunWorker(void* self) {
  auto* c = static_cast<CYZKsft*>(self);
  c->spi_.Replies().SetConsumer(yz::gateway::CurrentThreadId());
  // A connect made inside the host callback after a disconnect there keeps
  // this run going (CYZThread::Rearm): the stop event it set is passed over.
  const auto stopped = [] { return CYZThread::StopRequested(); };
  const std::size_t batch = yz::gateway::kPassBatch;
  while (!stopped()) {
    // Read before the queues: a post after this ends the wait below.
    const std::uint64_t seen = c->spi_.Posted().Count();
    // Bounded batches of each in turn: no flood of pushes holds back the
    // session's own requests.
    std::size_t done = yz::gateway::RunBatch(batch, [c] { return c->ProcessEvent(); }, stopped);
    done += yz::gateway::RunBatch(batch, [c] { return c->SendQueuedOrder(); }, stopped);
    done += yz::gateway::RunBatch(batch, [c] { return c->SendQueuedQuery(); }, stopped);
    if (done == 0) c->spi_.Posted().Wait(seen, 1);
  }
  return 0;
}

void CYZKsft::OnWorkerFault(void* self) {
  // The connection answers nothing from now on: the host hears it is lost.
  // Every request still pending is answered as at a front loss first.
  auto* c = static_cast<CYZKsft*>(self);
  c->linked_.store(false, std::memory_order_release);
  c->spi_.Replies().SetStopping(true);
  try {
    std::vector<std::vector<char>> lost;
    {
      YZLocalSection hold(&c->lock_);
      c->TakeLostAnswers(lost, true);
    }
    for (std::vector<char>& bytes : lost) CYZTradeKsftApp::Instance().NotifyHost(c, CallbackData, bytes);
    CYZTradeKsftApp::Instance().NotifyHost(c, CallbackDisconnected, nullptr, 0);
  } catch (...) {
    // A host that throws again hears nothing more.
  }
}

bool CYZKsft::SendQueuedOrder() { return SendQueued(api_.Orders()); }
bool CYZKsft::SendQueuedQuery() { return SendQueued(api_.Queries()); }

bool CYZKsft::SendQueued(RequestQueue& queue) {
  CKsftReqData record;
  if (!queue.Pop(record)) return false;
  struct WipeOnExit {
    CKsftReqData& record;
    ~WipeOnExit() { WipeRecord(record); }
  } wipe{record};
  const std::uint32_t timeout = session_timeout_ms_.load(std::memory_order_relaxed);
  {
    YZLocalSection hold(&lock_);
    auto it = FindRequest(record.RequestID);
    // A record of a request that was reset meanwhile is dropped.
    if (it == pending_.end() || it->second.CurrentKind != record.Kind) return true;
    // Sent whether or not the front is there: the vendor refuses at once
    // what it cannot send.
    it->second.Executed = true;
  }
  const int result = api_.Execute(record);
  if (result == -2 || result == -3) {
    YZLocalSection hold(&lock_);
    auto it = FindRequest(record.RequestID);
    if (it == pending_.end()) return true;
    it->second.Executed = false;
    // An order is never sent twice: refused for flow control, it is
    // answered with the refusal at once.
    if (IsOrderQueueKind(record.Kind)) {
      PostFailure(record, "Ksft流量控制，请求被拒绝，error=%d", result);
      return true;
    }
    // A query keeps its place until the session time-out.
    if (yz::plat::ticks_since(it->second.QueuedTick) > timeout) {
      PostFailure(record, "Ksft流量控制，请求等待超时，error=%d", result);
      return true;
    }
    queue.PutBack(record);
    return false;
  }
  if (result < 0) {
    YZLocalSection hold(&lock_);
    PostFailure(record, "Ksft发送请求失败，error=%d", result);
  }
  return true;
}

void CYZKsft::PostFailure(const CKsftReqData& record, const char* format, int result) {
  ks::CThostFtdcRspInfoField info{};
  info.ErrorID = result;
  std::snprintf(info.ErrorMsg, sizeof info.ErrorMsg, format, result);
  spi_.PostLocal(CKsftRspData(record.Kind, &info, nullptr, record.RequestID, true));
}

bool CYZKsft::ProcessEvent() {
  CKsftRspData record;
  if (!spi_.Replies().Pop(record)) return false;
  struct WipeOnExit {
    CKsftRspData& record;
    ~WipeOnExit() { WipeSecretRecord{}(record); }
  } wipe{record};
  if (record.Kind == KindFrontConnected) linked_.store(true, std::memory_order_release);
  if (record.Kind == KindFrontDisconnected) {
    linked_.store(false, std::memory_order_release);
    // The requests the front took are lost with it: each is answered before
    // the host hears of the loss.  Queued ones wait for the next front.
    std::vector<std::vector<char>> lost;
    {
      YZLocalSection hold(&lock_);
      TakeLostAnswers(lost);
    }
    for (const std::vector<char>& bytes : lost) {
      CYZTradeKsftApp::Instance().NotifyHost(this, CallbackData, bytes.data(), static_cast<int>(bytes.size()));
    }
  }
  if (const ReplyBuilder build = ReplyBuilderOf(record.Kind)) (this->*build)(record);
  int hostKind = CallbackData;
  SendPack* pack = nullptr;
  if (FinishEvent(record, hostKind, pack)) Deliver(hostKind, pack);
  return true;
}

void CYZKsft::Deliver(int kind, SendPack* pack) {
  std::vector<char> bytes;
  if (pack != nullptr) {
    // A reply too large to send goes as its error package, which says so.
    yz::gateway::ReplyBytes(*pack, bytes);
    delete pack;
  }
  CYZTradeKsftApp::Instance().NotifyHost(this, kind, bytes.empty() ? nullptr : bytes.data(),
                                         static_cast<int>(bytes.size()));
}

void CYZKsft::TakeLostAnswers(std::vector<std::vector<char>>& out, bool everyRequest) {
  std::vector<std::uint64_t> batches;
  for (auto it = pending_.begin(); it != pending_.end();) {
    PendingRequest& e = it->second;
    if (!e.Executed && !everyRequest) {
      ++it;
      continue;
    }
    char text[128];
    yz::gateway::FormatFrontLost(text, sizeof text, e.FuncNo, static_cast<int>(e.ReqNum));
    if (IsBatchFunc(e.FuncNo)) {
      // A batch is answered once, for all its orders: the rows of those
      // already answered as they are, a failure row for each of the others.
      bool seen = false;
      for (std::uint64_t b : batches) seen = seen || b == e.SendNo;
      if (seen) {
        ++it;
        continue;
      }
      batches.push_back(e.SendNo);
      SendPack merged;
      merged.SetFuncID(static_cast<unsigned short>(e.FuncNo));
      merged.SetReqNum(e.ReqNum);
      for (auto& [serial, member] : pending_) {
        if (member.SendNo != e.SendNo) continue;
        if (member.ReplyPack == nullptr || member.ReplyPack->GetRecordCount() == 0) {
          yz::ksft::AddBatchFailureRow(GetReplyPack(member), *member.RequestPack, text);
        }
      }
      // As every batch answer: the header carries no error, the rows do
      // (a header error would hide the rows of the orders placed).
      MergeBatchReply(merged, e.SendNo);
      out.emplace_back();
      yz::gateway::ReplyBytes(merged, out.back());
      ++it;
      continue;
    }
    SendPack error;
    error.SetFuncID(static_cast<unsigned short>(e.FuncNo));
    error.SetReqNum(e.ReqNum);
    error.SetErrInfo(-1, text);
    out.emplace_back();
    yz::gateway::ReplyBytes(error, out.back());
    it = ErasePending(it);
  }
  for (std::uint64_t b : batches) DropBatch(b);
}

// ---- answers ------------------------------------------------------------------

std::map<int, PendingRequest>::iterator CYZKsft::FindRequest(int requestId) { return pending_.find(requestId); }

std::map<int, PendingRequest>::iterator CYZKsft::FindAnswered(const CKsftRspData& record) {
  auto it = pending_.find(record.RequestID);
  if (it == pending_.end()) return it;
  const int current = it->second.CurrentKind;
  const bool answers = record.Kind == current || record.Kind == KindRspError ||
                       (record.Kind == KindRtnOrder && (current == KindOrderInsert || current == KindOrderAction)) ||
                       (record.Kind == KindRtnExecOrder && current == KindExecOrderInsert);
  return answers ? it : pending_.end();
}

std::map<int, PendingRequest>::iterator CYZKsft::ErasePending(std::map<int, PendingRequest>::iterator it) {
  if (it == pending_.end()) return it;
  DeletePack(it->second.RequestPack);
  delete it->second.ReplyPack;
  return pending_.erase(it);
}

SendPack* CYZKsft::GetReplyPack(PendingRequest& request) {
  if (request.ReplyPack == nullptr) {
    request.ReplyPack = new SendPack();
    request.ReplyPack->SetFuncID(static_cast<unsigned short>(request.FuncNo));
    request.ReplyPack->SetReqNum(request.ReqNum);
  }
  return request.ReplyPack;
}

bool CYZKsft::FillError(const CKsftRspData& record, PendingRequest& request) {
  // A refusal ends the request as a missing answer does; the order kinds'
  // builders write their own texts.
  const bool refused = record.RspInfo.ErrorID != 0 && !KeepsBuilderText(record.Kind);
  if (!record.NoData && !refused) return false;
  request.Chain.clear();
  SendPack* reply = GetReplyPack(request);
  char text[256];
  yz::gateway::CopyTextGbk(text, record.RspInfo.ErrorMsg, sizeof record.RspInfo.ErrorMsg);
  reply->SetErrInfo(-1, text);
  if (IsBatchFunc(request.FuncNo) && reply->GetRecordCount() == 0) {
    // A batch order's failure keeps its row in the batch's answer.
    yz::ksft::AddBatchFailureRow(reply, *request.RequestPack, text);
  }
  return true;
}

PendingRequest* CYZKsft::BeginAnswer(const CKsftRspData& record) {
  auto it = FindAnswered(record);
  if (it == pending_.end()) return nullptr;
  GetReplyPack(it->second);
  return FillError(record, it->second) ? nullptr : &it->second;
}

void CYZKsft::AnswerOpening(CKsftRspData& record) {
  YZLocalSection hold(&lock_);
  BeginAnswer(record);
}

bool CYZKsft::FinishEvent(const CKsftRspData& record, int& hostKind, SendPack*& pack) {
  if (!record.IsLast) return false;
  hostKind = CallbackData;
  pack = nullptr;
  if (record.Kind == KindFrontConnected) {
    hostKind = CallbackConnected;
    return true;
  }
  if (record.Kind == KindFrontDisconnected) {
    hostKind = CallbackDisconnected;
    return true;
  }
  YZLocalSection hold(&lock_);
  auto it = FindAnswered(record);
  if (it == pending_.end()) return false;
  PendingRequest& e = it->second;
  e.Executed = false;
  if (IsBatchFunc(e.FuncNo)) {
    SendPack* reply = GetReplyPack(e);
    // A member's result is fixed by its first answer: a refused member's
    // row already says -1 with its text, an accepted one's says 1.
    if (reply->GetRecordCount() > 0) {
      reply->GotoRecord(0);
      if (reply->GetFieldInt(key::ErrorCode) == 0) {
        reply->SetFieldInt(key::ErrorCode, 1);
        reply->SetFieldText(key::ErrorMsg, "");
        reply->UpdateRecord(0);
      }
    }
    if (!IsBatchAnswered(e.SendNo)) return false;
    auto merged = std::make_unique<SendPack>();
    merged->SetFuncID(static_cast<unsigned short>(e.FuncNo));
    merged->SetReqNum(e.ReqNum);
    const std::uint64_t sendNo = e.SendNo;
    MergeBatchReply(*merged, sendNo);
    DropBatch(sendNo);
    pack = merged.release();
    return true;
  }
  if (!e.Chain.empty()) {
    if (SendNextRequest(e) >= 0) return false;
    // A next step that cannot be sent ends the request now.
    GetReplyPack(e)->SetErrInfo(-1, "Ksft请求无法发送");
  }
  pack = GetReplyPack(e);
  e.ReplyPack = nullptr;
  ErasePending(it);
  return true;
}

bool CYZKsft::IsBatchAnswered(std::uint64_t sendNo) const {
  for (const auto& [serial, e] : pending_) {
    if (e.SendNo == sendNo && e.ReplyPack == nullptr) return false;
  }
  return true;
}

void CYZKsft::MergeBatchReply(SendPack& pack, std::uint64_t sendNo) {
  for (auto& [serial, e] : pending_) {
    if (e.SendNo != sendNo || e.ReplyPack == nullptr || e.ReplyPack->GetRecordCount() == 0) continue;
    char sno[8192];
    e.ReplyPack->GotoRecord(0);
    e.ReplyPack->GetFieldValue(key::SNO, sno, sizeof sno);
    const int at = pack.FindRecord(key::SNO, sno);
    e.ReplyPack->CopyRecord(0, &pack, at >= 0 ? at : -1);
  }
}

void CYZKsft::DropBatch(std::uint64_t sendNo) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->second.SendNo == sendNo ? ErasePending(it) : std::next(it);
  }
}

}  // namespace Ksft
