/*
 * Maps host numeric codes to vendor single-character codes and back, and writes the Chinese
 * display names of those codes into caller buffers. The name writers all go through PutName, so a
 * name is cut to the buffer and NUL-terminated there, and a null buffer or zero size writes
 * nothing. Exchange ids come from one fixed table of six rows. Stock types are looked up in the
 * vendor's rows first and then in the shared futures rows. Price types, their names and their
 * reverse mapping each branch on the account attribute, with a separate case set for stock,
 * futures and the two option attributes.
 */
#include "yz/gateway/common/convert.h"

#include <yz/gateway/plugin_api.h>

#include <cstring>

#include "yz/gateway/common/field_text.h"

namespace yz::gateway {

namespace {

// One exchange of the fixed table; both lookups return the first row that matches.
struct ExchangeRow {
  int num;
  const char* id;
};
constexpr ExchangeRow kExchanges[] = {{1, "SSE"}, {2, "SZSE"}, {97, "SHFE"}, {98, "DCE"}, {99, "CZCE"}, {100, "CFFEX"}};

// The futures exchanges, alike for every vendor.
constexpr StockTypeRow kFuturesStockTypes[] = {
    {"CZCE", 50, 31, 53, 31, 0, 0},
    {"DCE", 49, 30, 52, 30, 0, 0},
    {"CFFEX", 51, 32, 51, 32, 51, 51},
    {"SHFE", 48, 29, 48, 29, 48, 48},
};

// Picks the column of the row for the product class; any class other than '1', '2', '3', '6' or
// '7' (for example '4') falls to r.other.
int StockTypeOfRow(const StockTypeRow& r, char productClass) noexcept {
  switch (productClass) {
    case '1': return r.class1;
    case '2': return r.class2;
    case '3': return r.class3;
    case '6': return r.class6;
    case '7': return r.class7;
    default: return r.other;
  }
}

}  // namespace

// Copies at most size-1 bytes, as many as GbkCutLength allows, so the NUL always fits; with size 1
// only the NUL is written. text must not be null, since strlen reads it.
char* PutName(char* out, std::size_t size, const char* text) noexcept {
  if (out == nullptr || size == 0) return out;
  const std::size_t n = GbkCutLength(text, std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

// Vendor rows are searched before the shared futures rows, so a vendor row for the same exchange
// wins. Ids are compared by SameNoCase, and an exchange found in neither table gives 0.
int StockTypeFromRows(std::span<const StockTypeRow> vendorRows, const char* exchangeId,
                      char productClass) noexcept {
  for (const StockTypeRow& r : vendorRows) {
    if (SameNoCase(exchangeId, r.exchangeId)) return StockTypeOfRow(r, productClass);
  }
  for (const StockTypeRow& r : kFuturesStockTypes) {
    if (SameNoCase(exchangeId, r.exchangeId)) return StockTypeOfRow(r, productClass);
  }
  return 0;
}

// '#' returns the caller's splitName as it is; any other unlisted code returns null, which the
// caller must check.
const char* TradeTypeText(const char* splitName, char t) noexcept {
  switch (t) {
    case '#': return splitName;
    case '0': return "普通成交";
    case '1': return "期权执行";
    case '2': return "OTC成交";
    case '3': return "期转现衍生成交";
    case '4': return "组合衍生成交";
    default: return nullptr;
  }
}

// An unmatched number returns a string of length zero, not null, so callers can copy the result
// without a check.
const char* CYZConvertBase::ExchangeIdFromNum(int num) {
  for (const ExchangeRow& r : kExchanges) {
    if (r.num == num) return r.id;
  }
  return "";
}

int CYZConvertBase::ExchangeNumFromId(const char* id) {
  for (const ExchangeRow& r : kExchanges) {
    if (SameNoCase(r.id, id)) return r.num;
  }
  return 96;
}

// Only money types 1, 2 and 4 map; any other returns false and leaves out untouched.
bool CYZConvertBase::CurrencyIdFromMoneyType(int moneyType, char* out, std::size_t size) {
  const char* id = moneyType == 1 ? "CNY" : moneyType == 2 ? "USD" : moneyType == 4 ? "HKD" : nullptr;
  if (id == nullptr) return false;
  PutName(out, size, id);
  return true;
}

// Anything other than USD or HKD, including unknown ids, gives 1, unlike the forward mapping,
// which rejects unknown types.
int CYZConvertBase::MoneyTypeFromCurrencyId(const char* id) {
  if (SameNoCase(id, "USD")) return 2;
  if (SameNoCase(id, "HKD")) return 4;
  return 1;
}

char* CYZConvertBase::MoneyNameFromCurrencyId(const char* id, char* out, std::size_t size) {
  if (SameNoCase(id, "USD")) return PutName(out, size, "美元");
  if (SameNoCase(id, "HKD")) return PutName(out, size, "港币");
  return PutName(out, size, "人民币");
}

// 1 maps to '0' and 2 to '1', both ways; any other input gives 0.
char CYZConvertBase::DirectionFromBSType(int bsType) { return bsType == 1 ? '0' : bsType == 2 ? '1' : 0; }
int CYZConvertBase::BSTypeFromDirection(char d) { return d == '0' ? 1 : d == '1' ? 2 : 0; }
char* CYZConvertBase::DirectionName(char d, char* out, std::size_t size) {
  return PutName(out, size, d == '0' ? "买" : d == '1' ? "卖" : "");
}

// '1' has a name in PosiDirectionName but no buy/sell type, so it gives 0.
int CYZConvertBase::BSTypeFromPosiDirection(char p) { return p == '2' ? 1 : p == '3' ? 2 : 0; }
int CYZConvertBase::IsShortPosition(char p) { return p == '3' ? 1 : 0; }
char* CYZConvertBase::PosiDirectionName(char p, char* out, std::size_t size) {
  return PutName(out, size, p == '1' ? "净" : p == '2' ? "买" : p == '3' ? "卖" : "");
}
char* CYZConvertBase::RightSideName(char p, char* out, std::size_t size) {
  return PutName(out, size, p == '2' ? "权利" : p == '3' ? "义务" : "");
}

// The reverse maps every flag other than '0' and '3' to 2, so '1' round-trips but an unlisted flag
// such as '4' also reads as 2, matching OffsetName's default.
char CYZConvertBase::OffsetFlagFromOCType(int t) { return t == 1 ? '0' : t == 2 ? '1' : t == 3 ? '3' : 0; }
int CYZConvertBase::OCTypeFromOffsetFlag(char f) { return f == '0' ? 1 : f == '3' ? 3 : 2; }
char* CYZConvertBase::OffsetName(char f, char* out, std::size_t size) {
  return PutName(out, size, f == '0' ? "开仓" : f == '3' ? "平今" : "平仓");
}

bool CYZConvertBase::IsOptionType(char t) { return t == '1' || t == '2'; }
int CYZConvertBase::RightTypeFromOptionsType(char t) { return t == '1' ? 67 : t == '2' ? 80 : 0; }
char* CYZConvertBase::OptionsTypeName(char t, char* out, std::size_t size) {
  if (t == '1') return PutName(out, size, "认购");
  return PutName(out, size, t == '2' ? "认沽" : "");
}
int CYZConvertBase::HoldPropFromPositionDate(char d) { return d == '1' ? 1 : d == '2' ? 2 : 0; }
char* CYZConvertBase::PositionDateName(char d, char* out, std::size_t size) {
  if (d == '1') return PutName(out, size, "今仓");
  return PutName(out, size, d == '2' ? "昨仓" : "");
}

char* CYZConvertBase::AvailabilityName(char a, char* out, std::size_t size) {
  return PutName(out, size, a == '0' ? "未确认" : a == '1' ? "有效" : a == '2' ? "冲正" : "");
}

// Indexes are mt itself. For stock, mt 1..6 select entries 1..6, and any other mt gets 限价. For
// options, mt 1..4 select entries 1..4, and others get entry 0.
char* CYZConvertBase::PriceTypeName(int accAtt, int mt, char* out, std::size_t size) {
  if (accAtt == AccAttStock) {
    static const char* const kNames[] = {"限价", "对手方最优价", "本方最优价", "即成剩余撤销", "五档即成剩撤",
                                         "全额成交或撤消", "五档即成剩转限价"};
    return PutName(out, size, mt >= 1 && mt <= 6 ? kNames[mt] : "限价");
  }
  // Attribute 8 sends its orders by the rows of the other attributes, so its
  // names are theirs too.
  if (accAtt == AccAttFutures) return PutName(out, size, mt == 1 ? "市价" : "限价");
  if (accAtt == AccAttOption || accAtt == AccAttOption2) {
    static const char* const kNames[] = {"限价GFD", "限价FOK", "市价剩转限价GFD", "市价FOK", "市价FAK"};
    return PutName(out, size, mt >= 1 && mt <= 4 ? kNames[mt] : "限价GFD");
  }
  return PutName(out, size, mt != 0 ? "市价" : "限价");
}

// Read as (p, tc, vc) by MarketOrderTypeFromPriceType, the triples give back mt. For stock, 5
// gives {'4','3','3'}: p '4' with tc not '1' returns 5. For options, 1 gives {'2','1','3'}, which
// returns 1. For any attribute outside the three branches, a nonzero mt gives {'1','1','1'}, but
// the reverse returns 0 there.
CYZConvertBase::PriceType CYZConvertBase::PriceTypeFromMarketOrderType(int accAtt, int mt) {
  if (accAtt == AccAttStock) {
    switch (mt) {
      case 2: return {'3', '3', '1'};
      case 3: return {'4', '1', '1'};
      case 4: return {'G', '1', '1'};
      case 5: return {'4', '3', '3'};
      case 6: return {'G', '3', '1'};
      default: return {'2', '3', '1'};
    }
  }
  if (accAtt == AccAttFutures) return mt == 1 ? PriceType{'1', '1', '1'} : PriceType{'2', '3', '1'};
  if (accAtt == AccAttOption || accAtt == AccAttOption2) {
    switch (mt) {
      case 1: return {'2', '1', '3'};
      case 2: return {'3', '3', '1'};
      case 3: return {'3', '1', '3'};
      case 4: return {'3', '1', '1'};
      default: return {'2', '3', '1'};
    }
  }
  return mt != 0 ? PriceType{'1', '1', '1'} : PriceType{'2', '3', '1'};
}

// The default triple {'2','3','1'} maps to 0 under every attribute. The option case p '3' returns
// 2 unless tc is '1' with vc '3' or '1'.
int CYZConvertBase::MarketOrderTypeFromPriceType(int accAtt, char p, char tc, char vc) {
  if (accAtt == AccAttStock) {
    if (p == '3') return 2;
    if (p == '4') return tc == '1' ? 3 : 5;
    if (p == 'G') return tc == '1' ? 4 : 6;
    return 0;
  }
  if (accAtt == AccAttFutures) return p == '1' ? 1 : 0;
  if (accAtt == AccAttOption || accAtt == AccAttOption2) {
    if (p == '2') return tc == '1' && vc == '3' ? 1 : 0;
    if (p == '3') {
      if (tc == '1' && vc == '3') return 3;
      if (tc == '1' && vc == '1') return 4;
      return 2;
    }
    return 0;
  }
  return 0;
}

// Stock never shows as a contract, and futures and both option attributes always do. Other
// attributes show as a contract only when underlying is non-null and longer than three bytes.
bool CYZConvertBase::ShowAsContract(int accAtt, const char* underlying) {
  if (accAtt == AccAttStock) return false;
  if (accAtt == AccAttFutures || accAtt == AccAttOption || accAtt == AccAttOption2) return true;
  return underlying != nullptr && std::strlen(underlying) > 3;
}

}  // namespace yz::gateway
