// The gateway channel client with the ChannelAgent stand-in: the port list,
// every printed text, the calls made into the library (its record), and a
// kind 5 connection through the channel to the update server simulator.
//
// Each case that reads the printed texts or needs a fresh process-wide state
// runs this program again as a child: --channel-child <folder> then steps
// "start <host> <port>" and "stop"; it prints "result <n>" after each start.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sync_test.h"
#include "yz/platform/file.h"
#include "yz/upd/channel_client.h"

namespace {

using namespace yz::upd;
namespace plat = yz::plat;
using yz::test::TempFolder;

// A folder holding the stand-in (as the updater names it) and YZFS.INI.
class AgentFolder {
 public:
  explicit AgentFolder(const std::string& listenPorts, bool library = true,
                       const std::string& libraryPath = YZ_CHANNEL_AGENT) {
    if (library) Copy(libraryPath);
    if (!listenPorts.empty() && listenPorts != "-")
      folder_.Write("YZFS.INI", "[SERVERGROUPYZFS]\r\nLISTENPORT=" + listenPorts + "\r\n");
  }
  void Script(const std::string& words) { folder_.Write("ChannelAgent.script", words); }
  std::string Record() const { return folder_.Read("ChannelAgent.record"); }
  const std::string& path() const { return folder_.path(); }

  // Runs the child with the steps; its output.
  std::string Run(const std::vector<std::string>& steps) const {
    std::vector<std::string> args{"--channel-child", folder_.path()};
    args.insert(args.end(), steps.begin(), steps.end());
    const yz::test::RunResult r = yz::test::RunProgram(plat::executable_path(), args);
    EXPECT_TRUE(r.ok()) << r.output;
    // Windows' C runtime writes each line end to standard output as "\r\n".
    std::string text;
    for (std::size_t i = 0; i < r.output.size(); ++i) {
      if (r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n') continue;
      text += r.output[i];
    }
    return text;
  }

 private:
  void Copy(const std::string& from) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(plat::read_file(from, bytes)) << from;
    const std::string name = plat::kPathSep == '\\' ? "ChannelAgent.dll" : "ChannelAgent.so";
    ASSERT_TRUE(plat::write_file(folder_.File(name), bytes.data(), bytes.size()));
  }
  TempFolder folder_;
};

std::string Port(std::uint16_t p) { return std::to_string(p); }
const std::string kVersion = "启用飞梭链路 版本: V1.23 B045\n";
const std::string kListening = "ChannelAgent stand-in listening\n";

TEST(ChannelClient, PortListServerAndSecondStart) {
  yz::test::LoopbackListener taken;
  ASSERT_TRUE(taken.ok());
  const std::uint16_t free = yz::test::UnusedLoopbackPort();
  AgentFolder folder(Port(taken.port()) + ",abc,0,-5," + Port(free));
  // The remembered server starts empty: 127.0.0.1:80 is named in the first flow.
  const std::string out = folder.Run({"start", "127.0.0.1", "80", "start", "127.0.0.1", "80", "stop"});
  EXPECT_EQ(out, kVersion + "端口" + Port(taken.port()) + "已经被占用\n" + kListening + "启动飞梭链路 127.0.0.1:" +
                     Port(free) + "\n设置飞梭链路服务器 组  地址 127.0.0.1:80\nresult 1\nresult 1\n");
  // The second start called nothing; the 56-byte block was the expected one.
  EXPECT_EQ(folder.Record(), "GetDllVersion\nSetCallBack set\nComCmd -1 ok\nStartWork 1 " + Port(taken.port()) +
                                 "\nStartWork 1 " + Port(free) +
                                 "\nComCmd -2 127.0.0.1\nSetCallBack null\nEndWork\n");
}

TEST(ChannelClient, Failures) {
  yz::test::LoopbackListener a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string both = Port(a.port()) + "," + Port(b.port());
  const std::string one = Port(yz::test::UnusedLoopbackPort());
  struct Case {
    const char* name;
    std::string ports;  // "-": no YZFS.INI
    bool library;
    std::string script;
    std::vector<std::string> steps;
    std::string output;
    std::string record;
  };
  const Case cases[] = {
      {"no YZFS.INI", "-", true, "", {"start", "gw", "1"}, "result 0\n", ""},
      {"empty LISTENPORT", "", true, "", {"start", "gw", "1"}, "result 0\n", ""},
      {"only bad pieces", "abc,0,-1", true, "", {"start", "gw", "1"}, "result 0\n", ""},
      {"no library", one, false, "", {"start", "gw", "1"}, "ChannelAgent.dll装载失败\nresult 0\n", ""},
      {"base block refused", one, true, "fail-config\n", {"start", "gw", "1"},
       kVersion + "设置基本配置 失败\nresult 0\n", "GetDllVersion\nSetCallBack set\nComCmd -1 ok\n"},
      {"every port taken", both, true, "", {"start", "gw", "1"},
       kVersion + "端口" + Port(a.port()) + "已经被占用\n端口" + Port(b.port()) + "已经被占用\n启用飞梭链路 失败\nresult 0\n",
       "GetDllVersion\nSetCallBack set\nComCmd -1 ok\nStartWork 1 " + Port(a.port()) + "\nStartWork 1 " +
           Port(b.port()) + "\n"},
      {"other start failure ends the search", both, true, "fail-start\n", {"start", "gw", "1"},
       kVersion + "启用飞梭链路 失败\nresult 0\n",
       "GetDllVersion\nSetCallBack set\nComCmd -1 ok\nStartWork 1 " + Port(a.port()) + "\n"},
      {"server refused, remembered", one, true, "fail-server\n",
       {"start", "GW.example", "9", "start", "gw.EXAMPLE", "9", "start", "other", "9", "stop"},
       kVersion + kListening + "启动飞梭链路 127.0.0.1:" + one +
           "\n设置飞梭链路服务器地址配置 失败\nresult 0\nresult 0\n设置飞梭链路服务器地址配置 失败\nresult 0\n",
       "GetDllVersion\nSetCallBack set\nComCmd -1 ok\nStartWork 1 " + one +
           "\nComCmd -2 GW.example\nComCmd -2 other\nSetCallBack null\nEndWork\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentFolder folder(c.ports, c.library);
    if (!c.script.empty()) folder.Script(c.script);
    EXPECT_EQ(folder.Run(c.steps), c.output);
    EXPECT_EQ(folder.Record(), c.record);
  }
#ifdef YZ_OTHER_LIBRARY
  // A library without the six entry points is refused.
  AgentFolder other(one, true, YZ_OTHER_LIBRARY);
  EXPECT_EQ(other.Run({"start", "gw", "1"}), "YZFSProxy DLL函数装载 失败\nresult 0\n");
#endif
}

TEST(ChannelClient, BaseConfigBlock) {
  std::uint8_t block[kGatewayBaseConfigSize];
  GatewayBaseConfig(block);
  const std::string group = "64 00 01 00 0f 00 00 40 1f 00 00 40 1f 00 64 00 64 00 03 00 64 00 32 00 04 00 08 00";
  EXPECT_EQ(yz::test::Hex(block, sizeof block), group + " " + group);
}

TEST(ChannelClient, Kind5ReachesTheServerThroughTheChannel) {
  yz::test::SimServer sim;
  ASSERT_EQ(sim.Start(), "");
  AgentFolder folder(Port(yz::test::UnusedLoopbackPort()));
  SetChannelFolder(folder.path());
  YZSyncNet net;
  ASSERT_TRUE(net.InitNetwork());
  UpdateProxyConfig block = yz::test::ProxyBlock(5, "gw.example", 9000);
  block.setType(0, UpdateProxyConfig::kGateway);
  net.SetProxy(block);
  net.SetConnectTimeout(yz::test::Scaled(5000));
  // No channel yet: nothing is connected, no socket made.
  EXPECT_EQ(net.Connect("127.0.0.1", sim.port()), sync_result::kProxyFailed);
  EXPECT_FALSE(net.hasSocket());
  ASSERT_EQ(StartGateway(block.address(), static_cast<std::uint16_t>(block.port())), 1);
  EXPECT_TRUE(ChannelListening());
  ASSERT_EQ(net.Connect("127.0.0.1", sim.port()), 1);
  EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
  EXPECT_EQ(sim.server().KeepAlives(), 1u);
  net.Close();
  StopGateway();
  EXPECT_FALSE(ChannelListening());
  EXPECT_NE(folder.Record().find("ComCmd -2 gw.example\n"), std::string::npos) << folder.Record();
  EXPECT_NE(folder.Record().find("request 127.0.0.1:" + Port(sim.port()) + " type 0 auth 0\n"), std::string::npos)
      << folder.Record();
  // The channel has gone: kind 5 makes no socket again.
  EXPECT_EQ(net.Connect("127.0.0.1", sim.port()), sync_result::kProxyFailed);
  EXPECT_FALSE(net.hasSocket());
}

int RunChild(int argc, char** argv) {
  SetChannelFolder(argv[2]);
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "start") == 0 && i + 2 < argc) {
      const int r = StartGateway(argv[i + 1], static_cast<std::uint16_t>(std::atoi(argv[i + 2])));
      std::printf("result %d\n", r);
      std::fflush(stdout);
      i += 2;
    } else if (std::strcmp(argv[i], "stop") == 0) {
      StopGateway();
    } else {
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--channel-child") == 0) return RunChild(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
