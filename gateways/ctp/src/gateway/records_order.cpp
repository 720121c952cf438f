// Reply records of orders, parked orders and their actions, trades and
// exercise orders, with the host's order states, time and volume
// conditions.
#include <cstdio>
#include <cstring>

#include <yz/gateway/common/order_state.h>

#include "../field_text.h"
#include "record_fields.h"
#include "yz/ctp/gateway.h"

namespace key = yz::gateway::key;
namespace rf = yz::ctp::records;
using yz::ctp::FieldText;
using yz::gateway::ApplyExecResult;
using yz::gateway::ApplyOrderStatus;
using yz::gateway::ApplySubmitStatus;
using yz::gateway::OrderState;
using yz::gateway::SetForceCloseReason;
using yz::gateway::SetState;
using yz::gateway::SetTimeCondition;
using yz::gateway::SetVolumeCondition;

namespace {

// Status of a parked order (action false) or a parked-order action.
OrderState ParkedState(char s, bool action) {
  // Status '1', '2' and '3' map to state codes 1, 2 and 9. The action flag picks between the
  // cancel wording and the order wording. Any other status gives code 0 with empty texts.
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

// The record carries the session, front and order reference that identify the order, plus
// BrokerOrderSeq as EntrustNo. FunctionID appears only when a pending request is known.
void CYZCTP::BuildOrderRecord(yz::pack::gw::CPackage* pack, const PendingRequest* record,
                              const CThostFtdcOrderField& o) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(o.InstrumentID, sizeof o.InstrumentID),
                               instruments_);
  char name[64];
  pack->NewRecord();
  rf::SetInt(pack, key::SessionID, o.SessionID);
  rf::SetInt(pack, key::FrontID, o.FrontID);
  rf::SetText(pack, key::OrderID, o.OrderRef);
  rf::SetText(pack, "FundDate", o.InsertDate);
  rf::SetInt(pack, key::EntrustNo, o.BrokerOrderSeq);
  rf::SetText(pack, "OrderSysID", o.OrderSysID);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  f.MoneyName();
  // Only the first leg of the combined offset flag is reported.
  rf::SetInt(pack, key::OCType, OCTypeFromOffsetFlag(o.CombOffsetFlag[0]));
  rf::SetName(pack, "OCTypeN", OffsetName(o.CombOffsetFlag[0], name, sizeof name));
  f.Price(key::EntrustPrice, o.LimitPrice);
  rf::SetInt(pack, key::BSType, BSTypeFromDirection(o.Direction));
  rf::SetName(pack, "BSName", DirectionName(o.Direction, name, sizeof name));
  OrderState state;
  // Submit status and then order status are applied to one OrderState, which is written once. The
  // order of the two calls decides which status has the last word.
  ApplySubmitStatus(o.OrderSubmitStatus, state);
  ApplyOrderStatus(o.OrderStatus, state);
  SetState(pack, state);
  rf::SetText(pack, "EntrustDate", o.InsertDate);
  rf::SetText(pack, "EntrustTime", o.InsertTime);
  rf::SetText(pack, "FormatDate", o.InsertDate);
  rf::SetText(pack, "FormatTime", o.InsertTime);
  rf::SetText(pack, "ReportTime", o.ActiveTime);
  rf::SetInt(pack, "Unit", f.Instrument().VolumeMultiple);
  rf::SetInt(pack, "BargAmount", o.VolumeTraded);
  rf::SetInt(pack, key::EntrustAmount, o.VolumeTotalOriginal);
  SetForceCloseReason(pack, o.ForceCloseReason);
  rf::SetEscaped(pack, "ErrMsg", o.StatusMsg);
  f.Price("SpringPrice", o.StopPrice);
  SetTimeCondition(pack, o.TimeCondition, o.VolumeCondition);
  rf::SetText(pack, "ValidDate", o.GTDDate);
  SetVolumeCondition(pack, o.VolumeCondition);
  // 64 bits: the volumes come from outside and their difference may leave an int.
  const std::int64_t rest =
      o.OrderStatus == '5' ? o.VolumeTotal
                           : static_cast<std::int64_t>(o.VolumeTotalOriginal) - o.VolumeTotal - o.VolumeTraded;
  rf::SetInt64(pack, "DisEntrustAmount", rest);
  // The market order type depends on the account attribute as well as on price type, time and
  // volume conditions. Its name is then looked up from that type, not from the raw price type.
  const int mt = MarketOrderTypeFromPriceType(acc_att_value_, o.OrderPriceType, o.TimeCondition, o.VolumeCondition);
  rf::SetInt(pack, key::MarketOrderType, mt);
  rf::SetName(pack, "MarketOrderName", PriceTypeName(acc_att_value_, mt, name, sizeof name));
  f.Underlying();
  f.OptAccount(o.InvestorID);
  if (record != nullptr) rf::SetInt(pack, "FunctionID", record->FuncNo);
  pack->AddRecord();
}

// A parked order has no exchange number yet, so its ParkedOrderID goes under both PreEntrustNo and
// EntrustNo, and FundDate comes from GTDDate.
void CYZCTP::BuildParkedOrderRecord(yz::pack::gw::CPackage* pack, const CThostFtdcParkedOrderField& q) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(q.InstrumentID, sizeof q.InstrumentID),
                               instruments_);
  char name[64];
  pack->NewRecord();
  rf::SetText(pack, "PreEntrustNo", q.ParkedOrderID);
  rf::SetText(pack, "FundDate", q.GTDDate);
  rf::SetText(pack, key::EntrustNo, q.ParkedOrderID);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  f.MoneyName();
  rf::SetInt(pack, key::OCType, OCTypeFromOffsetFlag(q.CombOffsetFlag[0]));
  rf::SetName(pack, "OCTypeN", OffsetName(q.CombOffsetFlag[0], name, sizeof name));
  f.Price(key::EntrustPrice, q.LimitPrice);
  rf::SetInt(pack, key::BSType, BSTypeFromDirection(q.Direction));
  rf::SetName(pack, "BSName", DirectionName(q.Direction, name, sizeof name));
  rf::SetInt(pack, key::HedgeType, HedgeTypeFromHedgeFlag(q.CombHedgeFlag[0]));
  rf::SetName(pack, "HedgeName", HedgeName(q.CombHedgeFlag[0], name, sizeof name));
  SetState(pack, ParkedState(q.Status, false));
  rf::SetName(pack, "EntrustTime", "");
  rf::SetInt(pack, "Unit", f.Instrument().VolumeMultiple);
  rf::SetInt(pack, key::EntrustAmount, q.VolumeTotalOriginal);
  SetForceCloseReason(pack, q.ForceCloseReason);
  rf::SetEscaped(pack, "ErrMsg", q.ErrorMsg);
  f.Price("SpringPrice", q.StopPrice);
  SetTimeCondition(pack, q.TimeCondition, q.VolumeCondition);
  rf::SetText(pack, "ValidDate", q.GTDDate);
  SetVolumeCondition(pack, q.VolumeCondition);
  const int mt = MarketOrderTypeFromPriceType(acc_att_value_, q.OrderPriceType, q.TimeCondition, q.VolumeCondition);
  rf::SetInt(pack, key::MarketOrderType, mt);
  rf::SetName(pack, "MarketOrderName", PriceTypeName(acc_att_value_, mt, name, sizeof name));
  f.Underlying();
  f.OptAccount(q.InvestorID);
  pack->AddRecord();
}

// A parked action carries no date, so FundDate and ValidDate both take the trading day from the
// login answer.
void CYZCTP::BuildParkedActionRecord(yz::pack::gw::CPackage* pack, const CThostFtdcParkedOrderActionField& a) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(a.InstrumentID, sizeof a.InstrumentID),
                               instruments_);
  pack->NewRecord();
  rf::SetText(pack, "PreEntrustNo", a.ParkedOrderActionID);
  rf::SetInt(pack, key::SessionID, a.SessionID);
  rf::SetInt(pack, key::FrontID, a.FrontID);
  rf::SetText(pack, key::OrderID, a.OrderRef);
  rf::SetText(pack, "FundDate", login_answer_.TradingDay);
  rf::SetText(pack, key::EntrustNo, a.ParkedOrderActionID);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  f.MoneyName();
  SetState(pack, ParkedState(a.Status, true));
  rf::SetName(pack, "EntrustTime", "");
  rf::SetInt(pack, "Unit", f.Instrument().VolumeMultiple);
  rf::SetEscaped(pack, "ErrMsg", a.ErrorMsg);
  rf::SetText(pack, "ValidDate", login_answer_.TradingDay);
  f.Underlying();
  f.OptAccount(a.InvestorID);
  pack->AddRecord();
}

void CYZCTP::BuildRemovedParkedRecord(yz::pack::gw::CPackage* pack, const CThostFtdcRemoveParkedOrderField& r,
                                      yz::ctp::RecvPack* request) {
  // The host's FundDate as it sent it, up to 8191 characters.
  char fundDate[8192] = {};
  if (request != nullptr) request->GetFieldValue("FundDate", fundDate, sizeof fundDate);
  pack->NewRecord();
  rf::SetText(pack, "PreEntrustNo", r.ParkedOrderID);
  rf::SetName(pack, "FundDate", fundDate);
  rf::SetText(pack, key::EntrustNo, r.ParkedOrderID);
  pack->AddRecord();
}

// A removed action reply carries only its ID, written under both number keys.
void CYZCTP::BuildRemovedActionRecord(yz::pack::gw::CPackage* pack,
                                      const CThostFtdcRemoveParkedOrderActionField& r) {
  pack->NewRecord();
  rf::SetText(pack, "PreEntrustNo", r.ParkedOrderActionID);
  rf::SetText(pack, key::EntrustNo, r.ParkedOrderActionID);
  pack->AddRecord();
}

void CYZCTP::BuildTradeRecord(yz::pack::gw::CPackage* pack, const CThostFtdcTradeField& t) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(t.InstrumentID, sizeof t.InstrumentID),
                               instruments_);
  // The multiple is read once and used for Unit, AmountPerHand and the money below.
  const int unit = f.Instrument().VolumeMultiple;
  char name[128];
  pack->NewRecord();
  rf::SetText(pack, "BargDate", t.TradeDate);
  rf::SetText(pack, "BargTime", t.TradeTime);
  rf::SetText(pack, "FormatDate", t.TradeDate);
  rf::SetText(pack, "FormatTime", t.TradeTime);
  rf::SetInt(pack, "SerialNo", t.SequenceNo);
  rf::SetInt(pack, key::EntrustNo, t.BrokerOrderSeq);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  rf::SetInt(pack, key::OCType, OCTypeFromOffsetFlag(t.OffsetFlag));
  rf::SetName(pack, "OCTypeN", OffsetName(t.OffsetFlag, name, sizeof name));
  rf::SetInt(pack, key::BSType, BSTypeFromDirection(t.Direction));
  rf::SetName(pack, "BSName", DirectionName(t.Direction, name, sizeof name));
  rf::SetInt(pack, key::HedgeType, HedgeTypeFromHedgeFlag(t.HedgeFlag));
  rf::SetName(pack, "HedgeName", HedgeName(t.HedgeFlag, name, sizeof name));
  f.Price("BargPrice", t.Price);
  rf::SetInt(pack, "Unit", unit);
  rf::SetInt(pack, "AmountPerHand", unit);
  rf::SetInt(pack, "BargAmount", t.Volume);
  // The units in 64 bits: VolumeMultiple x Volume overflows an int.
  rf::SetMoney(pack, "BargMoney", static_cast<double>(static_cast<std::int64_t>(unit) * t.Volume) * t.Price);
  // Cleared because BargTypeName's result pointer is written directly, and the buffer still holds
  // HedgeName's text.
  name[0] = '\0';
  rf::SetName(pack, "BargTypeN", BargTypeName(t.TradeType, name, sizeof name));
  rf::SetText(pack, "BargNo", t.TradeID);
  f.Underlying();
  f.OptAccount(t.InvestorID);
  pack->AddRecord();
}

// An exercise order's side comes from PosiDirection, not Direction. Its state takes the submit
// status, then the exec result together with the status text. Volume serves as both BargAmount and
// EntrustAmount, and ValidDate is the insert date.
void CYZCTP::BuildExecOrderRecord(yz::pack::gw::CPackage* pack, const CThostFtdcExecOrderField& g) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(g.InstrumentID, sizeof g.InstrumentID),
                               instruments_);
  char name[64];
  pack->NewRecord();
  rf::SetInt(pack, key::SessionID, g.SessionID);
  rf::SetInt(pack, key::FrontID, g.FrontID);
  rf::SetText(pack, key::OrderID, g.ExecOrderRef);
  rf::SetText(pack, "FundDate", g.InsertDate);
  rf::SetInt(pack, key::EntrustNo, g.BrokerExecOrderSeq);
  rf::SetText(pack, "OrderSysID", g.ExecOrderSysID);
  f.Exchange();
  f.StockType();
  f.Codes();
  f.MoneyType();
  f.MoneyName();
  rf::SetInt(pack, key::OCType, OCTypeFromOffsetFlag(g.OffsetFlag));
  rf::SetName(pack, "OCTypeN", OffsetName(g.OffsetFlag, name, sizeof name));
  rf::SetInt(pack, key::BSType, BSTypeFromPosiDirection(g.PosiDirection));
  rf::SetName(pack, "BSName", PosiDirectionName(g.PosiDirection, name, sizeof name));
  rf::SetInt(pack, key::HedgeType, HedgeTypeFromHedgeFlag(g.HedgeFlag));
  rf::SetName(pack, "HedgeName", HedgeName(g.HedgeFlag, name, sizeof name));
  const FieldText status(g.StatusMsg);
  OrderState state;
  ApplySubmitStatus(g.OrderSubmitStatus, state);
  ApplyExecResult(g.ExecResult, status.text, state);
  SetState(pack, state);
  rf::SetText(pack, "EntrustDate", g.InsertDate);
  rf::SetText(pack, "EntrustTime", g.InsertTime);
  rf::SetInt(pack, "Unit", f.Instrument().VolumeMultiple);
  rf::SetInt(pack, "BargAmount", g.Volume);
  rf::SetInt(pack, key::EntrustAmount, g.Volume);
  rf::SetEscaped(pack, "ErrMsg", g.StatusMsg);
  rf::SetText(pack, "ValidDate", g.InsertDate);
  f.Underlying();
  f.OptAccount(g.InvestorID);
  pack->AddRecord();
}
