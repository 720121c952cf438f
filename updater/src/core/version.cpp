// Version blocks in the VS_VERSIONINFO layout: a tree of nodes, each
//   u16 length (bytes, the node with its children), u16 value length (bytes
//   for binary values, UTF-16 units for text), u16 type (0 binary, 1 text),
//   UTF-16 key with its zero, padding to 4 bytes, the value, padding to 4,
//   then the children up to the node's length.
// Offsets are relative to the block's start, which the resource keeps on a
// 4-byte boundary.
#include <algorithm>
#include <optional>

#include "yz/platform/bytes.h"
#include "yz/platform/file.h"
#include "yz/platform/version_resource.h"
#include "yz/upd/format.h"
#include "yz/upd/util.h"

#ifndef YZ_UPDATER_VERSION
#define YZ_UPDATER_VERSION "1.0.0.1"
#endif
#ifndef YZ_UPDATER_SPECIAL_BUILD
#define YZ_UPDATER_SPECIAL_BUILD ""
#endif

namespace yz::upd {
namespace {

using yz::plat::load_le16;
using yz::plat::load_le32;

constexpr std::uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedSize = 52;

// Rounds up to a multiple of four, so 29 becomes 32 and 32 stays 32. Offsets are measured from the
// block's start, so this matches the layout's padding only because that start is on a 4-byte
// boundary.
std::size_t Align4(std::size_t n) noexcept { return (n + 3) & ~std::size_t{3}; }

// One parsed node. Every field except key and text is an offset into the block. start <= value <=
// children <= end holds because ReadNode clamps each of them to end.
struct Node {
  std::size_t start = 0;
  std::size_t end = 0;  // start + length, within the parent
  std::u16string key;
  // Offset of the value, or end when the node has no room left for one.
  std::size_t value = 0;
  std::size_t value_bytes = 0;  // bounded by the node
  bool text = false;
  // Offset where Child starts walking this node's children.
  std::size_t children = 0;
};

// Parses the node at at, and refuses it when its header or claimed length passes limit or its key
// has no zero before the node's end. Example: a node at 32 with key "Translation" (11 units) ends
// its key at 32+6+24 = 62, so its value begins at 64. A text value_length of 5 is read as 10
// bytes.
std::optional<Node> ReadNode(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  Node n;
  n.start = at;
  const std::size_t length = load_le16(&b[at]);
  const std::size_t value_length = load_le16(&b[at + 2]);
  n.text = load_le16(&b[at + 4]) == 1;
  // A length under 6 cannot hold the header, and passing limit would let a child reach outside its
  // parent.
  if (length < 6 || at + length > limit) return std::nullopt;
  n.end = at + length;
  std::size_t p = at + 6;
  for (;;) {
    if (p + 2 > n.end) return std::nullopt;
    const char16_t c = load_le16(&b[p]);
    p += 2;
    if (c == 0) break;
    n.key += c;
  }
  // Padding and value are clamped to the node instead of rejected, so a truncated value yields
  // fewer bytes rather than failing the node.
  n.value = std::min(Align4(p), n.end);
  const std::size_t want = n.text ? value_length * 2 : value_length;
  n.value_bytes = std::min(want, n.end - n.value);
  n.children = std::min(Align4(n.value + n.value_bytes), n.end);
  return n;
}

// Compares keys ignoring case for ASCII A to Z only; every other unit must match exactly.
bool SameKey(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Scans parent's children in order and returns the first whose key matches. An unreadable sibling
// ends the search with nothing, even when a match would follow it.
std::optional<Node> Child(const std::vector<std::uint8_t>& b, const Node& parent, std::u16string_view key) {
  std::size_t at = parent.children;
  while (at + 6 <= parent.end) {
    auto node = ReadNode(b, at, parent.end);
    if (!node) return std::nullopt;
    if (SameKey(node->key, key)) return node;
    // Siblings start on 4-byte boundaries, so the next one is looked for at the aligned end of
    // this one.
    at = Align4(node->end);
  }
  return std::nullopt;
}

std::optional<Node> Root(const std::vector<std::uint8_t>& b) { return ReadNode(b, 0, b.size()); }

// Reads the first language and code page pair under VarFileInfo, then Translation. LoadBlock
// refuses a block that lacks it.
std::optional<std::uint32_t> FirstTranslation(const std::vector<std::uint8_t>& b) {
  auto root = Root(b);
  if (!root) return std::nullopt;
  auto var = Child(b, *root, u"VarFileInfo");
  if (!var) return std::nullopt;
  auto table = Child(b, *var, u"Translation");
  if (!table || table->value_bytes < 4) return std::nullopt;
  // Pairs of language and code page; the holder keeps language high.
  const std::uint32_t language = load_le16(&b[table->value]);
  const std::uint32_t code_page = load_le16(&b[table->value + 2]);
  // The pair 0x0804, 0x04B0 gives 0x080404B0, which QueryString prints as the table key
  // "080404b0".
  return language << 16 | code_page;
}

// --- building a block (the running program's own, on Linux) ---

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  // Little-endian, low byte first, the order load_le16 reads back.
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v));
  Put16(b, static_cast<std::uint16_t>(v >> 16));
}
void Pad4(std::vector<std::uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}

// Appends a node whose value is given as bytes and whose children are
// appended by the callback; the length is patched in at the end.
template <class Children>
void PutNode(std::vector<std::uint8_t>& b, std::u16string_view key, bool text,
             const std::vector<std::uint8_t>& value, std::uint16_t value_length, Children&& children) {
  // Aligning before start is recorded keeps every node, and so every key, on a 4-byte boundary.
  Pad4(b);
  const std::size_t start = b.size();
  // Placeholder for the length. It is overwritten after the children with the byte count from
  // start to the end of the buffer.
  Put16(b, 0);
  // value_length is passed in because text nodes count it in UTF-16 units, not bytes.
  Put16(b, value_length);
  Put16(b, text ? 1 : 0);
  for (char16_t c : key) Put16(b, c);
  Put16(b, 0);
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  children(b);
  const std::size_t length = b.size() - start;
  b[start] = static_cast<std::uint8_t>(length);
  b[start + 1] = static_cast<std::uint8_t>(length >> 8);
}

void PutString(std::vector<std::uint8_t>& b, std::u16string_view key, std::u16string_view text) {
  std::vector<std::uint8_t> value;
  for (char16_t c : text) Put16(value, c);
  Put16(value, 0);
  PutNode(b, key, true, value, static_cast<std::uint16_t>(text.size() + 1), [](auto&) {});
}

void ParseVersion(const char* text, std::uint32_t& ms, std::uint32_t& ls) {
  std::uint32_t part[4] = {0, 0, 0, 0};
  int i = 0;
  for (const char* p = text; *p && i < 4; ++p) {
    if (*p >= '0' && *p <= '9') {
      part[i] = part[i] * 10 + static_cast<std::uint32_t>(*p - '0');
    } else if (*p == '.' || *p == ',') {
      ++i;
    }
  }
  ms = (part[0] & 0xFFFF) << 16 | (part[1] & 0xFFFF);
  ls = (part[2] & 0xFFFF) << 16 | (part[3] & 0xFFFF);
}

// Widens each byte into its own code unit, so only ASCII text comes out as written.
std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

// Builds a block for a file the platform keeps no resource for. It holds the fixed info, with the
// parsed version as both file and product version, one string table, and a Translation pair naming
// that same table, so FirstTranslation finds it.
std::vector<std::uint8_t> VersionInfo::OwnBlock() {
  std::uint32_t ms = 0, ls = 0;
  ParseVersion(YZ_UPDATER_VERSION, ms, ls);
  // These 13 words are 52 bytes, the kFixedSize passed as the root's value length.
  std::vector<std::uint8_t> fixed;
  for (std::uint32_t v : {kFixedSignature, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
    Put32(fixed, v);
  std::vector<std::uint8_t> block;
  // Simplified Chinese, Unicode: the updater's own translation.
  const std::u16string version = Ascii(YZ_UPDATER_VERSION);
  const std::u16string special = Ascii(YZ_UPDATER_SPECIAL_BUILD);
  PutNode(block, u"VS_VERSION_INFO", false, fixed, static_cast<std::uint16_t>(kFixedSize), [&](auto& b) {
    PutNode(b, u"StringFileInfo", true, {}, 0, [&](auto& b2) {
      PutNode(b2, u"080404b0", true, {}, 0, [&](auto& b3) {
        PutString(b3, u"FileVersion", version);
        PutString(b3, u"ProductVersion", version);
        PutString(b3, u"SpecialBuild", special);
      });
    });
    std::vector<std::uint8_t> pair;
    Put16(pair, 0x0804);
    Put16(pair, 0x04B0);
    PutNode(b, u"VarFileInfo", true, {}, 0, [&](auto& b2) {
      PutNode(b2, u"Translation", false, pair, 4, [](auto&) {});
    });
  });
  return block;
}

void VersionInfo::Reset() noexcept {
  // Forgets the block without freeing it: the holder that took it over frees it.
  block_ = std::vector<std::uint8_t>();
  has_block_ = false;
  translation_ = 0;
}

// Swapping with an empty vector drops the capacity as well as the bytes.
void VersionInfo::Release() noexcept {
  std::vector<std::uint8_t>().swap(block_);
  has_block_ = false;
  translation_ = 0;
}

// Returns 1 when a block with a translation is loaded. When there is no resource, an earlier block
// stays loaded. A failed read, or a block without Translation, releases it.
int VersionInfo::Load(std::u16string_view path) {
  std::vector<std::uint8_t> block;
  yz::plat::VersionRead read = yz::plat::read_version_resource(path, block);
  // OwnBlock is used only where the platform keeps no version resources at all and the path is
  // exactly the running program's.
  if (read == yz::plat::VersionRead::no_resource && !yz::plat::has_version_resources()) {
    // Only the running program's own file, named as the system names it.
    const std::u16string own = yz::plat::executable_path_u16();
    if (!own.empty() && std::u16string_view(own) == path) {
      block = OwnBlock();
      read = yz::plat::VersionRead::ok;
    }
  }
  if (read == yz::plat::VersionRead::no_resource) return 0;
  if (read == yz::plat::VersionRead::failed) {
    Release();
    return 0;
  }
  return LoadBlock(std::move(block));
}

// Takes ownership of block. The translation is checked before anything is kept, so a refused block
// never replaces part of block_.
int VersionInfo::LoadBlock(std::vector<std::uint8_t> block) {
  const auto translation = FirstTranslation(block);
  if (!translation) {
    Release();
    return 0;
  }
  block_.swap(block);
  has_block_ = true;
  translation_ = *translation;
  return 1;
}

// Walks from the root to StringFileInfo, then to the table named by the translation as eight
// lowercase hex digits, then to name. It returns that node's text up to the first zero or the
// value's end. A translation of 0 means the one found at load, and any missing step gives an empty
// string.
std::u16string VersionInfo::QueryString(std::u16string_view name, std::uint32_t translation) const {
  if (!has_block_) return {};
  auto root = Root(block_);
  if (!root) return {};
  auto strings = Child(block_, *root, u"StringFileInfo");
  if (!strings) return {};
  auto table = Child(block_, *strings, Format(u"%08lx", translation ? translation : translation_));
  if (!table) return {};
  auto value = Child(block_, *table, name);
  if (!value) return {};
  std::u16string out;
  // Reading stays within value_bytes, which ReadNode already bounded by the node.
  for (std::size_t p = value->value; p + 2 <= value->value + value->value_bytes; p += 2) {
    const char16_t c = load_le16(&block_[p]);
    if (c == 0) break;
    out += c;
  }
  return out;
}

// Copies the 13 fields in their stored order. It returns 0, leaving out unwritten, when there is
// no block, the root's value is short, or the signature differs.
int VersionInfo::GetFixedInfo(FixedFileInfo& out) const {
  if (!has_block_) return 0;
  auto root = Root(block_);
  if (!root || root->value_bytes < kFixedSize) return 0;
  const std::uint8_t* p = &block_[root->value];
  if (load_le32(p) != kFixedSignature) return 0;
  std::uint32_t* fields[] = {&out.signature,       &out.struc_version,      &out.file_version_ms,
                             &out.file_version_ls, &out.product_version_ms, &out.product_version_ls,
                             &out.file_flags_mask, &out.file_flags,         &out.file_os,
                             &out.file_type,       &out.file_subtype,       &out.file_date_ms,
                             &out.file_date_ls};
  for (std::size_t i = 0; i < 13; ++i) *fields[i] = load_le32(p + 4 * i);
  return 1;
}

// Prints the four 16-bit parts separated by commas: ms 0x00010000 and ls 0x00000001 give
// "1,0,0,1". Empty when there is no fixed info.
std::u16string VersionInfo::FileVersionText() const {
  FixedFileInfo f;
  if (!GetFixedInfo(f)) return {};
  return Format(u"%u,%u,%u,%u", f.file_version_ms >> 16, f.file_version_ms & 0xFFFF,
                f.file_version_ls >> 16, f.file_version_ls & 0xFFFF);
}

std::u16string VersionInfo::ProductVersionText() const {
  FixedFileInfo f;
  if (!GetFixedInfo(f)) return {};
  return Format(u"%u,%u,%u,%u", f.product_version_ms >> 16, f.product_version_ms & 0xFFFF,
                f.product_version_ls >> 16, f.product_version_ls & 0xFFFF);
}

}  // namespace yz::upd
