// CCrypt: the srl.yz decipherer.
#include <cstdlib>
#include <cstring>

#include <YZTradePub.h>

#include "yz/outside/srl_format.h"

namespace srl = yz::outside::srl;

CCrypt::CCrypt() : m_Key{}, m_nKeyLength(0) {
  const char* setting = std::getenv(srl::kKeyVariable);
  // An empty or over-long YZ_SRL_KEY falls back to the built-in key, so the object always holds a
  // key.
  if (!setting || SetKey(setting, static_cast<int>(std::strlen(setting))) != 0)
    SetKey(srl::kDefaultKey, static_cast<int>(sizeof(srl::kDefaultKey) - 1));
}

CCrypt::~CCrypt() { std::memset(m_Key, 0, sizeof(m_Key)); }

int CCrypt::SetKey(const char* key, int length) {
  if (!key || length <= 0 || length > kMaxKey) return -1;
  // Zeroing first leaves no bytes of a longer earlier key behind.
  std::memset(m_Key, 0, sizeof(m_Key));
  std::memcpy(m_Key, key, static_cast<size_t>(length));
  m_nKeyLength = length;
  return 0;
}

int CCrypt::Decrypt(const char* in, int inLength, char* out, int capacity) {
  // Every check and the CRC happen in Decode.
  return srl::Decode(reinterpret_cast<const unsigned char*>(in), inLength, m_Key, m_nKeyLength, out, capacity);
}
