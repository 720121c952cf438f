// Reply rows of the order path and the order-like lists: order-insert,
// cancel and exercise answers, the order push, orders, exercise orders,
// trades and positions, with the order cache they share.
#include <cstdio>
#include <cstring>

#include <yz/gateway/common/field_text.h>
#include <yz/gateway/common/order_state.h>
#include <yz/gateway/common/record_fields.h>

#include "instrument_block.h"
#include "yz/ksft/builders.h"

namespace yz::ksft {

namespace yg = yz::gateway;
using yg::FieldText;
using yg::SetChar;
using yg::SetDecimal;
using yg::SetEscaped;
using yg::SetInt;
using yg::SetInt64;
using yg::SetMoney;
using yg::SetName;
using yg::SetText;

namespace {

// These are the function numbers the replies branch on. In AnswerOrderPush, any number that is
// neither kFuncOrder nor a batch number takes the cancel path.
constexpr int kFuncOrder = 4099;
constexpr int kFuncOrdersWorking = 4107;
constexpr int kFuncBatchOrder = 4351;
constexpr int kFuncBatchOrder2 = 12353;
constexpr int kFuncOptHold = 4111;
constexpr int kFuncOptExecAssign = 4146;

// Two function numbers share the batch handling, so both report a failure as a row keyed by the
// request's SNO.
bool IsBatch(int funcNo) { return funcNo == kFuncBatchOrder || funcNo == kFuncBatchOrder2; }

// The header's error text, cut on a character to what the header keeps.
void SetError(gw::CSendPackage* reply, const char* text) {
  // The error code is always -1; the detail is carried only by the text, cut to 256 bytes.
  char cut[256];
  yg::CopyTextGbk(cut, text);
  reply->SetErrCode(-1);
  reply->SetErrMsg(cut);
}

template <class... Args>
void SetErrorF(gw::CSendPackage* reply, const char* format, Args... args) {
  // snprintf truncates a longer message at 767 bytes, and SetError then cuts it again to the
  // header's 256.
  char text[768];
  std::snprintf(text, sizeof text, format, args...);
  SetError(reply, text);
}

// "%d-%s" of the session id and the local order number.
template <std::size_t N>
void SetLocalNumber(gw::CPackage* p, int sessionId, const char (&localId)[N]) {
  // Adding 32 bytes to the field size leaves room for any int, the dash and the terminator.
  // Session 5 with local id "12" gives "5-12".
  char text[32 + N];
  std::snprintf(text, sizeof text, "%d-%s", sessionId, FieldText(localId).text);
  SetName(p, "OrderSysID", text);
}

// A batch member's row that reports its failure.
void AddFailureRow(gw::CPackage* p, int sno, const char* text) {
  // The row carries only SNO, ErrorCode -1 and the cut message, and it is opened and closed here.
  p->NewRecord();
  SetInt(p, key::SNO, sno);
  SetInt(p, key::ErrorCode, -1);
  char cut[256];
  yg::CopyTextGbk(cut, text);
  SetName(p, key::ErrorMsg, cut);
  p->AddRecord();
}

// The price-type number an order was sent with (the order replies' t).
int MarketOrderTypeOf(int accAtt, char priceType, char tc, char vc) {
  return Convert::MarketOrderTypeFromPriceType(accAtt, priceType, tc, vc);
}

template <std::size_t A, std::size_t B>
bool SameText(const char (&a)[A], const char (&b)[B]) {
  // Compares the FieldText forms of both fields, so equal texts held in arrays of different sizes
  // still match.
  return std::strcmp(FieldText(a).text, FieldText(b).text) == 0;
}

}  // namespace

// ---- the order cache --------------------------------------------------------

namespace {
// The text of a field up to its end (or its size) into to.
template <std::size_t N>
void CopyFieldText(char* to, const char (&field)[N]) noexcept {
  // Copies up to the first NUL, or all N bytes when there is none, and writes no terminator. The
  // key's remaining bytes stay as the key held them.
  const void* end = std::memchr(field, '\0', N);
  std::memcpy(to, field, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : N);
}
}  // namespace

OrderCache::NumberKey OrderCache::NumberOf(const ks::CThostFtdcOrderField& order) noexcept {
  NumberKey k;
  CopyFieldText(k.bytes.data(), order.OrderSysID);
  return k;
}

OrderCache::ReferenceKey OrderCache::ReferenceOf(const ks::CThostFtdcOrderField& order) noexcept {
  ReferenceKey k;
  const int front = order.FrontID;
  const int session = order.SessionID;
  // The front and session ids go in as raw int bytes, with the reference text after them. The same
  // reference under another front or session therefore makes a different key.
  std::memcpy(k.bytes.data(), &front, sizeof front);
  std::memcpy(k.bytes.data() + sizeof front, &session, sizeof session);
  CopyFieldText(k.bytes.data() + sizeof front + sizeof session, order.OrderRef);
  return k;
}

// An order with an exchange number is the entry of that number; else (or
// when no entry has it yet) the entry of its front, session and reference
// that has no other number, which so takes the number.
void OrderCache::Store(const ks::CThostFtdcOrderField& order) {
  // An empty OrderSysID marks an order that has no exchange number yet; such an order is found
  // only by its reference.
  const bool numbered = order.OrderSysID[0] != '\0';
  const NumberKey number = numbered ? NumberOf(order) : NumberKey{};
  std::size_t at = orders_.size();
  if (numbered) {
    const auto found = by_number_.find(number);
    // A hit counts only while the stored entry still carries the same number text.
    if (found != by_number_.end() && SameText(orders_[found->second].OrderSysID, order.OrderSysID)) {
      at = found->second;
    }
  }
  const ReferenceKey reference = ReferenceOf(order);
  if (at == orders_.size()) {
    const auto found = by_reference_.find(reference);
    // A numbered order may take over a reference entry only while that entry has no number of its
    // own. Trace: a push with ref 7 and no number is stored at index 0. A later push with ref 7
    // and number "123" finds no number entry, takes index 0 by reference, overwrites it and maps
    // "123" to 0.
    if (found != by_reference_.end() && (!numbered || orders_[found->second].OrderSysID[0] == '\0')) {
      at = found->second;
    }
  }
  if (at == orders_.size()) {
    orders_.push_back(order);
    // emplace leaves an existing reference mapping alone. When a second entry shares a reference,
    // the map keeps pointing at the first entry.
    by_reference_.emplace(reference, at);
  } else {
    orders_[at] = order;
  }
  // insert_or_assign points the number at this entry even if an older entry held it.
  if (numbered) by_number_.insert_or_assign(number, at);
}

// ---- the order path ---------------------------------------------------------

void AnswerOrderInsert(gw::CSendPackage* reply, int funcNo, const ks::CThostFtdcRspInfoField& info,
                       const ks::CThostFtdcInputOrderField& order, gw::CPackage& req) {
  // On error the header carries the counter's message. A batch call also gets a failure row for
  // the request's SNO, so the batch reply still lists this member.
  if (IsError(info)) {
    SetErrorF(reply, "柜台返回错误提示:%s", FieldText(info.ErrorMsg).text);
    if (IsBatch(funcNo)) AddFailureRow(reply, req.GetFieldInt(key::SNO), FieldText(info.ErrorMsg).text);
    return;
  }
  reply->NewRecord();
  // Success answers with the reference the order was sent under, written as EntrustNo, not with an
  // exchange number.
  SetText(reply, key::EntrustNo, order.OrderRef);
  reply->AddRecord();
}

void AnswerCancel(gw::CSendPackage* reply, const ks::CThostFtdcRspInfoField& info) {
  // Only the error case writes anything; a successful cancel answer leaves the reply untouched.
  if (IsError(info)) SetErrorF(reply, "柜台返回错误信息:%s", FieldText(info.ErrorMsg).text);
}

void AddBatchFailureRow(gw::CPackage* reply, gw::CPackage& req, const char* text) {
  // A null text becomes an empty message.
  AddFailureRow(reply, req.GetFieldInt(key::SNO), text != nullptr ? text : "");
}

bool PushAnswersOrder(const ks::CThostFtdcRspUserLoginField& login, const ks::CThostFtdcOrderField& order,
                      const char* orderRef) {
  // A push matches the pending order when its front and session are this login's and its reference
  // is the one sent. A null reference never matches.
  return order.FrontID == login.FrontID && order.SessionID == login.SessionID && orderRef != nullptr &&
         std::strcmp(FieldText(order.OrderRef).text, orderRef) == 0;
}

bool PushAnswersCancel(gw::CPackage& cancel, const ks::CThostFtdcOrderField& order,
                       const ks::CThostFtdcRspUserLoginField& login) {
  // Only a push whose status IsFinalOrderStatus accepts can answer a cancel; every earlier push
  // for the same order returns false.
  if (!IsFinalOrderStatus(order.OrderStatus)) return false;
  char text[21];
  // An EntrustNo in the request selects matching by exchange number. Without one, the request must
  // name the order by its reference.
  cancel.GetFieldValue(key::EntrustNo, text, sizeof text);
  if (text[0] != '\0') {
    if (std::strcmp(FieldText(order.OrderSysID).text, text) != 0) return false;
    // A number that names no exchange (none given, or the 96 of an exchange
    // not yet known) leaves the order's exchange open, as the vendor does.
    const char* exchange = Convert::ExchangeIdFromNum(cancel.GetFieldInt(key::ExchangeNum));
    return exchange[0] == '\0' || yg::SameNoCase(FieldText(order.ExchangeID).text, exchange);
  }
  char orderId[13];
  cancel.GetFieldValue(key::OrderID, orderId, sizeof orderId);
  // A missing reference, or a different one, means the push does not belong to this cancel.
  if (orderId[0] == '\0' || std::strcmp(FieldText(order.OrderRef).text, orderId) != 0) return false;
  // A reference without front and session names this login's order.
  cancel.GetFieldValue(key::FrontID, text, sizeof text);
  // The field's text is read first to tell an absent FrontID from a given one. Only a given one is
  // read as an int; an absent one takes the login's front, and SessionID follows the same rule.
  const int front = text[0] != '\0' ? cancel.GetFieldInt(key::FrontID) : login.FrontID;
  cancel.GetFieldValue(key::SessionID, text, sizeof text);
  const int session = text[0] != '\0' ? cancel.GetFieldInt(key::SessionID) : login.SessionID;
  return order.FrontID == front && order.SessionID == session;
}

bool IsFinalOrderStatus(char status) noexcept {
  return status == ks::KS_OST_AllTraded || status == ks::KS_OST_PartTradedNotQueueing ||
         status == ks::KS_OST_NoTradeNotQueueing || status == ks::KS_OST_Canceled;
}

void AnswerOrderPush(gw::CSendPackage* reply, int funcNo, const ks::CThostFtdcOrderField& order, gw::CPackage& req) {
  // A single order either fails the call, naming the instrument and the status message when the
  // status is '5', or answers one row with the session-local number.
  if (funcNo == kFuncOrder) {
    if (order.OrderStatus == '5') {
      SetErrorF(reply, "合约代码%s下单失败,失败原因:%s", FieldText(order.InstrumentID).text,
                FieldText(order.StatusMsg).text);
      return;
    }
    reply->NewRecord();
    SetLocalNumber(reply, order.SessionID, order.OrderLocalID);
    reply->AddRecord();
    return;
  }
  if (IsBatch(funcNo)) {
    if (order.OrderStatus == '5') {
      // In a batch, a status of '5' goes into a row for this member's SNO rather than into the
      // header.
      AddFailureRow(reply, req.GetFieldInt(key::SNO), FieldText(order.StatusMsg).text);
      return;
    }
    reply->NewRecord();
    SetInt(reply, key::SNO, req.GetFieldInt(key::SNO));
    reply->AddRecord();
    return;
  }
  // A cancel: its order ended otherwise (filled, refused) before the cancel
  // took effect.
  if (order.OrderStatus != ks::KS_OST_Canceled || order.OrderSubmitStatus == ks::KS_OSS_InsertRejected) {
    // The message is set when the order is not canceled, and also when it is canceled but its
    // insert was rejected.
    SetErrorF(reply, "柜台返回错误信息:%s", FieldText(order.StatusMsg).text);
  }
}

// ---- lists ------------------------------------------------------------------

void AddOrderRow(const BuildContext& c, gw::CPackage* p, int funcNo, const ks::CThostFtdcOrderField& o) {
  if (o.InstrumentID[0] == '\0') return;
  // The working-orders list leaves out statuses '0' and '5'; every other list keeps all orders
  // that have an instrument.
  if (funcNo == kFuncOrdersWorking && (o.OrderStatus == '0' || o.OrderStatus == '5')) return;
  // The block looks the instrument up by code. An unknown code still builds the row, with empty
  // records.
  const InstrumentBlock b(c, p, o.InstrumentID);
  const char hedge = o.CombHedgeFlag[0];
  // One scratch buffer serves every name conversion; each SetName reads it before the next
  // conversion overwrites it.
  char name[64];
  p->NewRecord();
  SetInt(p, key::SessionID, o.SessionID);
  SetInt(p, key::FrontID, o.FrontID);
  SetText(p, key::OrderID, o.OrderRef);
  SetText(p, "FundDate", o.InsertDate);
  SetText(p, key::EntrustNo, o.OrderSysID);
  SetLocalNumber(p, o.SessionID, o.OrderLocalID);
  b.Head();
  b.Money();
  SetInt(p, key::OCType, Convert::OCTypeFromOffsetFlag(o.CombOffsetFlag[0]));
  SetName(p, "OCTypeN", Convert::OffsetName(o.CombOffsetFlag[0], name, sizeof name));
  b.Price(key::EntrustPrice, o.LimitPrice);
  SetInt(p, key::BSType, Convert::BSTypeFromDirection(o.Direction));
  SetName(p, "BSName", Convert::DirectionName(o.Direction, name, sizeof name));
  // The original volume is passed as the covered amount, which is written only for covered rows.
  b.HedgeOrCovered(hedge, o.VolumeTotalOriginal);
  // The submit status and then the order status fold into one state, which SetState writes as the
  // row's state keys.
  yg::OrderState state;
  yg::ApplySubmitStatus(o.OrderSubmitStatus, state);
  yg::ApplyOrderStatus(o.OrderStatus, state);
  yg::SetState(p, state);
  SetText(p, "EntrustDate", o.InsertDate);
  SetText(p, "EntrustTime", o.InsertTime);
  SetText(p, "FormatDate", o.InsertDate);
  SetText(p, "FormatTime", o.InsertTime);
  SetText(p, "ReportTime", o.ActiveTime);
  SetInt(p, "Unit", b.I().VolumeMultiple);
  SetInt(p, "BargAmount", o.VolumeTraded);
  SetInt(p, key::EntrustAmount, o.VolumeTotalOriginal);
  yg::SetForceCloseReason(p, o.ForceCloseReason);
  SetEscaped(p, "ErrMsg", o.StatusMsg);
  b.Price("SpringPrice", o.StopPrice);
  yg::SetTimeCondition(p, o.TimeCondition, o.VolumeCondition);
  yg::SetVolumeCondition(p, o.VolumeCondition);
  SetText(p, "ValidDate", o.GTDDate);
  // Status '5' reports VolumeTotal as it stands. Otherwise the value is the original volume less
  // the remaining and traded volumes, worked in 64 bits: 10 sent, 7 remaining and 3 traded give 0.
  const long long left = o.OrderStatus == '5'
                             ? static_cast<long long>(o.VolumeTotal)
                             : static_cast<long long>(o.VolumeTotalOriginal) - o.VolumeTotal - o.VolumeTraded;
  SetInt64(p, "DisEntrustAmount", left);
  // t is computed once, so the number and its name come from the same value.
  const int t = MarketOrderTypeOf(c.AccAtt, o.OrderPriceType, o.TimeCondition, o.VolumeCondition);
  SetInt(p, key::MarketOrderType, t);
  SetName(p, "MarketOrderName", OrderTypeName(c.AccAtt, t, name, sizeof name));
  // Passing true adds the underlying's StockCode under the contract keys.
  b.UnderlyingBlock(o.InvestorID, true);
  SetInt(p, "FunctionID", funcNo);
  p->AddRecord();
}

void AddExecOrderRow(const BuildContext& c, gw::CPackage* p, const ks::CThostFtdcExecOrderField& e,
                     bool withEntrustNo) {
  if (e.InstrumentID[0] == '\0') return;
  const InstrumentBlock b(c, p, e.InstrumentID);
  char name[64];
  p->NewRecord();
  SetInt(p, key::SessionID, e.SessionID);
  SetInt(p, key::FrontID, e.FrontID);
  SetText(p, key::OrderID, e.ExecOrderRef);
  SetText(p, "FundDate", e.InsertDate);
  // The exercise list's entry number is the sequence number, written only when the caller asks for
  // it.
  if (withEntrustNo) SetInt(p, key::EntrustNo, e.SequenceNo);
  SetText(p, "OrderSysID", e.ExecOrderSysID);
  b.Head();
  b.Money();
  SetInt(p, key::OCType, Convert::OCTypeFromOffsetFlag(e.OffsetFlag));
  SetName(p, "OCTypeN", Convert::OffsetName(e.OffsetFlag, name, sizeof name));
  SetInt(p, key::BSType, Convert::BSTypeFromPosiDirection(e.PosiDirection));
  SetName(p, "BSName", Convert::PosiDirectionName(e.PosiDirection, name, sizeof name));
  // Exercise rows always take the hedge keys, never the covered ones, unlike order and trade rows.
  SetInt(p, key::HedgeType, Convert::HedgeTypeFromHedgeFlag(e.HedgeFlag));
  SetName(p, "HedgeName", Convert::HedgeName(e.HedgeFlag, name, sizeof name));
  yg::OrderState state;
  yg::ApplySubmitStatus(e.OrderSubmitStatus, state);
  // ExecResult takes the place that OrderStatus has in order rows.
  yg::ApplyExecResult(e.ExecResult, nullptr, state);
  yg::SetState(p, state);
  SetText(p, "EntrustDate", e.InsertDate);
  SetText(p, "EntrustTime", e.InsertTime);
  SetInt(p, "Unit", b.I().VolumeMultiple);
  // Volume fills both the traded and the entrusted amount.
  SetInt(p, "BargAmount", e.Volume);
  SetInt(p, key::EntrustAmount, e.Volume);
  SetEscaped(p, "ErrMsg", e.StatusMsg);
  SetText(p, "ValidDate", e.InsertDate);
  b.UnderlyingBlock(e.InvestorID, true);
  p->AddRecord();
}

void AddTradeRow(const BuildContext& c, gw::CPackage* p, const ks::CThostFtdcTradeField& t) {
  if (t.InstrumentID[0] == '\0') return;
  const InstrumentBlock b(c, p, t.InstrumentID);
  char name[64];
  p->NewRecord();
  SetText(p, "BargDate", t.TradeDate);
  SetText(p, "BargTime", t.TradeTime);
  SetText(p, "FormatDate", t.TradeDate);
  SetText(p, "FormatTime", t.TradeTime);
  SetInt(p, "SerialNo", t.SequenceNo);
  SetText(p, key::EntrustNo, t.OrderSysID);
  b.Head();
  SetInt(p, key::OCType, Convert::OCTypeFromOffsetFlag(t.OffsetFlag));
  SetName(p, "OCTypeN", Convert::OffsetName(t.OffsetFlag, name, sizeof name));
  SetInt(p, key::BSType, Convert::BSTypeFromDirection(t.Direction));
  SetName(p, "BSName", Convert::DirectionName(t.Direction, name, sizeof name));
  b.HedgeOrCovered(t.HedgeFlag, t.Volume);
  b.Price("BargPrice", t.Price);
  SetInt(p, "Unit", b.I().VolumeMultiple);
  SetInt(p, "AmountPerHand", b.I().VolumeMultiple);
  SetInt(p, "BargAmount", t.Volume);
  // In double: multiple times volume overflows an int long before a trade is absurd.
  SetMoney(p, "BargMoney", static_cast<double>(b.I().VolumeMultiple) * t.Volume * t.Price);
  SetName(p, "BargTypeN", Convert::TradeTypeName(t.TradeType, name, sizeof name));
  SetText(p, "BargNo", t.TradeID);
  b.UnderlyingBlock(t.InvestorID, true);
  p->AddRecord();
}

long long FrozenCloseAmount(const BuildContext& c, const ks::CThostFtdcInvestorPositionField& r) {
  // A position of zero or less holds nothing back.
  if (r.Position <= 0) return 0;
  // side is the position's BSType. Orders of that same BSType are skipped below, so only orders of
  // the other side are counted.
  const int side = Convert::BSTypeFromPosiDirection(r.PosiDirection);
  long long sum = 0;
  for (const ks::CThostFtdcOrderField& o : c.Orders.Orders()) {
    // Only orders still working hold volume back: all traded, cancelled
    // and finished ones do not.
    const char s = o.OrderStatus;
    if (s == '0' || s == '2' || s == '4' || s == '5') continue;
    // Orders whose first offset flag is '0' are not counted.
    if (o.CombOffsetFlag[0] == '0') continue;
    if (!SameText(o.InvestorID, r.InvestorID)) continue;
    // The instrument match ignores case and is bounded by the position field's size.
    if (yg::CompareNoCase(o.InstrumentID, r.InstrumentID, sizeof r.InstrumentID) != 0) continue;
    if (Convert::BSTypeFromDirection(o.Direction) == side) continue;
    // The hedge flag must match too, so orders under another hedge flag leave this position alone.
    if (o.CombHedgeFlag[0] != r.HedgeFlag) continue;
    // Sums VolumeTotal of each matching order: two working orders with 3 and 2 left give 5.
    sum += o.VolumeTotal;
  }
  return sum;
}

void AddPositionRow(const BuildContext& c, gw::CPackage* p, int funcNo, const ks::CThostFtdcInvestorPositionField& r) {
  // The instrument is looked up before any filter, and a position whose instrument is not cached
  // yields no row.
  const InstrumentBlock b(c, p, r.InstrumentID);
  const ks::CThostFtdcInstrumentField& i = b.I();
  if (i.InstrumentID[0] == '\0') return;
  const bool option = Convert::IsOptionType(i.OptionsType);
  if (funcNo == kFuncOptHold) {
    // An ExpireDate on or after the login's trading day counts as live, compared as
    // case-insensitive text over the field's size.
    const bool live = yg::CompareNoCase(i.ExpireDate, c.Login.TradingDay, sizeof i.ExpireDate) >= 0;
    // The option-hold list keeps only live option positions of at least one lot with direction
    // '2'.
    if (!(option && live && r.Position >= 1 && r.PosiDirection == '2')) return;
  }
  if (funcNo == kFuncOptExecAssign &&
      !(r.PosiDirection == '2' && (r.StrikeFrozen != 0 || r.StrikeFrozenAmount != 0.0))) {
    return;
  }
  // held excludes the strike-frozen lots: a position of 10 with 2 frozen gives 8.
  const long long held = static_cast<long long>(r.Position) - r.StrikeFrozen;
  // 64 bits: the product of two ints overflows an int long before a
  // position is absurd.
  const long long units = static_cast<long long>(i.VolumeMultiple) * r.Position;
  char name[64];
  p->NewRecord();
  b.Head();
  if (option) {
    SetInt(p, "RightType", Convert::RightTypeFromOptionsType(i.OptionsType));
    SetName(p, "RightTypeN", Convert::OptionsTypeName(i.OptionsType, name, sizeof name));
  }
  SetInt(p, "Direction", Convert::IsShortPosition(r.PosiDirection));
  // RightSideName fills name once, and that same text goes to three keys. PosiDirectionName
  // overwrites it only afterwards, so the order of these calls matters.
  Convert::RightSideName(r.PosiDirection, name, sizeof name);
  SetName(p, "DirectionN", name);
  SetName(p, "ContractTypeName", name);
  SetName(p, "ContractTypeN", name);
  SetInt(p, key::BSType, Convert::BSTypeFromPosiDirection(r.PosiDirection));
  SetName(p, "BSName", Convert::PosiDirectionName(r.PosiDirection, name, sizeof name));
  b.HedgeOrCovered(r.HedgeFlag, r.Position);
  SetInt(p, "HoldProp", Convert::HoldPropFromPositionDate(r.PositionDate));
  SetName(p, "HoldPropN", Convert::PositionDateName(r.PositionDate, name, sizeof name));
  SetMoney(p, "InBalance", r.PositionCost);
  SetMoney(p, "Bail", r.UseMargin);
  SetInt(p, "BuyFrozen", r.LongFrozen);
  SetInt(p, "SellFrozen", r.ShortFrozen);
  SetInt(p, "HodeAmount", r.Position);
  SetInt(p, "Deposite", r.Position);
  // Available also subtracts working close orders: 8 held with 3 on working closes gives 5.
  SetInt64(p, "Available", held - FrozenCloseAmount(c, r));
  // The costs are averaged over units rather than lots. A multiple of 10 and a position of 3 set
  // OpenCost against 30 units.
  SetDecimal(p, "OpenPrice", yg::Average(r.OpenCost, units), 4);
  const double cost = yg::Average(r.PositionCost, units);
  SetDecimal(p, "HoldPrice", cost, 4);
  SetDecimal(p, "CostPrice", cost, 4);
  SetDecimal(p, "BuyCostVal", cost, 4);
  SetInt64(p, "HoldAmount", held);
  SetInt(p, key::HedgeType, Convert::HedgeTypeFromHedgeFlag(r.HedgeFlag));
  SetName(p, "HedgeName", Convert::HedgeName(r.HedgeFlag, name, sizeof name));
  SetMoney(p, "CloseProfit", r.CloseProfit);
  // The underlying's StockCode is written only for product class '2'.
  b.UnderlyingBlock(r.InvestorID, i.ProductClass == '2');
  SetInt(p, "PreDeposite", r.YdPosition);
  if (option) {
    SetName(p, "SideTypeN", Convert::PosiDirectionName(r.PosiDirection, name, sizeof name));
    SetText(p, "RightBeginDate", i.ExpireDate);
    SetText(p, "DeliveryBeginDate", i.StartDelivDate);
    SetText(p, "DeliveryEndDate", i.EndDelivDate);
    // The strike's decimals follow the strike price itself, not the price tick the block was built
    // with.
    const int d = yg::CountDecimals(i.StrikePrice);
    SetDecimal(p, "StockPrice", i.StrikePrice, d);
    SetDecimal(p, "RightPrice", i.StrikePrice, d);
    // On option rows, EntrustAmount carries the strike-frozen lots.
    SetInt(p, key::EntrustAmount, r.StrikeFrozen);
  }
  p->AddRecord();
}

}  // namespace yz::ksft
