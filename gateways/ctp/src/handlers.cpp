// Answers from the front events up to the position query: connection and
// loss, the login steps' authentication and login, plain replies, order
// insertion and cancellation (one order of a batch answers with the whole
// batch once every order has its result), parked orders and actions with
// their pushes, removals, maximum volumes, the settlement confirmation and
// the order, trade and position queries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "answer_reply.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"
#include "yz/gateway/common/request_engine.h"

namespace key = yz::gateway::key;
namespace st = yz::ctp::state;
using yz::ctp::IsReplyError;
using yz::ctp::ReplyPlain;
using yz::ctp::ReplyWithRecords;
using yz::ctp::SendPack;
using yz::gateway::FieldText;

namespace {

constexpr int kFuncFutBatchEntrust = 12353;
constexpr int kFuncOptBatchEntrust = 4351;
constexpr int kFuncFutBatchCancel = 12354;
constexpr int kFuncOptBatchCancel = 4350;
constexpr int kFuncGenEntrustPush = 12419;
using yz::ctp::kFuncOptQueryHold;

bool IsCancellableQuery(int funcNo) { return funcNo == 12317 || funcNo == 4107 || funcNo == 1314; }

const char* LossText(int reason) {
  switch (reason) {
    case 0x1001: return "网络读失败";
    case 0x1002: return "网络写失败";
    case 0x2001: return "接收心跳超时";
    case 0x2002: return "发送心跳失败";
    case 0x2003: return "收到错误报文";
    default: return "未知错误";
  }
}

// Two CTP text fields of one size, compared as texts.
template <std::size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
  return std::strncmp(a, b, N) == 0;
}

// The RspInfo of a parked order or action answer: CTP's own, or, when that
// is no error, the record's error id and CTP's text joined with the
// record's by a comma, cut on a character boundary.
template <class R>
CThostFtdcRspInfoField JoinRecordError(const CThostFtdcRspInfoField* info, const R* record) {
  CThostFtdcRspInfoField joined{};
  if (info != nullptr) {
    joined.ErrorID = info->ErrorID;
    yz::gateway::CopyTextGbk(joined.ErrorMsg, info->ErrorMsg, sizeof info->ErrorMsg);
  }
  if (IsReplyError(info) || record == nullptr) return joined;
  joined.ErrorID = record->ErrorID;
  if (joined.ErrorMsg[0] == '\0') {
    yz::gateway::CopyTextGbk(joined.ErrorMsg, record->ErrorMsg, sizeof record->ErrorMsg);
  } else {
    yz::gateway::AppendTextGbk(joined.ErrorMsg, ",");
    yz::gateway::AppendTextGbk(joined.ErrorMsg, record->ErrorMsg, sizeof record->ErrorMsg);
  }
  return joined;
}

// One order of a batch: writes its result into the record's reply; when
// every order of the batch has one, builds the batch reply into *reply and
// drops the batch's records.  Lock held.
bool BatchResult(CYZCTP& g, const PendingRequest& record, const CThostFtdcRspInfoField* info, SendPack* reply) {
  if (record.ReplyPack != nullptr) {
    record.ReplyPack->GotoRecord(0);
    record.ReplyPack->SetFieldInt(key::ErrorCode, IsReplyError(info) ? -1 : 1);
    record.ReplyPack->SetFieldValue(key::ErrorMsg, info != nullptr ? FieldText(info->ErrorMsg).text : "");
    record.ReplyPack->UpdateRecord(0);
  }
  const std::uint64_t host = record.SendNo;
  if (!g.IsBatchComplete(host)) return false;
  g.BuildReplyHeader(reply, record.FuncNo, nullptr, &record);
  g.ShareBatchReply(reply, host);
  // The record goes with its batch.
  g.DropBatch(host);
  return true;
}

// The order insertion and cancel answers: a plain reply, or the batch's.
void AnswerOrderOrBatch(CYZCTP& g, int requestId, const CThostFtdcRspInfoField* info, bool isLast, int batchFut,
                        int batchOpt) {
  SendPack reply;
  PendingNode taken;
  bool batch = false;
  {
    MLocalSection hold(g.Lock());
    PendingRequest* record = g.FindPendingRequest(requestId);
    if (record == nullptr) return;
    batch = record->FuncNo == batchFut || record->FuncNo == batchOpt;
    if (batch) {
      if (!BatchResult(g, *record, info, &reply)) return;
    } else {
      g.BuildReplyHeader(&reply, record->FuncNo, info, record);
      taken = g.TakePending(requestId);
    }
  }
  if (batch) {
    g.ReplyToHost(CallbackData, &reply);
  } else {
    g.ReplyToHost(isLast ? CallbackData : CallbackPartial, &reply, std::move(taken));
  }
}

// A removal of parked orders or actions: each removed record into the reply
// (addRemoved); when the removal succeeded, every cached row the same() as a
// removed record is marked removed ('3') and the row of the last one, when
// cached, is pushed as an order push (addRow).
template <class Removed, class Row, class AddRemoved, class Same, class AddRow>
void AnswerRemoval(CYZCTP& g, std::vector<Row>& rows, const Removed* r, int n, const CThostFtdcRspInfoField* info,
                   int id, bool last, AddRemoved addRemoved, Same same, AddRow addRow) {
  SendPack reply;
  PendingNode taken;
  bool removed = false;
  {
    MLocalSection hold(g.Lock());
    PendingRequest* record = g.FindPendingRequest(id);
    if (record == nullptr) return;
    g.BuildReplyHeader(&reply, record->FuncNo, info, record);
    removed = !IsReplyError(info) && r != nullptr && n > 0;
    if (removed) {
      for (int i = 0; i < n; ++i) addRemoved(&reply, r[i], *record);
    }
    taken = g.TakePending(id);
  }
  g.ReplyToHost(last ? CallbackData : CallbackPartial, &reply, std::move(taken));
  if (!removed) return;
  SendPack push;
  {
    MLocalSection hold(g.Lock());
    Row* found = nullptr;
    for (int i = 0; i < n; ++i) {
      found = nullptr;
      for (Row& e : rows) {
        if (same(e, r[i])) {
          e.Status = '3';
          found = &e;
          break;
        }
      }
    }
    if (found == nullptr) return;
    g.BuildReplyHeader(&push, g.MapFunctionNo(kFuncGenEntrustPush), nullptr, nullptr);
    addRow(&push, *found);
  }
  g.ReplyToHost(CallbackData, &push);
}

}  // namespace

// --- front events ---

void CYZCTP::OnTdFrontConnected() {
  bool report = false;
  {
    MLocalSection hold(lock_);
    report = (await_flags_ & st::kFront) != 0;
    SetDone(st::kFront);
  }
  // A reconnection of CTP's own is not reported.
  if (report) ReplyToHost(CallbackConnected, nullptr);
}

void CYZCTP::OnTdFrontDisconnected(int reason) {
  SendPack reply;
  // A lost session answers nothing it was asked: every pending request gets
  // its front-loss answer now (the engine's rule), and the CTP requests
  // still queued for them are not sent on the next session.
  engine_.AnswerFrontLost([&] {
    SetDone(done_flags_ & ~st::kFront);
    // The queries in flight ended with the session; the next ones ask anew.
    SetAwait(await_flags_ & st::kFront);
    idle_orders_req_ = 0;
    parked_.clear();
    std::set<std::int32_t> numbers;
    engine_.ForEach([&numbers](const PendingRequest& r) { numbers.insert(r.Serial); });
    if (!numbers.empty()) RemoveRequests(numbers);
    // The loss report carries the reason.
    BuildReplyHeader(&reply, yz::gateway::FuncConnect, nullptr, nullptr);
    reply.SetErrInfo(-1, LossText(reason));
  });
  ReplyToHost(CallbackDisconnected, &reply);
}

void CYZCTP::OnWorkerLost() noexcept {
  // The worker will deliver nothing more: sends are refused from here on
  // (until a connect ends the lost run), every pending request is answered
  // now and the host hears of the loss.
  engine_.Fault().Fail([this]() noexcept {
    try {
      StopPosting();
      SendPack reply;
      engine_.AnswerFrontLost([&] {
        SetDone(done_flags_ & ~st::kFront);
        SetAwait(0);
        idle_orders_req_ = 0;
        parked_.clear();
        BuildReplyHeader(&reply, yz::gateway::FuncConnect, nullptr, nullptr);
        reply.SetErrInfo(-1, LossText(0));
      });
      ReplyToHost(CallbackDisconnected, &reply);
    } catch (...) {
      // A host that throws again hears nothing more.
    }
  });
}

// --- login steps ---

void CYZCTP::OnRspAuthenticateAll(CThostFtdcRspAuthenticateField* r, int n, CThostFtdcRspInfoField*, int id,
                                  bool last) {
  {
    MLocalSection hold(lock_);
    if (r != nullptr && n > 0) {
      auth_answer_ = r[n - 1];
      auto fill = [](auto& field, const char* setting) {
        if (field[0] == '\0' && setting[0] != '\0') yz::gateway::CopyText(field, setting);
      };
      fill(auth_answer_.BrokerID, broker_);
      fill(auth_answer_.UserID, account_);
      fill(auth_answer_.UserProductInfo, product_info_);
      fill(auth_answer_.AppID, app_id_);
    }
    if (!last) return;
    // A failed authentication goes on with the login: the broker decides.
    SetDone(done_flags_ | st::kAuthenticated);
  }
  SendLoginReply(id, nullptr);
}

void CYZCTP::OnTdRspUserLoginAll(CThostFtdcRspUserLoginField* r, int n, CThostFtdcRspInfoField* info, int id,
                                 bool last) {
  bool error = false;
  {
    MLocalSection hold(lock_);
    if (r != nullptr && n > 0) {
      login_answer_ = r[n - 1];
      const int ref = std::atoi(FieldText(login_answer_.MaxOrderRef).text);
      order_ref_ = order_action_ref_ = exec_order_ref_ = ref;
    }
    if (!last) return;
    error = IsReplyError(info);
    if (!error) SetDone(done_flags_ | st::kLoggedIn);
  }
  SendLoginReply(id, error ? info : nullptr);
}

// --- plain replies ---

void CYZCTP::OnTdRspUserLogoutAll(CThostFtdcUserLogoutField*, int, CThostFtdcRspInfoField* info, int id,
                                  bool last) {
  ReplyPlain(*this, id, info, last);
}
void CYZCTP::OnRspUserPasswordUpdateAll(CThostFtdcUserPasswordUpdateField*, int, CThostFtdcRspInfoField* info,
                                        int id, bool last) {
  ReplyPlain(*this, id, info, last);
}
void CYZCTP::OnRspTradingAccountPasswordUpdateAll(CThostFtdcTradingAccountPasswordUpdateField*, int,
                                                  CThostFtdcRspInfoField* info, int id, bool last) {
  ReplyPlain(*this, id, info, last);
}
void CYZCTP::OnRspExecOrderInsertAll(CThostFtdcInputExecOrderField*, int, CThostFtdcRspInfoField* info, int id,
                                     bool last) {
  ReplyPlain(*this, id, info, last);
}
void CYZCTP::OnRspExecOrderActionAll(CThostFtdcInputExecOrderActionField*, int, CThostFtdcRspInfoField* info,
                                     int id, bool last) {
  ReplyPlain(*this, id, info, last);
}
void CYZCTP::OnRspForQuoteInsertAll(CThostFtdcPlaceholderField*, int, CThostFtdcRspInfoField* info, int id,
                                    bool last) {
  ReplyPlain(*this, id, info, last);
}
void CYZCTP::OnRspQuoteInsertAll(CThostFtdcPlaceholderField*, int, CThostFtdcRspInfoField* info, int id,
                                 bool last) {
  ReplyPlain(*this, id, info, last);
}
void CYZCTP::OnRspQuoteActionAll(CThostFtdcPlaceholderField*, int, CThostFtdcRspInfoField* info, int id,
                                 bool last) {
  ReplyPlain(*this, id, info, last);
}
void CYZCTP::OnRspCombActionInsertAll(CThostFtdcPlaceholderField*, int, CThostFtdcRspInfoField* info, int id,
                                      bool last) {
  ReplyPlain(*this, id, info, last);
}

void CYZCTP::OnRspSettlementInfoConfirmAll(CThostFtdcSettlementInfoConfirmField*, int,
                                           CThostFtdcRspInfoField* info, int id, bool last) {
  ReplyWithRecords(*this, id, info, last, [&](SendPack&, PendingRequest&) {
    if (last) SetDone(done_flags_ | st::kConfirmed);
  });
}

// --- orders and cancels ---

void CYZCTP::OnRspOrderInsertAll(CThostFtdcInputOrderField*, int, CThostFtdcRspInfoField* info, int id,
                                 bool last) {
  AnswerOrderOrBatch(*this, id, info, last, kFuncFutBatchEntrust, kFuncOptBatchEntrust);
}

void CYZCTP::OnRspOrderActionAll(CThostFtdcInputOrderActionField*, int, CThostFtdcRspInfoField* info, int id,
                                 bool last) {
  AnswerOrderOrBatch(*this, id, info, last, kFuncFutBatchCancel, kFuncOptBatchCancel);
}

void CYZCTP::OnRspParkedOrderInsertAll(CThostFtdcParkedOrderField* r, int n, CThostFtdcRspInfoField* info, int id,
                                       bool last) {
  const CThostFtdcParkedOrderField* parked = r != nullptr && n > 0 ? &r[0] : nullptr;
  const bool ctpError = IsReplyError(info);
  const CThostFtdcRspInfoField joined = JoinRecordError(info, parked);
  SendPack reply;
  PendingNode taken;
  bool batch = false;
  bool send = true;
  {
    MLocalSection hold(lock_);
    const int number = parked != nullptr && parked->RequestID != 0 ? parked->RequestID : id;
    PendingRequest* record = FindPendingRequest(number);
    if (record == nullptr) return;
    batch = record->FuncNo == kFuncFutBatchEntrust || record->FuncNo == kFuncOptBatchEntrust;
    if (batch) {
      send = BatchResult(*this, *record, &joined, &reply);
    } else {
      BuildReplyHeader(&reply, record->FuncNo, &joined, record);
      if (parked != nullptr) BuildParkedOrderRecord(&reply, *parked);
      taken = TakePending(number);
    }
  }
  if (send) {
    if (batch) {
      ReplyToHost(CallbackData, &reply);
    } else {
      ReplyToHost(last ? CallbackData : CallbackPartial, &reply, std::move(taken));
    }
  }
  // Only a parked order that CTP and the order itself report without error
  // is pending: a refused one is not pushed.
  if (!last || ctpError || parked == nullptr || parked->ErrorID != 0) return;
  SendPack push;
  {
    MLocalSection hold(lock_);
    BuildReplyHeader(&push, MapFunctionNo(kFuncGenEntrustPush), nullptr, nullptr);
    BuildParkedOrderRecord(&push, *parked);
  }
  ReplyToHost(CallbackData, &push);
}

void CYZCTP::OnRspParkedOrderActionAll(CThostFtdcParkedOrderActionField* r, int n, CThostFtdcRspInfoField* info,
                                       int id, bool last) {
  const CThostFtdcParkedOrderActionField* action = r != nullptr && n > 0 ? &r[0] : nullptr;
  const bool ctpError = IsReplyError(info);
  const CThostFtdcRspInfoField joined = JoinRecordError(info, action);
  SendPack reply;
  PendingNode taken;
  {
    MLocalSection hold(lock_);
    const int number = action != nullptr && action->RequestID != 0 ? action->RequestID : id;
    PendingRequest* record = FindPendingRequest(number);
    if (record == nullptr) return;
    BuildReplyHeader(&reply, record->FuncNo, &joined, record);
    taken = TakePending(number);
  }
  ReplyToHost(last ? CallbackData : CallbackPartial, &reply, std::move(taken));
  if (!last || ctpError || action == nullptr || action->ErrorID != 0) return;
  SendPack push;
  {
    MLocalSection hold(lock_);
    BuildReplyHeader(&push, MapFunctionNo(kFuncGenEntrustPush), nullptr, nullptr);
    BuildParkedActionRecord(&push, *action);
  }
  ReplyToHost(CallbackData, &push);
}

void CYZCTP::OnRspRemoveParkedOrderAll(CThostFtdcRemoveParkedOrderField* r, int n, CThostFtdcRspInfoField* info,
                                       int id, bool last) {
  AnswerRemoval(
      *this, parked_orders_, r, n, info, id, last,
      [this](SendPack* reply, const CThostFtdcRemoveParkedOrderField& x, const PendingRequest& record) {
        BuildRemovedParkedRecord(reply, x, record.RequestPack.get());
      },
      [](const CThostFtdcParkedOrderField& e, const CThostFtdcRemoveParkedOrderField& x) {
        return SameText(e.ParkedOrderID, x.ParkedOrderID);
      },
      [this](SendPack* push, const CThostFtdcParkedOrderField& e) { BuildParkedOrderRecord(push, e); });
}

void CYZCTP::OnRspRemoveParkedOrderActionAll(CThostFtdcRemoveParkedOrderActionField* r, int n,
                                             CThostFtdcRspInfoField* info, int id, bool last) {
  AnswerRemoval(
      *this, parked_actions_, r, n, info, id, last,
      [this](SendPack* reply, const CThostFtdcRemoveParkedOrderActionField& x, const PendingRequest&) {
        BuildRemovedActionRecord(reply, x);
      },
      [](const CThostFtdcParkedOrderActionField& e, const CThostFtdcRemoveParkedOrderActionField& x) {
        return SameText(e.ParkedOrderActionID, x.ParkedOrderActionID);
      },
      [this](SendPack* push, const CThostFtdcParkedOrderActionField& e) { BuildParkedActionRecord(push, e); });
}

void CYZCTP::OnRspQueryMaxOrderVolumeAll(CThostFtdcQueryMaxOrderVolumeField* r, int n,
                                         CThostFtdcRspInfoField* info, int id, bool last) {
  {
    MLocalSection hold(lock_);
    if ((info == nullptr || info->ErrorID != yz::ctp::kCachedAnswer) && r != nullptr) {
      for (int i = 0; i < n; ++i) StoreMaxVolume(r[i]);
    }
  }
  ReplyWithRecords(*this, id, info, last, [&](SendPack& reply, PendingRequest&) {
    for (int i = 0; r != nullptr && i < n; ++i) {
      const CThostFtdcQueryMaxOrderVolumeField& q = r[i];
      reply.NewRecord();
      reply.SetFieldValue(key::ContractCode, FieldText(q.InstrumentID).text);
      reply.SetFieldInt(key::BSType, BSTypeFromDirection(q.Direction));
      reply.SetFieldInt(key::OCType, OCTypeFromOffsetFlag(q.OffsetFlag));
      reply.SetFieldInt(key::HedgeType, HedgeTypeFromHedgeFlag(q.HedgeFlag));
      reply.SetFieldInt("MaxEntrustAmount", q.MaxVolume);
      reply.SetFieldInt("StockAmount", q.MaxVolume);
      reply.SetFieldValue(key::ExchangeNum, FieldText(q.ExchangeID).text);
      reply.AddRecord();
    }
  });
}

// --- order, trade and position queries ---

void CYZCTP::OnRspQryOrderAll(CThostFtdcOrderField* r, int n, CThostFtdcRspInfoField* info, int id, bool last) {
  SendPack own;
  SendPack* reply = &own;
  PendingNode taken;
  {
    MLocalSection hold(lock_);
    PendingRequest* record = FindPendingRequest(id);
    if (info == nullptr || info->ErrorID != yz::ctp::kCachedAnswer) {
      SetDone(done_flags_ | st::kOrders);
      StoreAnswerRows(orders_, orders_answer_id_, id, r, n);
      order_index_.Reset();
      // The request (an order or a holdings query) is served again, now
      // from the order table.
      if (record != nullptr) DispatchLocked(*record);
      return;
    }
    if (record == nullptr) return;
    if (record->ReplyPack != nullptr) {
      reply = record->ReplyPack.get();
    } else {
      BuildReplyHeader(reply, record->FuncNo, info, record);
    }
    const bool cancellable = IsCancellableQuery(record->FuncNo);
    for (int i = 0; r != nullptr && i < n; ++i) {
      if (cancellable && (r[i].OrderStatus == '0' || r[i].OrderStatus == '5')) continue;
      BuildOrderRecord(reply, record, r[i]);
    }
    // The reply may be the record's own pack: it goes with the record.
    taken = TakePending(id);
  }
  ReplyToHost(last ? CallbackData : CallbackPartial, reply, std::move(taken));
}

void CYZCTP::OnRspQryTradeAll(CThostFtdcTradeField* r, int n, CThostFtdcRspInfoField* info, int id, bool last) {
  if (info == nullptr || info->ErrorID != yz::ctp::kCachedAnswer) {
    MLocalSection hold(lock_);
    SetDone(done_flags_ | st::kTrades);
    StoreAnswerRows(trades_, trades_answer_id_, id, r, n);
    if (PendingRequest* record = FindPendingRequest(id)) DispatchLocked(*record);
    return;
  }
  ReplyWithRecords(*this, id, info, last, [&](SendPack& reply, PendingRequest&) {
    for (int i = 0; r != nullptr && i < n; ++i) BuildTradeRecord(&reply, r[i]);
  });
}

void CYZCTP::OnRspQryInvestorPositionAll(CThostFtdcInvestorPositionField* r, int n, CThostFtdcRspInfoField* info,
                                         int id, bool last) {
  {
    // The rows the exercisable quantity searches; an error leaves them.
    MLocalSection hold(lock_);
    if (!IsReplyError(info)) StoreAnswerRows(positions_, positions_answer_id_, id, r, n);
  }
  ReplyWithRecords(*this, id, info, last, [&](SendPack& reply, PendingRequest& record) {
    const int side = record.FuncNo == kFuncOptQueryHold && record.RequestPack != nullptr
                         ? record.RequestPack->GetFieldInt("CtrlFlag")
                         : 0;
    for (int i = 0; r != nullptr && i < n; ++i) BuildPositionRecord(&reply, side, &record, r[i]);
  });
}
