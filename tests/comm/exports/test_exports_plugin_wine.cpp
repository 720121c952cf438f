// A plug-in session through YZTradeCOM's exports, as the trade manager drives
// one: the library loaded by name binds the fake CTP plug-in beside it, and
// every call and report crosses the two libraries' own COM_ functions.  Also
// built for Windows and run under wine64 with YZTradeCOM.dll and the fakes as
// DLLs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <yz/platform/bytes.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>

#include "traffic_fixture.h"
#include "exports_api.h"
#include "yz/sim/com_api.h"
#include "yz/sim/fakeplugin.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::sim::ComApi;

using yz::test::Com;
using yz::test::Recorder;

TEST(ExportsPlugin, APluginSessionThroughTheExports) {
  const ComApi& c = Com();
  ASSERT_NE(c.COM_Create, nullptr);
  const std::string bin = yz::plat::module_dir();
  yz::sim::FakePluginControl ctp;
  ASSERT_TRUE(ctp.Load(bin + yz::plat::kPathSep + "FakeCtp.dll"));
  ctp.Reset();
  ASSERT_EQ(c.COM_Startup(), 1);

  const int h = c.COM_Create();
  ASSERT_GT(h, 0);
  Recorder recorder;
  ASSERT_EQ(c.COM_SetCallBack(h, &recorder), 0);
  _tagConnectInfo info;
  info.Clear();
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 2);
  std::memcpy(info.bytes + _tagConnectInfo::kPluginFolderOffset, bin.data(), bin.size());
  std::memcpy(info.bytes + _tagConnectInfo::kPluginFileOffset, "FakeCtp.dll", 11);
  std::memcpy(info.bytes + _tagConnectInfo::kAccountOffset, "8800123", 7);
  // The CTP plug-in answers the account pack with -1, also on success.
  EXPECT_EQ(c.COM_SetConnectInfo(h, &info, bin.c_str()), -1);
  const auto creates = ctp.Calls("COM_Create");
  ASSERT_EQ(creates.size(), 1u);
  const int ph = yz::sim::FakePluginControl::HandleOf(creates[0]);
  ASSERT_GT(ph, 0);
  _tagServerItem server;
  server.Clear();
  server.SetName("front");
  server.SetAddress("127.0.0.1");
  server.SetPort(41205);
  EXPECT_EQ(c.COM_SetServerInfo(h, &server, 1), -1);
  const auto sets = ctp.Calls("COM_SetData");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_NE(sets[1].find("Account=8800123|"), std::string::npos) << sets[1];
  EXPECT_NE(sets[2].find("ServerIP=127.0.0.1|ServerName=front|ServerPort=41205|"), std::string::npos) << sets[2];
  // Plug-in sessions keep no settings of their own.
  _tagConnectInfo copy;
  EXPECT_EQ(c.COM_GetConnectInfo(h, &copy), -25);

  EXPECT_EQ(c.COM_Connect(h), 1);
  EXPECT_EQ(c.COM_GetState(h), 1);

  ctp.SetSendReports("pa");
  CYZPack pack;
  pack.NewRecord();
  pack.SetFieldValue("StockCode", "600000");
  pack.AddRecord();
  const int req = c.COM_Send(h, 1, 5, 6, 300, &pack);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(recorder.WaitCount(2));
  EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"part func=300", "last func=300 push=0 records=2"}));  // the chain: part and last
  EXPECT_NE(ctp.Calls("COM_Send").back().find("head func=300 req=" + std::to_string(req) + " "), std::string::npos);

  ctp.SetSendReports("a");
  const int pos = c.COM_SendSync(h, 1, 0, 0, 301, &pack);
  ASSERT_GT(pos, 0);
  CYZPack answer;
  ASSERT_EQ(c.COM_GetAnsPack(h, static_cast<POSITION>(pos), &answer), 0);
  EXPECT_EQ(answer.GetRecordCount(), 1);
  EXPECT_EQ(recorder.Calls().size(), 2u);  // the awaited answer reaches no callback

  // A lost front: OnDisConnect and state 0.
  EXPECT_EQ(ctp.Report(ph, 2, yz::test::Package(0, 0, 0, -1, 1, true, std::string("lost", 5))), 0);
  EXPECT_EQ(c.COM_GetState(h), 0);
  EXPECT_EQ(recorder.Calls().back(), "disconnect");

  EXPECT_EQ(c.COM_DisConnect(h), 0);
  EXPECT_EQ(ctp.Calls("COM_DisConnect").size(), 1u);
  c.COM_Delete(h);
  EXPECT_EQ(ctp.Calls("COM_Delete").size(), 1u);
  EXPECT_NE(ctp.Calls("COM_Delete")[0].find(" h=" + std::to_string(ph) + " "), std::string::npos);
  // A late report finds no session.
  EXPECT_EQ(ctp.Report(ph, 5, yz::test::Package(300, req, 0, 0, 1, true, yz::test::PackText("A=1|"))), -1);
  EXPECT_EQ(c.COM_GetState(h), -25);
  EXPECT_EQ(c.COM_Cleanup(), 1);
}

}  // namespace
