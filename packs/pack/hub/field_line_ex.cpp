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
  std::free(m_pIndexedText);
}

void CFieldLineEx::IndexClear() {
  m_nIndexedLength = -1;
  m_bStale = false;
  m_nReplay = -1;
  m_pNextHint = nullptr;
  if (m_nSlots > kIndexKeep) {
    std::free(m_pSlots);
    m_pSlots = nullptr;
    m_nSlots = 0;
  } else {
    // Emptied slots keep their name, hash and link: a name put again at the
    // position whose hint names the slot takes them over (see KeyOf).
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

void CFieldLineEx::GrowSlots() {
  if (m_pSlots && (m_nNames + 1) * 2 <= m_nSlots) return;
  // Open addressing, linear probing, kept at most half full.
  const int slots = m_nSlots ? m_nSlots * 2 : kIndexInitial;
  Slot* grown = static_cast<Slot*>(std::malloc(sizeof(Slot) * static_cast<size_t>(slots)));
  if (!grown) throw CPackException("CLineBase::Alloc() Out of memory!");
  // Every slot is set whole: the hints may name any of them (see KeyOf).
  for (int i = 0; i < slots; ++i) {
    Slot& e = grown[i];
    e.hash = 0;
    e.position = -1;
    e.length = 0;
    e.exact = false;
    e.next = nullptr;
  }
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

bool CFieldLineEx::KeyOf(const char* name, int length, int position, Key& key) const {
  if (length > kMaxIndexedName) return false;
  // A pack is mostly built or loaded with the names it had before, in the
  // same order: the slot the hint of this position names still holds the
  // name as it was last put, with its hash and lower-cased form.
  key.slot = -1;
  const int j = position >= 0 && position < m_nHints ? m_pHints[position] : -1;
  if (j >= 0 && j < m_nSlots) {
    const Slot& s = m_pSlots[j];
    if (s.exact && s.length == length && std::memcmp(s.text, name, static_cast<size_t>(length)) == 0) {
      key.hash = s.hash;
      std::memcpy(key.lower, s.name, static_cast<size_t>(length));
      key.slot = j;
      return true;
    }
  }
  return HashName(name, length, key.lower, &key.hash);
}

int CFieldLineEx::Probe(const Key& key, int length) const {
  const int mask = m_nSlots - 1;
  int j = static_cast<int>(key.hash & static_cast<unsigned>(mask));
  for (;; j = (j + 1) & mask) {
    const Slot& s = m_pSlots[j];
    if (s.position < 0) return j;
    if (s.hash == key.hash && s.length == length &&
        std::memcmp(s.name, key.lower, static_cast<size_t>(length)) == 0)
      return j;
  }
}

void CFieldLineEx::Fill(int j, const Key& key, const char* name, int length, int position) {
  Slot& s = m_pSlots[j];
  const bool known = s.position < 0 && j == key.slot;
  if (s.position < 0) ++m_nNames;
  s.position = position;  // a later equal name wins
  if (known) return;      // the slot held exactly this text: the rest is in place
  s.hash = key.hash;
  s.length = length;
  std::memcpy(s.name, key.lower, static_cast<size_t>(length));
  KeepText(s, name, length);
}

void CFieldLineEx::IndexPut(const char* name, int length, int position) {
  if (length > kMaxIndexedName) return;
  GrowSlots();
  Key key;
  if (!KeyOf(name, length, position, key)) return;
  Fill(Probe(key, length), key, name, length, position);
}

int CFieldLineEx::IndexGet(const char* name, int length) const {
  Settle();
  if (!m_nNames) return -1;
  // Find has tried the hint as written; the same slot may still hold the
  // name in another case.
  const Slot* s = m_pNextHint;
  if (s && s->position >= 0 && SameLoweredText(name, s->name, s->length)) {
    m_pNextHint = s->next;
    return s->position;
  }
  return IndexHash(name, length);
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
  if (AllKnown()) {
    // The walk of SetText knows every terminator: items without an escape
    // are indexed where they stand.
    for (int position = 0; position < m_nCount; ++position) {
      int raw = 0;
      const int start = ItemAt(position, &raw);
      const char* item = m_pBuf + start;
      int length = raw;
      if (!PlainRange(start, start + raw)) {
        // Neither an escape nor the byte it guards is part of the name.
        length = 0;
        for (int i = 0; i < raw; ++i) {
          if (item[i] == kEscape) {
            ++i;
            continue;
          }
          if (length == kMaxIndexedName)
            throw CPackException("CFieldLineEx::_MakeIndex() Index out of bounds!");
          name[length++] = item[i];
        }
        item = name;
      } else if (length > kMaxIndexedName) {
        throw CPackException("CFieldLineEx::_MakeIndex() Index out of bounds!");
      }
      IndexPut(item, length, position);
    }
  } else {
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
  // Fields are read in order from the first: its slot is the first hint.
  m_pNextHint = m_nNames ? Hinted(0) : nullptr;
}

void CFieldLineEx::Clear() {
  CFieldLine::Clear();
  // A sender mostly fills its next pack with the names of the last one, in
  // the same order: their index is kept and FindOrAdd replays it name by
  // name (the line is empty, so no lookup may use it as it stands).
  if (!m_bStale && m_nNames > 0 && m_nSlots <= kIndexKeep && m_nHints > 0) {
    m_nIndexedLength = -1;
    m_pNextHint = nullptr;
    m_nReplay = 0;
    return;
  }
  IndexClear();
}

bool CFieldLineEx::Replay(const char* name) {
  // The kept index maps each of its names to its latest position, so a slot
  // at the next position holding exactly this text is a name no earlier
  // position of the line has.
  const int position = m_nCount;
  if (!name || position != m_nReplay || position >= m_nHints) return false;
  const int j = m_pHints[position];
  if (j < 0 || j >= m_nSlots) return false;
  const Slot& s = m_pSlots[j];
  if (s.position != position || !s.exact || std::strcmp(name, s.text) != 0) return false;
  if (CLineBase::AppendItem(name, s.length, '|') != 0) return false;
  if (++m_nReplay == m_nNames) {
    // Every name is back: the index is the line's own again.
    m_nReplay = -1;
    m_pNextHint = Hinted(0);
  }
  return true;
}

void CFieldLineEx::EndReplay() {
  // The names put so far are indexed anew; each was indexed before, so none
  // is too long.
  m_nReplay = -1;
  _MakeIndex();
}

int CFieldLineEx::SetText(const char* text, int length) {
  const int result = CFieldLine::SetText(text, length);
  if (result != 0) return result;
  // A pack mostly loads the field line it had (the next answer of the same
  // kind, the next piece of an answer): the index built from an equal line
  // is kept.  Any change of the index in between forgets that line, and so
  // does the Clear of a SetText that cannot keep the line's buffer.
  if (m_nIndexedLength == m_nLength &&
      (m_nLength == 0 || std::memcmp(m_pBuf, m_pIndexedText, static_cast<size_t>(m_nLength)) == 0)) {
    m_bStale = false;
    m_pNextHint = m_nNames ? Hinted(0) : nullptr;
    return 0;
  }
  // Otherwise the index waits for the first lookup.  Only a name too long to
  // index must be known now (it throws here): with every item known and
  // none longer than a name may be, escapes included, none can be.
  bool fits = AllKnown();
  for (int position = 0; fits && position < m_nCount; ++position) {
    int raw = 0;
    ItemAt(position, &raw);
    fits = raw <= kMaxIndexedName;
  }
  if (!fits) {
    m_bStale = false;
    Build();
    return 0;
  }
  IndexClear();
  m_bStale = true;
  return 0;
}

void CFieldLineEx::Build() {
  m_bStale = false;
  _MakeIndex();
  // The line the index now stands for; without room for it the index is
  // simply built again next time.
  if (m_nLength > m_nIndexedCapacity) {
    char* p = static_cast<char*>(std::realloc(m_pIndexedText, static_cast<size_t>(m_nLength)));
    if (!p) return;
    m_pIndexedText = p;
    m_nIndexedCapacity = m_nLength;
  }
  if (m_nLength) std::memcpy(m_pIndexedText, m_pBuf, static_cast<size_t>(m_nLength));
  m_nIndexedLength = m_nLength;
}

int CFieldLineEx::GetCount() const {
  Settle();
  return m_nNames;
}

int CFieldLineEx::Add(const char* name) {
  Settle();
  const int length = name ? static_cast<int>(std::strlen(name)) : 0;
  if (length > kMaxIndexedName) return -1;
  m_nIndexedLength = -1;
  if (AppendItem(name, '|') != 0) return -1;
  IndexPut(name ? name : "", length, m_nCount - 1);
  return m_nCount - 1;
}

int CFieldLineEx::FindOrAdd(const char* name) {
  if (m_nReplay >= 0 && Replay(name)) return m_nCount - 1;
  if (!name) return Add(name);
  Settle();
  // The hint first, as Find has it; then one probe both finds the name and
  // gives the slot a new name goes into.
  if (const Slot* s = m_pNextHint;
      s && s->position >= 0 &&
      ((s->exact && std::strcmp(name, s->text) == 0) || SameLoweredText(name, s->name, s->length))) {
    m_pNextHint = s->next;
    return s->position;
  }
  const int length = static_cast<int>(std::strlen(name));
  Key key;
  if (!KeyOf(name, length, m_nCount, key)) return -1;  // cannot be indexed, so not there either
  int j = -1;
  if (m_nNames) {
    j = Probe(key, length);
    if (m_pSlots[j].position >= 0) {
      Hint(m_pSlots[j].position, j);
      return m_pSlots[j].position;
    }
  }
  m_nIndexedLength = -1;
  if (AppendItem(name, length, '|') != 0) return -1;
  const int position = m_nCount - 1;
  if (!m_pSlots || (m_nNames + 1) * 2 > m_nSlots) {
    GrowSlots();
    key.slot = j = -1;  // slot numbers of the old table
  }
  if (j < 0) j = Probe(key, length);
  Fill(j, key, name, length, position);
  // The hints follow the names as they are added, so that the next pack
  // built or read with these names finds them without hashing.
  Hint(position, j);
  return position;
}

}  // namespace yz::pack::hub
