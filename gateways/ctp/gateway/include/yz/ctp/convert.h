// Code and name conversions between the host's pack values (small integers,
// Chinese names) and CTP's identifiers and single characters.  A CTP
// character is returned as its code, 0 meaning no character.  Name
// conversions copy the name into the caller's buffer (size bytes, always
// terminated) and return it; "unchanged" rows leave the buffer alone.
// Identifier comparisons ignore ASCII case; characters compare exactly.
// The tables that depend on the account attribute take it as an argument.
#pragma once

#include <cstddef>

struct CThostFtdcInputOrderField;
struct CThostFtdcParkedOrderField;

struct CYZCTPConvert {
  static const char* ExchangeIdFromNum(int num);  // "" for an unknown number
  static int ExchangeNumFromId(const char* id);   // 96 for an unknown identifier
  static int StockTypeOf(const char* exchangeId, char productClass);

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

  static char HedgeFlagFromHedgeType(int hedgeType);
  static char HedgeFlagFromCoveredType(int coveredType);
  static int HedgeTypeFromHedgeFlag(char flag);
  static char* HedgeName(char flag, char* out, std::size_t size);

  static char OffsetFlagFromOCType(int ocType);
  static int OCTypeFromOffsetFlag(char flag);
  static char* OffsetName(char flag, char* out, std::size_t size);

  static bool IsOptionType(char optionsType);
  static int RightTypeFromOptionsType(char optionsType);
  static char* OptionsTypeName(char optionsType, char* out, std::size_t size);
  static int HoldPropFromPositionDate(char date);
  static char* PositionDateName(char date, char* out, std::size_t size);

  static char* TradeTypeName(char tradeType, char* out, std::size_t size);
  static char* BargTypeName(char tradeType, char* out, std::size_t size);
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

// Number helpers of the reply builders.
bool IsNearZero(double x);
bool IsOutOfRange(double x);
bool IsInvalidValue(double x);
int CountDecimals(double x);
