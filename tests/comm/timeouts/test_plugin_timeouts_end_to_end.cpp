// A query that the front swallows, for each real plug-in: the CTP, Kingstar
// and XSpeed plug-ins (copies in a temporary folder, with their stand-ins
// beside them) reach the simulated broker hosted here on loopback, log in,
// and send one query that the broker holds back without answering or
// closing.  The hub, linked here in its static form, reports it through
// OnReqTimeout once its clock is a second past the 150 s limit of the
// plug-in sessions' 15000 ms time-out.  Only the clock is faked (the tick,
// which the broker's and the stand-ins' heartbeats run on, is real), so the
// session stays up while the ages jump.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <YZTradeCOM.h>
#include <yz/comm/plugin_scan.h>
#include <yz/platform/bytes.h>
#include <yz/platform/dynlib.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/temp_dir.h>
#include <yz/platform/time.h>

#include "hub_events.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

namespace {

namespace sb = yz::sim::broker;
using yz::sim::PluginFields;
using yz::sim::PluginSetup;
using yz::test::WaitUntil;

const char* const kSuffix = yz::plat::kLibrarySuffix;
constexpr int kLogin = 256;

using Event = yz::test::HubEvent;
using Events = yz::test::HubEvents;

using yz::sim::FillPack;

void Text(uint8_t* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

struct Road {
  PluginSetup plugin;
  std::string scenario;
  yz::sim::PluginAccount account;
  PluginFields login;
  int query;  // the function number of the query the broker swallows
  PluginFields queryFields;
  yz::broker::Kind kind;  // the broker's request kind it becomes
};

PluginFields FuturesLogin(const yz::sim::PluginAccount& a) {
  return {{"BROKER", a.broker},       {"Account", a.account},   {"TradePwd", a.password},
          {"ProductInfo", a.product}, {"AuthCode", a.authCode}, {"AppID", a.appId}};
}

Road Ctp() {
  Road r{yz::sim::CtpPlugin(), {}, {}, {}, 12296, {}, yz::broker::Kind::qry_funds};
  r.scenario = yz::sim::ScenarioFor(r.plugin, sb::Core::default_scenario());
  r.login = FuturesLogin(r.account);
  return r;
}

Road Ksft() {
  Road r{yz::sim::KsftPlugin(), {}, {}, {}, 4103, {}, yz::broker::Kind::qry_funds};
  r.scenario = yz::sim::ScenarioFor(r.plugin, sb::Core::default_scenario());
  r.login = FuturesLogin(r.account);
  return r;
}

Road XSpeed() {
  Road r{yz::sim::XSpeedPlugin(), sb::Core::default_securities_scenario(), yz::sim::XSpeedAccount(0), {}, 1282,
         {{"ExchangeNum", "1"}}, yz::broker::Kind::sec_qry_funds};
  r.login = {{"Account", r.account.account}, {"TradePwd", r.account.password}};
  return r;
}

// The hub's clock, faked from the real local time on; the tick stays real.
class FakeClock {
 public:
  FakeClock() : fake_(std::make_shared<yz::plat::FakeTime>(0, yz::plat::real_local_time())) {
    previous_ = yz::plat::install_clock_source(fake_);
  }
  ~FakeClock() { yz::plat::install_clock_source(previous_); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void Advance(uint64_t ms) { fake_->advance(ms); }

 private:
  std::shared_ptr<yz::plat::FakeTime> fake_;
  std::shared_ptr<yz::plat::ClockSource> previous_;
};

class TimeoutEndToEnd : public ::testing::TestWithParam<Road (*)()> {
 protected:
  void TearDown() override {
    if (h_ > 0) {
      COM_DisConnect(h_);
      COM_Delete(h_);
    }
    if (started_) COM_Cleanup();
    broker_.reset();
    if (!root_.empty()) yz::plat::remove_tree(root_);
  }

  // The plug-in and its libraries copied into plugin/ of a fresh folder.
  bool Folders(const PluginSetup& plugin, std::string* error) {
    std::error_code ec;
    root_ = yz::plat::create_temp_dir("yztimeouts", &ec);
    if (root_.empty()) {
      *error = "no temporary folder: " + ec.message();
      return false;
    }
    plugin_ = yz::plat::join(root_, "plugin");
    data_ = yz::plat::join(root_, "data");
    if (!yz::plat::create_dir(plugin_, &ec) || !yz::plat::create_dir(data_, &ec)) {
      *error = "no session folders: " + ec.message();
      return false;
    }
    const std::string bin = yz::plat::module_dir();
    std::vector<std::string> names{plugin.name};
    names.insert(names.end(), plugin.libraries.begin(), plugin.libraries.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string file = names[i] + kSuffix;
      const std::string from = yz::plat::join(bin, file);
      if (!yz::plat::exists(from)) {
        if (i == 0) {
          *error = from + " is not built";
          return false;
        }
        continue;  // linked into the plug-in in this build
      }
      if (!yz::plat::copy_file(from, yz::plat::join(plugin_, file), true, &ec)) {
        *error = "cannot copy " + from + ": " + ec.message();
        return false;
      }
    }
    return true;
  }

  // The trade manager's callback object outlives the session, which
  // TearDown deletes: the scanning thread may call it until then.
  Events events_;
  int h_ = 0;
  bool started_ = false;
  std::string root_, plugin_, data_;
  std::unique_ptr<sb::Broker> broker_;
};

TEST_P(TimeoutEndToEnd, ASwallowedQueryTimesOutAtTheLimit) {
  const Road road = GetParam()();
  std::string error;
  ASSERT_TRUE(Folders(road.plugin, &error)) << error;
  sb::BrokerOptions options;
  options.scenario = road.scenario;
  broker_ = std::make_unique<sb::Broker>(options);
  ASSERT_TRUE(broker_->start(&error)) << error;
  yz::sim::PluginFront front;
  ASSERT_TRUE(yz::sim::ParseFront(broker_->front_addresses().at(0), &front));

  FakeClock clock;
  ASSERT_EQ(COM_Startup(), 1);
  started_ = true;
  Events& events = events_;
  h_ = COM_Create();
  ASSERT_GT(h_, 0);
  ASSERT_EQ(COM_SetCallBack(h_, &events), 0);
  const int accAtt = road.account.accAtt >= 0 ? road.account.accAtt : road.plugin.accAtt;
  _tagConnectInfo info;
  info.Clear();
  Text(info.bytes + _tagConnectInfo::kAccountOffset, _tagConnectInfo::kAccountSize, road.account.account);
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 2u);
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kAccAttOffset, static_cast<uint32_t>(accAtt));
  Text(info.bytes + _tagConnectInfo::kPluginFolderOffset, _tagConnectInfo::kPluginFolderSize, plugin_);
  Text(info.bytes + _tagConnectInfo::kPluginFileOffset, _tagConnectInfo::kPluginFileSize, road.plugin.File());
  ASSERT_EQ(COM_SetConnectInfo(h_, &info, data_.c_str()), road.plugin.connectOk);
  _tagServerItem server = yz::sim::ServerItem(front);
  ASSERT_EQ(COM_SetServerInfo(h_, &server, 1), road.plugin.connectOk);
  ASSERT_EQ(COM_Connect(h_), 1);

  CYZPack pack;
  FillPack(pack, road.login);
  const int login = COM_Send(h_, 1, 0, 0, kLogin, &pack);
  ASSERT_GT(login, 0);
  ASSERT_TRUE(events.Wait('L', login));

  // The broker holds the query's answer back for good and keeps the
  // session alive.
  sb::Fault swallow;
  swallow.type = sb::FaultType::delay;
  swallow.kind = road.kind;
  swallow.count = 1;
  swallow.delay_ms = 0xFFFFFFFFu;
  broker_->add_fault(swallow);
  broker_->clear_requests();
  FillPack(pack, road.queryFields);
  const int req = COM_Send(h_, 1, 0, 0, road.query, &pack);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(WaitUntil([&] {
    for (const sb::RequestRecord& r : broker_->requests())
      if (r.kind == road.kind) return true;
    return false;
  })) << "the query did not reach the broker";

  // At the limit nothing yet (two passes of the scan have seen it); a
  // second past it, the report.
  clock.Advance(150'000);
  ASSERT_TRUE(yz::test::TwoPasses());
  EXPECT_FALSE(events.Has('T', req));
  clock.Advance(1'000);
  ASSERT_TRUE(events.Wait('T', req, true));
  EXPECT_FALSE(events.Has('L', req));
  for (const Event& e : events.All()) EXPECT_NE(e.what, 'D');
  for (const Event& e : events.All()) {
    if (e.what == 'T') {
      EXPECT_EQ(e.func, road.query);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, TimeoutEndToEnd, ::testing::Values(&Ctp, &Ksft, &XSpeed),
                         [](const ::testing::TestParamInfo<Road (*)()>& p) {
                           return std::string(p.index == 0 ? "Ctp" : p.index == 1 ? "Ksft" : "XSpeed");
                         });

}  // namespace
