// The hub's field-name line: CFieldLineEx and its name index.  Compiled into
// yzpack_hub only; the plug-ins' edition has no such class.
#include "../edition.h"

#include <cstdlib>
#include <cstring>

#include "../text_util.h"

namespace yz::pack::hub {

using detail::kEscape;
using detail::LowerAscii;


namespace {
constexpr unsigned kFnvBasis = 2166136261u;
constexpr unsigned kFnvPrime = 16777619u;
constexpr int kIndexInitial = 8;
constexpr int kIndexKeep = 256;
// Positions that get lookup hints.
constexpr int kHintLimit = 4096;

// Whether the NUL-terminated name lower-cased equals lowered (length bytes);
// name is read no further than its NUL or the first difference.
inline bool SameLoweredText(const char* name, const char* lowered, int length) {
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0 || LowerAscii(c) != static_cast<unsigned char>(lowered[i])) return false;
  }
  return name[length] == '\0';
}

// Lower-cases name into out (32 bytes) and hashes it; false when too long.
inline bool HashName(const char* name, int length, char* out, unsigned* hash) {
  if (length > kMaxIndexedName) return false;
  unsigned h = kFnvBasis;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = LowerAscii(static_cast<unsigned char>(name[i]));
    out[i] = static_cast<char>(c);
    h = (h ^ c) * kFnvPrime;
  }
  *hash = h;
  return true;
}
}  // namespace

CFieldLineEx::~CFieldLineEx() {
  std::free(m_pSlots);
  std::free(m_pHints);
}

void CFieldLineEx::IndexClear() {
  m_pNextHint = nullptr;
  if (m_nSlots > kIndexKeep) {
    std::free(m_pSlots);
    m_pSlots = nullptr;
    m_nSlots = 0;
  } else {
    for (int i = 0; i < m_nSlots; ++i) m_pSlots[i].position = -1;
  }
  m_nNames = 0;
}

void CFieldLineEx::KeepText(Slot& s, const char* name, int length) {
  // A name with a NUL in it (a field line may carry one) would let the exact
  // compare read past the end of a shorter name: such a slot is compared
  // lower-cased only.
  s.exact = std::memchr(name, 0, static_cast<size_t>(length)) == nullptr;
  if (s.exact) {
    std::memcpy(s.text, name, static_cast<size_t>(length));
    s.text[length] = '\0';
  }
}

void CFieldLineEx::IndexPut(const char* name, int length, int position) {
  char lower[kMaxIndexedName];
  unsigned hash = 0;
  if (!HashName(name, length, lower, &hash)) return;
  // Open addressing, linear probing, kept at most half full.
  if (!m_pSlots || (m_nNames + 1) * 2 > m_nSlots) {
    const int slots = m_nSlots ? m_nSlots * 2 : kIndexInitial;
    Slot* grown = static_cast<Slot*>(std::malloc(sizeof(Slot) * static_cast<size_t>(slots)));
    if (!grown) throw CPackException("CLineBase::Alloc() Out of memory!");
    for (int i = 0; i < slots; ++i) grown[i].position = -1;
    for (int i = 0; i < m_nSlots; ++i) {
      if (m_pSlots[i].position < 0) continue;
      int j = static_cast<int>(m_pSlots[i].hash & static_cast<unsigned>(slots - 1));
      while (grown[j].position >= 0) j = (j + 1) & (slots - 1);
      grown[j] = m_pSlots[i];
      grown[j].next = nullptr;  // it named a slot of the old table
    }
    std::free(m_pSlots);
    m_pSlots = grown;
    m_nSlots = slots;
    m_pNextHint = nullptr;
  }
  const int mask = m_nSlots - 1;
  int j = static_cast<int>(hash & static_cast<unsigned>(mask));
  while (m_pSlots[j].position >= 0) {
    Slot& s = m_pSlots[j];
    if (s.hash == hash && s.length == length && std::memcmp(s.name, lower, static_cast<size_t>(length)) == 0) {
      s.position = position;  // a later equal name wins
      KeepText(s, name, length);
      return;
    }
    j = (j + 1) & mask;
  }
  Slot& s = m_pSlots[j];
  s.hash = hash;
  s.next = nullptr;
  s.position = position;
  s.length = length;
  std::memcpy(s.name, lower, static_cast<size_t>(length));
  KeepText(s, name, length);
  ++m_nNames;
}

int CFieldLineEx::IndexGet(const char* name) const {
  if (!m_nNames) return -1;
  // Find has tried the hint as written; the same slot may still hold the
  // name in another case.
  const Slot* s = m_pNextHint;
  if (s && s->position >= 0 && SameLoweredText(name, s->name, s->length)) {
    m_pNextHint = s->next;
    return s->position;
  }
  return IndexHash(name, static_cast<int>(std::strlen(name)));
}

int CFieldLineEx::IndexHash(const char* name, int length) const {
  char lower[kMaxIndexedName];
  unsigned hash = 0;
  if (!HashName(name, length, lower, &hash)) return -1;
  const int mask = m_nSlots - 1;
  for (int j = static_cast<int>(hash & static_cast<unsigned>(mask));; j = (j + 1) & mask) {
    const Slot& s = m_pSlots[j];
    if (s.position < 0) return -1;
    if (s.hash == hash && s.length == length && std::memcmp(s.name, lower, static_cast<size_t>(length)) == 0) {
      Hint(s.position, j);
      return s.position;
    }
  }
}

CFieldLineEx::Slot* CFieldLineEx::Hinted(int position) const {
  if (position < 0 || position >= m_nHints) return nullptr;
  const int j = m_pHints[position];
  return j >= 0 && j < m_nSlots ? &m_pSlots[j] : nullptr;
}

void CFieldLineEx::Hint(int position, int slot) const {
  // The next lookup tries the slot of the following position (of position
  // 0 after the last).
  const int last = m_nCount - 1;
  const int following = position < last ? position + 1 : 0;
  if (position >= m_nHints) {
    // Hints are an aid only: without room for them lookups hash as before.
    int want = m_nHints ? m_nHints * 2 : 16;
    while (want <= position) want *= 2;
    int* p = position < kHintLimit
                 ? static_cast<int*>(std::realloc(m_pHints, sizeof(int) * static_cast<size_t>(want)))
                 : nullptr;
    if (!p) {
      m_pNextHint = Hinted(following);
      return;
    }
    for (int i = m_nHints; i < want; ++i) p[i] = -1;
    m_pHints = p;
    m_nHints = want;
  }
  m_pHints[position] = slot;
  // Link the slot between its neighbours' hints, so that reading in order
  // walks from slot to slot.
  Slot& s = m_pSlots[slot];
  if (Slot* before = Hinted(position > 0 ? position - 1 : last)) before->next = &s;
  s.next = Hinted(following);
  m_pNextHint = s.next;
}

void CFieldLineEx::_MakeIndex() {
  IndexClear();
  char name[kMaxIndexedName];
  int length = 0;
  int position = 0;
  for (int i = 0; i < m_nLength; ++i) {
    const char c = m_pBuf[i];
    if (c == kEscape) {
      ++i;  // neither the escape nor the byte it guards is part of the name
      continue;
    }
    if (c == '|') {
      IndexPut(name, length, position++);
      length = 0;
      continue;
    }
    if (length == kMaxIndexedName) {
      throw CPackException("CFieldLineEx::_MakeIndex() Index out of bounds!");
    }
    name[length++] = c;
  }
}

void CFieldLineEx::Clear() {
  CFieldLine::Clear();
  IndexClear();
}

int CFieldLineEx::SetText(const char* text, int length) {
  const int result = CFieldLine::SetText(text, length);
  if (result == 0) _MakeIndex();
  return result;
}

int CFieldLineEx::GetCount() const { return m_nNames; }

int CFieldLineEx::Add(const char* name) {
  const int length = name ? static_cast<int>(std::strlen(name)) : 0;
  if (length > kMaxIndexedName) return -1;
  if (AppendItem(name, '|') != 0) return -1;
  IndexPut(name ? name : "", length, m_nCount - 1);
  return m_nCount - 1;
}

int CFieldLineEx::FindOrAdd(const char* name) {
  const int position = Find(name);
  return position >= 0 ? position : Add(name);
}

}  // namespace yz::pack::hub
