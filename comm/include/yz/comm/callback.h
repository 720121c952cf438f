// CComCallBack: the trade manager's callback object, reached through its
// table of virtual operations.  The trade manager is built by another
// compiler, so the layout is fixed: these four operations are the first four
// slots, nothing virtual comes before them, and on the 32-bit build they are
// member calls (thiscall).  Their results are ignored.
//
// The session calls them on its receive thread (or a plug-in's worker) with
// no lock of the library held; they may send requests and read answers, but
// must not connect, reconnect or destroy the session they are called for.
#pragma once

#include <cstdint>

#include <yz/comm/ans_list.h>
#include <yz/comm/answer_store.h>
#include <yz/comm/req_att.h>

namespace yz::comm {

// Push kinds handed to OnAnsLast and OnAnsPart.
inline constexpr int PushKindAnswer = 0;
inline constexpr int PushKindOrphan = 2;

class CComCallBack {
 public:
  virtual int OnAnsLast(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) = 0;
  virtual int OnAnsPart(int hCom, POSITION pos, int pushKind, _tagAnsNode* node) = 0;
  virtual int OnReqTimeout(int hCom, _tagReqAtt* att) = 0;
  virtual int OnDisConnect(int hCom) = 0;

 protected:
  // Not virtual: a slot before or between the four would move them.  The
  // library never destroys the trade manager's object.
  ~CComCallBack() = default;
};

}  // namespace yz::comm
