// Pack objects: CPackageData, CPackage, CPackageBase and CSendPackage.
#include "edition.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yz/base/base64.h>
#include <yz/platform/bytes.h>

#include "text_util.h"

namespace yz::pack::YZ_PACK_EDITION_NS {

using detail::kEscape;

namespace {

// Zeroes a scratch copy of record text that may hold an enciphered field,
// all of its capacity, and empties it.
void WipeScratch(std::string& s) noexcept {
  s.resize(s.capacity());
  yz::plat::SecureWipe(s.data(), s.size());
  s.clear();
}

constexpr int kNumberBuffer = 50;
constexpr int kHeadNumberBuffer = 100;
// Base64 text can grow by the escapes of its '=' padding and of the LF that
// ends a text of whole lines.
constexpr int kBase64Escaped = kBase64Buffer + 8;
// The largest value a Base64 text of 8191 characters decodes to.
constexpr int kBase64Decoded = Base64DecodedMaxLength(kBase64Buffer - 1);

// First LF that no escape takes, from offset on (a byte no escape takes);
// -1 when none.  An LF is taken exactly when the run of 0x01 right before
// it, back to from, is odd.
int FindLineEnd(const char* text, int from, int length) {
  for (int at = from; at < length;) {
    const void* hit = std::memchr(text + at, '\n', static_cast<size_t>(length - at));
    if (!hit) return -1;
    const int i = static_cast<int>(static_cast<const char*>(hit) - text);
    int run = 0;
    while (i - run - 1 >= from && text[i - run - 1] == kEscape) ++run;
    if ((run & 1) == 0) return i;
    at = i + 1;
  }
  return -1;
}

// Length of a line as it is loaded: a line that ends with its terminator is
// taken less it (SetText puts one back unless the rest already ends in one),
// so a line holding only '|' is an empty line and "A||" one empty item
// shorter.  A line without a final terminator is taken whole: its last
// value is not dropped.
int LoadedLength(const char* line, int length) {
  return detail::EndsWithTerminator(line, length) ? length - 1 : length;
}

// The bytes of line's buffer from at (within it) to the end of its
// capacity: all of them initialised, so they may be read in words.
int Readable(const CLineBase& line, const char* at) {
  return line.GetCapacity() - static_cast<int>(at - line.GetText());
}

bool SameLineNoCase(const CLineBase& a, const CLineBase& b) {
  return a.GetLength() == b.GetLength() && detail::EqualNoCase(a.GetText(), b.GetText(), a.GetLength());
}

// Whether a field-name line has no names; the hub's does not build its index
// for it.
template <class Line>
bool NoNames(const Line& line) {
  if constexpr (EditionTraits::kGateway) {
    return line.GetCount() == 0;
  } else {
    return line.NoNames();
  }
}

int ClampInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int ToInt(const char* text) {
  // atoi's conversion, kept within int instead of overflowing.
  errno = 0;
  return ClampInt(std::strtoll(text, nullptr, 10));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes a value must have readable from its start for the word readers
// below: a sign, 16 digits and a point in three words.
constexpr int kWordReadable = 24;
constexpr std::uint64_t kPowers10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The number the k digits (1 to 8) at p make, p being readable for 8 bytes;
// false when one of the k bytes is no digit.  The word is shifted so that
// its k bytes become the last of eight digits and the bytes behind them
// drop out; the digits are then combined in pairs, fours and eights.
inline bool WordDigits(const char* p, int k, std::uint64_t* out) {
  const int shift = 8 * (8 - k);
  const std::uint64_t w = yz::plat::load_le64(p);
  if (((((w + 0x4646464646464646ull) | (w - 0x3030303030303030ull)) & 0x8080808080808080ull) << shift) != 0)
    return false;
  std::uint64_t d = (w - 0x3030303030303030ull) << shift;
  d = d * 10 + (d >> 8);
  d = (((d & 0x000000FF000000FFull) * 0x000F424000000064ull) +
       (((d >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
      32;
  *out = d & 0xFFFFFFFFu;
  return true;
}

// An optional '-' and 1 to 16 digits filling the n bytes at p, read in
// words without a loop over the digits; false for any other text.
inline bool WordInteger(const char* p, int n, long long* out) {
  const int negative = n > 0 && p[0] == '-' ? 1 : 0;
  const char* q = p + negative;
  const int m = n - negative;
  std::uint64_t v = 0;
  if (m >= 1 && m <= 8) {
    if (!WordDigits(q, m, &v)) return false;
  } else if (m > 8 && m <= 16) {
    std::uint64_t low = 0;
    if (!WordDigits(q, m - 8, &v) || !WordDigits(q + m - 8, 8, &low)) return false;
    v = v * 100000000 + low;
  } else {
    return false;
  }
  const auto value = static_cast<long long>(v);
  *out = negative ? -value : value;
  return true;
}

// strtoll's reading of the n bytes at p for the plain form: an optional '-'
// and up to 18 digits, up to the first other byte.  false for the rest
// (blanks, '+', no digit, longer numbers), which strtoll reads.  readable:
// the bytes that may be read from p on (a value that is all digits is read
// in words when there are enough).
inline bool FastInteger(const char* p, int n, int readable, long long* out) {
  if (readable >= kWordReadable && WordInteger(p, n, out)) return true;
  int i = n > 0 && p[0] == '-' ? 1 : 0;
  const int first = i;
  long long v = 0;
  // Eight digits at a time while eight bytes of the value remain and the
  // number stays within 18 digits.
  while (n - i >= 8 && i - first <= 10) {
    const std::uint64_t w = yz::plat::load_le64(p + i);
    if ((((w + 0x4646464646464646ull) | (w - 0x3030303030303030ull)) & 0x8080808080808080ull) != 0) break;
    std::uint64_t d = w - 0x3030303030303030ull;
    d = d * 10 + (d >> 8);
    d = (((d & 0x000000FF000000FFull) * 0x000F424000000064ull) +
         (((d >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
        32;
    v = v * 100000000 + static_cast<long long>(d & 0xFFFFFFFFu);
    i += 8;
  }
  for (; i < n && IsDigit(p[i]); ++i) {
    if (i - first == 18) return false;
    v = v * 10 + (p[i] - '0');
  }
  if (i == first) return false;
  *out = first ? -v : v;
  return true;
}

// Powers of ten exact in a double.
constexpr double kExactPow10[20] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// strtod's reading of the n bytes at p for the plain form: an optional '-',
// digits with at most one '.', at most 19 digits making at most 2^53, no
// exponent, up to the first other byte.  Such a value is its digits over a
// power of ten, both exact in a double, and the one division rounds
// correctly.  false for the rest (blanks, '+', exponents, hexadecimal,
// infinities, longer numbers), which strtod reads.
// An optional '-', 1 to 7 digits, '.' and 1 to 8 digits filling the n
// bytes at p (a price or an amount as the setters write it), read in words
// from p, which is readable for kWordReadable bytes; false for any other
// text.  What FastReal gives for such a text.
inline bool WordReal(const char* p, int n, double* out) {
  if (n >= 3) {
    const int negative = p[0] == '-' ? 1 : 0;
    const char* q = p + negative;
    const std::uint64_t points = detail::MatchBytes(detail::LoadWord(q), '.');
    const int whole = points ? detail::FirstMatch(points) : 0;
    const int decimals = n - negative - whole - 1;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    if (whole > 0 && decimals > 0 && decimals <= 8 && WordDigits(q, whole, &high) &&
        WordDigits(q + whole + 1, decimals, &low)) {
      const std::uint64_t digits = high * kPowers10[decimals] + low;
      if (digits <= (std::uint64_t{1} << 53)) {
        // Whole decimals (an amount) divide out exactly: the quotient is
        // the whole part, with no division.
        const double v = low == 0 ? static_cast<double>(high) : static_cast<double>(digits) / kExactPow10[decimals];
        *out = negative ? -v : v;
        return true;
      }
    }
  }
  return false;
}

bool FastReal(const char* p, int n, int readable, double* out) {
  if (readable >= kWordReadable && WordReal(p, n, out)) return true;
  int i = n > 0 && p[0] == '-' ? 1 : 0;
  const bool negative = i == 1;
  std::uint64_t digits = 0;
  int count = 0;
  int decimals = 0;
  for (; i < n && IsDigit(p[i]); ++i, ++count) {
    if (count == 19) return false;
    digits = digits * 10 + static_cast<std::uint64_t>(p[i] - '0');
  }
  if (i < n && p[i] == '.') {
    for (++i; i < n && IsDigit(p[i]); ++i, ++count, ++decimals) {
      if (count == 19) return false;
      digits = digits * 10 + static_cast<std::uint64_t>(p[i] - '0');
    }
  }
  if (count == 0 || digits > (std::uint64_t{1} << 53)) return false;
  if (i < n && (p[i] == 'e' || p[i] == 'E' || p[i] == 'x' || p[i] == 'X')) return false;
  const double v = static_cast<double>(digits) / kExactPow10[decimals];
  *out = negative ? -v : v;
  return true;
}

// Decimal text of an integer in a buffer of 100 bytes.
template <class T>
struct Decimal {
  explicit Decimal(T value) {
    const auto r = std::to_chars(text, text + sizeof(text) - 1, value);
    *r.ptr = '\0';
  }
  char text[kHeadNumberBuffer];
};

// Powers of ten the fast "%.*f" scales by; exact in a double.
constexpr int kFastPrecision = 9;
constexpr double kPow10[kFastPrecision + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr std::uint64_t kPow10Int[kFastPrecision + 1] = {1,      10,      100,      1000,      10000,
                                                         100000, 1000000, 10000000, 100000000, 1000000000};
// Scaled magnitudes the fast path takes: below 2^40 a double's ulp is at most
// 2^-13, so the scaled value lies within 2^-14 of the exact product.
constexpr double kFastLimit = 1099511627776.0;  // 2^40
constexpr double kTieMargin = 1.0 / 4096;       // 2^-12

// Writes scaled (the value times 10^kPrecision, rounded) as whole digits,
// a point and kPrecision decimals, then a NUL; returns the NUL's place.
template <int kPrecision>
char* FixedDigits(char* p, std::uint64_t scaled) {
  constexpr std::uint64_t kUnit = kPow10Int[kPrecision];
  p = std::to_chars(p, p + 20, scaled / kUnit).ptr;
  if constexpr (kPrecision > 0) {
    *p++ = '.';
    std::uint64_t digits = scaled % kUnit;
    for (int i = kPrecision - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
    p += kPrecision;
  }
  *p = '\0';
  return p;
}

// "%.*f" for the common case: precision up to 9 and a scaled magnitude
// below 2^40.  The value times 10^precision is rounded to an integer; the
// computed product is within 2^-14 of the exact one, so a fraction further
// than 2^-12 from one half rounds the way the exact decimal expansion does.
// Near a tie (and for NaN, infinities, larger values or precisions) it
// returns -1 and the caller takes the exact conversion.  The text is
// printf's: a sign for every negative value, negative zero included.
int FastFixed(char* out, double value, int precision) {
  if (precision > kFastPrecision) return -1;
  const double scaled = std::fabs(value) * kPow10[precision];
  if (!(scaled < kFastLimit)) return -1;  // NaN fails this too
  const auto whole = static_cast<std::uint64_t>(scaled);
  const double frac = scaled - static_cast<double>(whole);  // exact
  if (std::fabs(frac - 0.5) <= kTieMargin) return -1;
  const std::uint64_t rounded = whole + (frac > 0.5 ? 1 : 0);
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  // The precision as a constant, so that the split into whole and decimal
  // digits divides by a constant rather than by a table value.
  switch (precision) {
    case 0: return static_cast<int>(FixedDigits<0>(p, rounded) - out);
    case 1: return static_cast<int>(FixedDigits<1>(p, rounded) - out);
    case 2: return static_cast<int>(FixedDigits<2>(p, rounded) - out);
    case 3: return static_cast<int>(FixedDigits<3>(p, rounded) - out);
    case 4: return static_cast<int>(FixedDigits<4>(p, rounded) - out);
    case 5: return static_cast<int>(FixedDigits<5>(p, rounded) - out);
    case 6: return static_cast<int>(FixedDigits<6>(p, rounded) - out);
    case 7: return static_cast<int>(FixedDigits<7>(p, rounded) - out);
    case 8: return static_cast<int>(FixedDigits<8>(p, rounded) - out);
    default: return static_cast<int>(FixedDigits<9>(p, rounded) - out);
  }
}

// "%.*f" into 100 bytes; false when the text would not fit.
bool FormatDouble(char (&out)[kHeadNumberBuffer], double value, int precision) {
  if (precision < 0) precision = 0;
  if (FastFixed(out, value, precision) >= 0) return true;
  // to_chars with a precision gives printf's "%.*f" digits (correctly
  // rounded, C locale) without printf's cost.
  const auto r = std::to_chars(out, out + sizeof(out) - 1, value, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return false;
  *r.ptr = '\0';
  return true;
}

bool RefusedHeadName(const char* name) {
  return name && (detail::EqualNoCase(name, "TotalRecn", 9) || detail::EqualNoCase(name, "CurrRECN", 8));
}

// Base64 of length bytes, escaped, into out; the text length, or -1 when it
// would not fit the 8192-byte text buffer.
int EncodeEscaped(const void* data, int length, char (&out)[kBase64Escaped]) {
  if (length < 0 || (length > 0 && !data)) return -1;
  if (Base64EncodedLength(length) >= kBase64Buffer) return -1;
  char text[kBase64Buffer] = {};
  if (length > 0) Base64Encode(data, length, text);
  return EscapeText(text, out, sizeof(out));
}

// Decodes a raw stored item into out within the capacity in length.
void DecodeItem(const CLineBase& line, int position, char* out, int& length) {
  const int capacity = length;
  length = 0;
  if (!out || capacity <= 0) return;
  int raw = 0;
  if (line.LocateItem(position, &raw) < 0 || raw == 0) return;
  char text[kBase64Buffer + 1];
  int textLength = kBase64Buffer + 1;
  line.LocateItem(position, &textLength, text);
  const int n = static_cast<int>(std::strlen(text));
  if (n >= kBase64Buffer) return;  // over the 8192-byte text buffer: refused
  char decoded[kBase64Decoded + 3];
  const int got = Base64Decode(text, n, decoded);
  if (got > capacity) return;
  std::memcpy(out, decoded, static_cast<size_t>(got));
  length = got;
}

}  // namespace

// ---------------------------------------------------------------------------
// CPackageData

void CPackageData::Clear() {
  m_StartLine.Clear();
  m_FieldLine.Clear();
  m_RecordLines.ClearRecords();
}

int CPackageData::SetText(const char* text, int length) {
  Load(text, length);
  return m_FieldLine.GetCount();
}

void CPackageData::Load(const char* text, int length) {
  if (!text) {
    Clear();
    return;
  }
  if (length < 0) length = static_cast<int>(std::strlen(text));
  const int first = FindLineEnd(text, 0, length);
  const int second = first < 0 ? -1 : FindLineEnd(text, first + 1, length);
  m_StartLine.Clear();
  // Records that follow replace the record lines whole, as Clear and a copy
  // would, and their SetText keeps a buffer of the size they need (Clear
  // frees a large one): the record lines are cleared here only when no
  // records follow, or when a line before them fails.
  if (second < 0) m_RecordLines.ClearRecords();
  if (first < 0) {
    m_FieldLine.Clear();
    m_StartLine.SetText(text, length);
    return;
  }
  // The field line is not cleared first either: its SetText replaces it
  // whole and so can keep an index built from the same names.
  if (second < 0) {
    m_StartLine.SetText(text, LoadedLength(text, first));
    m_FieldLine.SetText(text + first + 1, length - first - 1);
    return;
  }
  try {
    m_StartLine.SetText(text, LoadedLength(text, first));
    m_FieldLine.SetText(text + first + 1, LoadedLength(text + first + 1, second - first - 1));
  } catch (...) {
    m_RecordLines.ClearRecords();
    throw;
  }
  m_RecordLines.SetText(text + second + 1, length - second - 1);
  m_RecordLines.MoveFirst();
}

int CPackageData::AppendPackage(const CPackageData* other) {
  if (!other) return 0;
  const CRecordLines& records = other->m_RecordLines;
  if (NoNames(m_FieldLine)) {
    if constexpr (EditionTraits::kGateway) {
      // The plug-ins' edition adds the names one by one (each read into 200
      // bytes).
      char name[200];
      const int names = other->m_FieldLine.CLineBase::GetCount();
      for (int i = 0; i < names; ++i) {
        other->m_FieldLine.GetItem(i, name, sizeof(name));
        m_FieldLine.Add(name);
      }
    } else {
      m_FieldLine.SetText(other->m_FieldLine.GetText(), other->m_FieldLine.GetLength());
    }
    return m_RecordLines.AppendRecords(records);
  }
  if (SameLineNoCase(m_FieldLine, other->m_FieldLine)) return m_RecordLines.AppendRecords(records);

  // Map the other's names onto ours, adding the missing ones.
  const int names = other->m_FieldLine.CLineBase::GetCount();
  if (names > EditionTraits::kAppendNameLimit) {
    if constexpr (EditionTraits::kThrows) {
      throw CPackException("CPackageData::AppendPackage() The number of fields exceeded the limit!");
    } else {
      return -1;
    }
  }
  int map[EditionTraits::kAppendNameLimit];
  char name[256];
  for (int i = 0; i < names; ++i) {
    other->m_FieldLine.GetItem(i, name, sizeof(name));
    map[i] = m_FieldLine.FindOrAdd(name);
    if constexpr (EditionTraits::kThrows) {
      if (map[i] < 0) throw CPackException("CPackageData::AppendPackage() The field not found!");
    }
  }
  CRecordLine& current = m_RecordLines.Current();
  int added = 0;
  const bool secret = records.HoldsSecret();
  std::string value;
  for (int r = 0; r < records.GetRecordCount(); ++r) {
    int length = 0;
    const char* text = records.GetRecord(r, &length);
    current.Clear();
    if (secret) {
      current.MarkSecret();
      WipeScratch(value);
      value.reserve(static_cast<size_t>(length));  // no value outgrows it
    }
    // Values travel in their stored (escaped) form, so nothing is cut.
    int start = 0;
    int item = 0;
    for (int i = 0; i < length && item < names; ++i) {
      if (text[i] == kEscape) {
        ++i;
        continue;
      }
      if (text[i] != '|') continue;
      if (map[item] >= 0) {
        value.assign(text + start, static_cast<size_t>(i - start));
        current.SetItem(map[item], value.c_str(), '|');
      }
      ++item;
      start = i + 1;
    }
    if (m_RecordLines.AddRecord() >= 0) ++added;
  }
  if (secret) WipeScratch(value);
  return added;
}

// ---------------------------------------------------------------------------
// CPackage

CPackage::CPackage() : m_pData(new CPackageData), m_szKey{} {}

CPackage::~CPackage() { delete m_pData; }

void CPackage::Clear() { m_pData->Clear(); }

void CPackage::NewRecord() { m_pData->m_RecordLines.Current().Clear(); }

int CPackage::AddRecord() { return m_pData->m_RecordLines.AddRecord(); }

int CPackage::InsertRecord(int index) { return m_pData->m_RecordLines.InsertRecord(index); }

int CPackage::UpdateRecord(int index) { return m_pData->m_RecordLines.UpdateRecord(index); }

int CPackage::DeleteRecord(int index) { return m_pData->m_RecordLines.DeleteRecord(index); }

int CPackage::GotoRecord(int index) { return m_pData->m_RecordLines.Goto(index); }

int CPackage::MoveFirst() { return m_pData->m_RecordLines.Goto(0); }

int CPackage::MoveNext() { return m_pData->m_RecordLines.MoveNext(); }

int CPackage::MovePrev() { return m_pData->m_RecordLines.MovePrev(); }

int CPackage::MoveLast() { return m_pData->m_RecordLines.MoveLast(); }

int CPackage::GetRecordCount() const { return m_pData->m_RecordLines.GetRecordCount(); }

int CPackage::GetCurrentRecord() const { return m_pData->m_RecordLines.GetCurrentIndex(); }

int CPackage::FindRecord(const char* field, const char* text) {
  return FindRecord(GetFieldIndex(field), text);
}

int CPackage::FindRecord(int position, const char* text) {
  CRecordLines& records = m_pData->m_RecordLines;
  if (position >= 0 && text) {
    const int n = static_cast<int>(std::strlen(text));
    char value[512];
    for (int i = 0; i < records.GetRecordCount(); ++i) {
      records.Goto(i);
      const CRecordLine& current = records.Current();
      int raw = sizeof(value);
      if (current.LocateItem(position, &raw, value) < 0) continue;
      if (raw < static_cast<int>(sizeof(value))) {
        if (std::strcmp(value, text) == 0) return i;
      } else {
        // Longer than the read buffer: compare the whole value.
        std::string whole(static_cast<size_t>(raw) + 1, '\0');
        int size = raw + 1;
        current.LocateItem(position, &size, whole.data());
        if (static_cast<int>(std::strlen(whole.c_str())) == n && whole.compare(0, n, text) == 0) return i;
      }
    }
  }
  records.Goto(-1);
  return -1;
}

double CPackage::SumField(const char* field) {
  const int position = GetFieldIndex(field);
  if (position < 0) return 0;
  double sum = 0;
  char value[kNumberBuffer];
  for (int i = MoveFirst(); i >= 0; i = MoveNext()) {
    m_pData->m_RecordLines.Current().GetItem(position, value, sizeof(value));
    sum += std::strtod(value, nullptr);
  }
  return sum;
}

namespace {
struct SortEntry {
  int record;
  long long integer;
  double real;
  std::string text;
};
}  // namespace

int CPackage::Sort(const char* column, int type, int order, CPackage* target) {
  if (!target) return -1;
  CRecordLines& records = m_pData->m_RecordLines;
  const int count = records.GetRecordCount();
  if (count == 0) return 0;
  const int position = GetFieldIndex(column);
  std::vector<SortEntry> entries(static_cast<size_t>(count));
  std::vector<char> value(4096);
  for (int i = 0; i < count; ++i) {
    int length = 0;
    const char* text = records.GetRecord(i, &length);
    SortEntry& e = entries[static_cast<size_t>(i)];
    e.record = i;
    value[0] = '\0';
    if (position >= 0) {
      int raw = 0;
      const int offset = detail::FindItem(text, length, position, &raw);
      if (offset >= 0) detail::Unescape(text + offset, raw, value.data(), static_cast<int>(value.size()));
    }
    e.integer = std::strtoll(value.data(), nullptr, 10);
    e.real = std::strtod(value.data(), nullptr);
    if (type == 3) e.text = value.data();
  }
  const bool valid = (type >= 1 && type <= 3) && (order == 1 || order == 2);
  if (valid) {
    auto less = [type](const SortEntry& a, const SortEntry& b) {
      if (type == 1) return a.integer < b.integer;
      if (type == 2) return a.real < b.real;
      // Unsigned bytes, then the shorter first.
      return a.text < b.text;
    };
    if (order == 2)
      std::stable_sort(entries.begin(), entries.end(), less);
    else
      std::stable_sort(entries.begin(), entries.end(),
                       [&less](const SortEntry& a, const SortEntry& b) { return less(b, a); });
  }
  // The source keeps its current record: CopyRecord loads each record.
  const int current = records.GetCurrentIndex();
  const bool secret = records.Current().HoldsSecret();
  std::string saved(records.Current().GetText(), static_cast<size_t>(records.Current().GetLength()));
  for (int i = 0; i < count; ++i) CopyRecord(entries[static_cast<size_t>(i)].record, target, i);
  records.Goto(current);
  records.Current().SetText(saved.c_str(), static_cast<int>(saved.size()));
  if (secret) {
    records.Current().MarkSecret();
    WipeScratch(saved);
  }
  return 0;
}

int CPackage::CopyRecord(int index, CPackage* target, int position) {
  if (!target || target == this) return -1;
  CRecordLines& records = m_pData->m_RecordLines;
  if (records.Goto(index) < 0) return -1;
  const CRecordLine& current = records.Current();
  CPackageData& to = *target->m_pData;
  const bool secret = current.HoldsSecret();
  if (secret) to.m_RecordLines.MarkSecret();
  if (NoNames(to.m_FieldLine)) {
    to.m_FieldLine.SetText(m_pData->m_FieldLine.GetText(), m_pData->m_FieldLine.GetLength());
    to.m_RecordLines.AddRecordText(current.GetText(), current.GetLength());
  } else if (SameLineNoCase(m_pData->m_FieldLine, to.m_FieldLine)) {
    if (position == -1) {
      to.m_RecordLines.AddRecordText(current.GetText(), current.GetLength());
    } else {
      to.m_RecordLines.Current().SetText(current.GetText(), current.GetLength());
      if (secret) to.m_RecordLines.Current().MarkSecret();
      to.m_RecordLines.InsertRecord(position);
    }
  } else {
    // Values by name; the target gains the names it lacks.
    CRecordLine& out = to.m_RecordLines.Current();
    out.Clear();
    const CLineBase& names = m_pData->m_FieldLine;
    const int count = names.CLineBase::GetCount();
    char name[256];
    std::string value;
    if (secret) {
      out.MarkSecret();
      value.reserve(static_cast<size_t>(current.GetLength()));  // no value outgrows it
    }
    for (int i = 0; i < count; ++i) {
      names.GetItem(i, name, sizeof(name));
      if (!name[0]) continue;
      int raw = 0;
      const int offset = current.LocateItem(i, &raw);
      value.assign(offset >= 0 ? current.GetText() + offset : "", static_cast<size_t>(raw));
      const int to_position = to.m_FieldLine.FindOrAdd(name);
      if (to_position >= 0) out.SetItem(to_position, value.c_str(), '|');
    }
    if (secret) WipeScratch(value);
    if (position == -1)
      to.m_RecordLines.AddRecord();
    else
      to.m_RecordLines.InsertRecord(position);
  }
  return to.m_RecordLines.GetRecordCount();
}

int CPackage::AppendPackage(CPackage* other) {
  if (!other) return 0;
  // Only the hub's edition takes over the other's key.
  if constexpr (!EditionTraits::kGateway) {
    if (m_szKey[0] == '\0') std::memcpy(m_szKey, other->m_szKey, sizeof(m_szKey));
  }
  return m_pData->AppendPackage(other->m_pData);
}

int CPackage::CopyHeadTo(CPackage* target) const {
  if (!target) return -1;
  target->m_pData->m_StartLine.SetText(m_pData->m_StartLine.GetText(), m_pData->m_StartLine.GetLength());
  return 0;
}

int CPackage::SetText(const char* text, int length) { return m_pData->SetText(text, length); }

int CPackage::AddField(const char* name) { return m_pData->m_FieldLine.FindOrAdd(name); }

int CPackage::GetFieldIndex(const char* name) const { return m_pData->m_FieldLine.Find(name); }

int CPackage::IndexNamed(const char* name, int length) const {
  return length < 0 ? -1 : m_pData->m_FieldLine.FindSized(name, length);
}

int CPackage::GetFieldCount() const { return m_pData->m_FieldLine.GetCount(); }

char* CPackage::GetFieldName(int position, char* buffer, int size) const {
  m_pData->m_FieldLine.GetItem(position, buffer, size);
  return buffer;
}

// Values ---------------------------------------------------------------------

int CPackage::SetFieldValue(const char* name, const char* value) {
  const int position = m_pData->m_FieldLine.FindOrAdd(name);
  if (position < 0) return -1;
  return m_pData->m_RecordLines.Current().SetItem(position, value, '|') == 0 ? 0 : -1;
}

int CPackage::SetFieldValueAt(int position, const char* value) {
  return m_pData->m_RecordLines.Current().SetItem(position, value, '|');
}

int CPackage::AppendFieldValue(const char* value) {
  return m_pData->m_RecordLines.Current().AppendValue(value, '|');
}

char* CPackage::GetFieldValueAt(int position, char* buffer, int size) const {
  m_pData->m_RecordLines.Current().GetItem(position, buffer, size);
  return buffer;
}

namespace {
// The hub's next-name hint: the position it gives a name of length bytes
// (-1: a null name), or -1.  The plug-ins' edition has none.
template <class Line>
int HintedField(const Line& line, [[maybe_unused]] const char* name, [[maybe_unused]] int length) {
  if constexpr (EditionTraits::kGateway) {
    return -1;
  } else {
    return length < 0 ? -1 : line.HintPosition(name, length);
  }
}

[[gnu::noinline]] char* ValueAt(const CPackage& pack, int position, char* buffer, int size) {
  return pack.GetFieldValueAt(position, buffer, size);
}
}  // namespace

// The getters by name read a hinted name's plain value without calling
// anything; every other case goes to a call in tail position.
char* CPackage::ValueNamed(const char* name, int length, char* buffer, int size) const {
  const int position = HintedField(m_pData->m_FieldLine, name, length);
  if (position < 0) return ValueIndexed(name, length, buffer, size);
  if (m_pData->m_RecordLines.Current().CopyPlainShort(position, buffer, size)) return buffer;
  return ValueAt(*this, position, buffer, size);
}

[[gnu::noinline]] char* CPackage::ValueIndexed(const char* name, int length, char* buffer, int size) const {
  const int position = IndexNamed(name, length);
  if (position < 0) {
    if (buffer && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    return buffer;
  }
  return GetFieldValueAt(position, buffer, size);
}

void CPackage::SetFieldText(const char* name, const char* text) {
  char escaped[kEscapeBuffer];
  EscapeText(text, escaped, sizeof(escaped));
  SetFieldValue(name, escaped);
}

int CPackage::SetFieldTextAt(int position, const char* text) {
  char escaped[kEscapeBuffer];
  EscapeText(text, escaped, sizeof(escaped));
  return SetFieldValueAt(position, escaped);
}

int CPackage::AppendFieldText(const char* text) {
  char escaped[kEscapeBuffer];
  EscapeText(text, escaped, sizeof(escaped));
  return AppendFieldValue(escaped);
}

void CPackage::SetFieldInt(const char* name, int value) { SetFieldValue(name, Decimal<int>(value).text); }

int CPackage::SetFieldIntAt(int position, int value) { return SetFieldValueAt(position, Decimal<int>(value).text); }

int CPackage::AppendFieldInt(int value) { return AppendFieldValue(Decimal<int>(value).text); }

namespace {
// The current record's plain item at position when it is known, fits the
// number buffer and may be read in words where it stands; null otherwise
// (the general readings take it).
[[gnu::always_inline]] inline const char* WordItem(const CRecordLine& current, int position, int* raw) {
  const char* plain = current.PlainKnownItem(position, raw);
  return plain && *raw < kNumberBuffer && Readable(current, plain) >= kWordReadable ? plain : nullptr;
}

// The general readings of a number, out of line so that the word reading
// of the accessors stays short.
[[gnu::noinline]] int IntAt(const CPackage& pack, int position) {
  // A plain value that fits the number buffer reads where it stands.
  int raw = 0;
  long long fast = 0;
  const CRecordLine& current = pack.GetData()->m_RecordLines.Current();
  const char* plain = current.PlainItem(position, &raw);
  if (plain && raw < kNumberBuffer && FastInteger(plain, raw, Readable(current, plain), &fast)) return ClampInt(fast);
  char value[kNumberBuffer];
  pack.GetFieldValueAt(position, value, sizeof(value));
  return ToInt(value);
}

[[gnu::noinline]] double DoubleAt(const CPackage& pack, int position) {
  int raw = 0;
  double fast = 0;
  const CRecordLine& current = pack.GetData()->m_RecordLines.Current();
  const char* plain = current.PlainItem(position, &raw);
  if (plain && raw < kNumberBuffer && FastReal(plain, raw, Readable(current, plain), &fast)) return fast;
  char value[kNumberBuffer];
  pack.GetFieldValueAt(position, value, sizeof(value));
  return std::strtod(value, nullptr);
}
}  // namespace

namespace {
// The word reading of a plain number, inline in both accessors; the rest
// out of line.
[[gnu::always_inline]] inline int IntRead(const CPackage& pack, int position) {
  int raw = 0;
  long long fast = 0;
  const char* plain = WordItem(pack.GetData()->m_RecordLines.Current(), position, &raw);
  if (plain && WordInteger(plain, raw, &fast)) return ClampInt(fast);
  return IntAt(pack, position);
}

[[gnu::always_inline]] inline double DoubleRead(const CPackage& pack, int position) {
  int raw = 0;
  double fast = 0;
  const char* plain = WordItem(pack.GetData()->m_RecordLines.Current(), position, &raw);
  if (plain && WordReal(plain, raw, &fast)) return fast;
  return DoubleAt(pack, position);
}
}  // namespace

int CPackage::GetFieldIntAt(int position) const { return IntRead(*this, position); }

int CPackage::IntNamed(const char* name, int length) const {
  const int position = HintedField(m_pData->m_FieldLine, name, length);
  if (position < 0) return IntIndexed(name, length);
  return IntRead(*this, position);
}

[[gnu::noinline]] int CPackage::IntIndexed(const char* name, int length) const {
  const int position = IndexNamed(name, length);
  return position < 0 ? 0 : IntRead(*this, position);
}

int CPackage::SetFieldInt64(const char* name, long long value) {
  return SetFieldValue(name, Decimal<long long>(value).text);
}

int CPackage::SetFieldInt64At(int position, long long value) {
  return SetFieldValueAt(position, Decimal<long long>(value).text);
}

int CPackage::AppendFieldInt64(long long value) { return AppendFieldValue(Decimal<long long>(value).text); }

long long CPackage::Int64Named(const char* name, int length) const {
  const int position = IndexNamed(name, length);
  return position < 0 ? 0 : GetFieldInt64At(position);
}

long long CPackage::GetFieldInt64At(int position) const {
  int raw = 0;
  long long fast = 0;
  const CRecordLine& current = m_pData->m_RecordLines.Current();
  const char* plain = current.PlainItem(position, &raw);
  if (plain && raw < kNumberBuffer && FastInteger(plain, raw, Readable(current, plain), &fast)) return fast;
  char value[kNumberBuffer];
  GetFieldValueAt(position, value, sizeof(value));
  return std::strtoll(value, nullptr, 10);
}

int CPackage::SetFieldUInt(const char* name, unsigned value) {
  return SetFieldValue(name, Decimal<unsigned long long>(value).text);
}

int CPackage::SetFieldUIntAt(int position, unsigned value) {
  return SetFieldValueAt(position, Decimal<unsigned long long>(value).text);
}

int CPackage::AppendFieldUInt(unsigned value) { return AppendFieldValue(Decimal<unsigned long long>(value).text); }

int CPackage::SetFieldDouble(const char* name, double value, int precision) {
  char text[kHeadNumberBuffer];
  if (!FormatDouble(text, value, precision)) return -1;
  return SetFieldValue(name, text);
}

int CPackage::SetFieldDoubleAt(int position, double value, int precision) {
  char text[kHeadNumberBuffer];
  if (!FormatDouble(text, value, precision)) return -1;
  return SetFieldValueAt(position, text);
}

int CPackage::AppendFieldDouble(double value, int precision) {
  char text[kHeadNumberBuffer];
  if (!FormatDouble(text, value, precision)) return -1;
  return AppendFieldValue(text);
}

double CPackage::GetFieldDoubleAt(int position) const { return DoubleRead(*this, position); }

double CPackage::DoubleNamed(const char* name, int length) const {
  const int position = HintedField(m_pData->m_FieldLine, name, length);
  if (position < 0) return DoubleIndexed(name, length);
  return DoubleRead(*this, position);
}

[[gnu::noinline]] double CPackage::DoubleIndexed(const char* name, int length) const {
  const int position = IndexNamed(name, length);
  return position < 0 ? 0 : DoubleRead(*this, position);
}

void CPackage::SetFieldBase64(const char* name, const void* data, int length) {
  char text[kBase64Escaped];
  if (EncodeEscaped(data, length, text) < 0) return;
  SetFieldValue(name, text);
}

int CPackage::SetFieldBase64At(int position, const void* data, int length) {
  char text[kBase64Escaped];
  if (EncodeEscaped(data, length, text) < 0) return -1;
  return SetFieldValueAt(position, text);
}

int CPackage::AppendFieldBase64(const void* data, int length) {
  char text[kBase64Escaped];
  if (EncodeEscaped(data, length, text) < 0) return -1;
  return AppendFieldValue(text);
}

char* CPackage::GetFieldBase64(const char* name, char* out, int& length) const {
  const int position = GetFieldIndex(name);
  if (position < 0) {
    length = 0;
    return out;
  }
  return GetFieldBase64At(position, out, length);
}

char* CPackage::GetFieldBase64At(int position, char* out, int& length) const {
  DecodeItem(m_pData->m_RecordLines.Current(), position, out, length);
  return out;
}

// Start line -----------------------------------------------------------------

int CPackage::GetTotalRecn() const { return GetHeadInt("TotalRecn"); }

int CPackage::GetCurrRecn() const { return GetHeadInt("CurrRECN"); }

int CPackage::GetHeadInt(const char* name) const {
  char value[kHeadNumberBuffer];
  int size = sizeof(value);
  m_pData->m_StartLine.FindNamed(name, &size, value);
  return ToInt(value);
}

char* CPackage::GetHeadValue(const char* name, char* buffer, int size) const {
  int length = size;
  m_pData->m_StartLine.FindNamed(name, &length, buffer);
  return buffer;
}

char* CPackage::GetHeadBase64(const char* name, char* out, int& length) const {
  const int capacity = length;
  length = 0;
  if (!out || capacity <= 0) return out;
  int raw = 0;
  const CStartLine& line = m_pData->m_StartLine;
  if (line.FindNamed(name, &raw) < 0) return out;
  char text[kBase64Buffer + 1];
  int size = sizeof(text);
  line.FindNamed(name, &size, text);
  const int n = static_cast<int>(std::strlen(text));
  if (n >= kBase64Buffer) return out;
  char decoded[kBase64Decoded + 3];
  const int got = Base64Decode(text, n, decoded);
  if (got > capacity) return out;
  std::memcpy(out, decoded, static_cast<size_t>(got));
  length = got;
  return out;
}

int CPackage::SetHeadValue(const char* name, const char* value) {
  if (RefusedHeadName(name)) return -2;
  return m_pData->m_StartLine.SetNamed(name, value) == 0 ? 0 : -1;
}

int CPackage::SetHeadInt(const char* name, int value) { return SetHeadValue(name, Decimal<int>(value).text); }

int CPackage::SetHeadBase64(const char* name, const void* data, int length) {
  if (RefusedHeadName(name)) return -2;
  if (length < 0 || (length > 0 && !data) || Base64EncodedLength(length) >= kBase64Buffer) return -1;
  char text[kBase64Buffer] = {};
  int n = length > 0 ? Base64Encode(data, length, text) : 0;
  // The encoder ends a text of whole lines with CR LF; the LF would end the
  // start line, and the decoder skips both anyway.
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  return SetHeadValue(name, text);
}

// Key ------------------------------------------------------------------------

void CPackage::SetKey(const void* bytes, int length) {
  if (!bytes || length <= 0) return;
  std::memcpy(m_szKey, bytes, static_cast<size_t>(std::min(length, static_cast<int>(sizeof(m_szKey)))));
}

void CPackage::CopyKeyTo(CPackage* other) const {
  if (other) std::memcpy(other->m_szKey, m_szKey, sizeof(m_szKey));
}

// ---------------------------------------------------------------------------
// CPackageBase and CSendPackage

namespace {
constexpr int kPackageStep = 8191;
constexpr int kDefaultThreshold = 256;
}  // namespace

CPackageBase::CPackageBase() : m_pBase(new PackageBaseData{}) {
  m_pBase->CompressThreshold = kDefaultThreshold;
  m_pBase->Packages.Init(kPackageStep, 1, kPackageStep);
}

CPackageBase::~CPackageBase() { delete m_pBase; }

void CPackageBase::SetHead(unsigned short funcId, unsigned short reqNum, unsigned conId) {
  m_pBase->FuncID = funcId;
  m_pBase->ReqNum = reqNum;
  m_pBase->ConID = conId;
}

void CPackageBase::SetFuncID(unsigned short funcId) { m_pBase->FuncID = funcId; }

void CPackageBase::SetReqNum(unsigned short reqNum) { m_pBase->ReqNum = reqNum; }

void CPackageBase::SetConID(unsigned conId) { m_pBase->ConID = conId; }

void CPackageBase::SetErrCode(short errCode) { m_pBase->ErrCode = errCode; }

void CPackageBase::SetErrMsg(const char* text) {
  std::memset(m_pBase->ErrMsg, 0, sizeof(m_pBase->ErrMsg));
  if (text) std::strncpy(m_pBase->ErrMsg, text, sizeof(m_pBase->ErrMsg) - 1);
}

void CPackageBase::SetErrInfo(short errCode, const char* text) {
  SetErrCode(errCode);
  SetErrMsg(text);
}

void CPackageBase::SetCompressThreshold(int threshold) { m_pBase->CompressThreshold = threshold; }

unsigned short CPackageBase::GetFuncID() const { return m_pBase->FuncID; }

unsigned short CPackageBase::GetReqNum() const { return m_pBase->ReqNum; }

unsigned CPackageBase::GetConID() const { return m_pBase->ConID; }

short CPackageBase::GetErrCode() const { return m_pBase->ErrCode; }

int CPackageBase::GetCompressThreshold() const { return m_pBase->CompressThreshold; }

char* CPackageBase::GetErrMsg(char* buffer, int size) const {
  if (!buffer || size <= 0) return buffer;
  const size_t n = std::min(std::strlen(m_pBase->ErrMsg), static_cast<size_t>(size - 1));
  std::memcpy(buffer, m_pBase->ErrMsg, n);
  buffer[n] = '\0';
  return buffer;
}

void CPackageBase::Clear() {
  m_pBase->FuncID = 0;
  m_pBase->ReqNum = 0;
  m_pBase->ConID = 0;
  m_pBase->ErrCode = 0;
  std::memset(m_pBase->ErrMsg, 0, sizeof(m_pBase->ErrMsg));
  m_pBase->Packages.Clear();
}

void CSendPackage::Clear() {
  CPackage::Clear();
  CPackageBase::Clear();
}

}  // namespace yz::pack::YZ_PACK_EDITION_NS
