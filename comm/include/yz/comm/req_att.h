// The attributes of one request: the record the outstanding-request queue
// keeps per request and the head of every answer node handed to the trade
// manager.  Its layout is part of the exported interface: 37 bytes, packed,
// little-endian, on every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yz::comm {

#pragma pack(push, 1)
struct _tagReqAtt {
  std::uint16_t wCom;          // 0  session handle, low 16 bits
  std::uint16_t wAccount;      // 2  account index, low 16 bits
  std::int32_t hCom;           // 4  session handle
  std::int32_t nAccount;       // 8  account index
  std::int32_t nParam1;        // 12 caller value 1
  std::int32_t nParam2;        // 16 caller value 2
  std::uint16_t lFuncID;       // 20 function number
  std::uint16_t ReqNum;        // 22 request number
  std::uint32_t nTimeStamp;    // 24 seconds since 1970-01-01 UTC, low 32 bits
  std::uint16_t nAnsCount;     // 28 answer packages received
  std::uint16_t nPieces;       // 30 piece count of an answer package's header
  std::uint8_t IsLast;         // 32 last package of its answer (answer nodes)
  std::int32_t nPluginReqNum;  // 33 the plug-in's request number; in an answer
                               //    node a negative ErrCode of the header
};
#pragma pack(pop)

static_assert(sizeof(_tagReqAtt) == 37, "_tagReqAtt is 37 bytes");
static_assert(offsetof(_tagReqAtt, hCom) == 4);
static_assert(offsetof(_tagReqAtt, lFuncID) == 20);
static_assert(offsetof(_tagReqAtt, ReqNum) == 22);
static_assert(offsetof(_tagReqAtt, nTimeStamp) == 24);
static_assert(offsetof(_tagReqAtt, nAnsCount) == 28);
static_assert(offsetof(_tagReqAtt, nPieces) == 30);
static_assert(offsetof(_tagReqAtt, IsLast) == 32);
static_assert(offsetof(_tagReqAtt, nPluginReqNum) == 33);

}  // namespace yz::comm
