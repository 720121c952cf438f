/*
 * Maps between the host's numeric codes and CTP's one-character flags and exchange IDs in both
 * directions, and fills caller buffers with display names. The name functions write through Put,
 * which cuts the text to the buffer and terminates it, and return the buffer so a call can sit
 * inside an argument list. Unknown input falls to a per-function default: an empty text, zero, a
 * default value, or a buffer left as it was.
 */
#include "yz/ctp/convert.h"

#include <cstring>

#include "../field_text.h"

namespace {

using yz::ctp::SameNoCase;

// Copies at most size-1 bytes and then a terminator, so size 4 with "CFFEX" gives "CFF". A null or
// zero-size buffer comes back untouched; text must not be null.
char* Put(char* out, std::size_t size, const char* text) {
  if (out == nullptr || size == 0) return out;
  std::size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

struct ExchangeRow {
  int num;
  const char* id;
};
// Both exchange lookups walk this table; a value missing from it gets each function's own default.
constexpr ExchangeRow kExchanges[] = {{1, "SSE"}, {2, "SZSE"}, {97, "SHFE"}, {98, "DCE"}, {99, "CZCE"}, {100, "CFFEX"}};

}  // namespace

const char* CYZCTPConvert::ExchangeIdFromNum(int num) {
  for (const ExchangeRow& r : kExchanges) {
    if (r.num == num) return r.id;
  }
  return "";
}

int CYZCTPConvert::ExchangeNumFromId(const char* id) {
  for (const ExchangeRow& r : kExchanges) {
    if (SameNoCase(r.id, id)) return r.num;
  }
  // The match ignores case, so "shfe" gives 97; an ID not in the table gives 96.
  return 96;
}

// Classes '2' and '6' share a code. For CFFEX and SHFE every other class gives the second code,
// while CZCE and DCE give 0 for unlisted classes: DCE with '3' gives 52, SHFE with '1' gives 48,
// SSE gives 0.
int CYZCTPConvert::StockTypeOf(const char* exchangeId, char productClass) {
  const bool c1 = productClass == '1';
  const bool c26 = productClass == '2' || productClass == '6';
  const bool c3 = productClass == '3';
  if (SameNoCase(exchangeId, "CZCE")) return c1 ? 50 : c26 ? 31 : c3 ? 53 : 0;
  if (SameNoCase(exchangeId, "DCE")) return c1 ? 49 : c26 ? 30 : c3 ? 52 : 0;
  if (SameNoCase(exchangeId, "CFFEX")) return c26 ? 32 : 51;
  if (SameNoCase(exchangeId, "SHFE")) return c26 ? 29 : 48;
  return 0;
}

// Only money types 1, 2 and 4 are known; any other leaves out untouched and answers false.
bool CYZCTPConvert::CurrencyIdFromMoneyType(int moneyType, char* out, std::size_t size) {
  const char* id = moneyType == 1 ? "CNY" : moneyType == 2 ? "USD" : moneyType == 4 ? "HKD" : nullptr;
  if (id == nullptr) return false;
  Put(out, size, id);
  return true;
}

// Any ID other than USD or HKD, unknown ones included, reads as type 1.
int CYZCTPConvert::MoneyTypeFromCurrencyId(const char* id) {
  if (SameNoCase(id, "USD")) return 2;
  if (SameNoCase(id, "HKD")) return 4;
  return 1;
}

char* CYZCTPConvert::MoneyNameFromCurrencyId(const char* id, char* out, std::size_t size) {
  if (SameNoCase(id, "USD")) return Put(out, size, "美元");
  if (SameNoCase(id, "HKD")) return Put(out, size, "港币");
  return Put(out, size, "人民币");
}

char CYZCTPConvert::DirectionFromBSType(int bsType) { return bsType == 1 ? '0' : bsType == 2 ? '1' : 0; }
int CYZCTPConvert::BSTypeFromDirection(char d) { return d == '0' ? 1 : d == '1' ? 2 : 0; }
char* CYZCTPConvert::DirectionName(char d, char* out, std::size_t size) {
  return Put(out, size, d == '0' ? "买" : d == '1' ? "卖" : "");
}

// Only '2' and '3' carry a side; '1', which PosiDirectionName shows as net, gives 0.
int CYZCTPConvert::BSTypeFromPosiDirection(char p) { return p == '2' ? 1 : p == '3' ? 2 : 0; }
int CYZCTPConvert::IsShortPosition(char p) { return p == '3' ? 1 : 0; }
char* CYZCTPConvert::PosiDirectionName(char p, char* out, std::size_t size) {
  return Put(out, size, p == '1' ? "净" : p == '2' ? "买" : p == '3' ? "卖" : "");
}
char* CYZCTPConvert::RightSideName(char p, char* out, std::size_t size) {
  return Put(out, size, p == '2' ? "权利" : p == '3' ? "义务" : "");
}

// Types 2 and 3 swap into flags '3' and '2', 4 gives the char 0, and every other value gives '1'.
// HedgeTypeFromHedgeFlag undoes the swap, so flag '2' gives 3, while flag '5' gives 0.
char CYZCTPConvert::HedgeFlagFromHedgeType(int t) { return t == 2 ? '3' : t == 3 ? '2' : t == 4 ? 0 : '1'; }
char CYZCTPConvert::HedgeFlagFromCoveredType(int) { return '1'; }
int CYZCTPConvert::HedgeTypeFromHedgeFlag(char f) { return f == '1' ? 1 : f == '2' ? 3 : f == '3' ? 2 : 0; }
char* CYZCTPConvert::HedgeName(char f, char* out, std::size_t size) {
  return Put(out, size, f == '1' ? "投机" : f == '2' ? "套利" : f == '3' ? "保值" : f == '5' ? "做市商" : "");
}

// Types outside 1 to 3 give the char 0. The reverse reads every flag other than '0' and '3' as 2,
// so such flags come back as plain closing.
char CYZCTPConvert::OffsetFlagFromOCType(int t) { return t == 1 ? '0' : t == 2 ? '1' : t == 3 ? '3' : 0; }
int CYZCTPConvert::OCTypeFromOffsetFlag(char f) { return f == '0' ? 1 : f == '3' ? 3 : 2; }
char* CYZCTPConvert::OffsetName(char f, char* out, std::size_t size) {
  return Put(out, size, f == '0' ? "开仓" : f == '3' ? "平今" : "平仓");
}

bool CYZCTPConvert::IsOptionType(char t) { return t == '1' || t == '2'; }
int CYZCTPConvert::RightTypeFromOptionsType(char t) { return t == '1' ? 67 : t == '2' ? 80 : 0; }
// An unknown type leaves the buffer as it was instead of writing an empty text.
char* CYZCTPConvert::OptionsTypeName(char t, char* out, std::size_t size) {
  if (t == '1') return Put(out, size, "认购");
  if (t == '2') return Put(out, size, "认沽");
  return out;
}
int CYZCTPConvert::HoldPropFromPositionDate(char d) { return d == '1' ? 1 : d == '2' ? 2 : 0; }
char* CYZCTPConvert::PositionDateName(char d, char* out, std::size_t size) {
  if (d == '1') return Put(out, size, "今仓");
  if (d == '2') return Put(out, size, "昨仓");
  return out;
}

namespace {
// barg changes only the '#' text. For unknown types the null answer becomes an empty text in
// TradeTypeName but leaves the buffer as it was in BargTypeName.
const char* TradeTypeText(char t, bool barg) {
  switch (t) {
    case '#': return barg ? "组合持仓拆分为单一持仓,初始化不应包含该类型的持仓" : "组合持仓拆分为单一持仓";
    case '0': return "普通成交";
    case '1': return "期权执行";
    case '2': return "OTC成交";
    case '3': return "期转现衍生成交";
    case '4': return "组合衍生成交";
    default: return nullptr;
  }
}
}  // namespace

char* CYZCTPConvert::TradeTypeName(char t, char* out, std::size_t size) {
  const char* s = TradeTypeText(t, false);
  return Put(out, size, s != nullptr ? s : "");
}
char* CYZCTPConvert::BargTypeName(char t, char* out, std::size_t size) {
  const char* s = TradeTypeText(t, true);
  return s != nullptr ? Put(out, size, s) : out;
}
char* CYZCTPConvert::AvailabilityName(char a, char* out, std::size_t size) {
  return Put(out, size, a == '0' ? "未确认" : a == '1' ? "有效" : a == '2' ? "冲正" : "");
}

// mt 1 to 6 index the list directly, so kNames[0] is reached only as the fallback; mt 3 gives the
// fourth name.
char* CYZCTPConvert::PriceTypeName(int accAtt, int mt, char* out, std::size_t size) {
  if (accAtt == 0) {
    static const char* const kNames[] = {"限价", "对手方最优价", "本方最优价", "即成剩余撤销", "五档即成剩撤",
                                         "全额成交或撤消", "五档即成剩转限价"};
    return Put(out, size, mt >= 1 && mt <= 6 ? kNames[mt] : "限价");
  }
  if (accAtt == 3 || accAtt == 8) return Put(out, size, mt == 1 ? "市价" : "限价");
  if (accAtt == 6 || accAtt == 9) {
    static const char* const kNames[] = {"限价GFD", "限价FOK", "市价剩转限价GFD", "市价FOK", "市价FAK"};
    return Put(out, size, mt >= 1 && mt <= 4 ? kNames[mt] : "限价GFD");
  }
  return Put(out, size, mt != 0 ? "市价" : "限价");
}

// The fallback triple is the limit order for every account attribute. Round trip for accAtt 0: mt
// 5 gives {'4','3','3'}, which MarketOrderTypeFromPriceType reads back, with p '4' and tc '3', as
// 5.
CYZCTPConvert::PriceType CYZCTPConvert::PriceTypeFromMarketOrderType(int accAtt, int mt) {
  if (accAtt == 0) {
    switch (mt) {
      case 2: return {'3', '3', '1'};
      case 3: return {'4', '1', '1'};
      case 4: return {'G', '1', '1'};
      case 5: return {'4', '3', '3'};
      case 6: return {'G', '3', '1'};
      default: return {'2', '3', '1'};
    }
  }
  if (accAtt == 3) return mt == 1 ? PriceType{'1', '1', '1'} : PriceType{'2', '3', '1'};
  if (accAtt == 6 || accAtt == 9) {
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

// A price flag that a branch does not list gives 0, and attributes other than 0, 3, 6 and 9 give
// 0.
int CYZCTPConvert::MarketOrderTypeFromPriceType(int accAtt, char p, char tc, char vc) {
  if (accAtt == 0) {
    if (p == '3') return 2;
    if (p == '4') return tc == '1' ? 3 : 5;
    if (p == 'G') return tc == '1' ? 4 : 6;
    return 0;
  }
  if (accAtt == 3) return p == '1' ? 1 : 0;
  if (accAtt == 6 || accAtt == 9) {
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

// accAtt 0 never shows as a contract and 3, 6 and 9 always do; for any other attribute a
// four-character underlying gives true and a three-character one false.
bool CYZCTPConvert::ShowAsContract(int accAtt, const char* underlying) {
  if (accAtt == 0) return false;
  if (accAtt == 3 || accAtt == 6 || accAtt == 9) return true;
  return underlying != nullptr && std::strlen(underlying) > 3;
}
