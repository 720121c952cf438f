// srl.yz text reading, grouping and the dispatcher rows' order.
#include "yz/comm/server_list.h"

#include <YZTradePub.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <yz/platform/bytes.h>
#include <yz/platform/file.h>
#include <yz/platform/socket.h>

#include "yz/comm/poise.h"
#include "yz/comm/result.h"

namespace yz::comm {

namespace {

// Only ASCII letters and digits count; a key match touching one of these is part of a longer word.
bool Alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Position of the first occurrence of needle in text[0, n), or npos.
std::size_t Find(const char* text, std::size_t n, const char* needle, std::size_t m, std::size_t from = 0) {
  if (m == 0 || m > n) return std::string::npos;
  for (std::size_t i = from; i + m <= n; ++i)
    if (text[i] == needle[0] && std::memcmp(text + i, needle, m) == 0) return i;
  return std::string::npos;
}

// The first whole-word occurrence of key, or npos.
std::size_t FindWord(const char* text, std::size_t n, const char* key, std::size_t m) {
  // Each retry starts one past the last hit, so overlapping hits are checked. For example, key
  // UPDATE inside UPDATECOUNT=3 is rejected because C follows it.
  for (std::size_t at = Find(text, n, key, m); at != std::string::npos; at = Find(text, n, key, m, at + 1)) {
    const bool before = at > 0 && Alnum(text[at - 1]);
    const bool after = at + m < n && Alnum(text[at + m]);
    if (!before && !after) return at;
  }
  return std::string::npos;
}

// The value after a key ending at `end`: -3 when a CR or the end comes
// before the "="; else the characters copied (at most outSize - 1).
int ValueAt(const char* text, std::size_t n, std::size_t end, char* out, int outSize) {
  std::size_t i = end;
  while (i < n && text[i] != '=' && text[i] != '\r') ++i;
  if (i >= n || text[i] != '=') return -3;
  const std::size_t start = i + 1;
  std::size_t stop = start;
  while (stop < n && text[stop] != '\r') ++stop;
  const std::size_t len = std::min(stop - start, static_cast<std::size_t>(outSize - 1));
  std::memcpy(out, text + start, len);
  out[len] = '\0';
  return static_cast<int>(len);
}

std::size_t TextLength(const char* text, std::size_t length) {
  const void* nul = std::memchr(text, 0, length);
  // Embedded NULs end the text for the key parsers that use this cut.
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length;
}

// Whole-word keys prefix<number> of the text, first occurrence of each.
std::unordered_map<uint32_t, std::size_t> NumberedKeys(const char* text, std::size_t n, const char* prefix) {
  std::unordered_map<uint32_t, std::size_t> keys;
  const std::size_t m = std::strlen(prefix);
  // Only each number's first occurrence is kept, because emplace leaves an existing entry alone.
  // It maps to the index just past the digits, which is the end position ValueAt expects.
  for (std::size_t at = Find(text, n, prefix, m); at != std::string::npos; at = Find(text, n, prefix, m, at + 1)) {
    if (at > 0 && Alnum(text[at - 1])) continue;
    std::size_t d = at + m;
    uint64_t number = 0;
    while (d < n && text[d] >= '0' && text[d] <= '9' && d - (at + m) < 10) number = number * 10 + (text[d++] - '0');
    const std::size_t digits = d - (at + m);
    // %d prints no leading zero and no more than 10 digits.
    if (digits == 0 || (digits > 1 && text[at + m] == '0') || number > 0x7FFFFFFF) continue;
    // A trailing letter or digit rejects the key, and this also catches an eleventh digit after
    // the ten-digit stop. TRADESERVER12X is skipped, while TRADESERVER12= maps 12.
    if (d < n && Alnum(text[d])) continue;
    keys.emplace(static_cast<uint32_t>(number), d);
  }
  return keys;
}

// A count key's value, bounded by the keys (prefix1=) the text can hold.
int Count(const char* text, std::size_t n, const char* countKey, const char* prefix, int* count) {
  char value[kSrlCountMax + 1];
  if (GetKeyValue(text, n, countKey, value, sizeof value) < 0) return kSrlNoCount;
  long v = std::strtol(value, nullptr, 10);
  // Each numbered key needs at least the prefix, one digit and '='. For 100 bytes and the
  // 11-character TRADESERVER, the cap is 100 / 13 + 1 = 8. A non-numeric value parses as 0, and
  // the result never drops below -1.
  const long most = static_cast<long>(n / (std::strlen(prefix) + 2) + 1);
  *count = static_cast<int>(std::max(-1L, std::min(v, most)));
  return 0;
}

std::string DottedAddress(const uint8_t* netOrder) {
  char text[plat::inet_addrstrlen] = {};
  plat::inet_ntop(plat::af_inet, netOrder, text, sizeof text);
  return text;
}

// Dispatcher rows carry the IPv4 address in network order at bytes 4 to 7 and a little-endian port
// at bytes 8 and 9.
void RowEntry(const uint8_t* row, _tagServerItem* out) {
  out->Clear();
  out->SetAddress(DottedAddress(row + 4));
  out->SetPort(plat::load_le16(row + 8));
}

}  // namespace

// Returns the count of characters before sep rather than the count copied, so it may exceed
// outSize - 1, and out is untouched when that count is 0. Without a full match, a last character
// equal to sep[0] is dropped: abc plus a lone CR with sep CR LF gives 3.
int CopyUntil(const char* text, int length, const char* sep, char* out, int outSize) {
  if (!text || length <= 0 || !sep || !*sep || !out || outSize < 1) return kGeneral;
  const std::size_t n = static_cast<std::size_t>(length);
  const std::size_t at = Find(text, n, sep, std::strlen(sep));
  std::size_t count = at != std::string::npos ? at : (text[n - 1] == sep[0] ? n - 1 : n);
  if (count > 0) {
    const std::size_t copy = std::min(count, static_cast<std::size_t>(outSize - 1));
    std::memcpy(out, text, copy);
    out[copy] = '\0';
  }
  return static_cast<int>(count);
}

// Only the first whole-word occurrence is read. The result is -2 when there is none, -3 when its
// line has no '=', else the value length; out is zeroed first, so it is empty on either failure.
int GetKeyValue(const char* text, std::size_t length, const char* key, char* out, int outSize) {
  if (!text || !key || !*key || !out || outSize < 1) return kGeneral;
  std::memset(out, 0, static_cast<std::size_t>(outSize));
  const std::size_t n = TextLength(text, length);
  const std::size_t m = std::strlen(key);
  const std::size_t at = FindWord(text, n, key, m);
  if (at == std::string::npos) return -2;
  const int r = ValueAt(text, n, at + m, out, outSize);
  if (r < 0) out[0] = '\0';
  return r;
}

int GetListItem(const char* text, char* out, int outSize, uint8_t group, uint8_t item) {
  if (!text || !out || outSize < 1) return kGeneral;
  std::memset(out, 0, static_cast<std::size_t>(outSize));
  const char* p = text;
  if (*p == '|') ++p;
  std::size_t left = std::strlen(p);
  // Skip to the numbered group.
  for (uint8_t g = 1; g != group; ++g) {
    // Group 0 would otherwise keep the loop running until g wraps; breaking here sends it to the
    // -2 below.
    if (group == 0) break;
    const std::size_t bar = Find(p, left, "|", 1);
    if (bar == std::string::npos) return -2;
    p += bar + 1;
    left -= bar + 1;
  }
  if (group == 0 || left == 0) return -2;
  char groupText[kSrlValueMax + 1];
  const int glen = CopyUntil(p, static_cast<int>(left), "|", groupText, sizeof groupText);
  if (glen < 0) return -1;
  // The group is cut to kSrlValueMax characters, since CopyUntil reports the full length even when
  // it copied less.
  const std::size_t gn = std::min(static_cast<std::size_t>(glen), sizeof groupText - 1);
  groupText[gn] = '\0';
  const char* q = groupText;
  std::size_t qleft = gn;
  for (uint8_t i = 1; i != item; ++i) {
    const std::size_t comma = Find(q, qleft, ",", 1);
    if (comma == std::string::npos) return -4;
    q += comma + 1;
    qleft -= comma + 1;
  }
  if (item == 0) return -4;
  // An empty last item, as after a trailing comma, gives CopyUntil length 0, which it rejects.
  if (CopyUntil(q, static_cast<int>(qleft), ",", out, outSize) < 0) {
    std::memset(out, 0, static_cast<std::size_t>(outSize));
    return -3;
  }
  return 0;
}

// Builds exactly TRADECOUNT entries from TRADESERVER1 upward, reading group 1 of each value as
// code, address, group and port in items 2 to 5. A missing key leaves a zeroed entry with code
// 0000.
int ParseTradeServers(const char* text, std::size_t length, std::vector<SrlTradeItem>* items) {
  if (!text || !items) return kGeneral;
  items->clear();
  const std::size_t n = TextLength(text, length);
  int count = 0;
  if (Count(text, n, "TRADECOUNT", "TRADESERVER", &count) < 0) return kSrlNoCount;
  if (count <= 0) return kSrlNoServer;
  const auto keys = NumberedKeys(text, n, "TRADESERVER");
  items->resize(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    SrlTradeItem& it = (*items)[static_cast<std::size_t>(i - 1)];
    std::memset(&it, 0, sizeof it);
    char value[kSrlValueMax + 1] = {};
    const auto k = keys.find(static_cast<uint32_t>(i));
    if (k != keys.end() && ValueAt(text, n, k->second, value, sizeof value) < 0) value[0] = '\0';
    char field[kSrlItemMax + 1];
    int code = 0;
    if (GetListItem(value, field, sizeof field, 1, 2) == 0) code = std::atoi(field);
    char codeText[16];
    // Codes are padded to four digits and only the first four characters are kept: 12 becomes
    // 0012, and 123456 becomes 1234.
    std::snprintf(codeText, sizeof codeText, "%04d", code);
    std::memcpy(it.code, codeText, 4);
    it.code[4] = '\0';
    if (GetListItem(value, field, sizeof field, 1, 3) == 0) std::memcpy(it.address, field, std::strlen(field) + 1);
    if (GetListItem(value, field, sizeof field, 1, 4) == 0) it.group = static_cast<uint8_t>(std::atoi(field));
    if (GetListItem(value, field, sizeof field, 1, 5) == 0) it.port = static_cast<uint16_t>(std::atoi(field));
  }
  return 0;
}

// Item 1 is the address and item 2 the port. The result is the entry count, or the 0 or -1 that
// Count leaves for an empty or negative count.
int ParseUpdateServers(const char* text, std::size_t length, std::vector<_tagServerItem>* items) {
  if (!text || !items) return kGeneral;
  items->clear();
  const std::size_t n = TextLength(text, length);
  int count = 0;
  if (Count(text, n, "UPDATECOUNT", "UPDATE", &count) < 0) return kSrlNoCount;
  if (count <= 0) return count;
  const auto keys = NumberedKeys(text, n, "UPDATE");
  items->resize(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    _tagServerItem& it = (*items)[static_cast<std::size_t>(i - 1)];
    it.Clear();
    it.SetKind(_tagServerItem::kKindUpdate);
    char value[kSrlValueMax + 1] = {};
    const auto k = keys.find(static_cast<uint32_t>(i));
    if (k != keys.end() && ValueAt(text, n, k->second, value, sizeof value) < 0) value[0] = '\0';
    char field[kSrlItemMax + 1];
    if (GetListItem(value, field, sizeof field, 1, 1) == 0) it.SetAddress(field);
    if (GetListItem(value, field, sizeof field, 1, 2) == 0) it.SetPort(static_cast<uint16_t>(std::atoi(field)));
  }
  return count;
}

int ReadSrlText(const std::string& folder, std::string* text) {
  plat::File file;
  // The file is read whole and decrypted with CCrypt; a failed read gives empty input instead of
  // an error.
  if (!file.open(folder + "\\srl.yz", plat::kOpenRead)) return kSrlOpen;
  const int64_t size = file.size();
  if (size < 0 || size > 0x7FFFFF00) return kSrlSize;
  std::vector<char> in(static_cast<std::size_t>(size));
  const int64_t got = size ? file.read_full(in.data(), in.size()) : 0;
  file.close();
  const int inLen = got > 0 ? static_cast<int>(got) : 0;
  // The zero fill means anything Decrypt leaves unwritten reads as NUL, so TextLength cuts the
  // text there.
  std::vector<char> out(static_cast<std::size_t>(inLen) + 100, '\0');
  CCrypt crypt;
  crypt.Decrypt(in.data(), inLen, out.data(), static_cast<int>(out.size()));
  text->assign(out.data(), TextLength(out.data(), out.size()));
  return 0;
}

int GroupServers(CYZPoise& poise, const char* ownCode, _tagServerItem* out, int capacity,
                 const std::vector<SrlTradeItem>& items) {
  // c1 holds items sharing ownCode's first four characters, and c2 those in the first c1 item's
  // group with another code. c3 holds group 1 and c4 every other group, and an item can land in
  // both c2 and c3 when that group is 1.
  if (!ownCode || !out || capacity < 0) return kGeneral;
  int cap1 = poise.OwnCodeCap(), cap2 = poise.SameGroupCap(), cap3 = poise.Group1Cap(), cap4 = poise.OtherGroupCap();
  auto entry = [](const SrlTradeItem& it) {
    _tagServerItem e;
    e.Clear();
    e.SetAddress(std::string(it.address, TextLength(it.address, sizeof it.address)));
    e.SetPort(it.port);
    return e;
  };
  std::vector<_tagServerItem> c1, c2, c3, c4;
  int ownGroup = -1;
  for (const SrlTradeItem& it : items) {
    if (std::strncmp(it.code, ownCode, 4) == 0) {
      if (ownGroup < 0) ownGroup = it.group;
      c1.push_back(entry(it));
    }
  }
  for (const SrlTradeItem& it : items) {
    if (ownGroup >= 0 && it.group == ownGroup && std::strncmp(it.code, ownCode, 4) != 0) c2.push_back(entry(it));
    if (it.group == 1) c3.push_back(entry(it));
    if (it.group != 1 && it.group != ownGroup) c4.push_back(entry(it));
  }
  auto size = [](const std::vector<_tagServerItem>& v) { return static_cast<int>(v.size()); };
  // Only the first cap1 and cap2 entries are shuffled and later written, so these candidates are
  // the earliest in file order, shuffled among themselves.
  ShuffleServers(c1.data(), std::min(std::max(cap1, 0), size(c1)));
  ShuffleServers(c2.data(), std::min(std::max(cap2, 0), size(c2)));
  ShuffleServers(c3.data(), size(c3));
  if (size(c3) < cap3) cap3 = size(c3);
  ShuffleServers(c4.data(), size(c4));
  if (size(c4) < cap4) cap4 = size(c4);
  // With own code 0012 in group 3 and items 0013 in group 3, 0020 in group 1 and 0030 in group 2,
  // the output is 0012, then 0013, then 0020 and 0030 in random order, when the caps allow.
  std::vector<_tagServerItem> joined(c3.begin(), c3.begin() + std::max(cap3, 0));
  joined.insert(joined.end(), c4.begin(), c4.begin() + std::max(cap4, 0));
  ShuffleServers(joined.data(), size(joined));
  if (size(c1) < cap1) cap1 = size(c1);
  // cap1, cap3 and cap4 go back lowered to their bucket sizes, while cap2 goes back as read.
  poise.SetCaps(cap1, cap2, cap3, cap4);

  int written = 0;
  auto put = [&](const std::vector<_tagServerItem>& v, int most) {
    for (int i = 0; i < most && i < size(v) && written < capacity; ++i) out[written++] = v[static_cast<std::size_t>(i)];
  };
  put(c1, cap1);
  put(c2, cap2);
  put(joined, size(joined));
  return written;
}

// ---------------------------------------------------------------------------
// CYZPoise: the server order

void CYZPoise::FillTimes() {
  // Rows still at 0 after the lookups get the mean of this call's hits, or stay 0 when there were
  // none. Times 40 and 60 with one miss give the third row 50.
  uint64_t sum = 0;
  uint32_t found = 0;
  for (PoiseTradeRow& r : tradeRows_) {
    const int32_t t = SpeedLookup(speedCache_, 0, r.row + 4);
    if (t > 0) {
      r.timeMs = static_cast<uint32_t>(t);
      sum += static_cast<uint32_t>(t);
      ++found;
    }
  }
  const uint32_t mean = found ? static_cast<uint32_t>(sum / found) : 0;
  for (PoiseTradeRow& r : tradeRows_)
    if (r.timeMs == 0) r.timeMs = mean;
}

void CYZPoise::FillUpdateTimes() {
  uint64_t sum = 0;
  uint32_t found = 0;
  for (PoiseUpdateRow& r : updateRows_) {
    uint8_t address[4];
    // An unparsable address skips the lookup, but the row can still take the mean below.
    if (plat::inet_pton(plat::af_inet, r.item.Address().c_str(), address) != 1) continue;
    const int32_t t = SpeedLookup(speedCache_, 1, address);
    if (t > 0) {
      r.timeMs = t;
      sum += static_cast<uint32_t>(t);
      ++found;
    }
  }
  const int32_t mean = found ? static_cast<int32_t>(sum / found) : 0;
  for (PoiseUpdateRow& r : updateRows_)
    if (r.timeMs == 0) r.timeMs = mean;
}

int CYZPoise::SortServers(const char* ownCode, _tagServerItem* out, int capacity) {
  // Rows fall into tiers: own code first, then the shared code plus its area or the own area, then
  // the rest. Rows at or over the time or load limit move to the end in tier order.
  if (!ownCode || !out || capacity < 1) return kGeneral;
  const int32_t own = std::atoi(ownCode);
  std::vector<const PoiseTradeRow*> s1, s2, s3, s4;
  int ownArea = 0;
  int sharedArea = -1;
  for (const PoiseTradeRow& r : tradeRows_) {
    // Byte 2 is the load, byte 3 the area, and bytes 10 to 13 the little-endian code.
    const int32_t code = static_cast<int32_t>(plat::load_le32(r.row + 10));
    const int area = r.row[3];
    if (code == own) {
      s1.push_back(&r);
      ownArea = area;
    } else if (sharedArea >= 0 && area == sharedArea) {
      s2.push_back(&r);
    } else if (code == sharedCode_) {
      s2.push_back(&r);
      sharedArea = area;
    } else {
      s3.push_back(&r);
    }
  }
  std::vector<const PoiseTradeRow*> rest;
  // ownArea stays 0 without an own-code row, and then every area-0 row in s3 is promoted.
  for (const PoiseTradeRow* r : s3) (r->row[3] == ownArea ? s2 : rest).push_back(r);
  s3.swap(rest);
  auto slow = [this](const PoiseTradeRow* r) {
    return r->timeMs >= static_cast<uint32_t>(timeLimit_) || r->row[2] >= static_cast<uint32_t>(loadLimit_);
  };
  std::vector<const PoiseTradeRow*> order;
  for (auto* list : {&s1, &s2, &s3})
    for (const PoiseTradeRow* r : *list) (slow(r) ? s4 : order).push_back(r);
  order.insert(order.end(), s4.begin(), s4.end());
  std::memset(out, 0, static_cast<std::size_t>(capacity) * sizeof(_tagServerItem));
  const int n = std::min(capacity, static_cast<int>(order.size()));
  for (int i = 0; i < n; ++i) RowEntry(order[static_cast<std::size_t>(i)]->row, &out[i]);
  return n;
}

int CYZPoise::GetTradeSrv(const char* ownCode, uint8_t flagA, uint8_t flagB, _tagServerItem* out, int capacity) {
  if (!out || capacity < 1) return kGeneral;
  // A null ownCode acts as empty. SortServers then treats code 0 as its own, and GroupServers
  // matches nothing, since each parsed code has four characters.
  const char* own = ownCode ? ownCode : "";
  if (!HasTradeRows()) {
    std::string text;
    int r = ReadSrlText(dataFolder_, &text);
    if (r < 0) return r;
    std::vector<SrlTradeItem> items;
    r = ParseTradeServers(text.data(), text.size(), &items);
    if (r < 0) return r;
    return GroupServers(*this, own, out, capacity, items);
  }
  // Either flag returns the rows in stored order, without timing or sorting.
  if (flagA || flagB) {
    std::memset(out, 0, static_cast<std::size_t>(capacity) * sizeof(_tagServerItem));
    const int n = std::min(capacity, static_cast<int>(tradeRows_.size()));
    for (int i = 0; i < n; ++i) RowEntry(tradeRows_[static_cast<std::size_t>(i)].row, &out[i]);
    return n;
  }
  FillTimes();
  return SortServers(own, out, capacity);
}

int CYZPoise::GetUpdateSrv(_tagServerItem* out, int capacity) {
  if (!out || capacity < 1) return kGeneral;
  if (HasUpdateRows()) {
    FillUpdateTimes();
    const std::size_t n = updateRows_.size();
    // The exchange sort reorders updateRows_ itself by ascending time, so the order persists into
    // later calls, and rows with equal times may change places.
    for (std::size_t i = 0; i + 1 < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j)
        if (updateRows_[j].timeMs < updateRows_[i].timeMs) std::swap(updateRows_[i], updateRows_[j]);
    const int most = std::min(capacity, static_cast<int>(n));
    for (int i = 0; i < most; ++i) {
      out[i].Clear();
      out[i].SetAddress(updateRows_[static_cast<std::size_t>(i)].item.Address());
      out[i].SetPort(updateRows_[static_cast<std::size_t>(i)].item.Port());
      out[i].SetKind(_tagServerItem::kKindUpdate);
    }
    return most;
  }
  std::string text;
  int r = ReadSrlText(dataFolder_, &text);
  if (r < 0) return r;
  std::vector<_tagServerItem> items;
  r = ParseUpdateServers(text.data(), text.size(), &items);
  // An empty list reports 0 or -1 here rather than a server error.
  if (r <= 0) return r;
  ShuffleServers(items.data(), r);
  const int most = std::min(capacity, r);
  std::copy(items.begin(), items.begin() + most, out);
  return most;
}

}  // namespace yz::comm
