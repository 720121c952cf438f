// The worker of one connection: events into replies, queued requests to
// the vendor, 4230 answered, replies and pushes to the host.
#include <yz/gateway/common/field_text.h>
#include <yz/gateway/common/post_signal.h>
#include <yz/gateway/common/reply_bytes.h>
#include <yz/gateway/plugin_api.h>
#include <yz/pack/wipe.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "yz/xspeed/app.h"
#include "yz/xspeed/builders.h"
#include "yz/xspeed/replies.h"
#include "yz/xspeed/reply_keys.h"
#include "yz/xspeed/stock.h"

namespace DFITCSEC {

namespace {

// The texts of requests the vendor interface refuses, by its result.
struct RefusalText {
  int code;
  const char* text;
};
constexpr RefusalText kRefusals[] = {
    {-1, "请求发送失败"},
    {-31, "未登录"},
    {kInputTooLong, "输入信息过长"},
};
constexpr const char kUnknownRefusal[] = "未知请求错误";

const char* RefusalTextOf(int code) {
  for (const RefusalText& r : kRefusals) {
    if (r.code == code) return r.text;
  }
  return kUnknownRefusal;
}

struct PushNumber {
  int kind;
  int funcNo;
};
constexpr PushNumber kPushNumbers[] = {
    {StockOrderReturn, 1296}, {StockTradeReturn, 1297}, {StockCancelReturn, 1314},
    {OptOrderReturn, 4106},   {OptTradeReturn, 4108},   {OptCancelReturn, 4107},
};
constexpr int kPushDataTypeGateway = 4;

int PushNumberOf(int kind) {
  for (const PushNumber& p : kPushNumbers) {
    if (p.kind == kind) return p.funcNo;
  }
  return 0;
}

bool IsPagedQuery(int kind) { return kind == OptOrders || kind == OptTrades || kind == OptPositions; }
// The queries whose key is a position that must advance page by page: all
// three, so a page that leaves the key where it was asked ends the paging.
bool PositionAdvances(int kind) { return IsPagedQuery(kind); }

// Whether the reply could still be sent as it stands.  The packages made to
// find out are dropped again: they would go out beside the final ones.
bool StillSendable(SendPack& pack) {
  auto& buffer = pack.GetPackageBuffer();
  const int before = buffer.GetCount();
  int length = 0;
  const bool sendable = pack.GetPackages(length) != nullptr;
  buffer.Remove(before, buffer.GetCount() - before);
  return sendable;
}

}  // namespace

std::int32_t CYZXSpeedStock::WorkerProc(void* self) {
  auto* connection = static_cast<CYZXSpeedStock*>(self);
  // The last touch of the connection, on return or throw: the module may
  // free it from here on.
  yz::gateway::RunGuard guard(connection->worker_runs_);
  try {
    connection->RunWorker();
  } catch (...) {
    // The thread object reports the fault; the connection is ended first,
    // while the run still counts.
    connection->OnWorkerLost();
    throw;
  }
  return 0;
}

void CYZXSpeedStock::OnWorkerLost() noexcept {
  // A body that threw ends the connection as a front loss: every pending
  // request is answered, the host hears of the loss, later sends are
  // refused.
  engine_.EndAfterFault([this] {
    connected_.store(false, std::memory_order_release);
    spi_.SetStopping(true);
  });
}

void CYZXSpeedStock::RunWorker() {
  spi_.SetWorkerThread(yz::gateway::CurrentThreadId());
  // A bounded batch of events, then of queued requests, then of 4230s:
  // a flood of pushes never holds back the session's own requests; the
  // event queue hands over answers and pushes in the order posted.
  yz::gateway::RunPasses(
      spi_.Posted(), [this] { return ProcessEvent(); }, [this] { return SendQueuedRequest(); },
      [this] { return AnswerDirectItem(); });
}

const CYZXSpeedStock::ReplyBuilders& CYZXSpeedStock::Builders() {
  static const ReplyBuilders kBuilders = [] {
    ReplyBuilders table{};
    for (int kind = 0; kind < kKindCount; ++kind) {
      const KindRole role = kKinds[kind].role;
      if (role == KindRole::kRequest || role == KindRole::kError) table[kind] = &WriteNoFields;
    }
    for (const BuilderRows list : {AccountReplyBuilders(), StockReplyBuilders(), OptionReplyBuilders()}) {
      for (std::size_t i = 0; i < list.count; ++i) {
        const BuilderRow& row = list.rows[i];
        if (row.kind > 0 && row.kind < kKindCount) table[row.kind] = row.build;
      }
    }
    return table;
  }();
  return kBuilders;
}

bool CYZXSpeedStock::ProcessEvent() {
  CTradeAsyncRsp event;
  if (!spi_.PopResponse(event)) return false;
  const ReplyBuilders& kBuilders = Builders();
  switch (event.Kind) {
    case FrontConnected: {
      YZLocalSection hold(&lock_);
      api_.SubscribePrivateTopic(2);
      connected_.store(true, std::memory_order_release);
      break;
    }
    case FrontDisconnected:
      HandleDisconnected();
      break;
    case Notice:
      break;  // read and dropped: a notice reaches the host as nothing
    default:
      if (event.Kind > 0 && event.Kind < kKindCount && kBuilders[event.Kind] != nullptr) {
        kBuilders[event.Kind](*this, event);
      }
      break;
  }
  int kind = CallbackData;
  std::unique_ptr<SendPack> pack;
  std::unique_ptr<RecvPack> served;
  if (FinishEvent(event, kind, pack, served)) Deliver(kind, pack.get());
  if (pack) KeepPack(std::move(pack));
  if (served) KeepRequestPack(std::move(served));
  return true;
}

void CYZXSpeedStock::HandleDisconnected() {
  // Every request pending is answered now, before the host hears of the
  // loss.
  connected_.store(false, std::memory_order_release);
  engine_.AnswerFrontLost();
}

bool CYZXSpeedStock::FinishEvent(const CTradeAsyncRsp& event, int& kind, std::unique_ptr<SendPack>& pack) {
  std::unique_ptr<RecvPack> served;
  const bool finished = FinishEvent(event, kind, pack, served);
  if (served) yz::pack::WipeIfSecret(*served);
  return finished;
}

bool CYZXSpeedStock::FinishEvent(const CTradeAsyncRsp& event, int& kind, std::unique_ptr<SendPack>& pack,
                                 std::unique_ptr<RecvPack>& served) {
  if (!event.IsLast) return false;
  kind = CallbackData;
  if (event.Kind == FrontConnected || event.Kind == FrontDisconnected) {
    kind = event.Kind == FrontConnected ? CallbackConnected : CallbackDisconnected;
    pack.reset();
    return true;
  }
  const KindRole role = event.Kind > 0 && event.Kind < kKindCount ? kKinds[event.Kind].role : KindRole::kNone;
  YZLocalSection hold(&lock_);
  if (role == KindRole::kNotice || role == KindRole::kReturn) {
    // The slot stays, empty: the kind's next push does not make it again.
    const auto it = pushes_.find(event.Kind);
    if (it != pushes_.end()) pack = std::move(it->second);
    return true;
  }
  PendingRequest* entry = FindPending(event.RequestID);
  if (entry == nullptr) return true;
  if (IsPagedQuery(event.Kind) && entry->ContinuationKey >= 0) {
    ++entry->Pages;
    const bool stalled = PositionAdvances(event.Kind) && entry->ContinuationKey <= entry->AskedKey;
    // A reply that could no longer be sent is not made longer.
    const bool full = entry->ReplyPack && !StillSendable(*entry->ReplyPack);
    if (!stalled && !full && entry->Pages < kMaxPages) {
      entry->Chain.push_front(event.Kind);
      if (SendNextRequest(*entry) > 0) return false;
    }
    entry->Chain.clear();
  }
  if (IsPagedQuery(event.Kind)) {
    entry->ContinuationKey = 0;
    entry->Pages = 0;
  }
  // A step that cannot be sent ends the chain with what it has.
  if (!entry->Chain.empty() && SendNextRequest(*entry) > 0) return false;
  served = std::move(entry->RequestPack);
  pack = engine_.Finish(event.RequestID);
  return true;
}

bool CYZXSpeedStock::SendQueuedRequest() {
  // Sent whether or not the front is there: the vendor refuses at once what
  // it cannot send.
  return engine_.SendQueued(
      api_.Requests(), [this](CTradeAsyncReq& record) { return api_.Execute(record); },
      [this](const CTradeAsyncReq& record, yz::gateway::Refusal, int result) {
        PostRefusal(record.RequestID, result);
      });
}

void CYZXSpeedStock::PostRefusal(std::int32_t serial, int code) {
  DFITCSecRspInfo info{};
  info.RequestID = serial;
  info.ErrorID = code;
  const char* text = RefusalTextOf(code);
  std::strncpy(info.ErrorMsg, text, sizeof info.ErrorMsg - 1);
  spi_.PostLocal(CTradeAsyncRsp(Error, &info, nullptr, true));
}

bool CYZXSpeedStock::AnswerDirectItem() {
  // Looked at without the lock: a pass does not wait on a sender that
  // holds it for nothing to find.
  if (direct_count_.load(std::memory_order_acquire) == 0) return false;
  DirectItem item;
  {
    YZLocalSection hold(&lock_);
    if (direct_.empty()) return false;
    item = std::move(direct_.front());
    direct_.pop_front();
    direct_count_.store(direct_.size(), std::memory_order_release);
  }
  SendPack reply;
  reply.Clear();
  reply.SetFuncID(static_cast<unsigned short>(item.FuncNo));
  reply.SetReqNum(static_cast<unsigned short>(item.Header.ReqNum));
  reply.SetErrCode(static_cast<short>(item.Header.ErrCode));
  if (item.Header.ErrCode == ErrCodeForbidden) reply.SetErrMsg(kForbiddenText);
  if (item.RequestPack) yz::pack::WipeIfSecret(*item.RequestPack);
  Deliver(CallbackData, &reply);
  return true;
}

SendPack& CYZXSpeedStock::GetReplyPack(PendingRequest& entry) {
  if (!entry.ReplyPack) {
    entry.ReplyPack = TakePack();
    entry.ReplyPack->SetFuncID(static_cast<unsigned short>(entry.FuncNo));
    entry.ReplyPack->SetReqNum(entry.ReqNum);
  }
  return *entry.ReplyPack;
}

std::unique_ptr<SendPack> CYZXSpeedStock::TakePack() {
  std::unique_ptr<SendPack> pack = kept_packs_.Take();
  if (!pack) {
    pack = std::make_unique<SendPack>();
    pack->Clear();
  }
  return pack;
}

void CYZXSpeedStock::KeepPack(std::unique_ptr<SendPack> pack) {
  pack->Clear();
  kept_packs_.Keep(std::move(pack));
}

std::unique_ptr<RecvPack> CYZXSpeedStock::TakeRequestPack() {
  return kept_requests_.TakeOrMake();
}

void CYZXSpeedStock::KeepRequestPack(std::unique_ptr<RecvPack> pack) {
  // Wiped here: a kept pack outlives the request that held a password.
  yz::pack::WipeIfSecret(*pack);
  pack->Clear();
  kept_requests_.Keep(std::move(pack));
}

bool CYZXSpeedStock::FillError(const CTradeAsyncRsp& event, PendingRequest& entry) {
  if (!event.ErrorFlag) return false;
  entry.Chain.clear();
  SendPack& reply = GetReplyPack(entry);
  const std::int32_t number = event.ErrorNumber();
  const auto code = static_cast<std::int16_t>(number);
  char text[256];
  if (code < 0) {
    yz::gateway::CopyTextGbk(text, event.ErrorText(), event.ErrorTextLength());
    reply.SetErrInfo(code, text);
  } else {
    // A number that would read as success (the broker's positive codes,
    // a multiple of 65536) is an error all the same, named in the text.
    const int head = std::snprintf(text, sizeof text, "[%d] ", static_cast<int>(number));
    yz::gateway::CopyTextGbk(text + head, sizeof text - static_cast<std::size_t>(head), event.ErrorText(),
                             event.ErrorTextLength());
    reply.SetErrInfo(-1, text);
  }
  return true;
}

SendPack* CYZXSpeedStock::GetPushPack(const CTradeAsyncRsp& event) {
  const int funcNo = PushNumberOf(event.Kind);
  if (funcNo == 0) return nullptr;
  std::unique_ptr<SendPack>& slot = pushes_[event.Kind];
  if (!slot) {
    slot = TakePack();
    slot->SetFuncID(static_cast<unsigned short>(funcNo));
    slot->SetHeadInt(key::PushDataFlag, 1);
    slot->SetHeadInt(key::PushDataType, kPushDataTypeGateway);
  }
  return slot.get();
}

std::unique_ptr<SendPack> CYZXSpeedStock::TakePushPack(const CTradeAsyncRsp& event) {
  YZLocalSection hold(&lock_);
  if (GetPushPack(event) == nullptr) return nullptr;
  return std::move(pushes_[event.Kind]);
}

void CYZXSpeedStock::ReturnPushPack(const CTradeAsyncRsp& event, std::unique_ptr<SendPack> pack) {
  YZLocalSection hold(&lock_);
  pushes_[event.Kind] = std::move(pack);
}

}  // namespace DFITCSEC
