// The Kingstar plug-in's test world: the stand-in and the simulated broker
// on 127.0.0.1, port 0 (KsftDesk), the export bodies with the recording host
// callback (HostLog), and connections made through them.
#pragma once

#include <yz/gateway/plugin_api.h>

#include <string>
#include <vector>

#include "../gateway_host.h"
#include "kingstar/test_control.h"
#include "ksft_desk.h"
#include "yz/ksft/app.h"
#include "yz/ksft/ksft.h"

namespace yz::test {

using KsftExports = yz::gateway::PluginExports<Ksft::CYZTradeKsftApp, Ksft::CYZTradeKsftTraits>;

// The recorded vendor calls at one trader slot, in call order.
inline std::vector<KSFT_CallRecord> CallsAt(int slot) {
  std::vector<KSFT_CallRecord> out;
  for (const KSFT_CallRecord& r : KsftCalls()) {
    if (r.slot == slot) out.push_back(r);
  }
  return out;
}

class KsftWorld : public KsftDesk {
 protected:
  void SetUp() override {
    KsftDesk::SetUp();
    HostLog::Get().SetHook(nullptr);
    HostLog::Get().Clear();
    KSFT_TestClearCalls();
    Folder();
    ASSERT_EQ(KsftExports::Initialize(folder_.c_str()), 1);
    ASSERT_EQ(KsftExports::SetCallBack(&HostLog::Callback), 0);
  }
  void TearDown() override {
    HostLog::Get().SetHook(nullptr);
    EXPECT_EQ(KsftExports::Release(), 0);
    EXPECT_EQ(Ksft::CYZTradeKsftApp::Instance().ReapParked(), 0u);
    KsftDesk::TearDown();
  }

  // Two servers, the broker's fronts in their order.
  std::string ServersPack() {
    std::vector<Fields> rows;
    for (std::size_t i = 0; i < fronts_.size(); ++i) {
      rows.push_back({{"ServerName", "front" + std::to_string(i + 1)},
                      {"ServerIP", "127.0.0.1"},
                      {"ServerPort", std::to_string(broker_->port(i))},
                      {"CTPConnType", "0"}});
    }
    return MakePack(rows);
  }
  static std::string AccountPack(const std::string& accAtt = "3") {
    return MakePack({{{"BROKER", "9999"}, {"Account", "00001"}, {"AccountType", "1"}, {"AccAtt", accAtt},
                      {"TradePwd", "MTIzNDU2"}}});
  }

  // A connection with servers and account set.
  int NewConnection(const std::string& accAtt = "3") {
    const int h = KsftExports::Create();
    EXPECT_GT(h, 0);
    const std::string servers = ServersPack();
    const std::string account = AccountPack(accAtt);
    EXPECT_EQ(KsftExports::SetData(h, SetDataAccount, account.data(), static_cast<int>(account.size())), -1);
    EXPECT_EQ(KsftExports::SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size())), -1);
    return h;
  }
  std::size_t Reports(int h, int kind) { return HostLog::Get().Of(h, kind).size(); }
  bool WaitReports(int h, int kind, std::size_t n) { return HostLog::Get().WaitFor(h, kind, n); }
  // Connected, kind 1 reported.
  int Linked(const std::string& accAtt = "3") {
    const int h = NewConnection(accAtt);
    EXPECT_EQ(KsftExports::Connect(h), 1);
    EXPECT_TRUE(WaitReports(h, CallbackConnected, 1));
    return h;
  }
  Ksft::CYZTradeKsftApp::Ref Conn(int h) { return Ksft::CYZTradeKsftApp::Instance().FindInstance(h); }

  int Send(int h, int func, const std::string& pack) {
    return KsftExports::Send(h, 0, func, pack.data(), static_cast<int>(pack.size()));
  }
  std::vector<Report> Replies(int h, int func) {
    std::vector<Report> out;
    for (const Report& r : HostLog::Get().All()) {
      if (r.handle == h && r.kind == CallbackData && r.func == func) out.push_back(r);
    }
    return out;
  }
  bool WaitReplies(int h, int func, std::size_t n, int base_ms = kWaitMs) {
    return WaitUntil([&] { return Replies(h, func).size() >= n; }, base_ms);
  }
  // Sends the pack again until an answer is an error (a front's refusal
  // reaches the plug-in with the front's next frame): that answer, and in
  // took how long its request waited for it.
  Report SendUntilRefused(int h, int func, const std::string& pack, long long& took) {
    Report r;
    EXPECT_TRUE(WaitUntil([&] {
      const std::size_t before = Replies(h, func).size();
      const auto start = Clock::now();
      EXPECT_EQ(Send(h, func, pack), 1);
      if (!WaitReplies(h, func, before + 1)) return false;
      took = MsSince(start);
      r = Replies(h, func).back();
      return r.err != 0;
    }));
    return r;
  }
  Report Login(int h, int reqNum = 7) {
    EXPECT_EQ(Send(h, 256, MakePack({{{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", "MTIzNDU2"}}}, reqNum)),
              1);
    EXPECT_TRUE(WaitReplies(h, 256, 1));
    std::vector<Report> r = Replies(h, 256);
    return r.empty() ? Report{} : r.back();
  }
};

}  // namespace yz::test
