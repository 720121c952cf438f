// The keys a reply record takes from the instrument it names, alike for
// every vendor whose records follow the same layout: the exchange, the
// stock type, the currency, the underlying, the option account, the trading
// flags and the instrument's prices.  Each vendor writes its code keys
// itself.
//
// Entry is the vendor's instrument-table entry (its record in Field); the
// table maps instrument codes to entries.  Convert is the vendor's
// conversions (yz::gateway::CYZConvert with its rows).
#pragma once

#include <yz/gateway/plugin_api.h>

#include <cstddef>
#include <map>
#include <string>

#include "yz/gateway/common/field_text.h"
#include "yz/gateway/common/record_fields.h"

namespace yz::gateway {

template <class Convert, class Entry, class ExchangeField, class ProductField>
class InstrumentFields {
 public:
  using Instruments = std::map<std::string, Entry>;
  using InstrumentField = decltype(Entry::Field);

  // The record's instrument entry, its exchange and its product (empty
  // records for what the tables lack); decimals: its prices' places.
  InstrumentFields(gw::CPackage* pack, int accAtt, const Entry& entry, const ExchangeField& exchange,
                   const ProductField& product, const Instruments& instruments, int decimals)
      : p_(pack),
        acc_att_(accAtt),
        e_(entry),
        x_(exchange),
        pr_(product),
        instruments_(instruments),
        contract_(Convert::ShowAsContract(accAtt, FieldText(entry.Field.UnderlyingInstrID).text)),
        decimals_(decimals) {}

  const Entry& Item() const { return e_; }
  const InstrumentField& Instrument() const { return e_.Field; }
  const ExchangeField& ExchangeRecord() const { return x_; }
  int AccAtt() const { return acc_att_; }
  int Decimals() const { return decimals_; }
  bool ShowAsContract() const { return contract_; }
  gw::CPackage* Pack() const { return p_; }
  // A price with the instrument's decimals.
  void Price(const char* name, double v) const { SetDecimal(p_, name, v, decimals_); }

  // ExchangeNum and ExchangeName of the exchange entry.
  void Exchange() const {
    SetInt(p_, key::ExchangeNum, Convert::ExchangeNumFromId(FieldText(x_.ExchangeID).text));
    SetText(p_, "ExchangeName", x_.ExchangeName);
  }
  // For the contract style: StockCode = the underlying (when stockCode),
  // and StockName when the instrument table holds it.
  void Underlying(bool stockCode = true) const {
    if (!contract_) return;
    const InstrumentField& i = Instrument();
    if (stockCode) SetText(p_, key::StockCode, i.UnderlyingInstrID);
    const auto u = instruments_.find(KeyOf(i.UnderlyingInstrID));
    if (u != instruments_.end()) SetText(p_, "StockName", u->second.Field.InstrumentName);
  }
  void MoneyType() const {
    SetInt(p_, "MoneyType", Convert::MoneyTypeFromCurrencyId(FieldText(pr_.TradeCurrencyID).text));
  }
  void MoneyName() const {
    char name[32] = {};
    Convert::MoneyNameFromCurrencyId(FieldText(pr_.TradeCurrencyID).text, name, sizeof name);
    SetName(p_, "MoneyName", name);
  }
  void StockType() const {
    const InstrumentField& i = Instrument();
    SetInt(p_, "StockType", Convert::StockTypeOf(FieldText(i.ExchangeID).text, i.ProductClass));
  }
  // OptSAccount for the option attributes 6 and 9.
  template <std::size_t N>
  void OptAccount(const char (&investor)[N]) const {
    if (acc_att_ == AccAttOption || acc_att_ == AccAttOption2) SetText(p_, "OptSAccount", investor);
  }
  // StopFlag and BSAllowed of the instrument's IsTrading.
  void TradingFlags() const {
    const int trading = Instrument().IsTrading;
    SetInt(p_, "StopFlag", trading == 0 ? 1 : 0);
    SetInt(p_, "BSAllowed", trading);
  }

 private:
  gw::CPackage* p_;
  int acc_att_;
  const Entry& e_;
  const ExchangeField& x_;
  const ProductField& pr_;
  const Instruments& instruments_;
  bool contract_;
  int decimals_;
};

}  // namespace yz::gateway
