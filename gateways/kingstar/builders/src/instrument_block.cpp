#include "instrument_block.h"

namespace yz::ksft {

namespace yg = yz::gateway;
using yg::FieldText;

namespace {

template <class Map>
const typename Map::mapped_type& FindOrEmpty(const Map& map, const char* key) {
  static const typename Map::mapped_type kEmpty{};
  const auto it = map.find(key);
  return it == map.end() ? kEmpty : it->second;
}

}  // namespace

InstrumentBlock::InstrumentBlock(const BuildContext& c, gw::CPackage* p, const char* code)
    : c_(c),
      pack_(p),
      e_(&FindInstrument(c.Instruments, code)),
      x_(&FindOrEmpty(c.Exchanges, FieldText(e_->Field.ExchangeID).text)),
      p_(&FindOrEmpty(c.Products, FieldText(e_->Field.ProductID).text)),
      contract_(Convert::ShowAsContract(c.AccAtt, FieldText(e_->Field.UnderlyingInstrID).text)),
      decimals_(yg::CountDecimals(e_->Field.PriceTick)) {}

void InstrumentBlock::Exchange() const {
  yg::SetInt(pack_, "ExchangeNum", Convert::ExchangeNumFromId(FieldText(x_->ExchangeID).text));
  yg::SetText(pack_, "ExchangeName", x_->ExchangeName);
}

void InstrumentBlock::StockType() const {
  yg::SetInt(pack_, "StockType", Convert::StockTypeOf(FieldText(I().ExchangeID).text, I().ProductClass));
}

void InstrumentBlock::Codes() const {
  if (contract_) {
    yg::SetText(pack_, "ContractCode", e_->ShortCode);
    // A name the vendor left blank shows the code instead.
    if (I().InstrumentName[0] == ' ') {
      yg::SetText(pack_, "ContractName", e_->ShortCode);
    } else {
      yg::SetText(pack_, "ContractName", I().InstrumentName);
    }
    return;
  }
  yg::SetText(pack_, "StockCode", I().InstrumentID);
  yg::SetText(pack_, "StockName", I().InstrumentName);
}

void InstrumentBlock::Money() const {
  const FieldText currency(p_->TradeCurrencyID);
  char name[32];
  yg::SetInt(pack_, "MoneyType", Convert::MoneyTypeFromCurrencyId(currency.text));
  yg::SetName(pack_, "MoneyName", Convert::MoneyNameFromCurrencyId(currency.text, name, sizeof name));
}

void InstrumentBlock::HedgeOrCovered(char hedgeFlag, int amount) const {
  char name[32];
  if (c_.AccAtt == 6 || c_.AccAtt == 9) {
    const int covered = Convert::CoveredTypeOf(hedgeFlag);
    yg::SetInt(pack_, "CoveredType", covered);
    yg::SetName(pack_, "CoveredTypeN", Convert::CoveredTypeNameOf(hedgeFlag, name, sizeof name));
    if (covered == 1) yg::SetInt(pack_, "CoveredAmount", amount);
    return;
  }
  yg::SetInt(pack_, "HedgeType", Convert::HedgeTypeFromHedgeFlag(hedgeFlag));
  yg::SetName(pack_, "HedgeName", Convert::HedgeName(hedgeFlag, name, sizeof name));
}

void InstrumentBlock::UnderlyingWith(const char* investor, bool stockCode) const {
  if (contract_) {
    const FieldText underlying(I().UnderlyingInstrID);
    if (stockCode) yg::SetName(pack_, "StockCode", underlying.text);
    const auto u = c_.Instruments.find(underlying.text);
    if (u != c_.Instruments.end()) yg::SetText(pack_, "StockName", u->second.Field.InstrumentName);
  }
  yg::SetText(pack_, "ContractID", I().ContractID);
  if (c_.AccAtt == 6 || c_.AccAtt == 9) yg::SetName(pack_, "OptSAccount", investor);
}

}  // namespace yz::ksft
