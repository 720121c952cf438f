// The server order: the srl.yz text functions, the grouping of its trade
// servers, the dispatcher rows' order and the speed.yz times.  srl.yz files
// are written by sim/srlgen, speed.yz files by Python's struct, dispatcher
// answers come from sim/dispatcher in-process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "peer_echo.h"
#include "peer_process.h"
#include "yz/comm/poise.h"
#include "yz/comm/server_list.h"
#include "yz/platform/time.h"
#include "yz/sim/dispatcher_sim.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace {

using namespace yz::comm;
namespace plat = yz::plat;
using yz::test::TempFolder;

// ---------------------------------------------------------------------------
// Text functions

TEST(SrlText, KeyValue) {
  struct Case {
    const char* text;
    const char* key;
    int size;
    int result;
    const char* value;
  } cases[] = {
      {"A=1\r\nTRADECOUNT=12\r\n", "TRADECOUNT", 16, 2, "12"},
      {"A=1\r\nTRADECOUNT\r\n=12\r\n", "TRADECOUNT", 16, -3, ""},
      {"A=1\r\n", "TRADECOUNT", 16, -2, ""},
      {"TRADECOUNT=12", "TRADECOUNT", 16, 2, "12"},  // no CR at the end
      {"TRADECOUNT", "TRADECOUNT", 16, -3, ""},      // the end before "="
      {"TRADECOUNT=123456", "TRADECOUNT", 4, 3, "123"},
      // Whole words only: a longer key written first is not taken.
      {"TRADESERVER10=ten\r\nTRADESERVER1=one\r\n", "TRADESERVER1", 16, 3, "one"},
      {"XTRADECOUNT=5\r\nTRADECOUNT2=6\r\n", "TRADECOUNT", 16, -2, ""},
      {"TRADECOUNT=\r\n", "TRADECOUNT", 16, 0, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetKeyValue(c.text, std::strlen(c.text), c.key, out, c.size), c.result) << c.text;
    EXPECT_STREQ(out, c.value) << c.text;
  }
  // The search stays inside the length given, even without a NUL.
  const char unterminated[] = {'T', 'R', 'A', 'D', 'E', 'C', 'O', 'U', 'N', 'T', '=', '7'};
  char out[8];
  EXPECT_EQ(GetKeyValue(unterminated, 11, "TRADECOUNT", out, sizeof out), 0);
  EXPECT_EQ(GetKeyValue(unterminated, 8, "TRADECOUNT", out, sizeof out), -2);
  EXPECT_EQ(GetKeyValue(nullptr, 4, "A", out, sizeof out), -1);
  EXPECT_EQ(GetKeyValue("A=1", 3, "A", out, 0), -1);
  EXPECT_EQ(GetKeyValue("A=1", 3, "A", nullptr, 4), -1);
}

TEST(SrlText, ListItemAndCopyUntil) {
  struct Case {
    const char* text;
    int group, item, result;
    const char* value;
  } cases[] = {
      {"|a,b,c|d,e", 2, 1, 0, "d"},  {"|a,b,c|d,e", 1, 4, -4, ""}, {"|a,b,c|d,e", 1, 3, 0, "c"},
      {"|a,b,c|d,e", 2, 2, 0, "e"},  {"|a,b,c|d,e", 3, 1, -2, ""}, {"a,b,c|d,e", 1, 1, 0, "a"},
      {"|a,b,c|d,e", 0, 1, -2, ""},  {"", 1, 1, -2, ""},
      // Numbers are 8-bit: 257 is group 1.
      {"|a,b|c", 257, 2, 0, "b"},
  };
  for (const Case& c : cases) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(GetListItem(c.text, out, sizeof out, static_cast<uint8_t>(c.group), static_cast<uint8_t>(c.item)),
              c.result)
        << c.text << " " << c.group << "/" << c.item;
    EXPECT_STREQ(out, c.value) << c.text << " " << c.group << "/" << c.item;
  }
  char out[4] = {};
  EXPECT_EQ(GetListItem("abcdefgh", out, sizeof out, 1, 1), 0);
  EXPECT_STREQ(out, "abc");  // cut, and still ends with a NUL

  EXPECT_EQ(CopyUntil("ab|cd", 5, "|", out, sizeof out), 2);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(CopyUntil("abc|", 4, "|", out, sizeof out), 3);  // trailing separator dropped
  EXPECT_EQ(CopyUntil("abcdef", 6, ",", out, sizeof out), 6);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(CopyUntil(nullptr, 3, ",", out, sizeof out), -1);
  EXPECT_EQ(CopyUntil("abc", 0, ",", out, sizeof out), -1);
  EXPECT_EQ(CopyUntil("abc", -1, ",", out, sizeof out), -1);
}

TEST(SrlText, TradeServers) {
  const std::string text =
      "TRADECOUNT=3\r\n"
      "TRADESERVER1=|n1,12,10.0.0.1,263,7001|x,1,2,3,4\r\n"
      "TRADESERVER3=|n3,9,host.example\r\n";
  std::vector<SrlTradeItem> items;
  ASSERT_EQ(ParseTradeServers(text.data(), text.size(), &items), 0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_STREQ(items[0].code, "0012");
  EXPECT_STREQ(items[0].address, "10.0.0.1");
  EXPECT_EQ(items[0].group, 7);  // 263 cut to its low byte
  EXPECT_EQ(items[0].port, 7001);
  EXPECT_STREQ(items[1].code, "0000");  // missing key
  EXPECT_STREQ(items[1].address, "");
  EXPECT_STREQ(items[2].code, "0009");
  EXPECT_STREQ(items[2].address, "host.example");
  EXPECT_EQ(items[2].port, 0);  // missing item

  struct Case {
    const char* text;
    int result;
  } failures[] = {{"A=1\r\n", kSrlNoCount}, {"TRADECOUNT=0\r\n", kSrlNoServer}, {"TRADECOUNT=-4\r\n", kSrlNoServer}};
  for (const Case& c : failures) EXPECT_EQ(ParseTradeServers(c.text, std::strlen(c.text), &items), c.result) << c.text;

  // A huge count is bounded by the keys the text can hold.
  const std::string huge = "TRADECOUNT=2000000000\r\nTRADESERVER1=|a,1,1.1.1.1,1,1\r\n";
  const auto start = yz::test::Clock::now();
  ASSERT_EQ(ParseTradeServers(huge.data(), huge.size(), &items), 0);
  EXPECT_LE(items.size(), huge.size());
  EXPECT_LT(yz::test::MsSince(start), yz::test::Scaled(2000));

  std::vector<_tagServerItem> update;
  const std::string up = "UPDATECOUNT=2\r\nUPDATE1=|10.1.1.1,81\r\nUPDATE2=10.1.1.2,82\r\n";
  ASSERT_EQ(ParseUpdateServers(up.data(), up.size(), &update), 2);
  EXPECT_EQ(update[1].Address(), "10.1.1.2");
  EXPECT_EQ(update[1].Port(), 82);
  EXPECT_EQ(update[0].Kind(), _tagServerItem::kKindUpdate);
  EXPECT_EQ(ParseUpdateServers("UPDATECOUNT=0\r\n", 15, &update), 0);
  // A negative count reads as -1, never as one of the file results.
  EXPECT_EQ(ParseUpdateServers("UPDATECOUNT=-2\r\n", 16, &update), -1);
  EXPECT_EQ(ParseUpdateServers("A=1", 3, &update), kSrlNoCount);
}

// ---------------------------------------------------------------------------
// Grouping

SrlTradeItem Trade(const char* code, uint8_t group, const std::string& address) {
  SrlTradeItem it{};
  std::memcpy(it.code, code, 5);
  it.group = group;
  std::snprintf(it.address, sizeof it.address, "%s", address.c_str());
  it.port = 1000;
  return it;
}

std::vector<std::string> Addresses(const _tagServerItem* out, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(out[i].Address());
  return v;
}

class Grouping : public ::testing::Test {
 protected:
  plat::ScopedFakeTime time_{5000};
  CYZPoise poise_;
  _tagServerItem out_[32];
};

TEST_F(Grouping, OwnCodeDrawsFromTheFirstThree) {
  std::vector<SrlTradeItem> items;
  for (int i = 1; i <= 5; ++i) items.push_back(Trade("0001", 2, "own" + std::to_string(i)));
  for (int round = 0; round < 4; ++round) {
    time_.advance(7);
    const int n = GroupServers(poise_, "0001", out_, 32, items);
    ASSERT_EQ(n, 3);
    const auto got = Addresses(out_, n);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"own1", "own2", "own3"}));
    EXPECT_EQ(out_[0].Port(), 1000);
  }
}

TEST_F(Grouping, GroupOneStandsInTwoPlacesAndLoweredCapsStick) {
  const std::vector<SrlTradeItem> items = {Trade("0001", 1, "own"), Trade("0002", 1, "same"),
                                           Trade("0003", 4, "other")};
  int n = GroupServers(poise_, "0001", out_, 32, items);
  // Class 1, class 2, then the joined list of group 1 and the other groups.
  ASSERT_EQ(n, 5);
  const auto got = Addresses(out_, n);
  EXPECT_EQ(got[0], "own");
  EXPECT_EQ(got[1], "same");
  EXPECT_EQ(std::multiset<std::string>(got.begin() + 2, got.end()),
            (std::multiset<std::string>{"own", "same", "other"}));
  EXPECT_EQ(poise_.Group1Cap(), 2);
  EXPECT_EQ(poise_.OtherGroupCap(), 1);
  EXPECT_EQ(poise_.OwnCodeCap(), 1);
  EXPECT_EQ(poise_.SameGroupCap(), 5);

  // The lowered caps hold for the next call, though the list now holds more.
  std::vector<SrlTradeItem> more;
  for (int i = 0; i < 6; ++i) more.push_back(Trade("0005", 1, "g1-" + std::to_string(i)));
  for (int i = 0; i < 6; ++i) more.push_back(Trade("0006", 3, "g3-" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) more.push_back(Trade("0001", 9, "own-" + std::to_string(i)));
  n = GroupServers(poise_, "0001", out_, 32, more);
  // One own-code entry, no same-group entry (group 9 has only own codes),
  // two of group 1, one other.
  ASSERT_EQ(n, 4);
  const auto again = Addresses(out_, n);
  EXPECT_EQ(again[0], "own-0");
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const std::string& a) { return a.rfind("g1-", 0) == 0; }),
            2);

  // The capacity cuts the output.
  CYZPoise fresh;
  EXPECT_EQ(GroupServers(fresh, "0001", out_, 2, more), 2);
  EXPECT_EQ(GroupServers(fresh, "0001", nullptr, 2, more), -1);
  EXPECT_EQ(GroupServers(fresh, "0001", out_, -1, more), -1);
}

// ---------------------------------------------------------------------------
// ServerOrderFiles

class ServerOrderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
  }
  static const std::string& Python() {
    static const std::string python = yz::test::FindPython("struct, socket");
    return python;
  }
  // srl.yz from key=value lines, written by srlgen.
  void WriteSrl(const std::string& lines) {
    const std::string input = dir_.Write("srl.txt", lines);
    const auto r = yz::test::RunProgram(yz::test::BinDir() + "/srlgen", {input, dir_.File("srl.yz")});
    ASSERT_TRUE(r.ok()) << r.output;
  }
  struct Speed {
    std::string name, s0, s1;
    int announce0 = -1;
  };
  // speed.yz files in the folder, one Python run for all: "ip:time,..." for
  // each section; announce0 >= 0 replaces section 0's record count.
  void WriteSpeed(const std::vector<Speed>& files) {
    YZ_REQUIRE_PEER(!Python().empty(), "python3 is not installed");
    static const char kScript[] =
        "import socket, struct, sys\n"
        "def sec(rows, ann):\n"
        "    recs = [r.split(':') for r in rows.split(',') if r]\n"
        "    b = struct.pack('<HH', ann if ann >= 0 else len(recs), 10)\n"
        "    for ip, t in recs: b += socket.inet_aton(ip) + struct.pack('<Hi', 9, int(t))\n"
        "    return b\n"
        "a = sys.argv[1:]\n"
        "for i in range(0, len(a), 4):\n"
        "    open(a[i], 'wb').write(sec(a[i + 1], int(a[i + 3])) + sec(a[i + 2], -1))\n";
    std::vector<std::string> args = {dir_.Write("speed.py", kScript)};
    for (const Speed& f : files) {
      const std::string folder = f.name.empty() ? dir_.path() : dir_.File(f.name);
      plat::create_dir(folder);
      args.insert(args.end(), {folder + "/speed.yz", f.s0, f.s1, std::to_string(f.announce0)});
    }
    const auto r = yz::test::RunProgram(Python(), args);
    ASSERT_TRUE(r.ok()) << r.output;
  }
  std::unique_ptr<yz::sim::DispatcherSim> Sim(const std::string& script) {
    yz::sim::DispatcherScript parsed;
    std::string error;
    EXPECT_TRUE(yz::sim::ParseDispatcherScript(script, &parsed, &error)) << error;
    auto sim = std::make_unique<yz::sim::DispatcherSim>(std::move(parsed));
    EXPECT_TRUE(sim->Start());
    return sim;
  }
  // A client initialised on the folder that has asked sim for servers.
  void Ask(CYZPoise& poise, yz::sim::DispatcherSim& sim) {
    poise.Init(dir_.path().c_str(), static_cast<int>(dir_.path().size()));
    _tagServerItem d;
    d.Clear();
    d.SetAddress("127.0.0.1");
    d.SetPort(sim.tcpPort());
    poise.SetServers(&d, 1);
    ASSERT_EQ(poise.QueryServer(PoiseForm::Sequential, "8888", 0, 0), 0);
  }

  TempFolder dir_;
  _tagServerItem out_[16];
};

TEST_F(ServerOrderFiles, SrlResultsAndGrouping) {
  CYZPoise poise;
  poise.Init(dir_.path().c_str(), static_cast<int>(dir_.path().size()));
  EXPECT_EQ(poise.GetTradeSrv("0001", 0, 0, out_, 16), kSrlOpen);
  EXPECT_EQ(poise.GetUpdateSrv(out_, 16), kSrlOpen);
  WriteSrl("A=1\n");
  EXPECT_EQ(poise.GetTradeSrv("0001", 0, 0, out_, 16), kSrlNoCount);
  EXPECT_EQ(poise.GetUpdateSrv(out_, 16), kSrlNoCount);
  WriteSrl("TRADECOUNT=0\nUPDATECOUNT=0\n");
  EXPECT_EQ(poise.GetTradeSrv("0001", 0, 0, out_, 16), kSrlNoServer);
  EXPECT_EQ(poise.GetUpdateSrv(out_, 16), 0);
  WriteSrl(
      "TRADECOUNT=2\n"
      "TRADESERVER1=|a,1,127.0.0.5,2,7005\n"
      "TRADESERVER2=|b,2,127.0.0.6,2,7006\n"
      "UPDATECOUNT=2\n"
      "UPDATE1=|127.0.1.1,81\n"
      "UPDATE2=|127.0.1.2,82\n");
  ASSERT_EQ(poise.GetTradeSrv("0001", 0, 0, out_, 16), 2);
  EXPECT_EQ(out_[0].Address(), "127.0.0.5");
  EXPECT_EQ(out_[0].Port(), 7005);
  EXPECT_EQ(out_[1].Address(), "127.0.0.6");
  ASSERT_EQ(poise.GetUpdateSrv(out_, 1), 1);
  EXPECT_EQ(out_[0].Kind(), _tagServerItem::kKindUpdate);
  EXPECT_TRUE(out_[0].Address() == "127.0.1.1" || out_[0].Address() == "127.0.1.2") << out_[0].Address();
  // A file that is not a server list only loses its keys.
  dir_.Write("srl.yz", "TRADECOUNT=2\r\n");
  EXPECT_EQ(poise.GetTradeSrv("0001", 0, 0, out_, 16), kSrlNoCount);
}

TEST_F(ServerOrderFiles, SrlWhoseSizeCannotBeTaken) {
  // A file larger than any text the reader takes: its size is refused (-3)
  // before anything is read.  Sparse, so it costs no disk.
  CYZPoise poise;
  poise.Init(dir_.path().c_str(), static_cast<int>(dir_.path().size()));
  plat::File file;
  ASSERT_TRUE(file.open(dir_.File("srl.yz"), plat::kOpenWrite | plat::kOpenCreate));
  ASSERT_TRUE(file.resize(0x7FFFFF01));
  file.close();
  EXPECT_EQ(poise.GetTradeSrv("0001", 0, 0, out_, 16), kSrlSize);
  EXPECT_EQ(poise.GetUpdateSrv(out_, 16), kSrlSize);
}

TEST_F(ServerOrderFiles, SpeedCacheChecks) {
  WriteSpeed({{"two", "1.2.3.4:5", "5.6.7.8:9"},
              {"none", "", ""},
              {"short", "1.1.1.1:1,1.1.1.2:2,1.1.1.3:3", "", 5}});  // announces 5, holds 3
  EXPECT_FALSE(LoadSpeedCache(dir_.File("two")).empty());
  EXPECT_FALSE(LoadSpeedCache(dir_.File("none")).empty());
  EXPECT_TRUE(LoadSpeedCache(dir_.File("short")).empty());
  EXPECT_TRUE(LoadSpeedCache(dir_.File("missing")).empty());
  dir_.Write("speed.yz", "");
  EXPECT_TRUE(LoadSpeedCache(dir_.path()).empty());
  // Short files: each header is read only once the bytes are there.
  static const char kGood[] = "\x01\x00\x0a\x00" "\x01\x02\x03\x04\x00\x00\x05\x00\x00\x00" "\x00\x00\x0a\x00";
  const std::string good(kGood, sizeof kGood - 1);
  EXPECT_TRUE(SpeedCacheAccepted(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(SpeedCacheAccepted(reinterpret_cast<const uint8_t*>(good.data()), n)) << n;
  std::string wrongSize = good;
  wrongSize[16] = 9;
  EXPECT_FALSE(SpeedCacheAccepted(reinterpret_cast<const uint8_t*>(wrongSize.data()), wrongSize.size()));
  const uint8_t address[4] = {1, 2, 3, 4};
  const std::vector<uint8_t> cache(good.begin(), good.end());
  EXPECT_EQ(SpeedLookup(cache, 0, address), 5);
  EXPECT_EQ(SpeedLookup(cache, 1, address), 0);
  EXPECT_EQ(SpeedLookup({}, 0, address), 0);
}

constexpr char kOrderScript[] =
    "answer 5\n"
    "update 10.0.1.7 7\n"
    "update 10.0.1.8 8\n"
    "row 80 7 10.0.0.1 1 5\n"     // area 7 before the first 9999 row; loaded
    "row 0 2 10.0.0.2 2 8888\n"   // own code, area 2
    "row 0 7 10.0.0.3 3 9999\n"   // shared code, area 7
    "row 0 7 10.0.0.4 4 6\n"      // area 7 after it
    "row 0 5 10.0.0.5 5 6\n"
    "row 0 2 10.0.0.6 6 6\n";     // own area

TEST_F(ServerOrderFiles, SortWithoutTimes) {
  auto sim = Sim(kOrderScript);
  CYZPoise poise;
  Ask(poise, *sim);
  ASSERT_EQ(poise.GetTradeSrv("8888", 0, 0, out_, 16), 6);
  EXPECT_EQ(Addresses(out_, 6),
            (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.6", "10.0.0.5", "10.0.0.1"}));
  EXPECT_EQ(out_[0].Port(), 2);
  EXPECT_EQ(out_[6].Address(), "");  // the rest of the buffer cleared
  for (const PoiseTradeRow& r : poise.TradeRows()) EXPECT_EQ(r.timeMs, 0u);
  // Flag A: answer order.
  ASSERT_EQ(poise.GetTradeSrv("8888", 1, 0, out_, 4), 4);
  EXPECT_EQ(Addresses(out_, 4), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
  // The capacity cuts the sorted rows.
  ASSERT_EQ(poise.GetTradeSrv("8888", 0, 0, out_, 2), 2);
}

TEST_F(ServerOrderFiles, SortWithTimes) {
  // 10.0.0.2 (own code) is slow; 10.0.0.5's first record has no time and its
  // second is taken; 10.0.0.9 is not a row.  Mean of 1600, 100, 20: 573.
  WriteSpeed({{"", "10.0.0.2:1600,10.0.0.3:100,10.0.0.5:0,10.0.0.5:20,10.0.0.5:3000,10.0.0.9:1",
               "10.0.1.7:300,10.0.1.8:100"}});
  auto sim = Sim(kOrderScript);
  CYZPoise poise;
  Ask(poise, *sim);
  ASSERT_FALSE(poise.SpeedCache().empty());
  ASSERT_EQ(poise.GetTradeSrv("8888", 0, 0, out_, 16), 6);
  EXPECT_EQ(Addresses(out_, 6),
            (std::vector<std::string>{"10.0.0.3", "10.0.0.4", "10.0.0.6", "10.0.0.5", "10.0.0.2", "10.0.0.1"}));
  std::vector<uint32_t> times;
  for (const PoiseTradeRow& r : poise.TradeRows()) times.push_back(r.timeMs);
  EXPECT_EQ(times, (std::vector<uint32_t>{573, 1600, 100, 573, 20, 573}));

  // Update rows by time; the third (zero) address takes the mean 200.
  ASSERT_EQ(poise.GetUpdateSrv(out_, 16), 3);
  EXPECT_EQ(Addresses(out_, 3), (std::vector<std::string>{"10.0.1.8", "0.0.0.0", "10.0.1.7"}));
  EXPECT_EQ(out_[0].Port(), 8);
  EXPECT_EQ(out_[0].Kind(), _tagServerItem::kKindUpdate);
  EXPECT_EQ(poise.GetUpdateSrv(nullptr, 16), -1);
}

}  // namespace
