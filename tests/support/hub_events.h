// The trade manager's callback object as the hub's time-out tests keep it:
// each call the hub makes, in order.
#pragma once

#include <mutex>
#include <vector>

#include <YZTradeCOM.h>

#include "scan_passes.h"

namespace yz::test {

struct HubEvent {
  char what;  // 'L' OnAnsLast, 'P' OnAnsPart, 'T' OnReqTimeout, 'D' OnDisConnect
  int hCom, func, req, param1, param2;
};

class HubEvents : public CComCallBack {
 public:
  int OnAnsLast(int hCom, POSITION, int, _tagAnsNode* node) override {
    Add({'L', hCom, node->ReqAtt.lFuncID, node->ReqAtt.ReqNum, node->ReqAtt.nParam1, node->ReqAtt.nParam2});
    return 0;
  }
  int OnAnsPart(int hCom, POSITION, int, _tagAnsNode* node) override {
    Add({'P', hCom, node->ReqAtt.lFuncID, node->ReqAtt.ReqNum, 0, 0});
    return 0;
  }
  int OnReqTimeout(int hCom, _tagReqAtt* att) override {
    Add({'T', hCom, att->lFuncID, att->ReqNum, att->nParam1, att->nParam2});
    return 0;
  }
  int OnDisConnect(int hCom) override {
    Add({'D', hCom, 0, 0, 0, 0});
    return 0;
  }
  std::vector<HubEvent> All() {
    std::lock_guard<std::mutex> hold(mu_);
    return events_;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(mu_);
    return events_.size();
  }
  bool Has(char what, int req) {
    std::lock_guard<std::mutex> hold(mu_);
    for (const HubEvent& e : events_)
      if (e.what == what && e.req == req) return true;
    return false;
  }
  // Whether an event of that kind for request req came within the wait.
  bool Wait(char what, int req, bool wakeScan = false) {
    if (wakeScan) return WaitScanned([&] { return Has(what, req); });
    return WaitUntil([&] { return Has(what, req); });
  }

 private:
  void Add(const HubEvent& e) {
    std::lock_guard<std::mutex> hold(mu_);
    events_.push_back(e);
  }
  std::mutex mu_;
  std::vector<HubEvent> events_;
};

}  // namespace yz::test
