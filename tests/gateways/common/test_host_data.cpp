// What a plug-in reads from the host's bytes: a pack of several packages
// read whole, bad data refused, and the server rows a plug-in keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gw_pack.h"
#include "yz/gateway/common/host_data.h"
#include "yz/pack/package_gw.h"

namespace YZ_TEST_UNIT {

namespace gw = yz::pack::gw;
using yz::test::Fields;
using yz::test::MakePack;

// Each record's Code is read in order, which moves the pack's current record. The buffer is zeroed
// so the text stays terminated even when nothing is written into it.
std::vector<std::string> Codes(gw::CPackage& pack) {
  std::vector<std::string> codes;
  for (int i = 0; i < pack.GetRecordCount(); ++i) {
    pack.GotoRecord(i);
    char code[32] = {};
    pack.GetFieldValue("Code", code, sizeof code);
    codes.emplace_back(code);
  }
  return codes;
}

TEST(GatewayHostData, EveryPackageOfAPackIsRead) {
  // Two packs are joined back to back. The result 2 counts the packages, not the three records,
  // and reqNum takes the first one's 7.
  const std::string bytes = MakePack({{{"Code", "a"}}, {{"Code", "b"}}}, 7) + MakePack({{{"Code", "c"}}}, 8);
  gw::CPackage pack;
  int reqNum = -1;
  EXPECT_EQ(yz::gateway::DecodePack(bytes.data(), static_cast<int>(bytes.size()), pack, &reqNum), 2);
  EXPECT_EQ(reqNum, 7);
  EXPECT_EQ(Codes(pack), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(GatewayHostData, BadDataIsRefused) {
  const std::string whole = MakePack({{{"Code", "a"}}}) + MakePack({{{"Code", "b"}}});
  const std::string one = MakePack({{{"Code", "a"}}});
  struct Case {
    const char* what;
    std::string bytes;
    bool null;
    std::vector<std::string> kept;  // what the pack holds afterwards
  };
  // Every case returns -1. Records from a package read whole before the bad bytes stay in the
  // pack, as "a" does, so a failed decode need not leave the pack empty.
  const Case cases[] = {
      {"null", {}, true, {}},
      {"empty", {}, false, {}},
      {"garbage", std::string(64, '\x5A'), false, {}},
      {"short of a header", one.substr(0, 10), false, {}},
      {"cut first package", one.substr(0, one.size() - 3), false, {}},
      {"cut second package", whole.substr(0, whole.size() - 3), false, {"a"}},
      {"garbage after a package", one + "junk", false, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gw::CPackage pack;
    // The null case passes a null pointer with size 0.
    const char* data = c.null ? nullptr : c.bytes.data();
    EXPECT_EQ(yz::gateway::DecodePack(data, static_cast<int>(c.bytes.size()), pack), -1);
    EXPECT_EQ(Codes(pack), c.kept);
  }
}

// This gathers each line that ReadServerRows logs through Capture, so the test can count them.
std::vector<std::string> Logged;
void Capture(const char* text) { Logged.emplace_back(text); }

TEST(GatewayHostData, ServerRowsKeptAndSkipped) {
  struct Case {
    const char* ip;
    const char* port;
    bool kept_checked;    // with the address check
    bool kept_unchecked;  // without it
  };
  // Ports 1 through 65535 are kept, and anything else is skipped either way. The address check
  // also refuses lists, trailing whitespace and an empty address, which pass without it.
  const Case cases[] = {
      {"127.0.0.1", "1", true, true},
      {"front.example", "65535", true, true},
      {"127.0.0.1", "0", false, false},
      {"127.0.0.1", "65536", false, false},
      {"127.0.0.1", "-1", false, false},
      {"127.0.0.1", "x", false, false},
      {"10.0.0.1;10.0.0.2", "41205", false, true},
      {"10.0.0.1 ", "41205", false, true},
      {"10.0.0.1\t", "41205", false, true},
      {"", "41205", false, true},
  };
  for (const bool check : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.ip) + ":" + c.port + (check ? " checked" : " unchecked"));
      // The first row is always good, so the count is 1 or 2 depending only on the tried row.
      const std::string bytes =
          MakePack({{{"ServerName", "good"}, {"ServerIP", "1.2.3.4"}, {"ServerPort", "80"}, {"CTPConnType", "1"}},
                {{"ServerName", "tried"}, {"ServerIP", c.ip}, {"ServerPort", c.port}, {"CTPConnType", "1"}}});
      gw::CPackage pack;
      ASSERT_EQ(yz::gateway::DecodePack(bytes.data(), static_cast<int>(bytes.size()), pack), 1);
      // The list starts with five rows, and ReadServerRows resizes it to the rows it kept.
      std::vector<yz::gateway::ServerRow> rows(5);
      yz::gateway::ServerRowRule rule;
      rule.check_address = check;
      // The connection type is read only in the unchecked pass, which is why rows[0].ConnType is 1
      // there and 0 when checked.
      rule.read_conn_type = !check;
      Logged.clear();
      const bool kept = check ? c.kept_checked : c.kept_unchecked;
      EXPECT_EQ(yz::gateway::ReadServerRows(pack, rows, rule, "Plugin", &Capture), kept ? 2u : 1u);
      ASSERT_EQ(rows.size(), kept ? 2u : 1u);
      EXPECT_STREQ(rows[0].Name, "good");
      EXPECT_STREQ(rows[0].Address, "1.2.3.4");
      EXPECT_EQ(rows[0].Port, 80);
      EXPECT_EQ(rows[0].ConnType, check ? 0 : 1);
      if (kept) {
        EXPECT_STREQ(rows[1].Address, c.ip);
        EXPECT_EQ(std::to_string(rows[1].Port), c.port);
      }
      // A skipped row logs exactly one line, which starts with the name passed in.
      ASSERT_EQ(Logged.size(), kept ? 0u : 1u);
      if (!kept) {
        EXPECT_EQ(Logged[0].rfind("[Plugin::SetData]", 0), 0u) << Logged[0];
      }
    }
  }
  // A pack without records empties the list.
  const std::string none = MakePack({});
  gw::CPackage pack;
  yz::gateway::DecodePack(none.data(), static_cast<int>(none.size()), pack);
  std::vector<yz::gateway::ServerRow> rows(3);
  // With a default rule and no log function, an empty pack clears the three rows that were there.
  EXPECT_EQ(yz::gateway::ReadServerRows(pack, rows, {}, "Plugin", nullptr), 0u);
  EXPECT_TRUE(rows.empty());
}

}  // namespace YZ_TEST_UNIT
