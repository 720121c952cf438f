// Reply records of orders, parked orders and their actions, trades and
// exercise orders, with the host's order states, time and volume
// conditions.
#include <cstdio>
#include <cstring>

#include <yz/gateway/common/order_state.h>

#include "record_fields.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace key = yz::gateway::key;
using yz::gateway::SetEscaped;
using yz::gateway::SetInt;
using yz::gateway::SetInt64;
using yz::gateway::SetMoney;
using yz::gateway::SetName;
using yz::gateway::SetText;
namespace rf = yz::ctp::records;
using yz::gateway::ApplyExecResult;
using yz::gateway::ApplyOrderStatus;
using yz::gateway::ApplySubmitStatus;
using yz::gateway::FieldText;
using yz::gateway::OrderState;
using yz::gateway::SetForceCloseReason;
using yz::gateway::SetState;
using yz::gateway::SetTimeCondition;
using yz::gateway::SetVolumeCondition;

namespace {

// Status of a parked order (action false) or a parked-order action.
OrderState ParkedState(char s, bool action) {
  // Maps the parked status characters '1', '2' and '3' to the state codes 1, 2 and 9. The action
  // flag changes only the long text. Any other character gives code 0 with empty texts, so an
  // unknown status still yields a state that SetState can write.
  switch (s) {
    case '1':
      return {1, action ? "预埋撤单，未发送" : "预埋单，未发送", nullptr, "未发送"};
    case '2':
      return {2, action ? "预埋撤单，已发送" : "预埋单，已发送", nullptr, "已发送"};
    case '3':
      return {9, action ? "预埋撤单，已删除" : "预埋单，已删除", nullptr, "已删除"};
    default:
      return {0, "", nullptr, ""};
  }
}

}  // namespace

// Fills one record between NewRecord and AddRecord. Pass a null record when the caller copies the
// result into an answer through CopyOrderRecord, which adds FunctionID to the copy. Pass a
// non-null record when FunctionID belongs in this pack itself.
void CYZCTP::BuildOrderRecord(yz::pack::gw::CPackage* pack, const PendingRequest* record,
                              const CThostFtdcOrderField& o) {
  // The instrument is looked up once by its id, bounded by the field's size. The f calls below
  // write the instrument-derived fields (exchange, codes, money, prices, underlying, account) into
  // the current record, so they must come after NewRecord.
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(o.InstrumentID, sizeof o.InstrumentID),
                               instruments_);
  // One scratch buffer serves every name lookup below. Each lookup refills it just before its
  // SetName.
  char name[64];
  pack->NewRecord();
  SetInt(pack, key::SessionID, o.SessionID);
  SetInt(pack, key::FrontID, o.FrontID);
  SetText(pack, key::OrderID, o.OrderRef);
  SetText(pack, "FundDate", o.InsertDate);
  SetInt(pack, key::EntrustNo, o.BrokerOrderSeq);
  SetText(pack, "OrderSysID", o.OrderSysID);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  f.MoneyName();
  // Only the first leg of the combined offset flag is mapped, so a combined order reports the
  // offset of its first leg.
  SetInt(pack, key::OCType, OCTypeFromOffsetFlag(o.CombOffsetFlag[0]));
  SetName(pack, "OCTypeN", OffsetName(o.CombOffsetFlag[0], name, sizeof name));
  f.Price(key::EntrustPrice, o.LimitPrice);
  SetInt(pack, key::BSType, BSTypeFromDirection(o.Direction));
  SetName(pack, "BSName", DirectionName(o.Direction, name, sizeof name));
  // The submit status is applied first and the order status second, so both shape the same state
  // before SetState writes it once.
  OrderState state;
  ApplySubmitStatus(o.OrderSubmitStatus, state);
  ApplyOrderStatus(o.OrderStatus, state);
  SetState(pack, state);
  SetText(pack, "EntrustDate", o.InsertDate);
  SetText(pack, "EntrustTime", o.InsertTime);
  SetText(pack, "FormatDate", o.InsertDate);
  SetText(pack, "FormatTime", o.InsertTime);
  SetText(pack, "ReportTime", o.ActiveTime);
  SetInt(pack, "Unit", f.Instrument().VolumeMultiple);
  SetInt(pack, "BargAmount", o.VolumeTraded);
  SetInt(pack, key::EntrustAmount, o.VolumeTotalOriginal);
  SetForceCloseReason(pack, o.ForceCloseReason);
  SetEscaped(pack, "ErrMsg", o.StatusMsg);
  f.Price("SpringPrice", o.StopPrice);
  SetTimeCondition(pack, o.TimeCondition, o.VolumeCondition);
  SetText(pack, "ValidDate", o.GTDDate);
  SetVolumeCondition(pack, o.VolumeCondition);
  // 64 bits: the volumes come from outside and their difference may leave an int.
  const std::int64_t rest =
      o.OrderStatus == '5' ? o.VolumeTotal
                           : static_cast<std::int64_t>(o.VolumeTotalOriginal) - o.VolumeTotal - o.VolumeTraded;
  // Example: an original volume of 10 with 3 traded and VolumeTotal 7 gives 10 - 7 - 3 = 0. With
  // status '5', the field takes VolumeTotal instead, which is 7 here.
  SetInt64(pack, "DisEntrustAmount", rest);
  // The market order type depends on the account attributes as well as on the price type and both
  // conditions. Its name is looked up from the mapped type, not from the raw price type.
  const int mt = MarketOrderTypeFromPriceType(acc_att_value_, o.OrderPriceType, o.TimeCondition, o.VolumeCondition);
  SetInt(pack, key::MarketOrderType, mt);
  SetName(pack, "MarketOrderName", PriceTypeName(acc_att_value_, mt, name, sizeof name));
  f.Underlying();
  f.OptAccount(o.InvestorID);
  // FunctionID stays absent from pushes built without a pending request.
  if (record != nullptr) SetInt(pack, "FunctionID", record->FuncNo);
  pack->AddRecord();
}

// Appends a copy of the last record of from to to, then sets FunctionID in that copy. This lets
// one built record serve both the push and the answer.
void CYZCTP::CopyOrderRecord(yz::pack::gw::CPackage* from, yz::pack::gw::CPackage* to,
                             const PendingRequest& record) {
  // Into a pack without fields this copies the field line and the record
  // whole; FunctionID then goes after them.
  if (from->CopyRecord(from->GetRecordCount() - 1, to) <= 0) return;
  // The new copy is the last row of to, whatever the pack held before. GotoRecord and UpdateRecord
  // bracket the change so the field lands in that row.
  const int row = to->GetRecordCount() - 1;
  to->GotoRecord(row);
  SetInt(to, "FunctionID", record.FuncNo);
  to->UpdateRecord(row);
}

// A parked order has no broker sequence or session here, so its ParkedOrderID fills both
// PreEntrustNo and EntrustNo. Its GTD date is written as both FundDate and ValidDate.
void CYZCTP::BuildParkedOrderRecord(yz::pack::gw::CPackage* pack, const CThostFtdcParkedOrderField& q) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(q.InstrumentID, sizeof q.InstrumentID),
                               instruments_);
  char name[64];
  pack->NewRecord();
  SetText(pack, "PreEntrustNo", q.ParkedOrderID);
  SetText(pack, "FundDate", q.GTDDate);
  SetText(pack, key::EntrustNo, q.ParkedOrderID);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  f.MoneyName();
  SetInt(pack, key::OCType, OCTypeFromOffsetFlag(q.CombOffsetFlag[0]));
  SetName(pack, "OCTypeN", OffsetName(q.CombOffsetFlag[0], name, sizeof name));
  f.Price(key::EntrustPrice, q.LimitPrice);
  SetInt(pack, key::BSType, BSTypeFromDirection(q.Direction));
  SetName(pack, "BSName", DirectionName(q.Direction, name, sizeof name));
  // Unlike the order record, the parked record carries a hedge type, taken from the first leg of
  // the combined hedge flag.
  SetInt(pack, key::HedgeType, HedgeTypeFromHedgeFlag(q.CombHedgeFlag[0]));
  SetName(pack, "HedgeName", HedgeName(q.CombHedgeFlag[0], name, sizeof name));
  SetState(pack, ParkedState(q.Status, false));
  // EntrustTime is present but always empty for parked orders.
  SetName(pack, "EntrustTime", "");
  SetInt(pack, "Unit", f.Instrument().VolumeMultiple);
  SetInt(pack, key::EntrustAmount, q.VolumeTotalOriginal);
  SetForceCloseReason(pack, q.ForceCloseReason);
  SetEscaped(pack, "ErrMsg", q.ErrorMsg);
  f.Price("SpringPrice", q.StopPrice);
  SetTimeCondition(pack, q.TimeCondition, q.VolumeCondition);
  SetText(pack, "ValidDate", q.GTDDate);
  SetVolumeCondition(pack, q.VolumeCondition);
  const int mt = MarketOrderTypeFromPriceType(acc_att_value_, q.OrderPriceType, q.TimeCondition, q.VolumeCondition);
  SetInt(pack, key::MarketOrderType, mt);
  SetName(pack, "MarketOrderName", PriceTypeName(acc_att_value_, mt, name, sizeof name));
  f.Underlying();
  f.OptAccount(q.InvestorID);
  pack->AddRecord();
}

// A parked cancel is written with the login's trading day as both FundDate and ValidDate. No
// price, volume, offset or direction fields are written for it.
void CYZCTP::BuildParkedActionRecord(yz::pack::gw::CPackage* pack, const CThostFtdcParkedOrderActionField& a) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(a.InstrumentID, sizeof a.InstrumentID),
                               instruments_);
  pack->NewRecord();
  SetText(pack, "PreEntrustNo", a.ParkedOrderActionID);
  SetInt(pack, key::SessionID, a.SessionID);
  SetInt(pack, key::FrontID, a.FrontID);
  SetText(pack, key::OrderID, a.OrderRef);
  SetText(pack, "FundDate", login_answer_.TradingDay);
  SetText(pack, key::EntrustNo, a.ParkedOrderActionID);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  f.MoneyName();
  // true selects the parked-cancel wording of the same codes.
  SetState(pack, ParkedState(a.Status, true));
  SetName(pack, "EntrustTime", "");
  SetInt(pack, "Unit", f.Instrument().VolumeMultiple);
  SetEscaped(pack, "ErrMsg", a.ErrorMsg);
  SetText(pack, "ValidDate", login_answer_.TradingDay);
  f.Underlying();
  f.OptAccount(a.InvestorID);
  pack->AddRecord();
}

// Echoes the FundDate the host sent in its request. With no request, the zeroed buffer yields an
// empty FundDate.
void CYZCTP::BuildRemovedParkedRecord(yz::pack::gw::CPackage* pack, const CThostFtdcRemoveParkedOrderField& r,
                                      yz::ctp::RecvPack* request) {
  // The host's FundDate as it sent it, up to 8191 characters.
  char fundDate[8192] = {};
  if (request != nullptr) request->GetFieldValue("FundDate", fundDate, sizeof fundDate);
  pack->NewRecord();
  SetText(pack, "PreEntrustNo", r.ParkedOrderID);
  SetName(pack, "FundDate", fundDate);
  SetText(pack, key::EntrustNo, r.ParkedOrderID);
  pack->AddRecord();
}

// The removal record carries only the action id, written under both names.
void CYZCTP::BuildRemovedActionRecord(yz::pack::gw::CPackage* pack,
                                      const CThostFtdcRemoveParkedOrderActionField& r) {
  pack->NewRecord();
  SetText(pack, "PreEntrustNo", r.ParkedOrderActionID);
  SetText(pack, key::EntrustNo, r.ParkedOrderActionID);
  pack->AddRecord();
}

// unit is read once and reused for Unit, AmountPerHand and BargMoney.
void CYZCTP::BuildTradeRecord(yz::pack::gw::CPackage* pack, const CThostFtdcTradeField& t) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(t.InstrumentID, sizeof t.InstrumentID),
                               instruments_);
  const int unit = f.Instrument().VolumeMultiple;
  char name[128];
  pack->NewRecord();
  SetText(pack, "BargDate", t.TradeDate);
  SetText(pack, "BargTime", t.TradeTime);
  SetText(pack, "FormatDate", t.TradeDate);
  SetText(pack, "FormatTime", t.TradeTime);
  SetInt(pack, "SerialNo", t.SequenceNo);
  SetInt(pack, key::EntrustNo, t.BrokerOrderSeq);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  SetInt(pack, key::OCType, OCTypeFromOffsetFlag(t.OffsetFlag));
  SetName(pack, "OCTypeN", OffsetName(t.OffsetFlag, name, sizeof name));
  SetInt(pack, key::BSType, BSTypeFromDirection(t.Direction));
  SetName(pack, "BSName", DirectionName(t.Direction, name, sizeof name));
  SetInt(pack, key::HedgeType, HedgeTypeFromHedgeFlag(t.HedgeFlag));
  SetName(pack, "HedgeName", HedgeName(t.HedgeFlag, name, sizeof name));
  f.Price("BargPrice", t.Price);
  SetInt(pack, "Unit", unit);
  SetInt(pack, "AmountPerHand", unit);
  // Example for BargMoney below: a multiplier of 300 and a volume of 10 give 3000 units, and at a
  // price of 4000.2 the money is 12000600.
  SetInt(pack, "BargAmount", t.Volume);
  // The units in 64 bits: VolumeMultiple x Volume overflows an int.
  SetMoney(pack, "BargMoney", static_cast<double>(static_cast<std::int64_t>(unit) * t.Volume) * t.Price);
  // The buffer still holds the hedge name written above. Emptying it means BargTypeName starts
  // from an empty buffer.
  name[0] = '\0';
  SetName(pack, "BargTypeN", BargTypeName(t.TradeType, name, sizeof name));
  SetText(pack, "BargNo", t.TradeID);
  f.Underlying();
  f.OptAccount(t.InvestorID);
  pack->AddRecord();
}

// Exercise orders have a position direction rather than a buy/sell direction, so BSType and BSName
// come from PosiDirection. The one volume fills both BargAmount and EntrustAmount, and the insert
// date also fills ValidDate.
void CYZCTP::BuildExecOrderRecord(yz::pack::gw::CPackage* pack, const CThostFtdcExecOrderField& g) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(g.InstrumentID, sizeof g.InstrumentID),
                               instruments_);
  char name[64];
  pack->NewRecord();
  SetInt(pack, key::SessionID, g.SessionID);
  SetInt(pack, key::FrontID, g.FrontID);
  SetText(pack, key::OrderID, g.ExecOrderRef);
  SetText(pack, "FundDate", g.InsertDate);
  SetInt(pack, key::EntrustNo, g.BrokerExecOrderSeq);
  SetText(pack, "OrderSysID", g.ExecOrderSysID);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  f.MoneyName();
  SetInt(pack, key::OCType, OCTypeFromOffsetFlag(g.OffsetFlag));
  SetName(pack, "OCTypeN", OffsetName(g.OffsetFlag, name, sizeof name));
  SetInt(pack, key::BSType, BSTypeFromPosiDirection(g.PosiDirection));
  SetName(pack, "BSName", PosiDirectionName(g.PosiDirection, name, sizeof name));
  SetInt(pack, key::HedgeType, HedgeTypeFromHedgeFlag(g.HedgeFlag));
  SetName(pack, "HedgeName", HedgeName(g.HedgeFlag, name, sizeof name));
  // The status text is taken out of the fixed field once. It is passed to ApplyExecResult together
  // with the execution result, after the submit status has been applied.
  const FieldText status(g.StatusMsg);
  OrderState state;
  ApplySubmitStatus(g.OrderSubmitStatus, state);
  ApplyExecResult(g.ExecResult, status.text, state);
  SetState(pack, state);
  SetText(pack, "EntrustDate", g.InsertDate);
  SetText(pack, "EntrustTime", g.InsertTime);
  SetInt(pack, "Unit", f.Instrument().VolumeMultiple);
  SetInt(pack, "BargAmount", g.Volume);
  SetInt(pack, key::EntrustAmount, g.Volume);
  SetEscaped(pack, "ErrMsg", g.StatusMsg);
  SetText(pack, "ValidDate", g.InsertDate);
  f.Underlying();
  f.OptAccount(g.InvestorID);
  pack->AddRecord();
}
