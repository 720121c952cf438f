// The CTP gateway's code and name conversions: the shared conversions of
// the gateway library with CTP's own rows (its hedge flags, no securities
// exchange row in StockTypeOf, the short name of trade type '#'), and
// BargTypeName, the trade records' form of the trade-type names.
#pragma once

#include <cstddef>
#include <span>

#include "yz/gateway/common/convert.h"
#include "yz/gateway/common/numbers.h"

struct CThostFtdcInputOrderField;
struct CThostFtdcParkedOrderField;

namespace yz::ctp {

// CTP HedgeFlag '1' speculation, '2' arbitrage, '3' hedging, '5' market
// maker; HedgeType 4 (covered) has no CTP flag.
struct ConvertTables {
  static constexpr yz::gateway::CodeRow<char, int> kHedgeTypes[] = {{'1', 1}, {'2', 3}, {'3', 2}};
  static constexpr yz::gateway::NameRow kHedgeNames[] = {
      {'1', "投机"}, {'2', "套利"}, {'3', "保值"}, {'5', "做市商"}};
  static constexpr yz::gateway::CodeRow<int, char> kHedgeFlags[] = {{2, '3'}, {3, '2'}, {4, 0}};
  static constexpr char kHedgeFlagDefault = '1';
  static constexpr char kCoveredFlag = 0;
  static constexpr std::span<const yz::gateway::StockTypeRow> kStockTypes{};
  static constexpr const char* kSplitTradeName = "组合持仓拆分为单一持仓";
};

inline constexpr const char* kBargSplitTradeName = "组合持仓拆分为单一持仓,初始化不应包含该类型的持仓";

}  // namespace yz::ctp

struct CYZCTPConvert : yz::gateway::CYZConvert<yz::ctp::ConvertTables> {
  // The trade records' names: the long name of '#'.
  static char* BargTypeName(char tradeType, char* out, std::size_t size) {
    const char* text = yz::gateway::TradeTypeText(yz::ctp::kBargSplitTradeName, tradeType);
    return yz::gateway::PutName(out, size, text != nullptr ? text : "");
  }
};

// The number tests of the reply builders, by the names the gateway uses.
using yz::gateway::CountDecimals;
using yz::gateway::IsInvalidValue;
using yz::gateway::IsNearZero;
using yz::gateway::IsOutOfRange;
