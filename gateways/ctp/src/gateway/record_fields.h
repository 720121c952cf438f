// Field writers of the reply records: the gateways' shared writers (texts
// unescaped, ErrMsg escaped, numbers with an explicit number of places and
// invalid values as 0), and the exchange, code, underlying, money,
// stock-type, option-account and trading-flag fields of a record's
// instrument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include <yz/gateway/common/record_fields.h>

#include "yz/ctp/gateway.h"

namespace yz::ctp::records {

namespace gw = yz::pack::gw;

// The shared field writers, by the names the builders use.
using yz::gateway::Average;
using yz::gateway::KeyOf;
using yz::gateway::SetChar;
using yz::gateway::SetDecimal;
using yz::gateway::SetEscaped;
using yz::gateway::SetEscapedField;
using yz::gateway::SetInt;
using yz::gateway::SetInt64;
using yz::gateway::SetMoney;
using yz::gateway::SetName;
using yz::gateway::SetText;
using yz::gateway::SetTextField;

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
