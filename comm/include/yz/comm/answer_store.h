// CAnswerStore: a session's answer nodes, kept until the trade manager reads
// them, and the operations behind the answer exports.
//
// Every answer package received becomes one _tagAnsNode with its own copy of
// the package, appended in order of arrival.  The packages of one answer form
// a chain: the nodes with that answer's function and request number, in
// arrival order, up to the first with IsLast 1.  Pushes and other answers may
// arrive between two pieces; they are not part of the chain, and no walk
// decodes, copies or frees them.  A chain that has not got its last piece yet
// runs to the newest node of its number.
//
// An answer position is a positive 32-bit id of one node (see CYZList), on
// every build.  A position that was freed, or never given out, is refused:
// nothing is read or freed for it.
//
// Ownership: a node and its package copy belong to the store from
// AppendAnswer until GetAnsPack, GetAnsBin or GetAnsError frees its chain, or
// until Clear or the store's destruction.  Node addresses handed out (by
// GetAnsList, or to the callback object by the session) are valid until then.
//
// Threads: appends come from the session's receive thread or a plug-in's
// worker thread, the reads from the trade manager's threads.  One answer lock
// guards the list and every node; each operation holds it as a whole and
// calls nothing outside the store while holding it except the pack code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <yz/comm/ans_list.h>
#include <yz/comm/req_att.h>
#include <yz/base/locks.h>
#include <yz/pack/package_hub.h>

namespace yz::comm {

#pragma pack(push, 1)
// One answer package as handed to the trade manager, 45 bytes.  The package
// copy follows the node in the same block (PackageOf).  dwPackage holds the
// copy's address on the 32-bit build, as the trade manager reads it; on
// 64-bit builds, where an address does not fit, it holds the node's answer
// position.
struct _tagAnsNode {
  _tagReqAtt ReqAtt;        // 0
  std::int32_t nLength;     // 37 package length, header included
  std::uint32_t dwPackage;  // 41 see above
};
#pragma pack(pop)
static_assert(sizeof(_tagAnsNode) == 45, "_tagAnsNode is 45 bytes");
static_assert(offsetof(_tagAnsNode, nLength) == 37);
static_assert(offsetof(_tagAnsNode, dwPackage) == 41);

// Frees a node made by CAnswerStore::NewNode.
struct AnsNodeDeleter {
  void operator()(_tagAnsNode* node) const noexcept;
};
using AnsNodePtr = std::unique_ptr<_tagAnsNode, AnsNodeDeleter>;

class CAnswerStore {
 public:
  // Most bytes GetAnsBin copies for one answer: a caller's buffer of this
  // size holds any answer it accepts.  A larger answer is refused whole.
  static constexpr int kAnsBinLimit = 1 << 20;
  // Room each package body is unpacked into.
  static constexpr int kWorkBuffer = 8212;

  CAnswerStore();
  ~CAnswerStore();
  CAnswerStore(const CAnswerStore&) = delete;
  CAnswerStore& operator=(const CAnswerStore&) = delete;

  // A node with att and its own copy of length package bytes; null when no
  // memory is left or the bytes are missing.
  static AnsNodePtr NewNode(const _tagReqAtt& att, const char* package, int length);
  // The node's package copy.
  static const char* PackageOf(const _tagAnsNode* node) {
    return reinterpret_cast<const char*>(node) + sizeof(_tagAnsNode);
  }

  // Takes the node to the end of the list; its answer position, or 0 when no
  // memory is left (the node is then freed) or the node is null.
  POSITION AppendAnswer(AnsNodePtr node);
  // The first node of the answer at pos; 0 for a position not in the store.
  POSITION FindChainStart(POSITION pos);
  // Frees every node of the answer at pos; the number freed.
  int FreeChain(POSITION pos);

  // Clears pack, appends the records of every package of the answer, in
  // order, and frees the answer.  The offset-33 value of the last node; -1
  // for a null pack (nothing freed) or a position not in the store (the pack
  // is left empty).
  int GetAnsPack(POSITION pos, yz::pack::hub::CPackage* pack);
  // The bodies of the answer's packages from pos back to its first, in that
  // order, unpacked into buffer when given; then the answer is freed.  The
  // number of bytes; -1 for a position not in the store, and for an answer
  // above kAnsBinLimit with a buffer given: that is logged, nothing is copied
  // and the answer stays.
  int GetAnsBin(POSITION pos, char* buffer);
  // The texts of the answer's package bodies from pos back to its first,
  // cut to size - 1 bytes and NUL-terminated in buffer (an empty text when
  // there is none or pos is not in the store); the answer is freed.  The
  // number of bytes copied before the NUL.  Nothing is written for a size
  // below 1.
  int GetAnsError(POSITION pos, char* buffer, int size);
  // Adds the addresses of the answer's nodes from pos back to its first at
  // the head of list, so that the list ends in arrival order.  Frees nothing.
  void GetAnsList(POSITION pos, CYZList<_tagAnsNode*>& list);
  // Copies the node's _tagReqAtt to out: 0; -1 (out zeroed) for a position
  // not in the store.
  int GetReqAtt(POSITION pos, _tagReqAtt* out);
  // A local error answer of one package carrying the error code and text (at
  // most 255 bytes of it) under the session's ConID, as the trade manager
  // would have got it from the server.  Its answer position, or 0 when no
  // memory is left.  The request queue is not touched.
  POSITION SetAnsError(int hCom, std::uint32_t conId, int account, int param1, int param2,
                       std::uint16_t funcId, std::uint16_t reqNum, int errCode, const char* text);

  // Frees every node.
  void Clear();
  // Nodes held (for diagnostics).
  int GetCount() const;

 private:
  struct Entry {
    _tagAnsNode* node = nullptr;
    POSITION chainPrev = 0;  // earlier piece of the same answer
    POSITION chainNext = 0;  // later piece of the same answer
  };
  // An answer whose last piece has not come yet: its number and newest node.
  struct OpenChain {
    std::uint32_t key;
    POSITION tail;
  };

  static std::uint32_t KeyOf(const _tagAnsNode* node) {
    return (static_cast<std::uint32_t>(node->ReqAtt.lFuncID) << 16) | node->ReqAtt.ReqNum;
  }
  POSITION ChainStartLocked(POSITION pos);
  int FreeChainLocked(POSITION pos);
  void ForgetOpenChain(POSITION tail);
  // Unpacks the body of the node's package into work_; its length, or -1.
  int UnpackLocked(const _tagAnsNode* node);

  mutable MCriticalSection lock_;
  CYZList<Entry> list_;
  std::vector<OpenChain> open_chains_;
  std::array<char, kWorkBuffer> work_{};
  yz::pack::hub::CPackage temp_pack_;
  yz::pack::hub::CSendPackage err_pack_;
};

}  // namespace yz::comm
