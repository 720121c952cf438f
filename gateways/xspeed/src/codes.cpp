// The conversion tables: one constexpr table per code, read in either
// direction.  A row's ways say which lookups see it, since some codes fold
// two host values into one vendor value (order types 4 and 5) and read it
// back as one of them.
#include "yz/xspeed/codes.h"

#include <yz/gateway/plugin_api.h>

#include <cstring>

#include "yz/gateway/common/convert.h"
#include "yz/gateway/common/field_text.h"

namespace DFITCSEC {

namespace {

// Which lookups a row serves: host to vendor (the stock form, for order
// types), host to vendor in the form by account attribute, vendor to host.
enum : unsigned char { kTo = 1, kToByAccAtt = 2, kFrom = 4, kBoth = kTo | kFrom };

// One mapping between a host code and a vendor code. The lookups scan a table in order and return
// the first row whose ways match, so when two rows share a value, the ways decide which one each
// direction sees. In kStockOrderTypes, host 4 and host 5 both go out as vendor 1, but only the row
// for 5 carries kFrom, so vendor 1 reads back as 5.
struct CodeRow {
  int host;
  int vendor;
  const char* name;  // the vendor value's name; null: none
  unsigned char ways;
};

// A code that the vendor or the host carries as text.
struct TextRow {
  // Looked up by text with ByText, which ignores case, or by code with TextOf; of the text tables
  // shown, only MoneyTypeName reads the name.
  int code;
  const char* text;
  const char* name;
};

// A code that only has a name.
struct NameRow {
  // Read only by NameOf, which gives an empty name for a code with no row.
  int code;
  const char* name;
};

// ToExchangeCode turns 1 into "SH"; FromExchangeCode turns "sh" or "SH" back into 1, and unknown
// text into 0.
constexpr TextRow kExchanges[] = {{1, "SH", nullptr}, {2, "SZ", nullptr}};

// Every row is kBoth, so each pair reads the same both ways: host 12 goes out as vendor 41, and 41
// comes back as 12. Rows without a name fall back to kBuySellDefault in BuySellName.
constexpr CodeRow kBSTypes[] = {
    {1, 1, "买", kBoth},    {2, 2, "卖", kBoth},       {10, 42, nullptr, kBoth},
    {11, 43, nullptr, kBoth}, {12, 41, nullptr, kBoth}, {13, 29, nullptr, kBoth},
    {14, 30, nullptr, kBoth}, {183, 47, nullptr, kBoth}, {184, 48, nullptr, kBoth},
};
// Used for a vendor value with no row and for a row whose name is null.
constexpr const char* kBuySellDefault = "未知";

// Securities accounts: the stock form sends 4 and 5 alike and reads the
// vendor's 1 back as 5; the form by attribute refuses 4.
constexpr CodeRow kStockOrderTypes[] = {
    {0, 0, "限价", kTo | kToByAccAtt | kFrom},
    {2, 2, "五档即成剩转现价", kTo | kToByAccAtt | kFrom},
    {4, 1, nullptr, kTo},
    {5, 1, "五档即成剩撤", kTo | kToByAccAtt | kFrom},
    {6, 101, "对手方最优价", kTo | kToByAccAtt | kFrom},
    {7, 102, "本方最优价", kTo | kToByAccAtt | kFrom},
    {8, 103, "即成剩撤", kTo | kToByAccAtt | kFrom},
    {9, 104, "五档即成剩撤", kTo | kToByAccAtt | kFrom},
    {10, 105, "全额成交或撤销", kTo | kToByAccAtt | kFrom},
};
// Stock-option accounts: 4 and 5 go out alike, the vendor's 2 comes back as 4.
constexpr CodeRow kOptionOrderTypes[] = {
    {0, 1, "限价", kToByAccAtt | kFrom},       {2, 3, "市价剩余转现价", kToByAccAtt | kFrom},
    {4, 2, "市价", kToByAccAtt | kFrom},       {5, 2, nullptr, kToByAccAtt},
    {7, 4, "本方最优价", kToByAccAtt | kFrom}, {9, 5, "最优五档剩撤", kToByAccAtt | kFrom},
};

// MoneyTypeName falls back to kMoneyNameDefault for text with no row; FromMoneyTypeText gives 0
// for it.
constexpr TextRow kCurrencies[] = {{1, "RMB", "人民币"}, {2, "USD", "美元"}, {4, "HKD", "港币"}};
constexpr const char* kMoneyNameDefault = "人民币";

// Every row is kFrom only, so these states are only read back. Vendor 4 becomes host 12, and
// vendor 8 becomes host 6. Vendor 7 has no row, so FromVendorEntrustState gives -1 for it.
constexpr CodeRow kEntrustStates[] = {
    {0, 0, nullptr, kFrom},  {11, 1, nullptr, kFrom}, {2, 2, nullptr, kFrom}, {3, 3, nullptr, kFrom},
    {12, 4, nullptr, kFrom}, {7, 5, nullptr, kFrom},  {8, 6, nullptr, kFrom}, {6, 8, nullptr, kFrom},
};

// Keyed by the vendor's value directly; a state with no row gets an empty name.
constexpr NameRow kAccountStates[] = {{0, "正常"},     {1, "冻结"},   {2, "客户卡挂失"}, {3, "销户"},
                                      {6, "小额休眠"}, {7, "不合格"}, {9, "公司不合格"}};

constexpr NameRow kTransferKinds[] = {{50, "初始化资金"}, {51, "盘中资金调入"}, {52, "盘中资金调出"}};

// Host 4 goes out as vendor 8, but the row is kTo only, so vendor 8 reads back as 0 and OCTypeName
// gives an empty name.
constexpr CodeRow kOCTypes[] = {{1, 1, "开仓", kBoth}, {2, 2, "平仓", kBoth}, {4, 8, nullptr, kTo}};

// Only 1 has a row: any other host value goes out as 0, and CoveredName gives kCoveredNameDefault
// for any other vendor value.
constexpr CodeRow kCoveredFlags[] = {{1, 1, "备兑", kBoth}};
constexpr const char* kCoveredNameDefault = "非备兑";

// Indexed by the result of PositionDirection, 0 to 2; kSides is indexed by the raw side, 1 or 2.
constexpr NameRow kDirections[] = {{0, "权利"}, {1, "义务"}, {2, "备兑"}};
constexpr NameRow kSides[] = {{1, "权利"}, {2, "义务"}};

// Read back only: vendor 2 becomes host 28, and any other value not listed becomes 0.
constexpr CodeRow kUnderlyingKinds[] = {{27, 1, nullptr, kFrom}, {28, 2, nullptr, kFrom}};
// The host values are character codes, so ExerciseStyleCode and CallPutCode return a character as
// an int; for example, vendor 1 gives 'E'.
constexpr CodeRow kExerciseStyles[] = {{'U', 0, "美式", kFrom}, {'E', 1, "欧式", kFrom}};
constexpr CodeRow kCallPut[] = {{'C', 1, "认购", kFrom}, {'P', 2, "认沽", kFrom}};

// Both tables are outbound only. The host's character code is looked up, and a value with no row
// goes out as 0.
constexpr CodeRow kLockTypes[] = {{'+', 10, nullptr, kTo}, {',', 11, nullptr, kTo}};
constexpr CodeRow kComboTypes[] = {{'-', 19, nullptr, kTo}, {'.', 20, nullptr, kTo}};
// Matched by text, ignoring case, in ComboStrategyCode; text with no row gives 0.
constexpr TextRow kStrategies[] = {{2, "CNSJC", nullptr}, {3, "PXSJC", nullptr}, {4, "PNSJC", nullptr},
                                   {5, "CXSJC", nullptr}, {6, "KS", nullptr},    {7, "KKS", nullptr}};

// The way passed in is tested against the row's bits. kBoth holds kTo but not kToByAccAtt, so a
// kBoth row is invisible to the lookup by account attribute.
template <std::size_t N>
constexpr const CodeRow* ByHost(const CodeRow (&rows)[N], int host, unsigned char way) {
  for (const CodeRow& r : rows) {
    if ((r.ways & way) != 0 && r.host == host) return &r;
  }
  return nullptr;
}

template <std::size_t N>
constexpr const CodeRow* ByVendor(const CodeRow (&rows)[N], int vendor) {
  for (const CodeRow& r : rows) {
    if ((r.ways & kFrom) != 0 && r.vendor == vendor) return &r;
  }
  return nullptr;
}

template <std::size_t N>
constexpr int ToVendor(const CodeRow (&rows)[N], int host, int missing, unsigned char way = kTo) {
  const CodeRow* r = ByHost(rows, host, way);
  return r != nullptr ? r->vendor : missing;
}

template <std::size_t N>
constexpr int FromVendor(const CodeRow (&rows)[N], int vendor, int missing) {
  const CodeRow* r = ByVendor(rows, vendor);
  return r != nullptr ? r->host : missing;
}

template <std::size_t N>
const char* VendorName(const CodeRow (&rows)[N], int vendor, const char* missing) {
  const CodeRow* r = ByVendor(rows, vendor);
  return r != nullptr && r->name != nullptr ? r->name : missing;
}

template <std::size_t N>
const TextRow* ByText(const TextRow (&rows)[N], const char* text) {
  for (const TextRow& r : rows) {
    if (yz::gateway::SameNoCase(r.text, text)) return &r;
  }
  return nullptr;
}

template <std::size_t N>
const char* TextOf(const TextRow (&rows)[N], int code) {
  for (const TextRow& r : rows) {
    if (r.code == code) return r.text;
  }
  return "";
}

template <std::size_t N>
const char* NameOf(const NameRow (&rows)[N], int code) {
  for (const NameRow& r : rows) {
    if (r.code == code) return r.name;
  }
  return "";
}

// The buffer cleared, then the text copied (cut on a GBK character to leave
// the terminator).
char* PutText(char* out, std::size_t size, const char* text) {
  // A null or zero-sized buffer is returned as it is, with nothing written.
  if (out == nullptr || size == 0) return out;
  // Clearing first means every byte past the copied text is zero, whatever PutName writes.
  std::memset(out, 0, size);
  return yz::gateway::PutName(out, size, text);
}

char* PutName(NameBuffer& out, const char* name) { return PutText(out, kNameSize, name); }

// The order-type table of an account attribute: options for 6, securities
// for every other.
template <class F>
auto WithOrderTypes(int accAtt, F f) {
  // f is called with arrays of two different lengths, so it must be a generic lambda whose two
  // calls return the same type. Any attribute other than option, including an unknown one, gets
  // the securities table.
  return accAtt == yz::gateway::AccAttOption ? f(kOptionOrderTypes) : f(kStockOrderTypes);
}

}  // namespace

char* CYZXSpeedConvert::ToExchangeCode(int exchangeNum, char* out, std::size_t size) {
  return PutText(out, size, TextOf(kExchanges, exchangeNum));
}

int CYZXSpeedConvert::FromExchangeCode(const char* text) {
  const TextRow* r = ByText(kExchanges, text);
  return r != nullptr ? r->code : 0;
}

int CYZXSpeedConvert::ToVendorBSType(int bsType) { return ToVendor(kBSTypes, bsType, 0); }
int CYZXSpeedConvert::FromVendorBSType(int vendor) { return FromVendor(kBSTypes, vendor, 0); }
char* CYZXSpeedConvert::BuySellName(int vendor, NameBuffer& out) {
  return PutName(out, VendorName(kBSTypes, vendor, kBuySellDefault));
}

// Uses the stock table with kTo, so host 4 and 5 are both accepted as 1 whatever the account.
int CYZXSpeedConvert::ToVendorOrderType(int marketOrderType) {
  return ToVendor(kStockOrderTypes, marketOrderType, -1);
}

// The attribute is checked here because WithOrderTypes would treat any unknown attribute as
// securities. With kToByAccAtt, host 4 on a securities account gives -1, while host 5 on an option
// account gives 2.
int CYZXSpeedConvert::ToVendorOrderType(int accAtt, int marketOrderType) {
  if (accAtt != yz::gateway::AccAttStock && accAtt != yz::gateway::AccAttOption) return -1;
  return WithOrderTypes(accAtt, [&](const auto& rows) { return ToVendor(rows, marketOrderType, -1, kToByAccAtt); });
}

// There is no attribute check here, so an unknown attribute reads the securities table. On an
// option account, vendor 2 comes back as 4.
int CYZXSpeedConvert::FromVendorOrderType(int accAtt, int vendor) {
  return WithOrderTypes(accAtt, [&](const auto& rows) { return FromVendor(rows, vendor, -1); });
}

// The name comes from the row that reads back. On a securities account, vendor 1 finds host 5's
// row and its name.
char* CYZXSpeedConvert::OrderTypeName(int accAtt, int vendor, NameBuffer& out) {
  if (accAtt != yz::gateway::AccAttStock && accAtt != yz::gateway::AccAttOption) return PutName(out, "");
  return PutName(out, WithOrderTypes(accAtt, [&](const auto& rows) { return VendorName(rows, vendor, ""); }));
}

int CYZXSpeedConvert::FromMoneyTypeText(const char* text) {
  const TextRow* r = ByText(kCurrencies, text);
  return r != nullptr ? r->code : 0;
}

char* CYZXSpeedConvert::ToMoneyTypeText(int moneyType, char* out, std::size_t size) {
  return PutText(out, size, TextOf(kCurrencies, moneyType));
}

char* CYZXSpeedConvert::MoneyTypeName(const char* text, NameBuffer& out) {
  const TextRow* r = ByText(kCurrencies, text);
  return PutName(out, r != nullptr ? r->name : kMoneyNameDefault);
}

// -1 for a vendor state with no row.
int CYZXSpeedConvert::FromVendorEntrustState(int vendor) { return FromVendor(kEntrustStates, vendor, -1); }

char* CYZXSpeedConvert::AccountStateName(int vendor, NameBuffer& out) {
  return PutName(out, NameOf(kAccountStates, vendor));
}
char* CYZXSpeedConvert::TransferKindName(int vendor, NameBuffer& out) {
  return PutName(out, NameOf(kTransferKinds, vendor));
}

int CYZXSpeedConvert::ToVendorOCType(int ocType) { return ToVendor(kOCTypes, ocType, 0); }
int CYZXSpeedConvert::FromVendorOCType(int vendor) { return FromVendor(kOCTypes, vendor, 0); }
char* CYZXSpeedConvert::OCTypeName(int vendor, NameBuffer& out) { return PutName(out, VendorName(kOCTypes, vendor, "")); }

int CYZXSpeedConvert::ToVendorCoveredFlag(int coveredType) { return ToVendor(kCoveredFlags, coveredType, 0); }
int CYZXSpeedConvert::FromVendorCoveredFlag(int vendor) { return FromVendor(kCoveredFlags, vendor, 0); }
char* CYZXSpeedConvert::CoveredName(int vendor, NameBuffer& out) {
  return PutName(out, VendorName(kCoveredFlags, vendor, kCoveredNameDefault));
}

// Only side 2 yields a direction. It becomes 2 when the covered flag is 1, and 1 otherwise; any
// other side gives 0.
int CYZXSpeedConvert::PositionDirection(int side, int coveredFlag) {
  if (side != 2) return 0;
  return coveredFlag == 1 ? 2 : 1;
}
char* CYZXSpeedConvert::DirectionName(int direction, NameBuffer& out) { return PutName(out, NameOf(kDirections, direction)); }
char* CYZXSpeedConvert::SideName(int side, NameBuffer& out) { return PutName(out, NameOf(kSides, side)); }

int CYZXSpeedConvert::OptionStockType(int vendor) { return FromVendor(kUnderlyingKinds, vendor, 0); }
int CYZXSpeedConvert::ExerciseStyleCode(int vendor) { return FromVendor(kExerciseStyles, vendor, 0); }
char* CYZXSpeedConvert::ExerciseStyleName(int vendor, NameBuffer& out) {
  return PutName(out, VendorName(kExerciseStyles, vendor, ""));
}
int CYZXSpeedConvert::CallPutCode(int vendor) { return FromVendor(kCallPut, vendor, 0); }
char* CYZXSpeedConvert::CallPutName(int vendor, NameBuffer& out) { return PutName(out, VendorName(kCallPut, vendor, "")); }

int CYZXSpeedConvert::ToVendorLockType(int bsType) { return ToVendor(kLockTypes, bsType, 0); }
int CYZXSpeedConvert::ToVendorComboType(int bsType) { return ToVendor(kComboTypes, bsType, 0); }
// Matched by text, ignoring case; text with no row gives 0.
int CYZXSpeedConvert::ComboStrategyCode(const char* comboCode) {
  const TextRow* r = ByText(kStrategies, comboCode);
  return r != nullptr ? r->code : 0;
}

}  // namespace DFITCSEC
