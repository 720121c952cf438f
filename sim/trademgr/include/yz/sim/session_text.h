// The trade manager's printed lines: what it calls the function numbers of
// the shared numbering (one numbering for requests, replies and pushes; the
// securities family from 256, the options family from 4096, the futures
// family from 12291), long lines wrapped, and the values it masks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace yz::sim {

struct FuncName {
  int func;
  const char* name;
};

inline constexpr FuncName kFuncNames[] = {
    {256, "login"},
    {257, "logout"},
    {272, "change password"},
    {304, "shareholder accounts"},
    {768, "order"},
    {769, "cancel"},
    {1280, "maximum order quantity"},
    {1281, "positions"},
    {1282, "funds"},
    {1296, "orders"},
    {1297, "trades"},
    {1314, "cancellable orders"},
    {1536, "stocks"},
    {2048, "banks"},
    {2049, "bank transfer"},
    {2051, "bank balance"},
    {2052, "bank transfer records"},
    {2304, "fund transfer"},
    {2305, "fund transfers"},
    {2306, "notice"},
    {4096, "option codes"},
    {4097, "contracts"},
    {4098, "maximum order quantity"},
    {4099, "order"},
    {4100, "cancel"},
    {4103, "funds"},
    {4104, "positions"},
    {4106, "orders"},
    {4107, "cancellable orders"},
    {4108, "trades"},
    {4111, "positions, second number"},
    {4145, "exercise orders"},
    {4151, "notice"},
    {4160, "funds, second number"},
    {4166, "settlement statement"},
    {4350, "batch cancel"},
    {4351, "batch order"},
    {12291, "order"},
    {12292, "cancel"},
    {12293, "orders"},
    {12294, "trades"},
    {12296, "funds"},
    {12299, "exchanges"},
    {12300, "products"},
    {12301, "funds, second number"},
    {12302, "position details"},
    {12304, "positions"},
    {12305, "contracts"},
    {12306, "maximum order quantity"},
    {12307, "banks"},
    {12308, "bank transfer"},
    {12310, "bank balance"},
    {12311, "bank transfer records"},
    {12314, "settlement statement"},
    {12315, "margin rates"},
    {12317, "cancellable orders"},
    {12320, "change password"},
    {12322, "confirm settlement"},
    {12323, "margin-monitoring link"},
    {12324, "broker notices"},
    {12325, "exercise order"},
    {12326, "cancel exercise order"},
    {12327, "exercise orders"},
    {12353, "batch order"},
    {12354, "batch cancel"},
    {65535, "cancel queued requests"},
};

// The name of func, or nullptr for a number the table does not hold.
inline const char* FuncNameOf(int func) {
  for (const FuncName& f : kFuncNames)
    if (f.func == func) return f.name;
  return nullptr;
}

// " (name)" to follow a line about func, or nothing for a number without a
// name.
inline std::string FuncSuffix(int func) {
  const char* name = FuncNameOf(func);
  return name ? std::string(" (") + name + ")" : std::string();
}

// Lines are wrapped at this width; a continued line is indented under the
// first item.
inline constexpr std::size_t kLineWidth = 120;
inline constexpr std::size_t kMaxIndent = 16;

// head followed by the items, a space between each, as lines of at most
// kLineWidth characters (an item longer than that stands alone): a continued
// line is indented under the first item.  tail ends the last line.
inline std::vector<std::string> WrapItems(const std::string& head, const std::vector<std::string>& items,
                                          const std::string& tail = "") {
  std::vector<std::string> lines;
  const std::string indent(std::min(head.size() + 1, kMaxIndent), ' ');
  std::string line = head;
  bool bare = true;  // no item on the line yet
  for (const std::string& item : items) {
    if (!bare && line.size() + 1 + item.size() > kLineWidth) {
      lines.push_back(std::move(line));
      line = indent + item;
    } else {
      if (!line.empty()) line += ' ';
      line += item;
    }
    bare = false;
  }
  if (!bare && line.size() + tail.size() > kLineWidth) {
    lines.push_back(std::move(line));
    const std::size_t text = tail.find_first_not_of(' ');
    line = indent + (text == std::string::npos ? tail : tail.substr(text));
  } else {
    line += tail;
  }
  lines.push_back(std::move(line));
  return lines;
}

// A field whose name ends in "Pwd" (any letter case) holds a password.
inline bool IsPasswordField(std::string_view name) {
  if (name.size() < 3) return false;
  const std::string_view end = name.substr(name.size() - 3);
  return (end[0] | 0x20) == 'p' && (end[1] | 0x20) == 'w' && (end[2] | 0x20) == 'd';
}

// Fields printed as "***": passwords and the authentication code always;
// the account holder's personal data (identity card and certificate
// numbers, bank accounts, phone numbers, address) unless shown on purpose.
inline bool IsSecretField(std::string_view name) { return IsPasswordField(name) || name == "AuthCode"; }
inline bool IsPersonalField(std::string_view name) {
  static constexpr std::string_view kPersonal[] = {"IDCard",  "IdentifiedCardNo", "CertNO", "CertNo",
                                                   "BAccount", "BankAccount",     "Phone",  "Mobile",
                                                   "Telephone", "Address",        "ZipCode", "EMail"};
  return std::find(std::begin(kPersonal), std::end(kPersonal), name) != std::end(kPersonal);
}

// "NAME=VALUE" as printed: a secret as "NAME=***", personal data too
// unless showPersonal (an empty one stays empty).
inline std::string ShownField(std::string_view name, std::string_view value, bool showPersonal) {
  std::string item(name);
  item += '=';
  if (IsSecretField(name) || (!showPersonal && !value.empty() && IsPersonalField(name)))
    item += "***";
  else
    item += value;
  return item;
}

}  // namespace yz::sim
