// Line classes of the pack text and the block array under the record table and
// the package buffer.
#include "edition.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text_util.h"
#include <yz/platform/bytes.h>

namespace yz::pack::YZ_PACK_EDITION_NS {

using detail::kEscape;
using detail::LowerAscii;

#if defined(__SSE2__)
namespace {
// Longest record copied and walked in blocks on loading.
constexpr int kBlockAssignLimit = 1024;

// One bit per byte of the 16-byte block v that equals c.
inline unsigned BlockMatches(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
}  // namespace
#endif

// ---------------------------------------------------------------------------
// EscapeText

int EscapeText(const char* text, char* out, int size) {
  if (!out || size <= 0) return 0;
  int n = 0;
  if (text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
      const unsigned char c = *p;
      if (detail::NeedsEscape(c)) {
        if (size - n >= 3) {
          out[n++] = kEscape;
          out[n++] = static_cast<char>(c);
        }
      } else if (size - n >= 2) {
        out[n++] = static_cast<char>(c);
      }
    }
  }
  out[n] = '\0';
  return n;
}

// ---------------------------------------------------------------------------
// CBlockArray

CBlockArray::~CBlockArray() { std::free(m_pData); }

int CBlockArray::Init(int count, int elemSize, int step) {
  std::free(m_pData);
  m_pData = nullptr;
  m_nAlloc = m_nCapacity = m_nCount = 0;
  m_bSorted = 0;
  m_nElemSize = elemSize > 0 ? elemSize : 1;
  m_nGrow = step > 0 ? step : 1;
  if (count > 0 && static_cast<long long>(count) * m_nElemSize <= INT_MAX) {
    m_pData = static_cast<char*>(std::calloc(static_cast<size_t>(count), m_nElemSize));
    if (m_pData) {
      m_nAlloc = count * m_nElemSize;
      m_nCapacity = count;
    }
  }
  return m_nCapacity;
}

bool CBlockArray::Reserve(int n) {
  if (static_cast<long long>(m_nCount) + n < m_nCapacity) return true;
  const long long want = static_cast<long long>(m_nCount) + (n > m_nGrow ? n : m_nGrow);
  const long long bytes = want * m_nElemSize;
  if (bytes > INT_MAX) return false;
  char* p = static_cast<char*>(std::realloc(m_pData, static_cast<size_t>(bytes)));
  if (!p) return false;
  std::memset(p + m_nAlloc, 0, static_cast<size_t>(bytes - m_nAlloc));
  m_pData = p;
  m_nAlloc = static_cast<int>(bytes);
  m_nCapacity = static_cast<int>(want);
  return true;
}

int CBlockArray::Append(const void* elements, int n) {
  return Insert(m_nCount, elements, n);
}

int CBlockArray::Insert(int index, const void* elements, int n) {
  if (n <= 0 || index < 0 || index > m_nCount || !Reserve(n)) return m_nCount;
  char* at = m_pData + static_cast<long>(index) * m_nElemSize;
  const size_t tail = static_cast<size_t>(m_nCount - index) * m_nElemSize;
  const size_t bytes = static_cast<size_t>(n) * m_nElemSize;
  if (tail) std::memmove(at + bytes, at, tail);
  if (elements)
    std::memcpy(at, elements, bytes);
  else
    std::memset(at, 0, bytes);
  m_nCount += n;
  m_bSorted = 0;
  return m_nCount;
}

int CBlockArray::Remove(int index, int n) {
  if (index < 0 || index >= m_nCount || n <= 0) return m_nCount;
  if (n > m_nCount - index) n = m_nCount - index;
  char* at = m_pData + static_cast<long>(index) * m_nElemSize;
  const size_t bytes = static_cast<size_t>(n) * m_nElemSize;
  const size_t tail = static_cast<size_t>(m_nCount - index - n) * m_nElemSize;
  if (tail) std::memmove(at, at + bytes, tail);
  m_nCount -= n;
  std::memset(m_pData + static_cast<long>(m_nCount) * m_nElemSize, 0, bytes);
  m_bSorted = 0;
  return m_nCount;
}

int CBlockArray::CopyOut(int index, void* out, int n) const {
  if (!out || index < 0 || index >= m_nCount || n <= 0) return 0;
  if (n > m_nCount - index) n = m_nCount - index;
  std::memcpy(out, At(index), static_cast<size_t>(n) * m_nElemSize);
  return n;
}

int CBlockArray::Set(int index, const void* element) {
  if (!element || index < 0 || index >= m_nCount) return -1;
  std::memcpy(At(index), element, static_cast<size_t>(m_nElemSize));
  m_bSorted = 0;
  return 0;
}

void CBlockArray::Clear() {
  if (m_nAlloc < kKeepLimit) {
    if (m_pData) std::memset(m_pData, 0, static_cast<size_t>(m_nCount) * m_nElemSize);
  } else {
    std::free(m_pData);
    m_pData = nullptr;
    m_nAlloc = 0;
    m_nCapacity = 0;
  }
  m_nCount = 0;
  m_bSorted = 0;
}

int CBlockArray::SortedSearch(const void* key, int (*cmp)(const void*, const void*)) {
  if (!key || !cmp || m_nCount == 0) return -1;
  if (!m_bSorted) {
    std::qsort(m_pData, static_cast<size_t>(m_nCount), static_cast<size_t>(m_nElemSize), cmp);
    m_bSorted = 1;
  }
  const void* hit = std::bsearch(key, m_pData, static_cast<size_t>(m_nCount),
                                 static_cast<size_t>(m_nElemSize), cmp);
  if (!hit) return -1;
  return static_cast<int>((static_cast<const char*>(hit) - m_pData) / m_nElemSize);
}

// ---------------------------------------------------------------------------
// CLineBase

namespace {
// A secret line's growth: a new block, the old one zeroed before it goes
// (realloc would free it as it stands).  Null, and the old block kept, when
// there is no memory.
char* MoveSecret(char* old, int used, size_t size) {
  char* p = static_cast<char*>(std::malloc(size));
  if (!p) return nullptr;
  if (old) {
    std::memcpy(p, old, static_cast<size_t>(used));
    yz::plat::SecureWipe(old, static_cast<size_t>(used));
    std::free(old);
  }
  return p;
}
}  // namespace

CLineBase::CLineBase() {
  m_pBuf = static_cast<char*>(std::calloc(kLineInitial, 1));
  if (m_pBuf) m_nCapacity = kLineInitial;
}

CLineBase::~CLineBase() {
  if (m_bSecret && m_pBuf) yz::plat::SecureWipe(m_pBuf, static_cast<size_t>(m_nCapacity));
  std::free(m_pBuf);
  std::free(m_pEnds);
}

bool CLineBase::GrowEnds() const {
  // Room for every item the line counts, so one walk grows it once.
  long long want = m_nEndsCapacity ? 2LL * m_nEndsCapacity : 16;
  if (want < m_nCount) want = m_nCount;
  if (want > INT_MAX / static_cast<long long>(sizeof(int))) return false;
  int* p = static_cast<int*>(std::realloc(m_pEnds, static_cast<size_t>(want) * sizeof(int)));
  if (!p) return false;
  m_pEnds = p;
  m_nEndsCapacity = static_cast<int>(want);
  return true;
}

int CLineBase::KnowItems(int position) const {
  if (position < m_nKnown) return 1;
  // The walk starts on a byte no escape takes (the line's start or the byte
  // after a terminator) and steps over every escaped byte, so each bare '|'
  // it meets is a terminator.  Words without a 0x01 are taken whole: each
  // '|' in them is a terminator.  The table is kept in locals while it is
  // extended: its stores could otherwise alias the members.
  const char* const buf = m_pBuf;
  const int length = m_nLength;
  int known = m_nKnown;
  int* ends = m_pEnds;
  int capacity = m_nEndsCapacity;
  bool failed = false;
  const auto know = [&](int at) {
    if (known == capacity) {
      m_nKnown = known;
      if (!GrowEnds()) {
        failed = true;
        return;
      }
      ends = m_pEnds;
      capacity = m_nEndsCapacity;
    }
    ends[known++] = at;
  };
  int from = known ? ends[known - 1] + 1 : 0;
  while (known <= position && from < length && !failed) {
    if (detail::kWordScan && from + 8 <= length) {
      const std::uint64_t w = detail::LoadWord(buf + from);
      if (!detail::MatchBytes(w, kEscape)) {
        for (std::uint64_t bars = detail::MatchBytes(w, '|'); bars && known <= position && !failed; bars &= bars - 1)
          know(from + detail::FirstMatch(bars));
        from += 8;
        continue;
      }
    }
    // A word with an escape, or the line's last bytes: byte by byte.
    for (const int stop = from + 8 < length ? from + 8 : length; from < stop && known <= position && !failed;) {
      const char c = buf[from];
      if (c == kEscape) {
        if (m_nFirstEscape < 0) m_nFirstEscape = from;
        if (from > m_nLastEscape) m_nLastEscape = from;
        from += 2;
        continue;
      }
      if (c == '|') know(from);
      ++from;
    }
  }
  m_nKnown = known;
  if (failed) return -1;
  return known > position ? 1 : 0;
}

int CLineBase::ItemAtSlow(int position, int* raw) const {
  *raw = 0;
  if (!m_pBuf || position < 0) return -1;
  const int known = KnowItems(position);
  if (known < 0) return detail::FindItem(m_pBuf, m_nLength, position, raw);  // no table to be had
  if (known == 0) return -1;
  const int start = position ? m_pEnds[position - 1] + 1 : 0;
  *raw = m_pEnds[position] - start;
  return start;
}

void CLineBase::Clear() {
  ForgetAll();
  if (m_nCapacity < kKeepLimit) {
    if (m_pBuf) std::memset(m_pBuf, 0, static_cast<size_t>(m_nLength));
  } else {
    if (m_bSecret && m_pBuf) yz::plat::SecureWipe(m_pBuf, static_cast<size_t>(m_nCapacity));
    std::free(m_pBuf);
    m_pBuf = nullptr;
    m_nCapacity = 0;
  }
  m_nLength = 0;
  m_nCount = 0;
  m_bSecret = false;
}

int CLineBase::GetCount() const { return m_nCount; }

int CLineBase::Alloc(int minimum) {
  if (m_nCapacity >= minimum && m_pBuf) return m_nCapacity;
  long long cap = m_nCapacity;
  while (cap < minimum) cap = cap < kLineInitial ? kLineInitial : cap * 2;
  char* p = cap > INT_MAX ? nullptr
            : m_bSecret   ? MoveSecret(m_pBuf, m_nCapacity, static_cast<size_t>(cap))
                          : static_cast<char*>(std::realloc(m_pBuf, static_cast<size_t>(cap)));
  if (!p) {
    if constexpr (EditionTraits::kThrows) {
      throw CPackException("CLineBase::Alloc() Out of memory!");
    } else {
      return m_nCapacity;
    }
  }
  std::memset(p + m_nCapacity, 0, static_cast<size_t>(cap - m_nCapacity));
  m_pBuf = p;
  m_nCapacity = static_cast<int>(cap);
  return m_nCapacity;
}

bool CLineBase::Room(long long total) {
  // The operations ask for their length plus 10 bytes, as the line format
  // always did; the buffer must keep a NUL after the used bytes.
  if (total + 10 <= m_nCapacity && m_pBuf) return true;
  if (total + 10 > INT_MAX) {
    Alloc(INT_MAX);  // throws in the hub's edition
    return false;
  }
  return Alloc(static_cast<int>(total + 10)) > total;
}

void CLineBase::Recount() {
  // One walk both counts the items and records where they end.
  ForgetAll();
  if (WalkAll() < 0)
    m_nCount = detail::CountItems(m_pBuf, m_nLength);
  else
    m_nCount = m_nKnown;
}

int CLineBase::WalkAll() const {
  // KnowItems for the whole line from its start, with the table's room
  // checked once per word (a word holds at most 8 terminators) instead of
  // once per terminator.  A word may reach past the used bytes while it stays
  // within the buffer: those bytes are zero, neither '|' nor an escape.
  const char* const buf = m_pBuf;
  const int length = m_nLength;
  const int words = m_nCapacity - 8;
  int known = 0;
  int* ends = m_pEnds;
  int capacity = m_nEndsCapacity;
  int from = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the host has SSE2 (every x86-64).
  const int blocks = m_nCapacity - 16;
  while (from < length && from <= blocks) {
    if (known + 16 > capacity) {
      m_nKnown = known;
      if (!GrowEnds()) return -1;
      ends = m_pEnds;
      capacity = m_nEndsCapacity;
      continue;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + from));
    if (BlockMatches(v, kEscape) != 0) break;  // the word walk below takes it
    for (unsigned bars = BlockMatches(v, '|'); bars; bars &= bars - 1)
      ends[known++] = from + std::countr_zero(bars);
    from += 16;
  }
#endif
  while (from < length) {
    if (known + 8 > capacity) {
      m_nKnown = known;
      if (!GrowEnds()) return -1;
      ends = m_pEnds;
      capacity = m_nEndsCapacity;
    }
    if (detail::kWordScan && from <= words) {
      const std::uint64_t w = detail::LoadWord(buf + from);
      if (!detail::MatchBytes(w, kEscape)) {
        for (std::uint64_t bars = detail::MatchBytes(w, '|'); bars; bars &= bars - 1)
          ends[known++] = from + detail::FirstMatch(bars);
        from += 8;
        continue;
      }
    }
    for (const int stop = from + 8 < length ? from + 8 : length; from < stop;) {
      const char c = buf[from];
      if (c == kEscape) {
        if (m_nFirstEscape < 0) m_nFirstEscape = from;
        m_nLastEscape = from;
        from += 2;
        continue;
      }
      if (c == '|') ends[known++] = from;
      ++from;
    }
  }
  m_nKnown = known;
  return 1;
}

int CLineBase::Assign(const char* text, int length) {
  if (m_pBuf && m_nCapacity < kKeepLimit && static_cast<long long>(length) + 11 <= m_nCapacity &&
      (text + length <= m_pBuf || text >= m_pBuf + m_nCapacity)) {
    // What Clear and the copy leave, without zeroing bytes the text covers
    // again: a kept buffer that has room already.
    ForgetAll();
    if (length) std::memcpy(m_pBuf, text, static_cast<size_t>(length));
    if (m_nLength > length) detail::ZeroShort(m_pBuf + length, m_nLength - length);
  } else {
    Clear();
    if (!Room(static_cast<long long>(length) + 1)) return -1;
    if (length) std::memcpy(m_pBuf, text, static_cast<size_t>(length));
  }
  m_nLength = length;
  if (length && !detail::EndsWithTerminator(m_pBuf, length)) m_pBuf[m_nLength++] = '|';
  m_pBuf[m_nLength] = '\0';
  Recount();
  return 0;
}

int CLineBase::AssignBlocks(const char* text, int length, [[maybe_unused]] int readable) {
#if defined(__SSE2__)
  // A short text without escapes (most records) is copied and walked in
  // 16-byte blocks: each block's terminators are found as it is stored.  The
  // bytes behind the text that the last block brought along are zeroed
  // again.  Anything else takes Assign.
  const int rounded = (length + 15) & ~15;
  const bool apart = text + readable <= m_pBuf || text >= m_pBuf + m_nCapacity;
  if (length > 0 && length <= kBlockAssignLimit && rounded <= readable && m_pBuf && m_nCapacity < kKeepLimit &&
      rounded + 11 <= m_nCapacity && apart) {
    while (m_nEndsCapacity < length + 1)
      if (!GrowEnds()) return Assign(text, length);
    int known = 0;
    int from = 0;
    for (; from < length; from += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
      const unsigned keep = length - from >= 16 ? 0xFFFFu : (1u << (length - from)) - 1;
      if (BlockMatches(v, kEscape) & keep) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_pBuf + from), v);
      for (unsigned bars = BlockMatches(v, '|') & keep; bars; bars &= bars - 1)
        m_pEnds[known++] = from + std::countr_zero(bars);
    }
    // An escape: the blocks stored so far lie within the text, so Assign
    // leaves the line as it always does.
    if (from < length) return Assign(text, length);
    const int dirty = rounded > m_nLength ? rounded : m_nLength;
    if (dirty > length) detail::ZeroShort(m_pBuf + length, dirty - length);
    ForgetAll();
    m_nLength = length;
    if (text[length - 1] != '|') {
      m_pEnds[known++] = m_nLength;
      m_pBuf[m_nLength++] = '|';
    }
    m_pBuf[m_nLength] = '\0';
    m_nKnown = m_nCount = known;
    return 0;
  }
#endif
  return Assign(text, length);
}

int CLineBase::SetText(const char* text, int length) {
  if (!text) return -1;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  return Assign(text, length);
}

int CLineBase::AppendItem(const char* text, char terminator) {
  return AppendItem(text, text ? static_cast<int>(std::strlen(text)) : 0, terminator);
}

int CLineBase::AppendItem(const char* text, int n, char terminator) {
  if (!Room(static_cast<long long>(m_nLength) + n + 1)) return -1;
  if (n) std::memcpy(m_pBuf + m_nLength, text, static_cast<size_t>(n));
  m_nLength += n;
  m_pBuf[m_nLength++] = terminator;
  m_pBuf[m_nLength] = '\0';
  ++m_nCount;
  return 0;
}

int CLineBase::AppendValue(const char* text, char terminator) {
  const int n = text ? static_cast<int>(std::strlen(text)) : 0;
  if (m_pBuf && static_cast<long long>(m_nLength) + n + 11 <= m_nCapacity && !detail::NeedsGuard(text, n)) {
    // Room and nothing to guard (most values): the value and its terminator
    // go behind the last item as they are.
    char* at = m_pBuf + m_nLength;
    detail::CopyShort(at, text, n);
    at[n] = terminator;
    m_nLength += n + 1;
    m_pBuf[m_nLength] = '\0';
    ++m_nCount;
    return 0;
  }
  const int guarded = detail::GuardedLength(text, n);
  if (!Room(static_cast<long long>(m_nLength) + guarded + 1)) return -1;
  detail::GuardCopy(m_pBuf + m_nLength, text, n, guarded);
  m_nLength += guarded;
  m_pBuf[m_nLength++] = terminator;
  m_pBuf[m_nLength] = '\0';
  ++m_nCount;
  return 0;
}

int CLineBase::ReplaceRange(int offset, int oldLength, const char* bytes, int newLength) {
  if (offset < 0 || oldLength < 0 || newLength < 0 || offset + oldLength > m_nLength ||
      (newLength && !bytes))
    return -1;
  const long long total = static_cast<long long>(m_nLength) - oldLength + newLength;
  if (!Room(total)) return -1;
  Forget(offset);
  char* at = m_pBuf + offset;
  const int tail = m_nLength - offset - oldLength;
  if (newLength != oldLength && tail) std::memmove(at + newLength, at + oldLength, static_cast<size_t>(tail));
  if (newLength) std::memmove(at, bytes, static_cast<size_t>(newLength));
  if (total < m_nLength) std::memset(m_pBuf + total, 0, static_cast<size_t>(m_nLength - total));
  m_nLength = static_cast<int>(total);
  m_pBuf[m_nLength] = '\0';
  return 0;
}

int CLineBase::ReplaceGuarded(int offset, int oldLength, const char* value, int valueLength) {
  const int guarded = detail::GuardedLength(value, valueLength);
  if (guarded == valueLength) return ReplaceRange(offset, oldLength, value, valueLength);
  const long long total = static_cast<long long>(m_nLength) - oldLength + guarded;
  if (!Room(total)) return -1;
  Forget(offset);
  char* at = m_pBuf + offset;
  const int tail = m_nLength - offset - oldLength;
  if (tail) std::memmove(at + guarded, at + oldLength, static_cast<size_t>(tail));
  detail::GuardCopy(at, value, valueLength, guarded);
  if (total < m_nLength) std::memset(m_pBuf + total, 0, static_cast<size_t>(m_nLength - total));
  m_nLength = static_cast<int>(total);
  m_pBuf[m_nLength] = '\0';
  return 0;
}

int CLineBase::LocateItem(int position, int* length, char* out) const {
  const int capacity = length ? *length : 0;
  if (length) *length = 0;
  if (out && capacity > 0) out[0] = '\0';
  if (position < 0 || position >= m_nCount || !m_pBuf) return -1;
  int raw = 0;
  const int offset = ItemAt(position, &raw);
  if (offset < 0) return -1;
  if (length) *length = raw;
  if (out && capacity > 0) detail::Unescape(m_pBuf + offset, raw, out, capacity);
  return offset;
}

int CLineBase::GetItemSlow(int position, char* out, int size) const {
  const bool fill = out && size > 0;
  int offset = -1;
  int raw = 0;
  if (position >= 0 && position < m_nCount && m_pBuf) offset = ItemAt(position, &raw);
  if (!fill) return offset < 0 ? -1 : position;
  if (offset < 0) {
    detail::ZeroShort(out, size);
    return -1;
  }
  const int n = detail::Unescape(m_pBuf + offset, raw, out, size);
  detail::ZeroShort(out + n, size - n);
  return position;
}

int CLineBase::SetItem(int position, const char* value, char terminator) {
  if (position < 0) return -1;
  if (position == m_nCount) return AppendValue(value, terminator);  // the next item of a line being built
  const int n = value ? static_cast<int>(std::strlen(value)) : 0;
  if (position < m_nCount) {
    int raw = 0;
    const int offset = ItemAt(position, &raw);
    if (offset < 0) return -1;
    return ReplaceGuarded(offset, raw, value, n);
  }
  // Pad with empty items, then the value, in one step.
  const int pad = position - m_nCount;
  const int guarded = detail::GuardedLength(value, n);
  if (!Room(static_cast<long long>(m_nLength) + pad + guarded + 1)) return -1;
  char* at = m_pBuf + m_nLength;
  std::memset(at, terminator, static_cast<size_t>(pad));
  detail::GuardCopy(at + pad, value, n, guarded);
  at[pad + guarded] = terminator;
  m_nLength += pad + guarded + 1;
  m_pBuf[m_nLength] = '\0';
  m_nCount += pad + 1;
  return 0;
}

int CLineBase::FindNamed(const char* name, int* length, char* out) const {
  const int capacity = length ? *length : 0;
  if (length) *length = 0;
  if (out && capacity > 0) std::memset(out, 0, static_cast<size_t>(capacity));
  if (!name || !m_pBuf) return -1;
  const int nameLength = static_cast<int>(std::strlen(name));
  int start = 0;
  const char* p = m_pBuf;
  for (int i = 0; i < m_nLength; ++i) {
    const char c = p[i];
    if (c == kEscape) {
      ++i;
      continue;
    }
    if (c != '|') continue;
    const int raw = i - start;
    if (raw > nameLength && p[start + nameLength] == '=' &&
        detail::EqualNoCase(p + start, name, nameLength)) {
      // A name holding an escape cannot match: its bytes were compared raw.
      if (length) *length = raw;
      if (out && capacity > 0)
        detail::Unescape(p + start + nameLength + 1, raw - nameLength - 1, out, capacity);
      return start;
    }
    start = i + 1;
  }
  return -1;
}

int CLineBase::SetNamed(const char* name, const char* value) {
  if (!name) return -1;
  if (!value) value = "";
  const int nameLength = static_cast<int>(std::strlen(name));
  const int valueLength = static_cast<int>(std::strlen(value));
  const int guardedName = detail::GuardedLength(name, nameLength);
  const int guardedValue = detail::GuardedLength(value, valueLength);
  const long long guarded = static_cast<long long>(guardedName) + 1 + guardedValue;
  if (guarded >= kNamedItemBuffer) return -1;
  // The item text "name=value" is built in place of the old item (or at the
  // end), so no format buffer is needed.
  int raw = 0;
  const int offset = FindNamed(name, &raw, nullptr);
  const bool append = offset < 0;
  const int at = append ? m_nLength : offset;
  const int old = append ? 0 : raw;
  const long long total = static_cast<long long>(m_nLength) - old + guarded + (append ? 1 : 0);
  if (!Room(total)) return -1;
  Forget(at);
  char* p = m_pBuf + at;
  const int tail = m_nLength - at - old;
  const int room = static_cast<int>(guarded) + (append ? 1 : 0);
  if (tail) std::memmove(p + room, p + old, static_cast<size_t>(tail));
  p += detail::GuardCopy(p, name, nameLength, guardedName);
  *p++ = '=';
  p += detail::GuardCopy(p, value, valueLength, guardedValue);
  if (append) {
    *p = '|';
    ++m_nCount;
  }
  if (total < m_nLength) std::memset(m_pBuf + total, 0, static_cast<size_t>(m_nLength - total));
  m_nLength = static_cast<int>(total);
  m_pBuf[m_nLength] = '\0';
  return 0;
}

// ---------------------------------------------------------------------------
// CFieldLine

int CFieldLine::Find(const char* name) const {
  return name ? FindSized(name, static_cast<int>(std::strlen(name))) : -1;
}

namespace {
// The filter's two bits for a name, from its length and four of its bytes
// folded as EqualNoCase folds them (and some others alike): names that the
// look-up takes as equal get equal bits.
inline void FilterBits(const char* name, int length, unsigned* a, unsigned* b) {
  std::uint32_t h = static_cast<std::uint32_t>(length) * 0x9E3779B1u;
  if (length > 0) {
    const auto at = [name](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(name[i]) | 0x20u); };
    h = (h ^ at(0)) * 0x01000193u;
    h = (h ^ at(length - 1)) * 0x01000193u;
    h = (h ^ at(length / 2)) * 0x01000193u;
    // Four from the end: "...Date" and "...Time" apart.
    h = (h ^ at(length >= 4 ? length - 4 : 0)) * 0x9E3779B1u;
  }
  *a = h >> 23;
  *b = (h >> 14) & 511u;
}
}  // namespace

bool CFieldLine::MayHold(const char* name, int length) const {
  if (m_nFilterChanges != Changes() || m_nFiltered > m_nCount) {
    std::memset(m_Filter, 0, sizeof m_Filter);
    m_nFiltered = 0;
    m_nFilterChanges = Changes();
  }
  unsigned a = 0;
  unsigned b = 0;
  // Items appended since: the terminator table already holds them.
  for (; m_nFiltered < m_nCount; ++m_nFiltered) {
    int raw = 0;
    const int start = ItemAt(m_nFiltered, &raw);
    if (start < 0) return true;
    FilterBits(m_pBuf + start, raw, &a, &b);
    m_Filter[a >> 6] |= std::uint64_t{1} << (a & 63);
    m_Filter[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  FilterBits(name, length, &a, &b);
  return ((m_Filter[a >> 6] >> (a & 63)) & (m_Filter[b >> 6] >> (b & 63)) & 1u) != 0;
}

int CFieldLine::FindSized(const char* name, int nameLength) const {
  if (!m_pBuf) return -1;
  // With the terminator table known to the last item, the walk compares
  // lengths and only an item of the name's length byte by byte; the filter
  // spares the walk for most names the line does not hold.
  int raw = 0;
  int last = 0;
  if (m_nCount > 0 && (last = ItemAt(m_nCount - 1, &raw)) >= 0) {
    if (last + raw + 1 >= m_nLength && !MayHold(name, nameLength)) return -1;
    int end = 0;
    for (int item = 0; item < m_nCount; ++item) {
      const int start = ItemAt(item, &raw);
      if (raw == nameLength && detail::EqualNoCase(m_pBuf + start, name, nameLength)) return item;
      end = start + raw + 1;
    }
    // Bytes after the last counted item are walked as before.
    if (end >= m_nLength) return -1;
  }
  int start = 0;
  int item = 0;
  for (int i = 0; i < m_nLength; ++i) {
    const char c = m_pBuf[i];
    if (c == kEscape) {
      ++i;
      continue;
    }
    if (c != '|') continue;
    if (i - start == nameLength && detail::EqualNoCase(m_pBuf + start, name, nameLength)) return item;
    ++item;
    start = i + 1;
  }
  return -1;
}

int CFieldLine::Add(const char* name) {
  if (AppendItem(name, '|') != 0) return -1;
  return m_nCount - 1;
}

int CFieldLine::FindOrAdd(const char* name) {
  const int position = Find(name);
  return position >= 0 ? position : Add(name);
}

// ---------------------------------------------------------------------------
// CRecordLines

static_assert(sizeof(RecordEntry) == 8, "a record table entry is two int32");

CRecordLines::CRecordLines() { m_Table.Init(EditionTraits::kRecordTableStep, sizeof(RecordEntry), EditionTraits::kRecordTableStep); }

void CRecordLines::ClearCurrent() {
  m_Current.Clear();
}

void CRecordLines::ClearRecords() {
  CLineBase::Clear();
  m_Table.Clear();
  m_nCurrent = -1;
  ClearCurrent();
}

namespace {
// The capacity a line's buffer grows to from nothing for minimum bytes (see
// CLineBase::Alloc).
long long FreshCapacity(long long minimum) {
  long long cap = 0;
  while (cap < minimum) cap = cap < kLineInitial ? kLineInitial : cap * 2;
  return cap;
}

// The first LF of buf from offset from on, or -1; bytes up to capacity may
// be read (those past the text are zero).
int NextLineFeed(const char* buf, int from, int length, [[maybe_unused]] int capacity) {
#if defined(__SSE2__)
  // Records are short: a call of memchr for each costs more than the scan.
  for (; from < length && from + 16 <= capacity; from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + from));
    if (const unsigned lf = BlockMatches(v, '\n')) {
      const int i = from + std::countr_zero(lf);
      return i < length ? i : -1;
    }
  }
  if (from >= length) return -1;
#endif
  const void* hit = std::memchr(buf + from, '\n', static_cast<size_t>(length - from));
  return hit ? static_cast<int>(static_cast<const char*>(hit) - buf) : -1;
}
}  // namespace

int CRecordLines::SetText(const char* text, int length) {
  if (!text) return -1;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  const bool addLf = length > 0 && text[length - 1] != '\n';
  const long long total = static_cast<long long>(length) + (addLf ? 1 : 0);
  if (m_pBuf && m_nCapacity >= kKeepLimit && !HoldsSecret() && FreshCapacity(total + 10) == m_nCapacity &&
      (text + length <= m_pBuf || text >= m_pBuf + m_nCapacity)) {
    // ClearRecords would free this buffer and Room get one of the same size,
    // zeroed whole: it is kept, and only the bytes the last text used past
    // this one are zeroed.
    std::memcpy(m_pBuf, text, static_cast<size_t>(length));
    if (m_nLength > length) std::memset(m_pBuf + length, 0, static_cast<size_t>(m_nLength - length));
    ForgetAll();
    m_nCount = 0;
    m_Table.Clear();
    m_nCurrent = -1;
    ClearCurrent();
  } else {
    ClearRecords();
    if (length == 0) return 0;  // no records
    if (!Room(total)) return -1;
    std::memcpy(m_pBuf, text, static_cast<size_t>(length));
  }
  m_nLength = length;
  if (addLf) m_pBuf[m_nLength++] = '\n';
  m_pBuf[m_nLength] = '\0';
  // Table entries go in by the batch while the table has room for them; the
  // entry that makes it grow goes in alone, so that it grows as it always
  // did.  An entry that cannot go in stops the load at that record.
  RecordEntry batch[64];
  int pending = 0;
  const auto flush = [&]() {
    const int base = m_nCount - pending;
    bool added = true;
    if (base + pending < m_Table.GetCapacity()) {
      added = m_Table.Append(batch, pending) == m_nCount;
    } else {
      for (int k = 0; k < pending && added; ++k) added = m_Table.Append(&batch[k], 1) == base + k + 1;
    }
    pending = 0;
    if (added) return true;
    m_nCount = m_Table.GetCount();
    if constexpr (EditionTraits::kThrows) {
      throw CPackException("CLineBase::Alloc() Out of memory!");
    } else {
      ClearRecords();
      return false;
    }
  };
  int start = 0;
  for (int from = 0; from < m_nLength;) {
    // Each record starts on a byte no escape takes, so an LF ends it exactly
    // when the run of 0x01 right before it, back to the record's start, is
    // even.
    const int i = NextLineFeed(m_pBuf, from, m_nLength, m_nCapacity);
    if (i < 0) break;
    int run = 0;
    while (i - run - 1 >= start && m_pBuf[i - run - 1] == kEscape) ++run;
    from = i + 1;
    if (run & 1) continue;
    if (i > 0 && i == start) {
      // The empty line ends the records; what follows is discarded.
      if (pending && !flush()) return -1;
      std::memset(m_pBuf + i, 0, static_cast<size_t>(m_nLength - i));
      m_nLength = i;
      break;
    }
    batch[pending++] = RecordEntry{start, i - start + 1};
    ++m_nCount;
    if (pending == 64 && !flush()) return -1;
    start = i + 1;
  }
  if (pending && !flush()) return -1;
  if (start < m_nLength) {
    // A dangling escape swallowed the final LF: drop the unterminated rest.
    std::memset(m_pBuf + start, 0, static_cast<size_t>(m_nLength - start));
    m_nLength = start;
  }
  return 0;
}

const char* CRecordLines::GetRecord(int index, int* length) const {
  if (index < 0 || index >= m_Table.GetCount()) {
    if (length) *length = 0;
    return nullptr;
  }
  const RecordEntry* e = static_cast<const RecordEntry*>(m_Table.At(index));
  if (length) *length = e->length - 1;
  return m_pBuf + e->offset;
}

void CRecordLines::Load(int index) {
  const RecordEntry* e = static_cast<const RecordEntry*>(m_Table.At(index));
  const int loaded = m_Current.Load(m_pBuf + e->offset, e->length - 1, m_nCapacity - e->offset);
  if (HoldsSecret()) m_Current.MarkSecret();
  if (loaded != 0) {
    m_nCurrent = -1;
    return;
  }
  m_nCurrent = index;
}

int CRecordLines::Goto(int index) {
  if (index < 0 || index >= m_Table.GetCount()) {
    m_nCurrent = -1;
    ClearCurrent();
    return -1;
  }
  Load(index);
  return m_nCurrent;
}

int CRecordLines::MoveFirst() {
  if (m_Table.GetCount() == 0) return -1;
  if (m_nCurrent != 0) Load(0);
  return 0;
}

int CRecordLines::MoveNext() {
  const int count = m_Table.GetCount();
  if (count == 0) return -1;
  if (m_nCurrent < 0) {
    Load(0);
    return 0;
  }
  if (m_nCurrent >= count - 1) {
    ClearCurrent();
    return -1;
  }
  Load(m_nCurrent + 1);
  return m_nCurrent;
}

int CRecordLines::MovePrev() {
  const int count = m_Table.GetCount();
  if (count == 0) return -1;
  if (m_nCurrent > count - 1) {
    Load(count - 1);
    return m_nCurrent;
  }
  if (m_nCurrent <= 0) {
    ClearCurrent();
    return -1;
  }
  Load(m_nCurrent - 1);
  return m_nCurrent;
}

int CRecordLines::MoveLast() {
  const int count = m_Table.GetCount();
  if (count == 0) return -1;
  if (m_nCurrent != count - 1) Load(count - 1);
  return count - 1;
}

int CRecordLines::AddRecordText(const char* text, int length) {
  if (!text) length = 0;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  const int count = m_Table.GetCount();
  if (!Room(static_cast<long long>(m_nLength) + length + 1)) return -1;
  const RecordEntry e{m_nLength, length + 1};
  if (m_Table.Append(&e, 1) != count + 1) return -1;
  if (length) std::memmove(m_pBuf + m_nLength, text, static_cast<size_t>(length));
  m_nLength += length;
  m_pBuf[m_nLength++] = '\n';
  m_pBuf[m_nLength] = '\0';
  m_nCount = count + 1;
  return count;
}

int CRecordLines::AddRecord() {
  if (m_Current.HoldsSecret()) MarkSecret();
  const int index = AddRecordText(m_Current.GetText(), m_Current.GetLength());
  if (index >= 0) m_nCurrent = index;  // the current record already holds its text
  return index;
}

void CRecordLines::ShiftFrom(int index, int delta) {
  const int count = m_Table.GetCount();
  RecordEntry* e = static_cast<RecordEntry*>(m_Table.At(0));
  for (int i = index; i < count; ++i) e[i].offset += delta;
}

int CRecordLines::InsertRecord(int index) {
  const int count = m_Table.GetCount();
  if (index >= count) return AddRecord();
  if (m_Current.HoldsSecret()) MarkSecret();
  if (index < 0) index = 0;
  const int length = m_Current.GetLength();
  const int offset = static_cast<const RecordEntry*>(m_Table.At(index))->offset;
  if (!Room(static_cast<long long>(m_nLength) + length + 1)) return -1;
  const RecordEntry e{offset, length + 1};
  if (m_Table.Insert(index, &e, 1) != count + 1) return -1;
  // Room was made above, so neither replacement can fail.
  ReplaceRange(offset, 0, "\n", 1);
  ReplaceRange(offset, 0, m_Current.GetText(), length);
  ShiftFrom(index + 1, length + 1);
  m_nCount = count + 1;
  m_nCurrent = index;
  return index;
}

int CRecordLines::UpdateRecord(int index) {
  if (index < 0 || index >= m_Table.GetCount()) return -1;
  if (m_Current.HoldsSecret()) MarkSecret();
  RecordEntry* e = static_cast<RecordEntry*>(m_Table.At(index));
  const int length = m_Current.GetLength();
  const int delta = length + 1 - e->length;
  if (ReplaceRange(e->offset, e->length - 1, m_Current.GetText(), length) != 0) return -1;
  e->length = length + 1;
  ShiftFrom(index + 1, delta);
  m_nCurrent = index;
  return index;
}

int CRecordLines::DeleteRecord(int index) {
  if (index < 0 || index >= m_Table.GetCount()) return -1;
  const RecordEntry e = *static_cast<const RecordEntry*>(m_Table.At(index));
  ReplaceRange(e.offset, e.length, nullptr, 0);
  m_Table.Remove(index, 1);
  ShiftFrom(index, -e.length);
  m_nCount = m_Table.GetCount();
  m_nCurrent = -1;
  ClearCurrent();
  return -1;
}

int CRecordLines::AppendRecords(const CRecordLines& other) {
  const int n = other.m_Table.GetCount();
  if (n == 0) return 0;
  if (other.HoldsSecret()) MarkSecret();
  const int count = m_Table.GetCount();
  const int base = m_nLength;
  if (!Room(static_cast<long long>(m_nLength) + other.m_nLength)) return -1;
  if (m_Table.Append(other.m_Table.Data(), n) != count + n) return -1;
  std::memcpy(m_pBuf + m_nLength, other.m_pBuf, static_cast<size_t>(other.m_nLength));
  m_nLength += other.m_nLength;
  m_pBuf[m_nLength] = '\0';
  RecordEntry* e = static_cast<RecordEntry*>(m_Table.At(0));
  const int shift = base - static_cast<const RecordEntry*>(other.m_Table.At(0))->offset;
  for (int i = count; i < count + n; ++i) e[i].offset += shift;
  m_nCount = count + n;
  return n;
}

}  // namespace yz::pack::YZ_PACK_EDITION_NS
