// A CTP trader desk for the stand-in tests: the simulated broker in this
// process, one trader interface, and a spi that records every callback with
// copies of what it was given.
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

#include "ctp/test_control.h"
#include "ctp/trader_api.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"
#include "yz/platform/thread.h"
#include "event_log.h"
#include "text_field.h"
#include "yz/sim/broker/broker.h"
#include "yz_test.h"

namespace yz::test {

// One recorded trader callback: its name, a copy of the response info when one was passed, the
// request id, the last flag, and the reason or lapse of front events. The structure's bytes and
// the calling thread come from EventData.
struct CtpEvent : EventData {
  std::string name;  // the callback without "On": "RspQryOrder", "RtnTrade", "FrontConnected"
  // Set only when the callback passed a non-null info pointer. Because of that, error() and
  // error_msg() report 0 and an empty string for events without info, not a failure.
  bool has_info = false;
  CThostFtdcRspInfoField info{};
  int id = 0;
  bool last = false;
  int value = 0;  // reason or time lapse of front events

  int error() const { return has_info ? info.ErrorID : 0; }
  std::string error_msg() const {
    // ErrorMsg may fill its whole array with no terminating zero, so strnlen caps the length at
    // the array size instead of reading past it.
    return has_info ? std::string(info.ErrorMsg, ::strnlen(info.ErrorMsg, sizeof info.ErrorMsg)) : "";
  }
};

// Each override below calls push, which copies the given structure and info into one event and
// appends it to the shared log under its lock. The query methods then filter that log by name or
// by request id.
class CtpRecorder : public CThostFtdcTraderSpi, public EventLog<CtpEvent> {
 public:
  // Front events carry no structure and no info. They are always flagged last, and value holds the
  // disconnect reason or heartbeat lapse.
  void OnFrontConnected() override { push("FrontConnected", nullptr, 0, nullptr, 0, true, 0); }
  void OnFrontDisconnected(int reason) override {
    push("FrontDisconnected", nullptr, 0, nullptr, 0, true, reason);
  }
  void OnHeartBeatWarning(int lapse) override {
    push("HeartBeatWarning", nullptr, 0, nullptr, 0, true, lapse);
  }
  // RspError has info but no structure, so its data stays empty and as<T>() gives a zeroed
  // structure.
  void OnRspError(CThostFtdcRspInfoField* info, int id, bool last) override {
    push("RspError", nullptr, 0, info, id, last, 0);
  }
// Builds a four-argument response override. #name yields the event name without "On", and
// sizeof(T) is the number of bytes copied from p.
#define REC_RSP(name, T)                                                             \
  void On##name(T* p, CThostFtdcRspInfoField* info, int id, bool last) override {    \
    push(#name, p, sizeof(T), info, id, last, 0);                                     \
  }
// Returns have no info or request id, so they record id 0 and last true.
#define REC_RTN(name, T) \
  void On##name(T* p) override { push(#name, p, sizeof(T), nullptr, 0, true, 0); }
// Error returns carry info but no request id, so id is 0 and last is true.
#define REC_ERR(name, T) \
  void On##name(T* p, CThostFtdcRspInfoField* info) override { push(#name, p, sizeof(T), info, 0, true, 0); }
// Picks one of the three forms by token pasting on form. The list passes each callback's code,
// form, name and structure type, and code is unused here.
#define REC(code, form, name, T) REC_##form(name, T)
  // Expands to one override per entry of the library's callback list. A callback added to that
  // list is therefore recorded without any change here.
  YZCTP_TRADER_CALLBACKS(REC)
#undef REC
#undef REC_RSP
#undef REC_RTN
#undef REC_ERR

  std::vector<CtpEvent> named(const std::string& name) {
    // A snapshot copy, taken under the log's lock, of the events with exactly this name, in
    // arrival order. It does not wait.
    return where([&](const CtpEvent& e) { return e.name == name; });
  }
  // Also a snapshot. Connect reads it before Init so that nth waits for a new event rather than
  // returning an earlier one.
  std::size_t count(const std::string& name) { return named(name).size(); }
  // The n-th event of a name (0-based), once it has come.
  std::optional<CtpEvent> nth(const std::string& name, std::size_t n = 0, int wait_ms = kWaitMs) {
    // Waits up to wait_ms. It returns empty if fewer than n+1 events of that name have arrived by
    // then.
    return nth_where([&](const CtpEvent& e) { return e.name == name; }, n, wait_ms);
  }
  // Every event of a request id up to and including its last one.
  std::vector<CtpEvent> answers(int id, std::size_t lasts = 1) {
    // Only names starting with "Rsp" match, so returns and front events never join an answer. With
    // lasts=2, events are collected through the second one of this id flagged last. On a timeout,
    // whatever was gathered so far is returned.
    return until_last([&](const CtpEvent& e) { return e.id == id && e.name.rfind("Rsp", 0) == 0; }, lasts);
  }

 private:
  // Runs on the callback's thread. record stamps the thread id and calls any hook after releasing
  // the lock.
  void push(const char* name, const void* p, std::size_t size, const CThostFtdcRspInfoField* info,
            int id, bool last, int value) {
    CtpEvent e;
    e.name = name;
    // Copies size bytes from p; data stays empty when p is null.
    e.assign(p, size);
    if (info) {
      e.has_info = true;
      // Copied by value, so the event does not keep the callback's pointer.
      e.info = *info;
    }
    e.id = id;
    e.last = last;
    e.value = value;
    record(std::move(e));
  }
};

// The world of the tests: one futures broker, two plain fronts and an ssl one.
inline std::string CtpScenario() {
  // The broker, user, password, app and auth values written here are repeated by
  // AuthenticateField, LoginField and OrderField. A change on one side must be matched on the
  // other.
  return R"(day 20261215
system YZSIM
heartbeat 200
front tcp
front tcp
front ssl
exchange SHFE 上海期货交易所
product cu SHFE 铜
product ag SHFE 白银
instrument cu2601 exchange=SHFE product=cu name=沪铜2601 multiplier=5 tick=10 upper=78000 lower=72000 min=1 max=500 margin=0.1 last=75000 pre_settlement=75000 bid=74990 ask=75010 depth=5 level=10
instrument ag2612 exchange=SHFE product=ag name=白银2612 multiplier=15 tick=1 upper=8000 lower=6000 min=1 max=500 margin=0.1 last=7000 pre_settlement=7000 bid=6999 ask=7001 depth=5 level=10 state=no_trading
user 00001 broker=9999 password=123456 app=yz_app auth=0000000000000000 auth_required=1 name=模拟用户
investor 00001 broker=9999 user=00001 name=模拟客户 password=123456 identity=110101199001011234 code=SHFE:01000001 balance=1000000
bank 00001 id=1 branch=0001 name=工商银行 account=6222000000000001 password=654321 balance=500000
notice 欢迎使用模拟交易系统
)";
}

// The scenario with n more instruments, "zz000" on, after its own two.
inline std::string CtpScenarioWithInstruments(int n) {
  // The extra lines follow the two built-in instruments: i=0 adds "zz000" and i=12 adds "zz012".
  std::string s = CtpScenario();
  for (int i = 0; i < n; ++i) {
    // snprintf never writes past these 256 bytes, and a formatted line fits well within them.
    char line[256];
    std::snprintf(line, sizeof line,
                  "instrument zz%03d exchange=SHFE product=cu name=Z%03d multiplier=5 tick=10 upper=78000 "
                  "lower=72000 min=1 max=500 margin=0.1 last=75000 pre_settlement=75000 bid=74990 ask=75010\n",
                  i, i);
    s += line;
  }
  return s;
}

// Starts the simulated broker of a scenario and sets the stand-in's front
// timing (reconnect and heartbeat) short for the tests.
inline void StartCtpBroker(const std::string& scenario, std::unique_ptr<yz::sim::broker::Broker>* broker) {
  // Destroys any earlier broker before the new one is built.
  broker->reset();
  yz::sim::broker::BrokerOptions o;
  o.scenario = scenario;
  *broker = std::make_unique<yz::sim::broker::Broker>(o);
  std::string error;
  // On failure, ASSERT_TRUE returns only from this helper. Callers must therefore check
  // HasFatalFailure, as CtpDesk::StartBroker does.
  ASSERT_TRUE((*broker)->start(&error)) << error;
  // Reached only after a successful start.
  YZCTP_TestSetFrontTiming(50, 100, 400, Scaled(1500));
}

// The stand-in's record of the requests made so far, oldest first.
inline std::vector<YZCTP_RequestRecord> StandInRequests() {
  std::vector<YZCTP_RequestRecord> out;
  const int n = YZCTP_TestRequestCount();
  for (int i = 0; i < n; ++i) {
    YZCTP_RequestRecord r;
    // An index whose lookup returns nonzero is skipped, so the result can be shorter than the
    // reported count.
    if (YZCTP_TestRequestAt(i, &r) == 0) out.push_back(r);
  }
  return out;
}

// The requests of the scenario's user.
inline CThostFtdcAuthenticateField AuthenticateField(const std::string& auth_code = "0000000000000000") {
  // Value-initialized, so every field not set below stays zero.
  CThostFtdcAuthenticateField a{};
  Set(a.BrokerID, "9999");
  Set(a.UserID, "00001");
  Set(a.UserProductInfo, "YZTEST");
  Set(a.AppID, "yz_app");
  // The default matches the auth value the scenario gives its user.
  Set(a.AuthCode, auth_code);
  return a;
}
inline CThostFtdcUserLoginField LoginField(const std::string& password = "123456") {
  CThostFtdcUserLoginField l{};
  Set(l.BrokerID, "9999");
  Set(l.UserID, "00001");
  Set(l.Password, password);
  Set(l.UserProductInfo, "YZTEST");
  return l;
}
// A day limit order of the scenario's investor on SHFE.
inline CThostFtdcInputOrderField OrderField(int ref, const std::string& instrument, char direction, double price,
                                            int volume, char offset = CTP_OFFSET_OPEN) {
  CThostFtdcInputOrderField o{};
  Set(o.BrokerID, "9999");
  Set(o.InvestorID, "00001");
  Set(o.UserID, "00001");
  Set(o.InstrumentID, instrument);
  // The reference is the decimal text of ref, e.g. 3 gives "3"; OrderReturns matches on this same
  // text.
  Set(o.OrderRef, std::to_string(ref));
  o.OrderPriceType = CTP_PRICE_LIMIT;
  o.Direction = direction;
  // Only the first leg of the combined flags is set; the rest stay zero.
  o.CombOffsetFlag[0] = offset;
  o.CombHedgeFlag[0] = CTP_HEDGE_SPECULATION;
  o.LimitPrice = price;
  o.VolumeTotalOriginal = volume;
  o.TimeCondition = CTP_TIME_DAY;
  o.VolumeCondition = CTP_VOLUME_ANY;
  o.MinVolume = 1;
  o.ContingentCondition = CTP_CONDITION_IMMEDIATELY;
  o.ForceCloseReason = CTP_FORCE_CLOSE_NONE;
  Set(o.ExchangeID, "SHFE");
  return o;
}

// SetUp starts the broker; a test then calls Connect, then LoggedIn or Authenticate and Login,
// then sends requests. TearDown releases the interface, then destroys the broker, then deletes the
// flow folder.
class CtpDesk : public ::testing::Test {
 protected:
  void SetUp() override { StartBroker(CtpScenario()); }
  void TearDown() override {
    ReleaseApi();
    broker_.reset();
    if (!folder_.empty()) yz::plat::remove_tree(folder_);
  }

  void StartBroker(const std::string& scenario) {
    StartCtpBroker(scenario, &broker_);
    // A failed start is fatal inside StartCtpBroker, so it stops here before front_addresses is
    // read from a broker that did not start.
    if (HasFatalFailure()) return;
    fronts_ = broker_->front_addresses();
  }

  std::string Folder() {
    // Created once per test on first use; TearDown removes it only if it was created.
    if (folder_.empty()) folder_ = yz::plat::create_temp_dir("yzctp");
    // The trailing slash makes the result a folder prefix for the interface's flow files.
    return folder_ + "/";
  }

  CThostFtdcTraderApi* MakeApi(CThostFtdcTraderSpi* spi = nullptr) {
    api_ = CThostFtdcTraderApi::CreateFtdcTraderApi(Folder().c_str());
    EXPECT_NE(api_, nullptr);
    // With no receiver given, callbacks go to spi_.
    if (api_) api_->RegisterSpi(spi ? spi : &spi_);
    return api_;
  }

  void ReleaseApi() {
    if (api_) api_->Release();
    api_ = nullptr;
  }

  // Creates the interface, registers the fronts and waits for the connection.
  bool Connect(const std::vector<std::string>& fronts, int private_mode = THOST_TERT_QUICK) {
    if (!MakeApi()) return false;
    // RegisterFront takes a non-const char*, hence the const_cast on strings that fronts keeps
    // alive.
    for (const std::string& f : fronts) api_->RegisterFront(const_cast<char*>(f.c_str()));
    api_->SubscribePublicTopic(THOST_TERT_RESTART);
    api_->SubscribePrivateTopic(static_cast<CtpResumeType>(private_mode));
    // With one earlier connection, nth waits for index 1, i.e. a fresh FrontConnected after this
    // Init.
    const std::size_t before = spi_.count("FrontConnected");
    api_->Init();
    return spi_.nth("FrontConnected", before).has_value();
  }
  // Requires a successful StartBroker, since fronts_ is empty otherwise.
  bool Connect() { return Connect({fronts_[0]}); }

  // Ids start at 1 and rise within a test, so answers never mixes two requests' events.
  int NextId() { return ++next_id_; }

  CtpEvent Authenticate(const std::string& auth_code = "0000000000000000") {
    CThostFtdcAuthenticateField a = AuthenticateField(auth_code);
    const int id = NextId();
    EXPECT_EQ(api_->ReqAuthenticate(&a, id), 0);
    // If no answer arrives, a default event is returned whose error() is 0, so silence reads as
    // success when only error() is checked.
    std::vector<CtpEvent> r = spi_.answers(id);
    return r.empty() ? CtpEvent{} : r.back();
  }

  CtpEvent Login(const std::string& password = "123456") {
    CThostFtdcUserLoginField l = LoginField(password);
    const int id = NextId();
    EXPECT_EQ(api_->ReqUserLogin(&l, id), 0);
    std::vector<CtpEvent> r = spi_.answers(id);
    return r.empty() ? CtpEvent{} : r.back();
  }

  // Authenticated and logged in.
  CThostFtdcRspUserLoginField LoggedIn() {
    // These checks are nonfatal, so a failed login still continues with login_ zeroed.
    EXPECT_EQ(Authenticate().error(), 0);
    CtpEvent e = Login();
    EXPECT_EQ(e.error(), 0) << e.error_msg();
    // as<T>() returns a zeroed structure when the recorded data is empty or of another size.
    login_ = e.as<CThostFtdcRspUserLoginField>();
    return login_;
  }

  CThostFtdcInputOrderField Order(const std::string& instrument, char direction, double price,
                                  int volume, char offset = CTP_OFFSET_OPEN) {
    // order_ref_ is pre-incremented from 0, so the first order has reference 1.
    return OrderField(++order_ref_, instrument, direction, price, volume, offset);
  }

  // Order returns of one order reference, in arrival order.
  std::vector<CThostFtdcOrderField> OrderReturns(const std::string& ref) {
    std::vector<CThostFtdcOrderField> out;
    for (const CtpEvent& e : spi_.named("RtnOrder")) {
      const auto& o = e.as<CThostFtdcOrderField>();
      if (Text(o.OrderRef) == ref) out.push_back(o);
    }
    return out;
  }
  bool WaitOrderStatus(const std::string& ref, char status) {
    return WaitUntil([&] {
      std::vector<CThostFtdcOrderField> v = OrderReturns(ref);
      // Only the latest return of the reference counts; an earlier return with the status does not
      // satisfy the wait.
      return !v.empty() && v.back().OrderStatus == status;
    });
  }

  std::unique_ptr<yz::sim::broker::Broker> broker_;
  std::vector<std::string> fronts_;
  CtpRecorder spi_;
  CThostFtdcTraderApi* api_ = nullptr;
  CThostFtdcRspUserLoginField login_{};
  std::string folder_;
  int next_id_ = 0;
  int order_ref_ = 0;
};

}  // namespace yz::test
