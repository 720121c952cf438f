// The bytes a plug-in hands the host: read back with the hub's readers, as
// the host reads them, every record arrives as built, in one package or
// many, and no body is compressed (the host is in the same process).  Too
// large a reply becomes the one error package.
#include <gtest/gtest.h>

#include <yz/gateway/common/reply_bytes.h>
#include <yz/pack/frame.h>
#include <yz/pack/package_hub.h>

#include <string>
#include <vector>

namespace YZ_TEST_UNIT {

namespace gw = yz::pack::gw;
namespace hub = yz::pack::hub;

// A value that compresses well, as most reply texts do.
std::string ValueOf(int record, int field) {
  return "value" + std::to_string(field) + "-" + std::string(static_cast<std::size_t>(8 + field % 5), 'x') +
         std::to_string(record);
}

struct Read {
  std::vector<std::vector<std::string>> records;
  int packages = 0;
  int compressed = 0;
  bool lastSeen = false;
  int errCode = 0;
};

// Walks the bytes package by package with the hub's readers.
Read ReadAsHost(const std::vector<char>& bytes, int fields) {
  Read r;
  int at = 0;
  while (at < static_cast<int>(bytes.size())) {
    yz::pack::PackageInfo info{};
    const int available = static_cast<int>(bytes.size()) - at;
    EXPECT_EQ(hub::GetPackageInfo(bytes.data() + at, available, &info), 1) << "package " << r.packages;
    if (info.Total <= 0) break;
    const yz::pack::_tagPackHead head = yz::pack::LoadPackHead(bytes.data() + at);
    if ((head.Length & yz::pack::kPackFlagMask) == yz::pack::kPackCompressed) ++r.compressed;
    hub::CPackage pack;
    EXPECT_EQ(hub::UnPackage(bytes.data() + at, available, &info, &pack), 1);
    r.errCode = info.ErrCode;
    r.lastSeen = info.Last != 0;
    for (int i = 0; i < pack.GetRecordCount(); ++i) {
      pack.GotoRecord(i);
      std::vector<std::string> values;
      for (int f = 0; f < fields; ++f) {
        char value[128] = {};
        pack.GetFieldValue(("Field" + std::to_string(f)).c_str(), value, sizeof value);
        values.emplace_back(value);
      }
      r.records.push_back(values);
    }
    ++r.packages;
    at += info.Total;
  }
  return r;
}

TEST(GatewayReplyBytes, RecordsReachTheHostIntactAndPlain) {
  struct Case {
    int records;
    int fields;
    int packagesAtLeast;
  };
  // One short record; one over the old compress threshold; many records in
  // many pieces.
  const Case cases[] = {{1, 3, 1}, {6, 12, 1}, {3000, 12, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    gw::CSendPackage reply;
    reply.SetHead(12305, 77, 0);
    for (int i = 0; i < c.records; ++i) {
      reply.NewRecord();
      for (int f = 0; f < c.fields; ++f) reply.SetFieldValue(("Field" + std::to_string(f)).c_str(), ValueOf(i, f).c_str());
      reply.AddRecord();
    }
    std::vector<char> bytes;
    ASSERT_TRUE(yz::gateway::ReplyBytes(reply, bytes));
    const Read r = ReadAsHost(bytes, c.fields);
    EXPECT_GE(r.packages, c.packagesAtLeast);
    EXPECT_EQ(r.compressed, 0);
    EXPECT_TRUE(r.lastSeen);
    ASSERT_EQ(r.records.size(), static_cast<std::size_t>(c.records));
    for (int i = 0; i < c.records; ++i) {
      for (int f = 0; f < c.fields; ++f) ASSERT_EQ(r.records[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)], ValueOf(i, f));
    }
  }
}

TEST(GatewayReplyBytes, TooLargeAReplyIsTheErrorPackage) {
  gw::CSendPackage reply;
  reply.SetHead(12305, 78, 0);
  // Well over 127 pieces of 8191 bytes.
  for (int i = 0; i < 40000; ++i) {
    reply.NewRecord();
    reply.SetFieldValue("Field0", ValueOf(i, 0).c_str());
    reply.SetFieldValue("Field1", std::string(20, 'y').c_str());
    reply.AddRecord();
  }
  std::vector<char> bytes;
  EXPECT_FALSE(yz::gateway::ReplyBytes(reply, bytes));
  const Read r = ReadAsHost(bytes, 0);
  EXPECT_EQ(r.packages, 1);
  EXPECT_EQ(r.errCode, -1);
  EXPECT_EQ(r.compressed, 0);
}

}  // namespace YZ_TEST_UNIT
