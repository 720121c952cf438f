// The server communication unit on loopback: links across two sub-units,
// packets both ways byte for byte, malformed input, stale link ids, draining
// close, a full output ring, the idle close under the fake clock, link
// messages in order, and statistics that add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peer_echo.h"
#include "yz_test.h"
#include "yz/base/srvcomm_unit.h"
#include "yz/platform/time.h"

namespace YZ_TEST_UNIT {

namespace plat = yz::plat;
using namespace yz::base;

using Clock = std::chrono::steady_clock;

std::string Packet(std::uint8_t command, const std::string& body) {
  _tagSrvCommHead h{};
  h.mark = kSrvCommMark;
  h.command = command;
  h.has_body = 1;
  std::uint8_t out[kSrvCommMaxPacket];
  const int n = BuildSrvCommPacket(&h, body.data(), body.size(), out);
  return std::string(reinterpret_cast<char*>(out), n > 0 ? static_cast<std::size_t>(n) : 0);
}

// A raw packet with the fields given, for malformed input.
std::string RawPacket(std::uint8_t magic, std::uint8_t flags, std::uint16_t length, std::uint16_t crc,
                      const std::string& body) {
  _tagSrvCommHead h{};
  h.magic = magic;
  h.mark = kSrvCommMark;
  h.flags = flags;
  h.length = length;
  h.crc = crc;
  std::string p(20, '\0');
  StoreSrvCommHead(h, p.data());
  return p + body;
}

struct Client {
  plat::SOCKET s = plat::INVALID_SOCKET;
  std::uint16_t local_port = 0;  // host order
  explicit Client(std::uint16_t port) {
    s = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    plat::sockaddr_in a{};
    a.sin_family = plat::af_inet;
    a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    a.sin_port = plat::htons(port);
    if (plat::connect(s, reinterpret_cast<plat::sockaddr*>(&a), sizeof a) != 0) {
      plat::closesocket(s);
      s = plat::INVALID_SOCKET;
      return;
    }
    plat::setsockopt(s, plat::SockOpt::tcp_nodelay, 1);
    plat::sockaddr_in me{};
    int len = sizeof me;
    plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&me), &len);
    local_port = plat::ntohs(me.sin_port);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  void Close() {
    if (s != plat::INVALID_SOCKET) plat::closesocket(s);
    s = plat::INVALID_SOCKET;
  }
  bool Send(const std::string& bytes) { return yz::test::SendText(s, bytes); }
  // The next packet's plain body, or the SrvCommRecv failure as text.
  std::string Recv(int ms = 5000) {
    _tagSrvCommHead h{};
    char out[4096];
    const int r = SrvCommRecv(s, &h, out, sizeof out, static_cast<std::uint32_t>(ms));
    return r >= 0 ? std::string(out, static_cast<std::size_t>(r)) : "error " + std::to_string(r);
  }
  // True when the unit closed the connection (orderly or by reset).
  bool ClosedByPeer(int ms = 5000) {
    if (!yz::test::WaitReadable(s, ms)) return false;
    char c;
    return plat::recv(s, &c, 1, 0) <= 0;
  }
};

// Gathers link messages and ready links from every sub-unit of a unit.
struct Events {
  explicit Events(MSrvCommUnit& u) : unit(u) {}
  MSrvCommUnit& unit;
  std::vector<tagSrvCommLinkMsg> messages;
  std::set<std::int32_t> ready;

  void Poll() {
    for (int i = 0; i < unit.GetSubUnitCount(); ++i) {
      tagSrvCommLinkMsg m[64];
      std::int32_t r[64];
      std::uint16_t mc = 0, rc = 0;
      if (unit.GetEvents(static_cast<std::uint16_t>(i), m, &mc, r, &rc) != 1) continue;
      messages.insert(messages.end(), m, m + mc);
      ready.insert(r, r + rc);
    }
  }
  // Polls until pred holds or ms of real time pass.
  bool WaitFor(const std::function<bool()>& pred, int ms = 6000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      Poll();
      if (pred()) return true;
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::size_t Count(std::uint8_t kind) const {
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [kind](const auto& m) { return m.kind == kind; }));
  }
  const tagSrvCommLinkMsg* Find(std::uint8_t kind, std::int32_t id) const {
    for (const auto& m : messages) {
      if (m.kind == kind && m.link_id == id) return &m;
    }
    return nullptr;
  }
  // The id of the opened link whose peer port is `port`, or -1.
  std::int32_t IdOf(std::uint16_t port) const {
    for (const auto& m : messages) {
      if (m.kind == kSrvCommLinkOpened && m.peer_port == plat::htons(port)) return m.link_id;
    }
    return -1;
  }
};

// A started unit listening on 127.0.0.1 with a port from the OS.
struct Running {
  MSrvCommUnit& unit;
  std::uint16_t port = 0;
  std::int32_t listen_id = 0;
  Running(MSrvCommUnit& u, std::uint16_t capacity) : unit(u) {
    yz::test::StartSockets();
    EXPECT_EQ(unit.Start(capacity, 1), 1);
    const std::uint16_t zero = 0;
    EXPECT_EQ(unit.Listen(&zero, &listen_id, "127.0.0.1"), 1);
    port = unit.GetListenPort(listen_id);
    EXPECT_NE(port, 0);
  }
  ~Running() { EXPECT_EQ(unit.Stop(), 0); }
};

// Connects n clients in batches of 8, waiting for their opened messages in
// between: the listening backlog is 10, and a burst beyond it would cost
// the kernel's one-second SYN retry.
std::vector<std::unique_ptr<Client>> ConnectMany(Events& ev, std::uint16_t port, int n) {
  std::vector<std::unique_ptr<Client>> clients;
  const std::size_t before = ev.Count(kSrvCommLinkOpened);
  for (int i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    EXPECT_NE(clients.back()->s, plat::INVALID_SOCKET) << i;
    if (i % 8 == 7 || i == n - 1) {
      const std::size_t want = before + static_cast<std::size_t>(i) + 1;
      EXPECT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) >= want; })) << i;
    }
  }
  return clients;
}

std::string Body(int i, std::size_t n) {
  std::string s = "link " + std::to_string(i) + ":";
  while (s.size() < n) s += static_cast<char>('a' + (s.size() * 7 + static_cast<std::size_t>(i)) % 26);
  return s;
}

TEST(SrvCommUnit, SubUnitsAreCapacityOver64RoundedUp) {
  const std::pair<std::uint16_t, int> cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {100, 2}, {128, 2}, {129, 3}};
  for (const auto& [capacity, subs] : cases) {
    MSrvCommUnit unit;
    ASSERT_EQ(unit.Start(capacity, 0), 1) << capacity;
    EXPECT_EQ(unit.GetSubUnitCount(), subs) << capacity;
    EXPECT_EQ(unit.GetLinkCount(), 0);
    EXPECT_EQ(unit.Stop(), 0);
  }
  MSrvCommUnit never;
  EXPECT_EQ(never.Stop(), 0);
  const std::uint16_t port = 0;
  std::int32_t id = 0;
  MSrvCommUnit unit;
  ASSERT_EQ(unit.Start(1, 1), 1);
  EXPECT_TRUE(MErrorCode::IsSystemError(unit.Listen(&port, &id, "not an address")));
  EXPECT_EQ(unit.Stop(), 0);
}

TEST(SrvCommUnit, SixtyFiveLinksExchangePacketsAndStatisticsAddUp) {
  MSrvCommUnit unit;
  Running run(unit, 65);
  ASSERT_EQ(unit.GetSubUnitCount(), 2);
  Events ev(unit);
  auto clients = ConnectMany(ev, run.port, 65);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) == 65; }));
  EXPECT_EQ(unit.GetLinkCount(), 65);
  std::map<int, std::int32_t> id_of;
  std::set<std::int32_t> ids;
  std::set<int> subs;
  for (int i = 0; i < 65; ++i) {
    id_of[i] = ev.IdOf(clients[i]->local_port);
    ASSERT_GE(id_of[i], 0) << i;
    ids.insert(id_of[i]);
    subs.insert(id_of[i] >> 16);
    const tagSrvCommLinkMsg* m = ev.Find(kSrvCommLinkOpened, id_of[i]);
    EXPECT_STREQ(m->peer_address, "127.0.0.1");
    EXPECT_EQ(+m->listen_id, run.listen_id);
    EXPECT_EQ(+m->user_value, 0);
    EXPECT_EQ(+m->reason, 0);
  }
  EXPECT_EQ(ids.size(), 65u);
  EXPECT_EQ(subs, (std::set<int>{0, 1}));

  // Client to unit: bodies of different lengths, one compressed; the unit
  // hands back the raw packet, so the compressed body stays compressed.
  std::uint64_t to_unit = 0;
  std::map<int, std::string> packets;
  for (int i = 0; i < 65; ++i) {
    packets[i] = Packet(5, i == 7 ? std::string(2000, 'z') : Body(i, 10 + static_cast<std::size_t>(i) * 50));
    ASSERT_TRUE(clients[i]->Send(packets[i]));
    to_unit += packets[i].size();
  }
  ASSERT_TRUE(ev.WaitFor([&] { return unit.GetQueuedPackets() == 65; }));
  for (int i = 0; i < 65; ++i) {
    _tagSrvCommHead h{};
    char body[kSrvCommMaxBody];
    const int n = unit.Recv(id_of[i], &h, body);
    ASSERT_EQ(n, static_cast<int>(packets[i].size() - 20)) << i;
    std::string raw(20, '\0');
    StoreSrvCommHead(h, raw.data());
    EXPECT_EQ(raw + std::string(body, static_cast<std::size_t>(n)), packets[i]) << i;
    EXPECT_EQ(unit.Recv(id_of[i], &h, body), MErrorCode::kSrvCommNoMatch);
    tagSrvCommLink info;
    ASSERT_EQ(unit.GetLinkInfo(id_of[i], &info), 1);
    EXPECT_EQ(info.bytes_received, packets[i].size());
    EXPECT_EQ(+info.peer_port, plat::htons(clients[i]->local_port));
    EXPECT_EQ(info.listen_port, run.port);
  }
  EXPECT_EQ(unit.GetQueuedPackets(), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(unit.GetTotalRecv()), to_unit);

  // Unit to client, one link at a time, then a broadcast to all.
  std::uint64_t from_unit = 0;
  for (int i = 0; i < 65; ++i) {
    const std::string body = Body(i + 100, 30 + static_cast<std::size_t>(i) * 40);
    const std::string p = Packet(6, body);
    const _tagSrvCommHead h = LoadSrvCommHead(p.data());
    ASSERT_EQ(unit.Send(id_of[i], &h, p.data() + 20, +h.length, 1), static_cast<int>(p.size()));
    from_unit += p.size();
    EXPECT_EQ(clients[i]->Recv(), body) << i;
  }
  const std::string all = Packet(8, "to everyone");
  const _tagSrvCommHead ah = LoadSrvCommHead(all.data());
  EXPECT_EQ(unit.Send(kSrvCommBroadcast, &ah, all.data() + 20, +ah.length, 1), static_cast<int>(65 * all.size()));
  from_unit += 65 * all.size();
  for (int i = 0; i < 65; ++i) EXPECT_EQ(clients[i]->Recv(), "to everyone") << i;
  ASSERT_TRUE(ev.WaitFor([&] { return static_cast<std::uint64_t>(unit.GetTotalSent()) == from_unit; }));
  std::uint64_t link_sent = 0;
  for (int s = 0; s < 2; ++s) {
    tagSrvCommLink links[64];
    ASSERT_EQ(unit.GetLinks(static_cast<std::uint16_t>(s), links), 64);
    for (const auto& l : links) {
      if (l.link_id != -1) link_sent += l.bytes_sent;
    }
  }
  EXPECT_EQ(link_sent, from_unit);

  // Each client goes: one closed message per link, reason 1, after its
  // opened message, carrying the user value set last.
  for (int i = 0; i < 65; ++i) ASSERT_EQ(unit.SetLinkData(id_of[i], 1000 + i), 1);
  for (auto& c : clients) c->Close();
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkClosed) == 65; }));
  for (int i = 0; i < 65; ++i) {
    const tagSrvCommLinkMsg* closed = ev.Find(kSrvCommLinkClosed, id_of[i]);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(+closed->reason, kSrvCommClosedRecvFailed);
    EXPECT_EQ(+closed->user_value, 1000 + i);
    EXPECT_LT(ev.Find(kSrvCommLinkOpened, id_of[i]), closed) << "opened after closed";
  }
  EXPECT_EQ(unit.GetLinkCount(), 0);
}

TEST(SrvCommUnit, FullSubUnitClosesTheNextConnectionSilently) {
  MSrvCommUnit unit;
  Running run(unit, 64);
  Events ev(unit);
  auto clients = ConnectMany(ev, run.port, 64);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) == 64; }));
  Client extra(run.port);
  EXPECT_TRUE(extra.ClosedByPeer());
  ev.WaitFor([] { return false; }, 200);
  EXPECT_EQ(ev.messages.size(), 64u);
  EXPECT_EQ(unit.GetLinkCount(), 64);
}

TEST(SrvCommUnit, MalformedInputClosesWithReasonTwo) {
  struct Case {
    const char* what;
    std::string bytes;
    bool closes;
  };
  const Case cases[] = {
      {"bad magic", RawPacket('#', 0x40, 3, 0, "abc"), true},
      {"length above 4076", RawPacket('$', 0x00, 4077, 0, ""), true},
      {"0x40 and a wrong CRC", RawPacket('$', 0x40, 3, 0x1234, "abc"), true},
      {"0x80 and a wrong CRC", RawPacket('$', 0x80, 3, 0x1234, "abc"), true},
      {"flags 0: CRC unchecked", RawPacket('$', 0x00, 3, 0x1234, "abc"), false},
      {"good packet then garbage", Packet(5, "fine") + "garbage-that-is-20-bytes-long", true},
  };
  MSrvCommUnit unit;
  Running run(unit, 8);
  Events ev(unit);
  for (const Case& c : cases) {
    Client client(run.port);
    ASSERT_TRUE(ev.WaitFor([&] { return ev.IdOf(client.local_port) >= 0; })) << c.what;
    const std::int32_t id = ev.IdOf(client.local_port);
    ASSERT_TRUE(client.Send(c.bytes));
    if (c.closes) {
      ASSERT_TRUE(ev.WaitFor([&] { return ev.Find(kSrvCommLinkClosed, id) != nullptr; })) << c.what;
      EXPECT_EQ(ev.Find(kSrvCommLinkClosed, id)->reason, kSrvCommClosedBadPacket) << c.what;
      EXPECT_TRUE(client.ClosedByPeer()) << c.what;
    } else {
      ASSERT_TRUE(ev.WaitFor([&] { return ev.ready.count(id) != 0; })) << c.what;
      _tagSrvCommHead h{};
      char body[kSrvCommMaxBody];
      EXPECT_EQ(unit.Recv(id, &h, body), 3) << c.what;
      EXPECT_EQ(std::string(body, 3), "abc");
      ASSERT_EQ(unit.Close(id, true), 1);
    }
  }
}

TEST(SrvCommUnit, StaleIdIsRefusedOnceTheSlotHoldsANewLink) {
  MSrvCommUnit unit;
  Running run(unit, 1);
  Events ev(unit);
  auto first = std::make_unique<Client>(run.port);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) == 1; }));
  const std::int32_t old_id = ev.messages[0].link_id;
  EXPECT_EQ(old_id, 0);  // sub-unit 0, slot 0, serial 0
  ASSERT_EQ(unit.SetLinkData(old_id, 77), 1);
  ASSERT_EQ(unit.Close(old_id, true), 1);
  EXPECT_TRUE(first->ClosedByPeer());
  EXPECT_EQ(unit.Close(old_id, true), MErrorCode::kSrvCommBadLink);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkClosed) == 1; }));
  // In order: opened, then closed by the application with its user value.
  ASSERT_EQ(ev.messages.size(), 2u);
  EXPECT_EQ(+ev.messages[1].kind, kSrvCommLinkClosed);
  EXPECT_EQ(+ev.messages[1].link_id, old_id);
  EXPECT_EQ(+ev.messages[1].reason, kSrvCommClosedByApplication);
  EXPECT_EQ(+ev.messages[1].user_value, 77);

  // A returned slot is handed out after the 63 that were free before it:
  // links 1 .. 63 take slots 1 .. 63, the next one slot 0 with serial 1.
  for (int i = 1; i < 64; ++i) {
    Client c(run.port);
    ASSERT_TRUE(ev.WaitFor([&] { return ev.IdOf(c.local_port) >= 0; })) << i;
    const std::int32_t id = ev.IdOf(c.local_port);
    EXPECT_EQ(id, i * 1000) << i;
    ASSERT_EQ(unit.Close(id, true), 1);
    ev.messages.clear();
  }
  Client second(run.port);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.IdOf(second.local_port) >= 0; }));
  const std::int32_t new_id = ev.IdOf(second.local_port);
  EXPECT_EQ(new_id, 1);

  const std::string p = Packet(5, "for the new link");
  const _tagSrvCommHead h = LoadSrvCommHead(p.data());
  std::int32_t value = 0;
  tagSrvCommLink info;
  char body[kSrvCommMaxBody];
  _tagSrvCommHead got{};
  EXPECT_EQ(unit.Send(old_id, &h, p.data() + 20, +h.length, 1), MErrorCode::kSrvCommBadLink);
  EXPECT_EQ(unit.Recv(old_id, &got, body), MErrorCode::kSrvCommBadLink);
  EXPECT_EQ(unit.GetLinkInfo(old_id, &info), MErrorCode::kSrvCommBadLink);
  EXPECT_EQ(unit.SetLinkData(old_id, 1), MErrorCode::kSrvCommBadLink);
  EXPECT_EQ(unit.GetLinkData(old_id, &value), MErrorCode::kSrvCommBadLink);
  EXPECT_EQ(unit.Close(old_id, false), MErrorCode::kSrvCommBadLink);
  // The new link kept its groups: both directions work.
  ASSERT_EQ(unit.Send(new_id, &h, p.data() + 20, +h.length, 1), static_cast<int>(p.size()));
  EXPECT_EQ(second.Recv(), "for the new link");
  ASSERT_TRUE(second.Send(Packet(5, "back")));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.ready.count(new_id) != 0; }));
  EXPECT_EQ(unit.Recv(new_id, &got, body), 4);
  ASSERT_EQ(unit.GetLinkData(new_id, &value), 1);
  EXPECT_EQ(value, 0);
  // Ids that name no slot at all.
  for (std::int32_t bad : {-1, 64 * 1000, (5 << 16) | 1, 0x7FFFFFFF}) {
    EXPECT_EQ(unit.GetLinkInfo(bad, &info), MErrorCode::kSrvCommBadLink) << bad;
  }
}

TEST(SrvCommUnit, DrainingCloseSendsQueuedOutputFirst) {
  MSrvCommUnit unit;
  Running run(unit, 4);
  Events ev(unit);
  Client client(run.port);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) == 1; }));
  const std::int32_t id = ev.messages[0].link_id;
  std::vector<std::string> bodies;
  for (int i = 0; i < 5; ++i) {
    bodies.push_back(Body(i, 3000));
    const std::string p = Packet(6, bodies.back());
    const _tagSrvCommHead h = LoadSrvCommHead(p.data());
    ASSERT_GT(unit.Send(id, &h, p.data() + 20, +h.length, 1), 0);
  }
  ASSERT_EQ(unit.Close(id, false), 1);
  const std::string p = Packet(6, "late");
  const _tagSrvCommHead h = LoadSrvCommHead(p.data());
  EXPECT_EQ(unit.Send(id, &h, p.data() + 20, +h.length, 1), MErrorCode::kSrvCommBadLink);
  for (const auto& b : bodies) EXPECT_EQ(client.Recv(), b);
  EXPECT_TRUE(client.ClosedByPeer());
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Find(kSrvCommLinkClosed, id) != nullptr; }));
  EXPECT_EQ(ev.Find(kSrvCommLinkClosed, id)->reason, kSrvCommClosedByApplication);
}

TEST(SrvCommUnit, FullOutputRingRefusesWholePackets) {
  MSrvCommUnit unit;
  Running run(unit, 1);
  Events ev(unit);
  Client client(run.port);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) == 1; }));
  const std::int32_t id = ev.messages[0].link_id;
  // 65535-byte bodies: the ring (122880 bytes) holds one; the client reads
  // nothing, so refusals must come.  Every accepted packet must then arrive
  // whole and in order, and nothing of a refused one.
  std::string body(65535, '\0');
  _tagSrvCommHead h{};
  h.magic = kSrvCommMagic;
  h.length = 65535;  // raw header: the unit queues what it is given
  int accepted = 0, refused = 0;
  for (int i = 0; i < 400 && refused < 3; ++i) {
    std::memset(body.data(), 'A' + accepted % 26, body.size());
    const int r = unit.Send(id, &h, body.data(), 65535, 1);
    if (r == 20 + 65535) {
      ++accepted;
    } else {
      ASSERT_EQ(r, MErrorCode::kSrvCommSendFull);
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_EQ(refused, 3);
  ASSERT_GE(accepted, 1);
  const std::string all = yz::test::ReadExactly(client.s, static_cast<std::size_t>(accepted) * 65555, 20000);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(accepted) * 65555);
  for (int i = 0; i < accepted; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * 65555;
    ASSERT_EQ(all[at], '$') << i;
    EXPECT_EQ(all[at + 20], 'A' + i % 26) << i;
    EXPECT_EQ(all[at + 65554], 'A' + i % 26) << i;
  }
  EXPECT_FALSE(yz::test::WaitReadable(client.s, 300)) << "bytes of a refused packet went out";
}

TEST(SrvCommUnit, IdleLinksCloseUnderTheFakeClock) {
  plat::ScopedFakeTime time;
  MSrvCommUnit unit;
  Running run(unit, 4);
  Events ev(unit);
  Client quiet(run.port);
  Client busy(run.port);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) == 2; }));
  const std::int32_t quiet_id = ev.IdOf(quiet.local_port);
  const std::int32_t busy_id = ev.IdOf(busy.local_port);
  // The receive pass times its checks from its own start: a packet it has
  // read shows it started before the clock moves.
  ASSERT_TRUE(busy.Send(Packet(5, "here")));
  ASSERT_TRUE(ev.WaitFor([&] { return unit.GetQueuedPackets() == 1; }));
  time.advance(30000);
  ASSERT_TRUE(busy.Send(Packet(5, "still here")));
  ASSERT_TRUE(ev.WaitFor([&] { return unit.GetQueuedPackets() == 2; }));
  ev.WaitFor([] { return false; }, 300);
  EXPECT_EQ(ev.Count(kSrvCommLinkClosed), 0u);
  // 61 s since the start: the check runs; the quiet link has been silent
  // both ways for 61 s, the busy one received 31 s ago.
  time.advance(31000);
  // The check runs once the receive thread's current select (2 s) is over.
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Find(kSrvCommLinkClosed, quiet_id) != nullptr; },
                         yz::test::Scaled(12000)));
  EXPECT_EQ(ev.Find(kSrvCommLinkClosed, quiet_id)->reason, kSrvCommClosedIdle);
  EXPECT_TRUE(quiet.ClosedByPeer());
  EXPECT_EQ(ev.Find(kSrvCommLinkClosed, busy_id), nullptr);
  EXPECT_EQ(unit.GetLinkCount(), 1);
}

// A peer that trickles bytes of a packet it never finishes is idle: only
// whole packets count as receiving.
TEST(SrvCommUnit, DripFeedingPeerIsClosedAsIdle) {
  plat::ScopedFakeTime time;
  MSrvCommUnit unit;
  Running run(unit, 4);
  Events ev(unit);
  Client drip(run.port);
  Client good(run.port);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) == 2; }));
  const std::int32_t drip_id = ev.IdOf(drip.local_port);
  const std::int32_t good_id = ev.IdOf(good.local_port);
  const std::string packet = Packet(5, "still here");
  auto received = [&unit](std::uint64_t n) {
    return yz::test::WaitUntil([&] { return static_cast<std::uint64_t>(unit.GetTotalRecv()) == n; });
  };
  ASSERT_TRUE(drip.Send("$"));
  ASSERT_TRUE(received(1));
  time.advance(30000);
  ASSERT_TRUE(drip.Send("\xF0"));
  ASSERT_TRUE(good.Send(packet));
  ASSERT_TRUE(received(2 + packet.size()));
  EXPECT_EQ(ev.Count(kSrvCommLinkClosed), 0u);
  // 61 s since the start: the drip-feeder has sent bytes 31 s ago but no
  // whole packet since it came, the good peer a packet 31 s ago.  Its next
  // byte wakes the receive pass, which runs the check first.
  time.advance(31000);
  ASSERT_TRUE(drip.Send(std::string(1, static_cast<char>(kSrvCommMark))));
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Find(kSrvCommLinkClosed, drip_id) != nullptr; },
                         yz::test::Scaled(yz::test::kWaitMs)));
  EXPECT_EQ(ev.Find(kSrvCommLinkClosed, drip_id)->reason, kSrvCommClosedIdle);
  EXPECT_TRUE(drip.ClosedByPeer());
  EXPECT_EQ(ev.Find(kSrvCommLinkClosed, good_id), nullptr);
  tagSrvCommLink info;
  ASSERT_EQ(unit.GetLinkInfo(good_id, &info), 1);
  EXPECT_EQ(info.bytes_received, packet.size());
  EXPECT_EQ(unit.GetLinkCount(), 1);
}

// The receive pass waits (2 s) on the links it has; a link that comes while
// another one is quiet is answered at once, not when that wait is over.
TEST(SrvCommUnit, NewLinkIsAnsweredPromptlyWhileAnotherIdles) {
  MSrvCommUnit unit;
  Running run(unit, 4);
  Events ev(unit);
  Client quiet(run.port);
  ASSERT_TRUE(ev.WaitFor([&] { return ev.Count(kSrvCommLinkOpened) == 1; }));
  const std::int32_t quiet_id = ev.IdOf(quiet.local_port);
  for (int round = 0; round < 3; ++round) {
    // A packet on the quiet link sends the receive pass into a fresh wait on
    // that link alone just before the new link comes.
    ASSERT_TRUE(quiet.Send(Packet(8, "")));
    ASSERT_TRUE(ev.WaitFor([&] { return unit.GetQueuedPackets() == 1; }));
    _tagSrvCommHead h{};
    char body[kSrvCommMaxBody];
    ASSERT_EQ(unit.Recv(quiet_id, &h, body), 0);
    const auto start = yz::test::Clock::now();
    Client asker(run.port);
    const std::string question = "which server " + std::to_string(round);
    ASSERT_TRUE(asker.Send(Packet(5, question)));
    std::int32_t id = -1;
    ASSERT_TRUE(ev.WaitFor([&] {
      id = ev.IdOf(asker.local_port);
      return id != -1 && ev.ready.count(id) != 0;
    }));
    ASSERT_EQ(unit.Recv(id, &h, body), static_cast<int>(question.size())) << round;
    EXPECT_EQ(std::string(body, question.size()), question);
    const std::string answer = Packet(5, "this one " + std::to_string(round));
    const _tagSrvCommHead ah = LoadSrvCommHead(answer.data());
    ASSERT_EQ(unit.Send(id, &ah, answer.data() + 20, +ah.length, 1), static_cast<int>(answer.size()));
    EXPECT_EQ(asker.Recv(), "this one " + std::to_string(round));
    EXPECT_LT(yz::test::MsSince(start), yz::test::Scaled(1500)) << round;
  }
}

TEST(SrvCommUnit, RatesAreSmoothedIn64Bits) {
  plat::ScopedFakeTime time;
  MSrvCommUnit unit;
  ASSERT_EQ(unit.Start(0, 0), 1);
  // 10 x 65535 bytes: bytes x 8000 passes 32 bits.
  for (int i = 0; i < 10; ++i) MSrvCommUnit::AddReceived(65535);
  EXPECT_EQ(unit.GetTotalRecv(), 655350.0f);
  const std::uint64_t x = 655350ull * 8000;
  time.advance(1000);
  const std::uint32_t first = unit.GetRecvRate();  // no previous rate: x / (t + 1)
  EXPECT_EQ(first, static_cast<std::uint32_t>(x / 1001));
  time.advance(1000);
  // Previous rate set, t below 5000: (x + p x 10000) / (t + 10000).
  EXPECT_EQ(unit.GetRecvRate(), static_cast<std::uint32_t>((x + std::uint64_t{first} * 10000) / 12000));
  // The mebibyte carry: 16 x 65535 + 16 bytes pass 1048576.
  for (int i = 0; i < 6; ++i) MSrvCommUnit::AddReceived(65535);
  MSrvCommUnit::AddReceived(16);
  EXPECT_EQ(unit.GetTotalRecv(), 1048576.0f);
  EXPECT_EQ(unit.GetSendRate(), 0u);
  EXPECT_EQ(unit.Stop(), 0);
}

// A unit that refuses every peer: the connection is closed, nothing posted.
class RefusingUnit : public MSrvCommUnit {
 public:
  ~RefusingUnit() override { Stop(); }
  bool OnAccept(const char* peer) override {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(peer);
    return false;
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
  std::mutex lock;
  std::vector<std::string> seen;
};

TEST(SrvCommUnit, OnAcceptFiltersPeersAndListenersClose) {
  RefusingUnit unit;
  Running run(unit, 4);
  Events ev(unit);
  Client refused(run.port);
  EXPECT_TRUE(refused.ClosedByPeer());
  ev.WaitFor([] { return false; }, 200);
  EXPECT_TRUE(ev.messages.empty());
  EXPECT_EQ(unit.GetLinkCount(), 0);
  EXPECT_EQ(unit.Seen(), std::vector<std::string>{"127.0.0.1"});
  // Closing the listening entry stops new connections.
  ASSERT_EQ(unit.Close(run.listen_id, true), 1);
  EXPECT_EQ(unit.Close(run.listen_id, true), MErrorCode::kSrvCommBadLink);
  // Refused at once here; under wine the socket may linger while the accept
  // thread's select still holds it, so allow that select's 2 s to run out.
  bool refused_later = false;
  for (int i = 0; i < 40 && !refused_later; ++i) {
    Client late(run.port);
    refused_later = late.s == plat::INVALID_SOCKET;
    if (!refused_later) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(refused_later);
  ev.WaitFor([] { return false; }, 100);
  EXPECT_TRUE(ev.messages.empty());
}

}  // namespace
