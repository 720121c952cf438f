/*
 * Holds the tables and converters that tie CTP's request and callback structures to the broker's
 * frames. Each request code has a row giving its frame kind, its answer mode and two converters:
 * one writes the request's fields into a frame, the other fills a zeroed callback structure from
 * an answer. In records mode the answer alone fills the structure; in echo mode the answer
 * overlays a copy of the request; in returns-only mode a success brings no answer callback. Return
 * kinds map to callback codes and converters in the same way, and broker error ids map to CTP ids,
 * texts and a routing flag. Every lookup is a linear scan over constant tables, and small
 * character tables translate the broker's enumerations in both directions, with the first matching
 * row winning.
 */
#include "trader_codes.h"

#include <cmath>
#include <cstdlib>

#include "ctp/test_control.h"
#include "ctp/trader_lists.h"
#include "yz/broker/tags.h"

namespace yzctp {

namespace tag = yz::broker::tag;
using yz::broker::LossReason;

namespace {

// A number out of a text id ("00000012" -> 12, "E3" -> 3).
int number_in(std::string_view s) {
  // Skips to the first digit, then reads digits up to the next non-digit: "A12B5" gives 12, and a
  // text with no digit gives 0.
  std::size_t i = 0;
  while (i < s.size() && (s[i] < '0' || s[i] > '9')) ++i;
  long long v = 0;
  // The loop also stops once the value reaches 100000000000, so any later digits are ignored.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000000000LL; ++i) v = v * 10 + (s[i] - '0');
  return static_cast<int>(v);
}

// ---- the broker's enumerations (sim/broker types.h) against CTP's codes ----

struct CharMap {
  // A broker enumeration value and the CTP character for it; a table may repeat either side, and
  // the lookups below resolve repeats by order.
  std::int64_t broker;
  char ctp;
};
template <std::size_t N>
char to_ctp(const CharMap (&table)[N], std::int64_t v, char fallback) {
  for (const CharMap& m : table) {
    if (m.broker == v) return m.ctp;
  }
  return fallback;
}
template <std::size_t N>
std::int64_t to_broker(const CharMap (&table)[N], char c, std::int64_t fallback) {
  for (const CharMap& m : table) {
    if (m.ctp == c) return m.broker;
  }
  return fallback;
}

constexpr CharMap kDirection[] = {{0, CTP_DIRECTION_BUY}, {1, CTP_DIRECTION_SELL}};
// Going back, broker offset 1 reads as close, the first row holding 1; a force close sent as 1
// never comes back as force close.
constexpr CharMap kOffset[] = {{0, CTP_OFFSET_OPEN},
                               {1, CTP_OFFSET_CLOSE},
                               {2, CTP_OFFSET_CLOSE_TODAY},
                               {3, CTP_OFFSET_CLOSE_YESTERDAY},
                               {1, CTP_OFFSET_FORCE_CLOSE}};
// limit 0, market 1: every price type but a limit price takes what is there.
constexpr CharMap kPriceType[] = {{0, CTP_PRICE_LIMIT},
                                  {1, CTP_PRICE_ANY},
                                  {1, CTP_PRICE_BEST},
                                  {1, CTP_PRICE_LAST},
                                  {1, CTP_PRICE_FIVE_LEVEL}};
// gfd 0, ioc 1: every other time condition rests for the day.
constexpr CharMap kTimeCondition[] = {{0, CTP_TIME_DAY}, {1, CTP_TIME_IOC}};
// Only the any, minimum and all volume conditions are known; any other character is sent as 0.
constexpr CharMap kVolumeCondition[] = {{0, CTP_VOLUME_ANY}, {1, CTP_VOLUME_MIN}, {2, CTP_VOLUME_ALL}};
// Order status: pending, queued, part_queued, filled, part_cancelled, cancelled, rejected.
constexpr CharMap kOrderStatus[] = {{0, CTP_STATUS_UNKNOWN},       {1, CTP_STATUS_QUEUED},
                                    {2, CTP_STATUS_PART_QUEUED},   {3, CTP_STATUS_ALL_TRADED},
                                    {4, CTP_STATUS_CANCELLED},     {5, CTP_STATUS_CANCELLED},
                                    {6, CTP_STATUS_CANCELLED}};
// Submit status: submitted, accepted, rejected, cancel_rejected.
constexpr CharMap kSubmitStatus[] = {{0, CTP_SUBMIT_INSERTED},
                                     {1, CTP_SUBMIT_ACCEPTED},
                                     {2, CTP_SUBMIT_INSERT_REJECTED},
                                     {3, CTP_SUBMIT_CANCEL_REJECTED}};
// Instrument states 0 to 4. instrument_from treats 4, closed, as not trading, and
// instrument_status_from falls back to closed for unknown states.
constexpr CharMap kInstrumentState[] = {{0, CTP_INSTRUMENT_BEFORE_TRADING},
                                        {1, CTP_INSTRUMENT_NO_TRADING},
                                        {2, CTP_INSTRUMENT_CONTINUOUS},
                                        {3, CTP_INSTRUMENT_AUCTION},
                                        {4, CTP_INSTRUMENT_CLOSED}};
// Used only from broker to CTP, with future as the fallback for unknown classes.
constexpr CharMap kInstrumentClass[] = {{0, CTP_CLASS_FUTURE},
                                        {1, CTP_CLASS_OPTION},
                                        {2, CTP_CLASS_COMBINATION},
                                        {3, CTP_CLASS_SPOT}};
// Broker 0, or any value other than 1 and 2, gives no option type; instrument_from reads that as a
// non-option.
constexpr CharMap kOptionType[] = {{1, CTP_OPTION_CALL}, {2, CTP_OPTION_PUT}};
// Parked order states; an unknown state reads as not sent.
constexpr CharMap kParkedStatus[] = {{0, CTP_PARKED_NOT_SENT}, {1, CTP_PARKED_SENT}, {2, CTP_PARKED_DELETED}};
// Exercise: pending, cancelled, executed, rejected.
constexpr CharMap kExecResult[] = {{0, CTP_EXEC_NONE},
                                   {1, CTP_EXEC_CANCELLED},
                                   {2, CTP_EXEC_OK},
                                   {3, CTP_EXEC_NO_POSITION}};
// Position rows carry the side as a direction: 0 long, 1 short.
constexpr CharMap kPositionSide[] = {{0, CTP_POSITION_LONG}, {1, CTP_POSITION_SHORT}};
// Transfer status: done, failed.
constexpr CharMap kTransferAvailability[] = {{0, CTP_TRANSFER_VALID}, {1, CTP_TRANSFER_UNCONFIRMED}};

// Our own trade codes of the transfers, by the broker's transfer kind.
const char* transfer_trade_code(std::int64_t kind) { return kind == 0 ? "202001" : "202002"; }

// ---- requests -> frames ----------------------------------------------------

void authenticate_to(const void* p, Frame& f) {
  // Every field is sent, even empty ones, and the auth code travels as plain text in the frame;
  // only the recorded copy is digested.
  const auto& r = *static_cast<const CThostFtdcAuthenticateField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::user_id, r.UserID);
  add_text(f, tag::product_info, r.UserProductInfo);
  add_text(f, tag::auth_code, r.AuthCode);
  add_text(f, tag::app_id, r.AppID);
}
void login_to(const void* p, Frame& f) {
  // Broker, user and password are always sent, the product only when it is set. The one-time
  // password and the other login fields are not sent.
  const auto& r = *static_cast<const CThostFtdcUserLoginField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::user_id, r.UserID);
  add_text(f, tag::password, r.Password);
  if (r.UserProductInfo[0]) add_text(f, tag::product_info, r.UserProductInfo);
}
void logout_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcUserLogoutField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::user_id, r.UserID);
}
void user_password_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcUserPasswordUpdateField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::user_id, r.UserID);
  // The old password travels under the plain password tag and the new one under its own tag.
  add_text(f, tag::password, r.OldPassword);
  add_text(f, tag::new_password, r.NewPassword);
}
void account_password_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcTradingAccountPasswordUpdateField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::account_id, r.AccountID);
  // As with the user password, the old one takes the password tag; the currency is sent only when
  // given.
  add_text(f, tag::password, r.OldPassword);
  add_text(f, tag::new_password, r.NewPassword);
  if (r.CurrencyID[0]) add_text(f, tag::currency, r.CurrencyID);
}

// The order fields an order and a parked order share.
template <typename T>
void order_fields_to(const T& r, Frame& f) {
  // Only the first offset character is sent, and no hedge flag. Characters missing from the tables
  // fall back to buy, open, market, day and any volume: an unknown price type is sent as 1, a
  // market order.
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  add_text(f, tag::instrument_id, r.InstrumentID);
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
  if (r.OrderRef[0]) add_text(f, tag::order_ref, r.OrderRef);
  add_text(f, tag::user_id, r.UserID);
  f.add(tag::direction, to_broker(kDirection, r.Direction, 0));
  f.add(tag::offset, to_broker(kOffset, r.CombOffsetFlag[0], 0));
  f.add(tag::price_type, to_broker(kPriceType, r.OrderPriceType, 1));
  f.add_real(tag::price, r.LimitPrice);
  f.add(tag::volume, static_cast<std::int64_t>(r.VolumeTotalOriginal));
  f.add(tag::time_condition, to_broker(kTimeCondition, r.TimeCondition, 0));
  f.add(tag::volume_condition, to_broker(kVolumeCondition, r.VolumeCondition, 0));
  f.add(tag::min_fill_volume, static_cast<std::int64_t>(r.MinVolume));
}
template <typename T>
void order_fields_from(const Frame& f, T& r) {
  // Fields with no broker tag get fixed values below: speculation hedge, immediate contingent
  // condition and no force close.
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::order_ref, r.OrderRef);
  read_text(f, tag::user_id, r.UserID);
  r.Direction = to_ctp(kDirection, f.get_int(tag::direction), CTP_DIRECTION_BUY);
  r.CombOffsetFlag[0] = to_ctp(kOffset, f.get_int(tag::offset), CTP_OFFSET_OPEN);
  r.CombHedgeFlag[0] = CTP_HEDGE_SPECULATION;
  r.OrderPriceType = to_ctp(kPriceType, f.get_int(tag::price_type), CTP_PRICE_LIMIT);
  r.LimitPrice = f.get_real(tag::price);
  r.VolumeTotalOriginal = read_int(f, tag::volume);
  r.TimeCondition = to_ctp(kTimeCondition, f.get_int(tag::time_condition), CTP_TIME_DAY);
  r.VolumeCondition = to_ctp(kVolumeCondition, f.get_int(tag::volume_condition), CTP_VOLUME_ANY);
  r.MinVolume = read_int(f, tag::min_fill_volume);
  r.ContingentCondition = CTP_CONDITION_IMMEDIATELY;
  r.ForceCloseReason = CTP_FORCE_CLOSE_NONE;
  // RequestID is whatever the broker carried back under order_request_id.
  r.RequestID = read_int(f, tag::order_request_id);
}

void input_order_to(const void* p, Frame& f) {
  order_fields_to(*static_cast<const CThostFtdcInputOrderField*>(p), f);
}
void parked_order_to(const void* p, Frame& f) {
  order_fields_to(*static_cast<const CThostFtdcParkedOrderField*>(p), f);
}
template <typename T>
void action_fields_to(const T& r, Frame& f) {
  // A cancel sends only the parts that identify its order: empty references and ids, and a zero
  // front or session, are left out.
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  if (r.OrderRef[0]) add_text(f, tag::order_ref, r.OrderRef);
  if (r.FrontID != 0) f.add(tag::front_id, static_cast<std::int64_t>(r.FrontID));
  if (r.SessionID != 0) f.add(tag::session_id, static_cast<std::int64_t>(r.SessionID));
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
  if (r.OrderSysID[0]) add_text(f, tag::order_sys_id, r.OrderSysID);
  f.add(tag::action, 0);  // cancel
  add_text(f, tag::user_id, r.UserID);
  add_text(f, tag::instrument_id, r.InstrumentID);
}
template <typename T>
void action_fields_from(const Frame& f, T& r) {
  // ActionFlag is always delete, to match the fixed action 0 that the request side sends.
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::order_ref, r.OrderRef);
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::order_sys_id, r.OrderSysID);
  r.ActionFlag = CTP_ACTION_DELETE;
  read_text(f, tag::user_id, r.UserID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  r.RequestID = read_int(f, tag::order_request_id);
}
void input_action_to(const void* p, Frame& f) {
  action_fields_to(*static_cast<const CThostFtdcInputOrderActionField*>(p), f);
}
void parked_action_to(const void* p, Frame& f) {
  action_fields_to(*static_cast<const CThostFtdcParkedOrderActionField*>(p), f);
}
void remove_parked_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcRemoveParkedOrderField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  // A removal names the parked entry only by broker, investor and parked id.
  add_text(f, tag::parked_id, r.ParkedOrderID);
}
void remove_parked_action_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcRemoveParkedOrderActionField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  // The action's own id also travels under the parked_id tag.
  add_text(f, tag::parked_id, r.ParkedOrderActionID);
}
void max_volume_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQueryMaxOrderVolumeField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  add_text(f, tag::instrument_id, r.InstrumentID);
  // Direction and offset are single characters here, converted by the same tables and fallbacks as
  // orders.
  f.add(tag::direction, to_broker(kDirection, r.Direction, 0));
  f.add(tag::offset, to_broker(kOffset, r.OffsetFlag, 0));
}
void settlement_confirm_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcSettlementInfoConfirmField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
}
void exec_insert_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcInputExecOrderField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  add_text(f, tag::instrument_id, r.InstrumentID);
  // The reference is always sent under order_ref, even when empty, while the exchange is sent only
  // when set.
  add_text(f, tag::order_ref, r.ExecOrderRef);
  add_text(f, tag::user_id, r.UserID);
  f.add(tag::volume, static_cast<std::int64_t>(r.Volume));
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
}
void exec_action_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcInputExecOrderActionField*>(p);
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::investor_id, r.InvestorID);
  // The exercise's system id goes under exec_id. Empty ids and a zero front or session are left
  // out, and the action is always 0.
  if (r.ExecOrderSysID[0]) add_text(f, tag::exec_id, r.ExecOrderSysID);
  if (r.ExecOrderRef[0]) add_text(f, tag::order_ref, r.ExecOrderRef);
  if (r.FrontID != 0) f.add(tag::front_id, static_cast<std::int64_t>(r.FrontID));
  if (r.SessionID != 0) f.add(tag::session_id, static_cast<std::int64_t>(r.SessionID));
  f.add(tag::action, 0);
  add_text(f, tag::user_id, r.UserID);
  add_text(f, tag::instrument_id, r.InstrumentID);
}

// Queries name an investor and what they narrow to; an empty field narrows nothing.
template <typename T>
void investor_filter_to(const T& r, Frame& f) {
  if (r.InvestorID[0]) add_text(f, tag::investor_id, r.InvestorID);
}
template <typename T>
void instrument_filter_to(const T& r, Frame& f) {
  if (r.InstrumentID[0]) add_text(f, tag::instrument_id, r.InstrumentID);
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
}
// Define the query converters that need only the investor filter, or the investor filter plus the
// instrument and exchange filters.
#define YZCTP_QRY_INVESTOR(fn, T) \
  void fn(const void* p, Frame& f) { investor_filter_to(*static_cast<const T*>(p), f); }
#define YZCTP_QRY_INVESTOR_INSTRUMENT(fn, T)      \
  void fn(const void* p, Frame& f) {              \
    const T& r = *static_cast<const T*>(p);       \
    investor_filter_to(r, f);                     \
    instrument_filter_to(r, f);                   \
  }
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_order_to, CThostFtdcQryOrderField)
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_trade_to, CThostFtdcQryTradeField)
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_position_to, CThostFtdcQryInvestorPositionField)
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_position_detail_to, CThostFtdcQryInvestorPositionDetailField)
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_margin_rate_to, CThostFtdcQryInstrumentMarginRateField)
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_commission_rate_to, CThostFtdcQryInstrumentCommissionRateField)
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_exec_order_to, CThostFtdcQryExecOrderField)
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_parked_order_to, CThostFtdcQryParkedOrderField)
YZCTP_QRY_INVESTOR_INSTRUMENT(qry_parked_action_to, CThostFtdcQryParkedOrderActionField)
YZCTP_QRY_INVESTOR(qry_investor_to, CThostFtdcQryInvestorField)
YZCTP_QRY_INVESTOR(qry_settlement_confirm_to, CThostFtdcQrySettlementInfoConfirmField)
YZCTP_QRY_INVESTOR(qry_trading_notice_to, CThostFtdcQryTradingNoticeField)
YZCTP_QRY_INVESTOR(qry_token_to, CThostFtdcQueryCFMMCTradingAccountTokenField)
#undef YZCTP_QRY_INVESTOR
#undef YZCTP_QRY_INVESTOR_INSTRUMENT

void qry_funds_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryTradingAccountField*>(p);
  investor_filter_to(r, f);
  // The currency narrows the account query only when set.
  if (r.CurrencyID[0]) add_text(f, tag::currency, r.CurrencyID);
}
void qry_trading_code_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryTradingCodeField*>(p);
  investor_filter_to(r, f);
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
}
void qry_exchange_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryExchangeField*>(p);
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
}
void qry_product_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryProductField*>(p);
  if (r.ProductID[0]) add_text(f, tag::product_id, r.ProductID);
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
}
void qry_instrument_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryInstrumentField*>(p);
  if (r.InstrumentID[0]) add_text(f, tag::instrument_id, r.InstrumentID);
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
}
void qry_depth_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryDepthMarketDataField*>(p);
  if (r.InstrumentID[0]) add_text(f, tag::instrument_id, r.InstrumentID);
  if (r.ExchangeID[0]) add_text(f, tag::exchange_id, r.ExchangeID);
}
void qry_settlement_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQrySettlementInfoField*>(p);
  investor_filter_to(r, f);
  if (r.TradingDay[0]) add_text(f, tag::trading_day, r.TradingDay);
}
void qry_transfer_bank_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryTransferBankField*>(p);
  if (r.BankID[0]) add_text(f, tag::bank_id, r.BankID);
}
// For requests that carry no filter at all: the notice query and the local row.
void qry_nothing_to(const void*, Frame&) {}
void qry_transfer_serial_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryTransferSerialField*>(p);
  // The account is sent under the investor_id tag.
  if (r.AccountID[0]) add_text(f, tag::investor_id, r.AccountID);
  if (r.BankID[0]) add_text(f, tag::bank_id, r.BankID);
  if (r.CurrencyID[0]) add_text(f, tag::currency, r.CurrencyID);
}
void qry_account_register_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcQryAccountregisterField*>(p);
  // As for the transfer serial query, the account goes under investor_id.
  if (r.AccountID[0]) add_text(f, tag::investor_id, r.AccountID);
  if (r.BankID[0]) add_text(f, tag::bank_id, r.BankID);
}
template <typename T>
void bank_fields_to(const T& r, Frame& f) {
  // The bank and fund passwords are sent as text in the frame; the bank account and the currency
  // only when set.
  add_text(f, tag::broker_id, r.BrokerID);
  add_text(f, tag::user_id, r.UserID);
  add_text(f, tag::bank_id, r.BankID);
  add_text(f, tag::bank_branch, r.BankBranchID);
  if (r.BankAccount[0]) add_text(f, tag::bank_account, r.BankAccount);
  add_text(f, tag::bank_password, r.BankPassWord);
  add_text(f, tag::account_id, r.AccountID);
  add_text(f, tag::password, r.Password);
  if (r.CurrencyID[0]) add_text(f, tag::currency, r.CurrencyID);
}
void transfer_to(const void* p, Frame& f) {
  const auto& r = *static_cast<const CThostFtdcReqTransferField*>(p);
  bank_fields_to(r, f);
  // The amount travels as a real number, after the shared bank fields.
  f.add_real(tag::amount, r.TradeAmount);
}
void balance_to(const void* p, Frame& f) {
  // The balance query sends the same bank fields as a transfer, with no amount.
  bank_fields_to(*static_cast<const CThostFtdcReqQueryAccountField*>(p), f);
}

// ---- frames -> callback structures -----------------------------------------

template <typename T>
T& as(void* p) {
  // Views the zeroed StructBuffer as the target structure, so every field a converter does not set
  // stays zero.
  return *static_cast<T*>(p);
}

void rsp_authenticate_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcRspAuthenticateField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::user_id, r.UserID);
  read_text(f, tag::product_info, r.UserProductInfo);
  read_text(f, tag::app_id, r.AppID);
}
void rsp_login_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcRspUserLoginField>(p);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::login_time, r.LoginTime);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::user_id, r.UserID);
  read_text(f, tag::system_name, r.SystemName);
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
  read_text(f, tag::max_order_ref, r.MaxOrderRef);
  // The broker gives a single login time, which fills every exchange time field.
  read_text(f, tag::login_time, r.SHFETime);
  read_text(f, tag::login_time, r.DCETime);
  read_text(f, tag::login_time, r.CZCETime);
  read_text(f, tag::login_time, r.FFEXTime);
  read_text(f, tag::login_time, r.INETime);
}
void logout_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcUserLogoutField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::user_id, r.UserID);
}
void user_password_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcUserPasswordUpdateField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::user_id, r.UserID);
}
void account_password_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcTradingAccountPasswordUpdateField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::account_id, r.AccountID);
  read_text(f, tag::currency, r.CurrencyID);
}
void order_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcOrderField>(p);
  order_fields_from(f, r);
  read_text(f, tag::order_sys_id, r.OrderSysID);
  // OrderLocalID repeats the system id, and ExchangeInstID below repeats the instrument id.
  read_text(f, tag::order_sys_id, r.OrderLocalID);
  read_text(f, tag::instrument_id, r.ExchangeInstID);
  r.OrderStatus = to_ctp(kOrderStatus, f.get_int(tag::order_status), CTP_STATUS_UNKNOWN);
  // A pending order, status 0, reads as inserted whatever its submit status. Otherwise the submit
  // status is mapped, with accepted as fallback: status 3 with submit 1 gives all traded and
  // accepted.
  r.OrderSubmitStatus = f.get_int(tag::order_status) == 0
                            ? CTP_SUBMIT_INSERTED
                            : to_ctp(kSubmitStatus, f.get_int(tag::submit_status), CTP_SUBMIT_ACCEPTED);
  r.VolumeTraded = read_int(f, tag::volume_traded);
  const int left = read_int(f, tag::volume_left);
  // VolumeTotal is what remains of the order, read from volume_left.
  r.VolumeTotal = left;
  read_text(f, tag::insert_date, r.InsertDate);
  read_text(f, tag::insert_time, r.InsertTime);
  // The active time repeats the insert time.
  read_text(f, tag::insert_time, r.ActiveTime);
  read_text(f, tag::trading_day, r.TradingDay);
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
  read_text(f, tag::status_msg, r.StatusMsg);
  // Both sequence numbers come from the digits of the system id: "00000012" gives 12 for each.
  r.BrokerOrderSeq = number_in(f.get_text(tag::order_sys_id));
  r.SequenceNo = r.BrokerOrderSeq;
}
void trade_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcTradeField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  // ExchangeInstID and OrderLocalID repeat the instrument and system ids; the hedge flag and trade
  // type are fixed.
  read_text(f, tag::instrument_id, r.ExchangeInstID);
  read_text(f, tag::order_ref, r.OrderRef);
  read_text(f, tag::user_id, r.UserID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::trade_id, r.TradeID);
  r.Direction = to_ctp(kDirection, f.get_int(tag::direction), CTP_DIRECTION_BUY);
  read_text(f, tag::order_sys_id, r.OrderSysID);
  read_text(f, tag::order_sys_id, r.OrderLocalID);
  r.OffsetFlag = to_ctp(kOffset, f.get_int(tag::offset), CTP_OFFSET_OPEN);
  r.HedgeFlag = CTP_HEDGE_SPECULATION;
  r.Price = f.get_real(tag::price);
  r.Volume = read_int(f, tag::volume);
  // TradeDate and TradingDay both come from trading_day.
  read_text(f, tag::trading_day, r.TradeDate);
  read_text(f, tag::trade_time, r.TradeTime);
  r.TradeType = CTP_TRADE_COMMON;
  // SequenceNo is the number in the trade id and BrokerOrderSeq the number in the system id, as
  // number_in reads them.
  r.SequenceNo = number_in(f.get_text(tag::trade_id));
  read_text(f, tag::trading_day, r.TradingDay);
  r.BrokerOrderSeq = number_in(f.get_text(tag::order_sys_id));
}
// Used for order insert error returns; only the shared order fields are filled.
void input_order_from(const Frame& f, void* p) { order_fields_from(f, as<CThostFtdcInputOrderField>(p)); }
void input_action_from(const Frame& f, void* p) {
  action_fields_from(f, as<CThostFtdcInputOrderActionField>(p));
}
void parked_order_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcParkedOrderField>(p);
  order_fields_from(f, r);
  read_text(f, tag::parked_id, r.ParkedOrderID);
  r.Status = to_ctp(kParkedStatus, f.get_int(tag::parked_status), CTP_PARKED_NOT_SENT);
  // The error fields come from the frame's error id as error_info maps it; its routing flag is not
  // used here.
  r.UserType = '0';
  bool unused = false;
  const CThostFtdcRspInfoField e = error_info(f, &unused);
  r.ErrorID = e.ErrorID;
  std::memcpy(r.ErrorMsg, e.ErrorMsg, sizeof r.ErrorMsg);
}
void parked_action_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcParkedOrderActionField>(p);
  action_fields_from(f, r);
  read_text(f, tag::parked_id, r.ParkedOrderActionID);
  r.Status = to_ctp(kParkedStatus, f.get_int(tag::parked_status), CTP_PARKED_NOT_SENT);
  r.UserType = '0';
  bool unused = false;
  const CThostFtdcRspInfoField e = error_info(f, &unused);
  r.ErrorID = e.ErrorID;
  std::memcpy(r.ErrorMsg, e.ErrorMsg, sizeof r.ErrorMsg);
}
// An answer echoes the request; these add what the broker made of it.
void parked_answer_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcParkedOrderField>(p);
  // Only the parked id and status are set; the rest of the structure stays as the request copy
  // left it.
  read_text(f, tag::parked_id, r.ParkedOrderID);
  r.Status = to_ctp(kParkedStatus, f.get_int(tag::parked_status), CTP_PARKED_NOT_SENT);
}
void parked_action_answer_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcParkedOrderActionField>(p);
  read_text(f, tag::parked_id, r.ParkedOrderActionID);
  r.Status = to_ctp(kParkedStatus, f.get_int(tag::parked_status), CTP_PARKED_NOT_SENT);
}
void remove_parked_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcRemoveParkedOrderField>(p);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::parked_id, r.ParkedOrderID);
}
void remove_parked_action_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcRemoveParkedOrderActionField>(p);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::parked_id, r.ParkedOrderActionID);
}
void max_volume_answer_from(const Frame& f, void* p) {
  // Over the echoed request, the broker sets the investor, the instrument and the max volume.
  auto& r = as<CThostFtdcQueryMaxOrderVolumeField>(p);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  r.MaxVolume = read_int(f, tag::max_volume);
}
void settlement_confirm_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcSettlementInfoConfirmField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::confirm_date, r.ConfirmDate);
  read_text(f, tag::confirm_time, r.ConfirmTime);
}
void exec_order_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcExecOrderField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::instrument_id, r.ExchangeInstID);
  read_text(f, tag::order_ref, r.ExecOrderRef);
  r.Volume = read_int(f, tag::volume);
  r.RequestID = read_int(f, tag::order_request_id);
  // The fields with no broker tag are fixed: close offset, speculation, exercise action, long
  // position, reserve and close flags, and accepted submit status.
  r.OffsetFlag = CTP_OFFSET_CLOSE;
  r.HedgeFlag = CTP_HEDGE_SPECULATION;
  r.ActionType = CTP_EXEC_ACTION_EXERCISE;
  r.PosiDirection = CTP_POSITION_LONG;
  r.ReservePositionFlag = '1';
  r.CloseFlag = '0';
  read_text(f, tag::exec_id, r.ExecOrderLocalID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  r.OrderSubmitStatus = CTP_SUBMIT_ACCEPTED;
  read_text(f, tag::exec_id, r.ExecOrderSysID);
  read_text(f, tag::insert_time, r.InsertTime);
  // An exercise state outside the table reads as unknown.
  r.ExecResult = to_ctp(kExecResult, f.get_int(tag::exec_status), CTP_EXEC_UNKNOWN);
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
  read_text(f, tag::status_msg, r.StatusMsg);
  // The exercise id fills both ExecOrderLocalID and ExecOrderSysID, and its digits give both
  // sequence numbers.
  r.BrokerExecOrderSeq = number_in(f.get_text(tag::exec_id));
  r.SequenceNo = r.BrokerExecOrderSeq;
}
void input_exec_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInputExecOrderField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::order_ref, r.ExecOrderRef);
  read_text(f, tag::user_id, r.UserID);
  r.Volume = read_int(f, tag::volume);
  r.RequestID = read_int(f, tag::order_request_id);
  read_text(f, tag::exchange_id, r.ExchangeID);
}
void input_exec_action_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInputExecOrderActionField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::order_ref, r.ExecOrderRef);
  read_text(f, tag::exec_id, r.ExecOrderSysID);
  r.RequestID = read_int(f, tag::order_request_id);
  r.FrontID = read_int(f, tag::front_id);
  r.SessionID = read_int(f, tag::session_id);
  r.ActionFlag = CTP_ACTION_DELETE;
  read_text(f, tag::user_id, r.UserID);
  read_text(f, tag::instrument_id, r.InstrumentID);
}
void position_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInvestorPositionField>(p);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
  // Direction 0 reads as long, 1 as short, anything else as net.
  r.PosiDirection = to_ctp(kPositionSide, f.get_int(tag::direction), CTP_POSITION_NET);
  r.HedgeFlag = CTP_HEDGE_SPECULATION;
  // Every row is reported as a today position with speculation hedge.
  r.PositionDate = CTP_POSITION_TODAY;
  r.YdPosition = read_int(f, tag::yesterday_position);
  r.Position = read_int(f, tag::position);
  r.TodayPosition = read_int(f, tag::today_position);
  // The frozen volume goes to LongFrozen for long rows and to ShortFrozen for all others, net rows
  // included.
  const int frozen = read_int(f, tag::frozen_volume);
  (r.PosiDirection == CTP_POSITION_LONG ? r.LongFrozen : r.ShortFrozen) = frozen;
  r.UseMargin = f.get_real(tag::margin);
  r.PositionCost = f.get_real(tag::position_cost);
  r.OpenCost = f.get_real(tag::open_cost);
  r.PositionProfit = f.get_real(tag::position_profit);
  r.CloseProfit = f.get_real(tag::close_profit);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::exchange_id, r.ExchangeID);
}
void position_detail_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInvestorPositionDetailField>(p);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::investor_id, r.InvestorID);
  r.HedgeFlag = CTP_HEDGE_SPECULATION;
  // Here the table is not used: 0 reads as buy, and any other direction as sell.
  r.Direction = f.get_int(tag::direction) == 0 ? CTP_DIRECTION_BUY : CTP_DIRECTION_SELL;
  read_text(f, tag::open_date, r.OpenDate);
  read_text(f, tag::trade_id, r.TradeID);
  r.Volume = read_int(f, tag::volume);
  r.OpenPrice = f.get_real(tag::open_price);
  read_text(f, tag::open_date, r.TradingDay);
  r.TradeType = CTP_TRADE_COMMON;
  read_text(f, tag::exchange_id, r.ExchangeID);
  // The profit and margin each fill both of their CTP variants.
  r.PositionProfitByDate = f.get_real(tag::position_profit);
  r.PositionProfitByTrade = r.PositionProfitByDate;
  r.Margin = f.get_real(tag::margin);
  r.ExchMargin = r.Margin;
}
void funds_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcTradingAccountField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::account_id, r.AccountID);
  r.PreBalance = f.get_real(tag::pre_balance);
  r.Deposit = f.get_real(tag::deposit);
  r.Withdraw = f.get_real(tag::withdraw);
  r.FrozenMargin = f.get_real(tag::frozen_margin);
  r.FrozenCash = f.get_real(tag::frozen_cash);
  r.FrozenCommission = f.get_real(tag::frozen_commission);
  r.CurrMargin = f.get_real(tag::curr_margin);
  // The exchange margin is reported equal to the current margin.
  r.ExchangeMargin = r.CurrMargin;
  r.CashIn = f.get_real(tag::cash_in);
  r.Commission = f.get_real(tag::commission);
  r.CloseProfit = f.get_real(tag::close_profit);
  r.PositionProfit = f.get_real(tag::position_profit);
  r.Balance = f.get_real(tag::balance);
  r.Available = f.get_real(tag::available);
  r.WithdrawQuota = f.get_real(tag::withdraw_quota);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::currency, r.CurrencyID);
}
void investor_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInvestorField>(p);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_name, r.InvestorName);
  // The card type and the active flag are fixed.
  r.IdentifiedCardType = '1';
  read_text(f, tag::identity, r.IdentifiedCardNo);
  r.IsActive = 1;
}
void trading_code_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcTradingCodeField>(p);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::trading_code, r.ClientID);
  r.IsActive = 1;
  // The client type keeps its low three bits as a digit: 3 gives '3', and 9 gives '1'.
  r.ClientIDType = static_cast<char>('0' + (f.get_int(tag::client_type) & 7));
}
void margin_rate_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInstrumentMarginRateField>(p);
  read_text(f, tag::instrument_id, r.InstrumentID);
  // A single money ratio serves long and short; the by-volume ratios stay zero.
  r.InvestorRange = '3';
  read_text(f, tag::investor_id, r.InvestorID);
  r.HedgeFlag = CTP_HEDGE_SPECULATION;
  r.LongMarginRatioByMoney = f.get_real(tag::margin_ratio);
  r.ShortMarginRatioByMoney = r.LongMarginRatioByMoney;
  read_text(f, tag::exchange_id, r.ExchangeID);
}
void commission_rate_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInstrumentCommissionRateField>(p);
  read_text(f, tag::instrument_id, r.InstrumentID);
  r.InvestorRange = '3';
  read_text(f, tag::investor_id, r.InvestorID);
  r.OpenRatioByMoney = f.get_real(tag::open_ratio_money);
  r.OpenRatioByVolume = f.get_real(tag::open_ratio_volume);
  r.CloseRatioByMoney = f.get_real(tag::close_ratio_money);
  r.CloseRatioByVolume = f.get_real(tag::close_ratio_volume);
  r.CloseTodayRatioByMoney = f.get_real(tag::close_today_ratio_money);
  r.CloseTodayRatioByVolume = f.get_real(tag::close_today_ratio_volume);
  read_text(f, tag::exchange_id, r.ExchangeID);
}
void exchange_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcExchangeField>(p);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::exchange_name, r.ExchangeName);
  r.ExchangeProperty = '0';
}
void product_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcProductField>(p);
  read_text(f, tag::product_id, r.ProductID);
  read_text(f, tag::product_name, r.ProductName);
  read_text(f, tag::exchange_id, r.ExchangeID);
  // Every product is reported as a future traded in CNY, and its exchange product id equals the
  // product id.
  r.ProductClass = CTP_CLASS_FUTURE;
  set_text(r.TradeCurrencyID, "CNY");
  read_text(f, tag::product_id, r.ExchangeProductID);
}
void instrument_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInstrumentField>(p);
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::instrument_name, r.InstrumentName);
  read_text(f, tag::instrument_id, r.ExchangeInstID);
  read_text(f, tag::product_id, r.ProductID);
  r.ProductClass = to_ctp(kInstrumentClass, f.get_int(tag::instrument_class), CTP_CLASS_FUTURE);
  // One max and one min volume serve both market and limit orders.
  r.MaxMarketOrderVolume = r.MaxLimitOrderVolume = read_int(f, tag::max_volume);
  r.MinMarketOrderVolume = r.MinLimitOrderVolume = read_int(f, tag::min_volume);
  // The multiplier is rounded to the nearest integer: 9.9999 gives 10.
  r.VolumeMultiple = static_cast<int>(std::lround(f.get_real(tag::multiplier)));
  r.PriceTick = f.get_real(tag::price_tick);
  read_text(f, tag::expire_date, r.ExpireDate);
  r.InstLifePhase = '1';
  // Only state 4 reads as not trading; every other state, auction and before-trading included,
  // reads as trading.
  r.IsTrading = f.get_int(tag::instrument_state) == 4 ? 0 : 1;
  r.PositionType = '2';
  r.PositionDateType = '1';
  r.LongMarginRatio = r.ShortMarginRatio = f.get_real(tag::margin_ratio);
  read_text(f, tag::underlying, r.UnderlyingInstrID);
  r.StrikePrice = f.get_real(tag::strike);
  // Non-options get no option type and an underlying multiple of 0; options get 1.
  r.OptionsType = to_ctp(kOptionType, f.get_int(tag::option_type), '\0');
  r.UnderlyingMultiple = r.OptionsType ? 1.0 : 0.0;
}
void depth_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcDepthMarketDataField>(p);
  // Only the first bid and ask levels and a few prices are filled; the other depth fields stay
  // zero.
  read_text(f, tag::instrument_id, r.InstrumentID);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::instrument_id, r.ExchangeInstID);
  r.LastPrice = f.get_real(tag::last_price);
  r.PreSettlementPrice = f.get_real(tag::pre_settlement_price);
  r.UpperLimitPrice = f.get_real(tag::upper_limit);
  r.LowerLimitPrice = f.get_real(tag::lower_limit);
  r.BidPrice1 = f.get_real(tag::bid_price);
  r.BidVolume1 = read_int(f, tag::bid_volume);
  r.AskPrice1 = f.get_real(tag::ask_price);
  r.AskVolume1 = read_int(f, tag::ask_volume);
}
void settlement_info_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcSettlementInfoField>(p);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::investor_id, r.InvestorID);
  r.SequenceNo = read_int(f, tag::sequence_no);
  read_text(f, tag::content, r.Content);
}
void transfer_bank_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcTransferBankField>(p);
  read_text(f, tag::bank_id, r.BankID);
  read_text(f, tag::bank_branch, r.BankBrchID);
  read_text(f, tag::bank_name, r.BankName);
  r.IsActive = 1;
}
void notice_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcNoticeField>(p);
  read_text(f, tag::content, r.Content);
  // The label is the sequence number modulo 100 as decimal text: 1234 gives "34", and 7 gives "7".
  set_text(r.SequenceLabel, std::to_string(f.get_int(tag::sequence_no) % 100));
}
void trading_notice_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcTradingNoticeField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  r.InvestorRange = '2';
  read_text(f, tag::investor_id, r.InvestorID);
  r.SequenceNo = read_int(f, tag::sequence_no);
  read_text(f, tag::content, r.FieldContent);
}
void transfer_serial_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcTransferSerialField>(p);
  r.PlateSerial = read_int(f, tag::serial);
  // Both dates come from trading_day, and the trade code from the transfer kind.
  read_text(f, tag::trading_day, r.TradeDate);
  read_text(f, tag::trading_day, r.TradingDay);
  read_text(f, tag::trade_time, r.TradeTime);
  set_text(r.TradeCode, transfer_trade_code(f.get_int(tag::transfer_kind)));
  read_text(f, tag::bank_id, r.BankID);
  read_text(f, tag::bank_account, r.BankAccount);
  read_text(f, tag::bank_serial, r.BankSerial);
  read_text(f, tag::account_id, r.AccountID);
  read_text(f, tag::investor_id, r.InvestorID);
  read_text(f, tag::currency, r.CurrencyID);
  r.TradeAmount = f.get_real(tag::amount);
  // Status 0 reads as valid and 1 as unconfirmed; an unknown status also reads as valid.
  r.AvailabilityFlag = to_ctp(kTransferAvailability, f.get_int(tag::transfer_status), CTP_TRANSFER_VALID);
  bool unused = false;
  const CThostFtdcRspInfoField e = error_info(f, &unused);
  r.ErrorID = e.ErrorID;
  std::memcpy(r.ErrorMsg, e.ErrorMsg, sizeof r.ErrorMsg);
}
void account_register_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcAccountregisterField>(p);
  read_text(f, tag::bank_id, r.BankID);
  read_text(f, tag::bank_branch, r.BankBranchID);
  read_text(f, tag::bank_account, r.BankAccount);
  read_text(f, tag::broker_id, r.BrokerID);
  // The broker branch is fixed to "0000", and the card, open, customer and account types to fixed
  // characters.
  set_text(r.BrokerBranchID, "0000");
  read_text(f, tag::account_id, r.AccountID);
  r.IdCardType = '1';
  read_text(f, tag::identity, r.IdentifiedCardNo);
  read_text(f, tag::investor_name, r.CustomerName);
  read_text(f, tag::currency, r.CurrencyID);
  r.OpenOrDestroy = '1';
  read_text(f, tag::trading_day, r.TradeDay);
  r.CustType = '0';
  r.BankAccType = '1';
}
void token_answer_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcQueryCFMMCTradingAccountTokenField>(p);
  // The answer to the token query fills only broker and investor; the token itself comes as a
  // return.
  read_text(f, tag::broker_id, r.BrokerID);
  read_text(f, tag::investor_id, r.InvestorID);
}
void token_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcCFMMCTradingAccountTokenField>(p);
  read_text(f, tag::broker_id, r.BrokerID);
  // The broker id also fills the participant id, and the investor id fills the account id.
  read_text(f, tag::broker_id, r.ParticipantID);
  read_text(f, tag::investor_id, r.AccountID);
  r.KeyID = read_int(f, tag::token_key_id);
  read_text(f, tag::token, r.Token);
}
void instrument_status_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcInstrumentStatusField>(p);
  read_text(f, tag::exchange_id, r.ExchangeID);
  read_text(f, tag::instrument_id, r.ExchangeInstID);
  read_text(f, tag::instrument_id, r.InstrumentID);
  // An unknown state reads as closed; the enter reason is fixed.
  r.InstrumentStatus = to_ctp(kInstrumentState, f.get_int(tag::instrument_state), CTP_INSTRUMENT_CLOSED);
  r.EnterReason = '1';
}
void bulletin_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcBulletinField>(p);
  r.SequenceNo = read_int(f, tag::sequence_no);
  // The bulletin id equals the sequence number, and the abstract repeats the content.
  r.BulletinID = r.SequenceNo;
  read_text(f, tag::content, r.Content);
  read_text(f, tag::content, r.Abstract);
}
void rsp_transfer_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcRspTransferField>(p);
  // Kind 0 gives trade code "202001", and any other kind "202002".
  set_text(r.TradeCode, transfer_trade_code(f.get_int(tag::transfer_kind)));
  read_text(f, tag::bank_id, r.BankID);
  read_text(f, tag::bank_branch, r.BankBranchID);
  read_text(f, tag::bank_serial, r.BankSerial);
  r.PlateSerial = read_int(f, tag::serial);
  // The platform serial also serves as the future serial, just as the amount below also serves as
  // the fetch amount.
  r.FutureSerial = r.PlateSerial;
  read_text(f, tag::bank_account, r.BankAccount);
  read_text(f, tag::account_id, r.AccountID);
  read_text(f, tag::currency, r.CurrencyID);
  r.TradeAmount = f.get_real(tag::amount);
  r.FutureFetchAmount = r.TradeAmount;
  r.RequestID = read_int(f, tag::order_request_id);
  // Transfer status 0 reads as '0', anything else as '1'.
  r.TransferStatus = f.get_int(tag::transfer_status) == 0 ? '0' : '1';
  bool unused = false;
  const CThostFtdcRspInfoField e = error_info(f, &unused);
  r.ErrorID = e.ErrorID;
  std::memcpy(r.ErrorMsg, e.ErrorMsg, sizeof r.ErrorMsg);
}
void bank_balance_from(const Frame& f, void* p) {
  auto& r = as<CThostFtdcQueryBankBalanceField>(p);
  // The trade code is fixed, and the bank balance fills both amounts.
  set_text(r.TradeCode, "204002");
  read_text(f, tag::bank_id, r.BankID);
  read_text(f, tag::bank_branch, r.BankBranchID);
  read_text(f, tag::bank_serial, r.BankSerial);
  read_text(f, tag::bank_account, r.BankAccount);
  read_text(f, tag::account_id, r.AccountID);
  read_text(f, tag::currency, r.CurrencyID);
  r.RequestID = read_int(f, tag::order_request_id);
  r.BankUseAmount = f.get_real(tag::bank_balance);
  r.BankFetchAmount = r.BankUseAmount;
  bool unused = false;
  const CThostFtdcRspInfoField e = error_info(f, &unused);
  r.ErrorID = e.ErrorID;
  std::memcpy(r.ErrorMsg, e.ErrorMsg, sizeof r.ErrorMsg);
}
using M = AnswerMode;

// One row per request code.  Codes without a broker service answer empty.
const RequestMap kRequests[] = {
    {16, Kind::authenticate, M::records, authenticate_to, rsp_authenticate_from},
    {18, Kind::login, M::records, login_to, rsp_login_from},
    {19, Kind::logout, M::records, logout_to, logout_from},
    {20, Kind::user_password_update, M::records, user_password_to, user_password_from},
    {22, Kind::account_password_update, M::records, account_password_to, account_password_from},
    {23, Kind::order_insert, M::returns_only, input_order_to, nullptr},
    {24, Kind::parked_order_insert, M::echo, parked_order_to, parked_answer_from},
    {25, Kind::parked_action_insert, M::echo, parked_action_to, parked_action_answer_from},
    {26, Kind::order_action, M::returns_only, input_action_to, nullptr},
    {27, Kind::query_max_volume, M::echo, max_volume_to, max_volume_answer_from},
    {28, Kind::settlement_confirm, M::records, settlement_confirm_to, settlement_confirm_from},
    {29, Kind::remove_parked_order, M::records, remove_parked_to, remove_parked_from},
    {30, Kind::remove_parked_action, M::records, remove_parked_action_to, remove_parked_action_from},
    {31, Kind::exec_order_insert, M::returns_only, exec_insert_to, nullptr},
    {32, Kind::exec_order_action, M::returns_only, exec_action_to, nullptr},
    {40, Kind::qry_order, M::records, qry_order_to, order_from},
    {41, Kind::qry_trade, M::records, qry_trade_to, trade_from},
    {42, Kind::qry_position, M::records, qry_position_to, position_from},
    {43, Kind::qry_funds, M::records, qry_funds_to, funds_from},
    {44, Kind::qry_investor, M::records, qry_investor_to, investor_from},
    {45, Kind::qry_trading_code, M::records, qry_trading_code_to, trading_code_from},
    {46, Kind::qry_margin_rate, M::records, qry_margin_rate_to, margin_rate_from},
    {47, Kind::qry_commission_rate, M::records, qry_commission_rate_to, commission_rate_from},
    {48, Kind::qry_exchange, M::records, qry_exchange_to, exchange_from},
    {49, Kind::qry_product, M::records, qry_product_to, product_from},
    {50, Kind::qry_instrument, M::records, qry_instrument_to, instrument_from},
    {51, Kind::qry_depth, M::records, qry_depth_to, depth_from},
    {52, Kind::qry_settlement, M::records, qry_settlement_to, settlement_info_from},
    {53, Kind::qry_transfer_bank, M::records, qry_transfer_bank_to, transfer_bank_from},
    {54, Kind::qry_position_detail, M::records, qry_position_detail_to, position_detail_from},
    {55, Kind::qry_notice, M::records, qry_nothing_to, notice_from},
    {56, Kind::qry_settlement_confirm, M::records, qry_settlement_confirm_to, settlement_confirm_from},
    {74, Kind::qry_exec_order, M::records, qry_exec_order_to, exec_order_from},
    {81, Kind::qry_transfer_serial, M::records, qry_transfer_serial_to, transfer_serial_from},
    {82, Kind::qry_bank_account, M::records, qry_account_register_to, account_register_from},
    {108, Kind::qry_parked_order, M::records, qry_parked_order_to, parked_order_from},
    {109, Kind::qry_parked_action, M::records, qry_parked_action_to, parked_action_from},
    {110, Kind::qry_trading_notice, M::records, qry_trading_notice_to, trading_notice_from},
    {113, Kind::qry_margin_token, M::records, qry_token_to, token_answer_from},
    {130, Kind::transfer_bank_to_broker, M::returns_only, transfer_to, nullptr},
    {131, Kind::transfer_broker_to_bank, M::returns_only, transfer_to, nullptr},
    {132, Kind::query_bank_balance, M::returns_only, balance_to, nullptr},
};

// The row request_map gives to listed request codes that have no row above: a heartbeat, answered
// locally, that sends no fields and has no converter.
const RequestMap kLocalRequest = {0, Kind::heartbeat, M::local, qry_nothing_to, nullptr};

// One row per return kind.
const ReturnMap kReturns[] = {
    {Kind::ret_order, 84, order_from},
    {Kind::ret_trade, 85, trade_from},
    {Kind::ret_order_insert_error, 86, input_order_from},
    {Kind::ret_order_action_error, 87, input_action_from},
    {Kind::ret_instrument_status, 88, instrument_status_from},
    {Kind::ret_bulletin, 89, bulletin_from},
    {Kind::ret_trading_notice, 90, trading_notice_from},
    {Kind::ret_exec_order, 92, exec_order_from},
    {Kind::ret_exec_order_error, 93, nullptr},   // 93 or 94: return_code
    {Kind::ret_transfer, 118, rsp_transfer_from},  // 118 or 119
    {Kind::ret_bank_transfer, 114, rsp_transfer_from},  // 114 or 115
    {Kind::ret_bank_balance, 122, bank_balance_from},
    {Kind::ret_margin_token, 100, token_from},
    {Kind::ret_parked_order, 0, nullptr},  // the order it sends comes as an order return
};

// The broker's error ids (sim/broker types.h) as CTP reports them: our own
// ids and texts, but for "not ready", which is CTP's 90.
const ErrorMap kErrors[] = {
    {1, 101, "尚未登录", true},
    {2, 102, "不合法的登录", false},
    {3, 103, "客户端认证失败", false},
    {4, 104, "找不到合约", false},
    {5, 105, "报单数量不合法", false},
    {6, 106, "报单价格不合法", false},
    {7, 107, "报单价格超出涨跌停板", false},
    {8, 108, "合约不在交易时段", false},
    {9, 109, "资金不足", false},
    {10, 110, "平仓量超过持仓量", false},
    {11, 111, "撤单找不到相应报单", false},
    {12, 112, "报单已全部成交或已撤销", false},
    {13, 113, "报单引用重复", false},
    {14, 114, "原口令不匹配", false},
    {15, 115, "银行账户未签约", false},
    {16, 116, "银行密码错误", false},
    {17, 117, "资金密码错误", false},
    {18, 118, "转账金额错误", false},
    {19, 119, "可取资金不足", false},
    {20, 120, "银行拒绝转账", false},
    {21, kCtpNotReady, "查询未就绪，请稍后重试", true},
    {22, 122, "找不到预埋单", false},
    {23, 123, "找不到执行宣告", false},
    {24, 124, "不支持的请求", true},
    {25, 125, "找不到投资者", false},
    {26, 126, "新口令不合要求", false},
    {27, 127, "没有结算单", false},
};

}  // namespace

// Error id 0 means success: the info stays zeroed and the routing flag false.
CThostFtdcRspInfoField error_info(const Frame& f, bool* via_rsp_error) {
  CThostFtdcRspInfoField info;
  std::memset(&info, 0, sizeof info);
  *via_rsp_error = false;
  const std::int64_t id = f.get_int(tag::error_id);
  if (id == 0) return info;
  // A known broker id takes CTP's id, the table's text and routing flag: 9 gives 109, and 21 gives
  // kCtpNotReady and routes to OnRspError.
  for (const ErrorMap& e : kErrors) {
    if (e.broker == id) {
      info.ErrorID = e.ctp;
      set_text(info.ErrorMsg, e.text);
      *via_rsp_error = e.via_rsp_error;
      return info;
    }
  }
  // Ids outside the table pass through unchanged, with the frame's own message: 99 stays 99.
  info.ErrorID = static_cast<int>(id);
  set_text(info.ErrorMsg, f.get_text(tag::error_msg));
  return info;
}

// Rows of kRequests win. A code with no row that is listed in YZCTP_TRADER_REQUESTS shares
// kLocalRequest, and any other code gives null.
const RequestMap* request_map(int code) noexcept {
  for (const RequestMap& r : kRequests) {
    if (r.code == code) return &r;
  }
// Each listed request expands to a case label that falls through to the local row.
#define YZCTP_IS_REQUEST(c, name, T) case c:
  switch (code) {
    YZCTP_TRADER_REQUESTS(YZCTP_IS_REQUEST)
    return &kLocalRequest;
    default: return nullptr;
  }
#undef YZCTP_IS_REQUEST
}

// A kind not in kReturns gives null, and on_return then drops the frame.
const ReturnMap* return_map(Kind kind) noexcept {
  for (const ReturnMap& r : kReturns) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

int return_code(const ReturnMap& row, const Frame& f) noexcept {
  switch (row.kind) {
    // An exercise error that carries an action is an action error, 94; otherwise it is an insert
    // error, 93.
    case Kind::ret_exec_order_error: return f.has(tag::action) ? 94 : 93;
    // Transfer kind 0 takes the first code of its pair and any other kind the second: 118 or 119
    // here, 114 or 115 below.
    case Kind::ret_transfer: return f.get_int(tag::transfer_kind) == 0 ? 118 : 119;
    case Kind::ret_bank_transfer: return f.get_int(tag::transfer_kind) == 0 ? 114 : 115;
    default: return row.code;
  }
}

// Exercise errors need the converter of their code.
void exec_error_from(int code, const Frame& f, void* out) {
  // Any code other than 94 fills the insert structure.
  if (code == 94) {
    input_exec_action_from(f, out);
  } else {
    input_exec_from(f, out);
  }
}

// Several losses share a code, and reasons outside the table get the same code as a closed peer.
int reason_code(LossReason reason) noexcept {
  struct Row {
    LossReason reason;
    int code;
  };
  static constexpr Row kReasons[] = {
      {LossReason::peer_closed, 0x1001},       {LossReason::session_ended, 0x1001},
      {LossReason::refused, 0x1001},           {LossReason::write_error, 0x1002},
      {LossReason::heartbeat_timeout, 0x2001}, {LossReason::heartbeat_write_error, 0x2002},
      {LossReason::bad_frame, 0x2003},
  };
  for (const Row& r : kReasons) {
    if (r.reason == reason) return r.code;
  }
  return 0x1001;
}

// Maps the client's send outcomes to CTP's request results: 0 when sent, -2 and -3 for the two
// limits, and -1 for not connected, too large or any other outcome.
int send_result(int sent) noexcept {
  struct Row {
    int sent, result;
  };
  static constexpr Row kResults[] = {
      {yz::broker::kSendOk, 0},
      {yz::broker::kSendNotConnected, -1},
      {yz::broker::kSendTooManyInFlight, -2},
      {yz::broker::kSendTooManyQueries, -3},
      {yz::broker::kSendTooLarge, -1},
  };
  for (const Row& r : kResults) {
    if (r.sent == sent) return r.result;
  }
  return -1;
}

std::int64_t flow_mode(int resume_type) noexcept {
  // restart 0, resume 1, quick 2 in the broker's FlowMode.
  switch (resume_type) {
    case THOST_TERT_RESTART: return 0;
    case CTP_RESUME_AFTER_LAST: return 1;
    // Any other type, not only quick, gives 2.
    default: return 2;
  }
}

// Rewrites in place the secret fields of the request structures that carry one, chosen by code;
// structures of other codes are left as given. It works on the copy that record_request makes.
void mask_secrets(int code, void* request) noexcept {
  auto mask = [](auto& field) {
    // An empty field stays empty, so the record still shows that no secret was given.
    if (field[0] == '\0') return;
    char digest[YZCTP_kDigestSize];
    // The length is bounded by the field, so a field without a terminator is read no further than
    // its size.
    YZCTP_TestDigest(field, ::strnlen(field, sizeof field), digest);
    set_text(field, text_of(digest));  // the rest of the field zeroed
  };
  switch (code) {
    case 16: mask(static_cast<CThostFtdcAuthenticateField*>(request)->AuthCode); break;
    case 18: {
      auto* r = static_cast<CThostFtdcUserLoginField*>(request);
      // Both the password and the one-time password are digested, though only the password is
      // sent.
      mask(r->Password);
      mask(r->OneTimePassword);
      break;
    }
    case 20: {
      auto* r = static_cast<CThostFtdcUserPasswordUpdateField*>(request);
      mask(r->OldPassword);
      mask(r->NewPassword);
      break;
    }
    case 22: {
      auto* r = static_cast<CThostFtdcTradingAccountPasswordUpdateField*>(request);
      mask(r->OldPassword);
      mask(r->NewPassword);
      break;
    }
    // Both transfer directions share one request structure.
    case 130:
    case 131: {
      auto* r = static_cast<CThostFtdcReqTransferField*>(request);
      mask(r->BankPassWord);
      mask(r->Password);
      break;
    }
    case 132: {
      auto* r = static_cast<CThostFtdcReqQueryAccountField*>(request);
      mask(r->BankPassWord);
      mask(r->Password);
      break;
    }
    default: break;
  }
}

// Gives each listed request "Req" plus its name, the name record_request stores; 17 gives the name
// of RegisterUserSystemInfo, and any other code gives an empty name.
const char* request_name(int code) noexcept {
#define YZCTP_REQ_NAME(c, name, T) \
  case c: return "Req" #name;
  switch (code) {
    YZCTP_TRADER_REQUESTS(YZCTP_REQ_NAME)
    case 17: return "RegisterUserSystemInfo";
    default: return "";
  }
#undef YZCTP_REQ_NAME
}

}  // namespace yzctp
