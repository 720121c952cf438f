// Peer bytes as the stored text of an enciphered or Base64 field (and of a
// Base64 start-line item) into the getters of both pack editions, with and
// without a pack key, at the buffer lengths callers pass.  Checks: no getter
// writes beyond the buffer it was given, the decipher getters leave a
// terminated text, the Base64 getters report a length within the capacity,
// both editions give the same bytes, and what the setters store reads back.
//
// Input: byte 0 selects the key (bit 0: the pack has one) and byte 1..8 are
// the key bytes; the rest is the field's stored text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yz/pack/package.h>

namespace {

constexpr std::size_t kHeader = 9;
constexpr std::size_t kMaxInput = 12 * 1024;

void Require(bool ok) {
  if (!ok) std::abort();
}

struct Read {
  std::vector<std::string> decrypted;
  std::vector<std::string> decoded;
};

// Lengths the callers pass: odd ones keep the bytes enciphered, whole blocks
// are deciphered; 136 holds the longest stored block.
constexpr int kDecryptLengths[] = {1, 8, 16, 41, 136, 600};
constexpr int kBase64Capacities[] = {0, 1, 16, 300, 6200};

template <class Package>
Read ReadStored(const std::string& key, const std::string& stored) {
  Package p;
  p.SetKey(key.data(), static_cast<int>(key.size()));
  // The stored text as the record holds it, and as a start-line value.
  p.GetData()->m_FieldLine.SetText("F|");
  p.GetData()->m_RecordLines.Current().SetText(stored.data(), static_cast<int>(stored.size()));
  const std::string item = "B=" + stored;
  p.GetData()->m_StartLine.SetText(item.data(), static_cast<int>(item.size()));

  Read out;
  for (int length : kDecryptLengths) {
    // Buffers of exactly the length given, so the sanitizer sees any
    // write past it.
    std::vector<char> at(static_cast<std::size_t>(length), '\x55');
    p.GetFieldDecryptAt(0, at.data(), length);
    Require(at.back() == '\0');
    out.decrypted.emplace_back(at.data(), at.size());
  }
  // Each call builds its cipher state (the key schedule is most of a run),
  // so the getter by name is checked at one length.
  std::vector<char> byName(136, '\x55');
  p.GetFieldDecrypt("f", byName.data(), static_cast<int>(byName.size()));
  Require(std::string(byName.data(), byName.size()) == out.decrypted[4]);
  for (int capacity : kBase64Capacities) {
    std::vector<char> field(static_cast<std::size_t>(capacity));
    int length = capacity;
    p.GetFieldBase64At(0, field.data(), length);
    Require(length >= 0 && length <= capacity);
    out.decoded.emplace_back(field.data(), static_cast<std::size_t>(length));
    std::vector<char> head(static_cast<std::size_t>(capacity));
    int headLength = capacity;
    p.GetHeadBase64("b", head.data(), headLength);
    Require(headLength >= 0 && headLength <= capacity);
    out.decoded.emplace_back(head.data(), static_cast<std::size_t>(headLength));
  }
  return out;
}

// The setters' forms read back: the text enciphered (cut to 127 bytes, up
// to its NUL) and the bytes as Base64.
template <class Package>
void RoundTrip(const std::string& key, const std::string& bytes) {
  Package p;
  p.SetKey(key.data(), static_cast<int>(key.size()));
  p.NewRecord();
  const std::string text(bytes.c_str(), std::min<std::size_t>(std::strlen(bytes.c_str()), 127));
  Require(p.AppendFieldEncrypt(bytes.c_str()) == 0);
  char plain[136];
  p.GetFieldDecryptAt(0, plain, sizeof(plain));
  Require(text == plain);

  const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), 6000));
  Require(p.AppendFieldBase64(bytes.data(), length) == 0);
  std::vector<char> back(static_cast<std::size_t>(length) + 1);
  int got = static_cast<int>(back.size());
  p.GetFieldBase64At(1, back.data(), got);
  Require(got == length && std::memcmp(back.data(), bytes.data(), static_cast<std::size_t>(length)) == 0);

  // A start-line item must fit the 4138-byte item buffer: 3000 bytes are
  // 4000 characters.
  const int headLength = std::min(length, 3000);
  Require(p.SetHeadBase64("Blob", bytes.data(), headLength) == 0);
  got = static_cast<int>(back.size());
  p.GetHeadBase64("Blob", back.data(), got);
  Require(got == headLength && std::memcmp(back.data(), bytes.data(), static_cast<std::size_t>(headLength)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader || size > kMaxInput) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string key = (data[0] & 1) ? std::string(bytes + 1, kHeader - 1) : std::string();
  const std::string stored(bytes + kHeader, size - kHeader);

  const Read hub = ReadStored<yz::pack::hub::CPackage>(key, stored);
  const Read gw = ReadStored<yz::pack::gw::CPackage>(key, stored);
  Require(hub.decrypted == gw.decrypted && hub.decoded == gw.decoded);

  RoundTrip<yz::pack::hub::CPackage>(key, stored);
  RoundTrip<yz::pack::gw::CPackage>(key, stored);
  return 0;
}
