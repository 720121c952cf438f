// _tagConnectInfo: the connect-information block the trade manager passes
// in, 1888 bytes, kept as its bytes and read by offset (little-endian).
// Bytes not named here are copied with the block and not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <yz/platform/bytes.h>

#include "yz/comm/proxy_sock.h"

namespace yz::comm {

// Holds only a raw byte array, so the copied block keeps exactly its 1888 bytes with no padding,
// and every accessor reads by offset with no alignment needs.
struct _tagConnectInfo {
  static constexpr std::size_t kSize = 1888;
  static constexpr std::size_t kQueryValueOffset = 0;
  static constexpr std::size_t kParallelOffset = 4;
  static constexpr std::size_t kUdpOffset = 8;
  static constexpr std::size_t kProxyOffset = 12;      // TCP legs
  // Starts right where the TCP entry ends: 603 - 12 = 591 bytes per ProxyEntry, which the
  // static_assert below checks.
  static constexpr std::size_t kUdpProxyOffset = 603;  // UDP dispatcher queries
  static constexpr std::size_t kFlagAOffset = 1194;
  static constexpr std::size_t kFlagBOffset = 1195;
  static constexpr std::size_t kPort2Offset = 1196;
  static constexpr std::size_t kTimeOutOffset = 1200;
  static constexpr std::size_t kUdpThreshold1Offset = 1208;
  static constexpr std::size_t kUdpThreshold2Offset = 1212;
  // The account field spans 1216 to 1279 and the own code 1280 to 1299, so each field ends where
  // the next begins.
  static constexpr std::size_t kAccountOffset = 1216, kAccountSize = 64;
  static constexpr std::size_t kOwnCodeOffset = 1280, kOwnCodeSize = 20;
  static constexpr std::size_t kCommModeOffset = 1300;
  static constexpr std::size_t kPluginFolderOffset = 1304, kPluginFolderSize = 512;
  // The plug-in file spans 1816 to 1879, then AccAtt (1880) and AccountType (1884 to 1887) end
  // exactly at kSize.
  static constexpr std::size_t kPluginFileOffset = 1816, kPluginFileSize = 64;
  static constexpr std::size_t kAccAttOffset = 1880;
  static constexpr std::size_t kAccountTypeOffset = 1884;

  uint8_t bytes[kSize];

  void Clear() { std::memset(bytes, 0, sizeof bytes); }

  int32_t QueryValue() const { return Int(kQueryValueOffset); }
  bool Parallel() const { return Int(kParallelOffset) != 0; }
  bool Udp() const { return Int(kUdpOffset) != 0; }
  // The proxy entries, copied out by offset.
  ProxyEntry Proxy() const { return Entry(kProxyOffset); }
  ProxyEntry UdpProxy() const { return Entry(kUdpProxyOffset); }
  uint8_t FlagA() const { return bytes[kFlagAOffset]; }
  uint8_t FlagB() const { return bytes[kFlagBOffset]; }
  // Read unsigned, unlike the Int fields, so a high bit gives a large port rather than a negative
  // one.
  uint32_t Port2() const { return plat::load_le32(bytes + kPort2Offset); }
  int32_t TimeOut() const { return Int(kTimeOutOffset); }
  int32_t UdpThreshold1() const { return Int(kUdpThreshold1Offset); }
  int32_t UdpThreshold2() const { return Int(kUdpThreshold2Offset); }
  // Texts end at their NUL or at the end of their field.
  std::string Account() const { return Text(kAccountOffset, kAccountSize); }
  std::string OwnCode() const { return Text(kOwnCodeOffset, kOwnCodeSize); }
  int32_t CommMode() const { return Int(kCommModeOffset); }
  std::string PluginFolder() const { return Text(kPluginFolderOffset, kPluginFolderSize); }
  std::string PluginFile() const { return Text(kPluginFileOffset, kPluginFileSize); }
  int32_t AccAtt() const { return Int(kAccAttOffset); }
  int32_t AccountType() const { return Int(kAccountTypeOffset); }
  // Modes 2, 3 and 4 are served by a gateway plug-in.
  bool PluginMode() const { return CommMode() >= 2 && CommMode() <= 4; }

 private:
  // Loads the four bytes little-endian and reinterprets them as signed, so FF FF FF FF reads as -1
  // and 01 00 00 00 as 1.
  int32_t Int(std::size_t off) const { return static_cast<int32_t>(plat::load_le32(bytes + off)); }
  ProxyEntry Entry(std::size_t off) const {
    ProxyEntry e;
    // Copies the entry's whole fixed size out of the block; no field of it is checked here.
    std::memcpy(e.bytes, bytes + off, sizeof e.bytes);
    return e;
  }
  std::string Text(std::size_t off, std::size_t size) const {
    // Searches only within the field, so a text never runs past its field.
    const void* nul = std::memchr(bytes + off, 0, size);
    // Without a NUL the whole field counts: an account with 64 non-NUL bytes gives a 64-character
    // string, while "ab" then NUL gives 2 characters.
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (bytes + off)) : size;
    return std::string(reinterpret_cast<const char*>(bytes + off), n);
  }
};
// Fails the build if anything adds bytes beyond the array.
static_assert(sizeof(_tagConnectInfo) == 1888, "_tagConnectInfo is 1888 bytes packed");
static_assert(_tagConnectInfo::kUdpProxyOffset == _tagConnectInfo::kProxyOffset + ProxyEntry::kSize,
              "the two proxy entries are back to back");

}  // namespace yz::comm
