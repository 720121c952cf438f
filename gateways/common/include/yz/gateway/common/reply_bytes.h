// The bytes a plug-in hands the host for one reply.  The pack code refuses a
// reply whose records do not fit its 127 pieces (a broker with tens of
// thousands of contracts reaches that); the request must be answered all the
// same, so the host then gets one error package with the reply's function
// and request numbers and a text saying the answer was too large.
//
// Replies and pushes go to the host in the same process, which would expand
// at once what the plug-in compressed: they are written plain.  Every
// package says for itself whether its body is compressed, so a reader sees
// no difference but the time saved.
#pragma once

#include <yz/pack/package_gw.h>

#include <climits>
#include <cstdio>
#include <vector>

namespace yz::gateway {

inline constexpr char kReplyTooLargeText[] = "应答数据过大(%d条记录)，无法发送";
// The compress threshold of packs handed to the host: no body is offered to
// the compressor.
inline constexpr int kInProcessCompressThreshold = INT_MAX;

// Replaces out with the reply's packages, or with the error package when
// they cannot be made; false in that case.
inline bool ReplyBytes(yz::pack::gw::CSendPackage& reply, std::vector<char>& out) {
  out.clear();
  reply.SetCompressThreshold(kInProcessCompressThreshold);
  int length = 0;
  const char* bytes = reply.GetPackages(length);
  if (bytes != nullptr && length > 0) {
    out.assign(bytes, bytes + length);
    return true;
  }
  char text[128];
  std::snprintf(text, sizeof text, kReplyTooLargeText, reply.GetRecordCount());
  yz::pack::gw::CPackageBase error;
  error.SetHead(reply.GetFuncID(), reply.GetReqNum(), reply.GetConID());
  error.SetErrInfo(-1, text);
  error.SetCompressThreshold(kInProcessCompressThreshold);
  bytes = error.GetPackages(nullptr, length);
  if (bytes != nullptr && length > 0) out.assign(bytes, bytes + length);
  return false;
}

}  // namespace yz::gateway
