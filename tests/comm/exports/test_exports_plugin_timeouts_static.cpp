// Time-outs of plug-in sessions through the exports, for each fake plug-in:
// a query the plug-in takes and never answers reaches OnReqTimeout once the
// platform's (fake) clock is a second past the limit of the plug-in
// sessions' 15000 ms time-out (150 s), its late answer reaches OnAnsLast,
// and ten thousand sends the plug-in refuses leave nothing to report.
// Links the exports' static form, whose clock the test replaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <YZTradeCOM.h>
#include <yz/comm/plugin_scan.h>
#include <yz/platform/bytes.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/time.h>

#include "hub_events.h"
#include "traffic_fixture.h"
#include "yz/sim/fakeplugin.h"
#include "yz_test.h"

namespace {

namespace scan = yz::comm::plugin_scan;

using yz::test::HubEvents;
using yz::test::TwoPasses;

TEST(ExportsPluginTimeouts, ASwallowedQueryTimesOutAndRefusedSendsLeaveNothing) {
  yz::plat::ScopedFakeTime clock;
  const std::string bin = yz::plat::module_dir();
  ASSERT_EQ(COM_Startup(), 1);
  for (const std::string name : {"FakeCtp", "FakeKsft", "FakeXSpeed"}) {
    SCOPED_TRACE(name);
    yz::sim::FakePluginControl fake;
    ASSERT_TRUE(fake.Load(bin + yz::plat::kPathSep + name + ".dll"));
    fake.Reset();
    const int h = COM_Create();
    ASSERT_GT(h, 0);
    HubEvents calls;
    ASSERT_EQ(COM_SetCallBack(h, &calls), 0);
    _tagConnectInfo info;
    info.Clear();
    yz::plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 2);
    std::memcpy(info.bytes + _tagConnectInfo::kPluginFolderOffset, bin.data(), bin.size());
    const std::string file = name + ".dll";
    std::memcpy(info.bytes + _tagConnectInfo::kPluginFileOffset, file.data(), file.size());
    std::memcpy(info.bytes + _tagConnectInfo::kAccountOffset, "8800123", 7);
    COM_SetConnectInfo(h, &info, bin.c_str());
    const auto creates = fake.Calls("COM_Create");
    ASSERT_EQ(creates.size(), 1u);
    const int pluginHandle = yz::sim::FakePluginControl::HandleOf(creates[0]);
    ASSERT_EQ(COM_Connect(h), 1);

    CYZPack pack;
    pack.NewRecord();
    pack.SetFieldValue("InstrumentID", "IF2701");
    pack.AddRecord();
    fake.SetSendReports("");  // taken, never answered
    const int req = COM_Send(h, 1, 5, 6, 300, &pack);
    ASSERT_GT(req, 0);
    fake.SetResult("COM_Send", -1);
    for (int i = 0; i < 10'000; ++i) ASSERT_EQ(COM_Send(h, 1, i, 0, 301, &pack), -1) << i;
    EXPECT_EQ(COM_SendSync(h, 1, 0, 0, 302, &pack), -1);

    clock.advance(150'000);
    ASSERT_TRUE(TwoPasses());
    EXPECT_EQ(calls.Count(), 0u);
    clock.advance(1'000);
    ASSERT_TRUE(yz::test::WaitScanned([&] { return calls.Count() > 0; }));
    ASSERT_TRUE(TwoPasses());
    auto events = calls.All();
    ASSERT_EQ(events.size(), 1u);  // the refused sends left no entry behind
    EXPECT_EQ(events[0].what, 'T');
    EXPECT_EQ(events[0].hCom, h);
    EXPECT_EQ(events[0].func, 300);
    EXPECT_EQ(events[0].req, req);
    EXPECT_EQ(events[0].param1, 5);
    EXPECT_EQ(events[0].param2, 6);

    // The late answer is its request's answer.
    EXPECT_EQ(fake.Report(pluginHandle, 5,
                          yz::test::Package(300, req, 0, 0, 1, true, yz::test::PackText("PushDataFlag=0|"))),
              0);
    events = calls.All();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].what, 'L');
    EXPECT_EQ(events[1].req, req);
    EXPECT_EQ(events[1].param1, 5);
    fake.Reset();
    COM_Delete(h);
  }
  EXPECT_EQ(COM_Cleanup(), 1);
  EXPECT_FALSE(scan::Running());
}

}  // namespace
