// The keys a reply row takes from the instrument it names: the instrument,
// its exchange and its product as the caches hold them (empty records for
// a code they lack), on the shared instrument fields with Kingstar's code
// keys and underlying block.
#pragma once

#include <yz/gateway/common/field_text.h>
#include <yz/gateway/common/instrument_fields.h>
#include <yz/gateway/common/record_fields.h>

#include "yz/ksft/builders.h"

namespace yz::ksft {

using InstrumentFieldsBase =
    yz::gateway::InstrumentFields<Convert, InstrumentEntry, ks::CThostFtdcExchangeField, ks::CThostFtdcProductField>;

class InstrumentBlock : public InstrumentFieldsBase {
 public:
  template <std::size_t N>
  InstrumentBlock(const BuildContext& c, gw::CPackage* p, const char (&code)[N])
      : InstrumentBlock(c, p, FindInstrument(c.Instruments, yz::gateway::FieldText<N>(code).text)) {}

  const ks::CThostFtdcInstrumentField& I() const noexcept { return Instrument(); }
  const ks::CThostFtdcExchangeField& X() const noexcept { return ExchangeRecord(); }
  bool UsesContractKeys() const noexcept { return ShowAsContract(); }

  // ContractCode/ContractName (the short code) or StockCode/StockName.
  void Codes() const;
  // Exchange, StockType and Codes: the block the list rows open with.
  void Head() const {
    Exchange();
    StockType();
    Codes();
  }
  void Money() const {
    MoneyType();
    MoneyName();
  }
  // CoveredType, CoveredTypeN (and CoveredAmount when covered) for the
  // option attributes 6 and 9, HedgeType and HedgeName for the others.
  void HedgeOrCovered(char hedgeFlag, int amount) const;
  // The underlying's StockCode (when stockCode) and StockName for the
  // contract keys, ContractID, and OptSAccount for attributes 6 and 9.
  template <std::size_t N>
  void UnderlyingBlock(const char (&investor)[N], bool stockCode) const {
    Underlying(stockCode);
    yz::gateway::SetText(Pack(), "ContractID", I().ContractID);
    OptAccount(investor);
  }

 private:
  InstrumentBlock(const BuildContext& c, gw::CPackage* p, const InstrumentEntry& e);
};

}  // namespace yz::ksft
