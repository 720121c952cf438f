// The stock-option account's replies: order-like answers and cancels, the
// three paged queries with the key that drives their paging, the trading
// date, capital, combination and underlying positions, contracts, exercise
// details and margin, and the pushes of the vendor's order, trade and
// cancel returns.
#include <dfitc/structs.h>

#include <yz/gateway/common/record_fields.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "yz/xspeed/replies.h"
#include "yz/xspeed/reply_keys.h"

namespace DFITCSEC {

// The names here stay apart from the other builders' sources, which a
// unity build compiles as one.
namespace option_replies {
namespace {

using namespace rows;
using Codes = CYZXSpeedConvert;
namespace gw = yz::gateway;

// Function numbers whose rows a builder treats apart.
constexpr int kFuncCapitalCaptions = 4160;
constexpr int kFuncCancellable = 4107;
constexpr int kFuncCloseOrders = 4144;
constexpr int kFuncExerciseOrders = 4145;
constexpr int kFuncRightPositions = 4111;
// The host's BSType of an exercise order row.
constexpr int kBSTypeExercise = 39;
// Vendor open/close codes of the 4145 and 4144 rows.
constexpr int kOCExercise = 6;
constexpr int kOCCloseFirst = 10;
constexpr int kOCCloseSecond = 11;
// The vendor's order states whose rows carry QuDisFlag 1.
constexpr int kQuDisState1 = 2;
constexpr int kQuDisState2 = 5;
// Position sides.
constexpr int kSideRight = 1;
constexpr int kSideObligation = 2;
// CtrlFlag values of the position queries.
constexpr int kCtrlObligations = 1;
constexpr int kCtrlRights = 2;
constexpr int kCtrlCovered = 4;

// ---- Values the tables cannot read as one field.

std::int64_t Int64At(const char* data, std::size_t bytes, FieldSource s) noexcept {
  std::int64_t v = 0;
  if (static_cast<std::size_t>(s.offset) + sizeof v <= bytes) std::memcpy(&v, data + s.offset, sizeof v);
  return v;
}

// The decimal number in a vendor text field, read within the field: leading
// blanks and a sign, then digits up to the first other character; 0 when
// there is no digit, the type's limit when the digits run beyond it.
std::int64_t DecimalIn(const char* data, std::size_t bytes, FieldSource s) noexcept {
  if (s.offset >= bytes) return 0;
  const std::size_t end = s.size != 0 && s.offset + s.size < bytes ? s.offset + s.size : bytes;
  std::size_t i = s.offset;
  while (i < end && (data[i] == ' ' || data[i] == '\t')) ++i;
  bool negative = false;
  if (i < end && (data[i] == '+' || data[i] == '-')) negative = data[i++] == '-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  for (; i < end && data[i] >= '0' && data[i] <= '9'; ++i) {
    const int digit = data[i] - '0';
    if (v > (kMax - digit) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    v = v * 10 + digit;
  }
  return negative ? -v : v;
}

bool Filled(const char* data, std::size_t bytes, FieldSource s) noexcept {
  return s.offset < bytes && data[s.offset] != '\0';
}

// 1 when the one-character order flag is 'W'.
template <FieldSource kFlag>
int Withdrawn(const char* data, std::size_t bytes) noexcept {
  return kFlag.offset < bytes && data[kFlag.offset] == 'W' ? 1 : 0;
}

template <FieldSource kFlag>
void PutWithdrawn(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  pack.SetFieldInt(key, Withdrawn<kFlag>(data, bytes));
}

// Direction: 0 right, 1 obligation, 2 covered obligation, from the side (or
// the order's direction) and the covered flag.
template <FieldSource kSide, FieldSource kCovered>
int DirectionOf(const char* data, std::size_t bytes) noexcept {
  return Codes::PositionDirection(IntAt(data, bytes, kSide), IntAt(data, bytes, kCovered));
}

template <FieldSource kSide, FieldSource kCovered>
void PutDirection(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  pack.SetFieldInt(key, DirectionOf<kSide, kCovered>(data, bytes));
}

template <FieldSource kSide, FieldSource kCovered>
void PutDirectionName(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  NameBuffer name{};
  pack.SetFieldValue(key, Codes::DirectionName(DirectionOf<kSide, kCovered>(data, bytes), name));
}

// Volumes the host reads as decimals without places.
template <FieldSource kAt>
void PutIntAsDecimal(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  gw::SetDecimal(&pack, key, static_cast<double>(IntAt(data, bytes, kAt)), 0);
}

template <FieldSource kAt>
void PutInt64AsDecimal(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  gw::SetDecimal(&pack, key, static_cast<double>(Int64At(data, bytes, kAt)), 0);
}

// A flag the vendor gives as decimal text, as an integer.
template <FieldSource kAt>
void PutDecimalText(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  const std::int64_t v = DecimalIn(data, bytes, kAt);
  constexpr std::int64_t kLow = std::numeric_limits<int>::min(), kHigh = std::numeric_limits<int>::max();
  pack.SetFieldInt(key, static_cast<int>(v < kLow ? kLow : v > kHigh ? kHigh : v));
}

// The margin used as a percentage of the account balance (infinite for a
// zero balance, which the invalid-value test writes as 0).
template <FieldSource kMargin, FieldSource kBalance>
void PutRiskRatio(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  gw::SetMoney(&pack, key, DoubleAt(data, bytes, kMargin) / DoubleAt(data, bytes, kBalance) * 100);
}

int OptionOrderType(int vendor) { return Codes::FromVendorOrderType(AccAttOption, vendor); }
char* OptionOrderTypeName(int vendor, NameBuffer& out) {
  return Codes::OrderTypeName(AccAttOption, vendor, out);
}

// The shareholder account of the record's exchange from the connection's
// map, or the record's own (a null own: none) when the map has no entry.
void PutShareholder(CYZXSpeedStock& c, SendPack& pack, const char* data, std::size_t bytes,
                    FieldSource exchange, const FieldSource* own) {
  const int number = Codes::FromExchangeCode(VendorText(data, bytes, exchange).c_str());
  const auto it = c.Shareholders().find(number);
  if (it != c.Shareholders().end()) {
    pack.SetFieldValue(key::SAccount, it->second.c_str());
  } else if (own != nullptr) {
    pack.SetFieldValue(key::SAccount, VendorText(data, bytes, *own).c_str());
  }
}

// ---- Events 35, 36, 38 and 50: order-like answers.

using OrderRsp = DFITCSecOptOrderRsp;
constexpr FieldRow kOrderAnswerRows4[] = {
    Text(key::CAccount, XS_AT(OrderRsp, AccountID, 4)),
    LongText(key::EntrustNo, XS_AT(OrderRsp, EntrustNo, 32)),
    Text(key::EntrustTime, XS_AT(OrderRsp, EntrustTime, 36)),
    Decimal(key::FrozenMoney, XS_AT(OrderRsp, FrozenFunds, 56), 4),
};
constexpr FieldRow kOrderAnswerRows2[] = {
    Text(key::CAccount, XS_AT(OrderRsp, AccountID, 4)),
    LongText(key::EntrustNo, XS_AT(OrderRsp, EntrustNo, 32)),
    Text(key::EntrustTime, XS_AT(OrderRsp, EntrustTime, 36)),
    Money(key::FrozenMoney, XS_AT(OrderRsp, FrozenFunds, 56)),
};
constexpr FieldTable kOrderAnswer4 = Table(kOrderAnswerRows4);
constexpr FieldTable kOrderAnswer2 = Table(kOrderAnswerRows2);

// ---- Event 39: the cancel.

constexpr FieldRow kCancelRows[] = {
    Text(key::CAccount, XS_AT(DFITCSecCancelRsp, AccountID, 4)),
    LongText(key::EntrustNo, XS_AT(DFITCSecCancelRsp, EntrustNo, 32)),
    Text(key::EntrustTime, XS_AT(DFITCSecCancelRsp, CancelTime, 36)),
    Text(key::EntrustStateName, XS_AT(DFITCSecCancelRsp, ResultMsg, 49)),
};
constexpr FieldTable kCancel = Table(kCancelRows);

// ---- Event 40: option orders.  The rows that depend on the function
// number split the table into four parts.

using OrderRow = DFITCSecOptOrderRow;
constexpr FieldSource kOrderSide = XS_AT(OrderRow, Direction, 68);
constexpr FieldSource kOrderFlag = XS_AT(OrderRow, OrderFlag, 72);
constexpr FieldSource kOrderContract = XS_AT(OrderRow, ContractID, 74);
constexpr FieldSource kOrderExchange = XS_AT(OrderRow, ExchangeID, 54);
constexpr FieldSource kOrderOpenClose = XS_AT(OrderRow, OpenClose, 92);
constexpr FieldSource kOrderCovered = XS_AT(OrderRow, CoveredFlag, 96);
constexpr FieldSource kOrderState = XS_AT(OrderRow, EntrustState, 164);
constexpr FieldSource kOrderPosition = XS_AT(OrderRow, Position, 1316);

constexpr FieldRow kOrderRowsHead[] = {
    Text(key::CAccount, XS_AT(OrderRow, AccountID, 4)),
    LongText(key::EntrustNo, XS_AT(OrderRow, EntrustNo, 28)),
    Int(key::ReportNo, XS_AT(OrderRow, DeclareNo, 160)),
    Convert(key::ExchangeNum, kOrderExchange, &Codes::FromExchangeCode),
    Text(key::SAccount, XS_AT(OrderRow, ShareholderID, 129)),
    Text(key::ExchangeName, kOrderExchange),
    Computed(key::Direction, &PutDirection<kOrderSide, kOrderCovered>),
    Computed(key::DirectionN, &PutDirectionName<kOrderSide, kOrderCovered>),
};
// BSType here.
constexpr FieldRow kOrderRowsSide[] = {
    Name(key::ContractTypeName, kOrderSide, &Codes::SideName),
    Name(key::ContractTypeN, kOrderSide, &Codes::SideName),
    Name(key::BSName, kOrderSide, &Codes::BuySellName),
};
// QuDisFlag here.
constexpr FieldRow kOrderRowsContract[] = {
    Text(key::ContractCode, kOrderContract),
    Convert(key::RightType, XS_AT(OrderRow, OptionType, 88), &Codes::CallPutCode),
    Name(key::RightTypeN, XS_AT(OrderRow, OptionType, 88), &Codes::CallPutName),
};
// OCType here.
constexpr FieldRow kOrderRowsTail[] = {
    Name(key::OCTypeN, kOrderOpenClose, &Codes::OCTypeName),
    Convert(key::CoveredType, kOrderCovered, &Codes::FromVendorCoveredFlag),
    Name(key::CoveredTypeN, kOrderCovered, &Codes::CoveredName),
    Int(key::EntrustAmount, XS_AT(OrderRow, EntrustQty, 100)),
    Decimal(key::EntrustPrice, XS_AT(OrderRow, EntrustPrice, 104), 4),
    Int(key::EntrustDate, XS_AT(OrderRow, EntrustDate, 112)),
    Text(key::EntrustTime, XS_AT(OrderRow, EntrustTime, 116)),
    Text(key::FormatTime, XS_AT(OrderRow, EntrustTime, 116)),
    Int(key::ReportDate, XS_AT(OrderRow, DeclareDate, 140)),
    Text(key::ReportTime, XS_AT(OrderRow, DeclareTime, 144)),
    Convert(key::EntrustState, kOrderState, &Codes::FromVendorEntrustState),
    Text(key::EntrustStateName, XS_AT(OrderRow, StatusMsg, 168)),
    Int(key::DisEntrustAmount, XS_AT(OrderRow, CancelQty, 1192)),
    Int(key::Volume, XS_AT(OrderRow, TradeQty, 1196)),
    Int(key::BargAmount, XS_AT(OrderRow, TradeQty, 1196)),
    Money(key::Amount, XS_AT(OrderRow, TradeAmount, 1200)),
    Money(key::BargMoney, XS_AT(OrderRow, TradeAmount, 1200)),
    Money(key::BargPrice, XS_AT(OrderRow, TradePrice, 1208)),
    Convert(key::MoneyType, XS_AT(OrderRow, Currency, 1216), &Codes::FromMoneyTypeText),
    Name(key::MoneyName, XS_AT(OrderRow, Currency, 1216), &Codes::MoneyTypeName),
    Money(key::FrozenMoney, XS_AT(OrderRow, FrozenFunds, 1224)),
    Money(key::ClearMoney, XS_AT(OrderRow, ClearFunds, 1232)),
    Int(key::EntrustMode, XS_AT(OrderRow, EntrustMode, 1240)),
    Convert(key::MarketOrderType, XS_AT(OrderRow, OrderType, 1312), &OptionOrderType),
    Name(key::MarketOrderName, XS_AT(OrderRow, OrderType, 1312), &OptionOrderTypeName),
    Text(key::FAccount, XS_AT(OrderRow, CapitalAccount, 1445)),
};

// ---- Event 41: option trades.

using TradeRow = DFITCSecOptTradeRow;
constexpr FieldSource kTradeSide = XS_AT(TradeRow, Direction, 44);
constexpr FieldSource kTradeCovered = XS_AT(TradeRow, CoveredFlag, 104);
constexpr FieldSource kTradeExchange = XS_AT(TradeRow, ExchangeID, 25);
constexpr FieldSource kTradeContract = XS_AT(TradeRow, ContractID, 32);
constexpr FieldSource kTradePosition = XS_AT(TradeRow, Position, 149);

constexpr FieldRow kTradeRows[] = {
    Text(key::CAccount, XS_AT(TradeRow, AccountID, 4)),
    Convert(key::ExchangeNum, kTradeExchange, &Codes::FromExchangeCode),
    Text(key::SAccount, XS_AT(TradeRow, ShareholderID, 278)),
    Text(key::ExchangeName, kTradeExchange),
    Text(key::ContractCode, kTradeContract),
    Computed(key::Direction, &PutDirection<kTradeSide, kTradeCovered>),
    Computed(key::DirectionN, &PutDirectionName<kTradeSide, kTradeCovered>),
    Convert(key::BSType, kTradeSide, &Codes::FromVendorBSType),
    Name(key::ContractTypeName, kTradeSide, &Codes::SideName),
    Name(key::ContractTypeN, kTradeSide, &Codes::SideName),
    Name(key::BSName, kTradeSide, &Codes::BuySellName),
    Computed(key::QuDisFlag, &PutWithdrawn<XS_AT(TradeRow, OrderFlag, 48)>),
    Text(key::ReportNo, XS_AT(TradeRow, DeclareNo, 50)),
    Convert(key::MoneyType, XS_AT(TradeRow, Currency, 61), &Codes::FromMoneyTypeText),
    Name(key::MoneyName, XS_AT(TradeRow, Currency, 61), &Codes::MoneyTypeName),
    Text(key::BargNo, XS_AT(TradeRow, TradeID, 65)),
    Text(key::BargTime, XS_AT(TradeRow, TradeTime, 82)),
    Text(key::FormatTime, XS_AT(TradeRow, TradeTime, 82)),
    Int(key::Volume, XS_AT(TradeRow, TradeQty, 96)),
    Int(key::BargAmount, XS_AT(TradeRow, TradeQty, 96)),
    Convert(key::OCType, XS_AT(TradeRow, OpenClose, 100), &Codes::FromVendorOCType),
    Name(key::OCTypeN, XS_AT(TradeRow, OpenClose, 100), &Codes::OCTypeName),
    Convert(key::CoveredType, kTradeCovered, &Codes::FromVendorCoveredFlag),
    Name(key::CoveredTypeN, kTradeCovered, &Codes::CoveredName),
    LongText(key::EntrustNo, XS_AT(TradeRow, EntrustNo, 108)),
    Money(key::Amount, XS_AT(TradeRow, TradeAmount, 112)),
    Money(key::BargMoney, XS_AT(TradeRow, TradeAmount, 112)),
    Decimal(key::BargPrice, XS_AT(TradeRow, TradePrice, 120), 4),
    Money(key::ClearMoney, XS_AT(TradeRow, ClearFunds, 128)),
    Text(key::FAccount, XS_AT(TradeRow, CapitalAccount, 289)),
};
constexpr FieldTable kTrade = Table(kTradeRows);

// ---- Event 52: the trading date.

constexpr FieldSource kTradingDate = XS_AT(DFITCSecTradingDateRsp, TradingDate, 28);

// ---- Event 42: option positions.

using Position = DFITCSecOptPosition;
constexpr FieldSource kPositionExchange = XS_AT(Position, ExchangeID, 25);
constexpr FieldSource kPositionContract = XS_AT(Position, ContractID, 35);
constexpr FieldSource kPositionSide = XS_AT(Position, PositionSide, 100);
constexpr FieldSource kPositionCovered = XS_AT(Position, CoveredFlag, 104);
constexpr FieldSource kPositionDate = XS_AT(Position, OpenDate, 108);
constexpr FieldSource kPositionQty = XS_AT(Position, PositionQty, 112);
constexpr FieldSource kPositionAvailable = XS_AT(Position, AvailableQty, 116);
constexpr FieldSource kPositionLast = XS_AT(Position, LastPrice, 120);
constexpr FieldSource kPositionCost = XS_AT(Position, CostPrice, 216);
constexpr FieldSource kPositionUnit = XS_AT(Position, ContractUnit, 232);

// The floating gain of the position in the Part's order of operations, in
// double throughout; a side other than right or obligation has none.
void PutInBalance(SendPack& pack, const char* key, const char* data, std::size_t bytes) {
  const int side = IntAt(data, bytes, kPositionSide);
  if (side != kSideRight && side != kSideObligation) return;
  const double last = DoubleAt(data, bytes, kPositionLast), cost = DoubleAt(data, bytes, kPositionCost);
  const double unit = IntAt(data, bytes, kPositionUnit), quantity = IntAt(data, bytes, kPositionQty);
  gw::SetMoney(&pack, key, (side == kSideRight ? last - cost : cost - last) * unit * quantity);
}

constexpr FieldRow kPositionRowsHead[] = {
    Text(key::CAccount, XS_AT(Position, AccountID, 4)),
    Convert(key::ExchangeNum, kPositionExchange, &Codes::FromExchangeCode),
};
// SAccount here.
constexpr FieldRow kPositionRowsTail[] = {
    Text(key::ExchangeName, kPositionExchange),
    Text(key::ContractCode, kPositionContract),
    Text(key::ContractID, XS_AT(Position, ContractCode, 46)),
    Text(key::ContractName, XS_AT(Position, ContractName, 66)),
    Name(key::ContractTypeName, kPositionSide, &Codes::SideName),
    Convert(key::StockType, XS_AT(Position, UnderlyingKind, 228), &Codes::OptionStockType),
    Name(key::ContractTypeN, kPositionSide, &Codes::SideName),
    Computed(key::Direction, &PutDirection<kPositionSide, kPositionCovered>),
    Computed(key::DirectionN, &PutDirectionName<kPositionSide, kPositionCovered>),
    Convert(key::BSType, kPositionSide, &Codes::FromVendorBSType),
    Name(key::BSName, kPositionSide, &Codes::BuySellName),
    Convert(key::CoveredType, kPositionCovered, &Codes::FromVendorCoveredFlag),
    Name(key::CoveredTypeN, kPositionCovered, &Codes::CoveredName),
    Int(key::RightBeginDate, kPositionDate),
    Int(key::HodeAmount, kPositionQty),
    Int(key::HoldAmount, kPositionQty),
    Int(key::Available, kPositionAvailable),
    Decimal(key::New, kPositionLast, 4),
    Decimal(key::NewPrice, kPositionLast, 4),
    Money(key::MarketVal, XS_AT(Position, MarketValue, 128)),
    Int(key::FrozenAmount, XS_AT(Position, FrozenQty, 136)),
    Int(key::EntrustAmount, XS_AT(Position, ClosingQty, 140)),
    Int(key::PreHoldAmount, XS_AT(Position, PreQty, 152)),
    Money(key::Bail, XS_AT(Position, Margin, 168)),
    Decimal(key::CostPrice, kPositionCost, 4),
    Computed(key::InBalance, &PutInBalance),
    Convert(key::RightType, XS_AT(Position, OptionType, 224), &Codes::CallPutCode),
    Name(key::RightTypeN, XS_AT(Position, OptionType, 224), &Codes::CallPutName),
    Int(key::ContractUnit, kPositionUnit),
    Convert(key::MoneyType, XS_AT(Position, Currency, 236), &Codes::FromMoneyTypeText),
    Name(key::MoneyName, XS_AT(Position, Currency, 236), &Codes::MoneyTypeName),
    Money(key::ProfitFloat, XS_AT(Position, FloatProfit, 264)),
};

// ---- Pushes 57, 58 and 59.

using OrderRtn = DFITCSecOptOrderRtn;
constexpr FieldSource kOrderRtnSide = XS_AT(OrderRtn, Direction, 72);
constexpr FieldSource kOrderRtnCovered = XS_AT(OrderRtn, CoveredFlag, 108);
constexpr FieldSource kOrderRtnExchange = XS_AT(OrderRtn, ExchangeID, 48);
constexpr FieldSource kOrderRtnShareholder = XS_AT(OrderRtn, ShareholderID, 37);

constexpr FieldRow kOrderRtnRowsHead[] = {
    Text(key::CAccount, XS_AT(OrderRtn, AccountID, 4)),
    Text(key::BrokerBrchID, XS_AT(OrderRtn, BranchID, 32)),
};
// SAccount here.
constexpr FieldRow kOrderRtnRowsTail[] = {
    Convert(key::ExchangeNum, kOrderRtnExchange, &Codes::FromExchangeCode),
    Text(key::ExchangeName, kOrderRtnExchange),
    Text(key::ContractCode, XS_AT(OrderRtn, ContractID, 51)),
    Computed(key::QuDisFlag, &PutWithdrawn<XS_AT(OrderRtn, OrderFlag, 62)>),
    Convert(key::MoneyType, XS_AT(OrderRtn, Currency, 64), &Codes::FromMoneyTypeText),
    Name(key::MoneyName, XS_AT(OrderRtn, Currency, 64), &Codes::MoneyTypeName),
    LongText(key::EntrustNo, XS_AT(OrderRtn, EntrustNo, 68)),
    Computed(key::Direction, &PutDirection<kOrderRtnSide, kOrderRtnCovered>),
    Computed(key::DirectionN, &PutDirectionName<kOrderRtnSide, kOrderRtnCovered>),
    Convert(key::BSType, kOrderRtnSide, &Codes::FromVendorBSType),
    Name(key::ContractTypeName, kOrderRtnSide, &Codes::SideName),
    Name(key::ContractTypeN, kOrderRtnSide, &Codes::SideName),
    Name(key::BSName, kOrderRtnSide, &Codes::BuySellName),
    Convert(key::OCType, XS_AT(OrderRtn, OpenClose, 76), &Codes::FromVendorOCType),
    Name(key::OCTypeN, XS_AT(OrderRtn, OpenClose, 76), &Codes::OCTypeName),
    Decimal(key::EntrustPrice, XS_AT(OrderRtn, EntrustPrice, 80), 4),
    Int(key::EntrustAmount, XS_AT(OrderRtn, EntrustQty, 88)),
    Text(key::EntrustTime, XS_AT(OrderRtn, EntrustTime, 92)),
    Convert(key::CoveredType, kOrderRtnCovered, &Codes::FromVendorCoveredFlag),
    Name(key::CoveredTypeN, kOrderRtnCovered, &Codes::CoveredName),
    Convert(key::MarketOrderType, XS_AT(OrderRtn, OrderType, 112), &OptionOrderType),
    Name(key::MarketOrderName, XS_AT(OrderRtn, OrderType, 112), &OptionOrderTypeName),
    Convert(key::EntrustState, XS_AT(OrderRtn, EntrustState, 124), &Codes::FromVendorEntrustState),
    Text(key::EntrustStateName, XS_AT(OrderRtn, StatusMsg, 128)),
};

// The trade and cancel returns share their first fields.
#define XS_RETURN_COMMON(S)                                                                                 \
  Convert(key::ExchangeNum, XS_AT(S, ExchangeID, 43), &Codes::FromExchangeCode),                            \
      Text(key::ExchangeName, XS_AT(S, ExchangeID, 43)), Text(key::ContractCode, XS_AT(S, ContractID, 46)), \
      Computed(key::QuDisFlag, &PutWithdrawn<XS_AT(S, OrderFlag, 57)>),                                     \
      Convert(key::MoneyType, XS_AT(S, Currency, 59), &Codes::FromMoneyTypeText),                           \
      Name(key::MoneyName, XS_AT(S, Currency, 59), &Codes::MoneyTypeName),                                  \
      LongText(key::EntrustNo, XS_AT(S, EntrustNo, 64))

using TradeRtn = DFITCSecOptTradeRtn;
constexpr FieldSource kTradeRtnSide = XS_AT(TradeRtn, Direction, 68);
constexpr FieldSource kTradeRtnCovered = XS_AT(TradeRtn, CoveredFlag, 76);
constexpr FieldRow kTradeRtnRowsHead[] = {Text(key::CAccount, XS_AT(TradeRtn, AccountID, 4))};
// SAccount here.
constexpr FieldRow kTradeRtnRowsTail[] = {
    XS_RETURN_COMMON(TradeRtn),
    Computed(key::Direction, &PutDirection<kTradeRtnSide, kTradeRtnCovered>),
    Computed(key::DirectionN, &PutDirectionName<kTradeRtnSide, kTradeRtnCovered>),
    Convert(key::BSType, kTradeRtnSide, &Codes::FromVendorBSType),
    Name(key::ContractTypeName, kTradeRtnSide, &Codes::SideName),
    Name(key::ContractTypeN, kTradeRtnSide, &Codes::SideName),
    Name(key::BSName, kTradeRtnSide, &Codes::BuySellName),
    Convert(key::OCType, XS_AT(TradeRtn, OpenClose, 72), &Codes::FromVendorOCType),
    Convert(key::CoveredType, kTradeRtnCovered, &Codes::FromVendorCoveredFlag),
    Name(key::CoveredTypeN, kTradeRtnCovered, &Codes::CoveredName),
    Decimal(key::BargPrice, XS_AT(TradeRtn, TradePrice, 88), 3),
    Int(key::Volume, XS_AT(TradeRtn, TradeQty, 96)),
    Text(key::BargNo, XS_AT(TradeRtn, TradeID, 100)),
    Text(key::ReportNo, XS_AT(TradeRtn, DeclareNo, 124)),
    Convert(key::EntrustState, XS_AT(TradeRtn, EntrustState, 136), &Codes::FromVendorEntrustState),
    Text(key::EntrustStateName, XS_AT(TradeRtn, StatusMsg, 140)),
    Text(key::BargTime, XS_AT(TradeRtn, TradeTime, 1278)),
    Text(key::FormatTime, XS_AT(TradeRtn, TradeTime, 1278)),
};

using CancelRtn = DFITCSecOptCancelRtn;
constexpr FieldSource kCancelRtnSide = XS_AT(CancelRtn, Direction, 68);
constexpr FieldRow kCancelRtnRowsHead[] = {Text(key::CAccount, XS_AT(CancelRtn, AccountID, 4))};
// SAccount here.
constexpr FieldRow kCancelRtnRowsTail[] = {
    XS_RETURN_COMMON(CancelRtn),
    Convert(key::BSType, kCancelRtnSide, &Codes::FromVendorBSType),
    Name(key::ContractTypeName, kCancelRtnSide, &Codes::SideName),
    Name(key::ContractTypeN, kCancelRtnSide, &Codes::SideName),
    Name(key::BSName, kCancelRtnSide, &Codes::BuySellName),
    Convert(key::OCType, XS_AT(CancelRtn, OpenClose, 72), &Codes::FromVendorOCType),
    Int(key::DisEntrustAmount, XS_AT(CancelRtn, CancelQty, 76)),
    Int(key::Volume, XS_AT(CancelRtn, TradeQty, 80)),
    Convert(key::EntrustState, XS_AT(CancelRtn, EntrustState, 84), &Codes::FromVendorEntrustState),
    Text(key::EntrustStateName, XS_AT(CancelRtn, StatusMsg, 88)),
};

#undef XS_RETURN_COMMON

// ---- Event 44: capital.

using Funds = DFITCSecOptFunds;
constexpr FieldSource kFundsBalance = XS_AT(Funds, AccountBalance, 40);
constexpr FieldSource kFundsMargin = XS_AT(Funds, MarginUsed, 72);

constexpr FieldRow kFundsRows[] = {
    Convert(key::MoneyType, XS_AT(Funds, Currency, 30), &Codes::FromMoneyTypeText),
    Name(key::MoneyName, XS_AT(Funds, Currency, 30), &Codes::MoneyTypeName),
    Text(key::CAccount, XS_AT(Funds, AccountID, 4)),
    Money(key::EnBalance, XS_AT(Funds, AvailableFunds, 48)),
    Money(key::Available, XS_AT(Funds, AvailableFunds, 48)),
    Money(key::BuyAble, XS_AT(Funds, AvailableFunds, 48)),
    Money(key::TotalMoney, XS_AT(Funds, TotalAssets, 88)),
    Money(key::TotalStkValue, XS_AT(Funds, MarketValue, 96)),
    Money(key::FrozenMoney, XS_AT(Funds, FrozenFunds, 56)),
    Money(key::MarginUsed, kFundsMargin),
    Text(key::BrokerBrchID, XS_AT(Funds, BranchID, 25)),
    Computed(key::MarginRateReal, &PutRiskRatio<kFundsMargin, kFundsBalance>),
};
constexpr FieldTable kFunds = Table(kFundsRows);

// The four caption records of 4160.
constexpr FieldRow kCaptionRows1[] = {
    ConstText(key::Info1, "总资金"),   Money(key::Value1, XS_AT(Funds, TotalAssets, 88)),
    ConstText(key::Info2, "总市值"),   Money(key::Value2, XS_AT(Funds, MarketValue, 96)),
    ConstText(key::Info3, "现金资产"), Money(key::Value3, XS_AT(Funds, CashAssets, 104)),
};
constexpr FieldRow kCaptionRows2[] = {
    ConstText(key::Info1, "账户余额"), Money(key::Value1, kFundsBalance),
    ConstText(key::Info2, "可用资金"), Money(key::Value2, XS_AT(Funds, AvailableFunds, 48)),
    ConstText(key::Info3, "预计利息"), Money(key::Value3, XS_AT(Funds, Interest, 64)),
};
constexpr FieldRow kCaptionRows3[] = {
    ConstText(key::Info1, "冻结资金"),     Money(key::Value1, XS_AT(Funds, FrozenFunds, 56)),
    ConstText(key::Info2, "占用保证金"),   Money(key::Value2, kFundsMargin),
    ConstText(key::Info3, "履约担保比例"), Money(key::Value3, XS_AT(Funds, GuaranteeRatio, 112)),
};
constexpr FieldRow kCaptionRows4[] = {
    ConstText(key::Info1, "买入额度"),
    Money(key::Value1, XS_AT(Funds, BuyQuota, 120)),
    ConstText(key::Info2, "账户状态"),
    Name(key::Value2, XS_AT(Funds, AccountState, 80), &Codes::AccountStateName),
    ConstText(key::Info3, "风险率"),
    Computed(key::Value3, &PutRiskRatio<kFundsMargin, kFundsBalance>),
};
constexpr FieldTable kCaptions[] = {Table(kCaptionRows1), Table(kCaptionRows2), Table(kCaptionRows3),
                                    Table(kCaptionRows4)};

// ---- Event 37: combination positions.

using Combo = DFITCSecComboPosition;
constexpr FieldRow kComboRows[] = {
    Text(key::CAccount, XS_AT(Combo, AccountID, 4)),
    Convert(key::ExchangeNum, XS_AT(Combo, ExchangeID, 25), &Codes::FromExchangeCode),
    Text(key::SAccount, XS_AT(Combo, ShareholderID, 28)),
    Text(key::ExchangeName, XS_AT(Combo, ExchangeID, 25)),
    Convert(key::MoneyType, XS_AT(Combo, Currency, 46), &Codes::FromMoneyTypeText),
    Name(key::MoneyName, XS_AT(Combo, Currency, 46), &Codes::MoneyTypeName),
    Text(key::FAccount, XS_AT(Combo, CapitalAccount, 50)),
    Text(key::ComboCode, XS_AT(Combo, ComboID, 76)),
    Int(key::LegCount, XS_AT(Combo, LegCount, 100)),
    Text(key::LegCode1, XS_AT(Combo, Leg1ID, 128)),
    Text(key::LegCode2, XS_AT(Combo, Leg2ID, 139)),
};
constexpr FieldTable kCombo = Table(kComboRows);

// ---- Event 43: covered-lockable stock.

using Lockable = DFITCSecLockableRsp;
constexpr FieldSource kLockableExchange = XS_AT(Lockable, ExchangeID, 4);
constexpr FieldSource kLockableStock = XS_AT(Lockable, SecurityID, 28);
constexpr FieldRow kLockableRows[] = {
    Text(key::CAccount, XS_AT(Lockable, AccountID, 7)),
    Int(key::Available, XS_AT(Lockable, LockableQty, 60)),
    Convert(key::ExchangeNum, kLockableExchange, &Codes::FromExchangeCode),
    Text(key::StockCode, kLockableStock),
    Text(key::StockName, XS_AT(Lockable, SecurityName, 39)),
};
constexpr FieldTable kLockable = Table(kLockableRows);

// ---- Events 47, 48, 49 and 55: the shareholder account of the exchange
// third, after CAccount and ExchangeNum.

using MaxVolume = DFITCSecMaxVolumeRsp;
constexpr FieldSource kMaxVolumeExchange = XS_AT(MaxVolume, ExchangeID, 25);
constexpr FieldRow kMaxVolumeRowsHead[] = {
    Text(key::CAccount, XS_AT(MaxVolume, AccountID, 4)),
    Convert(key::ExchangeNum, kMaxVolumeExchange, &Codes::FromExchangeCode),
};
constexpr FieldRow kMaxVolumeRowsTail[] = {
    Text(key::ExchangeName, kMaxVolumeExchange),
    Text(key::ContractCode, XS_AT(MaxVolume, SecurityID, 28)),
    Int(key::StockAmount, XS_AT(MaxVolume, MaxQty, 40)),
};

using Underlying = DFITCSecUnderlying;
constexpr FieldSource kUnderlyingExchange = XS_AT(Underlying, ExchangeID, 25);
constexpr FieldRow kUnderlyingRowsHead[] = {
    Text(key::CAccount, XS_AT(Underlying, AccountID, 4)),
    Convert(key::ExchangeNum, kUnderlyingExchange, &Codes::FromExchangeCode),
};
constexpr FieldRow kUnderlyingRowsTail[] = {
    Text(key::ExchangeName, kUnderlyingExchange),
    Text(key::StockCode, XS_AT(Underlying, SecurityID, 28)),
    Text(key::StockName, XS_AT(Underlying, SecurityName, 39)),
    Int(key::HoldAmount, XS_AT(Underlying, HoldingQty, 60)),
    Int(key::HodeAmount, XS_AT(Underlying, HoldingQty, 60)),
    Decimal(key::HoldPrice, XS_AT(Underlying, CostPrice, 72), 3),
    Decimal(key::HoldPriceStock, XS_AT(Underlying, CostPrice, 72), 3),
    Decimal(key::CostPrice, XS_AT(Underlying, CostPrice, 72), 3),
    Decimal(key::KeepPrice, XS_AT(Underlying, KeepPrice, 88), 3),
    Int(key::StockAmount, XS_AT(Underlying, SellableQty, 168)),
    Decimal(key::New, XS_AT(Underlying, LastPrice, 120), 3),
    Decimal(key::NewPrice, XS_AT(Underlying, LastPrice, 120), 4),
    Money(key::ProfitFloat, XS_AT(Underlying, FloatProfit, 128)),
};

using Contract = DFITCSecContract;
constexpr FieldSource kContractExchange = XS_AT(Contract, ExchangeID, 25);
constexpr FieldSource kContractCode = XS_AT(Contract, ContractID, 28);
constexpr FieldRow kContractRowsHead[] = {
    Text(key::CAccount, XS_AT(Contract, AccountID, 4)),
    Convert(key::ExchangeNum, kContractExchange, &Codes::FromExchangeCode),
};
constexpr FieldRow kContractRowsTail[] = {
    Text(key::ExchangeName, kContractExchange),
    Text(key::ContractCode, kContractCode),
    Text(key::ContractID, XS_AT(Contract, ContractCode, 39)),
    Text(key::ContractName, XS_AT(Contract, ContractName, 59)),
    Text(key::StockCode, XS_AT(Contract, SecurityID, 91)),
    Convert(key::StockType, XS_AT(Contract, UnderlyingKind, 104), &Codes::OptionStockType),
    Convert(key::ExecuteType, XS_AT(Contract, ExerciseStyle, 108), &Codes::ExerciseStyleCode),
    Name(key::ExecuteTypeName, XS_AT(Contract, ExerciseStyle, 108), &Codes::ExerciseStyleName),
    Convert(key::RightType, XS_AT(Contract, OptionType, 116), &Codes::CallPutCode),
    Name(key::RightTypeN, XS_AT(Contract, OptionType, 116), &Codes::CallPutName),
    Int(key::ContractUnit, XS_AT(Contract, ContractUnit, 120)),
    Decimal(key::New, XS_AT(Contract, LastPrice, 128), 4),
    Decimal(key::NewPrice, XS_AT(Contract, LastPrice, 128), 4),
    Int(key::TradeBeginDate, XS_AT(Contract, TradeBeginDate, 136)),
    Int(key::TradeEndDate, XS_AT(Contract, TradeEndDate, 140)),
    Int(key::RightBeginDate, XS_AT(Contract, ExerciseBeginDate, 144)),
    Int(key::RightEndDate, XS_AT(Contract, ExerciseEndDate, 148)),
    Int(key::PositionUpLimit, XS_AT(Contract, PositionLimit, 152)),
    Decimal(key::Up, XS_AT(Contract, UpperLimit, 160), 4),
    Decimal(key::Down, XS_AT(Contract, LowerLimit, 168), 4),
    Decimal(key::High, XS_AT(Contract, HighPrice, 176), 4),
    Decimal(key::Low, XS_AT(Contract, LowPrice, 184), 4),
    Int(key::EntrustUpLimit, XS_AT(Contract, MaxOrderQty, 192)),
    Int(key::EntrustDownLimit, XS_AT(Contract, MinOrderQty, 196)),
    Int(key::OpenLimit, XS_AT(Contract, OpenLimit, 208)),
    Int(key::TradeFlag, XS_AT(Contract, TradeFlag, 212)),
    Decimal(key::DepositUnit, XS_AT(Contract, MarginUnit, 216), 4),
    Decimal(key::BailUnit, XS_AT(Contract, MarginUnit, 216), 4),
    Decimal(key::DepositRate, XS_AT(Contract, MarginRatio, 224), 4),
    Decimal(key::Close, XS_AT(Contract, PreClosePrice, 240), 4),
    Decimal(key::OptClose, XS_AT(Contract, PreClosePrice, 240), 4),
    Decimal(key::PreSettlePrice, XS_AT(Contract, PreSettlePrice, 256), 4),
    Decimal(key::Open, XS_AT(Contract, OpenPrice, 264), 4),
    Computed(key::Volume, &PutInt64AsDecimal<XS_AT(Contract, TradeQty, 272)>),
    Decimal(key::Amount, XS_AT(Contract, Turnover, 280), 4),
    Decimal(key::SettlePrice, XS_AT(Contract, SettlePrice, 288), 4),
    Decimal(key::EndCashSettlePrice, XS_AT(Contract, DeliveryPrice, 296), 4),
    Int(key::HodeAmount, XS_AT(Contract, PositionQty, 308)),
    Int(key::HoldAmount, XS_AT(Contract, PositionQty, 308)),
    Int(key::ApproachExpire, XS_AT(Contract, ExpireSoon, 312)),
    Int(key::TempAdjust, XS_AT(Contract, Adjusted, 316)),
    Computed(key::StockListFlag, &PutDecimalText<XS_AT(Contract, ListingFlag, 320)>),
    Decimal(key::ExecutePrice, XS_AT(Contract, StrikePrice, 328), 4),
    Decimal(key::BP1, XS_AT(Contract, BidPrice1, 336), 4),
    Computed(key::BV1, &PutIntAsDecimal<XS_AT(Contract, BidQty1, 344)>),
    Decimal(key::BP2, XS_AT(Contract, BidPrice2, 352), 4),
    Computed(key::BV2, &PutIntAsDecimal<XS_AT(Contract, BidQty2, 360)>),
    Decimal(key::BP3, XS_AT(Contract, BidPrice3, 368), 4),
    Computed(key::BV3, &PutIntAsDecimal<XS_AT(Contract, BidQty3, 376)>),
    Decimal(key::BP4, XS_AT(Contract, BidPrice4, 384), 4),
    Computed(key::BV4, &PutIntAsDecimal<XS_AT(Contract, BidQty4, 392)>),
    Decimal(key::BP5, XS_AT(Contract, BidPrice5, 400), 4),
    Computed(key::BV5, &PutIntAsDecimal<XS_AT(Contract, BidQty5, 408)>),
    Decimal(key::SP1, XS_AT(Contract, AskPrice1, 416), 4),
    Computed(key::SV1, &PutIntAsDecimal<XS_AT(Contract, AskQty1, 424)>),
    Decimal(key::SP2, XS_AT(Contract, AskPrice2, 432), 4),
    Computed(key::SV2, &PutIntAsDecimal<XS_AT(Contract, AskQty2, 440)>),
    Decimal(key::SP3, XS_AT(Contract, AskPrice3, 448), 4),
    Computed(key::SV3, &PutIntAsDecimal<XS_AT(Contract, AskQty3, 456)>),
    Decimal(key::SP4, XS_AT(Contract, AskPrice4, 464), 4),
    Computed(key::SV4, &PutIntAsDecimal<XS_AT(Contract, AskQty4, 472)>),
    Decimal(key::SP5, XS_AT(Contract, AskPrice5, 480), 4),
    Computed(key::SV5, &PutIntAsDecimal<XS_AT(Contract, AskQty5, 488)>),
};

using Margin = DFITCSecMarginRsp;
constexpr FieldSource kMarginExchange = XS_AT(Margin, ExchangeID, 25);
constexpr FieldRow kMarginRowsHead[] = {
    Text(key::CAccount, XS_AT(Margin, AccountID, 4)),
    Convert(key::ExchangeNum, kMarginExchange, &Codes::FromExchangeCode),
};
constexpr FieldRow kMarginRowsTail[] = {
    Text(key::ExchangeName, kMarginExchange),
    Text(key::ContractCode, XS_AT(Margin, ContractID, 36)),
    Decimal(key::DepositUnit, XS_AT(Margin, MarginUnit, 64), 4),
    Decimal(key::BailUnit, XS_AT(Margin, MarginUnit, 64), 4),
    Decimal(key::DepositRate, XS_AT(Margin, MarginRatio, 48), 4),
};

// ---- Event 51: exercise details.

using Exercise = DFITCSecExerciseDetail;
constexpr FieldSource kExerciseExchange = XS_AT(Exercise, ExchangeID, 55);
constexpr FieldSource kExerciseContract = XS_AT(Exercise, ContractID, 76);
constexpr FieldSource kExerciseShareholder = XS_AT(Exercise, ShareholderID, 37);
constexpr FieldSource kExerciseSide = XS_AT(Exercise, PositionSide, 88);
constexpr FieldSource kExerciseCovered = XS_AT(Exercise, CoveredFlag, 72);
constexpr FieldRow kExerciseRowsHead[] = {
    Text(key::CAccount, XS_AT(Exercise, AccountID, 4)),
    Int(key::BargDate, XS_AT(Exercise, TradeDate, 28)),
    Text(key::BrokerBrchID, XS_AT(Exercise, BranchID, 32)),
};
// SAccount here.
constexpr FieldRow kExerciseRowsTail[] = {
    Convert(key::ExchangeNum, kExerciseExchange, &Codes::FromExchangeCode),
    Text(key::ExchangeName, kExerciseExchange),
    Convert(key::MoneyType, XS_AT(Exercise, Currency, 58), &Codes::FromMoneyTypeText),
    Name(key::MoneyName, XS_AT(Exercise, Currency, 58), &Codes::MoneyTypeName),
    Convert(key::RightType, XS_AT(Exercise, OptionType, 64), &Codes::CallPutCode),
    Name(key::RightTypeN, XS_AT(Exercise, OptionType, 64), &Codes::CallPutName),
    Convert(key::StockType, XS_AT(Exercise, UnderlyingKind, 68), &Codes::OptionStockType),
    Convert(key::CoveredType, kExerciseCovered, &Codes::FromVendorCoveredFlag),
    Name(key::CoveredTypeN, kExerciseCovered, &Codes::CoveredName),
    Text(key::ContractCode, kExerciseContract),
    Computed(key::Direction, &PutDirection<kExerciseSide, kExerciseCovered>),
    Computed(key::DirectionN, &PutDirectionName<kExerciseSide, kExerciseCovered>),
    Convert(key::BSType, kExerciseSide, &Codes::FromVendorBSType),
    Name(key::ContractTypeName, kExerciseSide, &Codes::SideName),
    Name(key::ContractTypeN, kExerciseSide, &Codes::SideName),
    Name(key::BSName, kExerciseSide, &Codes::BuySellName),
    Text(key::StockCode, XS_AT(Exercise, SecurityID, 92)),
    Text(key::SeatNO, XS_AT(Exercise, SeatID, 103)),
    Decimal(key::ExecutePrice, XS_AT(Exercise, StrikePrice, 112), 4),
    Int(key::StockAmount, XS_AT(Exercise, StockQty, 120)),
    Int(key::Volume, XS_AT(Exercise, TradeQty, 124)),
    Int(key::BargAmount, XS_AT(Exercise, TradeQty, 124)),
    Money(key::ClearMoney, XS_AT(Exercise, ClearFunds, 128)),
    Money(key::SettleFunds, XS_AT(Exercise, SettleFunds, 136)),
    Decimal(key::Commission, XS_AT(Exercise, Commission, 144), 4),
    Decimal(key::Stamp, XS_AT(Exercise, StampTax, 152), 4),
    Decimal(key::TransferFee, XS_AT(Exercise, TransferFee, 160), 4),
    Text(key::SummaryMsg, XS_AT(Exercise, Summary, 184)),
};

// ---- The builders.

// A record whose shareholder account sits between two parts of its table.
struct SplitTable {
  FieldTable head;
  FieldTable tail;
  FieldSource exchange;
  const FieldSource* own;  // the record's own account, used without a map entry; null: none
};

void WriteSplit(CYZXSpeedStock& c, SendPack& pack, const SplitTable& t, const char* data, std::size_t bytes) {
  pack.NewRecord();
  WriteFields(pack, t.head, data, bytes);
  PutShareholder(c, pack, data, bytes, t.exchange, t.own);
  WriteFields(pack, t.tail, data, bytes);
  pack.AddRecord();
}

constexpr SplitTable kPositionTable{Table(kPositionRowsHead), Table(kPositionRowsTail), kPositionExchange,
                                    nullptr};
constexpr SplitTable kMaxVolumeTable{Table(kMaxVolumeRowsHead), Table(kMaxVolumeRowsTail), kMaxVolumeExchange,
                                     nullptr};
constexpr SplitTable kUnderlyingTable{Table(kUnderlyingRowsHead), Table(kUnderlyingRowsTail),
                                      kUnderlyingExchange, nullptr};
constexpr SplitTable kContractTable{Table(kContractRowsHead), Table(kContractRowsTail), kContractExchange,
                                    nullptr};
constexpr SplitTable kMarginTable{Table(kMarginRowsHead), Table(kMarginRowsTail), kMarginExchange, nullptr};
constexpr SplitTable kExerciseTable{Table(kExerciseRowsHead), Table(kExerciseRowsTail), kExerciseExchange,
                                    &kExerciseShareholder};
constexpr FieldSource kTradeRtnShareholder = XS_AT(TradeRtn, ShareholderID, 32);
constexpr FieldSource kCancelRtnShareholder = XS_AT(CancelRtn, ShareholderID, 32);
constexpr SplitTable kOrderRtnTable{Table(kOrderRtnRowsHead), Table(kOrderRtnRowsTail), kOrderRtnExchange,
                                    &kOrderRtnShareholder};
constexpr SplitTable kTradeRtnTable{Table(kTradeRtnRowsHead), Table(kTradeRtnRowsTail),
                                    XS_AT(TradeRtn, ExchangeID, 43), &kTradeRtnShareholder};
constexpr SplitTable kCancelRtnTable{Table(kCancelRtnRowsHead), Table(kCancelRtnRowsTail),
                                     XS_AT(CancelRtn, ExchangeID, 43), &kCancelRtnShareholder};

void BuildOrderAnswer4(CYZXSpeedStock& c, const CTradeAsyncRsp& e) { WriteAnswer(c, e, kOrderAnswer4); }
void BuildOrderAnswer2(CYZXSpeedStock& c, const CTradeAsyncRsp& e) { WriteAnswer(c, e, kOrderAnswer2); }
void BuildCancel(CYZXSpeedStock& c, const CTradeAsyncRsp& e) { WriteAnswer(c, e, kCancel); }
void BuildCombo(CYZXSpeedStock& c, const CTradeAsyncRsp& e) { WriteAnswer(c, e, kCombo); }

// Answers with the shareholder account of the exchange, one record each.
template <const SplitTable& kTable>
void BuildSplit(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  if (SendPack* pack = frame.Pack()) WriteSplit(c, *pack, kTable, e.Data, EventBytes(e));
}

// Pushes with the shareholder account of the exchange when the map has it.
template <const SplitTable& kTable>
void BuildPush(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  YZLocalSection hold(&c.Lock());
  if (SendPack* pack = c.GetPushPack(e)) WriteSplit(c, *pack, kTable, e.Data, EventBytes(e));
}

// The frame of a paged query's answer: the pack to write into when the
// answer is a row (else the key is -1, which ends the paging).
SendPack* PageRow(const AnswerFrame& frame, const CTradeAsyncRsp& e, FieldSource code, FieldSource exchange) {
  PendingRequest* entry = frame.Entry();
  if (entry == nullptr) return nullptr;
  const std::size_t bytes = EventBytes(e);
  if (frame.Pack() == nullptr || !Filled(e.Data, bytes, code) || !Filled(e.Data, bytes, exchange)) {
    entry->ContinuationKey = -1;
    return nullptr;
  }
  return frame.Pack();
}

// Option orders: the key is the row's position, which a filtered row moves
// too.
void BuildOptOrders(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  SendPack* pack = PageRow(frame, e, kOrderContract, kOrderExchange);
  if (pack == nullptr) return;
  PendingRequest& entry = *frame.Entry();
  const char* data = e.Data;
  const std::size_t bytes = EventBytes(e);
  entry.ContinuationKey = DecimalIn(data, bytes, kOrderPosition);
  const int openClose = IntAt(data, bytes, kOrderOpenClose);
  const bool keep =
      entry.FuncNo == kFuncCancellable ? VendorText(data, bytes, kOrderFlag).c_str() == std::string_view("O")
      : entry.FuncNo == kFuncExerciseOrders ? openClose == kOCExercise
      : entry.FuncNo == kFuncCloseOrders    ? openClose == kOCCloseFirst || openClose == kOCCloseSecond
                                            : true;
  if (!keep) return;
  const int state = IntAt(data, bytes, kOrderState);
  const bool quDis = Withdrawn<kOrderFlag>(data, bytes) == 1 || entry.FuncNo == kFuncCancellable ||
                     state == kQuDisState1 || state == kQuDisState2;
  const bool exercise = entry.FuncNo == kFuncExerciseOrders;
  pack->NewRecord();
  WriteFields(*pack, Table(kOrderRowsHead), data, bytes);
  pack->SetFieldInt(key::BSType,
                    exercise ? kBSTypeExercise : Codes::FromVendorBSType(IntAt(data, bytes, kOrderSide)));
  WriteFields(*pack, Table(kOrderRowsSide), data, bytes);
  pack->SetFieldInt(key::QuDisFlag, quDis ? 1 : 0);
  WriteFields(*pack, Table(kOrderRowsContract), data, bytes);
  if (!exercise) pack->SetFieldInt(key::OCType, Codes::FromVendorOCType(openClose));
  WriteFields(*pack, Table(kOrderRowsTail), data, bytes);
  pack->AddRecord();
}

void BuildOptTrades(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  SendPack* pack = PageRow(frame, e, kTradeContract, kTradeExchange);
  if (pack == nullptr) return;
  frame.Entry()->ContinuationKey = DecimalIn(e.Data, EventBytes(e), kTradePosition);
  pack->NewRecord();
  WriteFields(*pack, kTrade, e.Data, EventBytes(e));
  pack->AddRecord();
}

// The trading date the right-position query compares opening dates with;
// the reply pack exists from here on and takes the positions of the next
// step.
void BuildTradingDate(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  if (frame.Pack() != nullptr) c.SetTradingDate(IntAt(e.Data, EventBytes(e), kTradingDate));
}

// Option positions: the key counts the rows received, the filtered ones
// too.
void BuildOptPositions(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  SendPack* pack = PageRow(frame, e, kPositionContract, kPositionExchange);
  if (pack == nullptr) return;
  PendingRequest& entry = *frame.Entry();
  if (entry.ContinuationKey < std::numeric_limits<std::int64_t>::max()) ++entry.ContinuationKey;
  const char* data = e.Data;
  const std::size_t bytes = EventBytes(e);
  const int side = IntAt(data, bytes, kPositionSide);
  if (entry.FuncNo == kFuncRightPositions &&
      (side != kSideRight || (IntAt(data, bytes, kPositionDate) < c.TradingDate() &&
                              IntAt(data, bytes, kPositionAvailable) <= 0))) {
    return;
  }
  const int ctrl = entry.RequestPack ? entry.RequestPack->GetFieldInt("CtrlFlag") : 0;
  if ((ctrl == kCtrlObligations && side != kSideObligation) || (ctrl == kCtrlRights && side != kSideRight) ||
      (ctrl == kCtrlCovered && IntAt(data, bytes, kPositionCovered) != 1)) {
    return;
  }
  WriteSplit(c, *pack, kPositionTable, data, bytes);
}

void BuildFunds(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  SendPack* pack = frame.Pack();
  if (pack == nullptr) return;
  const std::size_t bytes = EventBytes(e);
  if (frame.Entry()->FuncNo != kFuncCapitalCaptions) {
    pack->NewRecord();
    WriteFields(*pack, kFunds, e.Data, bytes);
    pack->AddRecord();
    return;
  }
  for (const FieldTable& t : kCaptions) {
    pack->NewRecord();
    WriteFields(*pack, t, e.Data, bytes);
    pack->AddRecord();
  }
}

// Covered-lockable stock; an error's key is read by nothing here.
void BuildLockable(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  SendPack* pack = frame.Pack();
  if (pack == nullptr) {
    if (frame.Entry() != nullptr) frame.Entry()->ContinuationKey = -1;
    return;
  }
  const std::size_t bytes = EventBytes(e);
  if (!Filled(e.Data, bytes, kLockableStock) || !Filled(e.Data, bytes, kLockableExchange)) return;
  pack->NewRecord();
  WriteFields(*pack, kLockable, e.Data, bytes);
  pack->AddRecord();
}

// Contracts: the key counts the rows, an empty row ends them.
void BuildContracts(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  SendPack* pack = PageRow(frame, e, kContractCode, kContractExchange);
  if (pack == nullptr) return;
  PendingRequest& entry = *frame.Entry();
  if (entry.ContinuationKey < std::numeric_limits<std::int64_t>::max()) ++entry.ContinuationKey;
  WriteSplit(c, *pack, kContractTable, e.Data, EventBytes(e));
}

void BuildExerciseDetails(CYZXSpeedStock& c, const CTradeAsyncRsp& e) {
  AnswerFrame frame(c, e);
  SendPack* pack = frame.Pack();
  const std::size_t bytes = EventBytes(e);
  if (pack == nullptr || !Filled(e.Data, bytes, kExerciseContract) ||
      !Filled(e.Data, bytes, kExerciseExchange)) {
    return;
  }
  WriteSplit(c, *pack, kExerciseTable, e.Data, bytes);
}

constexpr BuilderRow kOptionBuilders[] = {
    {OptOrder, &BuildOrderAnswer4},
    {OptComboOrder, &BuildOrderAnswer2},
    {OptLock, &BuildOrderAnswer2},
    {OptExercise, &BuildOrderAnswer2},
    {OptCancel, &BuildCancel},
    {OptOrders, &BuildOptOrders},
    {OptTrades, &BuildOptTrades},
    {OptTradingDate, &BuildTradingDate},
    {OptPositions, &BuildOptPositions},
    {OptOrderReturn, &BuildPush<kOrderRtnTable>},
    {OptTradeReturn, &BuildPush<kTradeRtnTable>},
    {OptCancelReturn, &BuildPush<kCancelRtnTable>},
    {OptFunds, &BuildFunds},
    {OptComboPositions, &BuildCombo},
    {OptLockable, &BuildLockable},
    {OptMaxVolume, &BuildSplit<kMaxVolumeTable>},
    {OptUnderlying, &BuildSplit<kUnderlyingTable>},
    {OptContracts, &BuildContracts},
    {OptExerciseDetails, &BuildExerciseDetails},
    {OptMargin, &BuildSplit<kMarginTable>},
};

}  // namespace
}  // namespace option_replies

BuilderRows OptionReplyBuilders() { return RowsOf(option_replies::kOptionBuilders); }

}  // namespace DFITCSEC
