// The keys a reply row takes from the instrument it names: the instrument,
// its exchange and its product as the caches hold them (empty records for
// a code they lack).
#pragma once

#include <yz/gateway/common/field_text.h>
#include <yz/gateway/common/record_fields.h>

#include "yz/ksft/builders.h"

namespace yz::ksft {

class InstrumentBlock {
 public:
  template <std::size_t N>
  InstrumentBlock(const BuildContext& c, gw::CPackage* p, const char (&code)[N])
      : InstrumentBlock(c, p, yz::gateway::FieldText<N>(code).text) {}
  InstrumentBlock(const BuildContext& c, gw::CPackage* p, const char* code);

  const ks::CThostFtdcInstrumentField& I() const noexcept { return e_->Field; }
  const InstrumentEntry& Entry() const noexcept { return *e_; }
  const ks::CThostFtdcExchangeField& X() const noexcept { return *x_; }
  const ks::CThostFtdcProductField& P() const noexcept { return *p_; }
  bool UsesContractKeys() const noexcept { return contract_; }
  int Decimals() const noexcept { return decimals_; }

  // ExchangeNum and ExchangeName of the exchange record.
  void Exchange() const;
  // StockType of the instrument's exchange and product class.
  void StockType() const;
  // ContractCode/ContractName or StockCode/StockName.
  void Codes() const;
  // Exchange, StockType and Codes: the block the list rows open with.
  void Head() const {
    Exchange();
    StockType();
    Codes();
  }
  // MoneyType and MoneyName of the product's currency.
  void Money() const;
  // A price with the instrument's decimals.
  void Price(const char* name, double v) const { yz::gateway::SetDecimal(pack_, name, v, decimals_); }
  // CoveredType, CoveredTypeN (and CoveredAmount when covered) for the
  // option attributes 6 and 9, HedgeType and HedgeName for the others.
  void HedgeOrCovered(char hedgeFlag, int amount) const;
  // StockCode (when stockCode) and StockName of the underlying for the
  // contract keys, ContractID, and OptSAccount for attributes 6 and 9.
  template <std::size_t N>
  void Underlying(const char (&investor)[N], bool stockCode) const {
    UnderlyingWith(yz::gateway::FieldText<N>(investor).text, stockCode);
  }

 private:
  void UnderlyingWith(const char* investor, bool stockCode) const;

  const BuildContext& c_;
  gw::CPackage* pack_;
  const InstrumentEntry* e_;
  const ks::CThostFtdcExchangeField* x_;
  const ks::CThostFtdcProductField* p_;
  bool contract_;
  int decimals_;
};

}  // namespace yz::ksft
