// _tagServerItem: one entry of the trade manager's server table, 258 bytes,
// kept as its bytes and read by offset (little-endian integers).  Whole
// entries are copied; the library never changes an entry of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <yz/platform/bytes.h>

namespace yz::comm {

struct _tagServerItem {
  static constexpr std::size_t kSize = 258;
  static constexpr std::size_t kNameOffset = 0, kNameSize = 64;
  static constexpr std::size_t kAddressOffset = 64, kAddressSize = 64;
  static constexpr std::size_t kPortOffset = 128;
  static constexpr std::size_t kPort2Offset = 130;
  static constexpr std::size_t kKindOffset = 244;
  static constexpr std::size_t kStateOffset = 246;
  static constexpr std::size_t kConnTypeOffset = 254;

  // Kinds at kKindOffset.
  static constexpr uint8_t kKindDispatcher = 0, kKindTrade = 1, kKindGateway = 2, kKindUpdate = 3;

  uint8_t bytes[kSize];

  void Clear() { std::memset(bytes, 0, sizeof bytes); }

  // Texts end at their NUL or at the end of their field.
  std::string Name() const { return Text(kNameOffset, kNameSize); }
  std::string Address() const { return Text(kAddressOffset, kAddressSize); }
  bool HasAddress() const { return bytes[kAddressOffset] != 0; }
  uint16_t Port() const { return plat::load_le16(bytes + kPortOffset); }
  uint16_t Port2() const { return plat::load_le16(bytes + kPort2Offset); }
  uint8_t Kind() const { return bytes[kKindOffset]; }
  int32_t State() const { return static_cast<int32_t>(plat::load_le32(bytes + kStateOffset)); }
  int32_t ConnType() const { return static_cast<int32_t>(plat::load_le32(bytes + kConnTypeOffset)); }

  // Setters cut a text to its field, leaving room for the NUL.
  void SetName(const std::string& text) { SetText(kNameOffset, kNameSize, text); }
  void SetAddress(const std::string& text) { SetText(kAddressOffset, kAddressSize, text); }
  void SetPort(uint16_t v) { plat::store_le16(bytes + kPortOffset, v); }
  void SetPort2(uint16_t v) { plat::store_le16(bytes + kPort2Offset, v); }
  void SetKind(uint8_t v) { bytes[kKindOffset] = v; }
  void SetState(int32_t v) { plat::store_le32(bytes + kStateOffset, static_cast<uint32_t>(v)); }

 private:
  std::string Text(std::size_t off, std::size_t size) const {
    const void* nul = std::memchr(bytes + off, 0, size);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (bytes + off)) : size;
    return std::string(reinterpret_cast<const char*>(bytes + off), n);
  }
  void SetText(std::size_t off, std::size_t size, const std::string& text) {
    std::memset(bytes + off, 0, size);
    std::memcpy(bytes + off, text.data(), text.size() < size ? text.size() : size - 1);
  }
};
static_assert(sizeof(_tagServerItem) == 258, "_tagServerItem is 258 bytes packed");

}  // namespace yz::comm
