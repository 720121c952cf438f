/*
 * Converts between the DFITC securities request and answer structures and the broker's frames,
 * driven by tables of rows. Each row gives a field's byte offset, storage type, width, frame tag
 * and value conversion. kKinds ties each request kind to its broker kind, paging mode, request
 * rows and answer rows. kind_map finds that entry, request_to_frame walks its request rows to fill
 * an outgoing frame, and frame_to_answer walks its answer rows to fill a callback structure, then
 * works out figures the frame does not carry. Returns take their own rows by kind through
 * return_kind and frame_to_return, while the size, slot and last-row lookups are generated from
 * the same lists as the interface.
 */
#include "codes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dfitc/trader_lists.h"
#include "texts.h"
#include "yz/broker/tags.h"

namespace yzdfitc {

namespace tag = yz::broker::tag;

namespace {

// Picks a field's storage type from its element type: int32, double and int64 map to their own
// types, and every other element type, including the char of a text array, is treated as text. The
// later returns are still compiled, but the first matching one is taken, so an std::int32_t field
// yields FieldType::i32.
template <typename T>
constexpr FieldType type_of() {
  if constexpr (std::is_same_v<T, std::int32_t>) return FieldType::i32;
  if constexpr (std::is_same_v<T, double>) return FieldType::f64;
  if constexpr (std::is_same_v<T, std::int64_t>) return FieldType::i64;
  return FieldType::text;
}

// Builds one Row for a field of S from its byte offset and its whole size; for a char array that
// size is the array's capacity, which later bounds every read and write of the text. The row also
// records the storage type from the element type, the frame tag t and the value conversion.
// Offsets and widths are stored as 16-bit values.
#define V(S, field, t, conv)                                        \
  Row {                                                             \
    static_cast<std::uint16_t>(offsetof(S, field)),                 \
        type_of<std::remove_all_extents_t<decltype(S::field)>>(),   \
        static_cast<std::uint16_t>(sizeof(S::field)), t, Conv::conv \
  }
// Expands to an array followed by its element count, the pointer and count pairs that KindMap
// holds for request and answer rows. It only works on a real array, not on a pointer.
#define ROWS(name) name, sizeof(name) / sizeof(name[0])

// ---- requests -> frames -------------------------------------------------------

constexpr Row kLoginReq[] = {V(DFITCSecLoginReq, AccountID, tag::account_id, none),
                             V(DFITCSecLoginReq, Password, tag::password, none)};
// Shared by kinds 6, 15, 16, 33, 37, 45 and 52, whose requests carry nothing but the account.
constexpr Row kAccountReq[] = {V(DFITCSecAccountReq, AccountID, tag::account_id, none)};
// PasswordType goes out unchanged under password_kind, and the old password uses the same tag as
// the logins' password.
constexpr Row kPasswordReq[] = {V(DFITCSecPasswordReq, AccountID, tag::account_id, none),
                                V(DFITCSecPasswordReq, OldPassword, tag::password, none),
                                V(DFITCSecPasswordReq, NewPassword, tag::new_password, none),
                                V(DFITCSecPasswordReq, PasswordType, tag::password_kind, none)};
// Direction and OrderType are converted on the way out: a Direction of 2 is sent as 1 and any
// other value as 0, while an OrderType of 0 is sent as 0 and any other value as 1.
constexpr Row kStockOrderReq[] = {V(DFITCSecStockOrderReq, LocalOrderID, tag::local_order_no, none),
                                  V(DFITCSecStockOrderReq, ExchangeID, tag::exchange_id, none),
                                  V(DFITCSecStockOrderReq, AccountID, tag::account_id, none),
                                  V(DFITCSecStockOrderReq, Price, tag::price, none),
                                  V(DFITCSecStockOrderReq, Direction, tag::direction, direction),
                                  V(DFITCSecStockOrderReq, Quantity, tag::volume, none),
                                  V(DFITCSecStockOrderReq, SecurityID, tag::instrument_id, none),
                                  V(DFITCSecStockOrderReq, OrderType, tag::price_type, stock_order_type)};
// Shared by the stock and option cancels (kinds 9 and 39); the order is named by its entrust
// number alone.
constexpr Row kCancelReq[] = {V(DFITCSecCancelReq, AccountID, tag::account_id, none),
                              V(DFITCSecCancelReq, EntrustNo, tag::entrust_no, none)};
// QueryFlag goes out unconverted under tag::action.
constexpr Row kStockOrdersReq[] = {V(DFITCSecStockOrdersReq, ExchangeID, tag::exchange_id, none),
                                   V(DFITCSecStockOrdersReq, AccountID, tag::account_id, none),
                                   V(DFITCSecStockOrdersReq, SecurityID, tag::instrument_id, none),
                                   V(DFITCSecStockOrdersReq, QueryFlag, tag::action, none)};
// Reads the same DFITCSecStockOrdersReq as kind 10 but leaves out QueryFlag, so the trade-records
// request of kind 12 never sends it.
constexpr Row kStockRecordsReq[] = {V(DFITCSecStockOrdersReq, ExchangeID, tag::exchange_id, none),
                                    V(DFITCSecStockOrdersReq, AccountID, tag::account_id, none),
                                    V(DFITCSecStockOrdersReq, SecurityID, tag::instrument_id, none)};
constexpr Row kStockTradesReq[] = {V(DFITCSecStockTradesReq, ExchangeID, tag::exchange_id, none),
                                   V(DFITCSecStockTradesReq, AccountID, tag::account_id, none),
                                   V(DFITCSecStockTradesReq, SecurityID, tag::instrument_id, none)};
constexpr Row kHoldingsReq[] = {V(DFITCSecStockHoldingsReq, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecStockHoldingsReq, AccountID, tag::account_id, none),
                                V(DFITCSecStockHoldingsReq, SecurityID, tag::instrument_id, none)};
constexpr Row kStockFundsReq[] = {V(DFITCSecStockFundsReq, AccountID, tag::account_id, none)};
// Amount and Direction go out as they are; the transfer direction takes no conversion in either
// direction.
constexpr Row kTransferReq[] = {V(DFITCSecTransferReq, AccountID, tag::account_id, none),
                                V(DFITCSecTransferReq, Currency, tag::currency, none),
                                V(DFITCSecTransferReq, Amount, tag::amount, none),
                                V(DFITCSecTransferReq, Direction, tag::transfer_direction, none)};
// Uses the same Direction and OrderType conversions as a stock order, so the volume is asked for
// with the values an order would send.
constexpr Row kStockMaxReq[] = {V(DFITCSecStockMaxVolumeReq, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecStockMaxVolumeReq, AccountID, tag::account_id, none),
                                V(DFITCSecStockMaxVolumeReq, Price, tag::price, none),
                                V(DFITCSecStockMaxVolumeReq, Direction, tag::direction, direction),
                                V(DFITCSecStockMaxVolumeReq, SecurityID, tag::instrument_id, none),
                                V(DFITCSecStockMaxVolumeReq, OrderType, tag::price_type, stock_order_type)};
// Unlike kind 20, sends no price, direction or order type.
constexpr Row kStockMax2Req[] = {V(DFITCSecStockMaxVolume2Req, ExchangeID, tag::exchange_id, none),
                                 V(DFITCSecStockMaxVolume2Req, AccountID, tag::account_id, none),
                                 V(DFITCSecStockMaxVolume2Req, SecurityID, tag::instrument_id, none)};
constexpr Row kTransferDetailsReq[] = {V(DFITCSecTransferDetailsReq, Currency, tag::currency, none),
                                       V(DFITCSecTransferDetailsReq, AccountID, tag::account_id, none)};
// Shared by kinds 26, 43 and 48; the three differ in broker kind and answer rows, not in what they
// send.
constexpr Row kSecurityReq[] = {V(DFITCSecSecurityReq, AccountID, tag::account_id, none),
                                V(DFITCSecSecurityReq, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecSecurityReq, SecurityID, tag::instrument_id, none)};
// OpenClose values 2 and 8 are sent as 2 and any other as 1. OrderType 1 is sent as 0 and any
// other as 1. CoveredFlag goes out unchanged.
constexpr Row kOptOrderReq[] = {V(DFITCSecOptOrderReq, LocalOrderID, tag::local_order_no, none),
                                V(DFITCSecOptOrderReq, AccountID, tag::account_id, none),
                                V(DFITCSecOptOrderReq, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecOptOrderReq, ContractID, tag::instrument_id, none),
                                V(DFITCSecOptOrderReq, Quantity, tag::volume, none),
                                V(DFITCSecOptOrderReq, Price, tag::price, none),
                                V(DFITCSecOptOrderReq, Direction, tag::direction, direction),
                                V(DFITCSecOptOrderReq, OpenClose, tag::open_close, open_close),
                                V(DFITCSecOptOrderReq, CoveredFlag, tag::covered, none),
                                V(DFITCSecOptOrderReq, OrderType, tag::price_type, opt_order_type)};
// StrategyCode is not sent as a number: request_to_frame turns 2 to 7 into the matching entry of
// kStrategyTexts and anything else into empty text. ComboAction 20 is sent as 2, and any other
// value as 1.
constexpr Row kComboReq[] = {V(DFITCSecComboOrderReq, AccountID, tag::account_id, none),
                             V(DFITCSecComboOrderReq, LocalOrderID, tag::local_order_no, none),
                             V(DFITCSecComboOrderReq, ExchangeID, tag::exchange_id, none),
                             V(DFITCSecComboOrderReq, ComboAction, tag::combo_action, combo_action),
                             V(DFITCSecComboOrderReq, StrategyCode, tag::strategy, strategy),
                             V(DFITCSecComboOrderReq, Leg1ID, tag::leg1, none),
                             V(DFITCSecComboOrderReq, Leg2ID, tag::leg2, none),
                             V(DFITCSecComboOrderReq, Quantity, tag::volume, none)};
// LockAction 11 is sent as 2, and any other value as 1.
constexpr Row kLockReq[] = {V(DFITCSecLockReq, LocalOrderID, tag::local_order_no, none),
                            V(DFITCSecLockReq, AccountID, tag::account_id, none),
                            V(DFITCSecLockReq, ExchangeID, tag::exchange_id, none),
                            V(DFITCSecLockReq, SecurityID, tag::instrument_id, none),
                            V(DFITCSecLockReq, Quantity, tag::volume, none),
                            V(DFITCSecLockReq, LockAction, tag::lock_action, lock_action)};
// The structure's Position field has no row; kKinds records its offset for kind 40 instead.
constexpr Row kOptOrdersReq[] = {V(DFITCSecOptOrdersReq, AccountID, tag::account_id, none),
                                 V(DFITCSecOptOrdersReq, ExchangeID, tag::exchange_id, none),
                                 V(DFITCSecOptOrdersReq, ContractID, tag::instrument_id, none),
                                 V(DFITCSecOptOrdersReq, QueryFlag, tag::action, none)};
constexpr Row kOptTradesReq[] = {V(DFITCSecOptTradesReq, AccountID, tag::account_id, none),
                                 V(DFITCSecOptTradesReq, ExchangeID, tag::exchange_id, none),
                                 V(DFITCSecOptTradesReq, ContractID, tag::instrument_id, none)};
// RowOffset likewise has no row; its offset sits in kind 42's kKinds entry.
constexpr Row kOptPositionsReq[] = {V(DFITCSecOptPositionsReq, AccountID, tag::account_id, none),
                                    V(DFITCSecOptPositionsReq, ExchangeID, tag::exchange_id, none),
                                    V(DFITCSecOptPositionsReq, ContractID, tag::instrument_id, none)};
// Sends only the account, like the stock funds request of kind 14.
constexpr Row kOptFundsReq[] = {V(DFITCSecOptFundsReq, AccountID, tag::account_id, none)};
constexpr Row kOptShareholdersReq[] = {V(DFITCSecOptShareholdersReq, AccountID, tag::account_id, none),
                                       V(DFITCSecOptShareholdersReq, ExchangeID, tag::exchange_id, none)};
// Uses the same Direction and OpenClose conversions as an option order; no order type is sent.
constexpr Row kOptMaxReq[] = {V(DFITCSecOptMaxVolumeReq, AccountID, tag::account_id, none),
                              V(DFITCSecOptMaxVolumeReq, ExchangeID, tag::exchange_id, none),
                              V(DFITCSecOptMaxVolumeReq, ContractID, tag::instrument_id, none),
                              V(DFITCSecOptMaxVolumeReq, Direction, tag::direction, direction),
                              V(DFITCSecOptMaxVolumeReq, OpenClose, tag::open_close, open_close),
                              V(DFITCSecOptMaxVolumeReq, CoveredFlag, tag::covered, none),
                              V(DFITCSecOptMaxVolumeReq, Price, tag::price, none)};
// ContractID goes out as the instrument and SecurityID as the underlying.
constexpr Row kContractsReq[] = {V(DFITCSecContractsReq, AccountID, tag::account_id, none),
                                 V(DFITCSecContractsReq, ExchangeID, tag::exchange_id, none),
                                 V(DFITCSecContractsReq, ContractID, tag::instrument_id, none),
                                 V(DFITCSecContractsReq, SecurityID, tag::underlying, none)};
// The exercise request carries no direction or price; the contract and quantity go out as read.
constexpr Row kExerciseReq[] = {V(DFITCSecExerciseReq, AccountID, tag::account_id, none),
                                V(DFITCSecExerciseReq, LocalOrderID, tag::local_order_no, none),
                                V(DFITCSecExerciseReq, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecExerciseReq, ContractID, tag::instrument_id, none),
                                V(DFITCSecExerciseReq, Quantity, tag::volume, none)};
constexpr Row kExerciseDetailsReq[] = {V(DFITCSecExerciseDetailsReq, AccountID, tag::account_id, none),
                                       V(DFITCSecExerciseDetailsReq, ExchangeID, tag::exchange_id, none),
                                       V(DFITCSecExerciseDetailsReq, ContractID, tag::instrument_id, none)};
constexpr Row kMarginReq[] = {V(DFITCSecMarginReq, AccountID, tag::account_id, none),
                              V(DFITCSecMarginReq, ExchangeID, tag::exchange_id, none),
                              V(DFITCSecMarginReq, ContractID, tag::instrument_id, none)};
// Sends only the account; these are the request rows of every kind that kKinds marks
// Paging::local.
constexpr Row kReservedReq[] = {V(DFITCSecReservedReq, AccountID, tag::account_id, none)};

// ---- answers <- frames ----------------------------------------------------------

#define ACCOUNT(S) V(S, AccountID, tag::account_id, none)

// Shared by both logins. TradingDate is parsed from the leading digits of a text field (Conv::day)
// unless the frame sends it as an integer. Result is read from tag::system_name.
constexpr Row kLoginRsp[] = {ACCOUNT(DFITCSecLoginRsp),
                             V(DFITCSecLoginRsp, FrontID, tag::front_id, none),
                             V(DFITCSecLoginRsp, SessionID, tag::session_id, none),
                             V(DFITCSecLoginRsp, LocalOrderID, tag::local_order_no, none),
                             V(DFITCSecLoginRsp, TradingDate, tag::trading_day, day),
                             V(DFITCSecLoginRsp, LoginTime, tag::login_time, none),
                             V(DFITCSecLoginRsp, Result, tag::system_name, none)};
// Holds only the account, and is reused as the answer rows of every Paging::local kind.
constexpr Row kLogoutRsp[] = {ACCOUNT(DFITCSecLogoutRsp)};
// Result takes the broker's error id as a number, and ResultMsg takes its status text.
constexpr Row kPasswordRsp[] = {ACCOUNT(DFITCSecPasswordRsp),
                                V(DFITCSecPasswordRsp, PasswordType, tag::password_kind, none),
                                V(DFITCSecPasswordRsp, Result, tag::error_id, none),
                                V(DFITCSecPasswordRsp, ResultMsg, tag::status_msg, none)};
// Used by kind 8 only; the option order answers use kOptOrderRsp.
constexpr Row kStockOrderRsp[] = {ACCOUNT(DFITCSecStockOrderRsp),
                                  V(DFITCSecStockOrderRsp, LocalOrderID, tag::local_order_no, none),
                                  V(DFITCSecStockOrderRsp, EntrustNo, tag::entrust_no, none),
                                  V(DFITCSecStockOrderRsp, ResultMsg, tag::status_msg, none)};
// Shared by kinds 9 and 39; CancelTime is read from tag::insert_time.
constexpr Row kCancelRsp[] = {ACCOUNT(DFITCSecCancelRsp),
                              V(DFITCSecCancelRsp, EntrustNo, tag::entrust_no, none),
                              V(DFITCSecCancelRsp, CancelTime, tag::insert_time, none),
                              V(DFITCSecCancelRsp, ResultMsg, tag::status_msg, none)};
// EntrustTime and DeclareTime both read tag::insert_time, so they hold the same text. EntrustState
// goes through state_of, and Direction is mapped back to 1 or 2. TradePrice and CancelQty have no
// row; frame_to_answer sets them for kind 10 from the values read here.
constexpr Row kStockOrderRow[] = {V(DFITCSecStockOrderRow, ShareholderID, tag::shareholder, none),
                                  V(DFITCSecStockOrderRow, Currency, tag::currency, none),
                                  V(DFITCSecStockOrderRow, TradeAmount, tag::turnover, none),
                                  V(DFITCSecStockOrderRow, TradeTime, tag::trade_time, none),
                                  V(DFITCSecStockOrderRow, TradeQty, tag::volume_traded, none),
                                  V(DFITCSecStockOrderRow, ClearAmount, tag::settle_amount, none),
                                  V(DFITCSecStockOrderRow, EntrustMode, tag::entrust_mode, none),
                                  V(DFITCSecStockOrderRow, BranchID, tag::branch, none),
                                  V(DFITCSecStockOrderRow, ExchangeID, tag::exchange_id, none),
                                  V(DFITCSecStockOrderRow, EntrustNo, tag::entrust_no, none),
                                  V(DFITCSecStockOrderRow, EntrustPrice, tag::price, none),
                                  V(DFITCSecStockOrderRow, Direction, tag::direction, direction),
                                  V(DFITCSecStockOrderRow, EntrustQty, tag::volume, none),
                                  V(DFITCSecStockOrderRow, SecurityID, tag::instrument_id, none),
                                  V(DFITCSecStockOrderRow, SecurityType, tag::security_type, none),
                                  V(DFITCSecStockOrderRow, SecurityName, tag::instrument_name, none),
                                  V(DFITCSecStockOrderRow, EntrustTime, tag::insert_time, none),
                                  V(DFITCSecStockOrderRow, DeclareTime, tag::insert_time, none),
                                  V(DFITCSecStockOrderRow, EntrustState, tag::order_status, state),
                                  V(DFITCSecStockOrderRow, FrozenFunds, tag::frozen_amount, none),
                                  V(DFITCSecStockOrderRow, AccountID, tag::account_id, none),
                                  V(DFITCSecStockOrderRow, StatusMsg, tag::status_msg, none),
                                  V(DFITCSecStockOrderRow, DeclareNo, tag::order_sys_id, none),
                                  V(DFITCSecStockOrderRow, OrderType, tag::price_type, stock_order_type),
                                  V(DFITCSecStockOrderRow, LocalOrderID, tag::local_order_no, none),
                                  V(DFITCSecStockOrderRow, EntrustDate, tag::insert_date, day)};
// The entrust quantity and price come from order_volume and order_price, while volume and price
// here are the trade's. TradeAmount and CancelQty have no row; frame_to_answer works them out for
// kind 11.
constexpr Row kStockTradeRow[] = {ACCOUNT(DFITCSecStockTradeRow),
                                  V(DFITCSecStockTradeRow, EntrustNo, tag::entrust_no, none),
                                  V(DFITCSecStockTradeRow, DeclareNo, tag::order_sys_id, none),
                                  V(DFITCSecStockTradeRow, ExchangeID, tag::exchange_id, none),
                                  V(DFITCSecStockTradeRow, ShareholderID, tag::shareholder, none),
                                  V(DFITCSecStockTradeRow, Direction, tag::direction, direction),
                                  V(DFITCSecStockTradeRow, SecurityID, tag::instrument_id, none),
                                  V(DFITCSecStockTradeRow, SecurityName, tag::instrument_name, none),
                                  V(DFITCSecStockTradeRow, EntrustQty, tag::order_volume, none),
                                  V(DFITCSecStockTradeRow, EntrustPrice, tag::order_price, none),
                                  V(DFITCSecStockTradeRow, TradeQty, tag::volume, none),
                                  V(DFITCSecStockTradeRow, TradePrice, tag::price, none),
                                  V(DFITCSecStockTradeRow, ClearAmount, tag::settle_amount, none),
                                  V(DFITCSecStockTradeRow, OrderType, tag::price_type, stock_order_type),
                                  V(DFITCSecStockTradeRow, TradeTime, tag::trade_time, none),
                                  V(DFITCSecStockTradeRow, Currency, tag::currency, none),
                                  V(DFITCSecStockTradeRow, TradeID, tag::trade_id, day)};
// Kind 12's answer rows; unlike kind 11, nothing is worked out after they are read.
constexpr Row kStockTradeRecord[] = {ACCOUNT(DFITCSecStockTradeRecord),
                                     V(DFITCSecStockTradeRecord, Currency, tag::currency, none),
                                     V(DFITCSecStockTradeRecord, TradeID, tag::trade_id, none),
                                     V(DFITCSecStockTradeRecord, TradePrice, tag::price, none),
                                     V(DFITCSecStockTradeRecord, TradeQty, tag::volume, none),
                                     V(DFITCSecStockTradeRecord, ShareholderID, tag::shareholder, none),
                                     V(DFITCSecStockTradeRecord, ExchangeID, tag::exchange_id, none),
                                     V(DFITCSecStockTradeRecord, EntrustNo, tag::entrust_no, none),
                                     V(DFITCSecStockTradeRecord, Direction, tag::direction, direction),
                                     V(DFITCSecStockTradeRecord, SecurityID, tag::instrument_id, none),
                                     V(DFITCSecStockTradeRecord, SecurityType, tag::security_type, none),
                                     V(DFITCSecStockTradeRecord, SecurityName, tag::instrument_name, none),
                                     V(DFITCSecStockTradeRecord, DeclareNo, tag::order_sys_id, none),
                                     V(DFITCSecStockTradeRecord, TradeTime, tag::trade_time, none)};
// CostPrice, HoldPrice and KeepPrice all read tag::cost_price, so the three fields hold one value.
constexpr Row kStockHolding[] = {ACCOUNT(DFITCSecStockHolding),
                                 V(DFITCSecStockHolding, Currency, tag::currency, none),
                                 V(DFITCSecStockHolding, ShareholderID, tag::shareholder, none),
                                 V(DFITCSecStockHolding, ExchangeID, tag::exchange_id, none),
                                 V(DFITCSecStockHolding, SellableQty, tag::sellable, none),
                                 V(DFITCSecStockHolding, SecurityID, tag::instrument_id, none),
                                 V(DFITCSecStockHolding, SecurityType, tag::security_type, none),
                                 V(DFITCSecStockHolding, SecurityName, tag::instrument_name, none),
                                 V(DFITCSecStockHolding, HoldingQty, tag::holding, none),
                                 V(DFITCSecStockHolding, ChangeDate, tag::trading_date, none),
                                 V(DFITCSecStockHolding, FrozenQty, tag::frozen_sellable, none),
                                 V(DFITCSecStockHolding, TodayBuyQty, tag::today_bought, none),
                                 V(DFITCSecStockHolding, Lot, tag::lot, none),
                                 V(DFITCSecStockHolding, CostPrice, tag::cost_price, none),
                                 V(DFITCSecStockHolding, HoldPrice, tag::cost_price, none),
                                 V(DFITCSecStockHolding, FloatProfit, tag::position_profit, none),
                                 V(DFITCSecStockHolding, MarketValue, tag::market_value, none),
                                 V(DFITCSecStockHolding, KeepPrice, tag::cost_price, none),
                                 V(DFITCSecStockHolding, LastPrice, tag::last_price, none)};
// The T2 figures repeat the plain ones: both available amounts read tag::available, and both
// frozen amounts read tag::frozen_amount.
constexpr Row kStockFunds[] = {V(DFITCSecStockFunds, Currency, tag::currency, none),
                               V(DFITCSecStockFunds, AvailableFunds, tag::available, none),
                               V(DFITCSecStockFunds, T2AvailableFunds, tag::available, none),
                               V(DFITCSecStockFunds, AccountBalance, tag::cash, none),
                               V(DFITCSecStockFunds, AccountState, tag::account_state, none),
                               V(DFITCSecStockFunds, AccountID, tag::account_id, none),
                               V(DFITCSecStockFunds, FrozenFunds, tag::frozen_amount, none),
                               V(DFITCSecStockFunds, T2FrozenFunds, tag::frozen_amount, none),
                               V(DFITCSecStockFunds, BranchID, tag::branch, none),
                               V(DFITCSecStockFunds, TotalAssets, tag::balance, none),
                               V(DFITCSecStockFunds, MarketValue, tag::market_value, none)};
// There is no leading ACCOUNT row here; the account is listed among the other fields.
constexpr Row kCustomer[] = {V(DFITCSecCustomer, Phone, tag::phone, none),
                             V(DFITCSecCustomer, AccountID, tag::account_id, none),
                             V(DFITCSecCustomer, CustomerName, tag::investor_name, none),
                             V(DFITCSecCustomer, CertNo, tag::identity, none),
                             V(DFITCSecCustomer, CertType, tag::cert_type, none),
                             V(DFITCSecCustomer, BranchID, tag::branch, none),
                             V(DFITCSecCustomer, Mobile, tag::mobile, none),
                             V(DFITCSecCustomer, EntrustMode, tag::entrust_mode, none)};
// AccountType takes the value of tag::is_primary without conversion.
constexpr Row kShareholder[] = {ACCOUNT(DFITCSecShareholder),
                                V(DFITCSecShareholder, ShareholderID, tag::shareholder, none),
                                V(DFITCSecShareholder, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecShareholder, AccountType, tag::is_primary, none),
                                V(DFITCSecShareholder, BranchID, tag::branch, none)};
// The transfer direction comes back unconverted, just as it was sent.
constexpr Row kTransferRsp[] = {ACCOUNT(DFITCSecTransferRsp),
                                V(DFITCSecTransferRsp, SerialID, tag::serial, none),
                                V(DFITCSecTransferRsp, AccountBalance, tag::cash, none),
                                V(DFITCSecTransferRsp, AvailableFunds, tag::available, none),
                                V(DFITCSecTransferRsp, Direction, tag::transfer_direction, none)};
// Shared by kinds 20, 21 and 47.
constexpr Row kMaxVolumeRsp[] = {ACCOUNT(DFITCSecMaxVolumeRsp),
                                 V(DFITCSecMaxVolumeRsp, ExchangeID, tag::exchange_id, none),
                                 V(DFITCSecMaxVolumeRsp, SecurityID, tag::instrument_id, none),
                                 V(DFITCSecMaxVolumeRsp, MaxQty, tag::max_volume, none)};
// TransferTime reads tag::trade_time and TransferDate reads tag::trading_date.
constexpr Row kTransferDetail[] = {ACCOUNT(DFITCSecTransferDetail),
                                   V(DFITCSecTransferDetail, Currency, tag::currency, none),
                                   V(DFITCSecTransferDetail, TransferKind, tag::transfer_kind, none),
                                   V(DFITCSecTransferDetail, CustomerName, tag::investor_name, none),
                                   V(DFITCSecTransferDetail, Summary, tag::content, none),
                                   V(DFITCSecTransferDetail, SerialID, tag::serial, none),
                                   V(DFITCSecTransferDetail, Amount, tag::amount, none),
                                   V(DFITCSecTransferDetail, TransferTime, tag::trade_time, none),
                                   V(DFITCSecTransferDetail, BranchID, tag::branch, none),
                                   V(DFITCSecTransferDetail, TransferDate, tag::trading_date, none)};
// Expands to four rows for depth level n, each tag offset by n-1 from its level-1 tag; for
// example, LEVEL(S, 3) reads tag::bid_price_1 + 2. This holds only while the level tags are
// numbered consecutively.
#define LEVEL(S, n)                                                                                    \
  V(S, BidPrice##n, tag::bid_price_1 + (n)-1, none), V(S, BidQty##n, tag::bid_volume_1 + (n)-1, none), \
      V(S, AskPrice##n, tag::ask_price_1 + (n)-1, none), V(S, AskQty##n, tag::ask_volume_1 + (n)-1, none)
// All five levels come from LEVEL rows here, unlike kind 49, whose levels frame_to_answer copies.
constexpr Row kSecurityRsp[] = {ACCOUNT(DFITCSecSecurityRsp),
                                V(DFITCSecSecurityRsp, StopFlag, tag::stop_flag, none),
                                V(DFITCSecSecurityRsp, LastPrice, tag::last_price, none),
                                V(DFITCSecSecurityRsp, PreClosePrice, tag::pre_close, none),
                                V(DFITCSecSecurityRsp, OpenPrice, tag::day_open, none),
                                V(DFITCSecSecurityRsp, TradeQty, tag::day_volume, none),
                                V(DFITCSecSecurityRsp, Turnover, tag::turnover, none),
                                V(DFITCSecSecurityRsp, HighPrice, tag::day_high, none),
                                V(DFITCSecSecurityRsp, LowPrice, tag::day_low, none),
                                LEVEL(DFITCSecSecurityRsp, 1),
                                LEVEL(DFITCSecSecurityRsp, 2),
                                LEVEL(DFITCSecSecurityRsp, 3),
                                LEVEL(DFITCSecSecurityRsp, 4),
                                LEVEL(DFITCSecSecurityRsp, 5),
                                V(DFITCSecSecurityRsp, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecSecurityRsp, SecurityID, tag::instrument_id, none),
                                V(DFITCSecSecurityRsp, Lot, tag::lot, none),
                                V(DFITCSecSecurityRsp, SecurityType, tag::security_type, none),
                                V(DFITCSecSecurityRsp, SecurityName, tag::instrument_name, none),
                                V(DFITCSecSecurityRsp, UpperLimit, tag::upper_limit, none),
                                V(DFITCSecSecurityRsp, LowerLimit, tag::lower_limit, none),
                                V(DFITCSecSecurityRsp, Currency, tag::currency, none)};
// Shared by kinds 35, 36, 38 and 50, so the combo, lock and exercise answers all fill the option
// order answer.
constexpr Row kOptOrderRsp[] = {ACCOUNT(DFITCSecOptOrderRsp),
                                V(DFITCSecOptOrderRsp, LocalOrderID, tag::local_order_no, none),
                                V(DFITCSecOptOrderRsp, EntrustNo, tag::entrust_no, none),
                                V(DFITCSecOptOrderRsp, EntrustTime, tag::insert_time, none),
                                V(DFITCSecOptOrderRsp, FrozenFunds, tag::frozen_amount, none)};
// AccountID and CapitalAccount both read tag::account_id. LegCount has no row; frame_to_answer
// sets it from which legs the frame holds.
constexpr Row kComboPosition[] = {ACCOUNT(DFITCSecComboPosition),
                                  V(DFITCSecComboPosition, ExchangeID, tag::exchange_id, none),
                                  V(DFITCSecComboPosition, ShareholderID, tag::shareholder, none),
                                  V(DFITCSecComboPosition, Currency, tag::currency, none),
                                  V(DFITCSecComboPosition, CapitalAccount, tag::account_id, none),
                                  V(DFITCSecComboPosition, ComboID, tag::strategy, none),
                                  V(DFITCSecComboPosition, Quantity, tag::volume, none),
                                  V(DFITCSecComboPosition, Leg1ID, tag::leg1, none),
                                  V(DFITCSecComboPosition, Leg2ID, tag::leg2, none)};
// OrderFlag and EntrustState both read tag::order_status, through different conversions:
// order_flag gives text and state gives a number. DeclareNo reads entrust_no like EntrustNo, both
// dates read insert_date and both times read insert_time. CancelQty, TradePrice and ClearFunds are
// set in frame_to_answer for kind 40.
constexpr Row kOptOrderRow[] = {ACCOUNT(DFITCSecOptOrderRow),
                                V(DFITCSecOptOrderRow, EntrustNo, tag::entrust_no, none),
                                V(DFITCSecOptOrderRow, LocalOrderID, tag::local_order_no, none),
                                V(DFITCSecOptOrderRow, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecOptOrderRow, Direction, tag::direction, direction),
                                V(DFITCSecOptOrderRow, OrderFlag, tag::order_status, order_flag),
                                V(DFITCSecOptOrderRow, ContractID, tag::instrument_id, none),
                                V(DFITCSecOptOrderRow, OptionType, tag::option_type, none),
                                V(DFITCSecOptOrderRow, OpenClose, tag::open_close, none),
                                V(DFITCSecOptOrderRow, CoveredFlag, tag::covered, none),
                                V(DFITCSecOptOrderRow, EntrustQty, tag::volume, none),
                                V(DFITCSecOptOrderRow, EntrustPrice, tag::price, none),
                                V(DFITCSecOptOrderRow, EntrustDate, tag::insert_date, day),
                                V(DFITCSecOptOrderRow, EntrustTime, tag::insert_time, none),
                                V(DFITCSecOptOrderRow, ShareholderID, tag::shareholder, none),
                                V(DFITCSecOptOrderRow, DeclareDate, tag::insert_date, day),
                                V(DFITCSecOptOrderRow, DeclareTime, tag::insert_time, none),
                                V(DFITCSecOptOrderRow, DeclareNo, tag::entrust_no, none),
                                V(DFITCSecOptOrderRow, EntrustState, tag::order_status, state),
                                V(DFITCSecOptOrderRow, StatusMsg, tag::status_msg, none),
                                V(DFITCSecOptOrderRow, TradeQty, tag::volume_traded, none),
                                V(DFITCSecOptOrderRow, Currency, tag::currency, none),
                                V(DFITCSecOptOrderRow, FrozenFunds, tag::frozen_amount, none),
                                V(DFITCSecOptOrderRow, OrderType, tag::price_type, opt_order_type),
                                V(DFITCSecOptOrderRow, TradeAmount, tag::amount, none),
                                V(DFITCSecOptOrderRow, EntrustMode, tag::entrust_mode, none),
                                V(DFITCSecOptOrderRow, CapitalAccount, tag::account_id, none)};
// Position has no row, since kKinds records it; ClearFunds is worked out in frame_to_answer for
// kind 41.
constexpr Row kOptTradeRow[] = {ACCOUNT(DFITCSecOptTradeRow),
                                V(DFITCSecOptTradeRow, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecOptTradeRow, ContractID, tag::instrument_id, none),
                                V(DFITCSecOptTradeRow, Direction, tag::direction, direction),
                                V(DFITCSecOptTradeRow, DeclareNo, tag::order_sys_id, none),
                                V(DFITCSecOptTradeRow, Currency, tag::currency, none),
                                V(DFITCSecOptTradeRow, TradeID, tag::trade_id, none),
                                V(DFITCSecOptTradeRow, TradeTime, tag::trade_time, none),
                                V(DFITCSecOptTradeRow, TradeQty, tag::volume, none),
                                V(DFITCSecOptTradeRow, OpenClose, tag::open_close, none),
                                V(DFITCSecOptTradeRow, CoveredFlag, tag::covered, none),
                                V(DFITCSecOptTradeRow, EntrustNo, tag::entrust_no, none),
                                V(DFITCSecOptTradeRow, TradePrice, tag::price, none),
                                V(DFITCSecOptTradeRow, TradeAmount, tag::amount, none),
                                V(DFITCSecOptTradeRow, OrderFlag, tag::order_status, order_flag),
                                V(DFITCSecOptTradeRow, ShareholderID, tag::shareholder, none),
                                V(DFITCSecOptTradeRow, CapitalAccount, tag::account_id, none)};
// ContractID and ContractCode both read tag::instrument_id. UnderlyingKind stores 2 for the text
// E0 and 1 for any other text.
constexpr Row kOptPosition[] = {ACCOUNT(DFITCSecOptPosition),
                                V(DFITCSecOptPosition, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecOptPosition, ContractID, tag::instrument_id, none),
                                V(DFITCSecOptPosition, ContractCode, tag::instrument_id, none),
                                V(DFITCSecOptPosition, ContractName, tag::instrument_name, none),
                                V(DFITCSecOptPosition, PositionSide, tag::position_side, none),
                                V(DFITCSecOptPosition, CoveredFlag, tag::covered, none),
                                V(DFITCSecOptPosition, OpenDate, tag::open_date, none),
                                V(DFITCSecOptPosition, PositionQty, tag::position, none),
                                V(DFITCSecOptPosition, AvailableQty, tag::available_volume, none),
                                V(DFITCSecOptPosition, LastPrice, tag::last_price, none),
                                V(DFITCSecOptPosition, MarketValue, tag::market_value, none),
                                V(DFITCSecOptPosition, FrozenQty, tag::frozen_volume, none),
                                V(DFITCSecOptPosition, Margin, tag::margin, none),
                                V(DFITCSecOptPosition, CostPrice, tag::cost_price, none),
                                V(DFITCSecOptPosition, OptionType, tag::option_type, none),
                                V(DFITCSecOptPosition, UnderlyingKind, tag::security_type, underlying_kind),
                                V(DFITCSecOptPosition, ContractUnit, tag::contract_unit, none),
                                V(DFITCSecOptPosition, Currency, tag::currency, none),
                                V(DFITCSecOptPosition, FloatProfit, tag::position_profit, none)};
// There is no leading ACCOUNT row; LockableQty reads tag::sellable.
constexpr Row kLockableRsp[] = {V(DFITCSecLockableRsp, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecLockableRsp, AccountID, tag::account_id, none),
                                V(DFITCSecLockableRsp, SecurityID, tag::instrument_id, none),
                                V(DFITCSecLockableRsp, SecurityName, tag::instrument_name, none),
                                V(DFITCSecLockableRsp, LockableQty, tag::sellable, none)};
// AccountBalance and CashAssets both read tag::cash. GuaranteeRatio has no row, and FrozenFunds
// gets tag::frozen_margin added afterwards; both happen in frame_to_answer for kind 44.
constexpr Row kOptFunds[] = {ACCOUNT(DFITCSecOptFunds),
                             V(DFITCSecOptFunds, BranchID, tag::branch, none),
                             V(DFITCSecOptFunds, Currency, tag::currency, none),
                             V(DFITCSecOptFunds, AccountBalance, tag::cash, none),
                             V(DFITCSecOptFunds, AvailableFunds, tag::available, none),
                             V(DFITCSecOptFunds, FrozenFunds, tag::frozen_amount, none),
                             V(DFITCSecOptFunds, MarginUsed, tag::margin_used, none),
                             V(DFITCSecOptFunds, AccountState, tag::account_state, none),
                             V(DFITCSecOptFunds, TotalAssets, tag::balance, none),
                             V(DFITCSecOptFunds, MarketValue, tag::market_value, none),
                             V(DFITCSecOptFunds, CashAssets, tag::cash, none),
                             V(DFITCSecOptFunds, BuyQuota, tag::buy_quota, none)};
// Has the same fields as the stock customer answer, but starts with the ACCOUNT row.
constexpr Row kOptCustomer[] = {ACCOUNT(DFITCSecOptCustomer),
                                V(DFITCSecOptCustomer, CustomerName, tag::investor_name, none),
                                V(DFITCSecOptCustomer, BranchID, tag::branch, none),
                                V(DFITCSecOptCustomer, CertType, tag::cert_type, none),
                                V(DFITCSecOptCustomer, CertNo, tag::identity, none),
                                V(DFITCSecOptCustomer, Phone, tag::phone, none),
                                V(DFITCSecOptCustomer, Mobile, tag::mobile, none),
                                V(DFITCSecOptCustomer, EntrustMode, tag::entrust_mode, none)};
// Kind 46 is marked Paging::first, while the stock shareholders of kind 16 are marked Paging::all.
constexpr Row kOptShareholder[] = {ACCOUNT(DFITCSecOptShareholder),
                                   V(DFITCSecOptShareholder, BranchID, tag::branch, none),
                                   V(DFITCSecOptShareholder, ShareholderID, tag::shareholder, none),
                                   V(DFITCSecOptShareholder, AccountType, tag::is_primary, none),
                                   V(DFITCSecOptShareholder, ExchangeID, tag::exchange_id, none)};
// Kind 48's answer rows; CostPrice and KeepPrice both read tag::cost_price.
constexpr Row kUnderlying[] = {ACCOUNT(DFITCSecUnderlying),
                               V(DFITCSecUnderlying, ExchangeID, tag::exchange_id, none),
                               V(DFITCSecUnderlying, SecurityID, tag::instrument_id, none),
                               V(DFITCSecUnderlying, SecurityName, tag::instrument_name, none),
                               V(DFITCSecUnderlying, HoldingQty, tag::holding, none),
                               V(DFITCSecUnderlying, LockedQty, tag::locked, none),
                               V(DFITCSecUnderlying, CostPrice, tag::cost_price, none),
                               V(DFITCSecUnderlying, KeepPrice, tag::cost_price, none),
                               V(DFITCSecUnderlying, LastPrice, tag::last_price, none),
                               V(DFITCSecUnderlying, FloatProfit, tag::position_profit, none),
                               V(DFITCSecUnderlying, SellableQty, tag::sellable, none)};
// PreSettlePrice and PreClosePrice both read pre_settlement_price, and ListingFlag is written as
// the decimal text of an integer field. The five depth levels have no rows; frame_to_answer copies
// them for kind 49.
constexpr Row kContract[] = {ACCOUNT(DFITCSecContract),
                             V(DFITCSecContract, ExchangeID, tag::exchange_id, none),
                             V(DFITCSecContract, ContractID, tag::instrument_id, none),
                             V(DFITCSecContract, ContractCode, tag::instrument_id, none),
                             V(DFITCSecContract, ContractName, tag::instrument_name, none),
                             V(DFITCSecContract, SecurityID, tag::underlying, none),
                             V(DFITCSecContract, UnderlyingKind, tag::security_type, underlying_kind),
                             V(DFITCSecContract, ExerciseStyle, tag::exercise_style, none),
                             V(DFITCSecContract, OptionType, tag::option_type, none),
                             V(DFITCSecContract, ContractUnit, tag::contract_unit, none),
                             V(DFITCSecContract, LastPrice, tag::last_price, none),
                             V(DFITCSecContract, TradeBeginDate, tag::trade_begin, none),
                             V(DFITCSecContract, TradeEndDate, tag::trade_end, none),
                             V(DFITCSecContract, ExerciseBeginDate, tag::exercise_begin, none),
                             V(DFITCSecContract, ExerciseEndDate, tag::exercise_end, none),
                             V(DFITCSecContract, UpperLimit, tag::upper_limit, none),
                             V(DFITCSecContract, LowerLimit, tag::lower_limit, none),
                             V(DFITCSecContract, MaxOrderQty, tag::max_volume, none),
                             V(DFITCSecContract, MinOrderQty, tag::min_volume, none),
                             V(DFITCSecContract, MarginUnit, tag::margin_per_unit, none),
                             V(DFITCSecContract, PreSettlePrice, tag::pre_settlement_price, none),
                             V(DFITCSecContract, PreClosePrice, tag::pre_settlement_price, none),
                             V(DFITCSecContract, ListingFlag, tag::listing_flag, decimal_text),
                             V(DFITCSecContract, StrikePrice, tag::strike, none),
                             V(DFITCSecContract, MarginRatio, tag::margin_ratio, none),
                             V(DFITCSecContract, OpenPrice, tag::day_open, none),
                             V(DFITCSecContract, HighPrice, tag::day_high, none),
                             V(DFITCSecContract, LowPrice, tag::day_low, none),
                             V(DFITCSecContract, TradeQty, tag::day_volume, none),
                             V(DFITCSecContract, Turnover, tag::turnover, none)};
// The contract's five levels each side, 16 bytes apart.
constexpr std::size_t kLevelStep = offsetof(DFITCSecContract, BidPrice2) - offsetof(DFITCSecContract, BidPrice1);
// Checks that the level fields repeat at a fixed step, which the kind 49 copy loop relies on when
// it adds k * kLevelStep to the level-1 offsets.
static_assert(offsetof(DFITCSecContract, AskPrice5) == offsetof(DFITCSecContract, AskPrice1) + 4 * kLevelStep);
// ClearFunds and SettleFunds both read tag::settle_amount, and Summary reads the status text.
constexpr Row kExerciseDetail[] = {ACCOUNT(DFITCSecExerciseDetail),
                                   V(DFITCSecExerciseDetail, TradeDate, tag::trading_date, none),
                                   V(DFITCSecExerciseDetail, BranchID, tag::branch, none),
                                   V(DFITCSecExerciseDetail, ShareholderID, tag::shareholder, none),
                                   V(DFITCSecExerciseDetail, ExchangeID, tag::exchange_id, none),
                                   V(DFITCSecExerciseDetail, Currency, tag::currency, none),
                                   V(DFITCSecExerciseDetail, OptionType, tag::option_type, none),
                                   V(DFITCSecExerciseDetail, UnderlyingKind, tag::security_type, underlying_kind),
                                   V(DFITCSecExerciseDetail, CoveredFlag, tag::covered, none),
                                   V(DFITCSecExerciseDetail, ContractID, tag::instrument_id, none),
                                   V(DFITCSecExerciseDetail, PositionSide, tag::position_side, none),
                                   V(DFITCSecExerciseDetail, SecurityID, tag::underlying, none),
                                   V(DFITCSecExerciseDetail, StrikePrice, tag::strike, none),
                                   V(DFITCSecExerciseDetail, StockQty, tag::stock_amount, none),
                                   V(DFITCSecExerciseDetail, TradeQty, tag::volume, none),
                                   V(DFITCSecExerciseDetail, ClearFunds, tag::settle_amount, none),
                                   V(DFITCSecExerciseDetail, SettleFunds, tag::settle_amount, none),
                                   V(DFITCSecExerciseDetail, Commission, tag::fee, none),
                                   V(DFITCSecExerciseDetail, Summary, tag::status_msg, none)};
// Kind 52's answer: the trading date and time are read under their own tags, without the day
// conversion.
constexpr Row kTradingDateRsp[] = {ACCOUNT(DFITCSecTradingDateRsp),
                                   V(DFITCSecTradingDateRsp, TradingDate, tag::trading_date, none),
                                   V(DFITCSecTradingDateRsp, TradingTime, tag::trading_time, none)};
// Kind 55's answer: the ratio and per-unit margin are taken as read, with nothing worked out
// afterwards.
constexpr Row kMarginRsp[] = {ACCOUNT(DFITCSecMarginRsp),
                              V(DFITCSecMarginRsp, ExchangeID, tag::exchange_id, none),
                              V(DFITCSecMarginRsp, ContractID, tag::instrument_id, none),
                              V(DFITCSecMarginRsp, MarginRatio, tag::margin_ratio, none),
                              V(DFITCSecMarginRsp, MarginUnit, tag::margin_per_unit, none)};

// ---- returns -------------------------------------------------------------------

#define RTN_COMMON(S)                                                                           \
  V(S, LocalOrderID, tag::local_order_no, none), V(S, AccountID, tag::account_id, none),        \
      V(S, ShareholderID, tag::shareholder, none), V(S, ExchangeID, tag::exchange_id, none),    \
      V(S, Currency, tag::currency, none), V(S, EntrustNo, tag::entrust_no, none),              \
      V(S, Direction, tag::direction, direction), V(S, EntrustState, tag::order_status, state), \
      V(S, StatusMsg, tag::status_msg, none)
// RTN_COMMON supplies the fields shared with the cancel returns, with EntrustState going through
// state_of and Direction mapped back to 1 or 2.
constexpr Row kStockOrderRtn[] = {RTN_COMMON(DFITCSecStockOrderRtn),
                                  V(DFITCSecStockOrderRtn, SecurityID, tag::instrument_id, none),
                                  V(DFITCSecStockOrderRtn, SecurityType, tag::security_type, none),
                                  V(DFITCSecStockOrderRtn, FrozenFunds, tag::frozen_amount, none),
                                  V(DFITCSecStockOrderRtn, EntrustQty, tag::volume, none),
                                  V(DFITCSecStockOrderRtn, EntrustTime, tag::insert_time, none),
                                  V(DFITCSecStockOrderRtn, EntrustPrice, tag::price, none),
                                  V(DFITCSecStockOrderRtn, OrderType, tag::price_type, stock_order_type)};
// Lists its fields in full instead of using RTN_COMMON. TradeAmount and CancelQty are set in
// frame_to_return for kind 30.
constexpr Row kStockTradeRtn[] = {V(DFITCSecStockTradeRtn, LocalOrderID, tag::local_order_no, none),
                                  V(DFITCSecStockTradeRtn, AccountID, tag::account_id, none),
                                  V(DFITCSecStockTradeRtn, ShareholderID, tag::shareholder, none),
                                  V(DFITCSecStockTradeRtn, ExchangeID, tag::exchange_id, none),
                                  V(DFITCSecStockTradeRtn, Currency, tag::currency, none),
                                  V(DFITCSecStockTradeRtn, SecurityID, tag::instrument_id, none),
                                  V(DFITCSecStockTradeRtn, SecurityType, tag::security_type, none),
                                  V(DFITCSecStockTradeRtn, TradeID, tag::trade_id, none),
                                  V(DFITCSecStockTradeRtn, TradeTime, tag::trade_time, none),
                                  V(DFITCSecStockTradeRtn, EntrustNo, tag::entrust_no, none),
                                  V(DFITCSecStockTradeRtn, Direction, tag::direction, direction),
                                  V(DFITCSecStockTradeRtn, TradeQty, tag::volume, none),
                                  V(DFITCSecStockTradeRtn, TradePrice, tag::price, none),
                                  V(DFITCSecStockTradeRtn, ClearAmount, tag::settle_amount, none),
                                  V(DFITCSecStockTradeRtn, EntrustQty, tag::order_volume, none),
                                  V(DFITCSecStockTradeRtn, EntrustState, tag::order_status, state),
                                  V(DFITCSecStockTradeRtn, StatusMsg, tag::status_msg, none)};
// CancelQty first reads tag::volume_left here, and then frame_to_return overwrites it with
// cancelled_volume. It therefore stays non-zero only for broker statuses 4 and 5.
constexpr Row kStockCancelRtn[] = {RTN_COMMON(DFITCSecStockCancelRtn),
                                   V(DFITCSecStockCancelRtn, SecurityID, tag::instrument_id, none),
                                   V(DFITCSecStockCancelRtn, SecurityType, tag::security_type, none),
                                   V(DFITCSecStockCancelRtn, CancelQty, tag::volume_left, none),
                                   V(DFITCSecStockCancelRtn, TradeQty, tag::volume_traded, none),
                                   V(DFITCSecStockCancelRtn, FrozenFunds, tag::frozen_amount, none),
                                   V(DFITCSecStockCancelRtn, EntrustQty, tag::volume, none)};
// Adds the branch and the order flag text to the common fields; OpenClose passes through
// unconverted.
constexpr Row kOptOrderRtn[] = {RTN_COMMON(DFITCSecOptOrderRtn),
                                V(DFITCSecOptOrderRtn, BranchID, tag::branch, none),
                                V(DFITCSecOptOrderRtn, ContractID, tag::instrument_id, none),
                                V(DFITCSecOptOrderRtn, OrderFlag, tag::order_status, order_flag),
                                V(DFITCSecOptOrderRtn, OpenClose, tag::open_close, none),
                                V(DFITCSecOptOrderRtn, EntrustPrice, tag::price, none),
                                V(DFITCSecOptOrderRtn, EntrustQty, tag::volume, none),
                                V(DFITCSecOptOrderRtn, EntrustTime, tag::insert_time, none),
                                V(DFITCSecOptOrderRtn, CoveredFlag, tag::covered, none),
                                V(DFITCSecOptOrderRtn, OrderType, tag::price_type, opt_order_type)};
// OrderFlag and EntrustState both come from tag::order_status, the first as text and the second as
// a state number.
constexpr Row kOptTradeRtn[] = {V(DFITCSecOptTradeRtn, LocalOrderID, tag::local_order_no, none),
                                V(DFITCSecOptTradeRtn, AccountID, tag::account_id, none),
                                V(DFITCSecOptTradeRtn, ShareholderID, tag::shareholder, none),
                                V(DFITCSecOptTradeRtn, ExchangeID, tag::exchange_id, none),
                                V(DFITCSecOptTradeRtn, ContractID, tag::instrument_id, none),
                                V(DFITCSecOptTradeRtn, Currency, tag::currency, none),
                                V(DFITCSecOptTradeRtn, EntrustNo, tag::entrust_no, none),
                                V(DFITCSecOptTradeRtn, Direction, tag::direction, direction),
                                V(DFITCSecOptTradeRtn, OpenClose, tag::open_close, none),
                                V(DFITCSecOptTradeRtn, CoveredFlag, tag::covered, none),
                                V(DFITCSecOptTradeRtn, TradePrice, tag::price, none),
                                V(DFITCSecOptTradeRtn, TradeQty, tag::volume, none),
                                V(DFITCSecOptTradeRtn, TradeID, tag::trade_id, none),
                                V(DFITCSecOptTradeRtn, DeclareNo, tag::order_sys_id, none),
                                V(DFITCSecOptTradeRtn, OrderFlag, tag::order_status, order_flag),
                                V(DFITCSecOptTradeRtn, EntrustState, tag::order_status, state),
                                V(DFITCSecOptTradeRtn, StatusMsg, tag::status_msg, none),
                                V(DFITCSecOptTradeRtn, TradeTime, tag::trade_time, none)};
// Unlike the stock cancel return, CancelQty keeps the volume_left value read here, whatever the
// order's status.
constexpr Row kOptCancelRtn[] = {RTN_COMMON(DFITCSecOptCancelRtn),
                                 V(DFITCSecOptCancelRtn, ContractID, tag::instrument_id, none),
                                 V(DFITCSecOptCancelRtn, OrderFlag, tag::order_status, order_flag),
                                 V(DFITCSecOptCancelRtn, OpenClose, tag::open_close, none),
                                 V(DFITCSecOptCancelRtn, CancelQty, tag::volume_left, none),
                                 V(DFITCSecOptCancelRtn, TradeQty, tag::volume_traded, none)};

// ---- the kinds ------------------------------------------------------------------

constexpr int kNoPos = -1;
// The common shape of a kind entry: account kind 0 and no position fields. Kinds 5, 32, 40, 41 and
// 42 are written out in full because they need an account kind or position offsets.
#define K(kind, broker, paging, req, rsp) \
  KindMap { kind, Kind::broker, Paging::paging, ROWS(req), ROWS(rsp), 0, kNoPos, kNoPos, 0 }

// Holds one entry per request kind, 5-28 and 32-56, searched in order by kind_map. Kinds 5 and 32
// carry account kinds 1 and 2. For kinds 40 and 41, the last three values are the request's
// Position offset, the row's Position offset and that field's width; kind 42 records the RowOffset
// offset and no row position. Several kinds share a broker kind, such as 13, 43 and 48 with
// sec_qry_holding, and the reserved kinds use Kind::heartbeat with Paging::local.
const KindMap kKinds[] = {
    {5, Kind::sec_login, Paging::first, ROWS(kLoginReq), ROWS(kLoginRsp), 1, kNoPos, kNoPos, 0},
    K(6, sec_logout, first, kAccountReq, kLogoutRsp),
    K(7, sec_password_update, first, kPasswordReq, kPasswordRsp),
    K(8, sec_order_insert, first, kStockOrderReq, kStockOrderRsp),
    K(9, sec_order_cancel, first, kCancelReq, kCancelRsp),
    K(10, sec_qry_order, all, kStockOrdersReq, kStockOrderRow),
    K(11, sec_qry_trade, all, kStockTradesReq, kStockTradeRow),
    K(12, sec_qry_trade, all, kStockRecordsReq, kStockTradeRecord),
    K(13, sec_qry_holding, all, kHoldingsReq, kStockHolding),
    K(14, sec_qry_funds, all, kStockFundsReq, kStockFunds),
    K(15, sec_qry_customer, first, kAccountReq, kCustomer),
    K(16, sec_qry_shareholder, all, kAccountReq, kShareholder),
    K(17, sec_transfer, first, kTransferReq, kTransferRsp),
    K(18, heartbeat, local, kReservedReq, kLogoutRsp),
    K(19, heartbeat, local, kReservedReq, kLogoutRsp),
    K(20, sec_qry_max_volume, first, kStockMaxReq, kMaxVolumeRsp),
    K(21, sec_qry_max_volume, first, kStockMax2Req, kMaxVolumeRsp),
    K(22, heartbeat, local, kReservedReq, kLogoutRsp),
    K(23, heartbeat, local, kReservedReq, kLogoutRsp),
    K(24, sec_qry_transfer, all, kTransferDetailsReq, kTransferDetail),
    K(25, heartbeat, local, kReservedReq, kLogoutRsp),
    K(26, sec_qry_security, all, kSecurityReq, kSecurityRsp),
    K(27, heartbeat, local, kReservedReq, kLogoutRsp),
    K(28, heartbeat, local, kReservedReq, kLogoutRsp),
    {32, Kind::sec_login, Paging::first, ROWS(kLoginReq), ROWS(kLoginRsp), 2, kNoPos, kNoPos, 0},
    K(33, sec_logout, first, kAccountReq, kLogoutRsp),
    K(34, sec_password_update, first, kPasswordReq, kPasswordRsp),
    K(35, sec_order_insert, first, kOptOrderReq, kOptOrderRsp),
    K(36, sec_combo_order, first, kComboReq, kOptOrderRsp),
    K(37, sec_qry_combo_position, all, kAccountReq, kComboPosition),
    K(38, sec_lock, all, kLockReq, kOptOrderRsp),
    K(39, sec_order_cancel, first, kCancelReq, kCancelRsp),
    {40, Kind::sec_qry_order, Paging::after, ROWS(kOptOrdersReq), ROWS(kOptOrderRow), 0,
     static_cast<int>(offsetof(DFITCSecOptOrdersReq, Position)),
     static_cast<int>(offsetof(DFITCSecOptOrderRow, Position)),
     static_cast<int>(sizeof(DFITCSecOptOrderRow::Position))},
    {41, Kind::sec_qry_trade, Paging::after, ROWS(kOptTradesReq), ROWS(kOptTradeRow), 0,
     static_cast<int>(offsetof(DFITCSecOptTradesReq, Position)),
     static_cast<int>(offsetof(DFITCSecOptTradeRow, Position)),
     static_cast<int>(sizeof(DFITCSecOptTradeRow::Position))},
    {42, Kind::sec_qry_option_position, Paging::offset, ROWS(kOptPositionsReq), ROWS(kOptPosition), 0,
     static_cast<int>(offsetof(DFITCSecOptPositionsReq, RowOffset)), kNoPos, 0},
    K(43, sec_qry_holding, all, kSecurityReq, kLockableRsp),
    K(44, sec_qry_funds, first, kOptFundsReq, kOptFunds),
    K(45, sec_qry_customer, first, kAccountReq, kOptCustomer),
    K(46, sec_qry_shareholder, first, kOptShareholdersReq, kOptShareholder),
    K(47, sec_qry_max_volume, first, kOptMaxReq, kMaxVolumeRsp),
    K(48, sec_qry_holding, all, kSecurityReq, kUnderlying),
    K(49, sec_qry_contract, all, kContractsReq, kContract),
    K(50, sec_exercise, first, kExerciseReq, kOptOrderRsp),
    K(51, sec_qry_exercise, all, kExerciseDetailsReq, kExerciseDetail),
    K(52, sec_qry_trading_time, all, kAccountReq, kTradingDateRsp),
    K(53, heartbeat, local, kReservedReq, kLogoutRsp),
    K(54, heartbeat, local, kReservedReq, kLogoutRsp),
    K(55, sec_qry_margin, all, kMarginReq, kMarginRsp),
    K(56, heartbeat, local, kReservedReq, kLogoutRsp),
};

// ---- conversions ------------------------------------------------------------------

const char* const kStrategyTexts[] = {"", "", "CNSJC", "PXSJC", "PNSJC", "CXSJC", "KS", "KKS"};

// Maps a request field's value to the broker's value. Each conversion picks one or two values and
// maps everything else to a single other value, so no input is rejected: Direction 2 becomes 1 and
// 1 becomes 0, OpenClose 8 becomes 2 and 0 becomes 1, and opt_order_type 1 becomes 0 and 3 becomes
// 1. Conversions without a case, such as none, pass v through.
std::int64_t vendor_to_broker(Conv c, std::int64_t v) {
  switch (c) {
    case Conv::direction:
      return v == 2 ? 1 : 0;
    case Conv::stock_order_type:
      return v == 0 ? 0 : 1;
    case Conv::opt_order_type:
      return v == 1 ? 0 : 1;
    case Conv::open_close:
      return v == 2 || v == 8 ? 2 : 1;
    case Conv::lock_action:
      return v == 11 ? 2 : 1;
    case Conv::combo_action:
      return v == 20 ? 2 : 1;
    default:
      return v;
  }
}

// Our own order states: 1 pending, 2 declared (resting), 3 cancelled,
// 4 partly traded and cancelled, 5 partly traded, 6 traded, 8 refused.
// What of an order was cancelled: the rest of a cancelled order, else none.
std::int32_t cancelled_volume(const Frame& f) {
  // Reads the broker's status before state_of has touched it. Statuses 4 and 5 are the two that
  // state_of turns into 4 and 3. A frame without a status counts as 0 and so yields 0.
  const std::int64_t status = f.get_int(tag::order_status, 0);
  return status == 4 || status == 5 ? static_cast<std::int32_t>(f.get_int(tag::volume_left, 0)) : 0;
}

// Maps the broker's order status to the vendor's: 0→1, 1→2, 2→5, 3→6, 4→4, 5→3 and 6→8. Any other
// status becomes 0, so a status of 9 is stored as 0.
std::int64_t state_of(std::int64_t status) {
  switch (status) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 5;
    case 3:
      return 6;
    case 4:
      return 4;
    case 5:
      return 3;
    case 6:
      return 8;
    default:
      return 0;
  }
}

// The conversions for answers, applied only to integer frame fields. Broker direction 1 becomes 2
// and anything else becomes 1, so vendor 2 round-trips through 1. Stock order type 1 stays 1 and
// anything else becomes 0. Option order type 1 becomes 2 and anything else 1, so an OrderType of
// 1, sent as 0, comes back as 1. The open/close, lock and combo conversions have no inverse and
// pass through.
std::int64_t broker_to_vendor(Conv c, std::int64_t v) {
  switch (c) {
    case Conv::direction:
      return v == 1 ? 2 : 1;
    case Conv::stock_order_type:
      return v == 1 ? 1 : 0;
    case Conv::opt_order_type:
      return v == 1 ? 2 : 1;
    case Conv::state:
      return state_of(v);
    default:
      return v;
  }
}

// A real from the front for an integer field: saturated at the type's range
// (the decoder has refused non-finite numbers), never converted out of range.
std::int64_t int_of_real(double d) noexcept {
  // Doubles at or beyond ±2^63 lie outside int64, and converting them directly is undefined; the
  // bounds checks below catch them, so 1e19 gives the int64 maximum.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (d <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  // Within range the conversion truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<std::int64_t>(d);
}

// Writes an integer or a real into the row's field at its byte offset with memcpy, so no aligned
// typed pointer into the structure is needed. i32 fields take the clamped integer (3000000000
// becomes 2147483647), i64 fields take the integer and f64 fields take the real. Text rows are
// written by put_text and ignored here.
void store(unsigned char* base, const Row& r, std::int64_t i, double d) {
  switch (r.type) {
    case FieldType::i32: {
      // Saturated, not wrapped: a cut figure would read as another one.
      const auto v = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(i, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      std::memcpy(base + r.offset, &v, 4);
      break;
    }
    case FieldType::i64:
      std::memcpy(base + r.offset, &i, 8);
      break;
    case FieldType::f64:
      std::memcpy(base + r.offset, &d, 8);
      break;
    case FieldType::text:
      break;
  }
}

// Fills one field of the structure at base from the frame field carrying the row's tag. The
// special conversions (day, underlying_kind, decimal_text, order_flag) each write their result and
// return. The other conversions copy text into text fields and numbers into numeric fields; a
// mismatch between the frame field's type and the row's type leaves the field unchanged.
void row_from_frame(const Row& r, const Frame& f, unsigned char* base) {
  const yz::broker::Field* x = f.find(r.tag);
  // A tag missing from the frame leaves the field with whatever the caller had put there.
  if (!x) return;
  char* field = reinterpret_cast<char*>(base + r.offset);
  switch (r.conv) {
    case Conv::day: {
      std::int64_t v = 0;
      // Reads leading digits only, stopping at the first non-digit or once the value passes
      // 100000000, which keeps the result within int32. For example, 1234567890123 stops after
      // nine digits at 123456789, and 12x5 gives 12.
      for (char c : x->s) {
        if (c < '0' || c > '9' || v > 100000000) break;
        v = v * 10 + (c - '0');
      }
      // An integer frame field is used as it is; a text field that does not start with a digit
      // stores 0.
      return store(base, r, x->type == yz::broker::FieldType::int64 ? x->i : v, 0);
    }
    case Conv::underlying_kind:
      // The text E0 stores 2, and any other text stores 1.
      return store(base, r, x->s == "E0" ? 2 : 1, 0);
    case Conv::decimal_text:
    case Conv::order_flag: {
      char text[24];
      if (r.conv == Conv::order_flag) {
        const std::int64_t s = x->i;
        // A broker status up to 2 gives O, 4 or 5 gives W, and 3 or anything from 6 up gives F.
        std::snprintf(text, sizeof text, "%s", s <= 2 ? "O" : (s == 4 || s == 5) ? "W" : "F");
      } else {
        // Writes the integer in decimal, so 7 becomes 7 and -12 becomes -12; 24 bytes hold any
        // int64 in decimal plus its terminator.
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(x->i));
      }
      return put_text(field, r.width, text);
    }
    default:
      break;
  }
  // Text rows take only text frame fields; a numeric frame value for a text row is dropped.
  if (r.type == FieldType::text) {
    if (x->type == yz::broker::FieldType::text) put_text(field, r.width, x->s);
    return;
  }
  // A real is passed as both the saturated integer and the real, and store uses whichever suits
  // the row's type: 12.7 into an int32 field stores 12.
  if (x->type == yz::broker::FieldType::real) return store(base, r, int_of_real(x->d), x->d);
  if (x->type == yz::broker::FieldType::int64) {
    // Integers pass through the answer conversion first, so broker direction 1 is stored as 2; the
    // converted value also serves an f64 row as a double.
    const std::int64_t v = broker_to_vendor(r.conv, x->i);
    return store(base, r, v, static_cast<double>(v));
  }
}

// Returns the pointer one past the last row of a fixed array, which is where frame_to_return's
// fill loop stops.
template <std::size_t N>
const Row* rows_end(const Row (&rows)[N]) {
  return rows + N;
}

}  // namespace

// Searches kKinds linearly and returns the first entry for the kind, or null for kinds without
// one, such as the return kinds 29-31 and 57-59.
const KindMap* kind_map(int kind) noexcept {
  for (const KindMap& m : kKinds) {
    if (m.kind == kind) return &m;
  }
  return nullptr;
}

// Returns the sizeof of a request kind's structure, taken from YZDFITC_REQUESTS, so kind 35 gives
// sizeof(DFITCSecOptOrderReq). Any other kind gives 0.
std::size_t request_size(int kind) noexcept {
#define YZDFITC_REQ_SIZE(slot, k, name, T) \
  case k:                                  \
    return sizeof(T);
  switch (kind) {
    YZDFITC_REQUESTS(YZDFITC_REQ_SIZE)
    default:
      return 0;
  }
#undef YZDFITC_REQ_SIZE
}

// Returns the sizeof of a kind's callback structure, taken from YZDFITC_CALLBACKS, with kind 3
// standing for the notice; other kinds give 0. The return kinds are covered too, since they appear
// in that list.
std::size_t answer_size(int kind) noexcept {
#define YZDFITC_RSP_SIZE(slot, k, form, name, T) \
  case k:                                        \
    return sizeof(T);
  switch (kind) {
    YZDFITC_CALLBACKS(YZDFITC_RSP_SIZE)
    case 3:
      return sizeof(DFITCSecNotice);
    default:
      return 0;
  }
#undef YZDFITC_RSP_SIZE
}

// True only for RSP3 callbacks, the ones that take bIsLast, found by comparing the stringized form
// name. Kind 10 (StockOrders) yields true and kind 8 yields false.
bool answer_has_last(int kind) noexcept {
#define YZDFITC_RSP_LAST(slot, k, form, name, T) \
  case k:                                        \
    return std::string_view(#form) == "RSP3";
  switch (kind) {
    YZDFITC_CALLBACKS(YZDFITC_RSP_LAST)
    default:
      return false;
  }
#undef YZDFITC_RSP_LAST
}

// Returns the interface slot of a request kind, so kind 5 gives slot 3 and kind 32 gives slot 27.
// Kinds that are not requests give -1.
int slot_of(int kind) noexcept {
#define YZDFITC_SLOT(slot, k, name, T) \
  case k:                              \
    return slot;
  switch (kind) {
    YZDFITC_REQUESTS(YZDFITC_SLOT)
    default:
      return -1;
  }
#undef YZDFITC_SLOT
}

// Gives where the request number sits in a request structure: for kind 46 it is at RequestID's
// offset, and for every other kind it is at offset 0.
int request_id_offset(int kind) noexcept {
  return kind == 46 ? static_cast<int>(offsetof(DFITCSecOptShareholdersReq, RequestID)) : 0;
}

// True when every text field that has a request row holds a terminator within its array. Numeric
// rows, and text fields without a row, are not checked.
bool request_texts_terminated(const KindMap& map, const void* request) noexcept {
  const auto* base = static_cast<const unsigned char*>(request);
  for (std::size_t i = 0; i < map.req_rows; ++i) {
    const Row& r = map.req[i];
    if (r.type != FieldType::text) continue;
    bool terminated = false;
    field_text(reinterpret_cast<const char*>(base + r.offset), r.width, &terminated);
    if (!terminated) return false;
  }
  return true;
}

// Turns a request into frame fields row by row after checking its text fields. When it returns
// false, nothing has been added to f, because the check runs before the first add.
bool request_to_frame(const KindMap& map, const void* request, Frame& f) {
  if (!request_texts_terminated(map, request)) return false;
  const auto* base = static_cast<const unsigned char*>(request);
  for (std::size_t i = 0; i < map.req_rows; ++i) {
    const Row& r = map.req[i];
    switch (r.type) {
      case FieldType::text: {
        const std::string_view text = field_text(reinterpret_cast<const char*>(base + r.offset), r.width);
        // An empty text field is left out of the frame rather than sent as empty text.
        if (!text.empty()) f.add(r.tag, text);
        break;
      }
      case FieldType::i32: {
        std::int32_t v = 0;
        std::memcpy(&v, base + r.offset, 4);
        if (r.conv == Conv::strategy) {
          // Strategy codes 2-7 go out as the matching entry of kStrategyTexts; any other code goes
          // out as empty text, which is still added.
          f.add(r.tag, v >= 2 && v <= 7 ? kStrategyTexts[v] : "");
        } else {
          // Other integers go through vendor_to_broker, so a Direction of 2 is added as 1.
          f.add(r.tag, vendor_to_broker(r.conv, v));
        }
        break;
      }
      case FieldType::i64: {
        std::int64_t v = 0;
        std::memcpy(&v, base + r.offset, 8);
        f.add(r.tag, v);
        break;
      }
      case FieldType::f64: {
        double v = 0;
        std::memcpy(&v, base + r.offset, 8);
        f.add_real(r.tag, v);
        break;
      }
    }
  }
  // Only the two login kinds, 5 and 32, have a non-zero account kind, so only their frames carry
  // tag::account_kind (1 and 2).
  if (map.account_kind) f.add(tag::account_kind, map.account_kind);
  return true;
}

// Fills a callback structure from an answer frame using the kind's answer rows, then works out the
// figures the frame does not carry for kinds 10, 11, 37, 40, 41, 44 and 49. Fields whose tags are
// missing keep whatever out held before.
void frame_to_answer(const KindMap& map, const Frame& f, void* out) {
  auto* base = static_cast<unsigned char*>(out);
  for (std::size_t i = 0; i < map.rsp_rows; ++i) row_from_frame(map.rsp[i], f, base);
  // Figures the broker leaves to be worked out here.
  if (map.kind == 44) {
    auto* funds = static_cast<DFITCSecOptFunds*>(out);
    // Gives total assets as a percentage of margin used, so 150000 / 100000 * 100 = 150; the
    // result is 0 when MarginUsed is zero or negative.
    funds->GuaranteeRatio = funds->MarginUsed > 0 ? funds->TotalAssets / funds->MarginUsed * 100 : 0;
    // FrozenFunds already holds tag::frozen_amount from the rows, so the frozen margin is added on
    // top of it.
    funds->FrozenFunds += f.get_real(tag::frozen_margin);
  }
  if (map.kind == 40) {
    auto* row = static_cast<DFITCSecOptOrderRow*>(out);
    // CancelQty is the remaining volume when the broker status is 4 or 5, and 0 otherwise.
    row->CancelQty = cancelled_volume(f);
    // The price per unit is the amount divided by the traded quantity times the contract unit, so
    // 6000 / (3 * 10000) = 0.2. It is 0 when that product is not positive.
    const double units = static_cast<double>(row->TradeQty) * static_cast<double>(f.get_int(tag::contract_unit));
    row->TradePrice = units > 0 ? row->TradeAmount / units : 0;
    // Direction here is already the vendor value, so 2 (broker direction 1) makes the amount
    // positive and any other direction makes it negative, giving 6000 or -6000.
    row->ClearFunds = row->Direction == 2 ? row->TradeAmount : -row->TradeAmount;
  }
  if (map.kind == 41) {
    auto* row = static_cast<DFITCSecOptTradeRow*>(out);
    // Uses the same sign rule as kind 40 on the trade's amount.
    row->ClearFunds = row->Direction == 2 ? row->TradeAmount : -row->TradeAmount;
  }
  if (map.kind == 49) {
    // Copies the five depth levels: level k's fields sit k * kLevelStep past the level-1 fields,
    // so k = 2 writes BidPrice3, BidQty3, AskPrice3 and AskQty3.
    for (std::uint16_t k = 0; k < 5; ++k) {
      const double bid = f.get_real(static_cast<std::uint16_t>(tag::bid_price_1 + k));
      const double ask = f.get_real(static_cast<std::uint16_t>(tag::ask_price_1 + k));
      const auto bidQty = static_cast<std::int32_t>(f.get_int(static_cast<std::uint16_t>(tag::bid_volume_1 + k)));
      const auto askQty = static_cast<std::int32_t>(f.get_int(static_cast<std::uint16_t>(tag::ask_volume_1 + k)));
      unsigned char* level = base + k * kLevelStep;
      std::memcpy(level + offsetof(DFITCSecContract, BidPrice1), &bid, sizeof bid);
      std::memcpy(level + offsetof(DFITCSecContract, BidQty1), &bidQty, sizeof bidQty);
      std::memcpy(level + offsetof(DFITCSecContract, AskPrice1), &ask, sizeof ask);
      std::memcpy(level + offsetof(DFITCSecContract, AskQty1), &askQty, sizeof askQty);
    }
  }
  if (map.kind == 10) {
    auto* row = static_cast<DFITCSecStockOrderRow*>(out);
    // Computes the average price as amount over quantity, so 5000 / 500 = 10; it is 0 when nothing
    // has traded.
    row->TradePrice = row->TradeQty > 0 ? row->TradeAmount / row->TradeQty : 0;
    row->CancelQty = cancelled_volume(f);
  }
  if (map.kind == 11) {
    auto* row = static_cast<DFITCSecStockTradeRow*>(out);
    // Here the amount is built the other way round, as price times quantity, so 10.5 * 200 = 2100.
    row->TradeAmount = row->TradePrice * row->TradeQty;
    row->CancelQty = cancelled_volume(f);
  }
  // LegCount is set only when leg1 is present: 2 when leg2 is present too, and 1 otherwise.
  // Without leg1, the field keeps its earlier value.
  if (map.kind == 37 && f.has(tag::leg1)) {
    static_cast<DFITCSecComboPosition*>(out)->LegCount = f.has(tag::leg2) ? 2 : 1;
  }
}

// Fills a return structure for a kind from return_kind; kinds other than 29-31 and 57-59 leave out
// untouched.
void frame_to_return(int kind, const Frame& f, void* out) {
  auto* base = static_cast<unsigned char*>(out);
  // Applies each row of a fixed table to the same frame and structure.
  auto fill = [&](const Row* begin, const Row* end) {
    for (const Row* r = begin; r != end; ++r) row_from_frame(*r, f, base);
  };
  switch (kind) {
    case 29:
      fill(kStockOrderRtn, rows_end(kStockOrderRtn));
      break;
    case 30: {
      fill(kStockTradeRtn, rows_end(kStockTradeRtn));
      auto* t = static_cast<DFITCSecStockTradeRtn*>(out);
      // The frame carries no amount for a stock trade return, so it is computed as price times
      // quantity.
      t->TradeAmount = t->TradePrice * t->TradeQty;
      t->CancelQty = cancelled_volume(f);
      break;
    }
    case 31:
      fill(kStockCancelRtn, rows_end(kStockCancelRtn));
      // Replaces the volume_left value the row just read, so a cancel return whose status is not 4
      // or 5 reports 0.
      static_cast<DFITCSecStockCancelRtn*>(out)->CancelQty = cancelled_volume(f);
      break;
    case 57:
      fill(kOptOrderRtn, rows_end(kOptOrderRtn));
      break;
    case 58:
      fill(kOptTradeRtn, rows_end(kOptTradeRtn));
      break;
    case 59:
      fill(kOptCancelRtn, rows_end(kOptCancelRtn));
      break;
    default:
      break;
  }
}

int return_kind(const Frame& f) noexcept {
  // Option returns differ from stock returns only by tag::account_kind being 2; any other value,
  // or no value, gives the stock kind.
  const bool option = f.get_int(tag::account_kind) == 2;
  switch (f.kind) {
    case Kind::sec_ret_order:
      return option ? 57 : 29;
    case Kind::sec_ret_trade:
      return option ? 58 : 30;
    case Kind::sec_ret_cancel:
      return option ? 59 : 31;
    default:
      // A frame of any other kind is not a return and gives 0.
      return 0;
  }
}

void mask_secrets(int kind, void* request) noexcept {
  // Overwrites each character before the terminator with '*' and keeps the terminator, so the
  // length still shows: a 6-character password reads ******. For a field with no terminator,
  // strnlen stops at the field's size.
  auto mask = [](char* field, std::size_t n) { std::memset(field, '*', ::strnlen(field, n)); };
  // Logins (5 stock, 32 option) hide the password, and password changes (7 and 34) hide both the
  // old and the new one; every other kind is left as it is.
  if (kind == 5 || kind == 32) {
    auto* r = static_cast<DFITCSecLoginReq*>(request);
    mask(r->Password, sizeof r->Password);
  } else if (kind == 7 || kind == 34) {
    auto* r = static_cast<DFITCSecPasswordReq*>(request);
    mask(r->OldPassword, sizeof r->OldPassword);
    mask(r->NewPassword, sizeof r->NewPassword);
  }
}

void fill_error(DFITCSecRspInfo& info, int request_id, std::string_view account, int number,
                std::string_view text) {
  // Zeroing first leaves every field not set below at 0 and pads each text after its end.
  std::memset(&info, 0, sizeof info);
  info.RequestID = request_id;
  // put_text cuts the account and the message to the sizes of their fields.
  put_text(info.AccountID, sizeof info.AccountID, account);
  info.ErrorID = number;
  put_text(info.ErrorMsg, sizeof info.ErrorMsg, text);
}

}  // namespace yzdfitc
