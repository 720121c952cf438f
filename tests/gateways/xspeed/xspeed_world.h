// The world of the XSpeed plug-in tests: the simulated broker in this
// process with the securities scenario, the DFITC stand-in below the
// connection, and the module object as the exports reach it, reporting to
// the shared recording host (HostLog).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../gateway_host.h"
#include "cipher_field.h"
#include "dfitc/test_control.h"
#include "dfitc_desk.h"
#include "gbk_iconv.h"
#include "gw_pack.h"
#include "gw_reply.h"
#include "yz/platform/thread.h"
#include "yz/xspeed/app.h"
#include "yz/xspeed/stock.h"
#include "yz_test.h"

namespace yz::test {

// Whether a report is a push: its first package's start line says so.
inline bool IsPush(const Report& r) {
  if (r.bytes.empty()) return false;
  yz::pack::PackageInfo info{};
  const int len = static_cast<int>(r.bytes.size());
  if (yz::pack::gw::GetPackageInfo(r.bytes.data(), len, &info) != 1 || info.ErrCode < 0) return false;
  yz::pack::gw::CPackage piece;
  yz::pack::gw::UnPackage(r.bytes.data(), info.Total, &info, &piece);
  return piece.GetHeadInt("PushDataFlag") == 1;
}

// The vendor starts (slot 1) and slot-2 calls the stand-in recorded.
inline std::vector<YZDFITC_RequestRecord> XsSlotCalls(int slot) {
  std::vector<YZDFITC_RequestRecord> out;
  for (const YZDFITC_RequestRecord& r : DfitcRequests()) {
    if (r.slot == slot) out.push_back(r);
  }
  return out;
}

class XSpeedWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    yz::sim::broker::BrokerOptions o;
    o.scenario = DfitcScenario();
    broker_ = std::make_unique<yz::sim::broker::Broker>(o);
    std::string error;
    ASSERT_TRUE(broker_->start(&error)) << error;
    fronts_ = broker_->front_addresses();
    YZDFITC_TestSetFrontTiming(50, 100, Scaled(1500));
    YZDFITC_TestClearRequests();
    HostLog::Get().SetHook(nullptr);
    HostLog::Get().Clear();
    folder_ = yz::plat::create_temp_dir("yzxspeed");
    ASSERT_EQ(App().Initialize(folder_.c_str()), 1);
    ASSERT_EQ(App().SetCallBack(&HostLog::Callback), 0);
  }
  void TearDown() override {
    App().ReleaseAll();
    EXPECT_TRUE(WaitUntil([] { return App().ReapParked() == 0; }));
    HostLog::Get().SetHook(nullptr);
    HostLog::Get().Clear();
    YZDFITC_TestFailNextCreates(0);
    YZDFITC_TestFailNextStarts(0, 0);
    broker_.reset();
    if (!folder_.empty()) yz::plat::remove_tree(folder_);
  }

  static CYZTradeXSpeedStockApp& App() { return CYZTradeXSpeedStockApp::Instance(); }

  // Host and port of front i of the broker.
  std::pair<std::string, std::string> Front(std::size_t i = 0) const {
    const std::string& a = fronts_.at(i);
    const std::size_t colon = a.rfind(':');
    return {a.substr(6, colon - 6), a.substr(colon + 1)};
  }
  Fields Server(const std::string& name, std::size_t i = 0) const {
    const auto [host, port] = Front(i);
    return {{"ServerName", name}, {"ServerIP", host}, {"ServerPort", port}, {"CTPConnType", "0"}};
  }

  // A connection with the account and the broker's first front.
  int NewConnection(const std::string& account = "s1", const std::string& accAtt = "0") {
    const int h = App().Create();
    EXPECT_GT(h, 0);
    const std::string a = MakePack({{{"Account", account}, {"AccAtt", accAtt}}});
    EXPECT_EQ(App().SetData(h, 4, a.data(), static_cast<int>(a.size())), 1);
    const std::string s = MakePack({Server("f1")});
    EXPECT_EQ(App().SetData(h, 1, s.data(), static_cast<int>(s.size())), 1);
    return h;
  }
  DFITCSEC::CYZXSpeedStock& Conn(int h) { return *App().FindInstance(h); }
  // A connection whose front has come up.
  int Connected(const std::string& account = "s1", const std::string& accAtt = "0") {
    const int h = NewConnection(account, accAtt);
    EXPECT_EQ(App().Connect(h), 1);
    EXPECT_TRUE(HostLog::Get().WaitFor(h, 1));
    return h;
  }

  static int SendTo(int h, int funcNo, const std::vector<Fields>& records, int reqNum = 0) {
    const std::string p = MakePack(records, reqNum);
    return App().Send(h, 0, funcNo, p.data(), static_cast<int>(p.size()));
  }
  // The kind-5 reports with a reply; the pushes of the returns are left out.
  static std::vector<Report> Replies(int h) {
    std::vector<Report> out;
    for (const Report& r : HostLog::Get().Of(h, 5)) {
      if (!r.bytes.empty() && !IsPush(r)) out.push_back(r);
    }
    return out;
  }
  static bool WaitReplies(int h, std::size_t n) {
    return WaitUntil([&] { return Replies(h).size() >= n; });
  }
  // Test sources are compiled to GBK too: the texts come as UTF-8 literals.
  static std::string Gbk(const char8_t* text) {
    const std::string utf8 = reinterpret_cast<const char*>(text);
    return GbkByIconv({utf8})[utf8];
  }
  // The same, with the compiler's own GBK of the text where there is no
  // iconv (under wine).
  static std::string Gbk(const char8_t* text, const char* compiled) {
    const std::string made = Gbk(text);
    return made.empty() ? std::string(compiled) : made;
  }
  // The requests of a kind the stand-in was given.
  static std::vector<YZDFITC_RequestRecord> OfKind(int kind) {
    std::vector<YZDFITC_RequestRecord> out;
    for (const YZDFITC_RequestRecord& r : DfitcRequests()) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }

  // The account's password as the host enciphers it: made by coreutils
  // base64, or where there is none (under wine) the text it made once.
  static std::string Password() {
    const std::string made = CipherField("111111");
    return made.empty() ? std::string("MTExMTExAAAAAAAAAAAAAA==") : made;
  }

  std::unique_ptr<yz::sim::broker::Broker> broker_;
  std::vector<std::string> fronts_;
  std::string folder_;
};

}  // namespace yz::test
