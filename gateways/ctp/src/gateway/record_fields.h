// Field writers of the reply records.  Every builder writes its fields
// through these, so the rules they share live here once: texts unescaped
// (ErrMsg escaped), numbers as decimals with an explicit number of places and
// invalid values as 0, and the exchange, code, underlying, money, stock-type,
// option-account and trading-flag fields of a record's instrument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "yz/ctp/gateway.h"

namespace yz::ctp::records {

namespace gw = yz::pack::gw;

// A CTP text field, read up to its array's end when CTP filled it.
void SetTextField(gw::CPackage* p, const char* name, const char* field, std::size_t size);
template <std::size_t N>
void SetText(gw::CPackage* p, const char* name, const char (&field)[N]) {
  SetTextField(p, name, field, N);
}
// A terminated text of our own (a name from a conversion).
inline void SetName(gw::CPackage* p, const char* name, const char* text) { p->SetFieldValue(name, text); }
// A CTP text field, escaped.
void SetEscapedField(gw::CPackage* p, const char* name, const char* field, std::size_t size);
template <std::size_t N>
void SetEscaped(gw::CPackage* p, const char* name, const char (&field)[N]) {
  SetEscapedField(p, name, field, N);
}
// One CTP character as a text (empty for 0).
void SetChar(gw::CPackage* p, const char* name, char c);
inline void SetInt(gw::CPackage* p, const char* name, int v) { p->SetFieldInt(name, v); }
inline void SetInt64(gw::CPackage* p, const char* name, std::int64_t v) {
  p->SetFieldInt64(name, static_cast<long long>(v));
}
// "%.*f" with places decimals; a value IsInvalidValue rejects is written as 0.
void SetDecimal(gw::CPackage* p, const char* name, double v, int places);
inline void SetMoney(gw::CPackage* p, const char* name, double v) { SetDecimal(p, name, v, 2); }
// The key of a table entry from a CTP text field.
template <std::size_t N>
std::string KeyOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
// numerator / quantity, 0 (without the division) for a zero quantity.
inline double Average(double numerator, std::int64_t quantity) {
  return quantity == 0 ? 0.0 : numerator / static_cast<double>(quantity);
}

// The fields that come from a record's instrument context.
class InstrumentFields {
 public:
  InstrumentFields(gw::CPackage* pack, int accAtt, const CYZCTP::RecordContext& c,
                   const std::map<std::string, InstrumentEntry>& instruments);

  const CThostFtdcInstrumentField& Instrument() const { return c_.Instrument->Field; }
  int Decimals() const { return c_.Instrument->Decimals; }
  bool ShowAsContract() const { return contract_; }
  // A price with the instrument's decimals.
  void Price(const char* name, double v) const { SetDecimal(p_, name, v, Decimals()); }

  // ExchangeNum and ExchangeName of the exchange entry.
  void Exchange() const;
  // ContractCode/ContractName or StockCode/StockName by the code style.
  void Codes() const;
  // For the contract style: StockCode = the underlying, and StockName when
  // the instrument table holds it.
  void Underlying() const;
  void MoneyType() const;
  void MoneyName() const;
  void StockType() const;
  // OptSAccount for the option attributes 6 and 9.
  template <std::size_t N>
  void OptAccount(const char (&investor)[N]) const {
    if (acc_att_ == 6 || acc_att_ == 9) SetText(p_, "OptSAccount", investor);
  }
  // StopFlag and BSAllowed of the instrument's IsTrading.
  void TradingFlags() const;

 private:
  gw::CPackage* p_;
  int acc_att_;
  CYZCTP::RecordContext c_;
  const std::map<std::string, InstrumentEntry>& instruments_;
  bool contract_;
};

}  // namespace yz::ctp::records
