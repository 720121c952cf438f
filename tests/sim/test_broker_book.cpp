// The order book as a table of crossing, partial and cancelled orders: each
// row runs its steps on a fresh core and must give the fills (in the order
// their returns went out) and the orders' end states recorded from the
// matching the book replaced, and the same digest of every frame the core
// handed out: answers, returns, their flows and sequences, and the query
// answers of every desk at the end.
//
// Instrument ag: tick 1, limits 900..1100; the synthetic counterparty asks
// 5 at 1000 and 5 at 1001 and bids 5 at 998 and 5 at 997, so futures orders
// rest between 999 and 1100 (sells) and 900 and 999 (buys).  au is a second
// instrument quoted alike.  Desks 1-4 are the futures investors i1..i4 (i3
// holds 4 long ag, i4 4 short); desks 5 and 6 the stock accounts s1 (1000
// shares of 600000) and s2; 600000 asks 500 at 10.01 and bids 500 at 9.99.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "yz/broker/tags.h"
#include "yz/sim/broker/core.h"

namespace YZ_TEST_UNIT {

namespace sb = yz::sim::broker;
namespace bk = yz::broker;
namespace tag = yz::broker::tag;

// Parsed by load_scenario for every World, so each row and the stream start from the same books,
// balances and positions.
const char* kScenario = R"(day 20261215
front tcp
exchange SGE 上海黄金交易所
exchange SH 上海证券交易所
instrument ag exchange=SGE multiplier=10 tick=1 upper=1100 lower=900 min=1 max=100 margin=0.1 open_money=0.0001 close_volume=1 close_today_volume=2 last=999 bid=998 ask=1000 depth=2 level=5
instrument au exchange=SGE multiplier=10 tick=1 upper=1100 lower=900 min=1 max=100 margin=0.1 last=999 bid=998 ask=1000 depth=2 level=5
user u1 broker=9999 password=p1
investor i1 broker=9999 user=u1 balance=10000000
user u2 broker=9999 password=p2
investor i2 broker=9999 user=u2 balance=10000000
user u3 broker=9999 password=p3
investor i3 broker=9999 user=u3 balance=10000000
position i3 ag long 4 price=990
user u4 broker=9999 password=p4
investor i4 broker=9999 user=u4 balance=10000000
position i4 ag short 4 price=1010
instrument 600000 exchange=SH name=浦发银行 class=spot currency=RMB tick=0.01 upper=11 lower=9 max=1000000 open_money=0.0003 close_money=0.0013 last=10 bid=9.99 ask=10.01 depth=2 level=500
security 600000 type=A0 lot=100
account s1 kind=stock password=111111 cash=1000000
shareholder s1 SH A100000001 primary=1
holding s1 600000 1000 price=9.5
account s2 kind=stock password=222222 cash=1000000
shareholder s2 SH A100000002 primary=1
)";

// Desks are numbered 1..kDesks; sid_ is indexed by desk number and slot 0 stays unused.
constexpr int kDesks = 6;

// Hands out every frame; the digest covers them in order.
class Recorder : public sb::CoreSink {
 public:
  // Frames are kept with their session in delivery order; World clears them after the logins, so
  // digests cover only the steps and Finish.
  void deliver(std::int64_t session, const bk::Frame& frame) override {
    frames.push_back({session, frame});
  }
  std::vector<std::pair<std::int64_t, bk::Frame>> frames;
};

// FNV-1a over the frames' bytes as the test sees them.  Clock times
// ("hh:mm:ss") differ from run to run and are left out.
class Digest {
 public:
  // 64-bit FNV-1a: each byte is xored in, then the hash is multiplied by the FNV prime, starting
  // from the offset basis in h_.
  void Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
  }
  // The eight bytes go in memory order, so the digest depends on the host's byte order.
  void Int(std::int64_t v) { Bytes(&v, sizeof v); }
  void Text(const std::string& s) {
    // A text of exactly 8 characters with ':' at positions 2 and 5, like "09:30:00", counts as a
    // clock time and only its length 8 is hashed; any other text hashes its length and then its
    // bytes, so "ab","c" and "a","bc" differ.
    const bool clock = s.size() == 8 && s[2] == ':' && s[5] == ':';
    Int(static_cast<std::int64_t>(s.size()));
    if (!clock) Bytes(s.data(), s.size());
  }
  void Frame(std::int64_t session, const bk::Frame& f) {
    Int(session);
    Int(static_cast<std::int64_t>(f.kind));
    Int(f.flags);
    Int(static_cast<std::int64_t>(f.flow));
    Int(f.request_id);
    Int(static_cast<std::int64_t>(f.sequence));
    // Fields are hashed in the frame's order; a real goes in bit for bit, so 0.0 and -0.0 differ,
    // and a field of any other type adds only its tag and type.
    for (const bk::Field& x : f.fields) {
      Int(x.tag);
      Int(static_cast<std::int64_t>(x.type));
      if (x.type == bk::FieldType::int64) Int(x.i);
      if (x.type == bk::FieldType::real) Bytes(&x.d, sizeof x.d);
      if (x.type == bk::FieldType::text) Text(x.s);
    }
  }
  std::string Hex() const {
    char buf[24];
    // Zero-padded to 16 hex digits, the form the rows record.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h_));
    return buf;
  }

 private:
  std::uint64_t h_ = 14695981039346656037ull;
};

enum Op { insert, cancel, cancel_ref, force_fill, force_reject, quote, query };
constexpr int kBuy = 0, kSell = 1, kOpen = 0, kClose = 1;

// A default Step is desk 1 buying 0 lots of ag at 0 to open; the helpers below each change one
// thing and compose, as in Ioc(Buy(1, 1002, 20)).
struct Step {
  Op op = insert;
  int desk = 1;
  int direction = kBuy, offset = kOpen;
  double price = 0, bid = 0, ask = 0;
  std::int64_t volume = 0;
  int price_type = 0, time_condition = 0, volume_condition = 0;
  std::int64_t min_fill = 0;
  const char* instrument = "ag";
  const char* ref = "";
  // For futures the number is sent as SysId(order); stock cancels send it as entrust_no as it is.
  int order = 0;  // the order a cancel, fill or reject names: its number
};

Step Buy(int desk, double price, std::int64_t n, const char* instrument = "ag") {
  Step s;
  s.desk = desk, s.price = price, s.volume = n, s.instrument = instrument;
  return s;
}
Step Sell(int desk, double price, std::int64_t n, const char* instrument = "ag") {
  Step s = Buy(desk, price, n, instrument);
  s.direction = kSell;
  return s;
}
Step Close(Step s) {
  s.offset = kClose;
  return s;
}
Step Ioc(Step s) {
  s.time_condition = 1;
  return s;
}
Step Market(Step s) {
  s.price_type = 1;
  return s;
}
Step AllOrNone(Step s) {
  s.volume_condition = 2;
  return s;
}
Step AtLeast(Step s, std::int64_t n) {
  s.volume_condition = 1, s.min_fill = n;
  return s;
}
Step Ref(Step s, const char* ref) {
  s.ref = ref;
  return s;
}
Step Cancel(int desk, int order) {
  Step s;
  s.op = cancel, s.desk = desk, s.order = order;
  return s;
}
Step CancelRef(int desk, const char* ref) {
  Step s;
  s.op = cancel_ref, s.desk = desk, s.ref = ref;
  return s;
}
Step Fill(int order, std::int64_t n, double price) {
  Step s;
  s.op = force_fill, s.order = order, s.volume = n, s.price = price;
  return s;
}
Step Reject(int order) {
  Step s;
  s.op = force_reject, s.order = order;
  return s;
}
// The synthetic quote moves: bid and ask, depth 2 of n lots.
Step Quote(double last, double bid, double ask, std::int64_t n) {
  Step s;
  s.op = quote, s.price = last, s.bid = bid, s.ask = ask, s.volume = n;
  return s;
}
// The order and trade queries of a desk (the securities ones on 5 and 6).
Step Query(int desk, const char* instrument = "") {
  Step s;
  s.op = query, s.desk = desk, s.instrument = instrument;
  return s;
}

// Order numbers become 8-digit zero-padded sys ids, 7 giving "00000007", the form fill_order,
// reject_order and order() take.
std::string SysId(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08d", n);
  return buf;
}

// A fresh core with the six desks logged in.
class World {
 public:
  // Desks 1-4 log in as u1..u4 with p1..p4 and desks 5-6 as stock accounts s1 and s2; any error
  // answer fails the test, and the answers are then dropped.
  World() {
    std::string error;
    EXPECT_TRUE(core_.load_scenario(kScenario, &error)) << error;
    const char* sec_pw[] = {"111111", "222222"};
    for (int d = 1; d <= kDesks; ++d) {
      sid_[d] = core_.open_session(1);
      if (d <= 4) {
        // next_id_ is shared by all desks, so request ids count up across the whole World,
        // starting at 1 with desk 1's login.
        bk::Frame login(bk::Kind::login, next_id_++);
        const std::string n = std::to_string(d);
        login.add(tag::broker_id, "9999").add(tag::user_id, "u" + n).add(tag::password, "p" + n);
        core_.handle(sid_[d], login);
      } else {
        bk::Frame login(bk::Kind::sec_login, next_id_++);
        login.add(tag::account_id, d == 5 ? "s1" : "s2").add(tag::password, sec_pw[d - 5]);
        core_.handle(sid_[d], login);
      }
    }
    for (const auto& [session, f] : sink_.frames) {
      EXPECT_FALSE(f.error()) << "desk session " << session << ": " << f.get_text(tag::error_msg);
    }
    sink_.frames.clear();
  }

  void Run(const Step& s) {
    const std::int64_t sid = sid_[s.desk];
    // Desks 5 and 6 use the securities kinds, so the same Step fields map onto different frames.
    const bool sec = s.desk > 4;
    switch (s.op) {
      case insert: {
        bk::Frame f(sec ? bk::Kind::sec_order_insert : bk::Kind::order_insert, next_id_++);
        f.add(tag::instrument_id, s.instrument).add(tag::direction, s.direction);
        f.add_real(tag::price, s.price).add(tag::volume, s.volume).add(tag::price_type, s.price_type);
        if (sec) {
          // A stock insert always carries open_close 1 and exchange SH and leaves out any offset,
          // conditions and reference the Step holds.
          f.add(tag::open_close, 1).add(tag::exchange_id, "SH");
        } else {
          f.add(tag::offset, s.offset).add(tag::time_condition, s.time_condition);
          f.add(tag::volume_condition, s.volume_condition).add(tag::min_fill_volume, s.min_fill);
          // A Step without Ref sends no order_ref field at all.
          if (*s.ref) f.add(tag::order_ref, s.ref);
        }
        core_.handle(sid, f);
        break;
      }
      case cancel: {
        bk::Frame f(sec ? bk::Kind::sec_order_cancel : bk::Kind::order_action, next_id_++);
        if (sec) {
          f.add(tag::entrust_no, s.order);
        } else {
          f.add(tag::order_sys_id, SysId(s.order)).add(tag::action, 0);
        }
        core_.handle(sid, f);
        break;
      }
      case cancel_ref: {
        // CancelRef always builds a futures order_action, even on desks 5 and 6.
        bk::Frame f(bk::Kind::order_action, next_id_++);
        f.add(tag::order_ref, s.ref).add(tag::action, 0);
        core_.handle(sid, f);
        break;
      }
      // Forced fills, rejections and quotes go straight to the core and ignore the Step's desk.
      case force_fill:
        core_.fill_order(SysId(s.order), s.volume, s.price);
        break;
      case force_reject:
        core_.reject_order(SysId(s.order), "refused");
        break;
      case quote:
        // Only ag's quote moves, always at depth 2 with n lots per level.
        core_.set_quote("ag", s.price, s.bid, s.ask, 2, s.volume);
        break;
      case query: {
        const bk::Kind kinds[2][2] = {{bk::Kind::qry_order, bk::Kind::qry_trade},
                                      {bk::Kind::sec_qry_order, bk::Kind::sec_qry_trade}};
        // The order query goes before the trade query, and a stock desk adds a query for 600000.
        for (bk::Kind k : kinds[sec ? 1 : 0]) {
          bk::Frame f(k, next_id_++);
          f.add(tag::instrument_id, s.instrument);
          core_.handle(sid, f);
        }
        if (sec) {
          bk::Frame f(bk::Kind::sec_qry_security, next_id_++);
          f.add(tag::instrument_id, "600000");
          core_.handle(sid, f);
        }
        break;
      }
    }
  }

  // Every desk's queries, then the fills in the order their returns went
  // out ("trade:order@price x volume"), each order's end state
  // ("order:status/traded") and the digest of all frames.
  void Finish(std::string* fills, std::string* states, std::string* digest) {
    // Every desk's queries go out first, so their answers are in the digest too. For each
    // ret_trade or sec_ret_trade the ids are read back as numbers and the price printed with %g,
    // so trade "00000003" on order "00000002" at 999.0 for 2 lots reads "3:2@999 x2". In the rows
    // a cross between two desks lists its trade twice, once per side.
    for (int d = 1; d <= kDesks; ++d) Run(Query(d));
    Digest h;
    for (const auto& [session, f] : sink_.frames) {
      h.Frame(session, f);
      if (f.kind != bk::Kind::ret_trade && f.kind != bk::Kind::sec_ret_trade) continue;
      char buf[96];
      std::snprintf(buf, sizeof buf, "%s%lld:%lld@%g x%lld", fills->empty() ? "" : " ",
                    std::stoll(f.get_text(tag::trade_id)), std::stoll(f.get_text(tag::order_sys_id)),
                    f.get_real(tag::price), static_cast<long long>(f.get_int(tag::volume)));
      *fills += buf;
    }
    // Orders are walked from sys id 1 upward and the walk stops at the first number with no order,
    // so the states cover only orders numbered without a gap.
    for (int n = 1;; ++n) {
      const sb::Order* o = core_.order(SysId(n));
      if (!o) break;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s%d:%lld/%lld", states->empty() ? "" : " ", n,
                    static_cast<long long>(o->status), static_cast<long long>(o->traded));
      *states += buf;
      // Looking each order up again by front, session and reference checks that the reference
      // index still leads to it; "none" is hashed when it doesn't.
      const sb::Order* by_ref = core_.order_by_ref(o->front, o->session, o->order_ref);
      h.Text(by_ref ? by_ref->sys_id : std::string("none"));
    }
    // After the frames and the reference lookups, each account's trades and private flow sequence
    // go into the same digest, in this fixed account order.
    for (const char* inv : {"i1", "i2", "i3", "i4", "s1", "s2"}) {
      for (const sb::Trade& t : core_.trades(inv)) {
        h.Text(t.trade_id), h.Text(t.sys_id), h.Int(t.volume);
      }
      h.Int(static_cast<std::int64_t>(core_.private_sequence(inv)));
    }
    *digest = h.Hex();
  }

  // A new session of each futures desk asking for the private flow from its
  // start is given the returns its first session had, field for field.
  void ExpectReplaysAsLive() {
    // Every header field, request_id and sequence included, must match and reals compare bit for
    // bit, so a replayed return must be identical to the live one, not only equal in value.
    auto same = [](const bk::Frame& a, const bk::Frame& b) {
      if (a.kind != b.kind || a.flags != b.flags || a.flow != b.flow ||
          a.request_id != b.request_id || a.sequence != b.sequence ||
          a.fields.size() != b.fields.size()) {
        return false;
      }
      for (std::size_t i = 0; i < a.fields.size(); ++i) {
        const bk::Field &x = a.fields[i], &y = b.fields[i];
        if (x.tag != y.tag || x.type != y.type || x.i != y.i || x.s != y.s ||
            std::memcmp(&x.d, &y.d, sizeof x.d) != 0) {
          return false;
        }
      }
      return true;
    };
    for (int d = 1; d <= 4; ++d) {
      const std::int64_t again = core_.open_session(1);
      bk::Frame login(bk::Kind::login, next_id_++);
      const std::string n = std::to_string(d);
      login.add(tag::broker_id, "9999").add(tag::user_id, "u" + n).add(tag::password, "p" + n);
      // private_mode 0 asks for the private flow from its start, unlike the value 2 of the first
      // logins; the public flow stays at 2.
      login.add(tag::private_mode, 0).add(tag::public_mode, 2);
      core_.handle(again, login);
      std::vector<const bk::Frame*> live, replayed;
      // Both lists come from the whole record filtered to the private flow, so other frames the
      // new login gets don't count; they must pair one for one in order, and ASSERT ends the check
      // at the first desk whose counts differ.
      for (const auto& [session, f] : sink_.frames) {
        if (f.flow != bk::Flow::private_flow) continue;
        if (session == sid_[d]) live.push_back(&f);
        if (session == again) replayed.push_back(&f);
      }
      ASSERT_EQ(replayed.size(), live.size()) << "desk " << d;
      for (std::size_t i = 0; i < live.size(); ++i) {
        EXPECT_TRUE(same(*live[i], *replayed[i])) << "desk " << d << ", return " << i + 1;
      }
    }
  }

 private:
  // sink_ is declared before core_, so it exists when core_ is built with its address.
  Recorder sink_;
  sb::Core core_{&sink_};
  std::int64_t sid_[kDesks + 1] = {};
  std::int32_t next_id_ = 1;
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  const char* fills;
  const char* states;
  const char* digest;
};

// In the first row, order 1 sells 3 at 999 and rests, order 2 buys 2 of them, and order 3 buys 2,
// takes the last 1 and keeps 1, so the traded counts are 3, 2 and 1. In "price before time" the
// buy of 9 at 1003 takes the 999 lot, then the synthetic 5 at 1000 and 3 at 1001, never reaching
// the earlier real sells at 1002 and 1003.
const Row kRows[] = {
    {"two desks' resting orders cross",
     {Sell(2, 999, 3), Buy(1, 999, 2), Buy(3, 999, 2)},
     "3:2@999 x2 3:1@999 x2 4:3@999 x1 4:1@999 x1",
     "1:3/3 2:3/2 3:2/1",
     "9bd91bd579398ddf"},
    {"price before time",
     {Sell(2, 1003, 2), Sell(3, 1002, 1), Sell(4, 1002, 2), Sell(2, 999, 1), Buy(1, 1003, 9)},
     "3:5@999 x1 3:4@999 x1 4:5@1000 x5 5:5@1001 x3",
     "1:1/0 2:1/0 3:1/0 4:3/1 5:3/9",
     "8609875cac255980"},
    {"time within a level, the last one partly",
     {Sell(2, 999, 2), Sell(3, 999, 2), Sell(4, 999, 2), Buy(1, 999, 5)},
     "3:4@999 x2 3:1@999 x2 4:4@999 x2 4:2@999 x2 5:4@999 x1 5:3@999 x1",
     "1:3/2 2:3/2 3:2/1 4:3/5",
     "8bbcffb444e6d0ca"},
    {"real orders before the synthetic quote at its price",
     {Sell(2, 1000, 2), Sell(3, 1001, 1), Buy(1, 1001, 9)},
     "3:3@1000 x2 3:1@1000 x2 4:3@1000 x5 5:3@1001 x1 5:2@1001 x1 6:3@1001 x1",
     "1:3/2 2:3/1 3:3/9",
     "c260bc0d369ec1e3"},
    {"sells take the highest bid first",
     {Buy(1, 999, 2), Buy(2, 999, 1), Buy(1, 998, 2), Buy(4, 990, 3), Sell(3, 990, 16)},
     "3:5@999 x2 3:1@999 x2 4:5@999 x1 4:2@999 x1 5:5@998 x2 5:3@998 x2 6:5@998 x5 7:5@997 x5 8:5@990 x1 "
     "8:4@990 x1",
     "1:3/2 2:3/1 3:3/2 4:2/1 5:3/16",
     "cf0fd0dba96b2837"},
    {"a cancelled order leaves its level",
     {Sell(2, 999, 2), Sell(3, 999, 2), Cancel(2, 1), Buy(1, 999, 3)},
     "3:3@999 x2 3:2@999 x2",
     "1:5/0 2:3/2 3:2/2",
     "5b0cc0186791368b"},
    {"a cancel by reference",
     {Ref(Sell(2, 999, 2), "77"), CancelRef(2, "77"), Buy(1, 999, 2)},
     "",
     "1:5/0 2:1/0",
     "62f8757cf87900fa"},
    {"a partly filled order is cancelled",
     {Sell(2, 999, 5), Buy(1, 999, 2), Buy(3, 999, 1), Cancel(2, 1), Buy(4, 999, 1)},
     "3:2@999 x2 3:1@999 x2 4:3@999 x1 4:1@999 x1",
     "1:4/3 2:3/2 3:3/1 4:1/0",
     "346e0dc04c16e3c5"},
    {"a cancel of a finished order is refused",
     {Sell(2, 999, 1), Buy(1, 999, 1), Cancel(2, 1), Cancel(1, 1), Cancel(2, 9)},
     "3:2@999 x1 3:1@999 x1",
     "1:3/1 2:3/1",
     "339d6e1bc59c0c9a"},
    {"the whole volume or nothing, met",
     {Sell(2, 999, 2), Sell(3, 1000, 1), AllOrNone(Buy(1, 1000, 8))},
     "3:3@999 x2 3:1@999 x2 4:3@1000 x1 4:2@1000 x1 5:3@1000 x5",
     "1:3/2 2:3/1 3:3/8",
     "18856f6d2fa5bbbb"},
    {"the whole volume or nothing, not met",
     {Sell(2, 999, 2), Sell(3, 1000, 1), AllOrNone(Buy(1, 1000, 9)), Buy(4, 999, 1)},
     "3:4@999 x1 3:1@999 x1",
     "1:2/1 2:1/0 3:5/0 4:3/1",
     "d20f630c8579bf69"},
    {"a minimum volume",
     {Sell(2, 999, 2), AtLeast(Buy(1, 999, 4), 2), AtLeast(Buy(3, 999, 4), 2)},
     "3:2@999 x2 3:1@999 x2",
     "1:3/2 2:4/2 3:5/0",
     "e06543d6fc306625"},
    {"immediate-or-cancel walks the levels and cancels the rest",
     {Sell(2, 1002, 2), Sell(3, 999, 1), Ioc(Buy(1, 1002, 20)), Sell(4, 1001, 1)},
     "3:3@999 x1 3:2@999 x1 4:3@1000 x5 5:3@1001 x5 6:3@1002 x2 6:1@1002 x2",
     "1:3/2 2:3/1 3:4/13 4:1/0",
     "f2cf04ed848ff32a"},
    {"a market order",
     {Sell(2, 999, 1), Sell(2, 1050, 1), Market(Buy(1, 0, 14))},
     "3:3@999 x1 3:1@999 x1 4:3@1000 x5 5:3@1001 x5 6:3@1050 x1 6:2@1050 x1",
     "1:3/1 2:3/1 3:4/12",
     "f2c7c92fde4c84f5"},
    {"forced fills and a rejection of resting orders",
     {Sell(2, 999, 3), Fill(1, 1, 0), Sell(3, 999, 2), Fill(2, 2, 999), Reject(1), Buy(1, 999, 3)},
     "3:1@999 x1 4:2@999 x2",
     "1:4/1 2:3/2 3:1/0",
     "9d4c42e3445017d6"},
    {"a new quote sweeps resting orders by time",
     {Buy(1, 999, 2), Buy(2, 995, 3), Sell(3, 1005, 2), Sell(4, 1003, 1), Quote(999, 1004, 995, 3),
      Buy(1, 999, 1)},
     "3:1@995 x2 4:2@995 x1 5:4@1003 x1 6:5@996 x1",
     "1:3/2 2:2/1 3:1/0 4:3/1 5:3/1",
     "3182e0f0cf4d59a4"},
    {"two instruments do not meet",
     {Sell(2, 999, 1, "au"), Buy(1, 999, 1), Sell(3, 999, 1)},
     "3:3@999 x1 3:2@999 x1",
     "1:1/0 2:3/1 3:3/1",
     "15f9047e7588934e"},
    {"closes cross opens",
     {Close(Sell(3, 999, 3)), Buy(1, 999, 2), Close(Buy(4, 999, 2)), Sell(2, 999, 2)},
     "3:2@999 x2 3:1@999 x2 4:3@999 x1 4:1@999 x1 5:4@999 x1 5:3@999 x1",
     "1:3/3 2:3/2 3:3/2 4:2/1",
     "167720c277bef454"},
    {"a duplicate reference is refused",
     {Ref(Buy(1, 990, 1), "5"), Ref(Buy(1, 991, 1), "5")},
     "",
     "1:1/0",
     "55ade97b2384f921"},
    {"a ladder of levels",
     {Sell(2, 1010, 3), Sell(3, 1004, 3), Sell(4, 1007, 3), Sell(2, 1004, 2), Sell(3, 1002, 1),
      Buy(4, 995, 2), Buy(1, 1007, 30), Query(1, "ag"), Query(2, "au")},
     "3:7@1000 x5 4:7@1001 x5 5:7@1002 x1 5:5@1002 x1 6:7@1004 x3 6:2@1004 x3 7:7@1004 x2 7:4@1004 x2 "
     "8:7@1007 x3 8:3@1007 x3",
     "1:1/0 2:3/3 3:3/3 4:3/2 5:3/1 6:1/0 7:2/19",
     "0d97058648ad3c9e"},
    {"stock orders cross in the same book",
     {Sell(5, 10, 300, "600000"), Buy(6, 10, 200, "600000"), Buy(6, 10, 200, "600000"), Query(5),
      Cancel(5, 1), Sell(5, 10, 100, "600000"), Buy(6, 10, 100, "600000"), Cancel(6, 5), Query(6)},
     "3:2@10 x200 3:1@10 x200 4:3@10 x100 4:1@10 x100 5:4@10 x100 5:3@10 x100",
     "1:3/300 2:3/200 3:3/200 4:3/100 5:5/0",
     "e770ebc1d5582cd0"},
};

class BrokerBook : public ::testing::TestWithParam<Row> {};

// Each row gets a fresh World, so rows don't depend on one another or on their order.
TEST_P(BrokerBook, GivesTheRecordedFills) {
  const Row& row = GetParam();
  World w;
  for (const Step& s : row.steps) w.Run(s);
  std::string fills, states, digest;
  w.Finish(&fills, &states, &digest);
  EXPECT_EQ(fills, row.fills);
  EXPECT_EQ(states, row.states);
  EXPECT_EQ(digest, row.digest);
  w.ExpectReplaysAsLive();
}

// Non-alphanumeric characters become '_', so "two desks' resting orders cross" names the test
// "two_desks__resting_orders_cross"; gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(sim, BrokerBook, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string n;
  for (const char* c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return n;
});

// A long stream of orders, cancels, forced fills, quotes and queries from a
// fixed seed, on the futures desks and the stock accounts; its fills, end
// states and digest as recorded.
TEST(BrokerBookStream, GivesTheRecordedFills) {
  World w;
  // next is a xorshift generator with shifts 13, 7 and 17, and x % n draws 0..n-1; the recorded
  // counts and digests hold only for this exact sequence of draws, so adding, removing or moving
  // any next() call changes every step after it.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  auto next = [&](std::uint64_t n) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return static_cast<std::int64_t>(x % n);
  };
  int orders = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::int64_t what = next(100);
    Step s;
    // Out of 100 draws: 70 futures orders, 8 stock orders, 12 cancels, 3 forced fills, 1
    // rejection, 2 quote moves and 4 queries.
    if (what < 70) {
      const int desk = static_cast<int>(next(4)) + 1;
      // Futures prices fall on 995..1004 and volumes on 1..5, around the synthetic 998 bid and
      // 1000 ask.
      s = next(2) ? Buy(desk, static_cast<double>(995 + next(10)), 1 + next(5))
                  : Sell(desk, static_cast<double>(995 + next(10)), 1 + next(5));
      if (next(10) == 0) s.instrument = "au";
      if (next(8) == 0) s.offset = kClose;
      if (next(12) == 0) s.time_condition = 1;
      if (next(20) == 0) s.volume_condition = 2;
      if (next(25) == 0) s = AtLeast(s, 1 + next(s.volume));
      if (next(30) == 0) s.price_type = 1;
      ++orders;
    } else if (what < 78) {
      const int desk = 5 + static_cast<int>(next(2));
      // Stock prices fall on 9.98..10.03; buys are 100, 200 or 300 shares and sells always 100.
      const double price = static_cast<double>(998 + next(6)) / 100;
      s = next(2) ? Buy(desk, price, 100 * (1 + next(3)), "600000") : Sell(desk, price, 100, "600000");
      ++orders;
    } else if (what < 90) {
      // Numbers are drawn from 1..orders+2, so some cancels, fills and rejections name an order
      // that may not exist.
      s = Cancel(static_cast<int>(next(kDesks)) + 1, static_cast<int>(next(orders + 2)) + 1);
    } else if (what < 93) {
      s = Fill(static_cast<int>(next(orders + 2)) + 1, 1 + next(3), next(2) ? 0 : 999);
    } else if (what < 94) {
      s = Reject(static_cast<int>(next(orders + 2)) + 1);
    } else if (what < 96) {
      const double mid = static_cast<double>(996 + next(8));
      // The quote keeps a two-tick spread around a mid of 996..1003, with 1..6 lots per level.
      s = Quote(mid, mid - 1, mid + 1, 1 + next(6));
    } else {
      s = Query(static_cast<int>(next(kDesks)) + 1, next(2) ? "ag" : "");
    }
    w.Run(s);
  }
  std::string fills, states, digest;
  w.Finish(&fills, &states, &digest);
  // The fills and states as counts and digests: the stream is too long to list.
  Digest f, st;
  // These strings are not 8-character clock times, so Text hashes their length and content; the
  // '@' count is the number of fill entries.
  f.Text(fills), st.Text(states);
  EXPECT_EQ(std::count(fills.begin(), fills.end(), '@'), 2746);
  EXPECT_EQ(f.Hex(), "425d5859a6dd78fd");
  EXPECT_EQ(st.Hex(), "f821860fee9355ab");
  EXPECT_EQ(digest, "cfd12f11a436b269");
  w.ExpectReplaysAsLive();
}

}  // namespace YZ_TEST_UNIT
