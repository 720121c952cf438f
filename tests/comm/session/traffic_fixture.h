// Shared pieces of the session traffic tests: a callback object that records
// every call, packages built by offset, and a session reaching a peer.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "yz/comm/callback.h"
#include "yz/comm/trade_comm.h"
#include "yz/pack/frame.h"
#include "yz/platform/bytes.h"
#include "yz_test.h"

namespace yz::test {

struct CallRecord {
  char what;  // 'L' OnAnsLast, 'P' OnAnsPart, 'T' OnReqTimeout, 'D' OnDisConnect
  int hCom;
  comm::POSITION pos;
  int push;
  int funcId;
  int reqNum;
  int at33;
  int length;  // the node's package length (0 for 'T' and 'D')
};

class RecordingCallBack : public comm::CComCallBack {
 public:
  int OnAnsLast(int hCom, comm::POSITION pos, int push, comm::_tagAnsNode* node) override {
    Add({'L', hCom, pos, push, node->ReqAtt.lFuncID, node->ReqAtt.ReqNum, node->ReqAtt.nPluginReqNum, node->nLength});
    return 0;
  }
  int OnAnsPart(int hCom, comm::POSITION pos, int push, comm::_tagAnsNode* node) override {
    Add({'P', hCom, pos, push, node->ReqAtt.lFuncID, node->ReqAtt.ReqNum, node->ReqAtt.nPluginReqNum, node->nLength});
    return 0;
  }
  int OnReqTimeout(int hCom, comm::_tagReqAtt* att) override {
    Add({'T', hCom, 0, 0, att->lFuncID, att->ReqNum, 0, 0});
    return 0;
  }
  int OnDisConnect(int hCom) override {
    Add({'D', hCom, 0, 0, 0, 0, 0, 0});
    return 0;
  }
  std::vector<CallRecord> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_.size();
  }
  bool WaitCount(std::size_t n) const {
    return WaitUntil([&] { return Count() >= n; });
  }

 private:
  void Add(const CallRecord& r) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(r);
  }
  mutable std::mutex mu_;
  std::vector<CallRecord> calls_;
};

// The session with its ConID settable, as a function-0 answer would set it.
class TestSession : public comm::CYZTradeComm {
 public:
  void SetConIdForTest(uint32_t id) { con_id_ = id; }
  uint32_t RecvThreadId() const { return recv_thread_.GetThreadId(); }
};

// One package built by offset: header fields, body as given (plain).
inline std::string Package(int funcId, int reqNum, uint32_t conId, int errCode, int pieces, bool last,
                           const std::string& body, bool badChecksum = false) {
  std::string p(16, '\0');
  auto* b = reinterpret_cast<unsigned char*>(&p[0]);
  b[0] = '!';
  b[1] = static_cast<unsigned char>((pieces & 0x7F) | (last ? 0x80 : 0));
  uint16_t sum = pack::PackageCheckSum(body.data(), static_cast<int>(body.size()));
  if (badChecksum) sum = static_cast<uint16_t>(sum + 1);
  plat::store_le16(b + 2, sum);
  plat::store_le16(b + 4, static_cast<uint16_t>(funcId));
  plat::store_le16(b + 6, static_cast<uint16_t>(body.size()));
  plat::store_le32(b + 8, conId);
  plat::store_le16(b + 12, static_cast<uint16_t>(reqNum));
  plat::store_le16(b + 14, static_cast<uint16_t>(static_cast<int16_t>(errCode)));
  return p + body;
}

// Pack text of one record, with the start line given.
inline std::string PackText(const std::string& startLine) {
  return startLine + "\nA|B|\n1|2|\n\n";
}

}  // namespace yz::test
