// Reply records of reference data, positions and bank accounts, and the
// instrument fields every reply record shares.
#include <cstring>

#include "../field_text.h"
#include "record_fields.h"
#include "yz/ctp/gateway.h"

namespace key = yz::gateway::key;

namespace yz::ctp::records {

// The same InstrumentID and InstrumentName go under one key pair only, never under both.
void InstrumentFields::Codes() const {
  const CThostFtdcInstrumentField& i = Instrument();
  SetText(Pack(), ShowAsContract() ? key::ContractCode : key::StockCode, i.InstrumentID);
  SetText(Pack(), ShowAsContract() ? "ContractName" : "StockName", i.InstrumentName);
}

}  // namespace yz::ctp::records

namespace rf = yz::ctp::records;
using yz::ctp::FieldText;

namespace {
// The position queries whose records are filtered.
constexpr int kFuncQueryHold = 1281;
using yz::ctp::kFuncOptQueryHold;
// 4111 keeps only live option positions with direction '2'. 4146 keeps direction '2' positions
// with exercise volume or amount frozen. See BuildPositionRecord.
constexpr int kFuncOptQueryHold2 = 4111;
constexpr int kFuncOptQueryExecAssign = 4146;
}  // namespace

namespace {
// What a look-up that misses gives: a value, never a new table entry.
template <class Map>
const typename Map::mapped_type& FindOrEmpty(const Map& map, const std::string& key) {
  // One value-initialized entry per map type serves every miss. It is returned by reference, so
  // the caller's reference outlives the call, and the map is never touched the way operator[]
  // would insert.
  static const typename Map::mapped_type kEmpty{};
  auto it = map.find(key);
  return it == map.end() ? kEmpty : it->second;
}
}  // namespace

// The ID is cut at its first NUL or at size, because the fixed array may fill up with no
// terminator. The exchange and product are then found by the instrument's own ExchangeID and
// ProductID. A miss at any step yields the empty entry, so none of the three pointers is null.
// They point into the maps or at the static empties and stay valid until those entries are erased.
CYZCTP::RecordContext CYZCTP::FindRecordContext(const char* instrumentId, std::size_t size) const {
  const InstrumentEntry& e =
      FindOrEmpty(instruments_, std::string(instrumentId, strnlen(instrumentId, size)));
  const CThostFtdcExchangeField& x = FindOrEmpty(exchanges_, rf::KeyOf(e.Field.ExchangeID));
  const ProductEntry& p = FindOrEmpty(products_, rf::KeyOf(e.Field.ProductID));
  return {&e, &x, &p};
}

void CYZCTP::BuildExchangeRecord(yz::pack::gw::CPackage* pack, const char* exchangeId) {
  // A null ID becomes empty text, so ExchangeNumFromId and SetName always get a string.
  const char* id = exchangeId != nullptr ? exchangeId : "";
  // Every builder brackets its fields between NewRecord and AddRecord. A field set outside that
  // pair would not belong to this record.
  pack->NewRecord();
  rf::SetInt(pack, key::ExchangeNum, ExchangeNumFromId(id));
  rf::SetName(pack, "ExchangeName", id);
  pack->AddRecord();
}

void CYZCTP::BuildProductRecord(yz::pack::gw::CPackage* pack, const CThostFtdcProductField& p) {
  // The decimals come from the gateway's own product table, not from the reply. A product it does
  // not hold gets the default-constructed entry's Decimals. The one value drives both PriceStep's
  // places and PriceDecimal, so the two agree.
  const int d = FindOrEmpty(products_, rf::KeyOf(p.ProductID)).Decimals;
  pack->NewRecord();
  rf::SetText(pack, "ProductID", p.ProductID);
  rf::SetText(pack, "ProductName", p.ProductName);
  // ExchangeNumFromId takes a C string, so the fixed ExchangeID array goes through FieldText
  // first. SetText takes the array as it is.
  rf::SetInt(pack, key::ExchangeNum, ExchangeNumFromId(FieldText(p.ExchangeID).text));
  rf::SetText(pack, "ExchangeName", p.ExchangeID);
  rf::SetChar(pack, "ProductClass", p.ProductClass);
  rf::SetInt(pack, "Unit", p.VolumeMultiple);
  rf::SetDecimal(pack, "PriceStep", p.PriceTick, d);
  rf::SetInt(pack, "PriceDecimal", d);
  rf::SetInt(pack, "MarketAmount", p.MaxMarketOrderVolume);
  rf::SetInt(pack, "LimitedAmount", p.MaxLimitOrderVolume);
  rf::SetText(pack, "MoneyType", p.TradeCurrencyID);
  rf::SetText(pack, "ExchangeProductID", p.ExchangeProductID);
  // This multiple always has three places, whatever the product's price decimals.
  rf::SetDecimal(pack, "UnderlyingMultiple", p.UnderlyingMultiple, 3);
  pack->AddRecord();
}

void CYZCTP::BuildInstrumentRecord(yz::pack::gw::CPackage* pack, const CThostFtdcInstrumentField& r) {
  // r is the reply and e is the gateway's stored copy of the instrument. Tick, volumes, option
  // type and strike come from r, the rest from e. For an instrument the table lacks, e is the
  // empty entry, so its fields come out empty or zero while r's are still written.
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(r.InstrumentID, sizeof r.InstrumentID),
                               instruments_);
  const CThostFtdcInstrumentField& e = f.Instrument();
  pack->NewRecord();
  f.Exchange();
  f.Codes();
  if (f.ShowAsContract()) rf::SetText(pack, key::StockCode, e.UnderlyingInstrID);
  f.StockType();
  f.MoneyType();
  f.MoneyName();
  rf::SetText(pack, "NativeCode", e.ExchangeInstID);
  f.TradingFlags();
  f.Price("PriceStep", r.PriceTick);
  rf::SetInt(pack, "PriceDecimal", f.Decimals());
  rf::SetText(pack, "DeliveryBeginDate", e.StartDelivDate);
  rf::SetText(pack, "DeliveryEndDate", e.EndDelivDate);
  rf::SetText(pack, "EndDate", e.ExpireDate);
  rf::SetText(pack, "CreateDate", e.CreateDate);
  rf::SetText(pack, "TradeDate", e.OpenDate);
  rf::SetInt(pack, "Unit", e.VolumeMultiple);
  rf::SetInt(pack, "MaxMarketOrderVolume", r.MaxMarketOrderVolume);
  rf::SetInt(pack, "MinMarketOrderVolume", r.MinMarketOrderVolume);
  rf::SetInt(pack, "MaxLimitOrderVolume", r.MaxLimitOrderVolume);
  rf::SetInt(pack, "MinLimitOrderVolume", r.MinLimitOrderVolume);
  // RightType appears only on option instruments. Other records leave the key out rather than
  // write 0.
  if (IsOptionType(r.OptionsType)) rf::SetInt(pack, "RightType", RightTypeFromOptionsType(r.OptionsType));
  f.Price("StockPrice", r.StrikePrice);
  f.Underlying();
  pack->AddRecord();
}

// Unlike the other builders, this one always writes the contract-style code keys, whatever
// ShowAsContract says. The margin comes from the cost reply and everything else from the stored
// instrument.
void CYZCTP::BuildTradeCostRecord(yz::pack::gw::CPackage* pack, const CThostFtdcOptionInstrTradeCostField& c) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(c.InstrumentID, sizeof c.InstrumentID),
                               instruments_);
  const CThostFtdcInstrumentField& e = f.Instrument();
  pack->NewRecord();
  f.Exchange();
  rf::SetText(pack, key::ContractCode, e.InstrumentID);
  rf::SetText(pack, "ContractName", e.InstrumentName);
  f.StockType();
  f.MoneyType();
  rf::SetText(pack, "NativeCode", e.ExchangeInstID);
  f.MoneyType();
  f.MoneyName();
  f.TradingFlags();
  f.Price("PriceStep", e.PriceTick);
  rf::SetInt(pack, "PriceDecimal", f.Decimals());
  rf::SetInt(pack, "Unit", e.VolumeMultiple);
  rf::SetInt(pack, "MaxMarketOrderVolume", e.MaxMarketOrderVolume);
  rf::SetInt(pack, "MinMarketOrderVolume", e.MinMarketOrderVolume);
  rf::SetInt(pack, "MaxLimitOrderVolume", e.MaxLimitOrderVolume);
  rf::SetInt(pack, "MinLimitOrderVolume", e.MinLimitOrderVolume);
  rf::SetMoney(pack, "BailUnit", c.FixedMargin);
  pack->AddRecord();
}

// Both code styles are written here, so a depth record carries ContractCode and StockCode whatever
// the account's style.
void CYZCTP::BuildDepthRecord(yz::pack::gw::CPackage* pack, const CThostFtdcDepthMarketDataField& m) {
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(m.InstrumentID, sizeof m.InstrumentID),
                               instruments_);
  const CThostFtdcInstrumentField& e = f.Instrument();
  pack->NewRecord();
  rf::SetText(pack, key::ContractCode, e.InstrumentID);
  rf::SetText(pack, key::StockCode, e.InstrumentID);
  rf::SetText(pack, "StockName", e.InstrumentName);
  rf::SetText(pack, "ContractName", e.InstrumentName);
  f.Exchange();
  f.StockType();
  f.Price("Close", m.ClosePrice);
  f.Price("Open", m.OpenPrice);
  f.Price("High", m.HighestPrice);
  f.Price("Low", m.LowestPrice);
  f.Price("New", m.LastPrice);
  f.Price("Average", m.AveragePrice);
  rf::SetInt(pack, "Volume", m.Volume);
  rf::SetMoney(pack, "Amount", m.Turnover);
  f.Price("Up", m.UpperLimitPrice);
  f.Price("Down", m.LowerLimitPrice);
  f.MoneyType();
  f.MoneyName();
  f.TradingFlags();
  // The stored tick goes out under two key names. Both use the instrument's decimals.
  f.Price("StepPrice", e.PriceTick);
  f.Price("PriceStep", e.PriceTick);
  rf::SetInt(pack, "PriceDecimal", f.Decimals());
  // Member pointers pair each key with its price and volume fields, so one loop writes ten levels:
  // BP/BV from the five bid levels, then SP/SV from the five ask levels, in that order.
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
    rf::SetInt(pack, l.volume, m.*l.v);
  }
  pack->AddRecord();
}

void CYZCTP::BuildPositionRecord(yz::pack::gw::CPackage* pack, int side, const PendingRequest* record,
                                 const CThostFtdcInvestorPositionField& r) {
  // With no pending request funcNo is 0. The filters below then drop only negative positions.
  const int funcNo = record != nullptr ? record->FuncNo : 0;
  const rf::InstrumentFields f(pack, acc_att_value_, FindRecordContext(r.InstrumentID, sizeof r.InstrumentID),
                               instruments_);
  const CThostFtdcInstrumentField& e = f.Instrument();
  // Query 1281 drops zero positions as well. For example, Position 0 is skipped under 1281 but
  // written under any other function number.
  if (funcNo == kFuncQueryHold ? r.Position <= 0 : r.Position < 0) return;
  // Side 1 keeps only direction '3' and side 2 only '2'. Any other side passes unfiltered.
  if (funcNo == kFuncOptQueryHold) {
    if (side == 1 && r.PosiDirection != '3') return;
    if (side == 2 && r.PosiDirection != '2') return;
  }
  if (funcNo == kFuncOptQueryHold2) {
    // The position counts as live while TradingDay compares, case-insensitively and within
    // ExpireDate's size, no greater than ExpireDate.
    const bool live = yz::ctp::CompareNoCase(login_answer_.TradingDay, e.ExpireDate, sizeof e.ExpireDate) <= 0;
    if (!(IsOptionType(e.OptionsType) && live && r.Position > 0 && r.PosiDirection == '2')) return;
  }
  if (funcNo == kFuncOptQueryExecAssign) {
    if (!(r.PosiDirection == '2' && (r.StrikeFrozen != 0 || r.StrikeFrozenAmount != 0.0))) return;
  }
  // held is the position less what is frozen for exercise. For example, Position 10 with
  // StrikeFrozen 3 gives held 7, and Available is 7 less FrozenCloseVolume(r).
  const std::int64_t held = static_cast<std::int64_t>(r.Position) - r.StrikeFrozen;
  // 64 bits: the product of two ints overflows an int long before a
  // position is absurd.
  const std::int64_t units = static_cast<std::int64_t>(e.VolumeMultiple) * r.Position;
  const bool option = IsOptionType(e.OptionsType);
  // One buffer serves every name helper in turn. Each helper's text is written before the next
  // call overwrites it, and the buffer is cleared first where the returned pointer itself is
  // written.
  char name[64];

  pack->NewRecord();
  f.Exchange();
  f.StockType();
  f.Codes();
  if (option) {
    rf::SetInt(pack, "RightType", RightTypeFromOptionsType(e.OptionsType));
    name[0] = '\0';
    rf::SetName(pack, "RightTypeN", OptionsTypeName(e.OptionsType, name, sizeof name));
  }
  // The side text from RightSideName goes under three keys. PosiDirectionName then overwrites the
  // buffer for BSName.
  rf::SetInt(pack, "Direction", IsShortPosition(r.PosiDirection));
  RightSideName(r.PosiDirection, name, sizeof name);
  rf::SetName(pack, "DirectionN", name);
  rf::SetName(pack, "ContractTypeName", name);
  rf::SetName(pack, "ContractTypeN", name);
  rf::SetInt(pack, key::BSType, BSTypeFromPosiDirection(r.PosiDirection));
  rf::SetName(pack, "BSName", PosiDirectionName(r.PosiDirection, name, sizeof name));
  rf::SetInt(pack, "HoldProp", HoldPropFromPositionDate(r.PositionDate));
  name[0] = '\0';
  rf::SetName(pack, "HoldPropN", PositionDateName(r.PositionDate, name, sizeof name));
  rf::SetMoney(pack, "Bail", r.UseMargin);
  rf::SetMoney(pack, "MarginUsed", r.UseMargin);
  rf::SetInt(pack, "BuyFrozen", r.LongFrozen);
  rf::SetInt(pack, "SellFrozen", r.ShortFrozen);
  // HodeAmount and Deposite carry the raw Position, while HoldAmount carries held, after exercise
  // freezing.
  rf::SetInt(pack, "HodeAmount", r.Position);
  rf::SetInt(pack, "Deposite", r.Position);
  rf::SetInt64(pack, "Available", held - FrozenCloseVolume(r));
  rf::SetDecimal(pack, "OpenPrice", rf::Average(r.PositionCost, units), 4);
  const double cost = rf::Average(r.OpenCost, units);
  rf::SetDecimal(pack, "HoldPrice", cost, 4);
  rf::SetDecimal(pack, "CostPrice", cost, 4);
  rf::SetDecimal(pack, "BuyCostVal", cost, 4);
  rf::SetInt64(pack, "HoldAmount", held);
  rf::SetInt(pack, key::HedgeType, HedgeTypeFromHedgeFlag(r.HedgeFlag));
  rf::SetName(pack, "HedgeName", HedgeName(r.HedgeFlag, name, sizeof name));
  rf::SetMoney(pack, "InBalance", r.PositionProfit);
  f.Underlying();
  f.OptAccount(r.InvestorID);
  rf::SetInt(pack, "PreDeposite", r.YdPosition);
  // Only options get the expiry, delivery and strike fields. EntrustAmount here is the volume
  // frozen for exercise.
  if (option) {
    rf::SetName(pack, "SideTypeN", PosiDirectionName(r.PosiDirection, name, sizeof name));
    rf::SetText(pack, "RightBeginDate", e.ExpireDate);
    rf::SetText(pack, "DeliveryBeginDate", e.StartDelivDate);
    rf::SetText(pack, "DeliveryEndDate", e.EndDelivDate);
    f.Price("StockPrice", e.StrikePrice);
    f.Price("RightPrice", e.StrikePrice);
    rf::SetInt(pack, key::EntrustAmount, r.StrikeFrozen);
  }
  pack->AddRecord();
}

void CYZCTP::BuildBankAccountRecords(yz::pack::gw::CPackage* pack) {
  char name[32];
  // Each transfer bank is matched to the first account register with the same BankID, compared
  // over the whole ID array. A bank with no register gives no record, and a bank's later registers
  // are ignored.
  for (const CThostFtdcTransferBankField& b : banks_) {
    const CThostFtdcAccountregisterField* a = nullptr;
    for (const CThostFtdcAccountregisterField& x : account_registers_) {
      if (std::strncmp(x.BankID, b.BankID, sizeof b.BankID) == 0) {
        a = &x;
        break;
      }
    }
    if (a == nullptr) continue;
    // The currency is converted to text once and feeds both MoneyType and MoneyName.
    const FieldText currency(a->CurrencyID);
    pack->NewRecord();
    rf::SetText(pack, "BankID", b.BankID);
    rf::SetText(pack, "BankBrchID", a->BankBranchID);
    rf::SetText(pack, "BankName", b.BankName);
    rf::SetText(pack, "BAccount", a->BankAccount);
    rf::SetText(pack, key::BROKER, a->BrokerID);
    rf::SetText(pack, "BrokerBrchID", a->BrokerBranchID);
    rf::SetInt(pack, "MoneyType", MoneyTypeFromCurrencyId(currency.text));
    rf::SetName(pack, "MoneyName", MoneyNameFromCurrencyId(currency.text, name, sizeof name));
    // These query and transfer flags are the same constants on every bank record, whatever the
    // register holds.
    rf::SetInt(pack, "BQueryFlag", 0);
    rf::SetInt(pack, "TINFlag", 1);
    rf::SetInt(pack, "BINFlag", 0);
    rf::SetInt(pack, "TOUTFlag", 1);
    rf::SetInt(pack, "BOUTFlag", 0);
    rf::SetInt(pack, "ChangePWDFlag", 0);
    rf::SetInt(pack, "QueryFlag", 0);
    rf::SetText(pack, "TradeDate", a->TradeDay);
    rf::SetText(pack, key::Account, a->AccountID);
    rf::SetChar(pack, "CertType", a->IdCardType);
    rf::SetText(pack, "CertNO", a->IdentifiedCardNo);
    rf::SetText(pack, "ClientName", a->CustomerName);
    pack->AddRecord();
  }
}
