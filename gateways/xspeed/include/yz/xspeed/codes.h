// The XSpeed plug-in's code and name conversions between the host's pack
// values (integer codes, Chinese names) and the DFITC securities interface's
// codes and short texts.  Each code has one table that serves both
// directions: To... turns a host value into the vendor's, From... a vendor
// value into the host's.  Texts (exchange, currency, strategy) compare
// ignoring ASCII case.
//
// Name operations clear the caller's 64-byte buffer, copy the GBK name into
// it and return it; a code outside its table gives an empty name unless the
// table names a default.  The conversions that depend on the account
// attribute take it as an argument (0 securities, 6 stock options).
#pragma once

#include <cstddef>

namespace DFITCSEC {

// The size of every name buffer the reply builders pass.
inline constexpr std::size_t kNameSize = 64;
using NameBuffer = char[kNameSize];

struct CYZXSpeedConvert {
  // Exchange: ExchangeNum 1 "SH", 2 "SZ".  To writes the text (empty for
  // another number) into out, cut to size with its terminator; From gives 0
  // for another text or a null one.
  static char* ToExchangeCode(int exchangeNum, char* out, std::size_t size);
  static int FromExchangeCode(const char* text);

  // Order direction (BSType); 0 for a value outside the table either way.
  static int ToVendorBSType(int bsType);
  static int FromVendorBSType(int vendor);
  static char* BuySellName(int vendor, NameBuffer& out);

  // Order-price type.  The stock form serves the securities order and
  // maximum-quantity requests whatever the account; the form by accAtt the
  // option orders.  -1 for a value outside the table.
  static int ToVendorOrderType(int marketOrderType);
  static int ToVendorOrderType(int accAtt, int marketOrderType);
  static int FromVendorOrderType(int accAtt, int vendor);
  static char* OrderTypeName(int accAtt, int vendor, NameBuffer& out);

  // Currency: MoneyType 1 "RMB", 2 "USD", 4 "HKD"; another text 0, and its
  // name that of "RMB".
  static int FromMoneyTypeText(const char* text);
  static char* ToMoneyTypeText(int moneyType, char* out, std::size_t size);
  static char* MoneyTypeName(const char* text, NameBuffer& out);

  // Order state; -1 for a state outside the table.
  static int FromVendorEntrustState(int vendor);

  static char* AccountStateName(int vendor, NameBuffer& out);
  static char* TransferKindName(int vendor, NameBuffer& out);

  // Open/close and covered flags; 0 for a value outside the table.
  static int ToVendorOCType(int ocType);
  static int FromVendorOCType(int vendor);
  static char* OCTypeName(int vendor, NameBuffer& out);
  static int ToVendorCoveredFlag(int coveredType);
  static int FromVendorCoveredFlag(int vendor);
  static char* CoveredName(int vendor, NameBuffer& out);

  // Option positions: the vendor side is 1 right, 2 obligation; Direction 0
  // right, 1 obligation, 2 covered obligation.
  static int PositionDirection(int side, int coveredFlag);
  static char* DirectionName(int direction, NameBuffer& out);
  static char* SideName(int side, NameBuffer& out);

  // Option contracts; 0 for a value outside the table.
  static int OptionStockType(int vendor);
  static int ExerciseStyleCode(int vendor);
  static char* ExerciseStyleName(int vendor, NameBuffer& out);
  static int CallPutCode(int vendor);
  static char* CallPutName(int vendor, NameBuffer& out);

  // Lock and combination requests, whose BSType carries a character code;
  // 0 for another value or text.  No reply reads these back, so they have
  // no From side.
  static int ToVendorLockType(int bsType);
  static int ToVendorComboType(int bsType);
  static int ComboStrategyCode(const char* comboCode);
};

}  // namespace DFITCSEC
