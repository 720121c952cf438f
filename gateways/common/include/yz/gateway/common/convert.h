// Code and name conversions between the host's pack values (small integers,
// Chinese names) and the vendors' identifiers and single characters, shared
// by the gateways.  A vendor character is returned as its code, 0 meaning no
// character.  Name conversions copy the name into the caller's buffer (size
// bytes, always terminated) and return it; a value outside a table gives an
// empty name, so a scratch buffer passed to several name functions in turn
// never shows the previous field's name.  Identifier comparisons ignore
// ASCII case; characters compare exactly.  The tables that depend on the
// account attribute take it as an argument.
//
// Most rows are the same for every vendor (CYZConvertBase).  Where vendors
// differ, CYZConvert takes the vendor's rows as a traits type:
//
//   struct Tables {
//     static constexpr CodeRow<char, int> kHedgeTypes[];   // flag -> HedgeType
//     static constexpr NameRow kHedgeNames[];              // flag -> name
//     static constexpr CodeRow<int, char> kHedgeFlags[];   // HedgeType -> flag
//     static constexpr char kHedgeFlagDefault;             // HedgeType of no row
//     static constexpr char kCoveredFlag;                  // the covered hedge flag, 0: none
//     static constexpr std::span<const StockTypeRow> kStockTypes;  // rows before the shared ones
//     static constexpr const char* kSplitTradeName;        // the name of trade type '#'
//   };
#pragma once

#include <cstddef>
#include <span>

namespace yz::gateway {

// One row of a code table: key to value.
template <class Key, class Value>
struct CodeRow {
  Key key;
  Value value;
};

// One row of a name table: a vendor character to its GBK name.
struct NameRow {
  char key;
  const char* name;
};

// StockType of one exchange by product class ('1', '2', '3', '6', '7', any
// other).
struct StockTypeRow {
  const char* exchangeId;
  int class1, class2, class3, class6, class7, other;
};

template <class Key, class Value, std::size_t N>
constexpr Value LookUp(const CodeRow<Key, Value> (&rows)[N], Key key, Value missing) noexcept {
  for (const CodeRow<Key, Value>& r : rows) {
    if (r.key == key) return r.value;
  }
  return missing;
}

template <std::size_t N>
constexpr const char* LookUpName(const NameRow (&rows)[N], char key) noexcept {
  for (const NameRow& r : rows) {
    if (r.key == key) return r.name;
  }
  return "";
}

// Copies text into out (size bytes), cut on a GBK character to leave the
// terminator; returns out.
char* PutName(char* out, std::size_t size, const char* text) noexcept;

// StockType from the vendor's rows first, then the shared futures rows; 0
// for an exchange in neither.
int StockTypeFromRows(std::span<const StockTypeRow> vendorRows, const char* exchangeId,
                      char productClass) noexcept;

// The name of a trade type, splitName standing for trade type '#'; null for
// a type outside the table.
const char* TradeTypeText(const char* splitName, char tradeType) noexcept;

struct CYZConvertBase {
  static const char* ExchangeIdFromNum(int num);  // "" for an unknown number
  static int ExchangeNumFromId(const char* id);   // 96 for an unknown identifier

  // Copies the currency into out (4 bytes) for 1, 2 and 4; false otherwise
  // (out unchanged).
  static bool CurrencyIdFromMoneyType(int moneyType, char* out, std::size_t size);
  static int MoneyTypeFromCurrencyId(const char* id);
  static char* MoneyNameFromCurrencyId(const char* id, char* out, std::size_t size);

  static char DirectionFromBSType(int bsType);
  static int BSTypeFromDirection(char direction);
  static char* DirectionName(char direction, char* out, std::size_t size);

  static int BSTypeFromPosiDirection(char posi);
  static int IsShortPosition(char posi);
  static char* PosiDirectionName(char posi, char* out, std::size_t size);
  static char* RightSideName(char posi, char* out, std::size_t size);

  static char OffsetFlagFromOCType(int ocType);
  static int OCTypeFromOffsetFlag(char flag);
  static char* OffsetName(char flag, char* out, std::size_t size);

  static bool IsOptionType(char optionsType);
  static int RightTypeFromOptionsType(char optionsType);
  static char* OptionsTypeName(char optionsType, char* out, std::size_t size);
  static int HoldPropFromPositionDate(char date);
  static char* PositionDateName(char date, char* out, std::size_t size);

  static char* AvailabilityName(char availability, char* out, std::size_t size);

  static char* PriceTypeName(int accAtt, int marketOrderType, char* out, std::size_t size);

  // The order fields the price-type table sets for an attribute and host
  // price type.
  struct PriceType {
    char OrderPriceType;
    char TimeCondition;
    char VolumeCondition;
  };
  static PriceType PriceTypeFromMarketOrderType(int accAtt, int marketOrderType);
  static int MarketOrderTypeFromPriceType(int accAtt, char priceType, char timeCondition,
                                          char volumeCondition);
  // Whether records name an instrument by contract (true) or stock code.
  static bool ShowAsContract(int accAtt, const char* underlyingInstrId);
};

// The shared conversions with the vendor's rows of Tables (see the top of
// this file).
template <class Tables>
struct CYZConvert : CYZConvertBase {
  static int StockTypeOf(const char* exchangeId, char productClass) {
    return StockTypeFromRows(Tables::kStockTypes, exchangeId, productClass);
  }

  static char HedgeFlagFromHedgeType(int hedgeType) {
    return LookUp(Tables::kHedgeFlags, hedgeType, Tables::kHedgeFlagDefault);
  }
  static int HedgeTypeFromHedgeFlag(char flag) { return LookUp(Tables::kHedgeTypes, flag, 0); }
  static char* HedgeName(char flag, char* out, std::size_t size) {
    return PutName(out, size, LookUpName(Tables::kHedgeNames, flag));
  }

  // The covered flag read from and written as the hedge flag: CoveredType 1
  // is the vendor's covered flag, every other value (and every value where
  // the vendor has none) the speculation flag '1'.
  static char HedgeFlagFromCoveredType(int coveredType) {
    return coveredType == 1 && Tables::kCoveredFlag != 0 ? Tables::kCoveredFlag : '1';
  }
  static int CoveredTypeOf(char flag) { return Tables::kCoveredFlag != 0 && flag == Tables::kCoveredFlag ? 1 : 0; }
  static char* CoveredTypeNameOf(char flag, char* out, std::size_t size) {
    return PutName(out, size, CoveredTypeOf(flag) == 1 ? "备兑" : "非备兑");
  }

  static char* TradeTypeName(char tradeType, char* out, std::size_t size) {
    const char* text = TradeTypeText(Tables::kSplitTradeName, tradeType);
    return PutName(out, size, text != nullptr ? text : "");
  }
};

}  // namespace yz::gateway
