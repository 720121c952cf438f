// CYZKsft: the fills that take the order-reference counter, and the reply
// builders, each the opening steps and then the shared row builder of its
// kind.
#include <cstring>

#include "yz/gateway/common/field_text.h"
#include "yz/ksft/ksft.h"

namespace Ksft {

namespace {

template <std::size_t N, std::size_t M>
bool SameRef(const char (&sent)[N], const char (&pushed)[M]) {
  return sent[0] != '\0' && std::strncmp(sent, pushed, N < M ? N : M) == 0;
}

}  // namespace

// ---- fills --------------------------------------------------------------------

bool CYZKsft::FillOrderInsert(PendingRequest& request, unsigned char* data) {
  auto& f = *reinterpret_cast<ks::CThostFtdcInputOrderField*>(data);
  if (!yz::ksft::FillOrder(Context(), *request.RequestPack, f, order_ref_, request.Serial)) return false;
  yz::gateway::CopyText(request.OrderRef, f.OrderRef);
  return true;
}

bool CYZKsft::FillExecOrderInsert(PendingRequest& request, unsigned char* data) {
  auto& f = *reinterpret_cast<ks::CThostFtdcInputExecOrderField*>(data);
  if (!yz::ksft::FillExerciseOrder(Context(), *request.RequestPack, f, order_ref_, request.Serial)) return false;
  yz::gateway::CopyText(request.OrderRef, f.ExecOrderRef);
  return true;
}

bool CYZKsft::FillOrderAction(PendingRequest& request, unsigned char* data) {
  return yz::ksft::FillCancel(Context(), *request.RequestPack,
                              *reinterpret_cast<ks::CThostFtdcInputOrderActionField*>(data), order_ref_);
}

// ---- replies ------------------------------------------------------------------

template <class T, class Add>
void CYZKsft::AnswerRecord(const CKsftRspData& record, Add&& add) {
  YZLocalSection hold(&lock_);
  PendingRequest* entry = BeginAnswer(record);
  // An empty list answers without a structure: no row.
  if (entry == nullptr || record.NoData || !record.HasData) return;
  add(*entry, *entry->ReplyPack, *reinterpret_cast<const T*>(record.Data));
}

void CYZKsft::AnswerLogin(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcRspUserLoginField>(record, [this](PendingRequest&, SendPack&, const auto& login) {
    login_answer_ = login;
    order_ref_ = yz::ksft::NextOrderRef(login);
  });
}

void CYZKsft::AnswerInvestor(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcInvestorField>(record, [this](PendingRequest&, SendPack& reply, const auto& r) {
    yz::ksft::AddInvestorRow(&reply, r, customer_name_, sizeof customer_name_);
  });
}

void CYZKsft::AnswerFunds(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcTradingAccountField>(record, [](PendingRequest& e, SendPack& reply, const auto& r) {
    yz::ksft::AddFundsRows(&reply, e.FuncNo, r);
  });
}

void CYZKsft::AnswerExchange(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcExchangeField>(record, [this](PendingRequest&, SendPack& reply, const auto& r) {
    yz::ksft::AddExchangeRow(exchanges_, &reply, r);
  });
}

void CYZKsft::AnswerProduct(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcProductField>(record, [this](PendingRequest&, SendPack& reply, const auto& r) {
    yz::ksft::AddProductRow(products_, &reply, r);
  });
}

void CYZKsft::AnswerInstrument(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcInstrumentField>(record, [this](PendingRequest&, SendPack& reply, const auto& r) {
    yz::ksft::AddInstrumentRow(Context(), instruments_, &reply, r);
  });
}

void CYZKsft::AnswerMarginRate(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcInstrumentMarginRateField>(
      record, [this](PendingRequest&, SendPack& reply, const auto& r) {
        yz::ksft::AddMarginRateRow(Context(), &reply, r);
      });
}

void CYZKsft::AnswerMaxVolume(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcQueryMaxOrderVolumeField>(
      record, [](PendingRequest&, SendPack& reply, const auto& r) { yz::ksft::AddMaxVolumeRow(&reply, r); });
}

void CYZKsft::AnswerNotice(CKsftRspData& record) {
  // The row tells the login's account and name, whatever the notice says.
  AnswerRecord<ks::CThostFtdcNoticeField>(
      record, [this](PendingRequest&, SendPack& reply, const auto&) { yz::ksft::AddNoticeRow(Context(), &reply); });
}

void CYZKsft::AnswerOrders(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcOrderField>(record, [this](PendingRequest& e, SendPack& reply, const auto& r) {
    yz::ksft::AddOrderRow(Context(), &reply, e.FuncNo, r);
  });
}

void CYZKsft::AnswerExecOrders(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcExecOrderField>(record, [this](PendingRequest&, SendPack& reply, const auto& r) {
    yz::ksft::AddExecOrderRow(Context(), &reply, r, true);
  });
}

void CYZKsft::AnswerTrades(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcTradeField>(record, [this](PendingRequest&, SendPack& reply, const auto& r) {
    yz::ksft::AddTradeRow(Context(), &reply, r);
  });
}

void CYZKsft::AnswerPositions(CKsftRspData& record) {
  AnswerRecord<ks::CThostFtdcInvestorPositionField>(record, [this](PendingRequest& e, SendPack& reply, const auto& r) {
    yz::ksft::AddPositionRow(Context(), &reply, e.FuncNo, r);
  });
}

void CYZKsft::AnswerOrderInsert(CKsftRspData& record) {
  YZLocalSection hold(&lock_);
  PendingRequest* found = FindAnswered(record);
  // A batch member already answered by its push keeps that result.
  if (found == nullptr || (found->ReplyPack != nullptr && found->ReplyPack->GetRecordCount() > 0)) {
    record.RequestID = 0;
    return;
  }
  PendingRequest* entry = BeginAnswer(record);
  if (entry == nullptr) return;
  yz::ksft::AnswerOrderInsert(entry->ReplyPack.get(), entry->FuncNo, record.RspInfo,
                              *reinterpret_cast<const ks::CThostFtdcInputOrderField*>(record.Data),
                              *entry->RequestPack);
}

void CYZKsft::AnswerRefusal(CKsftRspData& record) {
  YZLocalSection hold(&lock_);
  PendingRequest* entry = BeginAnswer(record);
  if (entry == nullptr) return;
  // An accepted cancel waits for its order to show cancelled.
  if (record.Kind == KindOrderAction && !yz::ksft::IsError(record.RspInfo)) {
    record.RequestID = 0;
    return;
  }
  yz::ksft::AnswerCancel(entry->ReplyPack.get(), record.RspInfo);
}

void CYZKsft::AnswerOrderPush(CKsftRspData& record) {
  const auto& order = *reinterpret_cast<const ks::CThostFtdcOrderField*>(record.Data);
  YZLocalSection hold(&lock_);
  // The order cache takes the push after its answer has gone (ProcessEvent).
  // The push answers the order request of its request id only when it is
  // this login's order with the reference sent; another session of the
  // investor numbers its requests alike.  A batch member keeps its first
  // answer.
  PendingRequest* answered = engine_.Find(record.RequestID);
  const bool ownOrder = answered != nullptr && answered->CurrentKind == KindOrderInsert &&
                        (answered->ReplyPack == nullptr || answered->ReplyPack->GetRecordCount() == 0) &&
                        yz::ksft::PushAnswersOrder(login_answer_, order, answered->OrderRef);
  if (!ownOrder) {
    // Else it answers the first cancel that names this order, once the
    // order shows cancelled: no walk for a push of an order still working.
    answered = nullptr;
    if (yz::ksft::IsFinalOrderStatus(order.OrderStatus)) {
      answered = engine_.FindIf([&](const PendingRequest& c) {
        return c.FuncNo == 4100 && c.CurrentKind == KindOrderAction &&
               yz::ksft::PushAnswersCancel(*c.RequestPack, order, login_answer_);
      });
    }
  }
  if (answered == nullptr) {
    record.RequestID = 0;
    return;
  }
  record.RequestID = answered->Serial;
  PendingRequest* entry = BeginAnswer(record);
  if (entry == nullptr) return;
  yz::ksft::AnswerOrderPush(entry->ReplyPack.get(), entry->FuncNo, order, *entry->RequestPack);
}

void CYZKsft::AnswerExecOrderPush(CKsftRspData& record) {
  const auto& order = *reinterpret_cast<const ks::CThostFtdcExecOrderField*>(record.Data);
  YZLocalSection hold(&lock_);
  // The record carries no request id: the exercise order names its own.
  const PendingRequest* exec = engine_.Find(order.RequestID);
  // As for orders: only this login's exercise order with the reference sent.
  if (exec == nullptr || exec->CurrentKind != KindExecOrderInsert || order.FrontID != login_answer_.FrontID ||
      order.SessionID != login_answer_.SessionID || !SameRef(exec->OrderRef, order.ExecOrderRef)) {
    record.RequestID = 0;
    return;
  }
  record.RequestID = order.RequestID;
  if (PendingRequest* entry = BeginAnswer(record)) {
    yz::ksft::AddExecOrderRow(Context(), entry->ReplyPack.get(), order, false);
  }
}

}  // namespace Ksft
