// The answers of the login's table steps (investors, funds, trading codes,
// settlement confirmation) and the funds reply.
//
// The funds and trading-code steps walk the investors by the login's loop
// index, one query per investor under the login's request id, and end after
// the last one.  Only the login's own request runs the funds step: a funds
// query answered between two login steps gets its funds reply.
#include <cstdio>
#include <cstring>
#include <utility>

#include "answer_reply.h"
#include "record_fields.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace st = yz::ctp::state;
using yz::ctp::IsReplyError;
using yz::ctp::SendPack;
using yz::gateway::CopyText;
using yz::gateway::FieldText;
using yz::gateway::SetMoney;

namespace {

// Function numbers of the two money queries answered as a statement of label/value records by
// WriteStatement; every other function number reaching the reply branch gets one funds record per
// account from WriteFunds.
constexpr int kFuncFutQueryMoney2 = 12301;
constexpr int kFuncOptQueryMoney2 = 4160;

// CurrMargin / Balance as "12.50%"; empty when either is not a value.
// Room for the widest ratio of two valid values (about -1e27).
void RiskText(const CThostFtdcTradingAccountField& a, char (&out)[64]) {
  // Cleared first so the caller gets an empty text when either value is not valid. Example:
  // CurrMargin 25 and Balance 200 give 25 / 200 * 100 = 12.5, written as "12.50%".
  out[0] = '\0';
  if (IsInvalidValue(a.CurrMargin) || IsInvalidValue(a.Balance)) return;
  std::snprintf(out, sizeof out, "%.2lf%%", a.CurrMargin / a.Balance * 100.0);
}

// Writes one record per account under the host's field names. The pairing is not one to one:
// WithdrawQuota goes to Available and Available to BuyAble, CurrMargin fills both BailBalance and
// MarginUsed, FrozenCommission fills both FrozenFare and FrozenCommission, and one risk text fills
// all three ratio fields.
void WriteFunds(SendPack& p, const CThostFtdcTradingAccountField& a) {
  const FieldText currency(a.CurrencyID);
  // Zeroed buffer that MoneyNameFromCurrencyId writes the currency's name into; its result is what
  // goes into MoneyName.
  char name[64] = {};
  char risk[64];
  RiskText(a, risk);
  // NewRecord and AddRecord bracket the fields of this one record, so every field set between them
  // belongs to it.
  p.NewRecord();
  p.SetFieldInt("MoneyType", CYZCTPConvert::MoneyTypeFromCurrencyId(currency.text));
  p.SetFieldValue("MoneyName", CYZCTPConvert::MoneyNameFromCurrencyId(currency.text, name, sizeof name));
  SetMoney(&p, "Available", a.WithdrawQuota);
  SetMoney(&p, "BuyAble", a.Available);
  SetMoney(&p, "FrozenMoney", a.FrozenCash);
  SetMoney(&p, "HoldProfit", a.PositionProfit);
  SetMoney(&p, "PreRightsBalance", a.PreBalance);
  SetMoney(&p, "RightsBalance", a.Balance);
  SetMoney(&p, "InterestBalance", a.Interest);
  SetMoney(&p, "CloseProfit", a.CloseProfit);
  SetMoney(&p, "FrozenFare", a.FrozenCommission);
  SetMoney(&p, "BailBalance", a.CurrMargin);
  SetMoney(&p, "ExchBailBalance", a.ExchangeMargin);
  SetMoney(&p, "MarginUsed", a.CurrMargin);
  p.SetFieldValue("ClientRisk", risk);
  p.SetFieldValue("BailRisk", risk);
  p.SetFieldValue("MarginRateReal", risk);
  SetMoney(&p, "TotalFare", a.Commission);
  SetMoney(&p, "FrozenMargin", a.FrozenMargin);
  SetMoney(&p, "FrozenCommission", a.FrozenCommission);
  SetMoney(&p, "Deposit", a.Deposit);
  SetMoney(&p, "Withdraw", a.Withdraw);
  SetMoney(&p, "CashIn", a.CashIn);
  SetMoney(&p, "Reserve", a.Reserve);
  SetMoney(&p, "CreditLimit", a.Credit);
  SetMoney(&p, "Mortgage", a.Mortgage);
  SetMoney(&p, "DeliverBailBalance", a.DeliveryMargin);
  SetMoney(&p, "ExchangeDeliveryMargin", a.ExchangeDeliveryMargin);
  p.AddRecord();
}

// Eight records of up to three label/value pairs; a pair without a label
// is left out.
void WriteStatement(SendPack& p, const CThostFtdcTradingAccountField& a) {
  // One cell of the statement: a label with a pointer into the account record, both null for an
  // empty cell.
  struct Pair {
    const char* label;
    const double* value;  // null with a label: the risk text
  };
  char risk[64];
  RiskText(a, risk);
  // Column i of a row goes to Info(i+1)/Value(i+1), so an empty cell leaves that field pair out
  // rather than shifting the later ones: the seventh record has only Info2/Info3 and the eighth
  // only Info1/Info2.
  const Pair rows[8][3] = {
      {{"资金余额", &a.WithdrawQuota}, {"可用余额", &a.Available}, {"冻结资金", &a.FrozenCash}},
      {{"持仓盈亏", &a.PositionProfit}, {"平仓盈亏", &a.CloseProfit}, {"手续费", &a.Commission}},
      {{"利息收入", &a.Interest}, {"冻结保证金", &a.FrozenMargin}, {"冻结手续费", &a.FrozenCommission}},
      {{"当前保证金总额", &a.CurrMargin}, {"交易所保证金", &a.ExchangeMargin}, {"风险度", nullptr}},
      {{"基本准备金", &a.Reserve}, {"上次结算准备金", &a.PreBalance}, {"结算准备金", &a.Balance}},
      {{"入金金额", &a.Deposit}, {"出金金额", &a.Withdraw}, {"资金差额", &a.CashIn}},
      {{nullptr, nullptr}, {"信用额度", &a.Credit}, {"质押金额", &a.Mortgage}},
      {{"交割保证金", &a.DeliveryMargin}, {"交易所交割保证金", &a.ExchangeDeliveryMargin}, {nullptr, nullptr}},
  };
  static const char* const kInfo[3] = {"Info1", "Info2", "Info3"};
  static const char* const kValue[3] = {"Value1", "Value2", "Value3"};
  for (const auto& row : rows) {
    p.NewRecord();
    for (int i = 0; i < 3; ++i) {
      // An empty cell writes neither its label nor its value.
      if (row[i].label == nullptr) continue;
      p.SetFieldValue(kInfo[i], row[i].label);
      if (row[i].value != nullptr) {
        SetMoney(&p, kValue[i], *row[i].value);
      } else {
        // Only the risk-ratio cell has a label without a value pointer; it gets the same text as
        // WriteFunds, empty when CurrMargin or Balance is not valid.
        p.SetFieldValue(kValue[i], risk);
      }
    }
    p.AddRecord();
  }
}

}  // namespace

// Serves two callers. While the accounts step is not done and the request is the login, it merges
// the answer into accounts_ and walks the investors; any other request, such as a funds query sent
// between login steps, gets a funds or statement reply and is taken from the pending table.
void CYZCTP::OnRspQryTradingAccountAll(CThostFtdcTradingAccountField* r, int n, CThostFtdcRspInfoField* info,
                                       int id, bool last) {
  PendingNode taken;
  SendPack reply;
  bool loginStep = false;
  bool failed = false;
  {
    MLocalSection hold(lock_);
    PendingRequest* record = FindPendingRequest(id);
    if (record == nullptr) return;
    // Both conditions are needed: once kAccounts is set, even an answer under the login's id is
    // treated as an ordinary reply.
    loginStep = (done_flags_ & st::kAccounts) == 0 && record->FuncNo == yz::gateway::FuncUserLogin;
    if (loginStep) {
      for (int i = 0; r != nullptr && i < n; ++i) {
        bool merged = false;
        for (CThostFtdcTradingAccountField& a : accounts_) {
          // Matching on AccountID over the whole field replaces an account already held, so a
          // repeated answer for the same account updates it instead of adding a second copy.
          if (std::strncmp(a.AccountID, r[i].AccountID, sizeof a.AccountID) == 0) {
            a = r[i];
            merged = true;
            break;
          }
        }
        if (!merged) accounts_.push_back(r[i]);
      }
      // On an error no further investor is queried and kAccounts stays unset; the login reply then
      // carries the error info.
      failed = IsReplyError(info);
      if (!failed) {
        // Example: three investors with the index at 0 query investor 1 next; after investor 2
        // answers, next is 3, which is not below 3, so the step is marked done.
        const std::size_t next = static_cast<std::size_t>(login_investor_index_) + 1;
        if (next < investors_.size()) {
          login_investor_index_ = static_cast<int>(next);
          CThostFtdcQryTradingAccountField f{};
          CopyText(f.BrokerID, investors_[next].BrokerID);
          CopyText(f.InvestorID, investors_[next].InvestorID);
          ReqQryTradingAccount(&f, id);
          // Returns without any login reply, because the step only answers the login after the
          // last investor's funds arrive.
          return;
        }
        SetDone(done_flags_ | st::kAccounts);
      }
    } else {
      BuildReplyHeader(&reply, record->FuncNo, info, record);
      const bool statement = record->FuncNo == kFuncFutQueryMoney2 || record->FuncNo == kFuncOptQueryMoney2;
      for (int i = 0; r != nullptr && i < n; ++i) {
        if (statement) {
          WriteStatement(reply, r[i]);
        } else {
          WriteFunds(reply, r[i]);
        }
      }
      // The request node is taken while still under the lock and handed to ReplyToHost afterwards,
      // so the host is called outside the lock.
      taken = TakePending(id);
    }
  }
  // A successful step passes null info, so the login reply reports no error.
  if (loginStep) {
    SendLoginReply(id, failed ? info : nullptr);
  } else {
    ReplyToHost(last ? CallbackData : CallbackPartial, &reply, std::move(taken));
  }
}

// Appends each batch of investors, which the funds and trading-code steps later walk by index.
// Without an error it sets kInvestors, then answers the login for each call.
void CYZCTP::OnRspQryInvestorAll(CThostFtdcInvestorField* r, int n, CThostFtdcRspInfoField* info, int id,
                                 bool) {
  bool failed = false;
  {
    MLocalSection hold(lock_);
    if (FindPendingRequest(id) == nullptr) return;
    if (r != nullptr && n > 0) investors_.insert(investors_.end(), r, r + n);
    failed = IsReplyError(info);
    if (!failed) SetDone(done_flags_ | st::kInvestors);
  }
  SendLoginReply(id, failed ? info : nullptr);
}

// Collects trading codes, querying one investor at a time under the login's id. The login is only
// answered after the last investor or on the first error.
void CYZCTP::OnRspQryTradingCodeAll(CThostFtdcTradingCodeField* r, int n, CThostFtdcRspInfoField* info,
                                    int id, bool) {
  bool failed = false;
  {
    MLocalSection hold(lock_);
    if (FindPendingRequest(id) == nullptr) return;
    if (r != nullptr && n > 0) trading_codes_.insert(trading_codes_.end(), r, r + n);
    failed = IsReplyError(info);
    if (!failed) {
      // Same walk as the funds step: the index advances past the investor just answered, and an
      // index at the list's end marks kTradingCodes done.
      const std::size_t next = static_cast<std::size_t>(login_investor_index_) + 1;
      if (next < investors_.size()) {
        login_investor_index_ = static_cast<int>(next);
        CThostFtdcQryTradingCodeField f{};
        CopyText(f.BrokerID, investors_[next].BrokerID);
        CopyText(f.InvestorID, investors_[next].InvestorID);
        ReqQryTradingCode(&f, id);
        return;
      }
      SetDone(done_flags_ | st::kTradingCodes);
    }
  }
  SendLoginReply(id, failed ? info : nullptr);
}

// Any answer without an error marks the confirmation as queried. It is marked confirmed only when
// the first record's ConfirmDate matches the login's TradingDay, compared without case over the
// length of ConfirmDate, so an empty answer leaves it unconfirmed.
void CYZCTP::OnRspQrySettlementInfoConfirmAll(CThostFtdcSettlementInfoConfirmField* r, int n,
                                              CThostFtdcRspInfoField* info, int id, bool) {
  bool failed = false;
  {
    MLocalSection hold(lock_);
    if (FindPendingRequest(id) == nullptr) return;
    failed = IsReplyError(info);
    if (!failed) {
      std::uint32_t done = done_flags_ | st::kConfirmQueried;
      if (r != nullptr && n > 0 &&
          yz::gateway::CompareNoCase(FieldText(r[0].ConfirmDate).text,
                                     FieldText(login_answer_.TradingDay).text,
                                     sizeof r[0].ConfirmDate) == 0) {
        done |= st::kConfirmed;
      }
      SetDone(done);
    }
  }
  SendLoginReply(id, failed ? info : nullptr);
}
