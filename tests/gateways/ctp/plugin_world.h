// A world for the gateway's answer tests: the simulated broker on port 0, a
// plug-in session through the module object (the export bodies) logged in
// through the whole chain, and the recording host callback of
// gateway_host.h, which decodes every package with the plug-in's pack
// edition.
//
//   class MyTest : public yz::test::PluginWorld {};
//   TEST_F(MyTest, Funds) {
//     ASSERT_TRUE(OpenAndLogin());
//     Report r;
//     ASSERT_TRUE(Request(12296, {}, &r));
//     EXPECT_EQ(r.records.at(0).at("RightsBalance"), "1000000.00");
//   }
//
// Every request carries a host request number of its own, so its reply is
// found by that number; pushes (no request number) by function number.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ctp/test_control.h"
#include "ctp_desk.h"
#include "../gateway_host.h"
#include "yz/ctp/app.h"
#include "yz/ctp/gateway.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"

namespace yz::test {

// Fields that go into a request pack enciphered (the field cipher without a
// pack key), as the host sends passwords.
inline bool IsSecretField(const std::string& name) {
  static const std::set<std::string> kSecrets = {"TradePwd", "OldPwd", "NewPwd", "BankPwd", "FundPwd"};
  return kSecrets.count(name) != 0;
}

// One record per entry, passwords enciphered; reqNum goes into the header.
inline std::string MakeRequestPack(const std::vector<Fields>& records, int reqNum) {
  yz::ctp::SendPack pack;
  for (const Fields& r : records) {
    pack.NewRecord();
    for (const auto& [name, value] : r) {
      if (IsSecretField(name)) {
        pack.SetFieldEncrypt(name.c_str(), value.c_str());
      } else {
        pack.SetFieldValue(name.c_str(), value.c_str());
      }
    }
    pack.AddRecord();
  }
  pack.SetReqNum(static_cast<unsigned short>(reqNum));
  int length = 0;
  const char* bytes = pack.GetPackages(length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

// The test scenario with a second investor "00002" under the same user,
// whose investor query lists both; `confirm` dates the first investor's
// settlement confirmation (empty: none).
inline std::string TwoInvestorScenario(const std::string& confirm = "") {
  std::string s = CtpScenario();
  const std::string user = "auth_required=1 name=模拟用户";
  s.replace(s.find(user), user.size(), user + " list_investors=1");
  if (!confirm.empty()) {
    const std::string first = "investor 00001 broker=9999";
    s.replace(s.find(first), first.size(), first + " confirm=" + confirm);
  }
  s += "investor 00002 broker=9999 user=00001 name=第二客户 password=123456 identity=110101199001015678 "
       "code=SHFE:01000002 balance=2000000\n";
  return s;
}

class PluginWorld : public ::testing::Test {
 protected:
  static CYZThostFtdcApp& App() { return CYZThostFtdcApp::Instance(); }

  void SetUp() override {
    StartCtpBroker(CtpScenario(), &broker_);
    ASSERT_FALSE(HasFatalFailure());
    folder_ = yz::plat::create_temp_dir("yzctpworld");
    HostLog::Get().Clear();
    HostLog::Get().SetHook(nullptr);
    ASSERT_EQ(App().Initialize(folder_.c_str()), 1);
    ASSERT_EQ(App().SetCallBack(&HostLog::Callback), 1);
    YZCTP_TestClearRequests();
    YZCTP_TestSetSystemInfoResult(0);
  }
  void TearDown() override {
    HostLog::Get().SetHook(nullptr);
    App().Release();
    broker_.reset();
    YZCTP_TestSetSystemInfoResult(0);
    if (!folder_.empty()) yz::plat::remove_tree(folder_);
  }

  // Replaces the broker's world (before Open; open sessions are ended).
  void UseScenario(const std::string& text) {
    std::string error;
    ASSERT_TRUE(broker_->load_scenario(text, &error)) << error;
  }

  // The first tcp front of the broker as a server pack.
  std::string ServerPack() const {
    const std::string a = broker_->front_addresses().at(0);
    const auto c = a.rfind(':');
    const std::string host = a.substr(a.find("://") + 3, c - a.find("://") - 3);
    return MakePack({{{"ServerName", "front"}, {"ServerIP", host}, {"ServerPort", a.substr(c + 1)},
                      {"CTPConnType", "0"}}});
  }

  // Creates a connection, sets the account and server packs, connects and
  // waits for CallbackConnected.  The handle, or 0.
  int Open(const std::string& account = "00001", const std::string& accAtt = "3") {
    const int h = App().Create();
    if (h <= 0) return 0;
    const std::string acct = MakePack({{{"Account", account}, {"AccAtt", accAtt}, {"BROKER", "9999"}}});
    App().SetData(h, SetDataAccount, acct.data(), static_cast<int>(acct.size()));
    const std::string servers = ServerPack();
    App().SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size()));
    const std::size_t before = ConnectedCount(h);
    if (App().Connect(h) != 1) return 0;
    if (!WaitUntil([&] { return ConnectedCount(h) > before; })) return 0;
    handle_ = h;
    return h;
  }

  std::size_t ConnectedCount(int h) { return HostLog::Get().Of(h, CallbackConnected).size(); }

  // The credentials of the scenario's user.
  static Fields LoginFields() {
    return {{"BROKER", "9999"},  {"Account", "00001"},     {"TradePwd", "123456"},
            {"AppID", "yz_app"}, {"AuthCode", "0000000000000000"}, {"ProductInfo", "YZTEST"}};
  }

  // Sends one request record; the plug-in request number (or COM_Send's
  // negative result).  *hostReq receives the host request number used.
  int Send(int func, const Fields& fields, int account = 1, int* hostReq = nullptr) {
    return SendRecords(func, {fields}, account, hostReq);
  }
  int SendRecords(int func, const std::vector<Fields>& records, int account = 1, int* hostReq = nullptr) {
    const int req = NextHostReq();
    if (hostReq != nullptr) *hostReq = req;
    const std::string p = MakeRequestPack(records, req);
    return App().Send(handle_, account, func, p.data(), static_cast<int>(p.size()));
  }

  // The first kind-5 report of the host request number.
  bool WaitReplyOf(int hostReq, Report* out, int ms = kWaitMs) {
    return WaitUntil(
        [&] {
          for (const Report& r : HostLog::Get().All()) {
            if (r.kind == CallbackData && r.handle == handle_ && r.req == hostReq) {
              *out = r;
              return true;
            }
          }
          return false;
        },
        ms);
  }
  // Kind-5 reports of a host request number seen so far.
  std::size_t RepliesOf(int hostReq) {
    std::size_t n = 0;
    for (const Report& r : HostLog::Get().All()) {
      n += (r.kind == CallbackData && r.handle == handle_ && r.req == hostReq) ? 1 : 0;
    }
    return n;
  }

  // Sends a request and waits for its reply.
  bool Request(int func, const Fields& fields, Report* out, int account = 1) {
    int req = 0;
    if (Send(func, fields, account, &req) < 0) return false;
    return WaitReplyOf(req, out);
  }

  // Pushes (kind 5 without request number) of a function number.
  std::vector<Report> Pushes(int func) {
    std::vector<Report> out;
    for (const Report& r : HostLog::Get().All()) {
      if (r.kind == CallbackData && r.handle == handle_ && r.req == 0 && r.func == func) out.push_back(r);
    }
    return out;
  }
  bool WaitPushes(int func, std::size_t n, int ms = kWaitMs) {
    return WaitUntil([&] { return Pushes(func).size() >= n; }, ms);
  }

  // Runs the login chain and waits for its reply.
  bool Login(Report* out, const Fields& fields = LoginFields()) { return Request(FuncLogin, fields, out); }

  // Open, then a login that must succeed.
  bool OpenAndLogin(const std::string& account = "00001", const std::string& accAtt = "3") {
    if (Open(account, accAtt) == 0) return false;
    Report r;
    if (!Login(&r)) return false;
    EXPECT_EQ(r.err, 0) << r.msg;
    return r.err == 0;
  }

  CYZCTP* Gateway() { return App().FindInstance(handle_).get(); }

  // The stand-in's records of an operation ("ReqQryOrder" ...), oldest first.
  static std::vector<YZCTP_RequestRecord> RequestsOf(const std::string& op) {
    std::vector<YZCTP_RequestRecord> out;
    for (const YZCTP_RequestRecord& r : StandInRequests()) {
      if (op == r.operation) out.push_back(r);
    }
    return out;
  }
  static std::size_t CountOf(const std::string& op) { return RequestsOf(op).size(); }

  // The broker's open sessions of the connection's investor user.
  std::vector<std::int64_t> Sessions() const { return broker_->sessions(); }

  // A request pack holding one record of fields, as the dispatcher makes
  // one per request (caller owns it).
  static yz::ctp::RecvPack* RequestPack(const Fields& fields) {
    const std::string bytes = MakeRequestPack({fields}, 0);
    yz::ctp::RecvPack* pack = CYZCTP::NewRecvPack();
    yz::pack::PackageInfo info{};
    if (yz::pack::gw::GetPackageInfo(bytes.data(), static_cast<int>(bytes.size()), &info) == 1) {
      yz::pack::gw::UnPackage(bytes.data(), info.Total, &info, pack);
    }
    pack->MoveFirst();
    return pack;
  }
  // A request the gateway waits on, made white-box (for answers the broker
  // cannot be made to give); its plug-in number, from 50000 up.
  int AddPending(int func, const Fields& request, int hostReq, int investorIndex = 0) {
    CYZCTP* c = Gateway();
    MLocalSection hold(c->Lock());
    const int number = ++white_box_number_;
    PendingRequest* r = c->AddPendingRequest(number);
    r->FuncNo = func;
    r->ReqNum = static_cast<std::uint16_t>(hostReq);
    // The host request stands for the COM_Send (a batch's key).
    r->SendNo = static_cast<std::uint64_t>(hostReq);
    r->InvestorIndex = investorIndex;
    r->RequestPack.reset(RequestPack(request));
    return number;
  }

  static constexpr int FuncLogin = 256;

  std::unique_ptr<yz::sim::broker::Broker> broker_;
  std::string folder_;
  int handle_ = 0;

 private:
  int NextHostReq() {
    host_req_ = host_req_ >= 60000 ? 100 : host_req_ + 1;
    return host_req_;
  }
  int host_req_ = 100;
  int white_box_number_ = 50000;
};

}  // namespace yz::test
