// The request side of the gateway: one host request per record, dispatched
// by function number into queued CTP requests, refusals and cached answers.
#include <yz/gateway/common/host_data.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "YZTradeUtil.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"
#include "yz/platform/thread.h"
#include "yz/platform/time.h"

namespace key = yz::gateway::key;
namespace st = yz::ctp::state;
using yz::ctp::FuncEntry;
using yz::ctp::RecvPack;
using yz::gateway::CopyText;

namespace {

// A text field of the request's current record into a CTP buffer.
template <std::size_t N>
void Read(const PendingRequest& r, const char* name, char (&to)[N]) {
  // Zeroing first means a missing pack or field yields an empty, terminated buffer, and the size
  // limit keeps the read inside the CTP field.
  std::memset(to, 0, N);
  if (r.RequestPack != nullptr) r.RequestPack->GetFieldValue(name, to, static_cast<int>(N));
}
template <std::size_t N>
void ReadSecret(const PendingRequest& r, const char* name, char (&to)[N]) {
  // Same contract as Read, but the value goes through GetFieldDecrypt. Callers zero the structures
  // that receive it once the request is sent.
  std::memset(to, 0, N);
  if (r.RequestPack != nullptr) r.RequestPack->GetFieldDecrypt(name, to, static_cast<int>(N));
}
int ReadInt(const PendingRequest& r, const char* name) {
  return r.RequestPack != nullptr ? r.RequestPack->GetFieldInt(name) : 0;
}
double ReadDouble(const PendingRequest& r, const char* name) {
  return r.RequestPack != nullptr ? r.RequestPack->GetFieldDouble(name) : 0.0;
}

// The second name is read only when the first gives an empty code. It always returns 0.
int ReadCode(const PendingRequest& r, const char* first, const char* second, char (&code)[31]) {
  Read(r, first, code);
  if (code[0] == '\0') Read(r, second, code);
  return 0;
}

}  // namespace

namespace {

// The gateway lock for a host's request.  The worker holds it while it
// builds a reply or a push, a few microseconds: the host's thread looks for
// it that long (yielding) before it sleeps on it, which spares this thread
// a sleep and the worker a wake call.
class HoldAfterSpin {
 public:
  // The spin window. If the worker releases the lock after about 5 µs, the host thread gets it in
  // the loop without ever sleeping.
  static constexpr int kSpinUs = 20;
  // Tries once, then yields and retries until the deadline passes, and only then blocks in Lock.
  explicit HoldAfterSpin(MCriticalSection& lock) noexcept : lock_(lock) {
    if (lock_.TryLock()) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
    do {
      yz::plat::yield_thread();
      if (lock_.TryLock()) return;
    } while (std::chrono::steady_clock::now() < until);
    lock_.Lock();
  }
  // Exactly one Unlock per acquisition. Copying is deleted so a second destructor cannot release
  // the lock twice.
  ~HoldAfterSpin() { lock_.Unlock(); }
  HoldAfterSpin(const HoldAfterSpin&) = delete;
  HoldAfterSpin& operator=(const HoldAfterSpin&) = delete;

 private:
  MCriticalSection& lock_;
};

}  // namespace

int CYZCTP::Send(int account, int funcNo, const char* data, int len) {
  // Steps in order: take a pack, decode it without the lock, count its records, take the lock,
  // check for a faulted engine, check for a refusal, then either cancel queued requests or accept
  // one pending request per record.
  std::unique_ptr<RecvPack> received = TakeRequestPack();
  // The decoded request holds the login's or a transfer's passwords.
  struct WipeOnExit {
    std::unique_ptr<RecvPack>& pack;
    // Runs on every return, including the -1 and refusal returns. It is skipped when the pointer
    // no longer holds a pack.
    ~WipeOnExit() {
      if (pack != nullptr) yz::pack::WipeIfSecret(*pack);
    }
  } wipeReceived{received};
  int hostReqNo = 0;
  // Decoded outside the lock: nothing of the gateway is touched.  A pack
  // that is not whole keeps what was read before the bad bytes.
  yz::gateway::DecodePack(data, len, *received, &hostReqNo);
  const int records = received->GetRecordCount();
  // At least one pass, so a cancel pack without records still runs once with only its key fields.
  const int n = records > 0 ? records : 1;
  // The host account number counts from 1. For example, account 3 maps to investor index 2, and 0
  // or a negative number maps to 0.
  const int investor = account - 1 < 0 ? 0 : account - 1;
  HoldAfterSpin hold(lock_);
  // A lost worker would never send nor answer it.
  if (engine_.Faulted()) return -1;
  // Checked before any record is queued, so a refused pack sends none of its
  // records.  What refuses a record is its function number and the login
  // state, which every record of the pack shares.
  if (funcNo != yz::gateway::FuncCancelQueued) {
    const int refused = RefusalOf(funcNo, investor);
    if (refused < 0) return refused;
  }
  if (funcNo == yz::gateway::FuncCancelQueued) {
    int result = 0;
    // Each record is copied with the key fields into its own pack and wiped after use. The result
    // is the count from the last record alone.
    for (int i = 0; i < n; ++i) {
      RecvPack one;
      received->CopyKeyTo(&one);
      if (records > 0) received->CopyRecord(i, &one);
      one.MoveFirst();
      result = CancelRequests(&one);
      yz::pack::WipeIfSecret(one);
    }
    return result;
  }
  // A pack without records is one request with no fields.
  if (records == 0) {
    received->NewRecord();
    received->AddRecord();
  }
  // One pending request per record (a pack of one keeps the decoded pack);
  // the result is the plug-in number of the last one.
  return engine_.Accept(
      0, funcNo, hostReqNo, received,
      [funcNo](RecvPack&, yz::gateway::KindChain& chain) { return chain.push_back(funcNo); },
      [this, investor](PendingRequest& r) {
        r.InvestorIndex = investor;
        r.Retries = 2;
        const int d = DispatchRequest(r);
        return d < 0 ? d : static_cast<int>(r.Serial);
      });
}

int CYZCTP::RefusalOf(int funcNo, int investor) const {
  // The negative outcomes of DispatchLocked, in its order: a request that is
  // not logged in, parked or unsupported is answered instead (0).
  const yz::ctp::FuncNumberInfo* info = yz::ctp::FindFuncNumber(funcNo);
  if (info == nullptr) return 0;
  if (!info->login_exempt && !IsInvestorIndexValid(investor)) return 0;
  if (info->park_bit != 0 && (await_flags_ & info->park_bit) != 0) return 0;
  if (info->service == yz::ctp::FuncService::Refused) return -1;
  if (info->service != yz::ctp::FuncService::Served) return 0;
  if (info->cache_bit != 0 && (done_flags_ & info->cache_bit) != 0) return 0;
  if (info->entry == FuncEntry::Login && NextLoginStep() == 0) return -1;
  return 0;
}

int CYZCTP::CancelRequests(RecvPack* pack) {
  // ReqNoList is space-separated and at most 16 numbers are read. The set drops duplicates, so "7
  // 9 7" becomes {7, 9}. Each id is removed from the queue and from the engine, and the queue's
  // removal count is returned.
  if (pack == nullptr) return 0;
  char list[256] = {};
  pack->GetFieldValue(key::ReqNoList, list, sizeof list);
  int numbers[16];
  const int count = YZUTIL_String2Numbers(list, ' ', numbers, 16);
  std::set<std::int32_t> ids;
  for (int i = 0; i < count; ++i) ids.insert(numbers[i]);
  if (ids.empty()) return 0;
  const int removed = RemoveRequests(ids);
  for (std::int32_t id : ids) engine_.Erase(id);
  return removed;
}

int CYZCTP::Refuse(PendingRequest& record, const char* format) {
  // The format's %d receives the function number, and the text is cut to 95 characters. Returning
  // 0 makes the caller count the request as handled, since the error reply answers it.
  char text[96];
  std::snprintf(text, sizeof text, format, record.FuncNo);
  PostErrorReply(record, -1, text);
  return 0;
}

bool CYZCTP::HasAccountRow(const PendingRequest& r) const {
  // Checks the bounds of accounts_ only, independently of the investor rows that
  // IsInvestorIndexValid checks.
  return r.InvestorIndex >= 0 && r.InvestorIndex < static_cast<int>(accounts_.size());
}

const CThostFtdcInvestorField& CYZCTP::InvestorOf(const PendingRequest& r) const {
  // An invalid index gets a static, value-initialized row, so every id filled from it is empty.
  static const CThostFtdcInvestorField kNone{};
  return IsInvestorIndexValid(r.InvestorIndex) ? investors_[static_cast<std::size_t>(r.InvestorIndex)] : kNone;
}

bool CYZCTP::IsQueryInFlight(const PendingRequest& record) {
  // Returns true and records the serial when a query with the same park bit is still awaited. The
  // record stays pending until ReplayParked dispatches it.
  const yz::ctp::FuncNumberInfo* info = yz::ctp::FindFuncNumber(record.FuncNo);
  if (info == nullptr || info->park_bit == 0) return false;
  if ((await_flags_ & info->park_bit) == 0) return false;
  // The list holds the number: a cancel that drops the record leaves
  // nothing behind for the replay to use.
  parked_.push_back(record.Serial);
  return true;
}

void CYZCTP::ReplayParked() {
  // Walks parked_ in order under lock_. A number whose record is gone is dropped. A number whose
  // replay bit is now done is dropped and dispatched. The rest stay. The index advances only when
  // nothing was erased.
  MLocalSection hold(lock_);
  for (std::size_t i = 0; i < parked_.size();) {
    const int number = parked_[i];
    PendingRequest* r = engine_.Find(number);
    if (r == nullptr) {
      parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const yz::ctp::FuncNumberInfo* info = yz::ctp::FindFuncNumber(r->FuncNo);
    const std::uint32_t bit = info != nullptr ? info->replay_bit : 0;
    if (bit != 0 && (done_flags_ & bit) != 0) {
      parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
      DispatchRequest(*r);
      continue;
    }
    ++i;
  }
}

int CYZCTP::DispatchRequest(PendingRequest& record) {
  MLocalSection hold(lock_);
  return DispatchLocked(record);
}

int CYZCTP::DispatchLocked(PendingRequest& r) {
  // Checks run in this order: login, parking, unsupported or internal service, refused service,
  // cached answer, and finally the entry's fill. An unknown number from an investor who is not
  // logged in therefore gets the login refusal, not the unsupported one.
  const yz::ctp::FuncNumberInfo* info = yz::ctp::FindFuncNumber(r.FuncNo);
  const bool exempt = info != nullptr && info->login_exempt;
  if (!exempt && !IsInvestorIndexValid(r.InvestorIndex)) return Refuse(r, "没有登录，无法发送请求(%d)");
  if (IsQueryInFlight(r)) return 0;
  if (info == nullptr || info->service == yz::ctp::FuncService::Unsupported ||
      info->service == yz::ctp::FuncService::Internal) {
    return Refuse(r, "不支持的功能(%d)");
  }
  if (info->service == yz::ctp::FuncService::Refused) return -1;
  if (info->cache_bit != 0 && (done_flags_ & info->cache_bit) != 0) {
    PostErrorReply(r, yz::ctp::kCachedAnswer, nullptr);
    return 0;
  }
  // The fill of the number's entry; an entry without a row is not served.
  if (const RequestFill fill = RequestFillOf(info->entry)) return (this->*fill)(r, InvestorOf(r));
  return Refuse(r, "不支持的功能(%d)");
}

// ---- request fills --------------------------------------------------------------

template <class T, auto Req, CYZCTP::BrokerOf From, bool WithInvestor, std::uint32_t Await>
int CYZCTP::FillQuery(PendingRequest& r, const CThostFtdcInvestorField& inv) {
  // The await bit is set before sending, so later requests with the same park bit wait in
  // IsQueryInFlight. An Await of 0 leaves the flags alone.
  await_flags_ |= Await;
  T f{};
  // kLogin takes the broker from the login and kInvestor takes it from the investor row; with
  // kNone the broker stays empty.
  if constexpr (From == BrokerOf::kLogin) CopyText(f.BrokerID, broker_);
  if constexpr (From == BrokerOf::kInvestor) CopyText(f.BrokerID, inv.BrokerID);
  if constexpr (WithInvestor) CopyText(f.InvestorID, inv.InvestorID);
  return (this->*Req)(&f, r.Serial);
}

int CYZCTP::FillLogin(PendingRequest& r, const CThostFtdcInvestorField&) {
  // The login fields are kept in members because every later request reuses them. The password is
  // read decrypted.
  Read(r, key::BROKER, broker_);
  Read(r, key::Account, account_);
  ReadSecret(r, key::TradePwd, trade_pwd_);
  Read(r, "ProductInfo", product_info_);
  Read(r, "AuthCode", auth_code_);
  Read(r, "AppID", app_id_);
  return RunNextLoginStep(r);
}

int CYZCTP::FillLogout(PendingRequest& r, const CThostFtdcInvestorField&) {
  CThostFtdcUserLogoutField f{};
  CopyText(f.BrokerID, broker_);
  CopyText(f.UserID, account_);
  return ReqUserLogout(&f, r.Serial);
}

int CYZCTP::FillModifyPwd(PendingRequest& r, const CThostFtdcInvestorField&) {
  // A PwdType of 2 updates the trading account's password; any other value updates the user's
  // password. Either structure is zeroed once the request has been issued.
  if (ReadInt(r, key::PwdType) == 2) {
    // The fund password belongs to a trading-account row, loaded at login.
    if (!HasAccountRow(r)) return Refuse(r, "没有登录，无法发送请求(%d)");
    const CThostFtdcTradingAccountField& a = accounts_[static_cast<std::size_t>(r.InvestorIndex)];
    CThostFtdcTradingAccountPasswordUpdateField f{};
    CopyText(f.BrokerID, broker_);
    CopyText(f.AccountID, a.AccountID);
    CopyText(f.CurrencyID, a.CurrencyID);
    ReadSecret(r, key::OldPwd, f.OldPassword);
    ReadSecret(r, key::NewPwd, f.NewPassword);
    const int res = ReqTradingAccountPasswordUpdate(&f, r.Serial);
    yz::ctp::SecureZeroAll(f);
    return res;
  }
  CThostFtdcUserPasswordUpdateField f{};
  CopyText(f.BrokerID, broker_);
  CopyText(f.UserID, account_);
  ReadSecret(r, key::OldPwd, f.OldPassword);
  ReadSecret(r, key::NewPwd, f.NewPassword);
  const int res = ReqUserPasswordUpdate(&f, r.Serial);
  yz::ctp::SecureZeroAll(f);
  return res;
}

int CYZCTP::FillCached(PendingRequest& r, const CThostFtdcInvestorField&) {
  // Answers at once with the cached-answer code; nothing is sent to CTP.
  PostErrorReply(r, yz::ctp::kCachedAnswer, nullptr);
  return 0;
}

int CYZCTP::FillSettlement(PendingRequest& r, const CThostFtdcInvestorField& inv) {
  CThostFtdcQrySettlementInfoField f{};
  CopyText(f.BrokerID, inv.BrokerID);
  CopyText(f.InvestorID, inv.InvestorID);
  // The request's BeginDate is used as the settlement query's TradingDay.
  Read(r, key::BeginDate, f.TradingDay);
  return ReqQrySettlementInfo(&f, r.Serial);
}

template <bool ByCurrency>
int CYZCTP::FillMoney(PendingRequest& r, const CThostFtdcInvestorField& inv) {
  CThostFtdcQryTradingAccountField f{};
  CopyText(f.BrokerID, inv.BrokerID);
  CopyText(f.InvestorID, inv.InvestorID);
  // Only the ByCurrency form fills the currency, derived from MoneyType; otherwise the currency is
  // left empty.
  if constexpr (ByCurrency) CurrencyIdFromMoneyType(ReadInt(r, "MoneyType"), f.CurrencyID, sizeof f.CurrencyID);
  return ReqQryTradingAccount(&f, r.Serial);
}

int CYZCTP::FillHold(PendingRequest& r, const CThostFtdcInvestorField& inv) {
  // The positions' rows read the orders: those are loaded first.
  if ((done_flags_ & st::kOrders) == 0 && (await_flags_ & st::kOrders) == 0) {
    return FillQuery<CThostFtdcQryOrderField, &CYZCTP::ReqQryOrder, BrokerOf::kLogin, true, st::kOrders>(r, inv);
  }
  return FillQuery<CThostFtdcQryInvestorPositionField, &CYZCTP::ReqQryInvestorPosition, BrokerOf::kLogin, true,
                   st::kPositions>(r, inv);
}

int CYZCTP::FillHoldDetail(PendingRequest& r, const CThostFtdcInvestorField& inv) {
  CThostFtdcQryInvestorPositionDetailField f{};
  CopyText(f.BrokerID, broker_);
  CopyText(f.InvestorID, inv.InvestorID);
  Read(r, key::ContractCode, f.InstrumentID);
  // The exchange comes from ExchangeNum, and the instrument from ContractCode alone.
  CopyText(f.ExchangeID, ExchangeIdFromNum(ReadInt(r, key::ExchangeNum)));
  return ReqQryInvestorPositionDetail(&f, r.Serial);
}

int CYZCTP::FillMarginRate(PendingRequest& r, const CThostFtdcInvestorField& inv) {
  CThostFtdcQryInstrumentMarginRateField f{};
  CopyText(f.BrokerID, broker_);
  CopyText(f.InvestorID, inv.InvestorID);
  Read(r, key::ContractCode, f.InstrumentID);
  f.HedgeFlag = HedgeFlagFromHedgeType(ReadInt(r, key::HedgeType));
  return ReqQryInstrumentMarginRate(&f, r.Serial);
}

int CYZCTP::FillTransferSerial(PendingRequest& r, const CThostFtdcInvestorField&) {
  if (!HasAccountRow(r)) return Refuse(r, "没有登录，无法发送请求(%d)");
  CThostFtdcQryTransferSerialField f{};
  CopyText(f.BrokerID, broker_);
  // The account id comes from the trading-account row, so a missing row is refused before anything
  // is filled.
  CopyText(f.AccountID, accounts_[static_cast<std::size_t>(r.InvestorIndex)].AccountID);
  Read(r, "BankID", f.BankID);
  CurrencyIdFromMoneyType(ReadInt(r, "MoneyType"), f.CurrencyID, sizeof f.CurrencyID);
  return ReqQryTransferSerial(&f, r.Serial);
}

template <bool Transfer>
int CYZCTP::FillBank(PendingRequest& r, const CThostFtdcInvestorField&) {
  return SendBank(r, Transfer);
}

template <int (CYZCTP::*Send)(PendingRequest&)>
int CYZCTP::FillSend(PendingRequest& r, const CThostFtdcInvestorField&) {
  return (this->*Send)(r);
}

template <int (CYZCTP::*Send)(PendingRequest&)>
int CYZCTP::FillBatchMember(PendingRequest& r, const CThostFtdcInvestorField&) {
  // A member's row is its SNO from the start: the batch's answer keeps it.
  if (r.ReplyPack == nullptr) {
    r.ReplyPack = NewSendPack();
    r.ReplyPack->NewRecord();
    r.ReplyPack->SetFieldInt(key::SNO, ReadInt(r, key::SNO));
    r.ReplyPack->AddRecord();
  }
  return (this->*Send)(r);
}

// The fill of every served entry; most are the broker and investor of the
// login over an empty structure.
const CYZCTP::RequestFillRow CYZCTP::kRequestFills[] = {
    {FuncEntry::Login, &CYZCTP::FillLogin},
    {FuncEntry::Logout, &CYZCTP::FillLogout},
    {FuncEntry::ModifyPwd, &CYZCTP::FillModifyPwd},
    {FuncEntry::CachedCodes, &CYZCTP::FillCached},
    {FuncEntry::ConfirmSettlement,
     &CYZCTP::FillQuery<CThostFtdcSettlementInfoConfirmField, &CYZCTP::ReqSettlementInfoConfirm,
                        BrokerOf::kInvestor, true, 0>},
    {FuncEntry::CfmmcToken,
     &CYZCTP::FillQuery<CThostFtdcQueryCFMMCTradingAccountTokenField, &CYZCTP::ReqQueryCFMMCTradingAccountToken,
                        BrokerOf::kInvestor, true, 0>},
    {FuncEntry::Notice, &CYZCTP::FillQuery<CThostFtdcQryNoticeField, &CYZCTP::ReqQryNotice, BrokerOf::kLogin, false, 0>},
    {FuncEntry::Settlement, &CYZCTP::FillSettlement},
    {FuncEntry::MoneyByCurrency, &CYZCTP::FillMoney<true>},
    {FuncEntry::MoneyPlain, &CYZCTP::FillMoney<false>},
    {FuncEntry::QryOrder,
     &CYZCTP::FillQuery<CThostFtdcQryOrderField, &CYZCTP::ReqQryOrder, BrokerOf::kLogin, true, st::kOrders>},
    {FuncEntry::QryParkedOrder,
     &CYZCTP::FillQuery<CThostFtdcQryParkedOrderField, &CYZCTP::ReqQryParkedOrder, BrokerOf::kLogin, true,
                        st::kOrders>},
    {FuncEntry::QryTrade,
     &CYZCTP::FillQuery<CThostFtdcQryTradeField, &CYZCTP::ReqQryTrade, BrokerOf::kLogin, true, st::kTrades>},
    {FuncEntry::QryExecOrder,
     &CYZCTP::FillQuery<CThostFtdcQryExecOrderField, &CYZCTP::ReqQryExecOrder, BrokerOf::kLogin, true,
                        st::kExecOrders>},
    {FuncEntry::QryInstrument,
     &CYZCTP::FillQuery<CThostFtdcQryInstrumentField, &CYZCTP::ReqQryInstrument, BrokerOf::kNone, false, 0>},
    {FuncEntry::QryExchange,
     &CYZCTP::FillQuery<CThostFtdcQryExchangeField, &CYZCTP::ReqQryExchange, BrokerOf::kNone, false, 0>},
    {FuncEntry::QryProduct,
     &CYZCTP::FillQuery<CThostFtdcQryProductField, &CYZCTP::ReqQryProduct, BrokerOf::kNone, false, 0>},
    {FuncEntry::QryBank,
     &CYZCTP::FillQuery<CThostFtdcQryAccountregisterField, &CYZCTP::ReqQryAccountregister, BrokerOf::kNone, false,
                        0>},
    {FuncEntry::QryHold, &CYZCTP::FillHold},
    {FuncEntry::QryHoldDetail, &CYZCTP::FillHoldDetail},
    {FuncEntry::MarginRate, &CYZCTP::FillMarginRate},
    {FuncEntry::TransferSerial, &CYZCTP::FillTransferSerial},
    {FuncEntry::BankTransfer, &CYZCTP::FillBank<true>},
    {FuncEntry::BankMoney, &CYZCTP::FillBank<false>},
    {FuncEntry::Entrust, &CYZCTP::FillSend<&CYZCTP::SendOrder>},
    {FuncEntry::BatchEntrust, &CYZCTP::FillBatchMember<&CYZCTP::SendOrder>},
    {FuncEntry::BatchCancel, &CYZCTP::FillBatchMember<&CYZCTP::SendCancel>},
    {FuncEntry::Cancel, &CYZCTP::FillSend<&CYZCTP::SendCancel>},
    {FuncEntry::ExecEntrust, &CYZCTP::FillSend<&CYZCTP::SendExecOrder>},
    {FuncEntry::ExecCancel, &CYZCTP::FillSend<&CYZCTP::SendExecCancel>},
    {FuncEntry::MaxAmount, &CYZCTP::FillSend<&CYZCTP::SendMaxAmount>},
};

CYZCTP::RequestFill CYZCTP::RequestFillOf(FuncEntry entry) noexcept {
  // A linear scan where the first row with the entry wins. An entry without a row gives nullptr,
  // which DispatchLocked refuses as unsupported.
  for (const RequestFillRow& row : kRequestFills) {
    if (row.entry == entry) return row.fill;
  }
  return nullptr;
}

int CYZCTP::SendBank(PendingRequest& r, bool transfer) {
  if (!HasAccountRow(r)) return Refuse(r, "没有登录，无法发送请求(%d)");
  const CThostFtdcTradingAccountField& a = accounts_[static_cast<std::size_t>(r.InvestorIndex)];
  auto fill = [&](auto& f) {
    // A shared filler for the transfer and query structures. Both branch ids default to "0000"
    // when empty, and both passwords are read decrypted.
    Read(r, "BankID", f.BankID);
    Read(r, "BankBrchID", f.BankBranchID);
    if (f.BankBranchID[0] == '\0') CopyText(f.BankBranchID, "0000");
    CopyText(f.BrokerID, broker_);
    Read(r, "BrokerBrchID", f.BrokerBranchID);
    if (f.BrokerBranchID[0] == '\0') CopyText(f.BrokerBranchID, "0000");
    Read(r, "BAccount", f.BankAccount);
    ReadSecret(r, "BankPwd", f.BankPassWord);
    CopyText(f.AccountID, a.AccountID);
    ReadSecret(r, "FundPwd", f.Password);
    CopyText(f.UserID, account_);
    CurrencyIdFromMoneyType(ReadInt(r, "MoneyType"), f.CurrencyID, sizeof f.CurrencyID);
    f.SecuPwdFlag = '1';
    f.RequestID = r.Serial;
  };
  if (transfer) {
    CThostFtdcReqTransferField f{};
    fill(f);
    f.TradeAmount = ReadDouble(r, "Money");
    // A Method of 1 moves money from the bank to the futures account; any other value moves it the
    // other way.
    const int res = ReadInt(r, "Method") == 1 ? ReqFromBankToFutureByFuture(&f, r.Serial)
                                              : ReqFromFutureToBankByFuture(&f, r.Serial);
    yz::ctp::SecureZeroAll(f);
    return res;
  }
  CThostFtdcReqQueryAccountField f{};
  fill(f);
  CopyText(f.TradeCode, "204002");
  const int res = ReqQueryBankAccountMoneyByFuture(&f, r.Serial);
  yz::ctp::SecureZeroAll(f);
  return res;
}

bool CYZCTP::FindInstrumentStatus(CThostFtdcInstrumentStatusField& status) {
  const std::string code(status.InstrumentID, strnlen(status.InstrumentID, sizeof status.InstrumentID));
  // An unknown instrument falls back to a status stored under the code itself. A known one looks
  // up both its own status and its product's.
  auto inst = instruments_.find(code);
  if (inst == instruments_.end()) {
    auto s = statuses_.find(code);
    if (s == statuses_.end()) return false;
    status = s->second;
    return true;
  }
  const CThostFtdcInstrumentField& i = inst->second.Field;
  auto own = statuses_.find(std::string(i.InstrumentID, strnlen(i.InstrumentID, sizeof i.InstrumentID)));
  auto product = statuses_.find(std::string(i.ProductID, strnlen(i.ProductID, sizeof i.ProductID)));
  const CThostFtdcInstrumentStatusField* pick = nullptr;
  if (own != statuses_.end() && product != statuses_.end()) {
    // When both exist, the larger InstrumentStatus character wins. For example, own '2' and
    // product '3' picks the product's.
    pick = product->second.InstrumentStatus > own->second.InstrumentStatus ? &product->second : &own->second;
  } else if (own != statuses_.end()) {
    pick = &own->second;
  } else if (product != statuses_.end()) {
    pick = &product->second;
  }
  if (pick == nullptr) return false;
  status = *pick;
  return true;
}

namespace {
using yz::gateway::SameNoCase;
bool SameMaxKey(const CThostFtdcQueryMaxOrderVolumeField& e, const CThostFtdcQueryMaxOrderVolumeField& q) {
  // An entry with an empty ExchangeID matches a query on any exchange.
  return SameNoCase(e.InstrumentID, q.InstrumentID) && e.Direction == q.Direction &&
         e.OffsetFlag == q.OffsetFlag && e.HedgeFlag == q.HedgeFlag &&
         (e.ExchangeID[0] == '\0' || SameNoCase(e.ExchangeID, q.ExchangeID));
}
}  // namespace

bool CYZCTP::FindMaxVolume(CThostFtdcQueryMaxOrderVolumeField& query) {
  // Returns the first match, with the cached row copied over the query.
  for (const MaxVolumeEntry& e : max_volumes_) {
    if (SameMaxKey(e.Field, query)) {
      query = e.Field;
      return true;
    }
  }
  // Only answered records enter the cache (StoreMaxVolume from the answer):
  // an entry made before sending would answer a second query with 0.
  return false;
}

void CYZCTP::StoreMaxVolume(const CThostFtdcQueryMaxOrderVolumeField& query) {
  // A matching entry is replaced and its tick refreshed; otherwise a new entry is appended. Each
  // key therefore keeps one entry.
  for (MaxVolumeEntry& e : max_volumes_) {
    if (SameMaxKey(e.Field, query)) {
      e.Field = query;
      e.Tick = yz::plat::tick_count();
      return;
    }
  }
  max_volumes_.push_back(MaxVolumeEntry{query, yz::plat::tick_count()});
}

int CYZCTP::SendOrder(PendingRequest& r) {
  char code[31];
  const int f = r.FuncNo;
  // Function 768 reads StockCode first; all others read ContractCode first.
  if (f == 768) {
    ReadCode(r, key::StockCode, key::ContractCode, code);
  } else {
    ReadCode(r, key::ContractCode, key::StockCode, code);
  }
  if (f == 4099 || f == 4351) {
    // Orders under 4099 and 4351 clear the positions-done flag, so the next hold query goes back
    // to CTP. Under 4099, a BSType of 39 or 40 goes to SendExecOrder instead.
    done_flags_ &= ~st::kPositions;
    const int bs = ReadInt(r, key::BSType);
    if (f == 4099 && (bs == 39 || bs == 40)) return SendExecOrder(r);
  }
  // The instrument's own code when the table knows it (empty otherwise, as
  // CTP's table would give); a miss adds no row to the cached lists.
  char instrument[31] = {};
  if (auto inst = instruments_.find(code); inst != instruments_.end()) {
    CopyText(instrument, inst->second.Field.InstrumentID);
  }
  CThostFtdcInstrumentStatusField status{};
  CopyText(status.InstrumentID, code);
  const bool known = FindInstrumentStatus(status);
  // Status '0' or '1' sends a parked order; any other status, or no known status, sends a normal
  // order. An unknown instrument is sent with an empty InstrumentID.
  if (known && (status.InstrumentStatus == '0' || status.InstrumentStatus == '1')) {
    CThostFtdcParkedOrderField o{};
    FillParkedOrder(o, r, instrument);
    return ReqParkedOrderInsert(&o, r.Serial);
  }
  CThostFtdcInputOrderField o{};
  FillInputOrder(o, r, instrument);
  return ReqOrderInsert(&o, r.Serial);
}

int CYZCTP::SendCancel(PendingRequest& r) {
  const int f = r.FuncNo;
  // Under 4100, a BSType of 39 is routed to SendExecCancel.
  if (f == 4100 && ReadInt(r, key::BSType) == 39) return SendExecCancel(r);
  // A thread_local buffer, zeroed on every call, so no PreEntrustNo is carried over from a
  // previous cancel.
  static thread_local char pre[8192];
  std::memset(pre, 0, sizeof pre);
  if (r.RequestPack != nullptr) r.RequestPack->GetFieldValue("PreEntrustNo", pre, sizeof pre);
  const CThostFtdcInvestorField& inv = InvestorOf(r);
  if (pre[0] != '\0') {
    // With a PreEntrustNo, OCType and BSType both 0 remove a parked action, and anything else
    // removes a parked order.
    if (ReadInt(r, key::OCType) == 0 && ReadInt(r, key::BSType) == 0) {
      CThostFtdcRemoveParkedOrderActionField a{};
      CopyText(a.BrokerID, broker_);
      CopyText(a.InvestorID, inv.InvestorID);
      CopyText(a.ParkedOrderActionID, pre);
      return ReqRemoveParkedOrderAction(&a, r.Serial);
    }
    CThostFtdcRemoveParkedOrderField a{};
    CopyText(a.BrokerID, broker_);
    CopyText(a.InvestorID, inv.InvestorID);
    CopyText(a.ParkedOrderID, pre);
    return ReqRemoveParkedOrder(&a, r.Serial);
  }
  char code[31];
  if (f == 769) {
    ReadCode(r, key::ContractCode, key::StockCode, code);
  } else {
    Read(r, key::ContractCode, code);
  }
  CThostFtdcInstrumentStatusField status{};
  CopyText(status.InstrumentID, code);
  // The same '0' or '1' status test as SendOrder picks a parked action over a normal one.
  const bool parked = FindInstrumentStatus(status) && (status.InstrumentStatus == '0' || status.InstrumentStatus == '1');
  auto fill = [&](auto& a) {
    CopyText(a.BrokerID, broker_);
    CopyText(a.InvestorID, inv.InvestorID);
    // order_action_ref_ rises by one for each cancel and is shared with SendExecCancel.
    a.OrderActionRef = order_action_ref_++;
    Read(r, key::OrderID, a.OrderRef);
    a.RequestID = r.Serial;
    a.FrontID = ReadInt(r, key::FrontID);
    a.SessionID = ReadInt(r, key::SessionID);
    CopyText(a.ExchangeID, ExchangeIdFromNum(ReadInt(r, key::ExchangeNum)));
    Read(r, "OrderSysID", a.OrderSysID);
    a.ActionFlag = '0';
    CopyText(a.UserID, account_);
    CopyText(a.InstrumentID, code);
  };
  if (parked) {
    CThostFtdcParkedOrderActionField a{};
    fill(a);
    return ReqParkedOrderAction(&a, r.Serial);
  }
  CThostFtdcInputOrderActionField a{};
  fill(a);
  return ReqOrderAction(&a, r.Serial);
}

int CYZCTP::SendExecOrder(PendingRequest& r) {
  // Only 4099 counts as an option request. It takes its hedge flag from CoveredType, and a BSType
  // of 40 gives ActionType '2'.
  const bool option = r.FuncNo == 4099;
  const CThostFtdcInvestorField& inv = InvestorOf(r);
  CThostFtdcInputExecOrderField o{};
  CopyText(o.BrokerID, broker_);
  CopyText(o.InvestorID, inv.InvestorID);
  Read(r, key::ContractCode, o.InstrumentID);
  std::snprintf(o.ExecOrderRef, sizeof o.ExecOrderRef, "%d", exec_order_ref_++);
  CopyText(o.UserID, account_);
  o.Volume = ReadInt(r, key::EntrustAmount);
  o.RequestID = r.Serial;
  o.OffsetFlag = '1';
  o.HedgeFlag = option ? HedgeFlagFromCoveredType(ReadInt(r, key::CoveredType))
                       : HedgeFlagFromHedgeType(ReadInt(r, key::HedgeType));
  o.ActionType = option && ReadInt(r, key::BSType) == 40 ? '2' : '1';
  o.PosiDirection = '2';
  const int ex = ReadInt(r, key::ExchangeNum);
  // Options take exchange numbers 1, 2, 98 and 99 for this set; the other path takes only 98 and
  // 99. For example, an option with number 1 gives ReservePositionFlag '0' and CloseFlag '1', and
  // with number 3 it gives '1' and '0'.
  const bool reserve0 = option ? (ex == 1 || ex == 2 || ex == 98 || ex == 99) : (ex == 98 || ex == 99);
  o.ReservePositionFlag = reserve0 ? '0' : '1';
  o.CloseFlag = reserve0 ? '1' : '0';
  CopyText(o.ExchangeID, ExchangeIdFromNum(ex));
  return ReqExecOrderInsert(&o, r.Serial);
}

int CYZCTP::SendExecCancel(PendingRequest& r) {
  const CThostFtdcInvestorField& inv = InvestorOf(r);
  CThostFtdcInputExecOrderActionField a{};
  CopyText(a.BrokerID, broker_);
  CopyText(a.InvestorID, inv.InvestorID);
  // Draws from the same counter as the order cancels in SendCancel.
  a.ExecOrderActionRef = order_action_ref_++;
  Read(r, key::OrderID, a.ExecOrderRef);
  a.RequestID = r.Serial;
  a.FrontID = ReadInt(r, key::FrontID);
  a.SessionID = ReadInt(r, key::SessionID);
  CopyText(a.ExchangeID, ExchangeIdFromNum(ReadInt(r, key::ExchangeNum)));
  Read(r, "OrderSysID", a.ExecOrderSysID);
  a.ActionFlag = '0';
  CopyText(a.UserID, account_);
  Read(r, key::ContractCode, a.InstrumentID);
  return ReqExecOrderAction(&a, r.Serial);
}

int CYZCTP::SendMaxAmount(PendingRequest& r) {
  const int f = r.FuncNo;
  CThostFtdcQueryMaxOrderVolumeField q{};
  CopyText(q.BrokerID, broker_);
  CopyText(q.InvestorID, InvestorOf(r).InvestorID);
  const int bs = ReadInt(r, key::BSType);
  // Under 1280, StockCode is read first, with offset '0' and hedge '1'. Under 4098, the hedge flag
  // comes from CoveredType; every other number takes it from HedgeType.
  if (f == 1280) {
    ReadCode(r, key::StockCode, key::ContractCode, q.InstrumentID);
    q.OffsetFlag = '0';
    q.HedgeFlag = '1';
  } else if (f == 4098) {
    if (bs == 39) {
      // A BSType of 39 under 4098 is answered from the positions by BuildCachedReply, so no query
      // is sent.
      PostErrorReply(r, yz::ctp::kCachedAnswer, nullptr);
      return 0;
    }
    ReadCode(r, key::ContractCode, key::StockCode, q.InstrumentID);
    q.OffsetFlag = OffsetFlagFromOCType(ReadInt(r, key::OCType));
    q.HedgeFlag = HedgeFlagFromCoveredType(ReadInt(r, key::CoveredType));
  } else {
    Read(r, key::ContractCode, q.InstrumentID);
    q.OffsetFlag = OffsetFlagFromOCType(ReadInt(r, key::OCType));
    q.HedgeFlag = HedgeFlagFromHedgeType(ReadInt(r, key::HedgeType));
  }
  q.Direction = DirectionFromBSType(bs);
  CopyText(q.ExchangeID, ExchangeIdFromNum(ReadInt(r, key::ExchangeNum)));
  // Numbers other than 4098 are answered from the cache when a matching entry exists. Under 4098,
  // the query is always sent to CTP.
  if (f != 4098) {
    CThostFtdcQueryMaxOrderVolumeField probe = q;
    if (FindMaxVolume(probe)) {
      PostErrorReply(r, yz::ctp::kCachedAnswer, nullptr);
      return 0;
    }
  }
  return ReqQueryMaxOrderVolume(&q, r.Serial);
}

namespace {
template <class O>
void FillOrder(O& o, const PendingRequest& r, const char* instrument, const char* broker, const char* investor,
               const char* account, int accAtt, int& orderRef) {
  const int mt = ReadInt(r, key::MarketOrderType);
  CopyText(o.BrokerID, broker);
  CopyText(o.InvestorID, investor);
  CopyText(o.InstrumentID, instrument);
  std::snprintf(o.OrderRef, sizeof o.OrderRef, "%d", orderRef++);
  CopyText(o.UserID, account);
  o.Direction = CYZCTPConvert::DirectionFromBSType(ReadInt(r, key::BSType));
  // Function 768 always opens ('0') with hedge '1'. 4099 and 4351 take the hedge flag from
  // CoveredType, and the rest take it from HedgeType.
  o.CombOffsetFlag[0] = r.FuncNo == 768 ? '0' : CYZCTPConvert::OffsetFlagFromOCType(ReadInt(r, key::OCType));
  if (r.FuncNo == 4099 || r.FuncNo == 4351) {
    o.CombHedgeFlag[0] = CYZCTPConvert::HedgeFlagFromCoveredType(ReadInt(r, key::CoveredType));
  } else if (r.FuncNo == 768) {
    o.CombHedgeFlag[0] = '1';
  } else {
    o.CombHedgeFlag[0] = CYZCTPConvert::HedgeFlagFromHedgeType(ReadInt(r, key::HedgeType));
  }
  o.LimitPrice = ReadDouble(r, key::EntrustPrice);
  o.VolumeTotalOriginal = ReadInt(r, key::EntrustAmount);
  o.TimeCondition = '3';
  o.VolumeCondition = '1';
  o.MinVolume = 1;
  o.ContingentCondition = '1';
  o.ForceCloseReason = '0';
  o.IsAutoSuspend = 0;
  o.RequestID = r.Serial;
  o.UserForceClose = 0;
  CopyText(o.ExchangeID, CYZCTPConvert::ExchangeIdFromNum(ReadInt(r, key::ExchangeNum)));
  // The last three fields come from the account attribute and MarketOrderType, replacing the
  // TimeCondition and VolumeCondition set above.
  const CYZCTPConvert::PriceType p = CYZCTPConvert::PriceTypeFromMarketOrderType(accAtt, mt);
  o.OrderPriceType = p.OrderPriceType;
  o.TimeCondition = p.TimeCondition;
  o.VolumeCondition = p.VolumeCondition;
}
}  // namespace

void CYZCTP::FillInputOrder(CThostFtdcInputOrderField& o, const PendingRequest& r, const char* instrument) {
  // Normal and parked orders both draw OrderRef from order_ref_, so references stay unique across
  // both kinds.
  FillOrder(o, r, instrument, broker_, InvestorOf(r).InvestorID, account_, acc_att_value_, order_ref_);
}

void CYZCTP::FillParkedOrder(CThostFtdcParkedOrderField& o, const PendingRequest& r, const char* instrument) {
  FillOrder(o, r, instrument, broker_, InvestorOf(r).InvestorID, account_, acc_att_value_, order_ref_);
}
