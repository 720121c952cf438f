// Arbitrary event records through the XSpeed connection's worker steps:
// kind, flags, request number, error information and answer bytes, with
// pending requests of both account kinds (chains, paged queries) waiting
// for them.  Whatever comes, nothing is read or written out of bounds and
// no pack is freed twice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <yz/pack/package_gw.h>

#include "yz/xspeed/stock.h"

namespace {

std::string Pack(const char* accAtt, int records) {
  yz::pack::gw::CSendPackage p;
  for (int i = 0; i < records; ++i) {
    p.NewRecord();
    p.SetFieldValue("Account", "f1");
    p.SetFieldValue("AccAtt", accAtt);
    p.SetFieldValue("ExchangeNum", "1");
    p.SetFieldValue("StockCode", "600000");
    p.SetFieldValue("ContractCode", "OPC");
    p.SetFieldValue("BSType", i % 2 == 0 ? "40" : "1");
    p.SetFieldValue("EntrustAmount", "100");
    p.AddRecord();
  }
  int length = 0;
  const char* bytes = p.GetPackages(length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

void Send(DFITCSEC::CYZXSpeedStock& c, int funcNo, const std::string& data) {
  c.Send(0, funcNo, data.data(), static_cast<int>(data.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  DFITCSEC::CYZXSpeedStock c;
  const bool option = (data[0] & 1) != 0;
  const std::string account = Pack(option ? "6" : "0", 1);
  c.SetData(4, account.data(), static_cast<int>(account.size()));
  const std::string three = Pack(option ? "6" : "0", 3);
  const int funcs[] = {256, 768, 1282, 4104, 4106, 4108, 4099};
  for (int f : funcs) Send(c, f, three);
  std::size_t at = 1;
  while (at + 8 <= size) {
    const std::uint8_t* h = data + at;
    at += 8;
    DFITCSEC::CTradeAsyncRsp r;
    r.Kind = h[0] % DFITCSEC::kKindCount;
    r.ErrorFlag = (h[1] & 1) != 0;
    r.IsLast = (h[1] & 2) != 0;
    r.RequestID = h[2] % 24;
    std::int64_t key = static_cast<std::int8_t>(h[3]);
    const std::size_t n = std::min<std::size_t>(h[4] | (h[5] << 8), size - at);
    std::memcpy(r.RspInfo, data + at, std::min(n, sizeof r.RspInfo));
    std::memcpy(r.Data, data + at, std::min(n, sizeof r.Data));
    at += n;
    if ((h[1] & 4) != 0) {
      YZLocalSection hold(&c.Lock());
      if (DFITCSEC::PendingRequest* e = c.FindPending(r.RequestID)) e->ContinuationKey = key * h[6];
    }
    c.Receiver().PostResponse(r);
    c.ProcessEvent();
    if ((h[1] & 8) != 0) c.RequestSide().ClearRequests();
    if ((h[1] & 16) != 0) Send(c, funcs[h[7] % 7], three);
    if ((h[1] & 32) != 0) c.ResetPending();
  }
  c.RequestSide().ClearRequests();
  return 0;
}
