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

template <std::size_t N>
void ReadField(RecvPack& pack, const char* name, char (&to)[N]) {
  pack.GetFieldValue(name, to, static_cast<int>(N));
}

}  // namespace

// ---- sending ----------------------------------------------------------------

void KsftVendor::CopyRecord(RecvPack& host, int i, RecvPack& out) {
  host.CopyKeyTo(&out);
  host.CopyRecord(i, &out);
}

bool KsftVendor::IsBatchFunc(int funcNo) noexcept { return Ksft::IsBatchFunc(funcNo); }

void KsftVendor::AddBatchFailureRow(SendPack* reply, RecvPack& request, const char* text) {
  yz::ksft::AddBatchFailureRow(reply, request, text);
}

bool CYZKsft::BuildRequestChain(int funcNo, yz::gateway::KindChain& chain, const RecvPack*) {
  chain.clear();
  const ChainRow* row = FindChain(funcNo);
  if (row == nullptr) return false;
  yz::gateway::AppendChain(*row, chain);
  return !chain.empty();
}

int CYZKsft::Send(int callerValue, int funcNo, const char* data, int len) {
  // A worker that failed answers nothing any more (the connection's own
  // flag: the thread object may be restarting on another thread).
  if (engine_.Faulted()) return -1;
  // A pack of one record becomes its pending request's pack.
  auto received = std::make_unique<RecvPack>();
  // The decoded request holds the login's or a password change's passwords.
  struct WipeOnExit {
    std::unique_ptr<RecvPack>& pack;
    ~WipeOnExit() {
      if (pack) yz::pack::WipeIfSecret(*pack);
    }
  } wipeReceived{received};
  int reqNum = 0;
  // Bytes that are no whole pack are refused whole: nothing is queued.
  if (yz::gateway::DecodePack(data, len, *received, &reqNum) < 0) return -1;
  yz::gateway::KindChain chain;
  if (received->GetRecordCount() <= 0 || !BuildRequestChain(funcNo, chain, nullptr)) return -1;
  YZLocalSection hold(&lock_);
  return engine_.Accept(
      callerValue, funcNo, reqNum, received,
      [&chain](RecvPack&, yz::gateway::KindChain& out) {
        out = chain;
        return true;
      },
      [this](PendingRequest& entry) { return SendNextRequest(entry); });
}

int CYZKsft::SendNextRequest(PendingRequest& request) {
  int kind = RequestEngine::NextStep(request);
  if (kind == 0) return -1;
  // An order whose BSType asks for exercise goes as an exercise order.
  if (kind == KindOrderInsert && yz::ksft::IsExerciseOrder(*request.RequestPack)) {
    kind = KindExecOrderInsert;
    request.CurrentKind = kind;
  }
  const int id = kind == KindQryInvestor ? request.Serial : engine_.TakeSerial();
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
  ReadField(*request.RequestPack, key::BROKER, f.BrokerID);
  ReadField(*request.RequestPack, key::Account, f.UserID);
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
  // Bounded batches of each in turn: no flood of pushes holds back the
  // session's own requests.
  yz::gateway::RunPasses(
      c->spi_.Posted(), [c] { return c->ProcessEvent(); }, [c] { return c->SendQueuedOrder(); },
      [c] { return c->SendQueuedQuery(); });
  return 0;
}

void CYZKsft::OnWorkerFault(void* self) {
  // The connection answers nothing from now on: the host hears it is lost.
  // Every request still pending is answered as at a front loss first.
  auto* c = static_cast<CYZKsft*>(self);
  c->engine_.EndAfterFault([c] {
    c->linked_.store(false, std::memory_order_release);
    c->spi_.Replies().SetStopping(true);
  });
}

bool CYZKsft::SendQueuedOrder() { return SendQueued(api_.Orders()); }
bool CYZKsft::SendQueuedQuery() { return SendQueued(api_.Queries()); }

bool CYZKsft::SendQueued(RequestQueue& queue) {
  return engine_.SendQueued(
      queue, [this](CKsftReqData& record) { return api_.Execute(record); },
      [this](const CKsftReqData& record, yz::gateway::Refusal why, int result) {
        // An order is never sent twice: refused for flow control, it is
        // answered with the refusal at once; a query keeps its place until
        // the session time-out.
        const char* format = why == yz::gateway::Refusal::kFlowControl ? "Ksft流量控制，请求被拒绝，error=%d"
                             : why == yz::gateway::Refusal::kTimedOut  ? "Ksft流量控制，请求等待超时，error=%d"
                                                                       : "Ksft发送请求失败，error=%d";
        PostFailure(record, format, result);
      });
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
    // Every request pending is answered before the host hears of the loss.
    engine_.AnswerFrontLost();
  }
  if (const ReplyBuilder build = ReplyBuilderOf(record.Kind)) (this->*build)(record);
  int hostKind = CallbackData;
  std::unique_ptr<SendPack> pack;
  if (FinishEvent(record, hostKind, pack)) engine_.Deliver(hostKind, pack.get());
  if (record.Kind == KindRtnOrder) {
    // Cached once the answer it made is with the host: nothing before the
    // next record reads the cache.
    YZLocalSection hold(&lock_);
    orders_.Store(*reinterpret_cast<const ks::CThostFtdcOrderField*>(record.Data));
  }
  return true;
}

// ---- answers ------------------------------------------------------------------

PendingRequest* CYZKsft::FindAnswered(const CKsftRspData& record) {
  PendingRequest* e = engine_.Find(record.RequestID);
  if (e == nullptr) return nullptr;
  const int current = e->CurrentKind;
  const bool answers = record.Kind == current || record.Kind == KindRspError ||
                       (record.Kind == KindRtnOrder && (current == KindOrderInsert || current == KindOrderAction)) ||
                       (record.Kind == KindRtnExecOrder && current == KindExecOrderInsert);
  return answers ? e : nullptr;
}

SendPack* CYZKsft::GetReplyPack(PendingRequest& request) { return &RequestEngine::ReplyPack(request); }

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
  PendingRequest* e = FindAnswered(record);
  if (e == nullptr) return nullptr;
  GetReplyPack(*e);
  return FillError(record, *e) ? nullptr : e;
}

void CYZKsft::AnswerOpening(CKsftRspData& record) {
  YZLocalSection hold(&lock_);
  BeginAnswer(record);
}

bool CYZKsft::FinishEvent(const CKsftRspData& record, int& hostKind, std::unique_ptr<SendPack>& pack) {
  if (!record.IsLast) return false;
  hostKind = CallbackData;
  pack.reset();
  if (record.Kind == KindFrontConnected) {
    hostKind = CallbackConnected;
    return true;
  }
  if (record.Kind == KindFrontDisconnected) {
    hostKind = CallbackDisconnected;
    return true;
  }
  YZLocalSection hold(&lock_);
  PendingRequest* found = FindAnswered(record);
  if (found == nullptr) return false;
  PendingRequest& e = *found;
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
    if (!engine_.BatchAnswered(e.SendNo)) return false;
    pack = engine_.TakeBatch(e.SendNo, e.FuncNo, e.ReqNum);
    return true;
  }
  if (!e.Chain.empty()) {
    if (SendNextRequest(e) >= 0) return false;
    // A next step that cannot be sent ends the request now.
    GetReplyPack(e)->SetErrInfo(-1, "Ksft请求无法发送");
  }
  pack = engine_.Finish(e.Serial);
  return true;
}

}  // namespace Ksft
