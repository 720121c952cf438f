// The Kingstar stand-in's tables: requests, returns, code characters, loss
// reasons and send results, and the structure <-> frame conversions.
#include "trader_codes.h"

#include <climits>
#include <cstring>
#include <string>

#include "kingstar/trader_lists.h"
#include "yz/broker/tags.h"

namespace ksft {

namespace tag = yz::broker::tag;
using namespace KingstarAPI;
using yz::broker::LossReason;

namespace {

// A real as an int, held to the int's range (beyond it the conversion would
// be undefined).
int int_of_real(double v) {
  // Values past either end are clamped, and values in range truncate toward zero. For example, 3e9
  // gives INT_MAX and 12.9 gives 12.
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// ---- the broker's enumerations (sim/broker types.h) against the characters --

struct CharMap {
  // The broker's numeric value.
  std::int64_t broker;
  // The character the trader structures use.
  char ks;
};
// A broker value may have several characters (market price types): its
// first row gives the character sent back.
constexpr CharMap kDirection[] = {{0, KS_D_Buy}, {1, KS_D_Sell}};
constexpr CharMap kOffset[] = {
    {0, KS_OF_Open}, {1, KS_OF_Close}, {2, KS_OF_CloseToday}, {3, KS_OF_CloseYesterday}};
constexpr CharMap kHedge[] = {
    {0, KS_HF_Speculation}, {1, KS_HF_Arbitrage}, {2, KS_HF_Hedge}, {3, KS_HF_Covered}};
// Broker value 1 has four characters. to_ks(price_type, 1) gives KS_OPT_AnyPrice, and any of the
// four characters sent becomes 1.
constexpr CharMap kPriceType[] = {{0, KS_OPT_LimitPrice},
                                  {1, KS_OPT_AnyPrice},
                                  {1, KS_OPT_BestPrice},
                                  {1, KS_OPT_LastPrice},
                                  {1, KS_OPT_FiveLevelPrice}};
constexpr CharMap kTimeCondition[] = {{0, KS_TC_GFD}, {1, KS_TC_IOC}};
constexpr CharMap kVolumeCondition[] = {{0, KS_VC_AV}, {1, KS_VC_MV}, {2, KS_VC_CV}};
// Broker values 4, 5 and 6 all become KS_OST_Canceled.
constexpr CharMap kOrderStatus[] = {{0, KS_OST_Unknown},
                                    {1, KS_OST_NoTradeQueueing},
                                    {2, KS_OST_PartTradedQueueing},
                                    {3, KS_OST_AllTraded},
                                    {4, KS_OST_Canceled},
                                    {5, KS_OST_Canceled},
                                    {6, KS_OST_Canceled}};
constexpr CharMap kSubmitStatus[] = {{0, KS_OSS_InsertSubmitted},
                                     {1, KS_OSS_Accepted},
                                     {2, KS_OSS_InsertRejected},
                                     {3, KS_OSS_CancelRejected}};
constexpr CharMap kInstrumentClass[] = {
    {0, KS_PC_Futures}, {1, KS_PC_Options}, {2, KS_PC_Combination}, {3, KS_PC_Spot}};
// There is no row for 0, so any other value, such as 0 for a non-option, reads as '\0'.
constexpr CharMap kOptionType[] = {{1, KS_CP_CallOptions}, {2, KS_CP_PutOptions}};
constexpr CharMap kPositionSide[] = {{0, KS_PD_Long}, {1, KS_PD_Short}};
constexpr CharMap kExecResult[] = {
    {0, KS_OER_NoExec}, {1, KS_OER_Canceled}, {2, KS_OER_OK}, {3, KS_OER_NoPosition}};
constexpr CharMap kExecAction[] = {{0, KS_ACTP_Exec}, {1, KS_ACTP_Abandon}};
constexpr CharMap kTransferStatus[] = {{0, KS_AVAF_Valid}, {1, KS_AVAF_Invalid}};

// A code's rows with their count.
struct Table {
  const CharMap* rows;
  std::size_t n;
};
// Deduces the row count from the array.
template <std::size_t N>
constexpr Table table(const CharMap (&rows)[N]) {
  return {rows, N};
}
// A Code outside the switch gets an empty table, so to_ks returns '\0' and to_broker fails.
Table table_of(Code c) noexcept {
  switch (c) {
    case Code::direction: return table(kDirection);
    case Code::offset: return table(kOffset);
    case Code::hedge: return table(kHedge);
    case Code::price_type: return table(kPriceType);
    case Code::time_condition: return table(kTimeCondition);
    case Code::volume_condition: return table(kVolumeCondition);
    case Code::order_status: return table(kOrderStatus);
    case Code::submit_status: return table(kSubmitStatus);
    case Code::instrument_class: return table(kInstrumentClass);
    case Code::option_type: return table(kOptionType);
    case Code::position_side: return table(kPositionSide);
    case Code::exec_result: return table(kExecResult);
    case Code::exec_action: return table(kExecAction);
    case Code::transfer_status: return table(kTransferStatus);
  }
  return {nullptr, 0};
}

// The character of a frame's enumeration field.
char ks_of(Code c, const Frame& f, std::uint16_t t) { return to_ks(c, f.get_int(t)); }
// A request's character as the broker's value; the fallback for a
// character the table lacks (the broker then judges the request).
std::int64_t broker_of(Code c, char ks, std::int64_t fallback) {
  // The fallback stays when the character has no row. For example, an unknown direction character
  // is sent as -1.
  std::int64_t v = fallback;
  to_broker(c, ks, &v);
  return v;
}

// ---- requests -> frames ------------------------------------------------------

bool login_to(const void* p, Frame& f) {
  // OneTimePassword is not sent.
  const auto& r = *static_cast<const CThostFtdcReqUserLoginField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::user_id, r.UserID);
  add_text(f, tag::password, r.Password);
  add_text(f, tag::product_info, r.UserProductInfo);
  return true;
}

bool password_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcUserPasswordUpdateField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::user_id, r.UserID);
  add_text(f, tag::password, r.OldPassword);
  add_text(f, tag::new_password, r.NewPassword);
  return true;
}

// Only the first character of CombOffsetFlag and CombHedgeFlag is used. Unknown direction and
// offset characters go out as -1; the other enumerations fall back to 0, the value of each table's
// first row.
bool order_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcInputOrderField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  add_text(f, tag::instrument_id, r.InstrumentID);
  add_text(f, tag::exchange_id, r.ExchangeID);
  add_text(f, tag::order_ref, r.OrderRef);
  add_text(f, tag::user_id, r.UserID);
  f.add(tag::direction, broker_of(Code::direction, r.Direction, -1));
  f.add(tag::offset, broker_of(Code::offset, r.CombOffsetFlag[0], -1));
  f.add(tag::hedge, broker_of(Code::hedge, r.CombHedgeFlag[0], 0));
  f.add(tag::price_type, broker_of(Code::price_type, r.OrderPriceType, 0));
  f.add(tag::time_condition, broker_of(Code::time_condition, r.TimeCondition, 0));
  f.add(tag::volume_condition, broker_of(Code::volume_condition, r.VolumeCondition, 0));
  f.add_real(tag::price, r.LimitPrice);
  f.add(tag::volume, r.VolumeTotalOriginal);
  f.add(tag::min_fill_volume, r.MinVolume);
  return true;
}

bool action_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcInputOrderActionField*>(p);
  // The broker only deletes: any other action cannot be sent.
  if (r.ActionFlag != '\0' && r.ActionFlag != KS_AF_Delete) return false;
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  add_text(f, tag::instrument_id, r.InstrumentID);
  add_text(f, tag::exchange_id, r.ExchangeID);
  add_text(f, tag::order_sys_id, r.OrderSysID);
  add_text(f, tag::order_ref, r.OrderRef);
  add_text(f, tag::user_id, r.UserID);
  // Front and session are sent only when either one is nonzero. Otherwise the order is named by
  // its sys id and reference alone.
  if (r.FrontID != 0 || r.SessionID != 0) {
    f.add(tag::front_id, r.FrontID).add(tag::session_id, r.SessionID);
  }
  f.add(tag::action, 0);  // cancel
  return true;
}

bool max_volume_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQueryMaxOrderVolumeField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  add_text(f, tag::instrument_id, r.InstrumentID);
  add_text(f, tag::exchange_id, r.ExchangeID);
  // These fallbacks are the same ones order_to uses.
  f.add(tag::direction, broker_of(Code::direction, r.Direction, -1));
  f.add(tag::offset, broker_of(Code::offset, r.OffsetFlag, -1));
  f.add(tag::hedge, broker_of(Code::hedge, r.HedgeFlag, 0));
  return true;
}

bool exec_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcInputExecOrderField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  add_text(f, tag::instrument_id, r.InstrumentID);
  add_text(f, tag::exchange_id, r.ExchangeID);
  add_text(f, tag::order_ref, r.ExecOrderRef);
  add_text(f, tag::user_id, r.UserID);
  f.add(tag::volume, r.Volume);
  f.add(tag::hedge, broker_of(Code::hedge, r.HedgeFlag, 0));
  // An unknown action character is sent as 0, the value of KS_ACTP_Exec.
  f.add(tag::exec_action, broker_of(Code::exec_action, r.ActionType, 0));
  return true;
}

// The queries name broker and investor (and sometimes instrument, exchange).
template <class T>
bool investor_query_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const T*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  return true;
}
// T also needs InstrumentID and ExchangeID.
template <class T>
bool instrument_query_to(const void* p, Frame& f) {
  investor_query_to<T>(p, f);
  const auto& r = *static_cast<const T*>(p);
  add_text(f, tag::instrument_id, r.InstrumentID);
  add_text(f, tag::exchange_id, r.ExchangeID);
  return true;
}

bool funds_query_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryTradingAccountField*>(p);
  investor_query_to<CThostFtdcQryTradingAccountField>(p, f);
  add_text(f, tag::currency, r.CurrencyID);
  return true;
}

bool margin_query_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryInstrumentMarginRateField*>(p);
  investor_query_to<CThostFtdcQryInstrumentMarginRateField>(p, f);
  // No exchange is sent for margin queries.
  add_text(f, tag::instrument_id, r.InstrumentID);
  return true;
}

bool exchange_query_to(const void* p, Frame& f) {
  add_text(f, tag::exchange_id, static_cast<const CThostFtdcQryExchangeField*>(p)->ExchangeID);
  return true;
}

bool product_query_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryProductField*>(p);
  add_text(f, tag::product_id, r.ProductID);
  add_text(f, tag::exchange_id, r.ExchangeID);
  return true;
}

bool instrument_list_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryInstrumentField*>(p);
  add_text(f, tag::instrument_id, r.InstrumentID);
  add_text(f, tag::exchange_id, r.ExchangeID);
  return true;
}

bool settlement_query_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQrySettlementInfoField*>(p);
  investor_query_to<CThostFtdcQrySettlementInfoField>(p, f);
  add_text(f, tag::trading_day, r.TradingDay);
  return true;
}

bool broker_query_to(const void* p, Frame& f) {
  add_text(f, tag::broker_id, static_cast<const CThostFtdcQryNoticeField*>(p)->BrokerID);
  return true;
}

bool transfer_query_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryTransferSerialField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  // The structure's AccountID is sent under the investor tag.
  add_text(f, tag::investor_id, r.AccountID);
  add_text(f, tag::bank_id, r.BankID);
  return true;
}

bool bank_query_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryAccountregisterField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::bank_id, r.BankID);
  return true;
}

// Used by the local heartbeat row, which sends no fields.
bool nothing_to(const void*, Frame&) { return true; }

// ---- frames -> answer and return structures ----------------------------------

void login_from(const Frame& f, void* out) {
  // Converts the login answer that on_answer passes in records mode.
  auto& r = *static_cast<CThostFtdcRspUserLoginField*>(out);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::login_time, r.LoginTime);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::user_id, r.UserID);
  read_text(f, tag::system_name, r.SystemName);
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
  // The broker tells the highest reference used; the answer gives the next.
  const std::string highest = f.get_text(tag::max_order_ref);
  long long v = 0;
  for (char c : highest) {
    // Reading stops at the first non-digit, or once the value exceeds 1e11, which keeps the
    // multiply in range. For example, "41" gives "42", "12x3" gives "13", and empty text gives
    // "1".
    if (c < '0' || c > '9' || v > 100000000000LL) break;
    v = v * 10 + (c - '0');
  }
  set_text(r.MaxOrderRef, std::to_string(v + 1));
}

void max_volume_from(const Frame& f, void* out) {
  // Only MaxVolume is written. on_answer has already copied the masked request into the buffer
  // (echo mode), so the other fields come back as sent.
  static_cast<CThostFtdcQueryMaxOrderVolumeField*>(out)->MaxVolume = read_int(f, tag::max_volume);
}

// The order insert request's fields, as an order and its error return carry them.
void input_order_from(const Frame& f, CThostFtdcInputOrderField& r) {
  // Also used by order_from and by the order insert error return. The frame carries no contingent
  // condition or force close reason, so fixed values fill them. RequestID comes from the
  // order_request_id that send adds.
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::order_ref, r.OrderRef);
  read_text(f, tag::user_id, r.UserID);
  r.Direction = ks_of(Code::direction, f, tag::direction);
  r.CombOffsetFlag[0] = ks_of(Code::offset, f, tag::offset);
  r.CombHedgeFlag[0] = ks_of(Code::hedge, f, tag::hedge);
  r.OrderPriceType = ks_of(Code::price_type, f, tag::price_type);
  r.TimeCondition = ks_of(Code::time_condition, f, tag::time_condition);
  r.VolumeCondition = ks_of(Code::volume_condition, f, tag::volume_condition);
  r.LimitPrice = f.get_real(tag::price);
  r.VolumeTotalOriginal = read_int(f, tag::volume);
  r.MinVolume = read_int(f, tag::min_fill_volume);
  r.ContingentCondition = KS_CC_Immediately;
  r.ForceCloseReason = KS_FCC_NotForceClose;
  r.RequestID = read_int(f, tag::order_request_id);
}

// Adapts input_order_from to the ReturnMap signature.
void input_order_from_frame(const Frame& f, void* out) {
  input_order_from(f, *static_cast<CThostFtdcInputOrderField*>(out));
}

void action_from_frame(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcInputOrderActionField*>(out);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::order_sys_id, r.OrderSysID);
  read_text(f, tag::order_ref, r.OrderRef);
  read_text(f, tag::user_id, r.UserID);
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
  // Always delete, because action_to sends nothing else.
  r.ActionFlag = KS_AF_Delete;
  r.RequestID = read_int(f, tag::order_request_id);
}

void order_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcOrderField*>(out);
  // Request fields come first through input_order_from; the order's own fields follow.
  input_order_from(f, *static_cast<CThostFtdcInputOrderField*>(out));
  // The exchange's number names the order; the broker's is also its local one.
  read_text(f, tag::order_sys_id, r.OrderSysID);
  read_text(f, tag::order_sys_id, r.OrderLocalID);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::insert_date, r.InsertDate);
  read_text(f, tag::insert_time, r.InsertTime);
  // The update time is read from the insert time.
  read_text(f, tag::insert_time, r.UpdateTime);
  read_text(f, tag::status_msg, r.StatusMsg);
  r.OrderSubmitStatus = ks_of(Code::submit_status, f, tag::submit_status);
  r.OrderStatus = ks_of(Code::order_status, f, tag::order_status);
  r.VolumeTraded = read_int(f, tag::volume_traded);
  // VolumeTotal is the volume still left.
  r.VolumeTotal = read_int(f, tag::volume_left);
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
}

void trade_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcTradeField*>(out);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::order_ref, r.OrderRef);
  read_text(f, tag::user_id, r.UserID);
  read_text(f, tag::trade_id, r.TradeID);
  read_text(f, tag::order_sys_id, r.OrderSysID);
  read_text(f, tag::order_sys_id, r.OrderLocalID);
  // Both dates come from the trading day.
  read_text(f, tag::trading_day, r.TradeDate);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::trade_time, r.TradeTime);
  r.Direction = ks_of(Code::direction, f, tag::direction);
  r.OffsetFlag = ks_of(Code::offset, f, tag::offset);
  r.HedgeFlag = ks_of(Code::hedge, f, tag::hedge);
  r.Price = f.get_real(tag::price);
  r.Volume = read_int(f, tag::volume);
  r.TradeType = KS_TRDT_Common;
}

void position_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcInvestorPositionField*>(out);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::trading_day, r.TradingDay);
  r.PosiDirection = ks_of(Code::position_side, f, tag::direction);
  r.HedgeFlag = ks_of(Code::hedge, f, tag::hedge);
  // Every position is reported as today's.
  r.PositionDate = KS_PSD_Today;
  r.Position = read_int(f, tag::position);
  r.TodayPosition = read_int(f, tag::today_position);
  r.YdPosition = read_int(f, tag::yesterday_position);
  // Lots that close orders hold, on the position's own side.
  (r.PosiDirection == KS_PD_Short ? r.ShortFrozen : r.LongFrozen) = read_int(f, tag::frozen_volume);
  r.StrikeFrozen = read_int(f, tag::exec_frozen);
  r.UseMargin = f.get_real(tag::margin);
  r.OpenCost = f.get_real(tag::open_cost);
  r.PositionCost = f.get_real(tag::position_cost);
  r.PositionProfit = f.get_real(tag::position_profit);
  r.CloseProfit = f.get_real(tag::close_profit);
}

void funds_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcTradingAccountField*>(out);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::account_id, r.AccountID);
  read_text(f, tag::currency, r.CurrencyID);
  read_text(f, tag::trading_day, r.TradingDay);
  r.PreBalance = f.get_real(tag::pre_balance);
  r.Deposit = f.get_real(tag::deposit);
  r.Withdraw = f.get_real(tag::withdraw);
  r.CurrMargin = f.get_real(tag::curr_margin);
  r.FrozenMargin = f.get_real(tag::frozen_margin);
  r.FrozenCommission = f.get_real(tag::frozen_commission);
  r.FrozenCash = f.get_real(tag::frozen_cash);
  r.Commission = f.get_real(tag::commission);
  r.CloseProfit = f.get_real(tag::close_profit);
  r.PositionProfit = f.get_real(tag::position_profit);
  r.CashIn = f.get_real(tag::cash_in);
  r.Balance = f.get_real(tag::balance);
  // FundBalance repeats Balance.
  r.FundBalance = r.Balance;
  r.Available = f.get_real(tag::available);
  r.WithdrawQuota = f.get_real(tag::withdraw_quota);
}

void investor_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcInvestorField*>(out);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_name, r.InvestorName);
  read_text(f, tag::identity, r.IdentifiedCardNo);
  r.IsActive = 1;
}

void margin_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcInstrumentMarginRateField*>(out);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  r.HedgeFlag = KS_HF_Speculation;
  // Only the by-money ratios are set, both sides with the same value, and the hedge flag is fixed
  // to speculation.
  r.LongMarginRatioByMoney = r.ShortMarginRatioByMoney = f.get_real(tag::margin_ratio);
}

void exchange_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcExchangeField*>(out);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::exchange_name, r.ExchangeName);
}

void product_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcProductField*>(out);
  read_text(f, tag::product_id, r.ProductID);
  read_text(f, tag::product_name, r.ProductName);
  read_text(f, tag::exchange_id, r.ExchangeID);
  // The exchange's product id repeats the product id.
  read_text(f, tag::product_id, r.ExchangeProductID);
}

void instrument_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcInstrumentField*>(out);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::instrument_name, r.InstrumentName);
  // ExchangeInstID and ContractID repeat the instrument id.
  read_text(f, tag::instrument_id, r.ExchangeInstID);
  read_text(f, tag::product_id, r.ProductID);
  read_text(f, tag::expire_date, r.ExpireDate);
  read_text(f, tag::underlying, r.UnderlyingInstrID);
  read_text(f, tag::instrument_id, r.ContractID);
  r.ProductClass = ks_of(Code::instrument_class, f, tag::instrument_class);
  r.OptionsType = ks_of(Code::option_type, f, tag::option_type);
  // The multiplier arrives as a real and is clamped into int range.
  r.VolumeMultiple = int_of_real(f.get_real(tag::multiplier));
  r.PriceTick = f.get_real(tag::price_tick);
  // Limit and market orders share the same bounds.
  r.MaxLimitOrderVolume = r.MaxMarketOrderVolume = read_int(f, tag::max_volume);
  r.MinLimitOrderVolume = r.MinMarketOrderVolume = read_int(f, tag::min_volume);
  r.IsTrading = f.get_int(tag::instrument_state) == 2 ? 1 : 0;  // continuous trading
  r.LongMarginRatio = r.ShortMarginRatio = f.get_real(tag::margin_ratio);
  r.StrikePrice = f.get_real(tag::strike);
  r.UnderlyingMultiple = 1;
}

void settlement_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcSettlementInfoField*>(out);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::content, r.Content);
  r.SequenceNo = read_int(f, tag::sequence_no);
}

void notice_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcNoticeField*>(out);
  read_text(f, tag::content, r.Content);
  set_text(r.SequenceLabel, std::to_string(f.get_int(tag::sequence_no) % 10));
}

void exec_input_from(const Frame& f, CThostFtdcInputExecOrderField& r) {
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::order_ref, r.ExecOrderRef);
  read_text(f, tag::user_id, r.UserID);
  r.Volume = read_int(f, tag::volume);
  r.HedgeFlag = ks_of(Code::hedge, f, tag::hedge);
  r.ActionType = ks_of(Code::exec_action, f, tag::exec_action);
  // The frame has no offset or side for an exercise, so close and long are fixed.
  r.OffsetFlag = KS_OF_Close;
  r.PosiDirection = KS_PD_Long;
  r.RequestID = read_int(f, tag::order_request_id);
}

// Adapts exec_input_from to the ReturnMap signature.
void exec_input_from_frame(const Frame& f, void* out) {
  exec_input_from(f, *static_cast<CThostFtdcInputExecOrderField*>(out));
}

void exec_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcExecOrderField*>(out);
  // Request fields come first through exec_input_from; the exercise's own fields follow.
  exec_input_from(f, *static_cast<CThostFtdcInputExecOrderField*>(out));
  read_text(f, tag::exec_id, r.ExecOrderSysID);
  read_text(f, tag::exec_id, r.ExecOrderLocalID);
  read_text(f, tag::insert_time, r.InsertTime);
  read_text(f, tag::status_msg, r.StatusMsg);
  r.ExecResult = ks_of(Code::exec_result, f, tag::exec_status);
  // Every exercise record reads as accepted.
  r.OrderSubmitStatus = KS_OSS_Accepted;
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
  // The broker's exercise ids are "E<n>": n is the exercise's sequence.
  const std::string id = f.get_text(tag::exec_id);
  int seq = 0;
  for (char c : id) {
    // Digits are taken from anywhere in the id, and further digits are skipped once the value
    // reaches 1e8. For example, "E17" gives 17 and "E1x2" gives 12.
    if (c >= '0' && c <= '9' && seq < 100000000) seq = seq * 10 + (c - '0');
  }
  r.SequenceNo = r.BrokerExecOrderSeq = seq;
}

void transfer_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcTransferSerialField*>(out);
  // PlateSerial and FutureSerial share the frame's serial.
  r.PlateSerial = r.FutureSerial = read_int(f, tag::serial);
  read_text(f, tag::trading_day, r.TradeDate);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::trade_time, r.TradeTime);
  read_text(f, tag::bank_id, r.BankID);
  read_text(f, tag::bank_account, r.BankAccount);
  read_text(f, tag::bank_serial, r.BankSerial);
  read_text(f, tag::account_id, r.AccountID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::currency, r.CurrencyID);
  read_text(f, tag::error_msg, r.ErrorMsg);
  // A transfer out of the broker account is a negative amount.
  const double amount = f.get_real(tag::amount);
  // For example, amount 500 with transfer_kind 1 gives -500; any other kind keeps 500.
  r.TradeAmount = f.get_int(tag::transfer_kind) == 1 ? -amount : amount;
  r.AvailabilityFlag = ks_of(Code::transfer_status, f, tag::transfer_status);
  r.ErrorID = read_int(f, tag::error_id);
}

void bank_from(const Frame& f, void* out) {
  auto& r = *static_cast<CThostFtdcAccountregisterField*>(out);
  read_text(f, tag::trading_day, r.TradeDay);
  read_text(f, tag::bank_id, r.BankID);
  read_text(f, tag::bank_branch, r.BankBranchID);
  read_text(f, tag::bank_account, r.BankAccount);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::account_id, r.AccountID);
  read_text(f, tag::currency, r.CurrencyID);
  read_text(f, tag::bank_name, r.BankName);
  // Set to '1' for every record.
  r.OpenOrDestroy = '1';
}

// ---- the tables ----------------------------------------------------------------

using M = AnswerMode;
// Shortens the request sizes in kRequests below.
template <class T>
constexpr std::size_t sz = sizeof(T);

// Trader slot, broker kind, answer mode, answer slot, request size,
// conversions.
const RequestMap kRequests[] = {
    {11, Kind::login, M::records, 4, sz<CThostFtdcReqUserLoginField>, login_to, login_from},
    {14, Kind::user_password_update, M::echo, 7, sz<CThostFtdcUserPasswordUpdateField>,
     password_to, nullptr},
    {15, Kind::order_insert, M::returns_only, 8, sz<CThostFtdcInputOrderField>, order_to,
     nullptr},
    {18, Kind::order_action, M::returns_only, 11, sz<CThostFtdcInputOrderActionField>,
     action_to, nullptr},
    {19, Kind::query_max_volume, M::echo, 12, sz<CThostFtdcQueryMaxOrderVolumeField>,
     max_volume_to, max_volume_from},
    {23, Kind::exec_order_insert, M::returns_only, 16, sz<CThostFtdcInputExecOrderField>,
     exec_to, nullptr},
    {30, Kind::qry_order, M::records, 23, sz<CThostFtdcQryOrderField>,
     instrument_query_to<CThostFtdcQryOrderField>, order_from},
    {31, Kind::qry_trade, M::records, 24, sz<CThostFtdcQryTradeField>,
     instrument_query_to<CThostFtdcQryTradeField>, trade_from},
    {32, Kind::qry_position, M::records, 25, sz<CThostFtdcQryInvestorPositionField>,
     instrument_query_to<CThostFtdcQryInvestorPositionField>, position_from},
    {33, Kind::qry_funds, M::records, 26, sz<CThostFtdcQryTradingAccountField>, funds_query_to,
     funds_from},
    {34, Kind::qry_investor, M::records, 27, sz<CThostFtdcQryInvestorField>,
     investor_query_to<CThostFtdcQryInvestorField>, investor_from},
    {36, Kind::qry_margin_rate, M::records, 29, sz<CThostFtdcQryInstrumentMarginRateField>,
     margin_query_to, margin_from},
    {38, Kind::qry_exchange, M::records, 31, sz<CThostFtdcQryExchangeField>, exchange_query_to,
     exchange_from},
    {39, Kind::qry_product, M::records, 32, sz<CThostFtdcQryProductField>, product_query_to,
     product_from},
    {40, Kind::qry_instrument, M::records, 33, sz<CThostFtdcQryInstrumentField>,
     instrument_list_to, instrument_from},
    {42, Kind::qry_settlement, M::records, 35, sz<CThostFtdcQrySettlementInfoField>,
     settlement_query_to, settlement_from},
    {45, Kind::qry_notice, M::records, 38, sz<CThostFtdcQryNoticeField>, broker_query_to,
     notice_from},
    {58, Kind::heartbeat, M::local, 51, sz<CThostFtdcQryTradingParamsField>, nothing_to,
     nullptr},
    {60, Kind::qry_exec_order, M::records, 53, sz<CThostFtdcQryExecOrderField>,
     instrument_query_to<CThostFtdcQryExecOrderField>, exec_from},
    {67, Kind::qry_transfer_serial, M::records, 60, sz<CThostFtdcQryTransferSerialField>,
     transfer_query_to, transfer_from},
    {69, Kind::qry_bank_account, M::records, 83, sz<CThostFtdcQryAccountregisterField>,
     bank_query_to, bank_from},
};

// Return kind, receiver slot, conversion.
const ReturnMap kReturns[] = {
    {Kind::ret_order, 63, order_from},
    {Kind::ret_trade, 64, trade_from},
    {Kind::ret_order_insert_error, 65, input_order_from_frame},
    {Kind::ret_order_action_error, 66, action_from_frame},
    {Kind::ret_exec_order, 70, exec_from},
    {Kind::ret_exec_order_error, 71, exec_input_from_frame},
};

}  // namespace

// Returns the first row's character for the broker value, so a value with several characters gets
// the first one. Example: order status 5 gives KS_OST_Canceled. An unknown value gives '\0'.
char to_ks(Code code, std::int64_t broker) noexcept {
  const Table t = table_of(code);
  for (std::size_t i = 0; i < t.n; ++i) {
    if (t.rows[i].broker == broker) return t.rows[i].ks;
  }
  return '\0';
}

// Returns the first row with the character. On a miss it returns false and leaves *broker
// untouched, which broker_of relies on to keep its fallback.
bool to_broker(Code code, char ks, std::int64_t* broker) noexcept {
  const Table t = table_of(code);
  for (std::size_t i = 0; i < t.n; ++i) {
    if (t.rows[i].ks == ks) {
      *broker = t.rows[i].broker;
      return true;
    }
  }
  return false;
}

// A linear search of kRequests. A Req slot without a row gets null, so request() returns -1 for it
// without sending.
const RequestMap* request_map(int slot) noexcept {
  for (const RequestMap& r : kRequests) {
    if (r.slot == slot) return &r;
  }
  return nullptr;
}

// A return kind without a row gets null, and on_return drops it after noting it.
const ReturnMap* return_map(Kind kind) noexcept {
  for (const ReturnMap& r : kReturns) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

// RSP, ERR and RTN forms give the size of their structure. NONE, INT and INFO forms, and slots not
// in the list, give 0, which makes inject send 0 data bytes.
std::size_t callback_size(int slot) noexcept {
#define KSFT_SIZE_OF(s, form, name, T) KSFT_SIZE_##form(s, T)
#define KSFT_SIZE_NONE(s, T)
#define KSFT_SIZE_INT(s, T)
#define KSFT_SIZE_INFO(s, T)
#define KSFT_SIZE_RSP(s, T) case s: return sizeof(T);
#define KSFT_SIZE_ERR(s, T) case s: return sizeof(T);
#define KSFT_SIZE_RTN(s, T) case s: return sizeof(T);
  switch (slot) {
    KSFT_TRADER_CALLBACKS(KSFT_SIZE_OF)
    default: return 0;
  }
#undef KSFT_SIZE_OF
#undef KSFT_SIZE_NONE
#undef KSFT_SIZE_INT
#undef KSFT_SIZE_INFO
#undef KSFT_SIZE_RSP
#undef KSFT_SIZE_ERR
#undef KSFT_SIZE_RTN
}

// Slots 0..9 are the non-request calls that TraderApi records. Request slots take their names from
// the request list. Any other slot gives empty text.
const char* slot_name(int slot) noexcept {
  switch (slot) {
    case 0: return "Release";
    case 1: return "Init";
    case 2: return "Join";
    case 3: return "GetTradingDay";
    case 4: return "RegisterFront";
    case 5: return "RegisterNameServer";
    case 6: return "RegisterFensUserInfo";
    case 7: return "RegisterSpi";
    case 8: return "SubscribePrivateTopic";
    case 9: return "SubscribePublicTopic";
#define KSFT_NAME_OF(s, form, name, T) case s: return "Req" #name;
    KSFT_TRADER_REQUESTS(KSFT_NAME_OF)
#undef KSFT_NAME_OF
    default: return "";
  }
}

CThostFtdcRspInfoField error_info(const Frame& f) {
  // Zeroed first, so fields not set here read as 0 or empty.
  CThostFtdcRspInfoField info;
  std::memset(&info, 0, sizeof info);
  info.ErrorID = static_cast<int>(f.get_int(tag::error_id));
  set_text(info.ErrorMsg, f.get_text(tag::error_msg));
  return info;
}

// Each used character becomes '*', keeping the length and the terminator; for example, "abc"
// becomes "***". Only slots 11 and 14 are touched, and for them request must point at that slot's
// structure.
void mask_secrets(int slot, void* request) noexcept {
  auto mask = [](char* field, std::size_t n) {
    const std::size_t used = ::strnlen(field, n);
    std::memset(field, '*', used);
  };
  if (slot == 11) {
    auto* r = static_cast<CThostFtdcReqUserLoginField*>(request);
    mask(r->Password, sizeof r->Password);
    mask(r->OneTimePassword, sizeof r->OneTimePassword);
  } else if (slot == 14) {
    auto* r = static_cast<CThostFtdcUserPasswordUpdateField*>(request);
    mask(r->OldPassword, sizeof r->OldPassword);
    mask(r->NewPassword, sizeof r->NewPassword);
  }
}

// Three loss reasons share one code. A value outside the switch also gets that code.
int reason_code(LossReason reason) noexcept {
  switch (reason) {
    case LossReason::peer_closed:
    case LossReason::session_ended:
    case LossReason::refused: return 0x1001;
    case LossReason::write_error: return 0x1002;
    case LossReason::heartbeat_timeout: return 0x2001;
    case LossReason::heartbeat_write_error: return 0x2002;
    case LossReason::bad_frame: return 0x2003;
  }
  return 0x1001;
}

// Any client result other than the three named ones becomes -1.
int send_result(int sent) noexcept {
  switch (sent) {
    case yz::broker::kSendOk: return 0;
    case yz::broker::kSendTooManyInFlight: return -2;
    case yz::broker::kSendTooManyQueries: return -3;
    default: return -1;
  }
}

// Restart becomes 0, resume becomes 1, and every other type becomes 2.
std::int64_t flow_mode(int resume_type) noexcept {
  switch (resume_type) {
    case KS_TERT_RESTART: return 0;
    case KS_TERT_RESUME: return 1;
    default: return 2;
  }
}

}  // namespace ksft
