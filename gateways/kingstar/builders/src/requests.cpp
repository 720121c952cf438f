// The request fills: every vendor request structure the chains send, from
// the host's request pack, the login block and the instrument cache.
#include <cstdio>
#include <cstring>

#include <yz/gateway/common/field_text.h>

#include "yz/ksft/builders.h"

namespace yz::ksft {

namespace {

using yz::gateway::CopyText;

// Long enough to tell a code over the vendor's 30 characters.
constexpr int kCodeRead = 81;

template <std::size_t N>
void ReadText(gw::CPackage& req, const char* name, char (&out)[N], int size) {
  char text[128];
  req.GetFieldValue(name, text, size);
  CopyText(out, text);
}

void ReadPassword(gw::CPackage& req, const char* name, char (&out)[41]) {
  // The buffer is zero-filled, so an empty read copies an empty password. At most 41 bytes are
  // decrypted, the size of the target field.
  char text[64] = {};
  req.GetFieldDecrypt(name, text, 41);
  CopyText(out, text);
}

template <std::size_t N>
void TakeOrderRef(char (&out)[N], int& orderRef) {
  // The counter is written as decimal text and then advanced, so each call takes a fresh
  // reference: 7 gives "7" and leaves 8.
  std::snprintf(out, N, "%d", orderRef);
  ++orderRef;
}

template <std::size_t N>
void SetExchange(gw::CPackage& req, char (&out)[N]) {
  CopyText(out, Convert::ExchangeIdFromNum(req.GetFieldInt(key::ExchangeNum)));
}

// The instrument of the request's code field (falling back to StockCode
// when asked), false for a code that is too long.
bool ReadInstrument(const BuildContext& c, gw::CPackage& req, char (&out)[31], bool stockCodeToo) {
  char code[kCodeRead];
  req.GetFieldValue(key::ContractCode, code, sizeof code);
  if (stockCodeToo && code[0] == '\0') req.GetFieldValue(key::StockCode, code, sizeof code);
  // A false result here makes each Fill return before it sets anything else, including the order
  // reference.
  return LookupContract(c.Instruments, code, out);
}

}  // namespace

const InstrumentEntry& FindInstrument(const InstrumentCache& cache, const char* code) {
  static const InstrumentEntry kEmpty{};
  // A null code searches as the empty string. A miss returns a static empty entry, so the returned
  // reference outlives the call.
  const auto it = cache.find(code != nullptr ? code : "");
  return it == cache.end() ? kEmpty : it->second;
}

bool LookupContract(const InstrumentCache& cache, const char* code, char (&out)[31]) {
  // out is cleared first, so every return leaves a terminated field. A null code returns true with
  // out empty.
  std::memset(out, 0, sizeof out);
  if (code == nullptr) return true;
  // Codes of 31 or more characters are refused, because the field holds 30 characters plus the
  // terminator.
  if (strnlen(code, sizeof out) >= sizeof out) return false;
  const InstrumentEntry& e = FindInstrument(cache, code);
  // A cached instrument gives its own InstrumentID text; an unknown code is passed on as typed.
  CopyText(out, e.Field.InstrumentID[0] != '\0' ? e.Field.InstrumentID : code);
  return true;
}

char* ProductCodeOf(const char* code, char* out, std::size_t size) {
  // A null or zero-size buffer is returned untouched, and a null code yields an empty string.
  if (out == nullptr || size == 0) return out;
  std::size_t n = 0;
  bool legStart = true;  // no digit dropped yet in this leg
  // Removes every '-' and the first digit of each '&'-separated leg, stopping with room left for
  // the terminator: "X-1&Y2" gives "X&Y".
  for (const char* s = code != nullptr ? code : ""; *s != '\0' && n + 1 < size; ++s) {
    const char ch = *s;
    if (ch == '-') continue;
    if (ch == '&') {
      legStart = true;
    } else if (legStart && ch >= '0' && ch <= '9') {
      legStart = false;
      continue;
    }
    out[n++] = ch;
  }
  out[n] = '\0';
  return out;
}

char* OrderTypeName(int accAtt, int t, char* out, std::size_t size) {
  return Convert::PriceTypeName(accAtt, t, out, size);
}

bool FillOrder(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcInputOrderField& o, int& orderRef,
               int serial) {
  // Zeroing first leaves every field not set below at 0.
  std::memset(&o, 0, sizeof o);
  // The instrument is read before TakeOrderRef, so a refused code consumes no reference.
  if (!ReadInstrument(c, req, o.InstrumentID, true)) return false;
  CopyText(o.BrokerID, c.Broker);
  CopyText(o.InvestorID, c.Account);
  TakeOrderRef(o.OrderRef, orderRef);
  CopyText(o.UserID, c.Account);
  o.Direction = Convert::DirectionFromBSType(req.GetFieldInt(key::BSType));
  o.CombOffsetFlag[0] = Convert::OffsetFlagFromOCType(req.GetFieldInt(key::OCType));
  o.CombHedgeFlag[0] = Convert::HedgeFlagFromCoveredType(req.GetFieldInt(key::CoveredType));
  o.LimitPrice = req.GetFieldDouble(key::EntrustPrice);
  o.VolumeTotalOriginal = req.GetFieldInt(key::EntrustAmount);
  o.MinVolume = 1;
  o.ContingentCondition = '1';
  o.ForceCloseReason = '0';
  o.IsAutoSuspend = 0;
  o.RequestID = serial;
  o.UserForceClose = 0;
  SetExchange(req, o.ExchangeID);
  // The single MarketOrderType sets the price type, time condition and volume condition together,
  // according to the account attribute.
  const Convert::PriceType p =
      Convert::PriceTypeFromMarketOrderType(c.AccAtt, req.GetFieldInt(key::MarketOrderType));
  o.OrderPriceType = p.OrderPriceType;
  o.TimeCondition = p.TimeCondition;
  o.VolumeCondition = p.VolumeCondition;
  return true;
}

bool FillExerciseOrder(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcInputExecOrderField& o,
                       int& orderRef, int serial) {
  std::memset(&o, 0, sizeof o);
  if (!ReadInstrument(c, req, o.InstrumentID, false)) return false;
  CopyText(o.BrokerID, c.Broker);
  CopyText(o.InvestorID, c.Account);
  TakeOrderRef(o.ExecOrderRef, orderRef);
  CopyText(o.UserID, c.Account);
  o.Volume = req.GetFieldInt(key::EntrustAmount);
  o.RequestID = serial;
  o.OffsetFlag = '1';
  o.HedgeFlag = Convert::HedgeFlagFromCoveredType(req.GetFieldInt(key::CoveredType));
  // BSType 39 selects KS_ACTP_Exec; any other value selects KS_ACTP_Abandon.
  o.ActionType = req.GetFieldInt(key::BSType) == 39 ? ks::KS_ACTP_Exec : ks::KS_ACTP_Abandon;
  o.PosiDirection = '2';
  const int exchange = req.GetFieldInt(key::ExchangeNum);
  // ExchangeNum 98 and 99 invert the reserve and close flags relative to every other number.
  const bool dceOrCzce = exchange == 98 || exchange == 99;
  o.ReservePositionFlag = dceOrCzce ? '0' : '1';
  o.CloseFlag = dceOrCzce ? '1' : '0';
  SetExchange(req, o.ExchangeID);
  return true;
}

bool FillCancel(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcInputOrderActionField& a, int& orderRef) {
  std::memset(&a, 0, sizeof a);
  if (!ReadInstrument(c, req, a.InstrumentID, false)) return false;
  CopyText(a.BrokerID, c.Broker);
  CopyText(a.InvestorID, c.Account);
  // The action ref comes from the same counter as order references, taken as an int rather than
  // text.
  a.OrderActionRef = orderRef++;
  // The order is named both by reference, front and session and by exchange number (21 bytes),
  // each filled from whatever the request holds.
  ReadText(req, key::OrderID, a.OrderRef, 13);
  a.FrontID = req.GetFieldInt(key::FrontID);
  a.SessionID = req.GetFieldInt(key::SessionID);
  SetExchange(req, a.ExchangeID);
  ReadText(req, key::EntrustNo, a.OrderSysID, 21);
  CopyText(a.UserID, c.Account);
  return true;
}

bool FillMaxVolume(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcQueryMaxOrderVolumeField& q) {
  std::memset(&q, 0, sizeof q);
  if (!ReadInstrument(c, req, q.InstrumentID, false)) return false;
  CopyText(q.BrokerID, c.Broker);
  CopyText(q.InvestorID, c.Account);
  q.Direction = Convert::DirectionFromBSType(req.GetFieldInt(key::BSType));
  q.OffsetFlag = Convert::OffsetFlagFromOCType(req.GetFieldInt(key::OCType));
  q.HedgeFlag = Convert::HedgeFlagFromHedgeType(req.GetFieldInt(key::HedgeType));
  SetExchange(req, q.ExchangeID);
  return true;
}

bool FillMarginRate(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcQryInstrumentMarginRateField& q) {
  std::memset(&q, 0, sizeof q);
  if (!ReadInstrument(c, req, q.InstrumentID, false)) return false;
  CopyText(q.BrokerID, c.Broker);
  CopyText(q.InvestorID, c.Account);
  // No exchange is set for this query.
  q.HedgeFlag = Convert::HedgeFlagFromHedgeType(req.GetFieldInt(key::HedgeType));
  return true;
}

bool FillInstrumentQuery(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcQryInstrumentField& q) {
  std::memset(&q, 0, sizeof q);
  if (!ReadInstrument(c, req, q.InstrumentID, false)) return false;
  // No broker or investor is set; only the instrument and the exchange narrow the query.
  SetExchange(req, q.ExchangeID);
  return true;
}

void FillPasswordChange(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcUserPasswordUpdateField& u) {
  std::memset(&u, 0, sizeof u);
  CopyText(u.BrokerID, c.Broker);
  CopyText(u.UserID, c.Account);
  ReadPassword(req, key::OldPwd, u.OldPassword);
  ReadPassword(req, key::NewPwd, u.NewPassword);
}

void FillInvestorQuery(const BuildContext& c, ks::CThostFtdcQryInvestorField& q) {
  std::memset(&q, 0, sizeof q);
  CopyText(q.BrokerID, c.Broker);
  CopyText(q.InvestorID, c.Account);
}

void FillSettlementQuery(const BuildContext& c, gw::CPackage& req, ks::CThostFtdcQrySettlementInfoField& q) {
  std::memset(&q, 0, sizeof q);
  CopyText(q.BrokerID, c.Broker);
  CopyText(q.InvestorID, c.Account);
  // The trading day is taken from BeginDate, reading at most 9 bytes.
  ReadText(req, key::BeginDate, q.TradingDay, 9);
}

void FillNoticeQuery(const BuildContext& c, ks::CThostFtdcQryNoticeField& q) {
  std::memset(&q, 0, sizeof q);
  CopyText(q.BrokerID, c.Broker);
}

}  // namespace yz::ksft
