// A connection and pending request as the request builders see them: one
// host record (serialised as the host sends it and decoded as the plug-in
// reads it), the account, the local order counter.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gw_pack.h"
#include "yz/gateway/common/host_data.h"
#include "yz/pack/package_gw.h"
#include "yz/xspeed/builders.h"

namespace yz::test {

class XSpeedContext final : public DFITCSEC::CRequestContext {
 public:
  XSpeedContext(const Fields& fields, int funcNo, std::int64_t key, int accAtt, int serial = 7)
      : serial_(serial), funcNo_(funcNo), key_(key), accAtt_(accAtt) {
    const std::string bytes = MakePack({fields});
    decoded_ = yz::gateway::DecodePack(bytes.data(), static_cast<int>(bytes.size()), pack_);
    pack_.MoveFirst();
  }
  int RequestNumber() const override { return serial_; }
  int FuncNo() const override { return funcNo_; }
  std::int64_t ContinuationKey() const override { return key_; }
  yz::pack::gw::CPackage& RequestPack() override { return pack_; }
  int AccAtt() const override { return accAtt_; }
  char* Account() override { return account_; }
  int NextLocalOrderNumber() override { return ++counter_; }

  yz::pack::gw::CPackage pack_;
  char account_[21] = "310000000001";
  int counter_ = 100;  // as a login answer set it
  int decoded_ = 0;    // packages DecodePack read

 private:
  int serial_;
  int funcNo_;
  std::int64_t key_;
  int accAtt_;
};

// The built structure in an area of the request record's size.
struct XSpeedBuilt {
  int result = 0;
  std::vector<unsigned char> bytes;  // the kind's bytes
  bool restZero = true;              // nothing written past them
};

inline XSpeedBuilt BuildRequest(const DFITCSEC::RequestBuilder& b, DFITCSEC::CRequestContext& c) {
  alignas(8) unsigned char area[DFITCSEC::kRequestArea] = {};
  XSpeedBuilt out;
  out.result = b.Build(c, area);
  out.bytes.assign(area, area + b.Bytes);
  for (std::size_t i = static_cast<std::size_t>(b.Bytes); i < sizeof area; ++i) {
    out.restZero = out.restZero && area[i] == 0;
  }
  return out;
}

}  // namespace yz::test
