// The enciphered field form of passwords (TradePwd, ProxyPwd): the text,
// zero-padded, enciphered with Blowfish under the pack key when the pack has
// one, written as Base64 and stored escaped.  Nothing here logs: the texts are
// passwords, and every scratch buffer that held one is wiped before it goes;
// the record lines that take an enciphered text are marked to wipe theirs.
#include "edition.h"

#include <algorithm>
#include <cstring>

#include <yz/base/base64.h>
#include <yz/base/blowfish.h>

namespace yz::pack::YZ_PACK_EDITION_NS {

namespace {

// Longest text enciphered; longer texts are cut.
constexpr int kMaxPlain = 127;
// The zero-padded block of the longest text: 128 + 8.
constexpr int kBlockBuffer = 136;
// Base64, escaped value and decoded bytes all use buffers of this size.
constexpr int kCipherBuffer = 512;

static_assert(Base64EncodedLength(kBlockBuffer) < kCipherBuffer, "Base64 of a block fits");

// Wipes a scratch buffer when the scope ends, however it is left.
template <size_t N>
struct Scratch {
  char bytes[N] = {};
  ~Scratch() { SecureWipe(bytes, N); }
};

// Bytes of the pack key up to its first NUL (0: no key).
int KeyLength(const char (&key)[9]) {
  const void* nul = std::memchr(key, 0, sizeof(key));
  return nul ? static_cast<int>(static_cast<const char*>(nul) - key) : static_cast<int>(sizeof(key));
}

// The stored (escaped) form of text into out; its length.
int Encipher(const char (&key)[9], const char* text, char (&out)[kCipherBuffer]) {
  Scratch<kBlockBuffer> block;
  int length = 0;
  if (text) {
    while (length < kMaxPlain && text[length] != '\0') ++length;
    std::memcpy(block.bytes, text, static_cast<size_t>(length));
  }
  // Zero padding to the next multiple of 8, plus 8 more zero bytes.
  const int n = ((length + 7) & ~7) + 8;
  if (const int keyLength = KeyLength(key); keyLength > 0) {
    CBlowfish(key, static_cast<size_t>(keyLength)).Encrypt(block.bytes, static_cast<size_t>(n));
  }
  Scratch<kCipherBuffer> base64;
  Base64Encode(block.bytes, n, base64.bytes);
  return EscapeText(base64.bytes, out, kCipherBuffer);
}

// Reads the value at position of the current record back into buffer.
void Decipher(const char (&key)[9], const CRecordLine& record, int position, char* buffer, int length) {
  if (!buffer || length <= 0) return;
  std::memset(buffer, 0, static_cast<size_t>(length));
  if (position < 0) return;
  Scratch<kCipherBuffer> value;
  record.GetItem(position, value.bytes, kCipherBuffer);
  const int textLength = static_cast<int>(std::strlen(value.bytes));
  if (textLength == 0) return;
  // 511 characters decode to at most 384 bytes.
  Scratch<kCipherBuffer> decoded;
  const int got = Base64Decode(value.bytes, textLength, decoded.bytes);
  const int kept = std::min(length, kCipherBuffer);
  std::memcpy(buffer, decoded.bytes, static_cast<size_t>(kept));
  // Only whole blocks can be deciphered; any other length keeps the bytes as
  // decoded, which is what the plug-ins' odd sizes rely on.  The zeros past
  // the stored blocks stay zeros.
  const int keyLength = KeyLength(key);
  if (keyLength > 0 && length % 8 == 0) {
    const int blocks = std::min(kept, (got + 7) & ~7);
    CBlowfish(key, static_cast<size_t>(keyLength)).Decrypt(buffer, static_cast<size_t>(blocks));
  }
  // Always a terminated text within the caller's size.  A caller that passes
  // at least the stored block length loses nothing: a block ends with 8 zero
  // bytes.
  buffer[length - 1] = '\0';
}

}  // namespace

void CPackage::SetFieldEncrypt(const char* name, const char* text) {
  Scratch<kCipherBuffer> stored;
  Encipher(m_szKey, text, stored.bytes);
  m_pData->m_RecordLines.Current().MarkSecret();
  SetFieldValue(name, stored.bytes);
}

int CPackage::SetFieldEncryptAt(int position, const char* text) {
  Scratch<kCipherBuffer> stored;
  Encipher(m_szKey, text, stored.bytes);
  m_pData->m_RecordLines.Current().MarkSecret();
  return SetFieldValueAt(position, stored.bytes);
}

int CPackage::AppendFieldEncrypt(const char* text) {
  Scratch<kCipherBuffer> stored;
  Encipher(m_szKey, text, stored.bytes);
  m_pData->m_RecordLines.Current().MarkSecret();
  return AppendFieldValue(stored.bytes) == 0 ? 0 : -1;
}

char* CPackage::GetFieldDecrypt(const char* name, char* buffer, int length) {
  Decipher(m_szKey, m_pData->m_RecordLines.Current(), GetFieldIndex(name), buffer, length);
  return buffer;
}

char* CPackage::GetFieldDecryptAt(int position, char* buffer, int length) {
  Decipher(m_szKey, m_pData->m_RecordLines.Current(), position, buffer, length);
  return buffer;
}

}  // namespace yz::pack::YZ_PACK_EDITION_NS
