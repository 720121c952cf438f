// The session's receive path (the 9000-byte buffer, its compaction and
// discard, ProcessPackage, Data_CallBack with push kinds and answer nodes)
// fed arbitrary bytes in arbitrary chunks.  The first byte of each chunk
// gives its length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "yz/comm/trade_comm.h"

namespace {

class Callback : public yz::comm::CComCallBack {
 public:
  int OnAnsLast(int, yz::comm::POSITION, int, yz::comm::_tagAnsNode*) override { return 0; }
  int OnAnsPart(int, yz::comm::POSITION, int, yz::comm::_tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, yz::comm::_tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override { return 0; }
};

// Feeds bytes as a read would, then walks the buffer with ProceRecv's own step.
class Session : public yz::comm::CYZTradeComm {
 public:
  void Feed(const uint8_t* data, int n) {
    const int room = kRecvBufferSize - recv_fill_;
    if (n > room) n = room;
    std::memcpy(recv_buf_ + recv_fill_, data, static_cast<std::size_t>(n));
    recv_fill_ += n;
    DrainRecvBuffer();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Callback cb;
  Session s;
  s.SetCallBack(&cb);
  s.GetQueue().AddRequest(1, 0, 0, 0, 1, 100);
  std::size_t at = 0;
  while (at < size) {
    const std::size_t chunk = static_cast<std::size_t>(data[at]) * 40 + 1;
    ++at;
    const std::size_t n = chunk < size - at ? chunk : size - at;
    s.Feed(data + at, static_cast<int>(n));
    at += n;
  }
  return 0;
}
