// Pack objects over both editions: golden texts, limits and results.
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "pack_editions.h"

using namespace packtest;

template <class E>
class Packs : public ::testing::Test {};
TYPED_TEST_SUITE(Packs, Editions);

// Worked out by hand from the text form; 億 is GBK 0x83 0x7C, 价格 is
// 0xBC 0xDB 0xB8 0xF1 (the source is compiled to GBK, so the literals below
// cross-check these bytes).
const std::string kGolden =
    "FuncNo=1296|Title=\x83\x01\x7C|\n"
    "StockCode|StockName|Price|Note|\n"
    "600000|\xBC\xDB\xB8\xF1|10.50|a\x01|b\x01=c|\n"
    "000001|\x83\x01\x7C|9.25|line\x01\nfeed|\n"
    "300001||100.00|\x01\x01|\n"
    "\n";

TYPED_TEST(Packs, GoldenTextWrittenAndReadBack) {
  ASSERT_EQ(std::string("億"), "\x83\x7C");
  ASSERT_EQ(std::string("价格"), "\xBC\xDB\xB8\xF1");
  typename TypeParam::Package p;
  EXPECT_EQ(p.SetHeadInt("FuncNo", 1296), 0);
  EXPECT_EQ(p.SetHeadValue("Title", "億"), 0);  // raw setter: trail byte guarded
  struct Row {
    const char* code;
    const char* name;
    double price;
    const char* note;
  } rows[] = {{"600000", "价格", 10.5, "a|b=c"}, {"000001", "億", 9.25, "line\nfeed"}, {"300001", "", 100, "\x01"}};
  for (const Row& r : rows) {
    p.NewRecord();
    EXPECT_EQ(p.SetFieldValue("StockCode", r.code), 0);
    EXPECT_EQ(p.SetFieldValue("StockName", r.name), 0);
    EXPECT_EQ(p.SetFieldDouble("Price", r.price, 2), 0);
    p.SetFieldText("Note", r.note);
    EXPECT_GE(p.AddRecord(), 0);
  }
  EXPECT_EQ(PackText(p), kGolden) << Show(PackText(p));

  typename TypeParam::Package q;
  EXPECT_EQ(q.SetText(kGolden.c_str()), 4);
  EXPECT_EQ(q.GetRecordCount(), 3);
  EXPECT_EQ(PackText(q), kGolden);
  char buf[64];
  EXPECT_STREQ(q.GetHeadValue("title", buf, sizeof(buf)), "億");
  EXPECT_EQ(q.GetHeadInt("FUNCNO"), 1296);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q.GotoRecord(i), i);
    EXPECT_STREQ(q.GetFieldValue("stockcode", buf, sizeof(buf)), rows[i].code);
    EXPECT_STREQ(q.GetFieldValue("StockName", buf, sizeof(buf)), rows[i].name);
    EXPECT_DOUBLE_EQ(q.GetFieldDouble("Price"), rows[i].price);
    EXPECT_STREQ(q.GetFieldValue("Note", buf, sizeof(buf)), rows[i].note);
  }
}

TYPED_TEST(Packs, TextWithoutLineFeedIsAStartLineOnly) {
  typename TypeParam::Package p;
  EXPECT_EQ(p.SetText("A=1|B=2"), 0);
  EXPECT_EQ(p.GetFieldCount(), 0);
  EXPECT_EQ(p.GetRecordCount(), 0);
  EXPECT_EQ(p.GetHeadInt("B"), 2);
  EXPECT_EQ(p.SetText("A=1|\nF|\n"), 1);
  EXPECT_EQ(p.GetRecordCount(), 0);  // an empty record section: no records
}

// Each of the two header lines is taken less its final '|', which SetText
// puts back only where the rest does not end in one.
TYPED_TEST(Packs, HeaderLinesAreTakenLessTheirTerminator) {
  struct Row {
    const char* text;
    const char* start;   // the start line as loaded
    const char* fields;  // the field-name line as loaded
    int count;           // SetText's result: field names
    int items;           // items of the field-name line
    int records;
  } rows[] = {
      {"|\n|\nx|\n\n", "", "", 0, 0, 1},             // a line of '|' alone is empty
      {"A=1|\n|\n", "A=1|", "", 0, 0, 0},
      {"\nF|G|\nx|y|\n\n", "", "F|G|", 2, 2, 1},   // ordinary lines are as they were
      {"A=1||\nF||\n", "A=1|", "F|", 1, 1, 0},    // one trailing empty item less
      {"\nF|||\n", "", "F||", 2, 2, 0},
      {"\n|G|\n", "", "|G|", 2, 2, 0},            // empty items before a name stay
      {"\nF|\x01||\n", "", "F|\x01||", 2, 2, 0},  // the escaped '|' is part of the name
      {"A=1|B\nF|G\n", "A=1|B|", "F|G|", 2, 2, 0},  // no final '|': nothing dropped
      {"A=1\x01|\n", "A=1\x01||", "", 0, 0, 0},
      {"|", "|", "", 0, 0, 0},                      // no LF: the whole text, as it is
      {"A=1|\n|", "A=1|", "|", 1, 1, 0},            // no second LF: the rest, as it is
  };
  for (const Row& r : rows) {
    typename TypeParam::Package p;
    EXPECT_EQ(p.SetText(r.text), r.count) << Show(r.text);
    const auto* d = p.GetData();
    EXPECT_EQ(TextOf(d->m_StartLine), r.start) << Show(r.text);
    EXPECT_EQ(TextOf(d->m_FieldLine), r.fields) << Show(r.text);
    EXPECT_EQ(p.GetFieldCount(), r.count) << Show(r.text);
    EXPECT_EQ(d->m_FieldLine.CLineBase::GetCount(), r.items) << Show(r.text);
    EXPECT_EQ(p.GetRecordCount(), r.records) << Show(r.text);
  }
  // A field-name line of '|' alone gives no field, so the first value set by
  // name lands at position 0.
  typename TypeParam::Package p;
  ASSERT_EQ(p.SetText("\n|\n"), 0);
  p.NewRecord();
  EXPECT_EQ(p.SetFieldValue("Code", "1"), 0);
  p.AddRecord();
  EXPECT_EQ(PackText(p), "\nCode|\n1|\n\n");
}

TYPED_TEST(Packs, UnknownFieldIsAppendedNotWidened) {
  typename TypeParam::Package p;
  p.SetText("\nCode|\nX|\n\n");
  p.NewRecord();
  p.SetFieldValue("Code", "Y");
  EXPECT_EQ(p.SetFieldValue("Price", "1"), 0);
  p.AddRecord();
  EXPECT_EQ(PackText(p), "\nCode|Price|\nX|\nY|1|\n\n");
  char buf[8];
  p.GotoRecord(0);
  EXPECT_STREQ(p.GetFieldValue("Price", buf, sizeof(buf)), "");
  EXPECT_EQ(p.GetFieldInt("Price"), 0);
}

TYPED_TEST(Packs, StartLineSettersRefuseTheSplittersItems) {
  struct Row {
    const char* name;
    int result;
  } rows[] = {{"TotalRECN", -2}, {"totalrecnX", -2}, {"CURRRECN", -2}, {"CurrRECN5", -2},
              {"Total", 0},      {"CurrREC", 0},     {"ErrorCode", 0}};
  for (const Row& r : rows) {
    typename TypeParam::Package p;
    EXPECT_EQ(p.SetHeadValue(r.name, "1"), r.result) << r.name;
    EXPECT_EQ(p.SetHeadInt(r.name, 1), r.result) << r.name;
    EXPECT_EQ(p.SetHeadBase64(r.name, "ab", 2), r.result) << r.name;
    if (r.result == -2) {
      EXPECT_EQ(p.GetData()->m_StartLine.GetLength(), 0);
    }
  }
  typename TypeParam::Package p;
  p.SetText("TotalRECN=7|CurrRECN=3|\n");
  EXPECT_EQ(p.GetTotalRecn(), 7);
  EXPECT_EQ(p.GetCurrRecn(), 3);
}

TYPED_TEST(Packs, KeyOperations) {
  typename TypeParam::Package p, q;
  EXPECT_EQ(std::string(p.GetKey(), 9), std::string(9, '\0'));
  p.SetKey("ABCDEFGH", 8);
  p.SetKey("xyz", 3);
  EXPECT_EQ(std::string(p.GetKey(), 9), std::string("xyzDEFGH\0", 9));
  p.SetKey(nullptr, 5);
  p.SetKey("0123456789ABC", 13);  // at most 9 bytes
  EXPECT_EQ(std::string(p.GetKey(), 9), "012345678");
  p.CopyKeyTo(&q);
  EXPECT_EQ(std::string(q.GetKey(), 9), "012345678");
  p.Clear();
  EXPECT_EQ(std::string(p.GetKey(), 9), "012345678");
}

TYPED_TEST(Packs, AppendPackageCases) {
  typename TypeParam::Package src;
  src.SetText("\nCode|Name|\nA|a|\nB|b\x01|x|\n\n");
  src.SetKey("KEY", 3);

  typename TypeParam::Package empty;  // case 1: names and records copied
  EXPECT_EQ(empty.AppendPackage(&src), 2);
  EXPECT_EQ(PackText(empty), "\nCode|Name|\nA|a|\nB|b\x01|x|\n\n");
  // Only the hub takes over the key of the other pack.
  EXPECT_EQ(std::string(empty.GetKey()), TypeParam::kGw ? "" : "KEY");

  typename TypeParam::Package same;  // case 2: equal lines, other case
  same.SetText("\nCODE|name|\nZ|z|\n\n");
  EXPECT_EQ(same.AppendPackage(&src), 2);
  EXPECT_EQ(PackText(same), "\nCODE|name|\nZ|z|\nA|a|\nB|b\x01|x|\n\n");

  typename TypeParam::Package other;  // case 3: mapped by name
  other.SetText("\nName|Price|\nq|1|\n\n");
  EXPECT_EQ(other.AppendPackage(&src), 2);
  EXPECT_EQ(PackText(other), "\nName|Price|Code|\nq|1|\na||A|\nb\x01|x||B|\n\n");
  EXPECT_EQ(other.AppendPackage(nullptr), 0);
}

TYPED_TEST(Packs, AppendPackageNameLimit) {
  const int limit = TypeParam::kGw ? 200 : 255;
  for (int names : {limit, limit + 1}) {
    std::string line;
    std::string record;
    for (int i = 0; i < names; ++i) {
      line += "F" + std::to_string(i) + "|";
      record += std::to_string(i) + "|";
    }
    typename TypeParam::Package src, dst;
    src.SetText(("\n" + line + "\n" + record + "\n\n").c_str());
    dst.SetText("\nOwn|\nv|\n\n");
    if (names == limit) {
      EXPECT_EQ(dst.AppendPackage(&src), 1);
      char buf[8];
      dst.GotoRecord(1);
      EXPECT_STREQ(dst.GetFieldValue("F7", buf, sizeof(buf)), "7");
    } else if (TypeParam::kGw) {
      EXPECT_EQ(dst.AppendPackage(&src), -1);  // refused, unchanged
      EXPECT_EQ(PackText(dst), "\nOwn|\nv|\n\n");
    } else {
      try {
        dst.AppendPackage(&src);
        ADD_FAILURE() << "no exception";
      } catch (const yz::pack::CPackException& e) {
        EXPECT_STREQ(e.what(), "CPackageData::AppendPackage() The number of fields exceeded the limit!");
      }
    }
  }
}

TYPED_TEST(Packs, SortKinds) {
  struct Row {
    int type;
    int order;
    std::vector<std::string> want;
  } rows[] = {
      {1, 2, {"9", "10", "100"}}, {1, 1, {"100", "10", "9"}}, {3, 2, {"10", "100", "9"}},
      {3, 1, {"9", "100", "10"}}, {2, 2, {"9", "10", "100"}}, {1, 7, {"10", "9", "100"}},
  };
  for (const Row& r : rows) {
    typename TypeParam::Package src, dst;
    src.SetText("\nN|Tag|\n10|a|\n9|b|\n100|c|\n\n");
    src.GotoRecord(1);
    EXPECT_EQ(src.Sort("n", r.type, r.order, &dst), 0);
    std::vector<std::string> got;
    char buf[8];
    for (int i = dst.MoveFirst(); i >= 0; i = dst.MoveNext()) got.push_back(dst.GetFieldValue("N", buf, sizeof(buf)));
    EXPECT_EQ(got, r.want) << r.type << "/" << r.order;
    EXPECT_EQ(src.GetCurrentRecord(), 1);  // the source is not changed
    EXPECT_STREQ(src.GetFieldValue("Tag", buf, sizeof(buf)), "b");
    EXPECT_EQ(PackText(src), "\nN|Tag|\n10|a|\n9|b|\n100|c|\n\n");
  }
}

TYPED_TEST(Packs, SumFindAndCopy) {
  typename TypeParam::Package p;
  p.SetText("\nV|S|\n1.5|abc|\n2.25|ABC|\nx|abc|\n\n");
  EXPECT_DOUBLE_EQ(p.SumField("v"), 3.75);
  EXPECT_EQ(p.GetCurrentRecord(), 2);
  EXPECT_EQ(p.GetData()->m_RecordLines.Current().GetLength(), 0);  // walked past the end
  EXPECT_DOUBLE_EQ(p.SumField("none"), 0);
  EXPECT_EQ(p.FindRecord("S", "ABC"), 1);
  EXPECT_EQ(p.FindRecord("S", "abc"), 0);
  EXPECT_EQ(p.FindRecord("S", "ab"), -1);
  EXPECT_EQ(p.GetCurrentRecord(), -1);
  EXPECT_EQ(p.FindRecord(1, "abc"), 0);

  // CopyRecord returns the target's record count in all three cases.
  typename TypeParam::Package empty, same, mapped;
  EXPECT_EQ(p.CopyRecord(1, &empty), 1);
  EXPECT_EQ(PackText(empty), "\nV|S|\n2.25|ABC|\n\n");
  same.SetText("\nv|s|\n0|z|\n9|y|\n\n");
  EXPECT_EQ(p.CopyRecord(0, &same, 1), 3);
  EXPECT_EQ(PackText(same), "\nv|s|\n0|z|\n1.5|abc|\n9|y|\n\n");
  mapped.SetText("\nS|W|\nq|w|\n\n");
  EXPECT_EQ(p.CopyRecord(2, &mapped), 2);
  EXPECT_EQ(PackText(mapped), "\nS|W|V|\nq|w|\nabc||x|\n\n");
  EXPECT_EQ(p.CopyRecord(5, &mapped), -1);
  EXPECT_EQ(p.CopyRecord(0, nullptr), -1);
}

TYPED_TEST(Packs, FixedBuffersAreBounded) {
  typename TypeParam::Package p;
  p.NewRecord();
  EXPECT_EQ(p.SetFieldDouble("D", 1.005e300, 2), -1);  // 303 characters: refused
  EXPECT_EQ(p.GetFieldCount(), 0);
  EXPECT_EQ(p.SetFieldDouble("D", -2.5, 3), 0);
  EXPECT_EQ(p.AppendFieldDouble(1e200, 1), -1);
  EXPECT_EQ(p.SetFieldUInt("U", 4294967295u), 0);
  EXPECT_EQ(p.SetFieldInt64("L", -9223372036854775807LL - 1), 0);
  EXPECT_EQ(TextOf(p.GetData()->m_RecordLines.Current()), "-2.500|4294967295|-9223372036854775808|");
  EXPECT_EQ(p.GetFieldInt64("L"), -9223372036854775807LL - 1);

  std::vector<char> bytes(6200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  EXPECT_EQ(p.SetFieldBase64At(5, bytes.data(), 6141), 0);  // 8188 characters
  EXPECT_EQ(p.SetFieldBase64At(6, bytes.data(), 6143), -1);  // 8192: no room for the NUL
  std::vector<char> out(6200);
  int length = 6200;
  p.GetFieldBase64At(5, out.data(), length);
  ASSERT_EQ(length, 6141);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data(), 6141), 0);
  length = 100;  // too small: refused, nothing written past it
  p.GetFieldBase64At(5, out.data(), length);
  EXPECT_EQ(length, 0);

  // 54 bytes encode to whole lines ending in CR LF; the start line keeps one line.
  EXPECT_EQ(p.SetHeadBase64("Bin", bytes.data(), 54), 0);
  EXPECT_EQ(std::memchr(p.GetData()->m_StartLine.GetText(), '\n', p.GetData()->m_StartLine.GetLength()), nullptr);
  length = 64;
  p.GetHeadBase64("bin", out.data(), length);
  ASSERT_EQ(length, 54);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data(), 54), 0);
}

TYPED_TEST(Packs, PackageBaseValues) {
  typename TypeParam::SendPackage s;
  EXPECT_EQ(s.GetCompressThreshold(), 256);
  EXPECT_EQ(s.GetPackageBuffer().GetCapacity(), 8191);
  s.SetHead(1296, 7, 99);
  const std::string longText(300, 'e');
  s.SetErrInfo(-1, longText.c_str());
  char buf[400];
  EXPECT_EQ(std::strlen(s.GetErrMsg(buf, sizeof(buf))), 255u);
  EXPECT_STREQ(s.GetErrMsg(buf, 4), "eee");
  EXPECT_EQ(s.GetErrCode(), -1);
  s.SetKey("K", 1);
  s.SetText("\nF|\nv|\n\n");
  s.GetPackageBuffer().Append(nullptr, 9000);  // 9000 bytes: still kept by Clear
  s.GetPackageBuffer().Append(nullptr, 9000);  // 18000 bytes: freed by Clear
  s.Clear();
  EXPECT_EQ(s.GetFuncID(), 0);
  EXPECT_EQ(s.GetReqNum(), 0);
  EXPECT_EQ(s.GetConID(), 0u);
  EXPECT_EQ(s.GetErrCode(), 0);
  EXPECT_STREQ(s.GetErrMsg(buf, sizeof(buf)), "");
  EXPECT_EQ(s.GetRecordCount(), 0);
  EXPECT_EQ(s.GetPackageBuffer().GetAllocated(), 0);
  EXPECT_STREQ(s.GetKey(), "K");
}

// Both editions in one process, each with its own behaviour: neither binds to
// the other's symbols.
TEST(Editions, LiveSideBySide) {
  yz::pack::hub::CPackage hub;
  yz::pack::gw::CPackage gw;
  const char* text = "\nA|B|a|\n1|2|3|\n\n";
  EXPECT_EQ(hub.SetText(text), 2);  // distinct names
  EXPECT_EQ(gw.SetText(text), 3);   // items
  EXPECT_EQ(hub.GetFieldInt("A"), 3);
  EXPECT_EQ(gw.GetFieldInt("A"), 1);
  EXPECT_EQ(hub.GetData()->m_RecordLines.Table().GetCapacity(), 1024);
  EXPECT_EQ(gw.GetData()->m_RecordLines.Table().GetCapacity(), 128);
  EXPECT_STRNE(typeid(hub).name(), typeid(gw).name());
}
