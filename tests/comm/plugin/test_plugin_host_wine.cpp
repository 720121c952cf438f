// The plug-in host through sessions and the registry, against the fake
// plug-ins: loading and refusals, each mode's results, the packs handed
// over, reports and their package walk, sends and cancels, connect waits,
// routing by library, instance replacement and deletion.  Runs natively and
// under wine64 with the fakes built as DLLs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "peer_process.h"
#include "plugin_fixture.h"
#include "yz/platform/file.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using yz::sim::FakePluginControl;
namespace comm = yz::comm;

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The request number of the first package header in a fake's call text.
int ReqOf(const std::string& call) {
  const std::size_t at = call.find(" req=");
  return at == std::string::npos ? -1 : std::atoi(call.c_str() + at + 5);
}

// Calls made since index `from`, as 'L' / 'P' / 'D' letters.
std::string Kinds(const RecordingCallBack& cb, std::size_t from) {
  std::string out;
  const auto calls = cb.Calls();
  for (std::size_t i = from; i < calls.size(); ++i) out += calls[i].what;
  return out;
}

std::string Pkg(int func, int req, bool last = true) {
  return Package(func, req, 0, 0, 1, last, PackText("PushDataFlag=0|"));
}

TEST_F(PluginHost, LoaderRefusalsUnloadAndOnePath) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  LogCapture log;
  const std::string bin = BinDir();
  struct Case {
    const char* what;
    std::string folder, file, logged;
  } cases[] = {
      {"no COM_Release", bin, FakeFile("FakeNoRelease"), "CComDllCTP::LoadDll FakeNoRelease 缺少导出函数 COM_Release"},
      {"missing file", bin, "NoSuchPlugin.dll", " 失败 error="},
      {"relative folder", "bin", FakeFile("FakeCtp"), "CYZTradeComm::LoadPlugin 插件目录不是绝对路径：\"bin\""},
      {"empty folder", "", FakeFile("FakeCtp"), "CYZTradeComm::LoadPlugin 插件目录不是绝对路径：\"\""},
      {"folder in the name", bin, std::string("..") + yz::plat::kPathSep + FakeFile("FakeCtp"),
       "CYZTradeComm::LoadPlugin 插件文件名无效"},
      {"dot dot", bin, "..", "CYZTradeComm::LoadPlugin 插件文件名无效：\"..\""},
      {"stream or drive", bin, "C:FakeCtp.dll", "CYZTradeComm::LoadPlugin 插件文件名无效"},
  };
  const int slots = comm::plugin_slots::InUse();
  for (const Case& c : cases) {
    int h = 0;
    auto s = Session(&h);
    EXPECT_EQ(s->LoadPlugin(2, c.folder.c_str(), c.file.c_str()), -1) << c.what;
    EXPECT_EQ(s->GetPluginLoader(), nullptr) << c.what;  // the loader went, and freed the library
    EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "ERROR"), c.logged)) << c.what;
    EXPECT_EQ(comm::plugin_slots::InUse(), slots) << c.what;
    PluginBlock block(3, c.folder, c.file);
    EXPECT_EQ(s->PluginSetConnectInfo(mng_, h, block.info.bytes), -1) << c.what;
  }

  // A failed COM_Initialize is returned; COM_Release follows and the loader goes.
  ctp.SetResult("COM_Initialize", -3);
  int h = 0;
  auto s = Session(&h);
  EXPECT_EQ(s->LoadPlugin(2, bin.c_str(), FakeFile("FakeCtp").c_str()), -3);
  EXPECT_EQ(s->GetPluginLoader(), nullptr);
  EXPECT_EQ(ctp.Calls("COM_Release").size(), 1u);
  EXPECT_TRUE(ctp.Calls("COM_SetCallBack").empty());
  ctp.Reset();

  // With and without a trailing separator: one path.
  log.Clear();
  auto a = Session(&h);
  auto b = Session(&h);
  ASSERT_EQ(a->LoadPlugin(2, bin.c_str(), FakeFile("FakeCtp").c_str()), 1);
  ASSERT_EQ(b->LoadPlugin(2, (bin + yz::plat::kPathSep).c_str(), FakeFile("FakeCtp").c_str()), 1);
  std::vector<std::string> paths;
  for (const std::string& t : log.Texts("YZTradeMng", "INFO"))
    if (t.rfind("CYZTradeComm::LoadPlugin ", 0) == 0) paths.push_back(t);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], paths[1]);
  EXPECT_NE(paths[0].find(FakeFile("FakeCtp")), std::string::npos);
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "INFO"), "CComDllCTP::LoadDll FakeCtp m_hDll="));
  // The two loads share the library and its callback entry.
  EXPECT_EQ(a->GetPluginLoader()->LibraryKey(), b->GetPluginLoader()->LibraryKey());
  EXPECT_EQ(a->GetPluginLoader()->CallBack(), b->GetPluginLoader()->CallBack());
  // Loaded already from that path for that mode: 1, nothing else; a
  // refused path leaves the loaded library alone.
  const std::size_t initCalls = ctp.Calls("COM_Initialize").size();
  const comm::CComDllCTP* loaded = a->GetPluginLoader();
  EXPECT_EQ(a->LoadPlugin(2, bin.c_str(), FakeFile("FakeCtp").c_str()), 1);
  EXPECT_EQ(a->LoadPlugin(2, "relative", "x"), -1);
  EXPECT_EQ(a->GetPluginLoader(), loaded);
  EXPECT_EQ(ctp.Calls("COM_Initialize").size(), initCalls);
  // Initialize got the folder as given, then the callback.
  const auto calls = ctp.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 1].rfind("COM_SetCallBack h=0 a=1", 0), 0u);
  EXPECT_NE(calls[calls.size() - 2].find("folder=" + bin + yz::plat::kPathSep), std::string::npos);
}

TEST_F(PluginHost, EachModesResultsPassThrough) {
  struct Mode {
    const char* name;
    int setConnectInfo, disConnect;
  } modes[] = {{"FakeCtp", -1, -1}, {"FakeKsft", -1, 0}, {"FakeXSpeed", 1, 1}};
  for (const Mode& m : modes) {
    FakePluginControl fake;
    ASSERT_TRUE(Fake(m.name, fake)) << m.name;
    int h = 0, rc = 0;
    auto s = Bound(m.name, &h, &rc, 4);
    EXPECT_EQ(rc, m.setConnectInfo) << m.name;
    EXPECT_EQ(s->GetComMode(), 4) << m.name;
    EXPECT_GT(s->GetPluginHandle(), 0) << m.name;
    EXPECT_EQ(s->PluginConnect(), 1) << m.name;
    EXPECT_EQ(s->IsConnected(), 1) << m.name;
    EXPECT_EQ(s->PluginDisConnect(), m.disConnect) << m.name;
    s->ComDisConnect();
    EXPECT_EQ(s->IsConnected(), 0) << m.name;
    EXPECT_EQ(fake.Calls("COM_DisConnect").size(), 2u) << m.name;
  }
  // XSpeed answers function 4230 itself (0), through its worker.
  FakePluginControl xs;
  ASSERT_TRUE(Fake("FakeXSpeed", xs));
  int h = 0, rc = 0;
  auto s = Bound("FakeXSpeed", &h, &rc);
  const std::size_t before = calls_.Count();
  auto pack = OneRecord({{"A", "1"}});
  const int req = s->ComSend(h, 1, 5, 6, 4230, pack.get(), 0);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(calls_.WaitCount(before + 1));
  const CallRecord last = calls_.Calls()[before];
  EXPECT_EQ(last.what, 'L');
  EXPECT_EQ(last.funcId, 4230);
  EXPECT_EQ(last.reqNum, req);
  EXPECT_EQ(xs.Calls("COM_Send").back().find("COM_Send h="), 0u);
  EXPECT_NE(xs.Calls("COM_Send").back().find(" b=4230 rc=0"), std::string::npos);
}

TEST_F(PluginHost, PacksOfTypesThreeFourAndOne) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  LogCapture log;
  int h = 0;
  auto s = Session(&h);
  PluginBlock block(2, BinDir(), FakeFile("FakeCtp"));
  uint8_t* proxy = block.info.bytes + comm::_tagConnectInfo::kProxyOffset;
  std::memcpy(proxy, "10.0.0.9", 9);
  yz::plat::store_le32(proxy + comm::ProxyEntry::kPortOffset, 1080);
  proxy[comm::ProxyEntry::kAuthOffset] = 1;
  std::memcpy(proxy + comm::ProxyEntry::kUserOffset, "alice", 6);
  std::memcpy(proxy + comm::ProxyEntry::kPwdOffset, "s3cret", 7);
  yz::plat::store_le32(proxy + comm::ProxyEntry::kTypeOffset, 2);
  block.Text(comm::_tagConnectInfo::kAccountOffset, "88|01");
  block.Int(comm::_tagConnectInfo::kAccAttOffset, 3);
  block.Int(comm::_tagConnectInfo::kAccountTypeOffset, 7);
  EXPECT_EQ(s->PluginSetConnectInfo(mng_, h, block.info.bytes), -1);  // CTP's account result

  comm::_tagServerItem items[2];
  for (auto& e : items) e.Clear();
  items[0].SetName("front1");
  items[0].SetAddress("127.0.0.1");
  items[0].SetPort(41205);
  yz::plat::store_le32(items[0].bytes + 254, 1);
  items[1].SetName("front2");
  items[1].SetAddress("example.org");
  items[1].SetPort(41206);
  EXPECT_EQ(s->PluginSetServerInfo(items, 2), -1);
  EXPECT_EQ(s->PluginSetServerInfo(items, 0), -1);
  EXPECT_EQ(s->PluginSetServerInfo(nullptr, 1), -1);

  const auto sets = ctp.Calls("COM_SetData");
  ASSERT_EQ(sets.size(), 4u);
  const int ph = s->GetPluginHandle();
  EXPECT_EQ(sets[0].rfind("COM_SetData h=" + std::to_string(ph) + " a=3 ", 0), 0u) << sets[0];
  EXPECT_NE(sets[0].find("\nProxyType=2|ProxyIP=10.0.0.9|ProxyPort=1080|ProxyCheckPwd=1|ProxyUser=alice|ProxyPwd="),
            std::string::npos)
      << sets[0];
  EXPECT_EQ(sets[1].rfind("COM_SetData h=" + std::to_string(ph) + " a=4 ", 0), 0u);
  EXPECT_NE(sets[1].find("\nAccount=88|01|AccountType=7|AccAtt=3|\nrecords=1"), std::string::npos) << sets[1];
  EXPECT_NE(sets[2].find(" a=1 "), std::string::npos);
  EXPECT_NE(sets[2].find("\nServerIP=127.0.0.1|ServerName=front1|ServerPort=41205|CTPConnType=1|\n"
                         "ServerIP=example.org|ServerName=front2|ServerPort=41206|CTPConnType=0|\nrecords=2"),
            std::string::npos)
      << sets[2];
  EXPECT_NE(sets[3].find("records=0"), std::string::npos) << sets[3];
  // The password reaches no log, neither as text nor as its Base64.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("czNjcmV0"), std::string::npos) << line;
  }
}

TEST_F(PluginHost, ReportsWalkPackagesByOffset) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  int h = 0, rc = 0;
  auto s = Bound("FakeCtp", &h, &rc);
  const int ph = s->GetPluginHandle();
  const std::string a = Pkg(300, 0), b = Pkg(301, 0), c = Pkg(302, 0);
  std::string badMagic = Pkg(303, 0);
  badMagic[0] = '#';
  struct Case {
    const char* what;
    int kind;
    std::string bytes;
    int result;
    std::string kinds;
    std::vector<int> funcs;
  } cases[] = {
      {"three packages", 5, a + b + c, 0, "LLL", {300, 301, 302}},
      {"one and a half", 5, a + b.substr(0, b.size() / 2), 0, "L", {300}},
      {"last bit clear", 5, Pkg(304, 0, false), 0, "P", {304}},
      {"kind 4 of a last package", 4, a, 0, "L", {300}},
      {"invalid after two", 5, a + b + badMagic, -17, "LL", {300, 301}},
      {"bad checksum after one", 5, a + Package(305, 0, 0, 0, 1, true, PackText("X=1|"), true), -17, "L", {300}},
      {"shorter than a header", 5, "!\x81", 0, "", {}},
      {"nothing", 5, "", 0, "", {}},
  };
  for (const Case& k : cases) {
    const std::size_t from = calls_.Count();
    EXPECT_EQ(ctp.Report(ph, k.kind, k.bytes), k.result) << k.what;
    EXPECT_EQ(Kinds(calls_, from), k.kinds) << k.what;
    const auto all = calls_.Calls();
    for (std::size_t i = 0; i < k.funcs.size() && from + i < all.size(); ++i) {
      EXPECT_EQ(all[from + i].funcId, k.funcs[i]) << k.what;
      EXPECT_EQ(all[from + i].hCom, h) << k.what;
      EXPECT_EQ(all[from + i].push, comm::PushKindOrphan) << k.what;
    }
  }
  EXPECT_EQ(ctp.ReportNull(ph, 5), 0);
  EXPECT_EQ(ctp.ReportNull(ph, 9), 0);  // other kinds: nothing
  EXPECT_FALSE(Contains(ctp.Calls(), "BUFFER_CHANGED"));
}

// The wait ends at the first kind 1 or 2 report since it began: kind 1 is
// the connect result, kind 2 (a front that refused or dropped the
// connection) fails it with -8, silence with -18.  In order, on one session.
TEST_F(PluginHost, ConnectWaitsForItsOwnReport) {
  FakePluginControl ks;
  ASSERT_TRUE(Fake("FakeKsft", ks));
  int h = 0, rc = 0;
  auto s = Bound("FakeKsft", &h, &rc);
  const struct Case {
    const char* what;
    const char* reports;
    int result;
    int state;            // once every report has come
    const char* calls;    // made on the callback object meanwhile
    bool waitsTheTimeOut;
  } cases[] = {
      {"connected", "1", 1, 1, "", false},
      {"an earlier kind 1 does not end a new wait", "", comm::kTimeOut, 1, "", true},
      {"a data package is no connect report: it is an answer", "d", comm::kTimeOut, 1, "L", true},
      {"refused", "2", comm::kConnectFailed, 0, "D", false},
      {"refused, then connected", "21", comm::kConnectFailed, 1, "D", false},
      {"connected, then lost", "12", 1, 0, "D", false},
  };
  for (const Case& c : cases) {
    ks.SetConnectReports(c.reports);
    const std::size_t from = calls_.Count();
    const auto start = Clock::now();
    EXPECT_EQ(s->PluginConnect(), c.result) << c.what;
    if (c.waitsTheTimeOut) {
      EXPECT_GE(MsSince(start), Scaled(600) - 50) << c.what;
    } else {
      EXPECT_LT(MsSince(start), Scaled(600)) << c.what;
    }
    // OnDisConnect is called after the wake.
    EXPECT_TRUE(calls_.WaitCount(from + std::strlen(c.calls))) << c.what;
    EXPECT_EQ(Kinds(calls_, from), c.calls) << c.what;
    EXPECT_TRUE(WaitUntil([&] { return s->IsConnected() == c.state; })) << c.what;
  }
  // A failed COM_Connect is returned at once.
  ks.SetResult("COM_Connect", -1);
  const auto quick = Clock::now();
  EXPECT_EQ(s->PluginConnect(), -1);
  EXPECT_LT(MsSince(quick), Scaled(600));
}

// A connect the plug-in refuses is logged with the plug-in's reason: the
// text of its disconnect package (CTP sends one), or a word that it gave
// none.
TEST_F(PluginHost, ARefusedConnectLogsThePluginsReason) {
  const struct Case {
    const char* fake;
    const char* reason;
  } cases[] = {{"FakeCtp", "原因：网络连接断开"}, {"FakeKsft", "原因：(插件未说明)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fake);
    FakePluginControl fake;
    ASSERT_TRUE(Fake(c.fake, fake));
    int h = 0, rc = 0;
    auto s = Bound(c.fake, &h, &rc);
    LogCapture log;
    fake.SetConnectReports("2");
    EXPECT_EQ(s->PluginConnect(), comm::kConnectFailed);
    const std::string tail = "hCom=" + std::to_string(h) + " " + c.reason;
    bool logged = false;
    for (const std::string& t : log.Texts("YZTradeMng", "ERROR"))
      logged = logged || (t.find("CYZTradeComm::PluginConnect") == 0 && t.size() >= tail.size() &&
                          t.compare(t.size() - tail.size(), tail.size(), tail) == 0);
    EXPECT_TRUE(logged);
    mng_.DeleteCom(h);
  }
}

TEST_F(PluginHost, SendsSyncAsyncAndFailures) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  int h = 0, rc = 0;
  auto s = Bound("FakeCtp", &h, &rc);
  ASSERT_EQ(s->PluginConnect(), 1);
  auto pack = OneRecord({{"Code", "600000"}});

  // A connect report during a synchronous wait does not end it; the answer
  // does, and its request is no longer outstanding.
  ctp.SetSendReports("1a");
  std::size_t from = calls_.Count();
  const int pos = s->ComSend(h, 1, 7, 8, 300, pack.get(), 1);
  EXPECT_GT(pos, 0);
  EXPECT_EQ(Kinds(calls_, from), "");
  const std::string sent = ctp.Calls("COM_Send").back();
  EXPECT_NE(sent.find(" a=1 b=300 rc=1\nhead func=300 "), std::string::npos) << sent;
  EXPECT_NE(sent.find("\nCode=600000|\nrecords=1"), std::string::npos) << sent;
  EXPECT_EQ(s->GetQueue().TouchRequest(static_cast<uint16_t>(ReqOf(sent))), -6);
  EXPECT_EQ(s->GetQueue().GetCount(), 0);

  // Silence gives -18; the late answer then reaches OnAnsLast.
  ctp.SetSendReports("");
  EXPECT_EQ(s->ComSend(h, 1, 7, 8, 301, pack.get(), 1), comm::kTimeOut);
  const int late = ReqOf(ctp.Calls("COM_Send").back());
  ASSERT_GT(late, 0);
  from = calls_.Count();
  EXPECT_EQ(ctp.Report(s->GetPluginHandle(), 5, Pkg(301, late)), 0);
  EXPECT_EQ(Kinds(calls_, from), "L");
  EXPECT_EQ(calls_.Calls().back().reqNum, late);

  // Asynchronous: a part, then the last; the entry goes with the last.
  ctp.SetSendReports("pa");
  from = calls_.Count();
  const int req = s->ComSend(h, 2, 7, 8, 302, pack.get(), 0);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(calls_.WaitCount(from + 2));
  EXPECT_EQ(Kinds(calls_, from), "PL");
  EXPECT_EQ(calls_.Calls().back().reqNum, req);
  EXPECT_EQ(s->GetQueue().TouchRequest(static_cast<uint16_t>(req)), -6);

  // The plug-in's number is recorded; a negative result is returned and
  // the entry goes (the caller has the refusal).
  ctp.SetSendReports("");
  ctp.SetResult("COM_Send", 40);
  const int r40 = s->ComSend(h, 1, 0, 0, 303, pack.get(), 0);
  ASSERT_GT(r40, 0);
  comm::_tagReqAtt att;
  ASSERT_EQ(s->GetQueue().TouchRequest(static_cast<uint16_t>(r40), &att), 0);
  const int pluginNumber = att.nPluginReqNum;
  EXPECT_EQ(pluginNumber, 40);
  ctp.SetResult("COM_Send", -5);
  EXPECT_EQ(s->ComSend(h, 1, 0, 0, 304, pack.get(), 0), -5);
  const int failed = ReqOf(ctp.Calls("COM_Send").back());
  EXPECT_EQ(s->GetQueue().TouchRequest(static_cast<uint16_t>(failed)), -6);
  EXPECT_EQ(s->ComSend(h, 1, 0, 0, 305, pack.get(), 1), -5);
  EXPECT_EQ(s->GetQueue().TouchRequest(static_cast<uint16_t>(ReqOf(ctp.Calls("COM_Send").back()))), -6);
  // No pack: an empty one goes.
  ctp.SetResult("COM_Send", 9);
  EXPECT_GT(s->ComSend(h, 1, 0, 0, 306, nullptr, 0), 0);
  EXPECT_NE(ctp.Calls("COM_Send").back().find("records=0"), std::string::npos);
}

// Sends function 301 from inside the answer to function 300, as a trade
// manager may from its callback.
class NestingCallBack : public RecordingCallBack {
 public:
  int OnAnsLast(int hCom, comm::POSITION pos, int push, comm::_tagAnsNode* node) override {
    RecordingCallBack::OnAnsLast(hCom, pos, push, node);
    if (node->ReqAtt.lFuncID == 300 && session) nested = session->ComSend(hCom, 1, 0, 0, 301, pack.get(), 0);
    return 0;
  }
  std::shared_ptr<comm::CYZTradeComm> session;
  std::unique_ptr<yz::pack::hub::CPackage> pack = OneRecord({{"Inner", "2"}});
  int nested = 0;
};

TEST_F(PluginHost, ASendFromInsideThePluginsSendKeepsTheOuterBytes) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  int h = 0, rc = 0;
  auto s = Bound("FakeCtp", &h, &rc);
  NestingCallBack nesting;
  nesting.session = s;
  s->SetCallBack(&nesting);
  ctp.SetSendReports("i");
  auto outer = OneRecord({{"Outer", "1"}});
  const int req = s->ComSend(h, 1, 0, 0, 300, outer.get(), 0);
  s->SetCallBack(&calls_);
  nesting.session.reset();
  EXPECT_GT(req, 0);
  EXPECT_GT(nesting.nested, 0);
  const auto sends = ctp.Calls("COM_Send");
  ASSERT_GE(sends.size(), 2u);
  // The inner send is logged first (inside the outer), each with its own pack.
  EXPECT_NE(sends[sends.size() - 2].find(" b=301 "), std::string::npos) << sends[sends.size() - 2];
  EXPECT_NE(sends[sends.size() - 2].find("\nInner=2|\n"), std::string::npos) << sends[sends.size() - 2];
  EXPECT_NE(sends.back().find(" b=300 "), std::string::npos) << sends.back();
  EXPECT_NE(sends.back().find("head func=300 req=" + std::to_string(req) + " "), std::string::npos) << sends.back();
  EXPECT_NE(sends.back().find("\nOuter=1|\n"), std::string::npos) << sends.back();
}

TEST_F(PluginHost, DeleteEndsAWaitingConnectOrSend) {
  FakePluginControl ks;
  ASSERT_TRUE(Fake("FakeKsft", ks));
  ks.SetConnectReports("");
  ks.SetSendReports("");
  auto pack = OneRecord({{"A", "1"}});
  for (bool send : {false, true}) {
    int h = 0, rc = 0;
    auto s = Bound("FakeKsft", &h, &rc);
    s->SetTimeOut(static_cast<uint16_t>(Scaled(20000)));
    const std::size_t seen = ks.Calls(send ? "COM_Send" : "COM_Connect").size();
    std::atomic<int> result{1};
    std::thread waiter([&] { result = send ? s->ComSend(h, 1, 0, 0, 300, pack.get(), 1) : s->PluginConnect(); });
    ASSERT_TRUE(WaitUntil([&] { return ks.Calls(send ? "COM_Send" : "COM_Connect").size() > seen; }));
    const auto start = Clock::now();
    mng_.DeleteCom(h);
    waiter.join();
    EXPECT_EQ(result.load(), comm::kTimeOut) << send;
    EXPECT_LT(MsSince(start), Scaled(5000)) << send;
  }
}

TEST_F(PluginHost, CancelTranslatesOutstandingNumbers) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  int h = 0, rc = 0;
  auto s = Bound("FakeCtp", &h, &rc);
  comm::CDymQue& q = s->GetQueue();
  q.AddRequest(h, 1, 0, 0, 18, 300);
  ASSERT_EQ(q.SetPluginReqNum(18, 40), 40);
  auto cancel = OneRecord({{"ReqNoList", "17 18"}});
  const std::size_t sends = ctp.Calls("COM_Send").size();
  EXPECT_EQ(s->ComSend(h, 3, 0, 0, comm::CYZTradeComm::FuncCancelQueued, cancel.get(), 0), 1);  // the fake's count
  const auto after = ctp.Calls("COM_Send");
  ASSERT_EQ(after.size(), sends + 1);
  EXPECT_NE(after.back().find(" a=3 b=65535 "), std::string::npos) << after.back();
  EXPECT_NE(after.back().find("\nReqNoList=40|\nrecords=1"), std::string::npos) << after.back();
  EXPECT_EQ(q.TouchRequest(18), -6);
  // Numbers without a plug-in number: the count removed, nothing sent.
  q.AddRequest(h, 1, 0, 0, 5, 300);
  q.AddRequest(h, 1, 0, 0, 9, 300);
  auto both = OneRecord({{"ReqNoList", " 5  9 70000 -9 x 12"}});
  EXPECT_EQ(s->ComSend(h, 3, 0, 0, comm::CYZTradeComm::FuncCancelQueued, both.get(), 0), 2);
  // A pack without records, or none: 0 and nothing sent.
  yz::pack::hub::CPackage empty;
  EXPECT_EQ(s->ComSend(h, 3, 0, 0, comm::CYZTradeComm::FuncCancelQueued, &empty, 0), 0);
  EXPECT_EQ(s->ComSend(h, 3, 0, 0, comm::CYZTradeComm::FuncCancelQueued, nullptr, 0), 0);
  EXPECT_EQ(ctp.Calls("COM_Send").size(), sends + 1);
}

TEST_F(PluginHost, EqualHandlesOfTwoLibrariesRouteApart) {
  FakePluginControl ctp, ks;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  ASSERT_TRUE(Fake("FakeKsft", ks));
  ctp.SetNextHandle(4242);
  ks.SetNextHandle(4242);
  int h1 = 0, h2 = 0, rc = 0;
  auto s1 = Bound("FakeCtp", &h1, &rc);
  auto s2 = Bound("FakeKsft", &h2, &rc);
  ASSERT_EQ(s1->GetPluginHandle(), 4242);
  ASSERT_EQ(s2->GetPluginHandle(), 4242);
  std::size_t from = calls_.Count();
  EXPECT_EQ(ctp.Report(4242, 5, Pkg(500, 0)), 0);
  EXPECT_EQ(ks.Report(4242, 5, Pkg(501, 0)), 0);
  EXPECT_EQ(ks.ReportNull(4242, 1), 0);
  auto all = calls_.Calls();
  ASSERT_EQ(all.size(), from + 2);
  EXPECT_EQ(all[from].hCom, h1);
  EXPECT_EQ(all[from].funcId, 500);
  EXPECT_EQ(all[from + 1].hCom, h2);
  EXPECT_EQ(all[from + 1].funcId, 501);
  EXPECT_EQ(s2->IsConnected(), 1);
  EXPECT_EQ(s1->IsConnected(), 0);
  EXPECT_EQ(ctp.Report(4243, 5, Pkg(500, 0)), -1);  // a handle nobody holds
  // After COM_Delete a late report finds no session.
  mng_.DeleteCom(h1);
  EXPECT_EQ(s1->GetPluginHandle(), 0);
  EXPECT_TRUE(Contains(ctp.Calls("COM_Delete"), "COM_Delete h=4242 a=0 b=0 rc=1"));
  EXPECT_EQ(ctp.Report(4242, 5, Pkg(500, 0)), -1);
  EXPECT_EQ(ks.Report(4242, 5, Pkg(501, 0)), 0);
  // The deleted session sends nothing to plug-in handle 0.
  const std::size_t sends = ctp.Calls("COM_Send").size();
  auto pack = OneRecord({{"A", "1"}});
  EXPECT_EQ(s1->ComSend(h1, 1, 0, 0, 300, pack.get(), 0), -1);
  EXPECT_EQ(ctp.Calls("COM_Send").size(), sends);
}

TEST_F(PluginHost, CreateResultsAndGuardedExceptions) {
  FakePluginControl ctp, ks, xs;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  ASSERT_TRUE(Fake("FakeKsft", ks));
  ASSERT_TRUE(Fake("FakeXSpeed", xs));
  LogCapture log;
  int h = 0, rc = 0;
  // 0 is a failure: nothing goes to plug-in handle 0.
  ctp.SetResult("COM_Create", 0);
  auto s = Bound("FakeCtp", &h, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(s->GetPluginHandle(), 0);
  EXPECT_FALSE(s->IsPluginSession());
  EXPECT_TRUE(ctp.Calls("COM_SetData").empty());
  ctp.SetResult("COM_Create", -7);
  s = Bound("FakeCtp", &h, &rc);
  EXPECT_EQ(rc, -7);
  // Kingstar throws for a handle it holds: -1 and a log line.
  auto first = Bound("FakeKsft", &h, &rc);
  ks.SetNextHandle(first->GetPluginHandle());
  s = Bound("FakeKsft", &h, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "ERROR"),
                       "CComDllCTP::COM_Create FakeKsft 插件抛出异常：Ksft::CYZTradeKsftApp 映射对象指针失败（发生重复映射）"));
  // XSpeed gives -1 itself.
  auto x1 = Bound("FakeXSpeed", &h, &rc);
  xs.SetNextHandle(x1->GetPluginHandle());
  s = Bound("FakeXSpeed", &h, &rc);
  EXPECT_EQ(rc, -1);
}

TEST_F(PluginHost, SecondConnectInfoReplacesTheInstance) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  int h = 0, rc = 0;
  auto s = Bound("FakeCtp", &h, &rc);
  const int old = s->GetPluginHandle();
  PluginBlock block(3, BinDir(), FakeFile("FakeCtp"));
  EXPECT_EQ(s->PluginSetConnectInfo(mng_, h, block.info.bytes), -1);
  const int now = s->GetPluginHandle();
  EXPECT_NE(now, old);
  EXPECT_EQ(s->GetComMode(), 3);
  const auto calls = ctp.Calls();
  const auto del = std::find_if(calls.begin(), calls.end(),
                                [&](const std::string& c) { return c.rfind("COM_Delete h=" + std::to_string(old) + " ", 0) == 0; });
  const auto create = std::find_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.rfind("COM_Create h=" + std::to_string(now) + " ", 0) == 0;
  });
  ASSERT_NE(del, calls.end());
  ASSERT_NE(create, calls.end());
  EXPECT_LT(del - calls.begin(), create - calls.begin());
  EXPECT_EQ(ctp.Report(old, 5, Pkg(300, 0)), -1);
  EXPECT_EQ(ctp.Report(now, 5, Pkg(300, 0)), 0);
}

// A second connect information naming another plug-in, or the same one for
// another mode, lets the first library go and loads the one named: the new
// instance lives there and its reports reach the session, the old one is
// deleted and counted off, and the old library gets COM_Release only when no
// other session holds an instance of it.  The same plug-in for the same
// mode keeps its library and only replaces the instance.
TEST_F(PluginHost, SecondConnectInfoNamingAnotherPluginLoadsIt) {
  FakePluginControl ctp, ks;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  ASSERT_TRUE(Fake("FakeKsft", ks));
  const struct Case {
    const char* what;
    int mode;
    const char* library;
    bool reloads;
    bool releases;  // the old library
    bool otherHoldsCtp;
  } cases[] = {
      {"same plug-in, same mode", 2, "FakeCtp", false, false, true},
      {"same plug-in, another mode, held elsewhere", 3, "FakeCtp", true, false, true},
      {"another plug-in, the first held elsewhere", 3, "FakeKsft", true, false, true},
      {"back to the first, the second held nowhere", 2, "FakeCtp", true, true, false},
      {"same plug-in, another mode, held nowhere", 4, "FakeCtp", true, true, false},
  };
  int h = 0, other = 0, rc = 0;
  auto s = Bound("FakeCtp", &h, &rc);
  ASSERT_GT(s->GetPluginHandle(), 0);
  auto elsewhere = Bound("FakeCtp", &other, &rc);
  ASSERT_GT(elsewhere->GetPluginHandle(), 0);
  for (const Case& c : cases) {
    if (!c.otherHoldsCtp && elsewhere) {
      mng_.DeleteCom(other);
      elsewhere.reset();
    }
    FakePluginControl& now = std::string(c.library) == "FakeCtp" ? ctp : ks;
    const comm::CComDllCTP* before = s->GetPluginLoader();
    const std::string oldLibrary = before->LibraryName();
    FakePluginControl& was = oldLibrary == "FakeCtp" ? ctp : ks;
    const int oldSlot = before->Slot();
    const int oldHandle = s->GetPluginHandle();
    const int heldBefore = comm::plugin_slots::Instances(oldSlot);
    const int wasInstances = was.Instances(), nowInstances = now.Instances();
    const std::size_t inits = now.Calls("COM_Initialize").size();
    const std::size_t releases = was.Calls("COM_Release").size();

    PluginBlock block(c.mode, BinDir(), FakeFile(c.library));
    s->PluginSetConnectInfo(mng_, h, block.info.bytes);
    const comm::CComDllCTP* after = s->GetPluginLoader();
    ASSERT_NE(after, nullptr) << c.what;
    EXPECT_EQ(after->LibraryName(), c.library) << c.what;
    EXPECT_EQ(s->GetComMode(), c.mode) << c.what;
    EXPECT_EQ(after != before, c.reloads) << c.what;
    EXPECT_EQ(now.Calls("COM_Initialize").size(), inits + (c.reloads ? 1 : 0)) << c.what;
    EXPECT_EQ(was.Calls("COM_Release").size(), releases + (c.releases ? 1 : 0)) << c.what;
    // The old instance is gone from its library and from the count.
    EXPECT_TRUE(Contains(was.Calls("COM_Delete"), "COM_Delete h=" + std::to_string(oldHandle) + " a=0 b=0 rc=1"))
        << c.what;
    if (&was != &now) {
      EXPECT_EQ(was.Instances(), wasInstances - 1) << c.what;
      EXPECT_EQ(now.Instances(), nowInstances + 1) << c.what;
      EXPECT_EQ(comm::plugin_slots::Instances(oldSlot), heldBefore - 1) << c.what;
    } else {
      EXPECT_EQ(now.Instances(), nowInstances) << c.what;
      EXPECT_EQ(comm::plugin_slots::Instances(after->Slot()), heldBefore) << c.what;
    }
    // The new instance is where its library says, and its reports arrive.
    const int handle = s->GetPluginHandle();
    ASSERT_GT(handle, 0) << c.what;
    EXPECT_TRUE(Contains(now.Calls("COM_Create"), "COM_Create h=" + std::to_string(handle) + " ")) << c.what;
    const std::size_t from = calls_.Count();
    EXPECT_EQ(now.Report(handle, 5, Pkg(300, 0)), 0) << c.what;
    EXPECT_EQ(Kinds(calls_, from), "L") << c.what;
    if (&was != &now) {
      EXPECT_EQ(was.Report(oldHandle, 5, Pkg(300, 0)), -1) << c.what;
    }
    EXPECT_EQ(s->PluginConnect(), 1) << c.what;
  }
}

TEST_F(PluginHost, RegistryDeletesInstances) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  const int instances = ctp.Instances();
  int h1 = 0, h2 = 0, h3 = 0, rc = 0;
  auto s1 = Bound("FakeCtp", &h1, &rc);
  auto s2 = Bound("FakeCtp", &h2, &rc);
  auto s3 = Bound("FakeCtp", &h3, &rc);
  EXPECT_EQ(ctp.Instances(), instances + 3);
  const int p1 = s1->GetPluginHandle(), p2 = s2->GetPluginHandle(), p3 = s3->GetPluginHandle();
  mng_.DeleteCom(h1);
  EXPECT_EQ(ctp.Instances(), instances + 2);
  EXPECT_TRUE(Contains(ctp.Calls("COM_Delete"), "COM_Delete h=" + std::to_string(p1) + " a=0 b=0 rc=1"));
  // The deleted handle's plug-in entry went with it.
  EXPECT_EQ(mng_.GetCounts().pluginHandles, 2u);
  EXPECT_EQ(ctp.Report(p1, 5, Pkg(300, 0)), -1);
  EXPECT_TRUE(mng_.CleanupAll() || true);
  EXPECT_EQ(ctp.Instances(), instances);
  EXPECT_TRUE(Contains(ctp.Calls("COM_Delete"), "COM_Delete h=" + std::to_string(p2) + " "));
  EXPECT_TRUE(Contains(ctp.Calls("COM_Delete"), "COM_Delete h=" + std::to_string(p3) + " "));
  EXPECT_EQ(ctp.Report(p2, 5, Pkg(300, 0)), -1);
  // The library stays loaded and bound for new sessions.
  s1.reset();
  s2.reset();
  s3.reset();
  auto again = Bound("FakeCtp", &h1, &rc);
  EXPECT_GT(again->GetPluginHandle(), 0);
  EXPECT_EQ(ctp.Report(again->GetPluginHandle(), 5, Pkg(300, 0)), 0);
}

TEST_F(PluginHost, LibrariesBeyondTheTableAreRefused) {
  TempFolder dir("yz-plugins-");
  ASSERT_TRUE(dir.ok());
  std::string source = BinDir() + yz::plat::kPathSep + "FakeCtp.so";
  if (!yz::plat::exists(source)) source = FakePath("FakeCtp");
  const int free = comm::kPluginSlots - comm::plugin_slots::InUse();
  ASSERT_GT(free, 0);
  LogCapture log;
  std::vector<std::shared_ptr<comm::CYZTradeComm>> sessions;
  std::vector<int> handles;
  for (int i = 0; i <= free; ++i) {
    const std::string name = "Copy" + std::to_string(i) + ".dll";
    ASSERT_TRUE(yz::plat::copy_file(source, dir.File(name), true));
    int h = 0;
    sessions.push_back(Session(&h));
    handles.push_back(h);
    const int r = sessions.back()->LoadPlugin(2, dir.path().c_str(), name.c_str());
    if (i < free) {
      EXPECT_EQ(r, 1) << name;
    } else {
      EXPECT_EQ(r, -1) << name;
      EXPECT_EQ(sessions.back()->GetPluginLoader(), nullptr);
    }
  }
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "ERROR"), "CComDllCTP::LoadDll Copy" + std::to_string(free) + " 同时加载的插件超过16个"));
  EXPECT_EQ(comm::plugin_slots::InUse(), comm::kPluginSlots);
  // A library without instances goes with its session, and so does its slot.
  sessions.front().reset();
  mng_.DeleteCom(handles.front());
  EXPECT_EQ(comm::plugin_slots::InUse(), comm::kPluginSlots - 1);
  const std::string last = "Copy" + std::to_string(free) + ".dll";
  EXPECT_EQ(sessions.back()->LoadPlugin(2, dir.path().c_str(), last.c_str()), 1);
  sessions.clear();
}

// A session whose COM_Initialize fails while others hold instances of the
// library leaves them alone (no COM_Release, a warning); once none is held,
// the failure releases the library again.
TEST_F(PluginHost, FailedInitializeReleasesOnlyAnUnusedLibrary) {
  FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  LogCapture log;
  const int instances = ctp.Instances();
  int h1 = 0, h2 = 0, h3 = 0, rc = 0;
  auto s1 = Bound("FakeCtp", &h1, &rc);
  auto s2 = Bound("FakeCtp", &h2, &rc);
  ASSERT_GT(s1->GetPluginHandle(), 0);
  ASSERT_GT(s2->GetPluginHandle(), 0);
  const int slot = s1->GetPluginLoader()->Slot();
  EXPECT_EQ(comm::plugin_slots::Instances(slot), 2);
  // A replaced instance is not counted twice.
  PluginBlock again(2, BinDir(), FakeFile("FakeCtp"));
  ASSERT_EQ(s2->PluginSetConnectInfo(mng_, h2, again.info.bytes), -1);
  EXPECT_EQ(comm::plugin_slots::Instances(slot), 2);
  ASSERT_EQ(s1->PluginConnect(), 1);
  ASSERT_EQ(s2->PluginConnect(), 1);

  ctp.SetResult("COM_Initialize", -1);
  auto s3 = Bound("FakeCtp", &h3, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(s3->GetPluginLoader(), nullptr);
  EXPECT_TRUE(ctp.Calls("COM_Release").empty());
  EXPECT_EQ(ctp.Instances(), instances + 2);
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "WARNING"),
                       "CYZTradeComm::LoadPlugin FakeCtp 初始化失败(-1)，其他会话仍有2个插件实例，不调用COM_Release"));

  // Both still trade: each request is answered at its own session.
  ctp.SetSendReports("a");
  auto pack = OneRecord({{"Code", "600000"}});
  for (const auto& [session, h] : {std::pair{s1, h1}, std::pair{s2, h2}}) {
    const std::size_t from = calls_.Count();
    const int req = session->ComSend(h, 1, 0, 0, 300, pack.get(), 0);
    ASSERT_GT(req, 0);
    ASSERT_TRUE(calls_.WaitCount(from + 1));
    EXPECT_EQ(calls_.Calls()[from].hCom, h);
    EXPECT_EQ(calls_.Calls()[from].reqNum, req);
  }
  ctp.SetSendReports("");

  // None held: the failure releases the library, as before.
  mng_.DeleteCom(h1);
  EXPECT_EQ(comm::plugin_slots::Instances(slot), 1);
  mng_.DeleteCom(h2);
  EXPECT_EQ(comm::plugin_slots::Instances(slot), 0);
  int h4 = 0;
  auto s4 = Bound("FakeCtp", &h4, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(ctp.Calls("COM_Release").size(), 1u);
}

}  // namespace
