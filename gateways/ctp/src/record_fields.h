// Field writers of the reply records: the gateways' shared writers, by
// their own names (texts unescaped, ErrMsg escaped, numbers with an explicit
// number of places and invalid values as 0), and the exchange, code, underlying, money,
// stock-type, option-account and trading-flag fields of a record's
// instrument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include <yz/gateway/common/instrument_fields.h>
#include <yz/gateway/common/record_fields.h>

#include "yz/ctp/gateway.h"

namespace yz::ctp::records {

namespace gw = yz::pack::gw;

// The fields that come from a record's instrument context; CTP's code keys
// are the instrument's own code and name.
class InstrumentFields
    : public yz::gateway::InstrumentFields<CYZCTPConvert, InstrumentEntry, CThostFtdcExchangeField,
                                           CThostFtdcProductField> {
 public:
  InstrumentFields(gw::CPackage* pack, int accAtt, const CYZCTP::RecordContext& c,
                   const std::map<std::string, InstrumentEntry>& instruments)
      : yz::gateway::InstrumentFields<CYZCTPConvert, InstrumentEntry, CThostFtdcExchangeField,
                                      CThostFtdcProductField>(pack, accAtt, *c.Instrument, *c.Exchange,
                                                              c.Product->Field, instruments,
                                                              c.Instrument->Decimals) {}

  // ContractCode/ContractName or StockCode/StockName by the code style.
  void Codes() const;
};

}  // namespace yz::ctp::records
