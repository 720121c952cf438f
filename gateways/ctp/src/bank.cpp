// Bank and transfer handlers: the bank tables of login step 0x100, the bank
// list, transfer records, transfers and balances with their results and
// error returns.  A transfer is answered by whichever of its answer, result
// and error return comes first; the later ones find no request and are
// dropped.
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "record_fields.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace st = yz::ctp::state;
using yz::ctp::SendPack;
using yz::gateway::SetEscaped;
using yz::gateway::SetInt;
using yz::gateway::SetMoney;
using yz::gateway::SetName;
using yz::gateway::SetText;

// Starts the bank chain: the account-register query goes out under the request's Serial. Its last
// answer then sends the transfer-bank query under the same id, and that answer finishes the login
// step.
int CYZCTP::RunBankStep(PendingRequest& record) {
  // A chain started afresh must not append to the tables of an earlier one.
  banks_.clear();
  account_registers_.clear();
  // Zeroed query, so no field narrows what is asked for.
  CThostFtdcQryAccountregisterField f{};
  return ReqQryAccountregister(&f, record.Serial);
}

// Linear search of banks_ by BankID over the field's full size. out stays empty when no bank
// matches or banks_ is not yet loaded, and nothing is written when size is 0.
void CYZCTP::BankNameOf(const char* bankId, char* out, std::size_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  for (const CThostFtdcTransferBankField& b : banks_) {
    if (std::strncmp(b.BankID, bankId, sizeof b.BankID) == 0) {
      yz::gateway::CopyTextGbk(out, size, b.BankName, sizeof b.BankName);
      return;
    }
  }
}

void CYZCTP::OnRspQryTransferBankAll(CThostFtdcTransferBankField* data, int count, CThostFtdcRspInfoField* info,
                                     int requestId, bool isLast) {
  std::unique_ptr<SendPack> reply;
  PendingNode taken;
  bool loginStep = false;
  {
    MLocalSection hold(lock_);
    PendingRequest* record = FindPendingRequest(requestId);
    if (record == nullptr) return;
    // The login's step; a bank-list request sent before the step was done
    // is answered as a bank list, not taken for the login.
    if ((done_flags_ & st::kBanks) == 0 && record->FuncNo == yz::gateway::FuncUserLogin) {
      if (data != nullptr && count > 0) banks_.insert(banks_.end(), data, data + count);
      // Earlier batches of the login step only accumulate; the request stays pending until the
      // last batch.
      if (!isLast) return;
      loginStep = true;
      // kBanks is set only without an error; the login reply below then passes the info only when
      // it is an error.
      if (!IsRspError(info)) SetDone(done_flags_ | st::kBanks);
    } else {
      // Before the login step is done, an ordinary bank-list answer also fills banks_, except one
      // marked with the cached-answer code.
      if ((done_flags_ & st::kBanks) == 0 && data != nullptr && count > 0 &&
          info->ErrorID != yz::ctp::kCachedAnswer) {
        banks_.insert(banks_.end(), data, data + count);
      }
      reply = NewSendPack();
      BuildReplyHeader(reply.get(), record->FuncNo, info, record);
      // The bank-account records are added only to the last part of the answer.
      if (isLast) BuildBankAccountRecords(reply.get());
      taken = TakePending(requestId);
    }
  }
  if (loginStep) {
    SendLoginReply(requestId, IsRspError(info) ? info : nullptr);
    return;
  }
  ReplyToHost(isLast ? CallbackData : CallbackPartial, reply.get(), std::move(taken));
}

// Collects registers before looking up any request. After the last batch without an error, it
// chains the transfer-bank query under the same id, leaving the request pending for
// OnRspQryTransferBankAll. An error instead answers with a header only and takes the request.
void CYZCTP::OnRspQryAccountregisterAll(CThostFtdcAccountregisterField* data, int count,
                                        CThostFtdcRspInfoField* info, int requestId, bool isLast) {
  std::unique_ptr<SendPack> reply;
  PendingNode taken;
  {
    MLocalSection hold(lock_);
    if (data != nullptr && count > 0) account_registers_.insert(account_registers_.end(), data, data + count);
    // Earlier batches only accumulate; nothing is sent yet.
    if (!isLast) return;
    if (!IsRspError(info)) {
      CThostFtdcQryTransferBankField f{};
      ReqQryTransferBank(&f, requestId);
      return;
    }
    PendingRequest* record = FindPendingRequest(requestId);
    if (record == nullptr) return;
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), record->FuncNo, info, record);
    taken = TakePending(requestId);
  }
  ReplyToHost(CallbackData, reply.get(), std::move(taken));
}

void CYZCTP::OnRspQryTransferSerialAll(CThostFtdcTransferSerialField* data, int count, CThostFtdcRspInfoField* info,
                                       int requestId, bool isLast) {
  std::unique_ptr<SendPack> reply;
  PendingNode taken;
  {
    MLocalSection hold(lock_);
    PendingRequest* record = FindPendingRequest(requestId);
    if (record == nullptr) return;
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), record->FuncNo, info, record);
    // One record per transfer. The bank name is looked up in banks_, so it stays empty until the
    // bank step has loaded them.
    for (int i = 0; data != nullptr && i < count; ++i) {
      const CThostFtdcTransferSerialField& s = data[i];
      const yz::gateway::FieldText<sizeof s.CurrencyID> currency(s.CurrencyID);
      char name[128];
      reply->NewRecord();
      SetText(reply.get(), "FundBankNO", s.BankSerial);
      SetText(reply.get(), "BankID", s.BankID);
      BankNameOf(yz::gateway::FieldText(s.BankID).text, name, sizeof name);
      reply->SetFieldText("BankName", name);
      SetMoney(reply.get(), "Money", s.TradeAmount);
      SetInt(reply.get(), "MoneyType", MoneyTypeFromCurrencyId(currency.text));
      SetName(reply.get(), "MoneyName", MoneyNameFromCurrencyId(currency.text, name, sizeof name));
      // Only a transfer with a nonzero ErrorID carries a result. Example: ErrorID 12 gives
      // BankResult 4, BankResultName "CTP:12" and the escaped ErrorMsg as Reason; otherwise these
      // fields are absent.
      if (s.ErrorID != 0) {
        char result[32];
        std::snprintf(result, sizeof result, "CTP:%d", s.ErrorID);
        SetInt(reply.get(), "BankResult", 4);
        SetName(reply.get(), "BankResultName", result);
        SetEscaped(reply.get(), "Reason", s.ErrorMsg);
      }
      SetText(reply.get(), "TradeDate", s.TradeDate);
      SetText(reply.get(), "FormatDate", s.TradingDay);
      SetText(reply.get(), "FormatTime", s.TradeTime);
      SetName(reply.get(), "Remark", AvailabilityName(s.AvailabilityFlag, name, sizeof name));
      reply->AddRecord();
    }
    taken = TakePending(requestId);
  }
  ReplyToHost(isLast ? CallbackData : CallbackPartial, reply.get(), std::move(taken));
}

// Shared by the two transfer answers and the balance answer: header from the request, then one
// record per item carrying only its BankSerial.
template <class T>
void CYZCTP::TransferAnswer(const T* data, int count, CThostFtdcRspInfoField* info, int requestId, bool isLast) {
  std::unique_ptr<SendPack> reply;
  PendingNode taken;
  {
    MLocalSection hold(lock_);
    PendingRequest* record = FindPendingRequest(requestId);
    if (record == nullptr) return;
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), record->FuncNo, info, record);
    for (int i = 0; data != nullptr && i < count; ++i) {
      reply->NewRecord();
      SetText(reply.get(), "FundBankNO", data[i].BankSerial);
      reply->AddRecord();
    }
    taken = TakePending(requestId);
  }
  ReplyToHost(isLast ? CallbackData : CallbackPartial, reply.get(), std::move(taken));
}

void CYZCTP::OnRspFromBankToFutureByFutureAll(CThostFtdcReqTransferField* data, int count,
                                              CThostFtdcRspInfoField* info, int requestId, bool isLast) {
  TransferAnswer(data, count, info, requestId, isLast);
}

void CYZCTP::OnRspFromFutureToBankByFutureAll(CThostFtdcReqTransferField* data, int count,
                                              CThostFtdcRspInfoField* info, int requestId, bool isLast) {
  TransferAnswer(data, count, info, requestId, isLast);
}

void CYZCTP::OnRspQueryBankAccountMoneyByFutureAll(CThostFtdcReqQueryAccountField* data, int count,
                                                   CThostFtdcRspInfoField* info, int requestId, bool isLast) {
  TransferAnswer(data, count, info, requestId, isLast);
}

namespace {
// Builds an RspInfo from the result's own ErrorID and ErrorMsg, so the reply header reports the
// result's outcome rather than a request's.
template <class R>
CThostFtdcRspInfoField TransferStatus(const R& r) {
  CThostFtdcRspInfoField s{};
  s.ErrorID = r.ErrorID;
  yz::gateway::CopyTextGbk(s.ErrorMsg, r.ErrorMsg, sizeof r.ErrorMsg);
  return s;
}
}  // namespace

// Replies only when the result's RequestID is pending as a bank transfer. The node is taken before
// the header is built, so the header reads the request from the taken node.
void CYZCTP::TransferResult(CThostFtdcRspTransferField* r) {
  std::unique_ptr<SendPack> reply;
  PendingNode taken;
  {
    MLocalSection hold(lock_);
    if (r == nullptr) return;
    const CThostFtdcRspInfoField status = TransferStatus(*r);
    if (!IsPendingOf(r->RequestID, yz::ctp::FuncEntry::BankTransfer)) return;
    taken = TakePending(r->RequestID);
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), taken.mapped().FuncNo, &status, &taken.mapped());
    reply->NewRecord();
    SetText(reply.get(), "FundBankNO", r->BankSerial);
    reply->AddRecord();
  }
  ReplyToHost(CallbackData, reply.get(), std::move(taken));
}

// Same pattern as TransferResult for a bank-money request, adding the fetched amount to the
// record.
void CYZCTP::OnRtnQueryBankBalanceByFuture(CThostFtdcQueryBankBalanceField* r) {
  std::unique_ptr<SendPack> reply;
  PendingNode taken;
  {
    MLocalSection hold(lock_);
    if (r == nullptr) return;
    const CThostFtdcRspInfoField status = TransferStatus(*r);
    if (!IsPendingOf(r->RequestID, yz::ctp::FuncEntry::BankMoney)) return;
    taken = TakePending(r->RequestID);
    reply = NewSendPack();
    BuildReplyHeader(reply.get(), taken.mapped().FuncNo, &status, &taken.mapped());
    reply->NewRecord();
    SetText(reply.get(), "FundBankNO", r->BankSerial);
    SetMoney(reply.get(), "Money", r->BankFetchAmount);
    reply->AddRecord();
  }
  ReplyToHost(CallbackData, reply.get(), std::move(taken));
}

// Results and error returns of every session of the investor come to each
// of them: one answers only a pending request of its own kind.
bool CYZCTP::IsPendingOf(int requestId, yz::ctp::FuncEntry entry) {
  // Returns false for an unknown id, for a function number with no table entry, or for one of
  // another kind. Every shown caller holds lock_ when calling it.
  const PendingRequest* r = FindPendingRequest(requestId);
  if (r == nullptr) return false;
  const yz::ctp::FuncNumberInfo* info = yz::ctp::FindFuncNumber(r->FuncNo);
  return info != nullptr && info->entry == entry;
}

// Checks the request's kind under the lock; the reply itself looks the request up again and is
// sent as the last part.
void CYZCTP::OnErrRtnBankToFutureByFuture(CThostFtdcReqTransferField* r, CThostFtdcRspInfoField* info) {
  if (r == nullptr) return;
  {
    MLocalSection hold(lock_);
    if (!IsPendingOf(r->RequestID, yz::ctp::FuncEntry::BankTransfer)) return;
  }
  // Not under the lock: the reply calls the host.
  ReplyNoRecords(r->RequestID, info, true);
}

void CYZCTP::OnErrRtnFutureToBankByFuture(CThostFtdcReqTransferField* r, CThostFtdcRspInfoField* info) {
  if (r == nullptr) return;
  {
    MLocalSection hold(lock_);
    if (!IsPendingOf(r->RequestID, yz::ctp::FuncEntry::BankTransfer)) return;
  }
  ReplyNoRecords(r->RequestID, info, true);
}

void CYZCTP::OnErrRtnQueryBankBalanceByFuture(CThostFtdcReqQueryAccountField* r, CThostFtdcRspInfoField* info) {
  if (r == nullptr) return;
  {
    MLocalSection hold(lock_);
    if (!IsPendingOf(r->RequestID, yz::ctp::FuncEntry::BankMoney)) return;
  }
  ReplyNoRecords(r->RequestID, info, true);
}
