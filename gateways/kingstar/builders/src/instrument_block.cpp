/*
 * Fills a reply row's instrument keys for one cached instrument entry. The constructor resolves
 * the entry's exchange and product records from the build context, using empty records for codes
 * the caches lack, and passes them to the shared instrument fields together with the decimals of
 * the price tick. Codes and HedgeOrCovered then write key groups chosen by the display mode and
 * the account attribute.
 */
#include "instrument_block.h"

namespace yz::ksft {

namespace yg = yz::gateway;
using yg::FieldText;

namespace {

template <class Map>
const typename Map::mapped_type& FindOrEmpty(const Map& map, const char* key) {
  // There is one static empty value per map type, so a missing key still yields a reference that
  // stays valid after the call returns.
  static const typename Map::mapped_type kEmpty{};
  const auto it = map.find(key);
  return it == map.end() ? kEmpty : it->second;
}

}  // namespace

InstrumentBlock::InstrumentBlock(const BuildContext& c, gw::CPackage* p, const InstrumentEntry& e)
    : InstrumentFieldsBase(p, c.AccAtt, e, FindOrEmpty(c.Exchanges, FieldText(e.Field.ExchangeID).text),
                           FindOrEmpty(c.Products, FieldText(e.Field.ProductID).text), c.Instruments,
                           yg::CountDecimals(e.Field.PriceTick)) {}

void InstrumentBlock::Codes() const {
  if (ShowAsContract()) {
    yg::SetText(Pack(), key::ContractCode, Item().ShortCode);
    // A name the vendor left blank shows the code instead.
    if (I().InstrumentName[0] == ' ') {
      yg::SetText(Pack(), "ContractName", Item().ShortCode);
    } else {
      yg::SetText(Pack(), "ContractName", I().InstrumentName);
    }
    return;
  }
  yg::SetText(Pack(), key::StockCode, I().InstrumentID);
  yg::SetText(Pack(), "StockName", I().InstrumentName);
}

void InstrumentBlock::HedgeOrCovered(char hedgeFlag, int amount) const {
  char name[32];
  // Both option attributes take the covered keys, and every other attribute takes the hedge keys.
  // The name buffer is filled by the conversion and read by SetName in the same statement.
  if (AccAtt() == yz::gateway::AccAttOption || AccAtt() == yz::gateway::AccAttOption2) {
    const int covered = Convert::CoveredTypeOf(hedgeFlag);
    yg::SetInt(Pack(), key::CoveredType, covered);
    yg::SetName(Pack(), "CoveredTypeN", Convert::CoveredTypeNameOf(hedgeFlag, name, sizeof name));
    if (covered == 1) yg::SetInt(Pack(), "CoveredAmount", amount);
    return;
  }
  yg::SetInt(Pack(), key::HedgeType, Convert::HedgeTypeFromHedgeFlag(hedgeFlag));
  yg::SetName(Pack(), "HedgeName", Convert::HedgeName(hedgeFlag, name, sizeof name));
}

}  // namespace yz::ksft
