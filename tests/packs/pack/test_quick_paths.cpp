// The quick paths of building and reading a pack give what the general ones
// give: "%.*f" without to_chars, values appended in column order, names found
// through the next-name hint, records copied and walked in blocks, plain
// items copied without a look at their bytes, plain numbers read without
// the C library, the name index kept for a field line loaded again.  Each case sets up where a
// quick path and its fallback part and compares with what the text rules or
// a real peer (the C library's printf) say.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pack_editions.h"

using namespace packtest;

namespace YZ_TEST_UNIT {

template <class T>
class QuickPaths : public ::testing::Test {};
TYPED_TEST_SUITE(QuickPaths, Editions);

// What SetFieldDouble stores for value and precision, read back whole.
template <class Package>
std::string DoubleText(Package& p, double value, int precision) {
  p.Clear();
  p.NewRecord();
  if (p.SetFieldDouble("V", value, precision) != 0) return "<refused>";
  char out[128];
  return p.GetFieldValue("V", out, sizeof out);
}

std::string Printf(double value, int precision) {
  char out[512];
  std::snprintf(out, sizeof out, "%.*f", precision, value);
  return out;
}

std::string ToChars(double value, int precision) {
  char out[512];
  const auto r = std::to_chars(out, out + sizeof out, value, std::chars_format::fixed, precision);
  return std::string(out, r.ptr);
}

TYPED_TEST(QuickPaths, DoublesAsPrintfWritesThem) {
  typename TypeParam::Package p;
  // Ties in binary (x.125, x.5 ...) round to even as printf does; decimal
  // "ties" that are not ties in binary (2.675, 1.005) round by their real
  // value; negative zero and tiny negatives keep their sign; values near
  // and past the quick path's limit of 2^40 scaled, and precisions past 9.
  const double values[] = {0.0,
                           -0.0,
                           0.125,
                           0.375,
                           -0.125,
                           2.675,
                           1.005,
                           0.5,
                           1.5,
                           2.5,
                           -2.5,
                           0.045,
                           10.5,
                           1e-300,
                           -1e-300,
                           5e-324,
                           -0.001,
                           0.0049999999999999,
                           0.005,
                           999.995,
                           123456789.125,
                           123456789.135,
                           10995116277.755,
                           10995116277.76,
                           1099511627775.5,
                           1099511627776.0,
                           4503599627370495.5,
                           1e15,
                           -1e15,
                           1e20,
                           -1e20,
                           9007199254740993.0,
                           DBL_MAX / 1e250,
                           0.1,
                           0.2,
                           0.3,
                           1.0 / 3,
                           -2.0 / 3,
                           99.99,
                           100000.0,
                           2147483647.0,
                           -2147483648.0};
  for (const double v : values) {
    for (int precision = 0; precision <= 12; ++precision) {
      const std::string want = Printf(v, precision);
      EXPECT_EQ(DoubleText(p, v, precision), want) << v << " %." << precision << "f";
    }
  }
  // A negative precision is taken as 0.
  EXPECT_EQ(DoubleText(p, 2.5, -3), "2");
  EXPECT_EQ(DoubleText(p, 3.5, -1), "4");
  // Not finite: as before, to_chars' text; a text over the 100-byte buffer
  // is refused.
  EXPECT_EQ(DoubleText(p, std::numeric_limits<double>::infinity(), 2), ToChars(INFINITY, 2));
  EXPECT_EQ(DoubleText(p, -std::numeric_limits<double>::infinity(), 2), ToChars(-INFINITY, 2));
  EXPECT_EQ(DoubleText(p, std::numeric_limits<double>::quiet_NaN(), 2), ToChars(NAN, 2));
  EXPECT_EQ(DoubleText(p, DBL_MAX, 2), "<refused>");
  EXPECT_EQ(DoubleText(p, 1e95, 2), Printf(1e95, 2));  // 98 bytes: still fits
}

TYPED_TEST(QuickPaths, DoublesOverManyValuesMatchTheExactConversion) {
  typename TypeParam::Package p;
  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<int> precisionOf(0, 10);
  for (int i = 0; i < 40000; ++i) {
    double v;
    switch (i % 4) {
      case 0:  // prices in cents and mills
        v = static_cast<double>(rng() % 100000000) / (i % 8 ? 100.0 : 1000.0);
        break;
      case 1:  // exact binary ties at each precision: k + 1/2 of the last digit
        v = (static_cast<double>(rng() % 2000000) * 2 + 1) / std::pow(2.0, 1 + static_cast<int>(rng() % 12));
        break;
      case 2:  // any magnitude
        v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 90);
        break;
      default:  // any bits that make a finite double
        do {
          const std::uint64_t bits = rng();
          std::memcpy(&v, &bits, sizeof v);
        } while (!std::isfinite(v) || std::fabs(v) > 1e80);
    }
    if (i & 1) v = -v;
    const int precision = precisionOf(rng);
    ASSERT_EQ(DoubleText(p, v, precision), ToChars(v, precision)) << v << " %." << precision << "f";
  }
}

// The values of record r of the test pack; some hold bytes the writer must
// guard or escape (GBK names whose trail byte is 0x7C, a bare '|' in an id).
std::vector<std::string> RowOf(int r) {
  static const char* const names[] = {"\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0", "\x96\x7C\xB7\xBD", "\x83\x7C\x98\x7C"};
  return {std::to_string(600000 + r), names[r % 3], r % 2 ? "1" : "2", r % 4 == 1 ? "A|" + std::to_string(r) : std::to_string(r * 7),
          std::string(static_cast<size_t>(r % 40), 'x')};
}
const char* const kColumns[] = {"Code", "Name", "Market", "OrderID", "Memo"};

bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

TYPED_TEST(QuickPaths, ColumnsSetInAnyOrderGiveTheSameText) {
  // Column order takes the append path; any other order falls back on the
  // first field out of order.  Both must give the text of a pack built by
  // position.
  typename TypeParam::Package byName, byPosition;
  for (const char* c : kColumns) byPosition.AddField(c);
  std::mt19937 rng(7);
  for (int r = 0; r < 60; ++r) {
    const std::vector<std::string> row = RowOf(r);
    int order[5] = {0, 1, 2, 3, 4};
    if (r >= 3 && r % 3) std::shuffle(order, order + 5, rng);
    byName.NewRecord();
    for (int k : order) byName.SetFieldValue(kColumns[k], row[static_cast<size_t>(k)].c_str());
    if (r % 5 == 4) byName.SetFieldValue(kColumns[1], row[1].c_str());  // set twice
    ASSERT_GE(byName.AddRecord(), 0);
    byPosition.NewRecord();
    for (int k = 0; k < 5; ++k) byPosition.SetFieldValueAt(k, row[static_cast<size_t>(k)].c_str());
    ASSERT_GE(byPosition.AddRecord(), 0);
  }
  EXPECT_EQ(Show(PackText(byName)), Show(PackText(byPosition)));
}

TYPED_TEST(QuickPaths, FieldsReadInAnyOrderAndCase) {
  typename TypeParam::Package src;
  for (int r = 0; r < 40; ++r) {
    const std::vector<std::string> row = RowOf(r);
    src.NewRecord();
    for (int k = 0; k < 5; ++k) src.SetFieldValue(kColumns[k], row[static_cast<size_t>(k)].c_str());
    src.AddRecord();
  }
  const std::string text = PackText(src);
  typename TypeParam::Package p;
  ASSERT_EQ(p.SetText(text.c_str(), static_cast<int>(text.size())), 5);
  // In order, in reverse, skipping, in another case, unknown names between:
  // the hint is tried first and must never answer for another name.
  const std::vector<std::vector<std::string>> orders = {{"Code", "Name", "Market", "OrderID", "Memo"},
                                                        {"Memo", "OrderID", "Market", "Name", "Code"},
                                                        {"Code", "Market", "Memo", "Name"},
                                                        {"CODE", "name", "Market", "orderid", "MEMO"},
                                                        {"Code", "Cod", "Codes", "", "Name", "Memo"}};
  char value[64];
  for (const auto& names : orders) {
    int r = 0;
    for (int at = p.MoveFirst(); at >= 0; at = p.MoveNext(), ++r) {
      const std::vector<std::string> row = RowOf(r);
      for (const std::string& name : names) {
        int k = -1;
        for (int c = 0; c < 5; ++c)
          if (EqualsNoCase(name, kColumns[c])) k = c;
        std::memset(value, 0x55, sizeof value);
        p.GetFieldValue(name.c_str(), value, sizeof value);
        const std::string want = k < 0 ? "" : row[static_cast<size_t>(k)];
        ASSERT_EQ(Show(value), Show(want)) << name << " record " << r;
        for (size_t i = want.size(); i < sizeof value; ++i) ASSERT_EQ(value[i], '\0') << name << " byte " << i;
      }
    }
    EXPECT_EQ(r, 40);
  }
}

TYPED_TEST(QuickPaths, NamesOneByteApartFromTheHintedOneAreOtherNames) {
  // The name read after Lead is tried against the hinted slot by its length
  // and bytes first: a name of that length that differs in any one byte,
  // or one byte shorter or longer, is another (absent) name for every
  // getter by name; the name itself and its other case are found.
  for (const int length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32}) {
    std::string name;
    for (int i = 0; i < length; ++i) name += static_cast<char>('a' + i % 26);
    typename TypeParam::Package p;
    p.NewRecord();
    p.SetFieldValue("Lead", "L");
    p.SetFieldValue(name.c_str(), "42");
    p.SetFieldValue("Tail", "T");
    p.AddRecord();
    const std::string text = PackText(p);
    ASSERT_EQ(p.SetText(text.c_str(), static_cast<int>(text.size())), 3);
    std::vector<std::string> others = {name.substr(0, static_cast<size_t>(length - 1)), name + "a", name + "A"};
    for (int i = 0; i < length; ++i) {
      std::string other = name;
      other[static_cast<size_t>(i)] = '_';
      others.push_back(other);
    }
    char value[64];
    const auto after_lead = [&] {
      p.GetFieldValue("Lead", value, sizeof value);
      return std::string(value) == "L";
    };
    for (const std::string& other : others) {
      const char* n = other.c_str();
      ASSERT_TRUE(after_lead());
      EXPECT_STREQ(p.GetFieldValue(n, value, sizeof value), "") << Show(other);
      ASSERT_TRUE(after_lead());
      EXPECT_EQ(p.GetFieldInt(n), 0) << Show(other);
      ASSERT_TRUE(after_lead());
      EXPECT_EQ(p.GetFieldInt64(n), 0) << Show(other);
      ASSERT_TRUE(after_lead());
      EXPECT_EQ(p.GetFieldDouble(n), 0) << Show(other);
      ASSERT_TRUE(after_lead());
      EXPECT_EQ(p.GetFieldIndex(n), -1) << Show(other);
    }
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& same : {name, upper}) {
      ASSERT_TRUE(after_lead());
      EXPECT_STREQ(p.GetFieldValue(same.c_str(), value, sizeof value), "42") << same;
      ASSERT_TRUE(after_lead());
      EXPECT_EQ(p.GetFieldInt(same.c_str()), 42) << same;
      ASSERT_TRUE(after_lead());
      EXPECT_EQ(p.GetFieldDouble(same.c_str()), 42.0) << same;
    }
  }
  // A null name is no field.
  typename TypeParam::Package p;
  p.NewRecord();
  p.SetFieldValue("A", "1");
  char value[8] = "x";
  EXPECT_STREQ(p.GetFieldValue(nullptr, value, sizeof value), "");
  EXPECT_EQ(p.GetFieldInt(nullptr), 0);
  EXPECT_EQ(p.GetFieldInt64(nullptr), 0);
  EXPECT_EQ(p.GetFieldDouble(nullptr), 0);
}

TYPED_TEST(QuickPaths, ValuesOfEveryLengthFillTheBufferExactly) {
  // A value of 0 to 40 bytes (GBK bytes among them) read into buffers of
  // 1 to 80 bytes: the value, cut to size - 1 bytes, then zeros to the
  // buffer's end, and nothing written past it.  The record's next value
  // follows right behind each one.
  std::string names, record;
  std::vector<std::string> values;
  for (int n = 0; n <= 40; ++n) {
    std::string v;
    for (int i = 0; i < n; ++i) v += static_cast<char>(i % 3 == 2 ? 0xB0 + i % 7 : 'A' + (n + i) % 26);
    values.push_back(v);
    names += "V" + std::to_string(n) + "|";
    record += v + "|";
  }
  // A second record holds the first 20 values only: the others read empty.
  std::string shorter;
  for (int n = 0; n < 20; ++n) shorter += values[static_cast<size_t>(n)] + "|";
  const std::string text = "\n" + names + "\n" + record + "\n" + shorter + "\n\n";
  typename TypeParam::Package p;
  ASSERT_EQ(p.SetText(text.c_str(), static_cast<int>(text.size())), 41);
  ASSERT_EQ(p.MoveFirst(), 0);
  for (const int size : {80, 65, 64, 48, 33, 32, 31, 17, 16, 9, 8, 1, -2}) {
    if (size == -2) {
      ASSERT_EQ(p.MoveNext(), 1);
      for (int n = 20; n <= 40; ++n) values[static_cast<size_t>(n)].clear();
    }
    for (int n = 0; n <= 40; ++n) {
      char out[96];
      std::memset(out, 0x55, sizeof out);
      const int in = size < 0 ? 64 : size;
      p.GetFieldValue(("V" + std::to_string(n)).c_str(), out, in);
      const std::string want = values[static_cast<size_t>(n)].substr(0, static_cast<size_t>(in - 1));
      ASSERT_EQ(Show(std::string(out, want.size())), Show(want)) << n << " into " << size;
      for (int i = static_cast<int>(want.size()); i < in; ++i) ASSERT_EQ(out[i], '\0') << n << " into " << size;
      for (int i = in; i < static_cast<int>(sizeof out); ++i) ASSERT_EQ(out[i], '\x55') << n << " into " << size;
      if (n < 10) {
        EXPECT_EQ(p.GetFieldInt(("V" + std::to_string(n)).c_str()), 0) << n;  // no value of these is a number
      }
    }
  }
}

TYPED_TEST(QuickPaths, RecordsOfEveryLengthAndEscapePlace) {
  // Records of 1 to 300 bytes, with an escape nowhere, in the first, a middle
  // or the last 16-byte block, or on a block's edge, some without a final
  // terminator: each item reads back as the text rules give it, whole into a
  // large buffer and cut to size - 1 bytes into a small one.
  for (int length = 1; length <= 300; length += length < 40 ? 1 : 7) {
    for (int escapeAt : {-1, 0, 7, 15, 16, length / 2, length - 2}) {
      std::string record;
      std::vector<std::string> values;
      std::string value;
      for (int i = 0; static_cast<int>(record.size()) < length; ++i) {
        if (i == escapeAt) {
          record += "\x01|";
          value += '|';
        } else if (i % 13 == 12) {
          record += '|';
          values.push_back(value);
          value.clear();
        } else {
          const char c = static_cast<char>('a' + i % 26);
          record += c;
          value += c;
        }
      }
      const bool terminated =
          record.back() == '|' && (record.size() < 2 || record[record.size() - 2] != '\x01');
      if (!terminated) values.push_back(value);
      std::string names;
      for (size_t f = 0; f < values.size(); ++f) names += "F" + std::to_string(f) + "|";
      const std::string text = "\n" + names + "\nfirst|\n" + record + "\nlast|\n\n";
      typename TypeParam::Package p;
      p.SetText(text.c_str(), static_cast<int>(text.size()));
      ASSERT_EQ(p.GetRecordCount(), 3);
      for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(p.GotoRecord(1), 1);
        for (size_t f = 0; f < values.size(); ++f) {
          const std::string name = "F" + std::to_string(f);
          char large[40], small[10];
          for (auto* out : {&large[0], &small[0]}) {
            const int size = out == large ? sizeof large : sizeof small;
            std::memset(out, 0x55, static_cast<size_t>(size));
            p.GetFieldValue(name.c_str(), out, size);
            const std::string want = values[f].substr(0, static_cast<size_t>(size - 1));
            ASSERT_EQ(Show(out), Show(want)) << "length " << length << " escape " << escapeAt << " field " << f;
            for (int i = static_cast<int>(want.size()); i < size; ++i) ASSERT_EQ(out[i], '\0');
          }
        }
        // The neighbours load around it as before.
        char out[16];
        ASSERT_EQ(p.GotoRecord(0), 0);
        EXPECT_STREQ(p.GetFieldValueAt(0, out, sizeof out), "first");
        ASSERT_EQ(p.GotoRecord(2), 2);
        EXPECT_STREQ(p.GetFieldValueAt(0, out, sizeof out), "last");
      }
    }
  }
}

TYPED_TEST(QuickPaths, PacksReusedAfterClearAndNewTexts) {
  // A send pack cleared and filled again with other names and orders writes
  // what a fresh pack writes; a read pack given texts whose names sit at
  // other positions finds each name where the new text has it.
  typename TypeParam::SendPackage reused;
  const std::vector<std::vector<std::string>> layouts = {
      {"A", "B", "C"}, {"C", "B", "A"}, {"B", "A"}, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, {"A", "B", "C"}};
  typename TypeParam::Package reader;
  for (size_t l = 0; l < layouts.size(); ++l) {
    const auto& names = layouts[l];
    typename TypeParam::SendPackage fresh;
    for (auto* p : {&reused, &fresh}) {
      p->Clear();
      p->SetHead(77, 3, 9);
      for (int r = 0; r < 30; ++r) {
        p->NewRecord();
        for (size_t k = 0; k < names.size(); ++k)
          p->SetFieldValue(names[k].c_str(), (names[k] + std::to_string(r) + (r % 7 ? "" : "|")).c_str());
        p->AddRecord();
      }
    }
    int n1 = 0, n2 = 0;
    const char* a = reused.GetPackages(n1);
    const char* b = fresh.GetPackages(n2);
    ASSERT_EQ(Show(std::string(a, static_cast<size_t>(n1))), Show(std::string(b, static_cast<size_t>(n2)))) << l;

    const std::string text = PackText(fresh);
    reader.SetText(text.c_str(), static_cast<int>(text.size()));
    char out[32];
    int r = 0;
    for (int at = reader.MoveFirst(); at >= 0; at = reader.MoveNext(), ++r)
      for (const std::string& name : names)
        ASSERT_EQ(Show(reader.GetFieldValue(name.c_str(), out, sizeof out)),
                  Show(name + std::to_string(r) + (r % 7 ? "" : "|")))
            << "layout " << l << " " << name;
    // A name of the previous layout that this one lacks reads empty.
    if (l > 0) {
      for (const std::string& old : layouts[l - 1]) {
        if (reader.GetFieldIndex(old.c_str()) < 0) {
          EXPECT_STREQ(reader.GetFieldValue(old.c_str(), out, sizeof out), "");
        }
      }
    }
  }
}

TYPED_TEST(QuickPaths, PackLoadedAgainReadsAsAFreshPack) {
  // One pack given texts in turn (records over the size Clear keeps, fewer,
  // none, no field line, no line at all) holds what a fresh pack given the
  // same text holds: start line, names, records and zeros behind them.
  const auto text = [](int records, int width, const char* names) {
    std::string t = "Total=" + std::to_string(records) + "|\n" + names;
    for (int r = 0; r < records; ++r) {
      std::string v = std::to_string(r) + (r % 50 == 7 ? "\x01|" : "");
      v.resize(static_cast<size_t>(width), 'v');
      t += "\n" + v + "|" + std::to_string(r * 3) + "|";
    }
    return t + "\n\n";
  };
  const std::vector<std::string> texts = {text(900, 20, "A|B|"), text(700, 22, "A|B|"), text(1200, 40, "B|A|"),
                                          "Total=0|\nA|B|",      text(900, 20, "A|B|"), "Total=0|",
                                          text(3, 5, "A|B|"),     text(900, 20, "A|B|"), text(0, 1, "A|B|")};
  typename TypeParam::Package reused;
  for (size_t t = 0; t < texts.size(); ++t) {
    typename TypeParam::Package fresh;
    for (auto* p : {&reused, &fresh}) p->SetText(texts[t].c_str(), static_cast<int>(texts[t].size()));
    const auto* a = reused.GetData();
    const auto* b = fresh.GetData();
    EXPECT_EQ(Show(TextOf(a->m_StartLine)), Show(TextOf(b->m_StartLine))) << t;
    EXPECT_EQ(Show(TextOf(a->m_FieldLine)), Show(TextOf(b->m_FieldLine))) << t;
    EXPECT_EQ(Show(TextOf(a->m_RecordLines)), Show(TextOf(b->m_RecordLines))) << t;
    const auto& lines = a->m_RecordLines;
    const std::string behind(lines.GetText() + lines.GetLength(),
                             static_cast<size_t>(lines.GetCapacity() - lines.GetLength()));
    EXPECT_EQ(behind.find_first_not_of('\0'), std::string::npos) << t;
    ASSERT_EQ(reused.GetRecordCount(), fresh.GetRecordCount()) << t;
    EXPECT_EQ(reused.GetCurrentRecord(), fresh.GetCurrentRecord()) << t;
    char x[64], y[64];
    for (int r = reused.MoveFirst(); r >= 0; r = reused.MoveNext()) {
      ASSERT_EQ(fresh.GotoRecord(r), r);
      for (const char* name : {"A", "B"}) {
        ASSERT_EQ(Show(reused.GetFieldValue(name, x, sizeof x)), Show(fresh.GetFieldValue(name, y, sizeof y)))
            << t << " " << r << " " << name;
        ASSERT_EQ(reused.GetFieldInt(name), fresh.GetFieldInt(name)) << t << " " << r << " " << name;
      }
    }
  }
}

TYPED_TEST(QuickPaths, SendPackRefilledAfterClearAnswersAsAFreshOne) {
  // A cleared send pack takes the names of its last pack back without
  // hashing while they come in the same order: every step of a refill must
  // answer what a fresh pack answers, whether the names come as before, in
  // another order or case, fewer, more, or with a lookup in between.
  // Steps: "+N" AddField, "=N" SetFieldValue, "?N" GetFieldIndex, "#" the
  // field count, "TL" SetText of a pack with the field-name line L.
  const std::string longName(33, 'x');
  const std::vector<std::vector<std::string>> refills = {
      {"+A", "+B", "+C"},
      {"+A", "+B", "+C", "#"},
      {"+A", "?C", "?A", "+B", "+C", "?C", "#"},
      {"+A", "+B", "#", "?C", "+C"},
      {"+A", "+B", "+C", "+a", "?a", "#"},
      {"+a", "+B", "+C", "?A"},
      {"+A", "+a", "+B", "+C", "#"},
      {"+B", "+A", "+C", "?B"},
      {"=A", "=B", "=C", "=D", "#"},
      {"=A", "=B", "=C", "=D", "?D"},
      {"=A", "=B", "=C", "?D", "#"},
      {"+A", "+B", "+" + longName, "+C", "#"},
      {"+A", "+A", "+B", "+C"},
      {"#", "+A", "+B", "+C"},
      {"+A", "+B", "+C"},
      // Names that moved in a loaded line, and a refill in their old places.
      {"TA|B|", "?A", "?B", "TB|A|a|", "?a"},
      {"+a", "+B", "?a", "?B", "#"},
      {"+A", "+B", "+C"},
  };
  typename TypeParam::SendPackage reused;
  for (size_t r = 0; r < refills.size(); ++r) {
    typename TypeParam::SendPackage fresh;
    std::vector<int> answers[2];
    std::string packages[2];
    int k = 0;
    for (auto* p : {&reused, &fresh}) {
      p->Clear();
      p->SetHead(5, 1, 2);
      p->NewRecord();
      for (const std::string& step : refills[r]) {
        const char* name = step.c_str() + 1;
        switch (step[0]) {
          case '+': answers[k].push_back(p->AddField(name)); break;
          case '=': answers[k].push_back(p->SetFieldValue(name, (std::string(name) + "v").c_str())); break;
          case '?': answers[k].push_back(p->GetFieldIndex(name)); break;
          case 'T': answers[k].push_back(p->SetText(("\n" + std::string(name) + "\nx|\n\n").c_str())); break;
          default: answers[k].push_back(p->GetFieldCount()); break;
        }
      }
      p->AddRecord();
      // A second record by name finds every name the first one put.
      p->NewRecord();
      for (const std::string& step : refills[r])
        if (step[0] == '+' || step[0] == '=') p->SetFieldValue(step.c_str() + 1, "w");
      p->AddRecord();
      int n = 0;
      const char* bytes = p->GetPackages(n);
      packages[k++] = Show(std::string(bytes ? bytes : "", static_cast<size_t>(n)));
    }
    EXPECT_EQ(answers[0], answers[1]) << "refill " << r;
    EXPECT_EQ(packages[0], packages[1]) << "refill " << r;
  }
}

TYPED_TEST(QuickPaths, NumbersReadAsTheCLibraryReadsThem) {
  // Plain decimals are read without strtod and strtoll: every text must give
  // what they give on the value as the buffer of 50 bytes holds it, bit for
  // bit, whether the quick path takes it (signs, zeros, 2^53, 18 digits) or
  // leaves it (blanks, '+', exponents, hexadecimal, infinities, escapes,
  // more digits, a text longer than the buffer).
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "-0.0",
                                    "0.0",
                                    "12.34",
                                    "007.50",
                                    "-12.5",
                                    ".5",
                                    "-.5",
                                    "5.",
                                    "-",
                                    "",
                                    ".",
                                    "12abc",
                                    "1.2.3",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "900719925474099.3",
                                    "0.1",
                                    "0.3",
                                    "123456789012345678",
                                    "1234567890123456789",
                                    "-999999999999999999",
                                    "99999999999999999999",
                                    "2147483647",
                                    "2147483648",
                                    "-2147483649",
                                    "4294967296",
                                    " 5",
                                    "+5",
                                    "\t-3",
                                    "1e5",
                                    "1E-2",
                                    "2.5e",
                                    "0x1A",
                                    "0X1p3",
                                    "inf",
                                    "-nan",
                                    "1|2",
                                    "7\x01|8",
                                    "3.14159265358979323846",
                                    "12345678x",
                                    "1234567x9",
                                    "12345678.5",
                                    "-123456789012345678",
                                    "123456789012345678901",
                                    "00000000000000000012",
                                    "1234567890123456789012",
                                    "0.000000000000000001",
                                    "100000.00",
                                    "1" + std::string(60, '0'),
                                    "2." + std::string(60, '5')};
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    // Prices and amounts as the terminals write them, and plain digit runs
    // of every length with the point anywhere.
    char text[64];
    if (i % 2) {
      std::snprintf(text, sizeof text, "%.*f", static_cast<int>(rng() % 5), (rng() % 100000000) / 100.0);
    } else {
      const int digits = 1 + static_cast<int>(rng() % 20);
      const int point = static_cast<int>(rng() % (digits + 2));
      std::string t = rng() % 3 ? "" : "-";
      for (int d = 0; d < digits; ++d) {
        if (d == point) t += '.';
        t += static_cast<char>('0' + rng() % 10);
      }
      std::snprintf(text, sizeof text, "%s", t.c_str());
    }
    texts.push_back(text);
  }
  typename TypeParam::Package p;
  p.AddField("V");
  // Digits and a point right behind each value, which no reading of it may
  // take in.
  p.AddField("W");
  for (const std::string& text : texts) {
    p.NewRecord();
    p.SetFieldValue("V", text.c_str());
    p.SetFieldValue("W", "25.5");
    ASSERT_GE(p.AddRecord(), 0);
  }
  char value[50];
  int r = 0;
  for (int at = p.MoveFirst(); at >= 0; at = p.MoveNext(), ++r) {
    p.GetFieldValue("V", value, sizeof value);
    const double real = std::strtod(value, nullptr);
    const long long wide = std::strtoll(value, nullptr, 10);
    const int narrow = wide > INT_MAX ? INT_MAX : wide < INT_MIN ? INT_MIN : static_cast<int>(wide);
    const std::string& text = texts[static_cast<size_t>(r)];
    const double got = p.GetFieldDouble("V");
    ASSERT_TRUE(std::memcmp(&got, &real, sizeof got) == 0 || (std::isnan(got) && std::isnan(real)))
        << Show(text) << ": " << got << " against " << real;
    ASSERT_EQ(p.GetFieldInt64("V"), wide) << Show(text);
    ASSERT_EQ(p.GetFieldInt("V"), narrow) << Show(text);
    ASSERT_EQ(p.GetFieldIntAt(0), narrow) << Show(text);
  }
  EXPECT_EQ(r, static_cast<int>(texts.size()));
}

TYPED_TEST(QuickPaths, FieldLineLoadedAgainFindsItsOwnNames) {
  // A field line loaded again with the text its index was built from keeps
  // that index; a name added, the line changed under it, the pack cleared
  // or another text in between must not leave a name found that the text
  // does not have, nor miss one it has.
  const std::string first = "\nCode|Name|code|Price|\nA|B|C|D|\n\n";
  const std::string other = "\nName|Code|Size|Price|\nE|F|G|H|\n\n";
  typename TypeParam::Package p;
  const auto load = [&p](const std::string& text) {
    return p.SetText(text.c_str(), static_cast<int>(text.size()));
  };
  const auto expect = [&p](const char* step, std::vector<std::pair<const char*, int>> names, int count) {
    for (const auto& [name, position] : names)
      EXPECT_EQ(p.GetFieldIndex(name), position) << step << " " << name;
    EXPECT_EQ(p.GetFieldCount(), count) << step;
  };
  // The hub's index maps names without case (a later equal one wins); the
  // plug-ins' edition walks the line and takes the first.
  const int code = TypeParam::kGw ? 0 : 2;
  const int firstCount = TypeParam::kGw ? 4 : 3;
  load(first);
  expect("first", {{"CODE", code}, {"Name", 1}, {"Price", 3}, {"Size", -1}}, firstCount);
  load(first);
  expect("again", {{"CODE", code}, {"Name", 1}, {"Price", 3}, {"Size", -1}}, firstCount);
  EXPECT_EQ(p.AddField("Size"), 4);
  load(first);
  expect("after a name was added", {{"Size", -1}, {"Price", 3}}, firstCount);
  load(other);
  expect("other", {{"Code", 1}, {"Name", 0}, {"Size", 2}, {"Price", 3}}, 4);
  load(first);
  expect("first after other", {{"CODE", code}, {"Size", -1}, {"Price", 3}}, firstCount);
  // The line's own SetItem changes its text, not its index: loading the
  // text the index was built from gives a line that matches it again.
  p.GetData()->m_FieldLine.SetItem(3, "Cost");
  load(first);
  expect("after the line changed", {{"Price", 3}, {"Cost", -1}}, firstCount);
  p.Clear();
  expect("cleared", {{"Price", -1}}, 0);
  load(first);
  expect("after Clear", {{"CODE", code}, {"Price", 3}}, firstCount);
  char out[8];
  ASSERT_EQ(p.MoveFirst(), 0);
  EXPECT_STREQ(p.GetFieldValue("Price", out, sizeof out), "D");
  if constexpr (!TypeParam::kGw) {
    // A name too long to index throws each time it is loaded.
    const std::string longName = "\nA|" + std::string(33, 'x') + "|\n\n";
    for (int i = 0; i < 2; ++i) EXPECT_THROW(load(longName), yz::pack::CPackException) << i;
    load(first);
    expect("after the long name", {{"CODE", code}, {"Price", 3}}, firstCount);
  }
}

TYPED_TEST(QuickPaths, HeaderLinesEndAtTheirFirstBareLineFeed) {
  // An LF ends the start or field-name line unless the run of 0x01 right
  // before it is odd: every run length, at the line's start and inside it.
  for (int run = 0; run <= 5; ++run) {
    for (const std::string before : {"", "S=1"}) {
      const std::string escapes(static_cast<size_t>(run), '\x01');
      const std::string start = before + escapes;
      const std::string text = start + "\nT|\nF|\nv|\n\n";
      typename TypeParam::Package p;
      p.SetText(text.c_str(), static_cast<int>(text.size()));
      const std::string got = TextOf(p.GetData()->m_StartLine);
      if (run % 2 == 0) {
        // start ends the line; it gets a '|' unless it has one.
        EXPECT_EQ(Show(got), Show(start.empty() ? "" : start + "|")) << run << " " << before;
        EXPECT_EQ(TextOf(p.GetData()->m_FieldLine), "T|") << run;
      } else {
        EXPECT_EQ(Show(got), Show(start + "\nT|")) << run << " " << before;
        EXPECT_EQ(TextOf(p.GetData()->m_FieldLine), "F|") << run;
      }
    }
  }
}

}  // namespace
