// The exports of YZTradeCOM as the trade manager binds them, and a callback
// object that records what the library calls, for the export tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "yz/sim/com_api.h"
#include "yz_test.h"

namespace yz::test {

// The library, loaded once and kept for the process: it keeps its registry,
// and a plug-in it bound, until the process ends.
inline const yz::sim::ComApi& Com() {
  static const yz::sim::ComApi api = [] {
    yz::sim::ComApi a;
    static yz::plat::DynLib& lib = *new yz::plat::DynLib();
    std::string missing;
    if (!yz::sim::LoadComLibrary(lib)) ADD_FAILURE() << "YZTradeCOM: " << lib.error_text();
    else if (!yz::sim::BindComApi(lib, &a, &missing)) ADD_FAILURE() << "YZTradeCOM lacks " << missing;
    return a;
  }();
  return api;
}

// What a test's callback object was called with, one line per call, in
// order; filled on the library's threads.
class CallLog {
 public:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> hold(mu_);
    calls_.push_back(s);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(mu_);
    return calls_;
  }
  bool WaitCount(std::size_t n, int timeoutMs = kWaitMs) {
    return WaitUntil([&] { return Calls().size() >= n; }, timeoutMs);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Records each call, reading every answer inside the call as the trade
// manager does.
class Recorder : public CComCallBack, public CallLog {
 public:
  int OnAnsLast(int hCom, POSITION pos, int push, _tagAnsNode* node) override {
    const int func = node->ReqAtt.lFuncID;  // the node goes with its answer: read it first
    CYZPack pack;
    Com().COM_GetAnsPack(hCom, pos, &pack);
    Add("last func=" + std::to_string(func) + " push=" + std::to_string(push) +
        " records=" + std::to_string(pack.GetRecordCount()));
    return 0;
  }
  int OnAnsPart(int, POSITION, int, _tagAnsNode* node) override {
    Add("part func=" + std::to_string(node->ReqAtt.lFuncID));
    return 0;
  }
  int OnReqTimeout(int, _tagReqAtt* att) override {
    Add("timeout func=" + std::to_string(att->lFuncID));
    return 0;
  }
  int OnDisConnect(int) override {
    Add("disconnect");
    return 0;
  }
};

}  // namespace yz::test
