// Reading an item after the line changed: lines remember where their items
// end and field lookups remember where names were found, so every change
// must leave reads exactly as a fresh walk of the bytes gives them.  Each
// step below changes a line and then checks every item against such a walk,
// written here from the text rules alone.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pack_editions.h"

namespace YZ_TEST_UNIT {

using namespace packtest;

// Items of a line by the text rules: '|' ends an item unless 0x01 takes it;
// values lose their escapes.
std::vector<std::string> Walk(const std::string& text) {
  std::vector<std::string> items;
  std::string raw;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x01' && i + 1 < text.size()) {
      raw += text[i];
      raw += text[++i];
    } else if (text[i] == '|') {
      std::string value;
      for (size_t k = 0; k < raw.size(); ++k) value += raw[k] == '\x01' && k + 1 < raw.size() ? raw[++k] : raw[k];
      items.push_back(value);
      raw.clear();
    } else {
      raw += text[i];
    }
  }
  return items;
}

// ReplaceRange leaves the count as it was (callers keep it right), so after
// it only the items within the count are compared.
template <class Line>
void ExpectItemsAsWalked(const Line& line, const std::string& step, bool counted) {
  const std::vector<std::string> items = Walk(TextOf(line));
  const int walked = static_cast<int>(items.size());
  if (counted) {
    ASSERT_EQ(line.GetCount(), walked) << step << ": " << Show(TextOf(line));
  }
  const int count = line.GetCount();
  char out[256];
  // Out of order too: a table built for late items must serve early ones.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < count; ++k) {
      const int i = pass == 0 ? k : count - 1 - k;
      const bool present = i < walked;
      EXPECT_EQ(line.GetItem(i, out, sizeof(out)), present ? i : -1) << step;
      EXPECT_EQ(std::string(out), present ? items[static_cast<size_t>(i)] : "") << step << " item " << i;
      int length = sizeof(out);
      const int offset = line.LocateItem(i, &length, out);
      EXPECT_EQ(offset >= 0, present) << step << " item " << i;
      if (present) {
        EXPECT_EQ(std::string(out), items[static_cast<size_t>(i)]) << step << " located " << i;
      }
    }
  }
  EXPECT_EQ(line.GetItem(count, out, sizeof(out)), -1) << step;
}

template <class E>
class LineCache : public ::testing::Test {};
TYPED_TEST_SUITE(LineCache, Editions);

TYPED_TEST(LineCache, ReadsFollowEveryChange) {
  using Line = typename TypeParam::LineBase;
  struct Step {
    const char* what;
    std::function<void(Line&)> change;
    bool counted = true;
  };
  const std::vector<Step> steps = {
      {"set text", [](Line& l) { l.SetText("a|bb|ccc|dddd|eeeee|"); }},
      {"longer middle", [](Line& l) { l.SetItem(2, "CCCCCCCCCC"); }},
      {"shorter first", [](Line& l) { l.SetItem(0, ""); }},
      {"guarded bar in middle", [](Line& l) { l.SetItem(1, "x|y"); }},
      {"escaped bar in middle", [](Line& l) { l.SetItem(3, "p\x01|q"); }},
      {"lone escape at value end", [](Line& l) { l.SetItem(2, "end\x01"); }},
      {"pad beyond the end", [](Line& l) { l.SetItem(8, "far"); }},
      {"append item", [](Line& l) { l.AppendItem("tail"); }},
      {"append guarded value", [](Line& l) { l.AppendValue("v|w\n"); }},
      {"last item replaced", [](Line& l) { l.SetItem(l.GetCount() - 1, "LAST"); }},
      {"range holding a bar", [](Line& l) { l.ReplaceRange(0, 0, "new|", 4); }, false},
      {"range cut across items", [](Line& l) { l.ReplaceRange(2, 5, "", 0); }, false},
      {"range with an escape pair", [](Line& l) { l.ReplaceRange(1, 0, "\x01|", 2); }, false},
      {"set text again", [](Line& l) { l.SetText("z|\x01\x01|y"); }},
      {"clear", [](Line& l) { l.Clear(); }},
      {"pad an empty line", [](Line& l) { l.SetItem(3, "only"); }},
  };
  Line line;
  for (const Step& s : steps) {
    // Read everything first, so the change meets a full table.
    char out[64];
    for (int i = 0; i < line.GetCount(); ++i) line.GetItem(i, out, sizeof(out));
    s.change(line);
    ExpectItemsAsWalked(line, s.what, s.counted);
  }
}

TYPED_TEST(LineCache, NamedItemsFollowChanges) {
  typename TypeParam::StartLine line;
  line.SetText("A=1|B=2|C=3|");
  char out[32];
  line.GetItem(2, out, sizeof(out));
  ASSERT_EQ(line.SetNamed("A", "longer|value"), 0);
  ExpectItemsAsWalked(line, "named replaced first", true);
  ASSERT_EQ(line.SetNamed("D", "4"), 0);
  ExpectItemsAsWalked(line, "named appended", true);
  int length = sizeof(out);
  line.FindNamed("C", &length, out);
  EXPECT_STREQ(out, "3");
}

TYPED_TEST(LineCache, RecordEditsReadBackThroughThePack) {
  typename TypeParam::Package p;
  ASSERT_EQ(p.SetText("\nA|B|C|\n1|2|3|\n4|5|6|\n\n"), 3);
  char out[64];
  // Current record: read late fields, change an early one, read again.
  EXPECT_STREQ(p.GetFieldValue("C", out, sizeof(out)), "3");
  ASSERT_EQ(p.SetFieldValue("A", "one|1"), 0);
  EXPECT_STREQ(p.GetFieldValue("B", out, sizeof(out)), "2");
  EXPECT_STREQ(p.GetFieldValue("C", out, sizeof(out)), "3");
  EXPECT_STREQ(p.GetFieldValue("A", out, sizeof(out)), "one|1");
  ASSERT_EQ(p.UpdateRecord(0), 0);
  // Insert before it, then walk every record and field.
  p.NewRecord();
  p.SetFieldValue("C", "c0");
  ASSERT_EQ(p.InsertRecord(0), 0);
  p.DeleteRecord(2);
  const char* want[][3] = {{"", "", "c0"}, {"one|1", "2", "3"}};
  ASSERT_EQ(p.GetRecordCount(), 2);
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(p.GotoRecord(r), r);
    for (int f = 2; f >= 0; --f) EXPECT_STREQ(p.GetFieldValueAt(f, out, sizeof(out)), want[r][f]) << r << "," << f;
  }
  EXPECT_EQ(PackText(p), std::string("\nA|B|C|\n||c0|\none\x01|1|2|3|\n\n"));
}

TYPED_TEST(LineCache, FieldLookupFollowsTheNameLine) {
  typename TypeParam::Package p;
  ASSERT_EQ(p.SetText("\nA|B|C|\n"), 3);
  // In order, as readers go: every lookup right.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(p.GetFieldIndex("a"), 0);
    EXPECT_EQ(p.GetFieldIndex("B"), 1);
    EXPECT_EQ(p.GetFieldIndex("c"), 2);
  }
  // The same names in another order, then names that are gone.
  ASSERT_EQ(p.SetText("\nC|A|B|\n"), 3);
  EXPECT_EQ(p.GetFieldIndex("A"), 1);
  EXPECT_EQ(p.GetFieldIndex("B"), 2);
  EXPECT_EQ(p.GetFieldIndex("C"), 0);
  EXPECT_EQ(p.GetFieldIndex("A"), 1);
  ASSERT_EQ(p.SetText("\nX|Y|\n"), 2);
  EXPECT_EQ(p.GetFieldIndex("A"), -1);
  EXPECT_EQ(p.GetFieldIndex("Y"), 1);
  // A name added twice: the hub's index points at the later one, the
  // plug-ins' linear lookup at the first.
  EXPECT_EQ(p.GetFieldIndex("X"), 0);
  p.GetData()->m_FieldLine.Add("x");
  EXPECT_EQ(p.GetFieldIndex("X"), TypeParam::kGw ? 0 : 2);
  EXPECT_EQ(p.GetFieldIndex("Y"), 1);
  EXPECT_EQ(p.GetFieldIndex("X"), TypeParam::kGw ? 0 : 2);
  p.Clear();
  EXPECT_EQ(p.GetFieldIndex("X"), -1);
  EXPECT_EQ(p.GetFieldIndex("Y"), -1);
}

}  // namespace
