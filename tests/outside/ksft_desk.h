// A Kingstar trader desk for the stand-in tests: the simulated broker in
// this process, one trader object, and a receiver that records every
// callback by its slot with copies of what it was given.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kingstar/test_control.h"
#include "kingstar/trader_api.h"
#include "event_log.h"
#include "text_field.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"
#include "yz/platform/thread.h"
#include "yz/sim/broker/broker.h"
#include "yz_test.h"

namespace yz::test {

namespace ks = KingstarAPI;

// Receiver slots of the callbacks the tests read.
enum KsftSlot : int {
  // Each value is a position in the library's callback list and must equal the slot the recorder
  // pushes for that callback. Gaps are slots the tests do not read.
  kKsConnected = 0,
  kKsDisconnected = 1,
  kKsHeartBeatWarning = 2,
  kKsRspLogin = 4,
  kKsRspPassword = 7,
  kKsRspOrderInsert = 8,
  kKsRspOrderAction = 11,
  kKsRspMaxVolume = 12,
  kKsRspExecInsert = 16,
  kKsRspQryOrder = 23,
  kKsRspQryTrade = 24,
  kKsRspQryPosition = 25,
  kKsRspQryFunds = 26,
  kKsRspQryInvestor = 27,
  kKsRspQryInstrument = 33,
  kKsRspQryTradingParams = 51,
  kKsRspQryExecOrder = 53,
  // Slot 62 lies within answer_slot's first range, so an RspError carrying a request id joins that
  // request's answers.
  kKsRspError = 62,
  kKsRtnOrder = 63,
  kKsRtnTrade = 64,
  kKsErrRtnOrderInsert = 65,
  kKsErrRtnOrderAction = 66,
  kKsRtnExecOrder = 70,
  kKsErrRtnExecInsert = 71,
  kKsRspQryBanks = 83,
};

// One recorded callback, identified by its slot in the callback list, with copies of its structure
// and info.
struct KsftEvent : EventData {
  int slot = -1;
  bool has_info = false;
  ks::CThostFtdcRspInfoField info{};
  // For slots 1 and 2, id holds an int value instead of a request id; answer_slot keeps those
  // slots out of answers.
  int id = 0;  // request id, or the value of slots 1 and 2
  bool last = false;

  int error() const { return has_info ? info.ErrorID : 0; }
  // Text is used for the message, so an event without info yields an empty string.
  std::string error_msg() const { return has_info ? Text(info.ErrorMsg) : ""; }
  // The 32-bit integer at a byte offset of the structure.
  int int_at(std::size_t offset) const {
    // Offset 4 reads bytes 4 to 7. It returns 0 when the copied structure is shorter than
    // offset+4, including when none was copied.
    int v = 0;
    if (data.size() >= offset + sizeof v) std::memcpy(&v, data.data() + offset, sizeof v);
    return v;
  }
};

// Records every callback, whatever its slot: made from the slot list.
class KsftRecorder : public ks::CThostFtdcTraderSpi, public EventLog<KsftEvent> {
 public:
// No arguments: nothing is copied and the event is last.
#define REC_NONE(s, name, T) \
  void On##name() override { push(s, nullptr, 0, nullptr, 0, true); }
// The single int is stored in id, with no structure or info.
#define REC_INT(s, name, T) \
  void On##name(int v) override { push(s, nullptr, 0, nullptr, v, true); }
// Info, id and last, but no structure.
#define REC_INFO(s, name, T)                                                          \
  void On##name(ks::CThostFtdcRspInfoField* info, int id, bool last) override {       \
    push(s, nullptr, 0, info, id, last);                                              \
  }
// Four-argument answers: structure, info, request id and last flag.
#define REC_RSP(s, name, T)                                                              \
  void On##name(ks::T* p, ks::CThostFtdcRspInfoField* info, int id, bool last) override { \
    push(s, p, sizeof(ks::T), info, id, last);                                           \
  }
// Error returns: structure and info, with id 0 and always last.
#define REC_ERR(s, name, T)                                                  \
  void On##name(ks::T* p, ks::CThostFtdcRspInfoField* info) override {       \
    push(s, p, sizeof(ks::T), info, 0, true);                                \
  }
// Pushes: the structure only, with id 0 and always last.
#define REC_RTN(s, name, T) \
  void On##name(ks::T* p) override { push(s, p, sizeof(ks::T), nullptr, 0, true); }
// Pastes the form into one of the six macros above; each list entry gives slot, form, name and
// type.
#define REC(s, form, name, T) REC_##form(s, name, T)
  // One override per list entry, so every callback is recorded whether or not KsftSlot names it.
  KSFT_TRADER_CALLBACKS(REC)
#undef REC
#undef REC_NONE
#undef REC_INT
#undef REC_INFO
#undef REC_RSP
#undef REC_ERR
#undef REC_RTN

  std::vector<KsftEvent> at_slot(int slot) {
    // A snapshot of one slot's events, without waiting.
    return where([&](const KsftEvent& e) { return e.slot == slot; });
  }
  // Read before Init by Connect, so nth waits for a fresh connection.
  std::size_t count(int slot) { return at_slot(slot).size(); }
  // The n-th event of a slot (0-based), once it has come.
  std::optional<KsftEvent> nth(int slot, std::size_t n = 0, int wait_ms = kWaitMs) {
    return nth_where([&](const KsftEvent& e) { return e.slot == slot; }, n, wait_ms);
  }
  // Every answer (four-argument callback) of a request id up to its last one.
  std::vector<KsftEvent> answers(int id) {
    // Matches on id and slot range. A disconnect whose reason equals a request id therefore never
    // counts as an answer.
    return until_last([&](const KsftEvent& e) { return e.id == id && answer_slot(e.slot); });
  }

  static bool answer_slot(int slot) {
    // Slot 26 (funds query) and slot 62 (error) are answers; slot 63 (order push) and slot 1
    // (disconnect) are not.
    return (slot >= 3 && slot <= 62) || (slot >= 83 && slot <= 89) || (slot >= 106 && slot <= 108);
  }

 private:
  // Runs on the callback's thread; record adds the thread id and calls any hook outside the lock.
  void push(int slot, const void* p, std::size_t size, const ks::CThostFtdcRspInfoField* info, int id,
            bool last) {
    KsftEvent e;
    e.slot = slot;
    e.assign(p, size);
    if (info) {
      e.has_info = true;
      e.info = *info;
    }
    e.id = id;
    e.last = last;
    record(std::move(e));
  }
};

// The world of the tests: a futures and options broker with two fronts; the
// investor holds two cu lots, three speculation and two covered call lots.
inline std::string KsftScenario(int extra_instruments = 0) {
  // The broker, user and password values here are repeated by KsftLoginField and KsftOrderField.
  std::string s = R"(day 20261215
system YZSIM
heartbeat 200
front tcp
front tcp
exchange SHFE 上海期货交易所
exchange DCE 大连商品交易所
product cu SHFE 铜
product m DCE 豆粕
product m_o DCE 豆粕期权
instrument cu2601 exchange=SHFE product=cu name=沪铜2601 multiplier=5 tick=10 upper=78000 lower=72000 min=1 max=500 margin=0.1 open_money=0.0001 close_money=0.0001 last=75000 pre_settlement=75000 bid=74990 ask=75010 depth=5 level=10
instrument m2605 exchange=DCE product=m name=豆粕2605 multiplier=10 tick=1 upper=3200 lower=2800 min=1 max=1000 margin=0.08 last=3000 pre_settlement=3000 bid=2999 ask=3001 depth=5 level=50
instrument m2605-C-3000 exchange=DCE product=m_o name=豆粕2605购3000 class=option option=call strike=3000 underlying=m2605 expire=20260407 multiplier=10 tick=0.5 upper=300 lower=0.5 min=1 max=100 margin=0.1 last=100 pre_settlement=100 bid=99.5 ask=100.5 depth=3 level=20
user 00001 broker=9999 password=123456 name=模拟用户
investor 00001 broker=9999 user=00001 name=模拟客户 password=123456 identity=110101199001011234 code=SHFE:01000001 balance=1000000
position 00001 cu2601 long 2 price=75000
position 00001 m2605-C-3000 long 3 price=100
position 00001 m2605-C-3000 long 2 price=100 hedge=covered
bank 00001 id=1 branch=0001 name=工商银行 account=6222000000000001 password=654321 balance=500000
notice 欢迎使用模拟交易系统
)";
  // Added after the built-in instruments: i=0 adds "zz000", i=5 adds "zz005".
  for (int i = 0; i < extra_instruments; ++i) {
    // snprintf never writes past these 256 bytes.
    char line[256];
    std::snprintf(line, sizeof line,
                  "instrument zz%03d exchange=SHFE product=cu name=Z%03d multiplier=5 tick=10 upper=78000 "
                  "lower=72000 min=1 max=500 margin=0.1 last=75000 bid=74990 ask=75010\n",
                  i, i);
    s += line;
  }
  return s;
}

// The stand-in's record of the calls made so far, oldest first.
inline std::vector<KSFT_CallRecord> KsftCalls() {
  std::vector<KSFT_CallRecord> out;
  const int n = KSFT_TestCallCount();
  for (int i = 0; i < n; ++i) {
    KSFT_CallRecord r;
    // Indices whose lookup returns nonzero are skipped.
    if (KSFT_TestCallAt(i, &r) == 0) out.push_back(r);
  }
  return out;
}

inline ks::CThostFtdcReqUserLoginField KsftLoginField(const std::string& password = "123456") {
  // Value-initialized, so every field not set stays zero.
  ks::CThostFtdcReqUserLoginField l{};
  Set(l.BrokerID, "9999");
  Set(l.UserID, "00001");
  Set(l.Password, password);
  Set(l.UserProductInfo, "YZTEST");
  return l;
}

// A day limit order of the scenario's investor, filled as the plug-in fills it.
inline ks::CThostFtdcInputOrderField KsftOrderField(int ref, const std::string& instrument,
                                                   const std::string& exchange, char direction,
                                                   double price, int volume, int request_id,
                                                   char offset = ks::KS_OF_Open,
                                                   char hedge = ks::KS_HF_Speculation) {
  ks::CThostFtdcInputOrderField o{};
  Set(o.BrokerID, "9999");
  Set(o.InvestorID, "00001");
  Set(o.UserID, "00001");
  Set(o.InstrumentID, instrument);
  Set(o.OrderRef, std::to_string(ref));
  o.OrderPriceType = ks::KS_OPT_LimitPrice;
  o.Direction = direction;
  o.CombOffsetFlag[0] = offset;
  o.CombHedgeFlag[0] = hedge;
  o.LimitPrice = price;
  o.VolumeTotalOriginal = volume;
  o.TimeCondition = ks::KS_TC_GFD;
  o.VolumeCondition = ks::KS_VC_AV;
  o.MinVolume = 1;
  o.ContingentCondition = ks::KS_CC_Immediately;
  o.ForceCloseReason = ks::KS_FCC_NotForceClose;
  // The request id is also written into the order itself, taken from Order's fresh id.
  o.RequestID = request_id;
  Set(o.ExchangeID, exchange);
  return o;
}

// SetUp starts the broker. Tests call Connect, then LoggedIn, then Order or Query. TearDown
// releases the object before the broker and removes the temp folder.
class KsftDesk : public ::testing::Test {
 protected:
  void SetUp() override { StartBroker(KsftScenario()); }
  void TearDown() override {
    ReleaseApi();
    broker_.reset();
    if (!folder_.empty()) yz::plat::remove_tree(folder_);
  }

  void StartBroker(const std::string& scenario) {
    // The object is released first, so StartBroker can be called mid-test to restart the broker;
    // Connect must then be called again.
    ReleaseApi();
    broker_.reset();
    yz::sim::broker::BrokerOptions o;
    o.scenario = scenario;
    broker_ = std::make_unique<yz::sim::broker::Broker>(o);
    std::string error;
    ASSERT_TRUE(broker_->start(&error)) << error;
    // Set only after a successful start, since a failed ASSERT returns above.
    KSFT_TestSetFrontTiming(50, 100, 400, Scaled(1500));
    fronts_ = broker_->front_addresses();
  }

  // The flow folder, which the library creates.
  std::string Folder() {
    if (folder_.empty()) folder_ = yz::plat::create_temp_dir("yzksft");
    // Returns the YZKSFT subfolder under the temp folder, which TearDown removes as a whole.
    return folder_ + "/YZKSFT";
  }

  ks::CThostFtdcTraderApi* MakeApi() {
    api_ = ks::CThostFtdcTraderApi::CreateFtdcTraderApi(Folder().c_str());
    EXPECT_NE(api_, nullptr);
    return api_;
  }

  void ReleaseApi() {
    if (api_) api_->Release();
    api_ = nullptr;
  }

  // Creates the object and connects it in the plug-in's order: receiver,
  // private and public flow, front, start.
  bool Connect(const std::string& front) {
    if (!MakeApi()) return false;
    // Registration, flows and front go in this order before Init.
    api_->RegisterSpi(&spi_);
    api_->SubscribePrivateTopic(ks::KS_TERT_RESUME);
    api_->SubscribePublicTopic(ks::KS_TERT_QUICK);
    api_->RegisterFront(const_cast<char*>(front.c_str()));
    // With one earlier connection, nth waits for index 1.
    const std::size_t before = spi_.count(kKsConnected);
    api_->Init();
    return spi_.nth(kKsConnected, before).has_value();
  }
  // Needs a successful StartBroker, since fronts_ is empty otherwise.
  bool Connect() { return Connect(fronts_[0]); }

  int NextId() { return ++next_id_; }

  KsftEvent Login(const std::string& password = "123456") {
    ks::CThostFtdcReqUserLoginField l = KsftLoginField(password);
    const int id = NextId();
    EXPECT_EQ(api_->ReqUserLogin(&l, id), 0);
    std::vector<KsftEvent> r = spi_.answers(id);
    // A timed-out wait returns a default event, whose error() is 0.
    return r.empty() ? KsftEvent{} : r.back();
  }

  ks::CThostFtdcRspUserLoginField LoggedIn() {
    KsftEvent e = Login();
    EXPECT_EQ(e.error(), 0) << e.error_msg();
    login_ = e.as<ks::CThostFtdcRspUserLoginField>();
    // atoi gives 0 for an empty or non-numeric reference. With MaxOrderRef "12", the next order
    // uses 12 itself.
    order_ref_ = std::atoi(login_.MaxOrderRef);
    return login_;
  }

  // An order with the next order reference; its request id in *id.
  ks::CThostFtdcInputOrderField Order(const std::string& instrument, const std::string& exchange,
                                      char direction, double price, int volume, int* id,
                                      char offset = ks::KS_OF_Open) {
    *id = NextId();
    // Post-increment, so the current order_ref_ is used before it advances; before any login it
    // starts at 1.
    return KsftOrderField(order_ref_++, instrument, exchange, direction, price, volume, *id, offset);
  }

  // The answers of a query sent with a fresh id.
  template <typename T, typename F>
  std::vector<KsftEvent> Query(T request, F&& send) {
    // request is taken by value, so send gets the address of this copy, never the caller's
    // structure.
    const int id = NextId();
    EXPECT_EQ(send(&request, id), 0);
    // Waits for the last answer of id, or returns the partial list on a timeout.
    return spi_.answers(id);
  }

  // Order pushes of one order reference, in arrival order.
  std::vector<ks::CThostFtdcOrderField> OrderPushes(const std::string& ref) {
    std::vector<ks::CThostFtdcOrderField> out;
    for (const KsftEvent& e : spi_.at_slot(kKsRtnOrder)) {
      const auto& o = e.as<ks::CThostFtdcOrderField>();
      // Matching is on the exact text of OrderRef, e.g. "12".
      if (Text(o.OrderRef) == ref) out.push_back(o);
    }
    return out;
  }
  bool WaitOrderStatus(const std::string& ref, char status) {
    return WaitUntil([&] {
      std::vector<ks::CThostFtdcOrderField> v = OrderPushes(ref);
      // Only the latest push of the reference counts toward the wanted status.
      return !v.empty() && v.back().OrderStatus == status;
    });
  }

  std::unique_ptr<yz::sim::broker::Broker> broker_;
  std::vector<std::string> fronts_;
  KsftRecorder spi_;
  ks::CThostFtdcTraderApi* api_ = nullptr;
  ks::CThostFtdcRspUserLoginField login_{};
  std::string folder_;
  int next_id_ = 0;
  // Starts at 1; LoggedIn replaces it with the login's MaxOrderRef.
  int order_ref_ = 1;
};

}  // namespace yz::test
