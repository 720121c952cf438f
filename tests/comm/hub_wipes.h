// No secret outlives its use in the heap, through the hub: YZTradeCOM loaded
// by name drives a plug-in session (its stand-in beside it) against
// broker_sim in a process of its own, the requests carrying passwords as the
// trade manager's packs carry them (enciphered), while every heap block freed
// in the process is searched for the secrets in clear and enciphered (the
// watch of freed_blocks.h: the including program runs alone).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <YZTradeCOM.h>

#include "broker_program.h"
#include "freed_blocks.h"
#include "wipe_session.h"
#include "yz/platform/bytes.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

namespace yz::test {

using HubStep = wipes::Step;

// The trade manager's callback object: each answer read and freed as it
// comes (its records into one pack made beforehand), its request number and
// error kept in room made beforehand.
class HubAnswers final : public CComCallBack {
 public:
  explicit HubAnswers(const yz::sim::ComApi& com) : com_(com) {}
  // The error of request req's answer; false while it has not come.
  bool Answered(int req, int* err) {
    std::lock_guard<std::mutex> hold(m_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (seen_[i].req != req) continue;
      *err = seen_[i].err;
      return true;
    }
    return false;
  }

  int OnAnsLast(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) override {
    const bool answer = node->ReqAtt.hCom == hCom && pushKind == 0;
    const int req = node->ReqAtt.ReqNum;
    const int err = node->ReqAtt.nPluginReqNum < 0 ? node->ReqAtt.nPluginReqNum : 0;
    std::lock_guard<std::mutex> hold(m_);
    if (err < 0) {
      char text[512];
      com_.COM_GetAnsError(hCom, pos, text, sizeof text);
    } else {
      com_.COM_GetAnsPack(hCom, pos, &pack_);
    }
    if (answer && count_ < seen_.size()) seen_[count_++] = {req, err};
    return 0;
  }
  int OnAnsPart(int, POSITION, int, _tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, _tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override { return 0; }

 private:
  struct Seen {
    int req, err;
  };
  const yz::sim::ComApi& com_;
  std::mutex m_;
  CYZPack pack_;
  std::array<Seen, 64> seen_{};
  std::size_t count_ = 0;
};

// What one run needs of its plug-in.
struct HubRoad {
  yz::sim::PluginSetup plugin;
  std::string scenario;  // the broker's world, the secrets in it
  std::string account;
  int accAtt = 3;
  // Every secret of the run, in clear; their enciphered forms are added.
  std::vector<std::string> secrets;
  std::vector<HubStep> steps;
  // The stand-in's timing, set before the session starts.
  std::function<void()> frontTiming;
  // The stand-in's record of the calls, each as its bytes.
  std::function<std::vector<std::string>()> recorded;
};

// The stand-in's record of the calls, read through at(i, &record), which
// answers 0 while there is a record i.
template <class Record, class At>
std::function<std::vector<std::string>()> RecordOf(At at) {
  return [at] {
    std::vector<std::string> out;
    Record r;
    for (int i = 0; at(i, &r) == 0; ++i) out.emplace_back(r.data, static_cast<std::size_t>(r.size));
    return out;
  };
}

// The run: the session opened, connected, each step sent and answered as
// expected, disconnected and deleted under the watch; then neither a freed
// block nor the stand-in's record holds a secret.
inline void RunHubWipes(const HubRoad& road) {
  TempFolder tmp("yzhubwipe");
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(FreedBlockWatch::Hooked());
  BrokerProgram broker;
  ASSERT_TRUE(broker.Start(tmp, road.scenario)) << broker.Log();
  yz::sim::PluginHost host(nullptr, road.plugin);
  std::string error;
  ASSERT_TRUE(host.Open(&error)) << error;
  const yz::sim::ComApi& com = host.Com();

  // Everything the test holds itself is made before the watch and freed
  // after it.
  std::vector<std::string> secrets = road.secrets;
  for (const std::string& s : road.secrets) {
    secrets.push_back(EncipheredText<CYZPack>(s.c_str()));
    EXPECT_GE(secrets.back().size(), 16u);
  }
  _tagConnectInfo info;
  info.Clear();
  auto put = [&info](std::size_t offset, std::size_t size, const std::string& text) {
    std::memcpy(info.bytes + offset, text.data(), std::min(text.size(), size - 1));
  };
  put(_tagConnectInfo::kAccountOffset, _tagConnectInfo::kAccountSize, road.account);
  put(_tagConnectInfo::kPluginFolderOffset, _tagConnectInfo::kPluginFolderSize, host.PluginFolder());
  put(_tagConnectInfo::kPluginFileOffset, _tagConnectInfo::kPluginFileSize, road.plugin.File());
  plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 2u);
  plat::store_le32(info.bytes + _tagConnectInfo::kAccAttOffset, static_cast<uint32_t>(road.accAtt));
  _tagServerItem server = yz::sim::ServerItem({broker.Host(), std::stoi(broker.Port())});
  std::vector<std::unique_ptr<CYZPack>> packs;
  for (const HubStep& s : road.steps) {
    packs.push_back(std::make_unique<CYZPack>());
    yz::sim::FillPack(*packs.back(), s.fields);
  }
  HubAnswers answers(com);
  if (road.frontTiming) road.frontTiming();

  {
    FreedBlockWatch watch(secrets);
    const int h = com.COM_Create();
    ASSERT_GT(h, 0);
    EXPECT_EQ(com.COM_SetCallBack(h, &answers), 0);
    EXPECT_EQ(com.COM_SetConnectInfo(h, &info, host.DataFolder().c_str()), road.plugin.connectOk);
    EXPECT_EQ(com.COM_SetServerInfo(h, &server, 1), road.plugin.connectOk);
    EXPECT_EQ(com.COM_Connect(h), 1);
    for (std::size_t i = 0; i < road.steps.size() && !::testing::Test::HasFatalFailure(); ++i) {
      const HubStep& s = road.steps[i];
      SCOPED_TRACE(s.name);
      const int req = com.COM_Send(h, 1, s.func, 0, s.func, packs[i].get());
      EXPECT_GT(req, 0);
      int err = 0;
      EXPECT_TRUE(WaitUntil([&] { return answers.Answered(req, &err); }));
      if (s.err == 0) {
        EXPECT_EQ(err, 0);
      } else {
        EXPECT_LT(err, 0);
      }
    }
    com.COM_DisConnect(h);
    com.COM_StopAllThreadBeforeExit(h);
    com.COM_Delete(h);
  }
  ExpectNoFreedBlockHeld(secrets);
  // Nor does the stand-in's record of the calls keep one.
  if (road.recorded) {
    for (const std::string& bytes : road.recorded())
      for (const std::string& s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos) << s;
  }
}

}  // namespace yz::test
