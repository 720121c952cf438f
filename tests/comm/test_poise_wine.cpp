// CYZPoise over TCP and direct UDP against scripted dispatchers (sim/dispatcher
// in-process), relayed UDP through a scripted SOCKS5 proxy, its request
// formats against vectors worked out by hand, and its answer parsers.  Runs
// natively and under wine64.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "peer_echo.h"
#include "peer_proxy_entry.h"
#include "yz/base/crc16.h"
#include "yz/comm/poise.h"
#include "yz/comm/random.h"
#include "yz/platform/bytes.h"
#include "yz/sim/dispatcher_sim.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace YZ_TEST_UNIT {

using namespace yz::comm;
namespace plat = yz::plat;
using yz::sim::DispatcherSim;
using yz::test::Hex;
using yz::test::Unhex;

// Loading uses EXPECT rather than ASSERT, so a script that fails to load still yields a started
// sim and the test fails later on its counts instead of stopping here.
std::unique_ptr<DispatcherSim> StartSim(const std::string& script) {
  yz::sim::DispatcherScript parsed;
  std::string error;
  EXPECT_TRUE(yz::sim::LoadDispatcherScript(yz::test::DataDir() + "/dispatcher/" + script, &parsed, &error)) << error;
  auto sim = std::make_unique<DispatcherSim>(std::move(parsed));
  EXPECT_TRUE(sim->Start());
  return sim;
}

// Clear comes first so every field not set below starts out cleared. The name is "srv-" plus the
// address. Kind defaults to 0, the only kind SettingsAndDispatcherList shows being kept in the
// dispatcher list.
_tagServerItem Item(const std::string& address, uint16_t port, uint8_t kind = 0) {
  _tagServerItem item;
  item.Clear();
  item.SetName(("srv-" + address).c_str());
  item.SetAddress(address.c_str());
  item.SetPort(port);
  item.SetKind(kind);
  return item;
}

using yz::test::LoopbackUdp;

// A SOCKS5 proxy for one association without authentication, whose relay
// passes each datagram on to its target and the target's answer back; a copy
// of each answer goes to the client first from another port, for the client
// to pass over.  The association ends when the client closes the control
// connection.
class ScriptedRelay {
 public:
  bool ok() const { return proxy_.ok(); }
  uint16_t port() const { return proxy_.port(); }
  std::string Finish() { return proxy_.Finish(); }
  // The count of datagrams whose answer went back through relay_. It is atomic because Serve runs
  // on the ScriptedPeer's thread while the test reads it.
  int answered() const { return answered_.load(); }

 private:
  // The SOCKS5 order is fixed: a greeting offering methods 00 and 02, a reply choosing 00 (no
  // authentication), then a 10-byte UDP ASSOCIATE for an IPv4 address. Any other greeting or
  // associate fails the peer before a relay port is given out.
  void Serve(plat::SOCKET c, yz::test::ScriptedPeer& p) {
    if (!p.Expect(c, Unhex("05 02 00 02"), "greeting")) return;
    yz::test::SendText(c, Unhex("05 00"));
    const std::string associate = yz::test::ReadExactly(c, 10);
    if (associate.size() != 10 || associate.compare(0, 4, Unhex("05 03 00 01")) != 0) {
      p.Fail("associate: " + Hex(associate));
      return;
    }
    yz::test::SendText(
        c, Unhex("05 00 00 01 7f 00 00 01") +
               std::string{static_cast<char>(relay_.port() >> 8), static_cast<char>(relay_.port() & 0xFF)});
    // Each round waits on both the control connection and the relay socket. Anything readable on
    // the control connection is taken as the client closing it, since nothing more is sent on it
    // after the associate.
    for (;;) {
      plat::fd_set rd;
      plat::fd_zero(&rd);
      plat::fd_add(c, &rd);
      plat::fd_add(relay_.s, &rd);
      const int wait = yz::test::Scaled(yz::test::kWaitMs);
      const plat::timeval tv{wait / 1000, (wait % 1000) * 1000};
      // A time-out or select error here means the client went quiet with the association open,
      // which fails the peer.
      if (plat::select(0, &rd, nullptr, nullptr, &tv) <= 0) {
        p.Fail("the client neither sent a datagram nor closed the association");
        return;
      }
      if (plat::fd_isset(c, &rd)) return;  // the client closed it
      plat::sockaddr_in client{};
      const std::string d = relay_.Receive(&client, 0);
      // Datagrams shorter than the 10-byte IPv4 SOCKS5 UDP header are dropped. Target address
      // bytes 4-7 and port bytes 8-9 are copied as they stand, already in network order.
      if (d.size() < 10) continue;
      plat::sockaddr_in target{};
      target.sin_family = plat::af_inet;
      std::memcpy(&target.sin_addr, d.data() + 4, 4);
      std::memcpy(&target.sin_port, d.data() + 8, 2);
      out_.SendTo(d.substr(10), target);
      // out_ waits up to the same scaled time for the target's answer. Without one, the loop goes
      // back to waiting and the client gets nothing for that datagram.
      const std::string answer = out_.Receive(nullptr, wait);
      if (answer.empty()) continue;
      // The answer is wrapped in the client's own header, so it names the target it was sent to.
      // stranger_ sends its copy first from a port the client did not associate, and the client
      // must pass over it. relay_ then sends the copy the client should take.
      const std::string wrapped = d.substr(0, 10) + answer;
      stranger_.SendTo(wrapped, client);
      relay_.SendTo(wrapped, client);
      ++answered_;
    }
  }

  // relay_ faces the client, out_ talks to the targets, and stranger_ only sends the copies to be
  // passed over.
  LoopbackUdp relay_, out_, stranger_;
  std::atomic<int> answered_{0};
  // Last: its thread uses the sockets above.
  yz::test::ScriptedPeer proxy_{[this](plat::SOCKET c, yz::test::ScriptedPeer& p) { Serve(c, p); }};
};

// A receiver whose first call (counted in *calls) reports a reset, as
// Windows does for a port-unreachable from an earlier datagram; the others
// receive.
DatagramReceiver ResetOnFirstReceive(int* calls) {
  // The lambda holds the pointer, so the int must outlive the receiver's use. The post-increment
  // makes only the call that sees 0 fail; every later call is a plain recvfrom with flags 0.
  return [calls](plat::SOCKET s, void* buf, int len, plat::sockaddr* from, int* fromlen) {
    if ((*calls)++ == 0) {
      plat::WSASetLastError(plat::wsa::connection_reset);
      return plat::SOCKET_ERROR;
    }
    return plat::recvfrom(s, buf, len, 0, from, fromlen);
  };
}

class Poise : public ::testing::Test {
 protected:
  void SetUp() override { yz::test::StartSockets(); }

  // The SOCKS5 proxy of the relayed UDP form: 127.0.0.1 at port.
  void UseRelay(uint16_t port) {
    // The memcpy takes sizeof entry.bytes from the vector, so MakeProxyEntry must return at least
    // that many bytes. A failed ASSERT here leaves only this helper, not the calling test.
    const std::vector<uint8_t> bytes =
        yz::test::MakeProxyEntry("127.0.0.1", port, false, "", "", kProxySocks5);
    ProxyEntry entry;
    std::memcpy(entry.bytes, bytes.data(), sizeof entry.bytes);
    ASSERT_EQ(poise.SetProxyEntry(&entry), 0);
  }

  // The dispatcher list: each sim on TCP or UDP, in order.
  void UseSims(const std::vector<DispatcherSim*>& sims, bool udp) {
    // The same sim may appear more than once, giving several list entries for one dispatcher; the
    // reset test relies on this.
    std::vector<_tagServerItem> items;
    for (auto* s : sims) items.push_back(Item("127.0.0.1", udp ? s->udpPort() : s->tcpPort()));
    poise.SetServers(items.data(), static_cast<int>(items.size()));
  }

  CYZPoise poise;
};

// ---------------------------------------------------------------------------
// Formats, worked out by hand.

TEST(PoiseFormat, RequestBodiesAndDatagrams) {
  uint8_t body[kPoiseBodySize];
  // E0, query value 0x12345678 little-endian, "8888" NUL-padded to 8, 14
  // zeros, flag B 0x22, flag A 0x11.
  BuildPoiseBody(kPoiseServer, 0x12345678, "8888", 0x11, 0x22, body);
  const std::string body5 = Unhex(
      "e0 78 56 34 12 38 38 38 38 00 00 00 00"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 22 11");
  EXPECT_EQ(Hex(body, sizeof body), Hex(body5));

  // Command 7 carries 0 where command 5 has flag B; a code over 7
  // characters is cut to 7 and keeps its NUL.
  BuildPoiseBody(kPoiseTestSpeedAddr, -2, "ABCDEFGHIJ", 0x01, 0x22, body);
  EXPECT_EQ(Hex(body, sizeof body), Hex(Unhex("e0 fe ff ff ff 41 42 43 44 45 46 47 00"
                                               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01")));

  // The 49-byte datagram: CRC-16/XMODEM of body5 is 0x8954 (binascii.crc_hqx).
  uint8_t datagram[64];
  ASSERT_EQ(BuildPoiseDatagram(kPoiseServer, reinterpret_cast<const uint8_t*>(body5.data()), body5.size(), datagram),
            49u);
  EXPECT_EQ(Hex(datagram, 49),
            Hex(Unhex("24 f0 05 01 00 00 00 1d 00 00 00 00 54 89 00 00 00 00 00 00") + body5));

  // Commands 8 and 9: 20 bytes, no body, nothing but magic, mark and command.
  for (uint8_t command : {kPoiseGroup, kPoiseChannel}) {
    // With a null body and length 0 only the 20-byte head is built. Byte 2 is the command and the
    // other 17 bytes are zero.
    ASSERT_EQ(BuildPoiseDatagram(command, nullptr, 0, datagram), 20u);
    EXPECT_EQ(Hex(datagram, 20), Hex(Unhex("24 f0") + std::string(1, static_cast<char>(command)) +
                                     std::string(17, '\0')));
  }
}

TEST(PoiseFormat, RandomGeneratorIsTheRuntimeLcg) {
  // srand(1) and srand(12345) of the Windows C runtime.
  InstallRandomSource(nullptr);
  Srand(1);
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(Rand());
  EXPECT_EQ(got, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  Srand(0);
  EXPECT_EQ(Rand(), 38);
  EXPECT_EQ(Rand(), 7719);

  struct Scripted : RandomSource {
    std::vector<uint32_t> seeds;
    void Seed(uint32_t s) override { seeds.push_back(s); }
    int Next() override { return 0x12345; }
  };
  auto scripted = std::make_shared<Scripted>();
  InstallRandomSource(scripted);
  // Rand keeps 15 bits of whatever the source returns: 0x12345 & 0x7FFF is 0x2345.
  EXPECT_EQ(Rand(), 0x2345);  // 15 bits, whatever the source gives
  CYZPoise poise;             // construction reseeds with the time
  EXPECT_EQ(scripted->seeds.size(), 1u);
  // This puts the built-in generator back so that later tests in the same process do not draw
  // 0x2345 forever.
  InstallRandomSource(nullptr);
}

// ---------------------------------------------------------------------------
// Answer parsers.

std::string ServerAnswer(int32_t count, int rows) {
  // The answer is a 22-byte head. The address is in bytes 0-3, and the port is 0x1B59 = 7001,
  // stored low byte first at 4-5. The signed row count is at byte 18, followed by 14-byte rows
  // filled with 1, 2 and so on.
  std::string b(22, '\0');
  b[0] = 127, b[3] = 1, b[4] = 0x59, b[5] = 0x1B;  // 127.0.0.1:7001
  plat::store_le32(b.data() + 18, static_cast<uint32_t>(count));
  for (int i = 0; i < rows; ++i) {
    std::string row(14, static_cast<char>(i + 1));
    b += row;
  }
  return b;
}

// The parsers return the smaller of the count and the whole 14-byte rows present; a negative
// count, or a body too short for the count field, gives 0. For example, "part row" is 22 + 28 + 13
// = 63 bytes, which holds (63 - 22) / 14 = 2 whole rows under a count of 3.
TEST(PoiseParse, RowCountsAreClampedToTheBody) {
  struct Case {
    const char* name;
    std::string body;
    int rows;
  } cases[] = {
      {"count as held", ServerAnswer(2, 2), 2},
      {"count above the body", ServerAnswer(50, 2), 2},
      {"negative count", ServerAnswer(-3, 2), 0},
      {"zero count with rows behind", ServerAnswer(0, 2), 0},
      {"a part row is not a row", ServerAnswer(3, 2) + std::string(13, 'x'), 2},
      {"body shorter than the count field", std::string(20, '\0'), 0},
      {"empty body", std::string(), 0},
  };
  for (const Case& c : cases) {
    PoiseServerAnswer a;
    EXPECT_EQ(ParseServerAnswer(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), &a), c.rows)
        << c.name;
    EXPECT_EQ(a.rows.size(), static_cast<std::size_t>(c.rows)) << c.name;
    uint8_t out[14 * 8];
    // The 0xAB fill shows whether anything was written when no rows are expected.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(CopyTestSpeedRows(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), out, 8), c.rows)
        << c.name;
    if (c.rows == 0) {
      EXPECT_EQ(out[0], 0xAB) << c.name << ": nothing written for no rows";
    }
  }

  // 300 channel rows announced in a 4096-byte body: 127 are there.
  std::string channels(4096, '\0');
  plat::store_le32(channels.data(), 300);
  std::vector<uint8_t> out(256 * kChannelRowSize, 0xAB);
  EXPECT_EQ(CopyChannelRows(reinterpret_cast<const uint8_t*>(channels.data()), channels.size(), out.data(), 256),
            127);
  EXPECT_EQ(out[127 * kChannelRowSize], 0) << "the whole buffer is cleared first";
  EXPECT_EQ(out.back(), 0);
  // The same body with room for only 100 rows returns 100: the capacity also caps the count.
  EXPECT_EQ(CopyChannelRows(reinterpret_cast<const uint8_t*>(channels.data()), channels.size(), out.data(), 100),
            100);
  // A count of 2^31 or more is a negative count: no rows.
  plat::store_le32(channels.data(), 0x7FFFFFFFu);
  EXPECT_EQ(CopyGroupRows(reinterpret_cast<const uint8_t*>(channels.data()), channels.size(), out.data(), 256), 240);
  plat::store_le32(channels.data(), 0xFFFFFFFFu);
  EXPECT_EQ(CopyGroupRows(reinterpret_cast<const uint8_t*>(channels.data()), channels.size(), out.data(), 256), 0);
}

TEST(PoiseParse, NamesAreCutAndNulTerminated) {
  std::string groups(4, '\0');
  plat::store_le32(groups.data(), 2);
  // The first name fills all 15 bytes with no NUL. The copy keeps 14 characters and puts its own
  // NUL at row byte 16, just before the second row's id at byte 17.
  groups += std::string("\x07\x00", 2) + std::string(15, 'G');           // field full, no NUL
  groups += std::string("\x08\x01", 2) + "ab" + std::string(13, '\0');
  uint8_t out[3 * kGroupRowSize];
  ASSERT_EQ(CopyGroupRows(reinterpret_cast<const uint8_t*>(groups.data()), groups.size(), out, 3), 2);
  EXPECT_EQ(plat::load_le16(out), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 2)), std::string(14, 'G'));
  EXPECT_EQ(out[16], 0);
  EXPECT_EQ(plat::load_le16(out + 17), 0x0108);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 19)), "ab");

  std::string channels(4, '\0');
  plat::store_le32(channels.data(), 1);
  channels += std::string("\x09\x00", 2) + std::string(30, 'C');
  uint8_t ch[kChannelRowSize];
  ASSERT_EQ(CopyChannelRows(reinterpret_cast<const uint8_t*>(channels.data()), channels.size(), ch, 1), 1);
  // The 30-byte channel name field keeps 29 characters and a NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ch + 2)), std::string(29, 'C'));
}

// ---------------------------------------------------------------------------
// Settings.

TEST_F(Poise, SettingsAndDispatcherList) {
  // These are the values a fresh CYZPoise holds before any setter runs. With no dispatcher chosen
  // yet, GetCurServer returns -1.
  EXPECT_EQ(poise.TimeLimit(), 1500);
  EXPECT_EQ(poise.LoadLimit(), 80);
  EXPECT_EQ(poise.SharedCode(), 9999);
  EXPECT_EQ(poise.OwnCodeCap(), 3);
  EXPECT_EQ(poise.SameGroupCap(), 5);
  EXPECT_EQ(poise.Group1Cap(), 10);
  EXPECT_EQ(poise.OtherGroupCap(), 5);
  EXPECT_EQ(poise.GetTimeout(), 15000);
  _tagServerItem out;
  EXPECT_EQ(poise.GetCurServer(&out), -1);

  // Both calls return 0, but the folder stays the first one given.
  EXPECT_EQ(poise.Init("C:\\data", 7), 0);
  EXPECT_EQ(poise.Init("D:\\other", 8), 0);
  EXPECT_STREQ(poise.DataFolder(), "C:\\data");

  // 25 entries: only the first 20 are looked at; of those, kind 0 with an
  // address are kept in order.
  std::vector<_tagServerItem> items;
  // Only the first 20 of the 25 entries are looked at. Later, index 1 gets kind 1 and index 2
  // loses its address, so 18 remain and Dispatcher(1) is the old index 3 with port 103.
  for (int i = 0; i < 25; ++i) items.push_back(Item("10.0.0." + std::to_string(i), static_cast<uint16_t>(100 + i)));
  poise.SetServers(items.data(), 25);
  ASSERT_EQ(poise.DispatcherCount(), 20);
  EXPECT_EQ(poise.Dispatcher(19).Port(), 119);
  items[1].SetKind(1);
  items[2].SetAddress("");
  poise.SetServers(items.data(), 25);
  ASSERT_EQ(poise.DispatcherCount(), 18);
  EXPECT_EQ(poise.Dispatcher(1).Port(), 103);

  // No dispatcher: every query fails at once.
  poise.SetServers(nullptr, 0);
  uint8_t rows[32];
  EXPECT_EQ(poise.QueryServer(PoiseForm::Sequential, "8888", 0, 0), -1);
  EXPECT_EQ(poise.QueryChannel(PoiseForm::Udp, rows, 1), -1);
}

// ---------------------------------------------------------------------------
// TCP forms against the simulator.

TEST_F(Poise, ServerQueryAsksOnPastZeroRowsButRowQueriesStop) {
  for (PoiseForm form : {PoiseForm::Sequential, PoiseForm::Parallel}) {
    SCOPED_TRACE(form == PoiseForm::Sequential ? "sequential" : "parallel");
    auto zero = StartSim("zero_rows.txt");
    auto rows = StartSim("rows.txt");
    UseSims({zero.get(), rows.get()}, false);
    poise.SetTimeout(yz::test::Scaled(3000));
    poise.SetQueryValue(0x01020304);
    // The zero-row dispatcher answers but the server query goes on, so the result is index 1, the
    // dispatcher that sent rows.
    EXPECT_EQ(poise.QueryServer(form, "8888", 0x11, 0x22), 1);
    ASSERT_EQ(zero->RequestCount(), 1u);
    ASSERT_EQ(rows->RequestCount(), 1u);
    // What went out is the framed 29-byte body: plain, flags 0x40, CRC.
    const std::string sent = rows->Requests()[0].bytes;
    ASSERT_EQ(sent.size(), 49u);
    EXPECT_EQ(Hex(sent.substr(0, 12)), "24 f0 05 01 00 00 00 1d 00 40 00 00");
    EXPECT_EQ(plat::load_le16(sent.data() + 12), MCRC16::GetCRC(sent.data() + 20, 29));
    // The body puts E0 and the query value little-endian at offset 20, the 8-byte code at 25, and
    // flag B then flag A in the last two bytes.
    EXPECT_EQ(Hex(sent.substr(20, 5)), "e0 04 03 02 01");
    EXPECT_EQ(sent.substr(25, 8), std::string("8888\0\0\0\0", 8));
    EXPECT_EQ(Hex(sent.substr(47)), "22 11");

    _tagServerItem cur;
    ASSERT_EQ(poise.GetCurServer(&cur), 1);
    EXPECT_EQ(cur.Port(), rows->tcpPort());
    ASSERT_EQ(poise.TradeRows().size(), 2u);
    EXPECT_EQ(Hex(poise.TradeRows()[0].row, 14), "00 00 0a 01 7f 00 00 01 41 1f 2a 00 00 00");
    EXPECT_EQ(poise.TradeRows()[1].row[2], 90);
    ASSERT_EQ(poise.UpdateRows().size(), 3u);
    EXPECT_EQ(poise.UpdateRows()[0].item.Address(), "127.0.0.1");
    EXPECT_EQ(poise.UpdateRows()[0].item.Port(), 7001);
    EXPECT_EQ(poise.UpdateRows()[0].item.Kind(), 3);
    EXPECT_EQ(poise.UpdateRows()[1].item.Address(), "10.1.2.3");
    EXPECT_EQ(poise.UpdateRows()[2].item.Address(), "0.0.0.0");
    EXPECT_TRUE(poise.HasTradeRows());
    EXPECT_TRUE(poise.HasUpdateRows());

    // Command 9: the first answer counts, rows or not.
    uint8_t channels[4 * kChannelRowSize];
    EXPECT_EQ(poise.QueryChannel(form, channels, 4), 0);
    EXPECT_EQ(rows->RequestCount(), 1u) << "the second dispatcher is not asked";
  }
}

TEST_F(Poise, RowQueriesClampAndCutNames) {
  auto rows = StartSim("rows.txt");
  auto many = StartSim("many_rows.txt");
  poise.SetTimeout(yz::test::Scaled(3000));
  for (PoiseForm form : {PoiseForm::Sequential, PoiseForm::Parallel}) {
    UseSims({many.get()}, false);
    std::vector<uint8_t> channels(256 * kChannelRowSize);
    // The sim announces more channels than its body holds, so the result is 127. The groups are
    // cut to the capacity of 200. The server answer's count of 50 with two rows behind it yields 2
    // rows.
    EXPECT_EQ(poise.QueryChannel(form, channels.data(), 256), 127);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&channels[126 * kChannelRowSize + 2])), "channel-127");
    std::vector<uint8_t> groups(200 * kGroupRowSize);
    EXPECT_EQ(poise.QueryGroup(form, groups.data(), 200), 200);
    EXPECT_EQ(poise.QueryServer(form, "1", 0, 0), 0);
    EXPECT_EQ(poise.TradeRows().size(), 2u) << "a count of 50 with two rows behind it";

    UseSims({rows.get()}, false);
    ASSERT_EQ(poise.QueryGroup(form, groups.data(), 200), 2);
    // The 15-byte group name keeps 14 characters and the 30-byte channel name keeps 29.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&groups[2])), "GroupNameOfTwe");
    ASSERT_EQ(poise.QueryChannel(form, channels.data(), 256), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&channels[2])), "ChannelNameThatIsFortyCharact");
    uint8_t speed[2 * kDispatcherRowSize];
    ASSERT_EQ(poise.QueryTestSpeedAddr(form, "8888", 1, speed, 2), 2) << "at most the capacity";
    // The second row starts at byte 14 of the buffer, and the capacity of 2 keeps a third from
    // being written.
    EXPECT_EQ(Hex(speed + 14, 14), "00 00 03 04 7f 00 00 03 2a 23 08 00 00 00");
    const std::string req7 = rows->Requests().back().bytes;
    ASSERT_EQ(req7.size(), 49u);
    EXPECT_EQ(req7[2], 7);
    EXPECT_EQ(Hex(req7.substr(47)), "00 01") << "command 7: flag B is 0";
  }
}

TEST_F(Poise, FaultyAnswersAreSkipped) {
  poise.SetTimeout(yz::test::Scaled(3000));
  // Each faulty script is put first. The sequential form skips it and takes the second dispatcher,
  // giving 1. With the faulty one alone, the parallel form fails and clears the chosen dispatcher.
  for (const char* script : {"wrong_mark.txt", "wrong_command.txt", "bad_crc.txt", "negative_count.txt", "close.txt"}) {
    SCOPED_TRACE(script);
    auto bad = StartSim(script);
    auto good = StartSim("rows.txt");
    UseSims({bad.get(), good.get()}, false);
    EXPECT_EQ(poise.QueryServer(PoiseForm::Sequential, "8888", 0, 0), 1);
    uint8_t channels[4 * kChannelRowSize];
    // A negative count is an answer with no rows: command 9 stops there.
    const int expected = std::string(script) == "negative_count.txt" ? 0 : 2;
    EXPECT_EQ(poise.QueryChannel(PoiseForm::Sequential, channels, 4), expected);
    UseSims({bad.get()}, false);
    EXPECT_EQ(poise.QueryServer(PoiseForm::Parallel, "8888", 0, 0), -1);
    EXPECT_EQ(poise.GetCurServer(nullptr), -1) << "a failed query leaves no dispatcher chosen";
  }
}

TEST_F(Poise, SilentDispatcherCostsOneTimeOut) {
  auto silent = StartSim("silent.txt");
  auto good = StartSim("rows.txt");
  UseSims({silent.get(), good.get()}, false);
  const int timeout = 600;
  poise.SetTimeout(timeout);
  auto start = yz::test::Clock::now();
  EXPECT_EQ(poise.QueryServer(PoiseForm::Sequential, "8888", 0, 0), 1);
  const long long spent = yz::test::MsSince(start);
  // The silent dispatcher should cost about one time-out, with 50 ms allowed below it and a scaled
  // allowance above it for a slow machine.
  EXPECT_GE(spent, timeout - 50);
  EXPECT_LT(spent, timeout + yz::test::Scaled(4000));

  UseSims({silent.get()}, true);
  start = yz::test::Clock::now();
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0, 0), -1);
  EXPECT_LT(yz::test::MsSince(start), timeout + yz::test::Scaled(4000));
}

TEST_F(Poise, RefusedDispatchersFailEveryTcpForm) {
  // Nothing listens on this port, so each connect is refused quickly and both forms must fail well
  // before their time-outs add up.
  const uint16_t closed = yz::test::UnusedLoopbackPort();
  std::vector<_tagServerItem> items{Item("127.0.0.1", closed)};
  poise.SetServers(items.data(), 1);
  poise.SetTimeout(yz::test::Scaled(2000));
  uint8_t rows[4 * kGroupRowSize];
  for (PoiseForm form : {PoiseForm::Sequential, PoiseForm::Parallel}) {
    auto start = yz::test::Clock::now();
    EXPECT_EQ(poise.QueryServer(form, "8888", 0, 0), -1);
    EXPECT_EQ(poise.QueryGroup(form, rows, 4), -1);
    EXPECT_LT(yz::test::MsSince(start), yz::test::Scaled(8000));
  }
}

// ---------------------------------------------------------------------------
// Direct UDP.

TEST_F(Poise, UdpAnswerChoosesTheFirstEntry) {
  auto zero = StartSim("zero_rows.txt");
  auto rows = StartSim("rows.txt");
  UseSims({zero.get(), rows.get()}, true);
  poise.SetTimeout(yz::test::Scaled(3000));
  // The answer comes from the second entry, yet the dispatcher chosen is the first list entry. The
  // head is compared with the sent CRC bytes copied in, and the CRC itself is checked on the next
  // line.
  poise.SetQueryValue(7);
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0x11, 0x22), 0);
  _tagServerItem cur;
  ASSERT_EQ(poise.GetCurServer(&cur), 1);
  EXPECT_EQ(cur.Port(), zero->udpPort()) << "the first list entry, though the second answered";
  ASSERT_EQ(poise.TradeRows().size(), 2u);
  ASSERT_EQ(rows->RequestCount(), 1u);
  const std::string sent = rows->Requests()[0].bytes;
  EXPECT_EQ(Hex(sent.substr(0, 20)), Hex(Unhex("24 f0 05 01 00 00 00 1d 00 00 00 00") + sent.substr(12, 2) +
                                         std::string(6, '\0')));
  EXPECT_EQ(plat::load_le16(sent.data() + 12), MCRC16::GetCRC(sent.data() + 20, 29));

  uint8_t channels[4 * kChannelRowSize];
  // Unlike command 9 over TCP, the UDP form passes over the zero-row answer and takes the two
  // rows.
  EXPECT_EQ(poise.QueryChannel(PoiseForm::Udp, channels, 4), 2) << "the zero-row answer is passed over";
  const std::string sent9 = rows->Requests().back().bytes;
  EXPECT_EQ(Hex(sent9), Hex(Unhex("24 f0 09") + std::string(17, '\0')));
}

TEST_F(Poise, UdpIgnoresShortForeignAndCorruptDatagrams) {
  yz::test::LogCapture log;
  auto noisy = StartSim("udp_noise.txt");
  UseSims({noisy.get()}, true);
  poise.SetTimeout(yz::test::Scaled(3000));
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0, 0), 0);
  ASSERT_EQ(poise.TradeRows().size(), 1u);
  EXPECT_EQ(Hex(poise.TradeRows()[0].row, 14), "00 00 0a 01 7f 00 00 01 41 1f 2a 00 00 00")
      << "the spoiled copy from the other port was not taken";
  uint8_t channels[2 * kChannelRowSize];
  EXPECT_EQ(poise.QueryChannel(PoiseForm::Udp, channels, 2), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(channels + 2), "real");
  // The short, foreign and corrupt datagrams each leave a warning under the YZTradeMng tag, at
  // least four in all.
  EXPECT_GE(log.Texts("YZTradeMng", "WARNING").size(), 4u);

  // A bad CRC under flag 0x40 is no answer.
  auto bad = StartSim("bad_crc.txt");
  UseSims({bad.get()}, true);
  // The short time-out keeps this case brief: with only the bad-CRC answer there is nothing valid
  // to take.
  poise.SetTimeout(yz::test::Scaled(500));
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0, 0), -1);
}

TEST_F(Poise, UdpSkipsEntriesThatAreNotDottedIpv4) {
  yz::test::LogCapture log;
  auto rows = StartSim("rows.txt");
  std::vector<_tagServerItem> items{Item("localhost", rows->udpPort()), Item("::1", rows->udpPort()),
                                    Item("127.0.0.1", rows->udpPort())};
  poise.SetServers(items.data(), 3);
  poise.SetTimeout(yz::test::Scaled(3000));
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0, 0), 0);
  // Both "localhost" and "::1" are skipped, each with its own warning, so only the dotted IPv4
  // entry is sent to.
  EXPECT_EQ(rows->RequestCount(), 1u) << "only the IPv4 entry was sent to";
  int skipped = 0;
  for (const auto& t : log.Texts("YZTradeMng", "WARNING")) skipped += t.find("localhost") != std::string::npos ||
                                                                        t.find("::1") != std::string::npos;
  EXPECT_EQ(skipped, 2);
}

TEST_F(Poise, RelayedUdpPassesOverStrayDatagramsAndAResetStartsTheNextPass) {
  yz::test::LogCapture log;
  auto rows = StartSim("rows.txt");
  UseSims({rows.get()}, true);
  poise.SetTimeout(yz::test::Scaled(3000));
  {
    ScriptedRelay relay;
    ASSERT_TRUE(relay.ok());
    UseRelay(relay.port());
    EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0x11, 0x22), 0);
    EXPECT_EQ(relay.Finish(), "");
    EXPECT_EQ(relay.answered(), 1);
  }
  ASSERT_EQ(poise.TradeRows().size(), 2u);
  EXPECT_EQ(Hex(poise.TradeRows()[0].row, 14), "00 00 0a 01 7f 00 00 01 41 1f 2a 00 00 00");
  int stray = 0;
  for (const auto& t : log.Texts("YZTradeMng", "WARNING"))
    stray += t.find("QueryUdpProxy") != std::string::npos;
  // The one QueryUdpProxy warning comes from the stranger_ copy. The real copy from the relay port
  // then ends the query with 0.
  EXPECT_EQ(stray, 1) << "the copy from another port was passed over, and the pass went on";

  // A reset on the first receive ends the pass: with one dispatcher that is
  // the end of the query, with two the second pass takes the answer.
  int calls = 0;
  poise.SetDatagramReceiver(ResetOnFirstReceive(&calls));
  for (int dispatchers : {1, 2}) {
    SCOPED_TRACE(dispatchers);
    ScriptedRelay relay;
    ASSERT_TRUE(relay.ok());
    UseRelay(relay.port());
    // For two dispatchers the same sim is listed twice. After the reset ends the first pass, the
    // second entry's pass receives normally.
    UseSims(std::vector<DispatcherSim*>(static_cast<std::size_t>(dispatchers), rows.get()), true);
    calls = 0;
    EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0x11, 0x22), dispatchers == 1 ? -1 : 0);
    EXPECT_EQ(relay.Finish(), "");
  }
  // A null receiver puts back the default receive for later queries on this object.
  poise.SetDatagramReceiver(nullptr);
}

TEST_F(Poise, UdpConnectionResetStartsTheNextPass) {
  auto first = StartSim("delay.txt");
  auto second = StartSim("delay.txt");
  UseSims({first.get(), second.get()}, true);
  poise.SetTimeout(yz::test::Scaled(3000));
  // The first receive reports a port-unreachable from an earlier datagram;
  // the second pass then takes the answer.
  int calls = 0;
  poise.SetDatagramReceiver(ResetOnFirstReceive(&calls));
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0, 0), 0);
  // Two calls: the injected reset, then the real receive that took the answer.
  EXPECT_EQ(calls, 2);
  // With one dispatcher there is one pass only.
  UseSims({first.get()}, true);
  calls = 0;
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0, 0), -1);
  poise.SetDatagramReceiver(nullptr);

  // For real: a closed UDP port first.  Windows reports the port-unreachable
  // as WSAECONNRESET on the next receive, Linux says nothing; either way the
  // query goes on to the answer.
  const uint16_t closed = yz::test::UnusedLoopbackPort();
  std::vector<_tagServerItem> items{Item("127.0.0.1", closed), Item("127.0.0.1", first->udpPort())};
  poise.SetServers(items.data(), 2);
  // The first entry's closed port may or may not produce a reset, depending on the platform;
  // either way the second entry's answer gives 0.
  EXPECT_EQ(poise.QueryServer(PoiseForm::Udp, "8888", 0, 0), 0);
}

}  // namespace
