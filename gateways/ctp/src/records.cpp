// Reply records of reference data, positions and bank accounts, and the
// instrument fields every reply record shares.
#include <cstring>

#include "record_fields.h"
#include "yz/ctp/gateway.h"
#include "yz/gateway/common/field_text.h"

namespace key = yz::gateway::key;
using yz::gateway::Average;
using yz::gateway::KeyOf;
using yz::gateway::SetChar;
using yz::gateway::SetDecimal;
using yz::gateway::SetInt;
using yz::gateway::SetInt64;
using yz::gateway::SetMoney;
using yz::gateway::SetName;
using yz::gateway::SetText;

namespace yz::ctp::records {

// Writes the instrument's code and name under the contract keys when ShowAsContract() holds, and
// under the stock keys otherwise, so a record carries only one of the two pairs.
void InstrumentFields::Codes() const {
  const CThostFtdcInstrumentField& i = Instrument();
  SetText(Pack(), ShowAsContract() ? key::ContractCode : key::StockCode, i.InstrumentID);
  SetText(Pack(), ShowAsContract() ? "ContractName" : "StockName", i.InstrumentName);
}

}  // namespace yz::ctp::records

namespace rf = yz::ctp::records;
using yz::gateway::FieldText;

namespace {
// The position queries whose records are filtered.
constexpr int kFuncQueryHold = 1281;
using yz::ctp::kFuncOptQueryHold;
// These two function numbers and the one below each select a filter in BuildPositionRecord that
// decides which position rows become records.
constexpr int kFuncOptQueryHold2 = 4111;
constexpr int kFuncOptQueryExecAssign = 4146;
}  // namespace

namespace {
// What a look-up that misses gives: a value, never a new table entry.
template <class Map>
const typename Map::mapped_type& FindOrEmpty(const Map& map, const std::string& key) {
  // Every miss returns this one static value of the mapped type. The map is only searched and
  // never grows, and the returned reference stays valid after the call.
  static const typename Map::mapped_type kEmpty{};
  auto it = map.find(key);
  return it == map.end() ? kEmpty : it->second;
}
}  // namespace

// The instrument id is cut at its first NUL or at the field's size, so a fixed CTP field is read
// within bounds. Its exchange and product are then found by the instrument entry's own ids. Each
// of the three pointers points to a cached entry or to a static empty value, never to null,
// because InstrumentFields dereferences all three.
CYZCTP::RecordContext CYZCTP::FindRecordContext(const char* instrumentId, std::size_t size) const {
  const InstrumentEntry& e =
      FindOrEmpty(instruments_, std::string(instrumentId, strnlen(instrumentId, size)));
  const CThostFtdcExchangeField& x = FindOrEmpty(exchanges_, KeyOf(e.Field.ExchangeID));
  const ProductEntry& p = FindOrEmpty(products_, KeyOf(e.Field.ProductID));
  return {&e, &x, &p};
}

void CYZCTP::BuildExchangeRecord(yz::pack::gw::CPackage* pack, const char* exchangeId) {
  // A null id is replaced by an empty text, so the number lookup and the name writer never receive
  // null.
  const char* id = exchangeId != nullptr ? exchangeId : "";
  pack->NewRecord();
  SetInt(pack, key::ExchangeNum, ExchangeNumFromId(id));
  SetName(pack, "ExchangeName", id);
  pack->AddRecord();
}

void CYZCTP::BuildProductRecord(yz::pack::gw::CPackage* pack, const CThostFtdcProductField& p) {
  // Decimals come from the cached product entry for this id, or from the empty entry when the
  // product is not cached. PriceStep is written with that many places, and PriceDecimal reports
  // the same count.
  const int d = FindOrEmpty(products_, KeyOf(p.ProductID)).Decimals;
  pack->NewRecord();
  SetText(pack, "ProductID", p.ProductID);
  SetText(pack, "ProductName", p.ProductName);
  SetInt(pack, key::ExchangeNum, ExchangeNumFromId(FieldText(p.ExchangeID).text));
  SetText(pack, "ExchangeName", p.ExchangeID);
  SetChar(pack, "ProductClass", p.ProductClass);
  SetInt(pack, "Unit", p.VolumeMultiple);
  SetDecimal(pack, "PriceStep", p.PriceTick, d);
  SetInt(pack, "PriceDecimal", d);
  SetInt(pack, "MarketAmount", p.MaxMarketOrderVolume);
  SetInt(pack, "LimitedAmount", p.MaxLimitOrderVolume);
  SetText(pack, "MoneyType", p.TradeCurrencyID);
  SetText(pack, "ExchangeProductID", p.ExchangeProductID);
  SetDecimal(pack, "UnderlyingMultiple", p.UnderlyingMultiple, 3);
  pack->AddRecord();
}

void CYZCTP::BuildInstrumentRecord(yz::pack::gw::CPackage* pack, const CThostFtdcInstrumentField& r) {
  // The answer's own fields (r) give the price tick, volume limits, options type and strike. The
  // cached entry (e) gives the native code and the dates. For an instrument not yet in
  // instruments_, e is the empty entry, so the dates come out blank while r's values are still
  // written.
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(r.InstrumentID, sizeof r.InstrumentID),
                               instruments_);
  const CThostFtdcInstrumentField& e = f.Instrument();
  pack->NewRecord();
  f.Exchange();
  f.Codes();
  // In contract style StockCode carries the underlying, whereas in stock style Codes() has already
  // put the instrument's own code there.
  if (f.ShowAsContract()) SetText(pack, key::StockCode, e.UnderlyingInstrID);
  f.StockType();
  f.MoneyType();
  f.MoneyName();
  SetText(pack, "NativeCode", e.ExchangeInstID);
  f.TradingFlags();
  f.Price("PriceStep", r.PriceTick);
  SetInt(pack, "PriceDecimal", f.Decimals());
  SetText(pack, "DeliveryBeginDate", e.StartDelivDate);
  SetText(pack, "DeliveryEndDate", e.EndDelivDate);
  SetText(pack, "EndDate", e.ExpireDate);
  SetText(pack, "CreateDate", e.CreateDate);
  SetText(pack, "TradeDate", e.OpenDate);
  SetInt(pack, "Unit", e.VolumeMultiple);
  SetInt(pack, "MaxMarketOrderVolume", r.MaxMarketOrderVolume);
  SetInt(pack, "MinMarketOrderVolume", r.MinMarketOrderVolume);
  SetInt(pack, "MaxLimitOrderVolume", r.MaxLimitOrderVolume);
  SetInt(pack, "MinLimitOrderVolume", r.MinLimitOrderVolume);
  // RightType is written only for an option type, so other instruments carry no such field.
  if (IsOptionType(r.OptionsType)) SetInt(pack, "RightType", RightTypeFromOptionsType(r.OptionsType));
  f.Price("StockPrice", r.StrikePrice);
  f.Underlying();
  pack->AddRecord();
}

void CYZCTP::BuildTradeCostRecord(yz::pack::gw::CPackage* pack, const CThostFtdcOptionInstrTradeCostField& c) {
  // Unlike BuildInstrumentRecord, the code and name here always go under the contract keys,
  // whatever the code style, and every other instrument value is read from the cached entry.
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(c.InstrumentID, sizeof c.InstrumentID),
                               instruments_);
  const CThostFtdcInstrumentField& e = f.Instrument();
  pack->NewRecord();
  f.Exchange();
  SetText(pack, key::ContractCode, e.InstrumentID);
  SetText(pack, "ContractName", e.InstrumentName);
  f.StockType();
  f.MoneyType();
  SetText(pack, "NativeCode", e.ExchangeInstID);
  f.MoneyType();
  f.MoneyName();
  f.TradingFlags();
  f.Price("PriceStep", e.PriceTick);
  SetInt(pack, "PriceDecimal", f.Decimals());
  SetInt(pack, "Unit", e.VolumeMultiple);
  SetInt(pack, "MaxMarketOrderVolume", e.MaxMarketOrderVolume);
  SetInt(pack, "MinMarketOrderVolume", e.MinMarketOrderVolume);
  SetInt(pack, "MaxLimitOrderVolume", e.MaxLimitOrderVolume);
  SetInt(pack, "MinLimitOrderVolume", e.MinLimitOrderVolume);
  SetMoney(pack, "BailUnit", c.FixedMargin);
  pack->AddRecord();
}

void CYZCTP::BuildDepthRecord(yz::pack::gw::CPackage* pack, const CThostFtdcDepthMarketDataField& m) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(m.InstrumentID, sizeof m.InstrumentID),
                               instruments_);
  const CThostFtdcInstrumentField& e = f.Instrument();
  pack->NewRecord();
  // The code and name are written under both the contract and the stock keys, so either code style
  // finds them.
  SetText(pack, key::ContractCode, e.InstrumentID);
  SetText(pack, key::StockCode, e.InstrumentID);
  SetText(pack, "StockName", e.InstrumentName);
  SetText(pack, "ContractName", e.InstrumentName);
  f.Exchange();
  f.StockType();
  f.Price("Close", m.ClosePrice);
  f.Price("Open", m.OpenPrice);
  f.Price("High", m.HighestPrice);
  f.Price("Low", m.LowestPrice);
  f.Price("New", m.LastPrice);
  f.Price("Average", m.AveragePrice);
  SetInt(pack, "Volume", m.Volume);
  SetMoney(pack, "Amount", m.Turnover);
  f.Price("Up", m.UpperLimitPrice);
  f.Price("Down", m.LowerLimitPrice);
  f.MoneyType();
  f.MoneyName();
  f.TradingFlags();
  f.Price("StepPrice", e.PriceTick);
  f.Price("PriceStep", e.PriceTick);
  SetInt(pack, "PriceDecimal", f.Decimals());
  // Each level pairs the reply's price and volume keys with pointers to the matching CTP members.
  // The loop reads them through m.*l.p and m.*l.v, giving five bid levels (BP/BV) and five ask
  // levels (SP/SV).
  struct Level {
    const char* price;
    const char* volume;
    double CThostFtdcDepthMarketDataField::*p;
    int CThostFtdcDepthMarketDataField::*v;
  };
  using D = CThostFtdcDepthMarketDataField;
  static constexpr Level kLevels[] = {
      {"BP1", "BV1", &D::BidPrice1, &D::BidVolume1}, {"BP2", "BV2", &D::BidPrice2, &D::BidVolume2},
      {"BP3", "BV3", &D::BidPrice3, &D::BidVolume3}, {"BP4", "BV4", &D::BidPrice4, &D::BidVolume4},
      {"BP5", "BV5", &D::BidPrice5, &D::BidVolume5}, {"SP1", "SV1", &D::AskPrice1, &D::AskVolume1},
      {"SP2", "SV2", &D::AskPrice2, &D::AskVolume2}, {"SP3", "SV3", &D::AskPrice3, &D::AskVolume3},
      {"SP4", "SV4", &D::AskPrice4, &D::AskVolume4}, {"SP5", "SV5", &D::AskPrice5, &D::AskVolume5},
  };
  for (const Level& l : kLevels) {
    f.Price(l.price, m.*l.p);
    SetInt(pack, l.volume, m.*l.v);
  }
  pack->AddRecord();
}

void CYZCTP::BuildPositionRecord(yz::pack::gw::CPackage* pack, int side, const PendingRequest* record,
                                 const CThostFtdcInvestorPositionField& r) {
  const int funcNo = record != nullptr ? record->FuncNo : 0;
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(r.InstrumentID, sizeof r.InstrumentID),
                               instruments_);
  const CThostFtdcInstrumentField& e = f.Instrument();
  // Function 1281 drops flat rows as well as negative ones. The other queries keep a zero position
  // here, though 4111 drops it below. For example, Position 0 is skipped for 1281 but written for
  // 4107.
  if (funcNo == kFuncQueryHold ? r.Position <= 0 : r.Position < 0) return;
  // side is the request's CtrlFlag: 1 keeps only direction '3', 2 keeps only direction '2', and
  // any other value keeps both.
  if (funcNo == kFuncOptQueryHold) {
    if (side == 1 && r.PosiDirection != '3') return;
    if (side == 2 && r.PosiDirection != '2') return;
  }
  // Function 4111 keeps only option rows of direction '2' with a positive position whose expire
  // date is not before the login's trading day. The two dates are compared case-insensitively over
  // ExpireDate's size.
  if (funcNo == kFuncOptQueryHold2) {
    const bool live =
        yz::gateway::CompareNoCase(login_answer_.TradingDay, e.ExpireDate, sizeof e.ExpireDate) <= 0;
    if (!(IsOptionType(e.OptionsType) && live && r.Position > 0 && r.PosiDirection == '2')) return;
  }
  // Function 4146 keeps only direction '2' rows that have some strike-frozen quantity or amount.
  if (funcNo == kFuncOptQueryExecAssign) {
    if (!(r.PosiDirection == '2' && (r.StrikeFrozen != 0 || r.StrikeFrozenAmount != 0.0))) return;
  }
  // The exercise-frozen quantity is excluded from what is held. For example, Position 10 with
  // StrikeFrozen 3 gives HoldAmount 7, and Available is 7 less the frozen-close volume.
  const std::int64_t held = static_cast<std::int64_t>(r.Position) - r.StrikeFrozen;
  // 64 bits: the product of two ints overflows an int long before a
  // position is absurd.
  const std::int64_t units = static_cast<std::int64_t>(e.VolumeMultiple) * r.Position;
  const bool option = IsOptionType(e.OptionsType);
  // One buffer is shared by every name writer below. It is cleared before OptionsTypeName and
  // PositionDateName so that a name they leave unwritten is not taken from the previous field.
  char name[64];

  pack->NewRecord();
  f.Exchange();
  f.StockType();
  f.Codes();
  if (option) {
    SetInt(pack, "RightType", RightTypeFromOptionsType(e.OptionsType));
    name[0] = '\0';
    SetName(pack, "RightTypeN", OptionsTypeName(e.OptionsType, name, sizeof name));
  }
  SetInt(pack, "Direction", IsShortPosition(r.PosiDirection));
  // The single right-side name fills three keys: DirectionN, ContractTypeName and ContractTypeN.
  RightSideName(r.PosiDirection, name, sizeof name);
  SetName(pack, "DirectionN", name);
  SetName(pack, "ContractTypeName", name);
  SetName(pack, "ContractTypeN", name);
  SetInt(pack, key::BSType, BSTypeFromPosiDirection(r.PosiDirection));
  SetName(pack, "BSName", PosiDirectionName(r.PosiDirection, name, sizeof name));
  SetInt(pack, "HoldProp", HoldPropFromPositionDate(r.PositionDate));
  name[0] = '\0';
  SetName(pack, "HoldPropN", PositionDateName(r.PositionDate, name, sizeof name));
  SetMoney(pack, "Bail", r.UseMargin);
  SetMoney(pack, "MarginUsed", r.UseMargin);
  SetInt(pack, "BuyFrozen", r.LongFrozen);
  SetInt(pack, "SellFrozen", r.ShortFrozen);
  SetInt(pack, "HodeAmount", r.Position);
  SetInt(pack, "Deposite", r.Position);
  SetInt64(pack, "Available", held - FrozenCloseVolume(r));
  // The open and holding prices are Average results over units, that is, multiplier times
  // position. For example, multiplier 10 and position 5 give 50 units.
  SetDecimal(pack, "OpenPrice", Average(r.PositionCost, units), 4);
  const double cost = Average(r.OpenCost, units);
  SetDecimal(pack, "HoldPrice", cost, 4);
  SetDecimal(pack, "CostPrice", cost, 4);
  SetDecimal(pack, "BuyCostVal", cost, 4);
  SetInt64(pack, "HoldAmount", held);
  SetInt(pack, key::HedgeType, HedgeTypeFromHedgeFlag(r.HedgeFlag));
  SetName(pack, "HedgeName", HedgeName(r.HedgeFlag, name, sizeof name));
  SetMoney(pack, "InBalance", r.PositionProfit);
  f.Underlying();
  f.OptAccount(r.InvestorID);
  SetInt(pack, "PreDeposite", r.YdPosition);
  // Option rows also carry the expire and delivery dates and the strike, written under both
  // StockPrice and RightPrice. The strike-frozen quantity goes under EntrustAmount.
  if (option) {
    SetName(pack, "SideTypeN", PosiDirectionName(r.PosiDirection, name, sizeof name));
    SetText(pack, "RightBeginDate", e.ExpireDate);
    SetText(pack, "DeliveryBeginDate", e.StartDelivDate);
    SetText(pack, "DeliveryEndDate", e.EndDelivDate);
    f.Price("StockPrice", e.StrikePrice);
    f.Price("RightPrice", e.StrikePrice);
    SetInt(pack, key::EntrustAmount, r.StrikeFrozen);
  }
  pack->AddRecord();
}

// Writes one record for each transfer bank that has an account register with the same BankID,
// compared over BankID's size. Only the first matching register is used, and a bank without one is
// skipped.
void CYZCTP::BuildBankAccountRecords(yz::pack::gw::CPackage* pack) {
  char name[32];
  for (const CThostFtdcTransferBankField& b : banks_) {
    const CThostFtdcAccountregisterField* a = nullptr;
    for (const CThostFtdcAccountregisterField& x : account_registers_) {
      if (std::strncmp(x.BankID, b.BankID, sizeof b.BankID) == 0) {
        a = &x;
        break;
      }
    }
    if (a == nullptr) continue;
    const FieldText currency(a->CurrencyID);
    pack->NewRecord();
    SetText(pack, "BankID", b.BankID);
    SetText(pack, "BankBrchID", a->BankBranchID);
    SetText(pack, "BankName", b.BankName);
    SetText(pack, "BAccount", a->BankAccount);
    SetText(pack, key::BROKER, a->BrokerID);
    SetText(pack, "BrokerBrchID", a->BrokerBranchID);
    SetInt(pack, "MoneyType", MoneyTypeFromCurrencyId(currency.text));
    SetName(pack, "MoneyName", MoneyNameFromCurrencyId(currency.text, name, sizeof name));
    // These flags are constants, not read from CTP: the T-side in and out flags are 1, and all the
    // others are 0.
    SetInt(pack, "BQueryFlag", 0);
    SetInt(pack, "TINFlag", 1);
    SetInt(pack, "BINFlag", 0);
    SetInt(pack, "TOUTFlag", 1);
    SetInt(pack, "BOUTFlag", 0);
    SetInt(pack, "ChangePWDFlag", 0);
    SetInt(pack, "QueryFlag", 0);
    SetText(pack, "TradeDate", a->TradeDay);
    SetText(pack, key::Account, a->AccountID);
    SetChar(pack, "CertType", a->IdCardType);
    SetText(pack, "CertNO", a->IdentifiedCardNo);
    SetText(pack, "ClientName", a->CustomerName);
    pack->AddRecord();
  }
}
