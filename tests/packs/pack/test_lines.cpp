// Line classes and the block array, over both editions.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "pack_editions.h"

using namespace packtest;

template <class E>
class Lines : public ::testing::Test {};
TYPED_TEST_SUITE(Lines, Editions);

TYPED_TEST(Lines, EscapeTextRoomRules) {
  struct Row {
    const char* in;
    int size;
    std::string out;
  } rows[] = {
      {"a|b=c", 32, "a\x01|b\x01=c"},
      {"line\nfeed\x01", 32, "line\x01\nfeed\x01\x01"},
      {"|x", 3, "\x01|"},     // the escape pair fits, x no longer does
      {"|x", 2, "x"},         // the pair is dropped, x still fits
      {"ab|", 4, "ab"},       // 2 bytes of room left: no pair
      {"", 8, ""},
      {"\x83\x7C", 8, "\x83\x01\x7C"},  // a GBK trail byte 0x7C is escaped too
  };
  for (const Row& r : rows) {
    char out[64];
    std::memset(out, 'Z', sizeof(out));
    const int n = TypeParam::Escape(r.in, out, r.size);
    EXPECT_EQ(Bytes(out, n), r.out) << Show(r.in) << " size " << r.size;
    EXPECT_EQ(out[n], '\0');
  }
}

TYPED_TEST(Lines, SetTextTerminatesAndCountsEscapeAware) {
  struct Row {
    std::string in;
    std::string stored;
    int count;
  } rows[] = {
      {"a|b", "a|b|", 2},
      {"a|b|", "a|b|", 2},
      {"", "", 0},
      {"a\x01|", "a\x01||", 1},        // the final '|' was data
      {"v\x01\x01|", "v\x01\x01|", 1},  // value ends in an escaped 0x01
      {"\x01|\x01\n|", "\x01|\x01\n|", 1},
  };
  for (const Row& r : rows) {
    typename TypeParam::StartLine line;
    ASSERT_EQ(line.SetText(r.in.data(), static_cast<int>(r.in.size())), 0);
    EXPECT_EQ(TextOf(line), r.stored) << Show(r.in);
    EXPECT_EQ(line.GetCount(), r.count) << Show(r.in);
  }
  typename TypeParam::StartLine line;
  EXPECT_EQ(line.SetText(nullptr), -1);
}

TYPED_TEST(Lines, ItemsReadBackUnescaped) {
  typename TypeParam::StartLine line;
  line.SetText("x\x01|y|\x01\x01|last|");
  char buf[16];
  EXPECT_EQ(line.GetItem(0, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "x|y");
  EXPECT_EQ(line.GetItem(1, buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "\x01");
  EXPECT_EQ(line.GetItem(2, buf, 3), 2);  // size 3: two bytes and the NUL
  EXPECT_STREQ(buf, "la");
  EXPECT_EQ(line.GetItem(3, buf, sizeof(buf)), -1);
  EXPECT_STREQ(buf, "");
  int length = 0;
  EXPECT_EQ(line.LocateItem(1, &length), 5);
  EXPECT_EQ(length, 2);  // raw: escape included, terminator not
  length = 0;
  EXPECT_EQ(line.LocateItem(7, &length), -1);
  EXPECT_EQ(length, 0);
}

// Raw setters keep every value that was valid before byte for byte and guard
// bytes that would end the item or the line.
TYPED_TEST(Lines, RawSetItemGuardsOnlyBareSeparators) {
  struct Row {
    std::string value;
    std::string stored;
    std::string read;
  } rows[] = {
      {"plain", "plain", "plain"},
      {"a=b", "a=b", "a=b"},
      {"a|b", "a\x01|b", "a|b"},
      {"a\nb", "a\x01\nb", "a\nb"},
      {"a\x01|b", "a\x01|b", "a|b"},      // already escaped: untouched
      {"a\x01" "x", "a\x01" "x", "ax"},    // an escape of an ordinary byte stays
      {"\x83\x7C", "\x83\x01\x7C", "\x83\x7C"},
      {"end\x01", "end\x01\x01", "end\x01"},  // a lone trailing 0x01 would take '|'
  };
  for (const Row& r : rows) {
    typename TypeParam::StartLine line;
    line.SetText("first|second|");
    ASSERT_EQ(line.SetItem(0, r.value.c_str()), 0);
    EXPECT_EQ(TextOf(line), r.stored + "|second|") << Show(r.value);
    EXPECT_EQ(line.GetCount(), 2);
    char buf[32];
    line.GetItem(0, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf), r.read) << Show(r.value);
    line.GetItem(1, buf, sizeof(buf));
    EXPECT_STREQ(buf, "second");
  }
}

TYPED_TEST(Lines, SetItemPadsWithEmptyItems) {
  typename TypeParam::StartLine line;
  EXPECT_EQ(line.SetItem(3, "v"), 0);
  EXPECT_EQ(TextOf(line), "|||v|");
  EXPECT_EQ(line.GetCount(), 4);
  EXPECT_EQ(line.SetItem(1, "long value"), 0);
  EXPECT_EQ(TextOf(line), "|long value||v|");
  EXPECT_EQ(line.SetItem(1, ""), 0);
  EXPECT_EQ(TextOf(line), "|||v|");
  EXPECT_EQ(line.SetItem(-1, "x"), -1);
}

TYPED_TEST(Lines, NamedItems) {
  typename TypeParam::StartLine line;
  EXPECT_EQ(line.SetNamed("ErrorCode", "0"), 0);
  EXPECT_EQ(line.SetNamed("Msg", "a=b"), 0);
  EXPECT_EQ(line.SetNamed("errorcode", "-1"), 0);  // replaces, in the new case
  EXPECT_EQ(TextOf(line), "errorcode=-1|Msg=a=b|");
  char buf[16];
  int length = sizeof(buf);
  EXPECT_EQ(line.FindNamed("MSG", &length, buf), 13);
  EXPECT_STREQ(buf, "a=b");
  EXPECT_EQ(length, 7);
  length = sizeof(buf);
  EXPECT_EQ(line.FindNamed("Ms", &length, buf), -1);  // the name must be followed by '='
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(line.SetNamed(nullptr, "x"), -1);
  EXPECT_EQ(line.SetNamed("Text", "a|b\nc"), 0);
  EXPECT_EQ(TextOf(line), "errorcode=-1|Msg=a=b|Text=a\x01|b\x01\nc|");
  EXPECT_EQ(line.GetCount(), 3);
}

TYPED_TEST(Lines, SetNamedFormatBufferBound) {
  // name, '=' and value must fit 4138 bytes with the NUL: 4137 is the most.
  struct Row {
    int valueLength;
    int result;
  } rows[] = {{4137 - 2, 0}, {4137 - 1, -1}, {100000, -1}};
  for (const Row& r : rows) {
    typename TypeParam::StartLine line;
    line.SetNamed("A", "keep");
    const std::string value(static_cast<size_t>(r.valueLength), 'v');
    EXPECT_EQ(line.SetNamed("A", value.c_str()), r.result) << r.valueLength;
    if (r.result == 0)
      EXPECT_EQ(line.GetLength(), 2 + r.valueLength + 1);
    else
      EXPECT_EQ(TextOf(line), "A=keep|");
  }
  // Guard bytes count against the bound.
  typename TypeParam::StartLine line;
  const std::string bars(4134, '|');
  EXPECT_EQ(line.SetNamed("A", bars.c_str()), -1);
}

TYPED_TEST(Lines, AllocGrowthAndFailure) {
  typename TypeParam::StartLine line;
  EXPECT_EQ(line.GetCapacity(), 1024);
  struct Row {
    int want;
    int capacity;
  } rows[] = {{100, 1024}, {1024, 1024}, {1025, 2048}, {5000, 8192}, {8192, 8192}, {8193, 16384}};
  for (const Row& r : rows) EXPECT_EQ(line.Alloc(r.want), r.capacity) << r.want;
  // Past what doubling can reach: the hub throws, the plug-ins' edition keeps
  // its capacity and lets the caller fail.
  if (TypeParam::kGw) {
    EXPECT_EQ(line.Alloc(INT_MAX), 16384);
    EXPECT_EQ(line.SetItem(0, "x"), 0);
  } else {
    try {
      line.Alloc(INT_MAX);
      ADD_FAILURE() << "no exception";
    } catch (const yz::pack::CPackException& e) {
      EXPECT_STREQ(e.what(), "CLineBase::Alloc() Out of memory!");
    }
  }
}

TYPED_TEST(Lines, ClearKeepsSmallBuffersAndFreesLarge) {
  struct Row {
    int textLength;
    int capacityBefore;
    int capacityAfter;
  } rows[] = {{100, 1024, 1024}, {9000, 16384, 0}, {5000, 8192, 8192}};
  for (const Row& r : rows) {
    typename TypeParam::StartLine line;
    const std::string text(static_cast<size_t>(r.textLength), 'q');
    line.SetText(text.c_str());
    EXPECT_EQ(line.GetCapacity(), r.capacityBefore);
    line.Clear();
    EXPECT_EQ(line.GetCapacity(), r.capacityAfter) << r.textLength;
    EXPECT_EQ(line.GetLength(), 0);
    EXPECT_EQ(line.GetCount(), 0);
    if (r.capacityAfter) {
      // Kept buffers are zeroed, so the next shorter text reads clean.
      const char* p = line.GetText();
      for (int i = 0; i < r.textLength; ++i) ASSERT_EQ(p[i], '\0') << i;
    }
    EXPECT_EQ(line.SetText("a|"), 0);
    EXPECT_EQ(TextOf(line), "a|");
  }
}

TYPED_TEST(Lines, BlockArrayGrowthAndClear) {
  typename TypeParam::BlockArray a;
  EXPECT_EQ(a.Init(4, 8, 3), 4);
  const long long v = 0x1122334455667788LL;
  std::vector<int> capacities;
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(a.Append(&v, 1), i + 1);
    capacities.push_back(a.GetCapacity());
  }
  // When count + n reaches the capacity, it grows to count + max(n, step).
  EXPECT_EQ(capacities, (std::vector<int>{4, 4, 4, 6, 6, 8, 8}));
  EXPECT_EQ(a.Append(nullptr, 9), 16);
  EXPECT_EQ(a.GetCapacity(), 16);
  EXPECT_EQ(a.Insert(0, &v, 1), 17);
  EXPECT_EQ(a.GetCapacity(), 19);
  EXPECT_EQ(a.Remove(15, 100), 15);  // limited to the elements left
  long long out[2] = {};
  EXPECT_EQ(a.CopyOut(0, out, 2), 2);
  EXPECT_EQ(out[0], v);
  EXPECT_EQ(out[1], v);
  a.Clear();  // 152 bytes: zeroed and kept
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_EQ(a.GetCapacity(), 19);
  EXPECT_EQ(*static_cast<const long long*>(a.At(0)), 0);

  typename TypeParam::BlockArray big;
  big.Init(1280, 8, 1);  // exactly 10240 bytes: freed by Clear
  big.Append(&v, 1);
  big.Clear();
  EXPECT_EQ(big.GetAllocated(), 0);
  EXPECT_EQ(big.GetCapacity(), 0);
  EXPECT_EQ(big.Append(&v, 1), 1);
  EXPECT_EQ(big.GetCapacity(), 1);
}

TYPED_TEST(Lines, BlockArraySortedSearch) {
  typename TypeParam::BlockArray a;
  a.Init(8, 4, 8);
  for (int v : {42, 7, 19, 3}) a.Append(&v, 1);
  auto cmp = [](const void* x, const void* y) {
    const int l = *static_cast<const int*>(x), r = *static_cast<const int*>(y);
    return (l > r) - (l < r);
  };
  int key = 19;
  EXPECT_EQ(a.SortedSearch(&key, cmp), 2);
  key = 5;
  EXPECT_EQ(a.SortedSearch(&key, cmp), -1);
  int one = 1;
  a.Append(&one, 1);  // a change drops the sorted state
  key = 1;
  EXPECT_EQ(a.SortedSearch(&key, cmp), 0);
}

TYPED_TEST(Lines, FieldLineLookup) {
  typename TypeParam::FieldLine f;
  ASSERT_EQ(f.SetText("Code|Name|code|Price|"), 0);
  // Case-insensitive whole names; a duplicate resolves to the last position
  // in the hub's index and to the first in the plug-ins' linear search.
  EXPECT_EQ(f.Find("CODE"), TypeParam::kGw ? 0 : 2);
  EXPECT_EQ(f.Find("name"), 1);
  EXPECT_EQ(f.Find("Nam"), -1);
  EXPECT_EQ(f.Find("Names"), -1);
  EXPECT_EQ(f.Find(nullptr), -1);
  EXPECT_EQ(f.GetCount(), TypeParam::kGw ? 4 : 3);
  EXPECT_EQ(f.FindOrAdd("price"), 3);
  EXPECT_EQ(f.FindOrAdd("Amount"), 4);
  EXPECT_EQ(f.Add("AMOUNT"), 5);
  EXPECT_EQ(f.Find("amount"), TypeParam::kGw ? 4 : 5);
  EXPECT_EQ(TextOf(f), "Code|Name|code|Price|Amount|AMOUNT|");
}

// Look-ups between changes of the line: each answers for the line as it
// now stands (a name that holds an escaped terminator included), not for
// the terminators found by an earlier walk.
TYPED_TEST(Lines, FieldLineLookupFollowsChanges) {
  typename TypeParam::FieldLine f;
  ASSERT_EQ(f.SetText("Code|A\x01|B|Name|"), 0);
  EXPECT_EQ(f.GetCount(), 3);
  EXPECT_EQ(f.Find("name"), 2);
  // The plug-ins' search compares the item's bytes as they stand.
  if (TypeParam::kGw) {
    EXPECT_EQ(f.Find("A\x01|B"), 1);
  }
  EXPECT_EQ(f.Find("B"), -1);
  // The same length and count, other names.
  ASSERT_EQ(f.SetText("Name|A\x01|B|Code|"), 0);
  EXPECT_EQ(f.Find("name"), 0);
  EXPECT_EQ(f.Find("CODE"), 2);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "Field" + std::to_string(i);
    EXPECT_EQ(f.Find(name.c_str()), -1);
    EXPECT_EQ(f.FindOrAdd(name.c_str()), 3 + i);
    EXPECT_EQ(f.Find(name.c_str()), 3 + i);
  }
  EXPECT_EQ(f.Find("field0"), 3);
  EXPECT_EQ(f.Find("code"), 2);
  f.Clear();
  EXPECT_EQ(f.Find("code"), -1);
  EXPECT_EQ(f.FindOrAdd("code"), 0);
}

// A line built name by name, then changed in place by each kind of change:
// the look-ups that follow find the names the line now holds and no longer
// the ones it held (the hub's index does not follow a direct change of the
// line's bytes: those cases are the plug-ins' edition's alone).
TYPED_TEST(Lines, FieldLineLookupAfterEachKindOfChange) {
  struct Case {
    const char* name;
    void (*change)(typename TypeParam::FieldLine& f);
    const char* gone;   // a name the change took out
    const char* added;  // and the one it put in
    bool direct;        // a change of the bytes, past the hub's index
  };
  const Case cases[] = {
      {"item replaced", [](auto& f) { ASSERT_EQ(f.SetItem(3, "Volume"), 0); }, "Name3", "Volume", true},
      {"bytes replaced", [](auto& f) { ASSERT_EQ(f.ReplaceRange(0, 5, "Price", 5), 0); }, "Name0", "Price", true},
      {"text set", [](auto& f) { ASSERT_EQ(f.SetText("Price|Name1|"), 0); }, "Name0", "Price", false},
      {"cleared and built", [](auto& f) {
         f.Clear();
         ASSERT_EQ(f.FindOrAdd("Price"), 0);
       }, "Name0", "Price", false},
      {"item appended", [](auto& f) { ASSERT_EQ(f.AppendItem("Price"), 0); }, nullptr, "Price", true},
  };
  for (const Case& c : cases) {
    if (c.direct && !TypeParam::kGw) continue;
    SCOPED_TRACE(c.name);
    typename TypeParam::FieldLine f;
    for (int i = 0; i < 8; ++i) {
      const std::string name = "Name" + std::to_string(i);
      ASSERT_EQ(f.FindOrAdd(name.c_str()), i);
    }
    EXPECT_EQ(f.Find("Price"), -1);
    EXPECT_EQ(f.Find("VOLUME"), -1);
    c.change(f);
    if (c.gone) {
      EXPECT_EQ(f.Find(c.gone), -1);
    }
    const int at = f.Find(c.added);
    ASSERT_GE(at, 0);
    char item[16] = {};
    int length = sizeof item;
    f.LocateItem(at, &length, item);
    EXPECT_STRCASEEQ(item, c.added);
    // A name added after the change is found where it went.
    const int count = f.GetCount();
    EXPECT_EQ(f.FindOrAdd("Amount"), count);
    EXPECT_EQ(f.Find("amount"), count);
  }
}

TYPED_TEST(Lines, FieldNameLengthLimit) {
  const std::string n32(32, 'n'), n33(33, 'n');
  typename TypeParam::FieldLine f;
  ASSERT_EQ(f.SetText(("A|" + n32 + "|").c_str()), 0);
  EXPECT_EQ(f.Find(n32.c_str()), 1);
  const std::string text = "A|" + n33 + "|B|";
  if (TypeParam::kGw) {
    EXPECT_EQ(f.SetText(text.c_str()), 0);
    EXPECT_EQ(f.Find(n33.c_str()), 1);
    EXPECT_EQ(f.Find("b"), 2);
  } else {
    try {
      f.SetText(text.c_str());
      ADD_FAILURE() << "no exception";
    } catch (const yz::pack::CPackException& e) {
      EXPECT_STREQ(e.what(), "CFieldLineEx::_MakeIndex() Index out of bounds!");
    }
    EXPECT_EQ(TextOf(f), text);  // the text is set, the index holds the names before
    EXPECT_EQ(f.Find("a"), 0);
    EXPECT_EQ(f.Find("B"), -1);
    EXPECT_EQ(f.Add(n33.c_str()), -1);  // cannot be indexed: refused unchanged
    EXPECT_EQ(TextOf(f), text);
  }
}

// The hub's index stands for the line as SetText left it, whenever it is
// built: items appended or replaced directly afterwards are not indexed,
// and a line loaded again with an equal text, after another, or with an
// escape in a long item reads as it should.
TYPED_TEST(Lines, HubIndexStandsForTheLineSetTextLeft) {
  if (TypeParam::kGw) GTEST_SKIP() << "the plug-ins' line has no index";
  typename TypeParam::FieldLine f;
  ASSERT_EQ(f.SetText("Code|Name|"), 0);
  ASSERT_EQ(f.AppendItem("Price"), 0);
  EXPECT_EQ(f.Find("price"), -1);
  EXPECT_EQ(f.Find("name"), 1);
  EXPECT_EQ(f.GetCount(), 2);

  ASSERT_EQ(f.SetText("Code|Name|"), 0);
  ASSERT_EQ(f.SetItem(0, "Amount"), 0);
  EXPECT_EQ(f.Find("amount"), -1);
  EXPECT_EQ(f.Find("CODE"), 0);

  ASSERT_EQ(f.SetText("Code|Name|"), 0);
  ASSERT_EQ(f.ReplaceRange(0, 4, "Side", 4), 0);
  EXPECT_EQ(f.Find("side"), -1);
  EXPECT_EQ(f.Find("code"), 0);

  // The same text twice, then another and the first again, read by name.
  for (const char* text : {"A|B|C|", "A|B|C|", "C|B|A|", "A|B|C|"}) {
    ASSERT_EQ(f.SetText(text), 0);
    EXPECT_EQ(f.Find("a"), text[0] == 'A' ? 0 : 2) << text;
    EXPECT_EQ(f.Find("c"), text[0] == 'A' ? 2 : 0) << text;
    EXPECT_EQ(f.GetCount(), 3) << text;
  }
  // A name of 32 bytes and an escaped byte is 34 raw bytes: neither the
  // escape nor the byte it guards is part of the name.
  const std::string n32(32, 'n');
  ASSERT_EQ(f.SetText(("X|" + n32 + "\x01||").c_str()), 0);
  EXPECT_EQ(f.Find(n32.c_str()), 1);
  EXPECT_EQ(f.GetCount(), 2);
  // An empty line after a full one, and a name added to it.
  ASSERT_EQ(f.SetText(""), 0);
  EXPECT_EQ(f.GetCount(), 0);
  EXPECT_EQ(f.Find("x"), -1);
  EXPECT_EQ(f.FindOrAdd("Y"), 0);
  EXPECT_EQ(f.Find("y"), 0);
}

TYPED_TEST(Lines, HubIndexGrowsPastItsFirstBuckets) {
  typename TypeParam::FieldLine f;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "F" + std::to_string(i) + "|";
  f.SetText(text.c_str());
  for (int i = 0; i < 300; i += 7) EXPECT_EQ(f.Find(("f" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(f.GetCount(), 300);
  f.Clear();
  EXPECT_EQ(f.GetCount(), 0);
  EXPECT_EQ(f.Find("F1"), -1);
  EXPECT_EQ(f.Add("x"), 0);
  EXPECT_EQ(f.Find("X"), 0);
}

TYPED_TEST(Lines, RecordSectionLoading) {
  struct Case {
    std::string text;
    std::vector<std::string> records;
  } cases[] = {
      {std::string("r1|\nr2|\n\nafter|\n"), {"r1|", "r2|"}},
      {std::string("\n"), {""}},
      {std::string(""), {}},
      {std::string("a\x01\nb|\nc|"), {"a\x01\nb|", "c|"}},  // escaped LF stays inside
      {std::string("v\x01\x01|\n\n"), {"v\x01\x01|"}},
  };
  for (const Case& c : cases) {
    typename TypeParam::RecordLines r;
    ASSERT_EQ(r.SetText(c.text.data(), static_cast<int>(c.text.size())), 0);
    ASSERT_EQ(r.GetRecordCount(), static_cast<int>(c.records.size())) << Show(c.text);
    for (size_t i = 0; i < c.records.size(); ++i) {
      int length = 0;
      const char* p = r.GetRecord(static_cast<int>(i), &length);
      EXPECT_EQ(Bytes(p, length), c.records[i]) << Show(c.text);
    }
    EXPECT_EQ(r.GetCurrentIndex(), -1);
  }
}

TYPED_TEST(Lines, RecordSectionsLoadedAgainAsIntoAnEmptiedLine) {
  // A line loading text after text ends each load as a twin that empties
  // itself first (SetText is ClearRecords and a copy): the same records,
  // buffer size, table size and nothing but zeros behind the text, whether
  // its buffer is large and kept, freed or small, and whatever the table
  // grew to before.
  const auto records = [](int count, int width, const std::string& tail) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      std::string r = std::to_string(i) + "|" + (i % 97 == 5 ? "a\x01\n" : "") + "v|";
      r.resize(static_cast<size_t>(width), 'x');
      text += r + "|\n";
    }
    return text + tail;
  };
  const std::vector<std::string> texts = {
      records(1500, 20, "\n"),           records(1200, 25, "\nafter|\n"), records(1023, 30, ""),
      records(1024, 29, "\n"),           records(1025, 28, "\x01"),       records(2100, 14, "\n\n"),
      records(600, 20, "\n"),            records(3, 10, "\n"),            records(1300, 23, "\n"),
      std::string(),                     records(1300, 23, "\n"),
  };
  typename TypeParam::RecordLines reused;
  typename TypeParam::RecordLines fresh;
  typename TypeParam::RecordLines added;
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    reused.Goto(1);
    fresh.ClearRecords();
    for (auto* r : {&reused, &fresh}) ASSERT_EQ(r->SetText(text.data(), static_cast<int>(text.size())), 0) << t;
    EXPECT_EQ(reused.GetCapacity(), fresh.GetCapacity()) << t;
    EXPECT_EQ(reused.Table().GetCapacity(), fresh.Table().GetCapacity()) << t;
    ASSERT_EQ(reused.GetRecordCount(), fresh.GetRecordCount()) << t;
    EXPECT_EQ(reused.GetCount(), fresh.GetCount()) << t;
    EXPECT_EQ(TextOf(reused), TextOf(fresh)) << t;
    EXPECT_EQ(reused.GetCurrentIndex(), -1) << t;
    EXPECT_EQ(TextOf(reused.Current()), "") << t;
    // The table grows as it does when the records are added one by one.
    added.ClearRecords();
    for (int i = 0; i < fresh.GetRecordCount(); ++i) {
      int a = 0, b = 0;
      const char* p = reused.GetRecord(i, &a);
      const char* q = fresh.GetRecord(i, &b);
      ASSERT_EQ(Bytes(p, a), Bytes(q, b)) << t << " record " << i;
      added.AddRecordText(q, b);
    }
    EXPECT_EQ(reused.Table().GetCapacity(), added.Table().GetCapacity()) << t;
    // Behind the text the buffer is zero, as the word walks expect.
    const std::string behind(reused.GetText() + reused.GetLength(),
                             static_cast<size_t>(reused.GetCapacity() - reused.GetLength()));
    EXPECT_EQ(behind, std::string(behind.size(), '\0')) << t;
  }
}

TYPED_TEST(Lines, RecordNavigation) {
  typename TypeParam::RecordLines r;
  r.SetText("a|\nb|\nc|\n\n");
  EXPECT_EQ(r.MoveNext(), 0);  // no current record: the first
  EXPECT_EQ(r.MoveLast(), 2);
  EXPECT_EQ(r.MoveNext(), -1);
  EXPECT_EQ(r.Current().GetLength(), 0);
  EXPECT_EQ(r.GetCurrentIndex(), 2);
  EXPECT_EQ(r.MovePrev(), 1);
  EXPECT_EQ(TextOf(r.Current()), "b|");
  EXPECT_EQ(r.MovePrev(), 0);
  EXPECT_EQ(r.MovePrev(), -1);
  EXPECT_EQ(r.Goto(3), -1);
  EXPECT_EQ(r.GetCurrentIndex(), -1);
  EXPECT_EQ(r.Goto(1), 1);
  EXPECT_EQ(TextOf(r.Current()), "b|");
  typename TypeParam::RecordLines empty;
  for (int v : {empty.MoveFirst(), empty.MoveNext(), empty.MovePrev(), empty.MoveLast()}) EXPECT_EQ(v, -1);
}

TYPED_TEST(Lines, RecordEditsKeepTheTableInStep) {
  typename TypeParam::RecordLines r;
  r.SetText("a|\nbb|\nccc|\n\n");
  r.Current().SetText("new|");
  EXPECT_EQ(r.InsertRecord(1), 1);
  r.Current().SetText("B|");
  EXPECT_EQ(r.UpdateRecord(2), 2);
  r.Current().SetText("first|");
  EXPECT_EQ(r.InsertRecord(-5), 0);
  r.Current().SetText("end|");
  EXPECT_EQ(r.InsertRecord(99), 5);
  EXPECT_EQ(r.DeleteRecord(4), -1);  // success also gives -1
  EXPECT_EQ(r.GetCurrentIndex(), -1);
  EXPECT_EQ(r.DeleteRecord(9), -1);
  EXPECT_EQ(r.UpdateRecord(9), -1);
  EXPECT_EQ(TextOf(r), "first|\na|\nnew|\nB|\nend|\n");
  const std::vector<std::string> want = {"first|", "a|", "new|", "B|", "end|"};
  ASSERT_EQ(r.GetRecordCount(), 5);
  for (int i = 0; i < 5; ++i) {
    int length = 0;
    const char* p = r.GetRecord(i, &length);
    EXPECT_EQ(Bytes(p, length), want[static_cast<size_t>(i)]);
    EXPECT_EQ(r.Goto(i), i);
    EXPECT_EQ(TextOf(r.Current()), want[static_cast<size_t>(i)]);
  }
}

TYPED_TEST(Lines, RecordTableSteps) {
  // 1024 entries growing by 1024 in the hub, 128 by 128 in the plug-ins.
  const int step = TypeParam::kGw ? 128 : 1024;
  typename TypeParam::RecordLines r;
  EXPECT_EQ(r.Table().GetCapacity(), step);
  r.Current().SetText("x|");
  for (int i = 0; i < step; ++i) ASSERT_EQ(r.AddRecord(), i);
  EXPECT_EQ(r.Table().GetCapacity(), step - 1 + step);
  EXPECT_EQ(r.GetRecordCount(), step);
}
