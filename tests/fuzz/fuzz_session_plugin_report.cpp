// The plug-in callback's package walk (kinds 4 and 5): arbitrary bytes as a
// plug-in's report buffer, walked by offset into the answer road.  The first
// byte picks the kind; the buffer must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yz/comm/trade_comm.h"

namespace {

class Callback : public yz::comm::CComCallBack {
 public:
  int OnAnsLast(int, yz::comm::POSITION, int, yz::comm::_tagAnsNode*) override { return 0; }
  int OnAnsPart(int, yz::comm::POSITION, int, yz::comm::_tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, yz::comm::_tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override { return 0; }
};

class Session : public yz::comm::CYZTradeComm {
 public:
  Session() { com_mode_ = 2; }
  int Report(int kind, const char* data, int len) { return OnPluginReport(kind, data, len); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // One session for every run (its destruction waits a few milliseconds);
  // each run starts from no answers and one outstanding request.
  static Callback cb;
  static Session s;
  s.SetCallBack(&cb);
  s.GetAnswers().Clear();
  s.GetQueue().ClearRequests();
  s.GetQueue().AddRequest(1, 0, 0, 0, 1, 100);
  const int kind = (data[0] & 1) ? 5 : 4;
  const std::vector<char> before(data + 1, data + size);
  std::vector<char> buffer(before);
  const int r = s.Report(kind, buffer.empty() ? nullptr : buffer.data(), static_cast<int>(buffer.size()));
  if (r != 0 && r != -17) std::abort();
  if (buffer != before) std::abort();
  return 0;
}
