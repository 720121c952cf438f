// A DFITC trader desk for the stand-in tests: the simulated broker in this
// process, one trader interface, and a receiver that records every callback
// with copies of what it was given.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dfitc/test_control.h"
#include "dfitc/trader_api.h"
#include "event_log.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"
#include "yz/platform/thread.h"
#include "yz/sim/broker/broker.h"
#include "yz_test.h"

namespace yz::test {

// One recorded callback of the securities interface: its kind, a copy of the response info when
// given, the last flag and a disconnect reason, with the structure's bytes in EventData.
struct DfitcEvent : EventData {
  int kind = 0;  // 1 connected, 2 disconnected, 3 notice, 4 error, else the answer's or return's kind
  bool has_info = false;
  DFITCSecRspInfo info{};
  bool last = true;
  int value = 0;  // the reason of a disconnect

  // Takes the id from info when present. Otherwise it reads the first four bytes of the copied
  // structure, or returns 0 when fewer than four were copied, so it only gives a request id for
  // structures that begin with one.
  int request_id() const {
    if (has_info) return info.RequestID;
    std::int32_t id = 0;
    if (data.size() >= 4) std::memcpy(&id, data.data(), 4);
    return id;
  }
};

// Each override calls push with a fixed kind. Kinds 1 to 4 are the four callbacks written out
// here, and the list supplies the kinds of the rest.
class DfitcRecorder : public DFITCSECTraderSpi, public EventLog<DfitcEvent> {
 public:
  void OnFrontConnected() override { push(1, nullptr, 0, nullptr, true, 0); }
  void OnFrontDisconnected(int reason) override { push(2, nullptr, 0, nullptr, true, reason); }
  void OnRtnNotice(DFITCSecNotice* p) override { push(3, p, sizeof *p, nullptr, true, 0); }
  void OnRspError(DFITCSecRspInfo* info) override { push(4, nullptr, 0, info, true, 0); }
// Two-argument responses have no last flag, so each one is recorded as last.
#define REC_RSP2(kind, name, T) \
  void OnRsp##name(T* p, DFITCSecRspInfo* info) override { push(kind, p, sizeof(T), info, true, 0); }
// Three-argument responses keep the last flag given, so answers can wait across several pages.
#define REC_RSP3(kind, name, T)                                       \
  void OnRsp##name(T* p, DFITCSecRspInfo* info, bool last) override { \
    push(kind, p, sizeof(T), info, last, 0);                          \
  }
// Returns carry no info and are always last.
#define REC_RTN(kind, name, T) \
  void OnRtn##name(T* p) override { push(kind, p, sizeof(T), nullptr, true, 0); }
// The list's slot argument is unused; only kind, form, name and type matter here.
#define REC(slot, kind, form, name, T) REC_##form(kind, name, T)
  YZDFITC_CALLBACKS(REC)
#undef REC
#undef REC_RSP2
#undef REC_RSP3
#undef REC_RTN

  std::vector<DfitcEvent> of(int kind) {
    // A snapshot of the events of one kind, in arrival order, without waiting.
    return where([&](const DfitcEvent& e) { return e.kind == kind; });
  }
  std::optional<DfitcEvent> nth(int kind, std::size_t n = 0) {
    // Always waits the default kWaitMs and returns empty if event n has not come.
    return nth_where([&](const DfitcEvent& e) { return e.kind == kind; }, n, kWaitMs);
  }
  // The callbacks of one request up to its last one.
  std::vector<DfitcEvent> answers(int kind, int id) {
    // Both kind and id must match, so an error callback (kind 4) is never part of a request's
    // answers. On a timeout, the partial list is returned.
    return until_last([&](const DfitcEvent& e) { return e.kind == kind && e.request_id() == id; });
  }

 private:
  // Builds the event on the callback's thread; record stamps the thread and runs the hook.
  void push(int kind, const void* p, std::size_t size, const DFITCSecRspInfo* info, bool last, int value) {
    DfitcEvent e;
    e.kind = kind;
    e.assign(p, size);
    if (info) {
      e.has_info = true;
      e.info = *info;
    }
    e.last = last;
    e.value = value;
    record(std::move(e));
  }
};

// Zeros the whole field, then copies at most N-1 bytes, so the text always ends in a zero. For
// N=7, "12345678" is stored as "123456".
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  // Stops at the first zero or at N bytes, whichever comes first.
  return std::string(field, ::strnlen(field, N));
}

// The securities world of the tests (the figures as in tests/sim).
inline std::string DfitcScenario(int extra_contracts = 0) {
  std::string s = R"(day 20261215
heartbeat 200
front tcp
front tcp
exchange SH 上海证券交易所
exchange SZ 深圳证券交易所
instrument 600000 exchange=SH name=浦发银行 class=spot currency=RMB tick=0.1 upper=11 lower=9 max=1000000 open_money=0.001 close_money=0.002 last=10 bid=9.9 ask=10.1 depth=5 level=500
instrument 510050 exchange=SH name=50ETF class=spot currency=RMB tick=0.001 upper=3.3 lower=2.7 max=1000000 last=3 bid=2.999 ask=3.001 depth=1 level=100000
instrument OPC exchange=SH name=50ETF购3000 class=option option=call strike=3 underlying=510050 currency=RMB multiplier=10000 tick=0.0001 upper=1 lower=0.0001 max=100 open_volume=2 last=0.1 bid=0.0999 ask=0.1001 depth=1 level=10
instrument OPC2 exchange=SH name=50ETF购3100 class=option option=call strike=3.1 underlying=510050 currency=RMB multiplier=10000 tick=0.0001 upper=1 lower=0.0001 max=100 open_volume=2 last=0.05 bid=0.0499 ask=0.0501 depth=1 level=10
security 600000 type=A0 lot=100
security 510050 type=E0 lot=100
contract OPC margin_unit=3000 style=american listing=1
contract OPC2 margin_unit=2000
account s1 kind=stock password=111111 name=证券客户 phone=021-1 mobile=138 cert=3101 branch=0101 cash=100000
shareholder s1 SH A000000001 primary=1
shareholder s1 SZ 0000000001 primary=0
holding s1 600000 1000 price=9
account o1 kind=option password=222222 name=期权客户 branch=0102 cash=100000 quota=50000
shareholder o1 SH A000000002
holding o1 510050 30000 price=2.9
)";
  // Extra option contracts are appended after the fixed ones: i=0 adds "Z00000" and i=42 adds
  // "Z00042".
  for (int i = 0; i < extra_contracts; ++i) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "instrument Z%05d exchange=SH class=option option=put strike=3 underlying=510050 "
                  "multiplier=10000 tick=0.0001 last=0.01\n",
                  i);
    s += line;
  }
  return s;
}

inline std::vector<YZDFITC_RequestRecord> DfitcRequests() {
  std::vector<YZDFITC_RequestRecord> out;
  const int n = YZDFITC_TestRequestCount();
  for (int i = 0; i < n; ++i) {
    YZDFITC_RequestRecord r;
    // A nonzero lookup result skips that index, so the list can be shorter than the count.
    if (YZDFITC_TestRequestAt(i, &r) == 0) out.push_back(r);
  }
  return out;
}

// SetUp starts the broker. Tests call Connect, then StockLogin or OptionLogin, then Ask. TearDown
// also resets the test controls so one test's settings cannot leak into the next.
class DfitcDesk : public ::testing::Test {
 protected:
  void SetUp() override { StartBroker(DfitcScenario()); }
  void TearDown() override {
    ReleaseApi();
    // These controls are process-wide, so they are set back to fixed values after every test,
    // whatever the test changed.
    YZDFITC_TestSetPageSize(50);
    YZDFITC_TestStallPosition(0);
    YZDFITC_TestSetThreadMode(YZDFITC_THREADS_ONE);
    YZDFITC_TestErrorFor(0, 0, 0);
    broker_.reset();
    if (!folder_.empty()) yz::plat::remove_tree(folder_);
  }

  void StartBroker(const std::string& scenario) {
    // Destroys any earlier broker first.
    broker_.reset();
    yz::sim::broker::BrokerOptions o;
    o.scenario = scenario;
    broker_ = std::make_unique<yz::sim::broker::Broker>(o);
    std::string error;
    // Fatal only within StartBroker; fronts_ and the timing are left unset when the start fails.
    ASSERT_TRUE(broker_->start(&error)) << error;
    fronts_ = broker_->front_addresses();
    YZDFITC_TestSetFrontTiming(50, 100, Scaled(1500));
  }

  std::string Folder() {
    if (folder_.empty()) folder_ = yz::plat::create_temp_dir("yzdfitc");
    // No trailing slash here; MakeApi appends the subpaths itself.
    return folder_;
  }

  DFITCSECTraderApi* MakeApi() {
    // Log and flow paths both sit under the temp folder, so TearDown removes them with it.
    const std::string log = Folder() + "/acct/log", flow = Folder() + "/acct/flow";
    api_ = DFITCSECTraderApi::CreateDFITCSECTraderApi(log.c_str(), flow.c_str());
    EXPECT_NE(api_, nullptr);
    return api_;
  }
  void ReleaseApi() {
    if (api_) api_->Release();
    api_ = nullptr;
  }

  bool Connect(const std::string& fronts) {
    // An existing interface is reused, so Connect may be called again on the same one.
    if (!api_ && !MakeApi()) return false;
    const std::size_t before = spi_.of(1).size();
    // The receiver is handed over in Init. A nonzero result returns false at once, without
    // waiting.
    if (api_->Init(fronts.c_str(), &spi_) != 0) return false;
    // Counting before Init makes the wait target a fresh connection, not an earlier one.
    return spi_.nth(1, before).has_value();
  }
  bool Connect() { return Connect(fronts_[0]); }

  int NextId() { return ++next_id_; }

  // A login of the account kind (5 stock, 32 option); its callback.
  DfitcEvent Login(int kind, const std::string& account, const std::string& password) {
    DFITCSecLoginReq r{};
    r.RequestID = NextId();
    Put(r.AccountID, account);
    Put(r.Password, password);
    // Kind 5 sends a stock login; any other kind sends an option login.
    EXPECT_EQ(kind == 5 ? api_->ReqStockLogin(&r) : api_->ReqOptLogin(&r), 0);
    std::vector<DfitcEvent> a = spi_.answers(kind, r.RequestID);
    // An empty wait yields a default event with has_info false, which the two login helpers below
    // treat as success.
    return a.empty() ? DfitcEvent{} : a.back();
  }
  // On failure, ASSERT_FALSE returns only from this helper; callers must check HasFatalFailure.
  void StockLogin() { ASSERT_FALSE(Login(5, "s1", "111111").has_info); }
  void OptionLogin() { ASSERT_FALSE(Login(32, "o1", "222222").has_info); }

  // Sends a request through its operation and waits for its callbacks.
  template <typename T, typename F>
  std::vector<DfitcEvent> Ask(int kind, T& req, F op) {
    // Overwrites any RequestID the caller set, so the caller can read the fresh id back from req.
    req.RequestID = NextId();
    // op is a pointer to a member function of the interface, called with the request's address.
    EXPECT_EQ((api_->*op)(&req), 0);
    return spi_.answers(kind, req.RequestID);
  }

  std::unique_ptr<yz::sim::broker::Broker> broker_;
  std::vector<std::string> fronts_;
  DfitcRecorder spi_;
  DFITCSECTraderApi* api_ = nullptr;
  std::string folder_;
  int next_id_ = 0;
};

}  // namespace yz::test
