// The securities account's reply builders and pushes: orders, cancels, the
// day's queries and the order, trade and cancel returns.
#include <dfitc/structs.h>
#include <yz/gateway/common/record_fields.h>

#include "yz/xspeed/replies.h"
#include "yz/xspeed/reply_keys.h"

namespace DFITCSEC {

namespace {

using namespace rows;
using StockCodes = CYZXSpeedConvert;

// Binds the stock account attribute into the vendor order-type converters, so they take only the
// vendor value like the other Convert and Name converters in these rows.
int StockOrderType(int vendor) { return CYZXSpeedConvert::FromVendorOrderType(AccAttStock, vendor); }
char* StockOrderTypeName(int vendor, NameBuffer& out) {
  return CYZXSpeedConvert::OrderTypeName(AccAttStock, vendor, out);
}
// Only vendor value 1 gives 1; every other value, 0 and negatives included, gives 0. For example,
// 2 gives 0.
int StopFlagOf(int vendor) { return vendor == 1 ? 1 : 0; }

// Profit over cost over quantity, in per cent.  A zero cost price or
// quantity has no ratio: 0, as the invalid-value test makes of the division.
void WriteBalanceRatio(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  // Reads the same fields at the same offsets the position rows use (profit 224, cost price 208,
  // held quantity 132), so the ratio always matches the figures sent beside it.
  const double profit = DoubleAt(data, bytes, XS_AT(DFITCSecStockHolding, FloatProfit, 224));
  const double cost = DoubleAt(data, bytes, XS_AT(DFITCSecStockHolding, CostPrice, 208));
  const std::int32_t quantity = IntAt(data, bytes, XS_AT(DFITCSecStockHolding, HoldingQty, 132));
  // The two divisions equal profit over cost times quantity. For example, profit 150, cost price
  // 10 and 300 held give 150 / 10 / 300 * 100 = 5.0.
  const double ratio = cost == 0.0 || quantity == 0 ? 0.0 : profit / cost / quantity * 100.0;
  // Written with two decimals, so the example above is sent as 5.00 under whatever key the
  // Computed row names.
  yz::gateway::SetDecimal(&pack, key, ratio, 2);
}

// Answer to a placed order. The number beside each field is its byte offset in the vendor struct.
// ResultMsg feeds both RetInfo and EntrustStateName, so the host finds the vendor's message under
// either key.
constexpr FieldRow kOrderRows[] = {
    Text(key::CAccount, XS_AT(DFITCSecStockOrderRsp, AccountID, 4)),
    LongText(key::EntrustNo, XS_AT(DFITCSecStockOrderRsp, EntrustNo, 32)),
    Text(key::RetInfo, XS_AT(DFITCSecStockOrderRsp, ResultMsg, 40)),
    Text(key::EntrustStateName, XS_AT(DFITCSecStockOrderRsp, ResultMsg, 40)),
};

// Answer to a cancel. The vendor's CancelTime is sent as EntrustTime, and ResultMsg at offset 49
// again fills both the return text and the state name.
constexpr FieldRow kCancelRows[] = {
    Text(key::CAccount, XS_AT(DFITCSecCancelRsp, AccountID, 4)),
    LongText(key::EntrustNo, XS_AT(DFITCSecCancelRsp, EntrustNo, 32)),
    Text(key::EntrustTime, XS_AT(DFITCSecCancelRsp, CancelTime, 36)),
    Text(key::RetInfo, XS_AT(DFITCSecCancelRsp, ResultMsg, 49)),
    Text(key::EntrustStateName, XS_AT(DFITCSecCancelRsp, ResultMsg, 49)),
};

// Each table gets its own short field macro, undefined right after it, so the next table can
// define another of the same kind without a clash.
#define XS_ORDER(F, n) XS_AT(DFITCSecStockOrderRow, F, n)
// Rows of the day's order query, written in table order, not offset order. TradeAmount at 24 comes
// after EntrustPrice at 96, and StatusMsg at 213 comes last. Convert and Name pairs read one
// vendor field twice: once into the host's code, once into its caption.
constexpr FieldRow kOrdersRows[] = {
    Convert(key::MoneyType, XS_ORDER(Currency, 15), &StockCodes::FromMoneyTypeText),
    Name(key::MoneyName, XS_ORDER(Currency, 15), &StockCodes::MoneyTypeName),
    Text(key::BargTime, XS_ORDER(TradeTime, 40)),
    Text(key::FormatTime, XS_ORDER(TradeTime, 40)),
    Int(key::Volume, XS_ORDER(TradeQty, 56)),
    Int(key::BargAmount, XS_ORDER(TradeQty, 56)),
    Text(key::SAccount, XS_ORDER(ShareholderID, 4)),
    Convert(key::ExchangeNum, XS_ORDER(ExchangeID, 71), &StockCodes::FromExchangeCode),
    Text(key::ExchangeName, XS_ORDER(ExchangeID, 71)),
    Money(key::ClearMoney, XS_ORDER(ClearAmount, 80)),
    Money(key::reckoningMoney, XS_ORDER(ClearAmount, 80)),
    Int(key::EntrustMode, XS_ORDER(EntrustMode, 88)),
    LongText(key::EntrustNo, XS_ORDER(EntrustNo, 92)),
    Price(key::EntrustPrice, XS_ORDER(EntrustPrice, 96)),
    Price(key::Amount, XS_ORDER(TradeAmount, 24)),
    Price(key::BargMoney, XS_ORDER(TradeAmount, 24)),
    Price(key::BargPrice, XS_ORDER(TradePrice, 32)),
    Convert(key::BSType, XS_ORDER(Direction, 104), &StockCodes::FromVendorBSType),
    Name(key::BSName, XS_ORDER(Direction, 104), &StockCodes::BuySellName),
    Int(key::EntrustAmount, XS_ORDER(EntrustQty, 108)),
    Text(key::StockCode, XS_ORDER(SecurityID, 112)),
    Text(key::StockName, XS_ORDER(SecurityName, 126)),
    Text(key::EntrustTime, XS_ORDER(EntrustTime, 147)),
    Text(key::ReportTime, XS_ORDER(DeclareTime, 160)),
    Convert(key::EntrustState, XS_ORDER(EntrustState, 176), &StockCodes::FromVendorEntrustState),
    Money(key::FrozenMoney, XS_ORDER(FrozenFunds, 184)),
    Text(key::CAccount, XS_ORDER(AccountID, 192)),
    Int(key::DisEntrustAmount, XS_ORDER(CancelQty, 1240)),
    Text(key::ReportNo, XS_ORDER(DeclareNo, 1244)),
    Convert(key::MarketOrderType, XS_ORDER(OrderType, 1256), &StockOrderType),
    Name(key::MarketOrderName, XS_ORDER(OrderType, 1256), &StockOrderTypeName),
    ULongText(key::EntrustDate, XS_ORDER(EntrustDate, 1280)),
    ULongText(key::FormatDate, XS_ORDER(EntrustDate, 1280)),
    Text(key::EntrustStateName, XS_ORDER(StatusMsg, 213)),
};
#undef XS_ORDER

// Field macro for the trade-row table below.
#define XS_TRADE(F, n) XS_AT(DFITCSecStockTradeRow, F, n)
// Rows of the day's trade query. Several vendor fields go out under two host keys (TradeQty as
// Volume and BargAmount, ClearAmount as ClearMoney and reckoningMoney), and the pairs must stay
// together for hosts reading either name.
constexpr FieldRow kTradesRows[] = {
    Text(key::CAccount, XS_TRADE(AccountID, 4)),
    LongText(key::EntrustNo, XS_TRADE(EntrustNo, 28)),
    Text(key::ReportNo, XS_TRADE(DeclareNo, 32)),
    Convert(key::ExchangeNum, XS_TRADE(ExchangeID, 43), &StockCodes::FromExchangeCode),
    Text(key::ExchangeName, XS_TRADE(ExchangeID, 43)),
    Text(key::SAccount, XS_TRADE(ShareholderID, 46)),
    Convert(key::BSType, XS_TRADE(Direction, 60), &StockCodes::FromVendorBSType),
    Name(key::BSName, XS_TRADE(Direction, 60), &StockCodes::BuySellName),
    Text(key::StockCode, XS_TRADE(SecurityID, 66)),
    Text(key::StockName, XS_TRADE(SecurityName, 77)),
    Int(key::EntrustAmount, XS_TRADE(EntrustQty, 100)),
    Money(key::EntrustPrice, XS_TRADE(EntrustPrice, 104)),
    Money(key::Amount, XS_TRADE(TradeAmount, 120)),
    Money(key::BargMoney, XS_TRADE(TradeAmount, 120)),
    Money(key::BargPrice, XS_TRADE(TradePrice, 128)),
    Int(key::DisEntrustAmount, XS_TRADE(CancelQty, 112)),
    Int(key::Volume, XS_TRADE(TradeQty, 116)),
    Int(key::BargAmount, XS_TRADE(TradeQty, 116)),
    Text(key::BargTime, XS_TRADE(TradeTime, 136)),
    Text(key::FormatTime, XS_TRADE(TradeTime, 136)),
    Convert(key::MoneyType, XS_TRADE(Currency, 149), &StockCodes::FromMoneyTypeText),
    Name(key::MoneyName, XS_TRADE(Currency, 149), &StockCodes::MoneyTypeName),
    Money(key::ClearMoney, XS_TRADE(ClearAmount, 160)),
    Money(key::reckoningMoney, XS_TRADE(ClearAmount, 160)),
    Int(key::BargNo, XS_TRADE(TradeID, 168)),
    Convert(key::MarketOrderType, XS_TRADE(OrderType, 172), &StockOrderType),
    Name(key::MarketOrderName, XS_TRADE(OrderType, 172), &StockOrderTypeName),
};
#undef XS_TRADE

// Field macro for the trade-record table below.
#define XS_RECORD(F, n) XS_AT(DFITCSecStockTradeRecord, F, n)
// Rows of the trade-record query. It is the only trade table here that carries Commission. TradeID
// goes out as text under BargNo.
constexpr FieldRow kTradeRecordRows[] = {
    Text(key::CAccount, XS_RECORD(AccountID, 4)),
    Convert(key::MoneyType, XS_RECORD(Currency, 25), &StockCodes::FromMoneyTypeText),
    Name(key::MoneyName, XS_RECORD(Currency, 25), &StockCodes::MoneyTypeName),
    Text(key::BargNo, XS_RECORD(TradeID, 29)),
    Price(key::Amount, XS_RECORD(TradeAmount, 48)),
    Price(key::BargMoney, XS_RECORD(TradeAmount, 48)),
    Price(key::BargPrice, XS_RECORD(TradePrice, 56)),
    Int(key::Volume, XS_RECORD(TradeQty, 64)),
    Int(key::BargAmount, XS_RECORD(TradeQty, 64)),
    Text(key::SAccount, XS_RECORD(ShareholderID, 68)),
    Convert(key::ExchangeNum, XS_RECORD(ExchangeID, 79), &StockCodes::FromExchangeCode),
    Text(key::ExchangeName, XS_RECORD(ExchangeID, 79)),
    Money(key::ClearMoney, XS_RECORD(ClearAmount, 88)),
    Money(key::reckoningMoney, XS_RECORD(ClearAmount, 88)),
    LongText(key::EntrustNo, XS_RECORD(EntrustNo, 96)),
    Convert(key::BSType, XS_RECORD(Direction, 100), &StockCodes::FromVendorBSType),
    Name(key::BSName, XS_RECORD(Direction, 100), &StockCodes::BuySellName),
    Text(key::StockCode, XS_RECORD(SecurityID, 104)),
    Text(key::StockName, XS_RECORD(SecurityName, 118)),
    Money(key::Commission, XS_RECORD(Commission, 144)),
    Text(key::ReportNo, XS_RECORD(DeclareNo, 168)),
    Text(key::BargTime, XS_RECORD(TradeTime, 320)),
    Text(key::FormatTime, XS_RECORD(TradeTime, 320)),
};
#undef XS_RECORD

// Field macro for the holding table below.
#define XS_HOLD(F, n) XS_AT(DFITCSecStockHolding, F, n)
// Rows of the position query. HoldingQty goes out under three keys, and the last row has no field
// of its own: WriteBalanceRatio reads the record itself.
constexpr FieldRow kPositionRows[] = {
    Text(key::CAccount, XS_HOLD(AccountID, 4)),
    Convert(key::MoneyType, XS_HOLD(Currency, 25), &StockCodes::FromMoneyTypeText),
    Name(key::MoneyName, XS_HOLD(Currency, 25), &StockCodes::MoneyTypeName),
    Text(key::SAccount, XS_HOLD(ShareholderID, 68)),
    Convert(key::ExchangeNum, XS_HOLD(ExchangeID, 79), &StockCodes::FromExchangeCode),
    Text(key::ExchangeName, XS_HOLD(ExchangeID, 79)),
    Int(key::Available, XS_HOLD(SellableQty, 88)),
    Text(key::StockCode, XS_HOLD(SecurityID, 92)),
    Price(key::CostPrice, XS_HOLD(CostPrice, 208)),
    Price(key::HoldPrice, XS_HOLD(HoldPrice, 216)),
    Price(key::InBalance, XS_HOLD(FloatProfit, 224)),
    Price(key::ProfitFloat, XS_HOLD(FloatProfit, 224)),
    Price(key::MarketVal, XS_HOLD(MarketValue, 280)),
    Price(key::KeepPrice, XS_HOLD(KeepPrice, 288)),
    Price(key::NewPrice, XS_HOLD(LastPrice, 296)),
    Text(key::StockName, XS_HOLD(SecurityName, 106)),
    Int(key::Deposite, XS_HOLD(HoldingQty, 132)),
    Int(key::HoldAmount, XS_HOLD(HoldingQty, 132)),
    Int(key::HodeAmount, XS_HOLD(HoldingQty, 132)),
    ULongText(key::ChangeDate, XS_HOLD(ChangeDate, 140)),
    Int(key::FrozenAmount, XS_HOLD(FrozenQty, 152)),
    Int(key::OFAmount, XS_HOLD(TodayBuyQty, 164)),
    Int(key::EntrustUnit, XS_HOLD(Lot, 172)),
    Computed(key::BalanceRatio, &WriteBalanceRatio),
};
#undef XS_HOLD

// The funds come as three records: the account's figures with the first
// three captions, then two records of captions and values only.
#define XS_FUNDS(F, n) XS_AT(DFITCSecStockFunds, F, n)
// The first funds record. Besides the per-key figures, it repeats total assets (96), market value
// (104) and account balance (32) as the Value1 to Value3 that go with its three constant captions.
constexpr FieldRow kFundsRows1[] = {
    Convert(key::MoneyType, XS_FUNDS(Currency, 4), &StockCodes::FromMoneyTypeText),
    Name(key::MoneyName, XS_FUNDS(Currency, 4), &StockCodes::MoneyTypeName),
    Money(key::EnBalance, XS_FUNDS(AvailableFunds, 8)),
    Money(key::Available, XS_FUNDS(AvailableFunds, 8)),
    Money(key::BuyAble, XS_FUNDS(AvailableFunds, 8)),
    Money(key::InterestBalance, XS_FUNDS(Interest, 24)),
    Money(key::Deposite, XS_FUNDS(AccountBalance, 32)),
    Money(key::fundbalance, XS_FUNDS(AccountBalance, 32)),
    Text(key::CAccount, XS_FUNDS(AccountID, 44)),
    Money(key::FrozenMoney, XS_FUNDS(FrozenFunds, 72)),
    Text(key::BrokerBrchID, XS_FUNDS(BranchID, 88)),
    Money(key::TotalMoney, XS_FUNDS(TotalAssets, 96)),
    Money(key::TotalStkValue, XS_FUNDS(MarketValue, 104)),
    ConstText(key::Info1, "总资金"),
    Money(key::Value1, XS_FUNDS(TotalAssets, 96)),
    ConstText(key::Info2, "总市值"),
    Money(key::Value2, XS_FUNDS(MarketValue, 104)),
    ConstText(key::Info3, "账户余额"),
    Money(key::Value3, XS_FUNDS(AccountBalance, 32)),
};
// The second record takes all its values from the same funds struct as the first; only the
// captions are fixed text.
constexpr FieldRow kFundsRows2[] = {
    ConstText(key::Info1, "可用资金"),    Money(key::Value1, XS_FUNDS(AvailableFunds, 8)),
    ConstText(key::Info2, "T+2可用资金"), Money(key::Value2, XS_FUNDS(T2AvailableFunds, 16)),
    ConstText(key::Info3, "预计利息"),    Money(key::Value3, XS_FUNDS(Interest, 24)),
};
// The third record's third value is not money: AccountState at offset 40 is sent as the name
// StockCodes gives for its code.
constexpr FieldRow kFundsRows3[] = {
    ConstText(key::Info1, "冻结资金"),
    Money(key::Value1, XS_FUNDS(FrozenFunds, 72)),
    ConstText(key::Info2, "T+2冻结资金"),
    Money(key::Value2, XS_FUNDS(T2FrozenFunds, 80)),
    ConstText(key::Info3, "账户状态"),
    Name(key::Value3, XS_FUNDS(AccountState, 40), &StockCodes::AccountStateName),
};
#undef XS_FUNDS

// Answer to a bank transfer. AvailableFunds fills three host keys, and Direction goes out as the
// raw vendor integer with no conversion.
constexpr FieldRow kTransferRows[] = {
    Text(key::CAccount, XS_AT(DFITCSecTransferRsp, AccountID, 4)),
    LongText(key::FundBankNO, XS_AT(DFITCSecTransferRsp, SerialID, 28)),
    Money(key::fundbalance, XS_AT(DFITCSecTransferRsp, AccountBalance, 32)),
    Money(key::EnBalance, XS_AT(DFITCSecTransferRsp, AvailableFunds, 40)),
    Money(key::Available, XS_AT(DFITCSecTransferRsp, AvailableFunds, 40)),
    Money(key::BuyAble, XS_AT(DFITCSecTransferRsp, AvailableFunds, 40)),
    Int(key::TransferDir, XS_AT(DFITCSecTransferRsp, Direction, 56)),
};

// Answer to the maximum-volume query. The builder table uses it for both StockMaxVolume and
// StockMaxVolume2, so both replies carry the same fields.
constexpr FieldRow kMaxVolumeRows[] = {
    Text(key::CAccount, XS_AT(DFITCSecMaxVolumeRsp, AccountID, 4)),
    Convert(key::ExchangeNum, XS_AT(DFITCSecMaxVolumeRsp, ExchangeID, 25), &StockCodes::FromExchangeCode),
    Text(key::ExchangeName, XS_AT(DFITCSecMaxVolumeRsp, ExchangeID, 25)),
    Text(key::StockCode, XS_AT(DFITCSecMaxVolumeRsp, SecurityID, 28)),
    Int(key::StockAmount, XS_AT(DFITCSecMaxVolumeRsp, MaxQty, 40)),
};

// Field macro for the transfer-detail table below.
#define XS_DETAIL(F, n) XS_AT(DFITCSecTransferDetail, F, n)
// Rows of the transfer-detail query. The offsets jump between 25 and 1180, so keep each row's
// number tied to its field, not to its place in the list.
constexpr FieldRow kTransferDetailRows[] = {
    Text(key::CAccount, XS_DETAIL(AccountID, 4)),
    Text(key::ClientName, XS_DETAIL(CustomerName, 36)),
    Convert(key::MoneyType, XS_DETAIL(Currency, 25), &StockCodes::FromMoneyTypeText),
    Name(key::MoneyName, XS_DETAIL(Currency, 25), &StockCodes::MoneyTypeName),
    Name(key::TransFreezeType, XS_DETAIL(TransferKind, 32), &StockCodes::TransferKindName),
    LongText(key::FundDate, XS_DETAIL(TransferDate, 1180)),
    Text(key::FundTime, XS_DETAIL(TransferTime, 1160)),
    Money(key::FundMoney, XS_DETAIL(Amount, 1152)),
    LongText(key::FundBankNO, XS_DETAIL(SerialID, 1144)),
    Text(key::BrokerBrchID, XS_DETAIL(BranchID, 1173)),
    Text(key::SummaryMsg, XS_DETAIL(Summary, 117)),
};
#undef XS_DETAIL

// Only the buying side of the five levels reaches the host.
#define XS_SEC(F, n) XS_AT(DFITCSecSecurityRsp, F, n)
// Quote answer. The bid levels sit 32 bytes apart: prices at 88, 120, 152, 184 and 216, quantities
// at 96, 128, 160, 192 and 224. A sixth level would follow the same stride.
constexpr FieldRow kSecurityRows[] = {
    Text(key::CAccount, XS_SEC(AccountID, 4)),
    Convert(key::StopFlag, XS_SEC(StopFlag, 28), &StopFlagOf),
    Price(key::Amount, XS_SEC(Turnover, 64)),
    Price(key::BargMoney, XS_SEC(Turnover, 64)),
    Price(key::NewPrice, XS_SEC(LastPrice, 32)),
    Price(key::Close, XS_SEC(PreClosePrice, 40)),
    Price(key::Open, XS_SEC(OpenPrice, 48)),
    Price(key::High, XS_SEC(HighPrice, 72)),
    Price(key::Low, XS_SEC(LowPrice, 80)),
    Price(key::BP1, XS_SEC(BidPrice1, 88)),
    Price(key::BP2, XS_SEC(BidPrice2, 120)),
    Price(key::BP3, XS_SEC(BidPrice3, 152)),
    Price(key::BP4, XS_SEC(BidPrice4, 184)),
    Price(key::BP5, XS_SEC(BidPrice5, 216)),
    Price(key::Up, XS_SEC(UpperLimit, 320)),
    Price(key::Down, XS_SEC(LowerLimit, 328)),
    Int(key::Volume, XS_SEC(TradeQty, 56)),
    Int(key::BargAmount, XS_SEC(TradeQty, 56)),
    Int(key::BV1, XS_SEC(BidQty1, 96)),
    Int(key::BV2, XS_SEC(BidQty2, 128)),
    Int(key::BV3, XS_SEC(BidQty3, 160)),
    Int(key::BV4, XS_SEC(BidQty4, 192)),
    Int(key::BV5, XS_SEC(BidQty5, 224)),
    Convert(key::ExchangeNum, XS_SEC(ExchangeID, 244), &StockCodes::FromExchangeCode),
    Text(key::ExchangeName, XS_SEC(ExchangeID, 244)),
    Text(key::StockCode, XS_SEC(SecurityID, 247)),
    Int(key::EntrustUnit, XS_SEC(Lot, 284)),
    Text(key::StockName, XS_SEC(SecurityName, 295)),
    Convert(key::MoneyType, XS_SEC(Currency, 336), &StockCodes::FromMoneyTypeText),
    Name(key::MoneyName, XS_SEC(Currency, 336), &StockCodes::MoneyTypeName),
};
#undef XS_SEC

// Field macro for the second quote table below.
#define XS_SEC2(F, n) XS_AT(DFITCSecSecurity2Rsp, F, n)
// Second quote answer. It carries the previous close, the open, the limits, the lot and the names,
// but no traded figures or book levels.
constexpr FieldRow kSecurity2Rows[] = {
    Text(key::CAccount, XS_SEC2(AccountID, 4)),
    Convert(key::StopFlag, XS_SEC2(StopFlag, 28), &StopFlagOf),
    Price(key::Close, XS_SEC2(PreClosePrice, 32)),
    Price(key::Open, XS_SEC2(OpenPrice, 40)),
    Price(key::Up, XS_SEC2(UpperLimit, 120)),
    Price(key::Down, XS_SEC2(LowerLimit, 128)),
    Convert(key::ExchangeNum, XS_SEC2(ExchangeID, 48), &StockCodes::FromExchangeCode),
    Text(key::ExchangeName, XS_SEC2(ExchangeID, 48)),
    Text(key::StockCode, XS_SEC2(SecurityID, 51)),
    Int(key::EntrustUnit, XS_SEC2(Lot, 84)),
    Text(key::StockName, XS_SEC2(SecurityName, 95)),
    Convert(key::MoneyType, XS_SEC2(Currency, 136), &StockCodes::FromMoneyTypeText),
    Name(key::MoneyName, XS_SEC2(Currency, 136), &StockCodes::MoneyTypeName),
};
#undef XS_SEC2

// The three returns open alike.
#define XS_RETURN_HEAD(S)                                                                        \
  Text(key::CAccount, XS_AT(S, AccountID, 4)), Text(key::SAccount, XS_AT(S, ShareholderID, 32)), \
      Convert(key::ExchangeNum, XS_AT(S, ExchangeID, 43), &StockCodes::FromExchangeCode),        \
      Text(key::ExchangeName, XS_AT(S, ExchangeID, 43)),                                         \
      Convert(key::MoneyType, XS_AT(S, Currency, 46), &StockCodes::FromMoneyTypeText),           \
      Name(key::MoneyName, XS_AT(S, Currency, 46), &StockCodes::MoneyTypeName),                  \
      Text(key::StockCode, XS_AT(S, SecurityID, 50))

// Field macro for the order-return rows; the shared head above already covers offsets 4 to 50.
#define XS_OR(F, n) XS_AT(DFITCSecStockOrderRtn, F, n)
// Order-return push. It starts with the shared head, then the entrust fields, with OrderType at
// 1152 converted under the stock account attribute.
constexpr FieldRow kOrderReturnRows[] = {
    XS_RETURN_HEAD(DFITCSecStockOrderRtn),
    Int(key::DisEntrustAmount, XS_OR(CancelQty, 64)),
    Money(key::FrozenMoney, XS_OR(FrozenFunds, 72)),
    LongText(key::EntrustNo, XS_OR(EntrustNo, 80)),
    Convert(key::BSType, XS_OR(Direction, 84), &StockCodes::FromVendorBSType),
    Name(key::BSName, XS_OR(Direction, 84), &StockCodes::BuySellName),
    Convert(key::EntrustState, XS_OR(EntrustState, 88), &StockCodes::FromVendorEntrustState),
    Text(key::EntrustStateName, XS_OR(StatusMsg, 92)),
    Int(key::EntrustAmount, XS_OR(EntrustQty, 1116)),
    Text(key::EntrustTime, XS_OR(EntrustTime, 1124)),
    Price(key::EntrustPrice, XS_OR(EntrustPrice, 1144)),
    Convert(key::MarketOrderType, XS_OR(OrderType, 1152), &StockOrderType),
    Name(key::MarketOrderName, XS_OR(OrderType, 1152), &StockOrderTypeName),
};
#undef XS_OR

// Field macro for the trade-return rows.
#define XS_TR(F, n) XS_AT(DFITCSecStockTradeRtn, F, n)
// Trade-return push. TradeID goes out as text, and TradeQty and TradeAmount each fill two host
// keys, as in the query tables.
constexpr FieldRow kTradeReturnRows[] = {
    XS_RETURN_HEAD(DFITCSecStockTradeRtn),
    Text(key::BargNo, XS_TR(TradeID, 66)),
    Text(key::BargTime, XS_TR(TradeTime, 83)),
    Text(key::FormatTime, XS_TR(TradeTime, 83)),
    Int(key::DisEntrustAmount, XS_TR(CancelQty, 96)),
    LongText(key::EntrustNo, XS_TR(EntrustNo, 100)),
    Convert(key::BSType, XS_TR(Direction, 104), &StockCodes::FromVendorBSType),
    Name(key::BSName, XS_TR(Direction, 104), &StockCodes::BuySellName),
    Money(key::ClearMoney, XS_TR(ClearAmount, 112)),
    Money(key::reckoningMoney, XS_TR(ClearAmount, 112)),
    Int(key::Volume, XS_TR(TradeQty, 136)),
    Int(key::BargAmount, XS_TR(TradeQty, 136)),
    Price(key::BargPrice, XS_TR(TradePrice, 144)),
    Price(key::Amount, XS_TR(TradeAmount, 152)),
    Price(key::BargMoney, XS_TR(TradeAmount, 152)),
    Int(key::EntrustAmount, XS_TR(EntrustQty, 160)),
    Convert(key::EntrustState, XS_TR(EntrustState, 164), &StockCodes::FromVendorEntrustState),
    Text(key::EntrustStateName, XS_TR(StatusMsg, 168)),
};
#undef XS_TR

// Field macro for the cancel-return rows.
#define XS_CR(F, n) XS_AT(DFITCSecStockCancelRtn, F, n)
// Cancel-return push. Besides the cancelled quantity, it carries the quantity already traded under
// Volume and BargAmount.
constexpr FieldRow kCancelReturnRows[] = {
    XS_RETURN_HEAD(DFITCSecStockCancelRtn),
    Int(key::DisEntrustAmount, XS_CR(CancelQty, 64)),
    Int(key::Volume, XS_CR(TradeQty, 68)),
    Int(key::BargAmount, XS_CR(TradeQty, 68)),
    Money(key::FrozenMoney, XS_CR(FrozenFunds, 80)),
    LongText(key::EntrustNo, XS_CR(EntrustNo, 88)),
    Convert(key::BSType, XS_CR(Direction, 92), &StockCodes::FromVendorBSType),
    Name(key::BSName, XS_CR(Direction, 92), &StockCodes::BuySellName),
    Int(key::EntrustAmount, XS_CR(EntrustQty, 96)),
    Convert(key::EntrustState, XS_CR(EntrustState, 100), &StockCodes::FromVendorEntrustState),
    Text(key::EntrustStateName, XS_CR(StatusMsg, 104)),
};
#undef XS_CR
#undef XS_RETURN_HEAD

// Row conditions: the security code's offset; security types: theirs.
constexpr FieldTable kOrder = Table(kOrderRows);
// With rows only, the table has no condition field and no security-type field.
constexpr FieldTable kCancel = Table(kCancelRows);
// The order query gets both extra offsets: SecurityID as the row condition and SecurityType as the
// security type.
constexpr FieldTable kOrders = Table(kOrdersRows, offsetof(DFITCSecStockOrderRow, SecurityID),
                                     offsetof(DFITCSecStockOrderRow, SecurityType));
// The trade query has a condition field but no security-type field.
constexpr FieldTable kTrades = Table(kTradesRows, offsetof(DFITCSecStockTradeRow, SecurityID));
// The trade-record table takes both offsets, like the order query.
constexpr FieldTable kTradeRecords = Table(kTradeRecordRows, offsetof(DFITCSecStockTradeRecord, SecurityID),
                                           offsetof(DFITCSecStockTradeRecord, SecurityType));
// The position table takes both offsets too; WriteBalanceRatio still reads its own fields.
constexpr FieldTable kPositions = Table(kPositionRows, offsetof(DFITCSecStockHolding, SecurityID),
                                        offsetof(DFITCSecStockHolding, SecurityType));
// The three funds tables in the order BuildFunds writes them as records. Reordering this array
// reorders the records the host gets.
constexpr FieldTable kFunds[] = {Table(kFundsRows1), Table(kFundsRows2), Table(kFundsRows3)};
// Tables for transfer, max volume and transfer detail: rows only, no condition or security-type
// field.
constexpr FieldTable kTransfer = Table(kTransferRows);
constexpr FieldTable kMaxVolume = Table(kMaxVolumeRows);
constexpr FieldTable kTransferDetail = Table(kTransferDetailRows);
// kNoField leaves the quote answer without a row condition, while it keeps its security-type
// offset.
constexpr FieldTable kSecurity = Table(kSecurityRows, kNoField, offsetof(DFITCSecSecurityRsp, SecurityType));
// Same as the first quote table: no condition, security type at its own offset.
constexpr FieldTable kSecurity2 =
    Table(kSecurity2Rows, kNoField, offsetof(DFITCSecSecurity2Rsp, SecurityType));
// The order and trade returns keep a security-type offset but no condition.
constexpr FieldTable kOrderReturn =
    Table(kOrderReturnRows, kNoField, offsetof(DFITCSecStockOrderRtn, SecurityType));
// The trade return follows the same pattern as the order return.
constexpr FieldTable kTradeReturn =
    Table(kTradeReturnRows, kNoField, offsetof(DFITCSecStockTradeRtn, SecurityType));
// The cancel return, unlike the other two returns, has neither offset.
constexpr FieldTable kCancelReturn = Table(kCancelReturnRows);

// These asserts pin the offsetof results to fixed numbers, so the build fails if the vendor
// header's layout drifts from the offsets written in the rows. For example, SecurityID must stay
// at 112 in the order row.
static_assert(kOrders.condition_at == 112 && kOrders.security_type_at == 123);
// The trade row's condition field, SecurityID, must stay at 66.
static_assert(kTrades.condition_at == 66);
// The trade record's SecurityID and SecurityType must stay at 104 and 115.
static_assert(kTradeRecords.condition_at == 104 && kTradeRecords.security_type_at == 115);
// The holding's SecurityID and SecurityType must stay at 92 and 103.
static_assert(kPositions.condition_at == 92 && kPositions.security_type_at == 103);
// Only security-type offsets are checked for the quote answers, since they have no condition.
static_assert(kSecurity.security_type_at == 292 && kSecurity2.security_type_at == 92);
// Both returns put SecurityType at 61, just after the shared head, which ends with SecurityID at
// 50.
static_assert(kOrderReturn.security_type_at == 61 && kTradeReturn.security_type_at == 61);

// The table's address is a template argument, so each table gets its own plain function that fits
// a builder row. Only tables with static storage, like the constexpr ones above, can be used.
template <const FieldTable& T>
void Answer(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  // Writes the event's fields into the answer through the given table.
  WriteAnswer(c, e, T);
}
// Same as Answer, but the rows go to the kind's push through WritePush.
template <const FieldTable& T>
void Push(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  // Writes the event's fields into the push through the given table.
  WritePush(c, e, T);
}

// Funds need three records in one answer, which a single table cannot give, so this builder writes
// them itself from the same event bytes.
void BuildFunds(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  // The answer frame supplies the pack this event's records go into.
  AnswerFrame frame(c, e);
  SendPack* pack = frame.Pack();
  // When the frame gives no pack, no record is written.
  if (pack == nullptr) return;
  // Walks the three funds tables in order, one record each.
  for (const FieldTable& table : kFunds) {
    // Each table is bracketed by NewRecord and AddRecord, so its Info and Value keys land in their
    // own record instead of overwriting the previous ones.
    pack->NewRecord();
    // EventBytes bounds every field read to the event's data.
    WriteFields(*pack, table, e.Data, EventBytes(e));
    // Closes this record so the next table starts a fresh one.
    pack->AddRecord();
  }
}

// Maps each stock kind to its builder: queries and answers through Answer, funds through
// BuildFunds, and the three returns through Push.
constexpr BuilderRow kStockBuilders[] = {
    {StockOrder, &Answer<kOrder>},
    {StockCancel, &Answer<kCancel>},
    {StockOrders, &Answer<kOrders>},
    {StockTrades, &Answer<kTrades>},
    {StockTradeRecords, &Answer<kTradeRecords>},
    {StockPositions, &Answer<kPositions>},
    {StockFunds, &BuildFunds},
    {StockTransfer, &Answer<kTransfer>},
    {StockMaxVolume, &Answer<kMaxVolume>},
    {StockMaxVolume2, &Answer<kMaxVolume>},
    {StockTransferDetails, &Answer<kTransferDetail>},
    {StockSecurity, &Answer<kSecurity>},
    {StockSecurity2, &Answer<kSecurity2>},
    {StockOrderReturn, &Push<kOrderReturn>},
    {StockTradeReturn, &Push<kTradeReturn>},
    {StockCancelReturn, &Push<kCancelReturn>},
};

}  // namespace

// Builders merges the account, stock and option lists in that order, so a later list overrides an
// earlier one for the same kind. Only kinds from 1 to kKindCount - 1 are taken.
BuilderRows StockReplyBuilders() { return RowsOf(kStockBuilders); }

}  // namespace DFITCSEC
