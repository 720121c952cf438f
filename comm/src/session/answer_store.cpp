/*
 * Stores answer packages as nodes in one list and groups the pieces of a multi-piece answer into a
 * chain by their key, linking each node to its neighbours by position. AppendAnswer adds a node,
 * extends its key's open chain and closes the chain when the piece marked last arrives; the
 * position it returns names that newest node. GetAnsPack, GetAnsBin and GetAnsError unpack a chain
 * and then free it, while GetAnsList and GetReqAtt only read. The list, the open chains and the
 * scratch buffers are used only under lock_.
 */
#include "yz/comm/answer_store.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include <YZTradeMng.h>
#include <yz/pack/frame.h>
#include <yz/comm/result.h>

namespace yz::comm {

namespace pk = yz::pack;
namespace hub = yz::pack::hub;

// Nodes come from raw operator new in NewNode, so they are released the same way, with no
// destructor run.
void AnsNodeDeleter::operator()(_tagAnsNode* node) const noexcept { ::operator delete(node); }

// Returns null for a null package, a length of 0 or less, or an allocation failure. The package
// copy sits right after the node header. dwPackage records the copy's address only where a pointer
// fits in 32 bits; otherwise AppendAnswer sets it to the node's position.
AnsNodePtr CAnswerStore::NewNode(const _tagReqAtt& att, const char* package, int length) {
  if (package == nullptr || length <= 0) return nullptr;
  // Node and package copy in one block: one allocation per package.
  void* block = ::operator new(sizeof(_tagAnsNode) + static_cast<std::size_t>(length), std::nothrow);
  if (block == nullptr) return nullptr;
  auto* node = static_cast<_tagAnsNode*>(block);
  std::memcpy(&node->ReqAtt, &att, sizeof(att));
  node->nLength = length;
  node->dwPackage = 0;
  char* copy = static_cast<char*>(block) + sizeof(_tagAnsNode);
  std::memcpy(copy, package, static_cast<std::size_t>(length));
  if constexpr (sizeof(void*) == sizeof(std::uint32_t)) {
    node->dwPackage = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(copy));
  }
  return AnsNodePtr(node);
}

CAnswerStore::CAnswerStore() = default;

CAnswerStore::~CAnswerStore() { Clear(); }

POSITION CAnswerStore::AppendAnswer(AnsNodePtr node) {
  if (!node) return 0;
  const std::uint32_t key = KeyOf(node.get());
  const bool last = node->ReqAtt.IsLast != 0;
  MLocalSection hold(lock_);
  auto open = std::find_if(open_chains_.begin(), open_chains_.end(),
                           [key](const OpenChain& c) { return c.key == key; });
  // Room for a new open chain first, so that nothing fails after the node
  // has joined the list.
  if (!last && open == open_chains_.end()) {
    try {
      open_chains_.reserve(open_chains_.size() + 1);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    open = std::find_if(open_chains_.begin(), open_chains_.end(),
                        [key](const OpenChain& c) { return c.key == key; });
  }
  Entry entry;
  entry.node = node.get();
  entry.chainPrev = open != open_chains_.end() ? open->tail : 0;
  const POSITION pos = list_.AddTail(entry);
  // If the list cannot take the entry, node still owns the package and frees it on return.
  if (pos == 0) return 0;
  _tagAnsNode* raw = node.release();
  if constexpr (sizeof(void*) != sizeof(std::uint32_t)) raw->dwPackage = pos;
  // The former tail now points forward to the new node, so a chain can be walked either way.
  if (entry.chainPrev != 0) list_.Lookup(entry.chainPrev)->chainNext = pos;
  if (open != open_chains_.end()) {
    // The last piece closes the chain. A last piece with no open chain is a one-piece answer and
    // leaves no record.
    if (last) {
      open_chains_.erase(open);
    } else {
      open->tail = pos;
    }
  } else if (!last) {
    open_chains_.push_back(OpenChain{key, pos});  // room reserved above
  }
  return pos;
}

POSITION CAnswerStore::ChainStartLocked(POSITION pos) {
  const Entry* e = list_.Lookup(pos);
  if (e == nullptr) return 0;
  // Walks back to the first piece. Returns 0 for an unknown position.
  while (e->chainPrev != 0) {
    pos = e->chainPrev;
    e = list_.Lookup(pos);
  }
  return pos;
}

POSITION CAnswerStore::FindChainStart(POSITION pos) {
  MLocalSection hold(lock_);
  return ChainStartLocked(pos);
}

void CAnswerStore::ForgetOpenChain(POSITION tail) {
  const auto open = std::find_if(open_chains_.begin(), open_chains_.end(),
                                 [tail](const OpenChain& c) { return c.tail == tail; });
  if (open != open_chains_.end()) open_chains_.erase(open);
}

// Frees the whole chain from its first piece forward, wherever pos lies in it, and returns how
// many nodes were freed.
int CAnswerStore::FreeChainLocked(POSITION pos) {
  POSITION at = ChainStartLocked(pos);
  int freed = 0;
  while (at != 0) {
    // Copied because the entry is gone after RemoveAt, but its next position is still needed.
    const Entry entry = *list_.Lookup(at);
    // A chain without its last piece is still open; its newest node goes
    // with it, so later pieces start a chain of their own.
    if (entry.chainNext == 0) ForgetOpenChain(at);
    list_.RemoveAt(at);
    AnsNodeDeleter()(entry.node);
    ++freed;
    at = entry.chainNext;
  }
  return freed;
}

int CAnswerStore::FreeChain(POSITION pos) {
  MLocalSection hold(lock_);
  return FreeChainLocked(pos);
}

// The body lands in work_, which the next call overwrites, so callers copy it before unpacking
// another node. Returns the body length or kGeneral.
int CAnswerStore::UnpackLocked(const _tagAnsNode* node) {
  pk::PackageInfo info;
  int length = kWorkBuffer;
  if (hub::UnpackBody(PackageOf(node), node->nLength, &info, work_.data(), length) != 1) return kGeneral;
  return length;
}

int CAnswerStore::GetAnsPack(POSITION pos, hub::CPackage* pack) {
  if (pack == nullptr) return kGeneral;
  MLocalSection hold(lock_);
  pack->Clear();
  POSITION at = ChainStartLocked(pos);
  if (at == 0) {
    LogWarning("CAnswerStore::GetAnsPack 应答位置无效！pos=%u", pos);
    return kGeneral;
  }
  // Pieces are merged from the first onward. A piece that fails to unpack is skipped and a failed
  // merge is logged; neither stops the walk. The result is the nPluginReqNum of the last piece
  // reached.
  int result = 0;
  while (at != 0) {
    const Entry& entry = *list_.Lookup(at);
    const _tagAnsNode* node = entry.node;
    temp_pack_.Clear();
    pk::PackageInfo info;
    if (hub::UnPackageSafe(PackageOf(node), node->nLength, &info, &temp_pack_) == 1) {
      try {
        pack->AppendPackage(&temp_pack_);
      } catch (const std::exception& e) {
        LogError("CAnswerStore::GetAnsPack 合并应答包失败！%s ReqNum=%d, lFuncID=%d", e.what(),
                 node->ReqAtt.ReqNum, node->ReqAtt.lFuncID);
      }
    }
    result = node->ReqAtt.nPluginReqNum;
    at = entry.chainNext;
  }
  temp_pack_.Clear();
  FreeChainLocked(pos);
  return result;
}

int CAnswerStore::GetAnsBin(POSITION pos, char* buffer) {
  MLocalSection hold(lock_);
  if (!list_.IsValid(pos)) {
    LogWarning("CAnswerStore::GetAnsBin 应答位置无效！pos=%u", pos);
    return kGeneral;
  }
  if (buffer != nullptr) {
    // A bound from the headers alone: a plain body is as long as its length
    // field says, an expanded one at most the work buffer.  Only when that
    // passes the limit are the compressed bodies expanded to count exactly.
    long long bound = 0;
    bool compressed = false;
    // Walks from pos back to the chain's start through chainPrev.
    for (POSITION at = pos; at != 0; at = list_.Lookup(at)->chainPrev) {
      const _tagAnsNode* node = list_.Lookup(at)->node;
      // A body too short for a header adds nothing to the bound.
      if (node->nLength < pk::kPackHeadSize) continue;
      const pk::_tagPackHead head = pk::LoadPackHead(PackageOf(node));
      if ((head.Length & pk::kPackFlagMask) == pk::kPackCompressed) {
        bound += kWorkBuffer;
        compressed = true;
      } else {
        bound += head.Length & pk::kPackLengthMask;
      }
    }
    // When a compressed piece pushes the estimate over the limit, the expanded sizes are summed
    // instead, and the copy goes ahead if those fit.
    if (bound > kAnsBinLimit && compressed) {
      bound = 0;
      for (POSITION at = pos; at != 0; at = list_.Lookup(at)->chainPrev)
        bound += std::max(UnpackLocked(list_.Lookup(at)->node), 0);
    }
    // Over the limit the copy is refused with kGeneral, and the chain is left in place.
    if (bound > kAnsBinLimit) {
      const _tagAnsNode* node = list_.Lookup(pos)->node;
      LogError("CAnswerStore::GetAnsBin 应答数据超过%d字节（%lld字节），拒绝复制！ReqNum=%d, lFuncID=%d",
               kAnsBinLimit, bound, node->ReqAtt.ReqNum, node->ReqAtt.lFuncID);
      return kGeneral;
    }
  }
  int total = 0;
  for (POSITION at = pos; at != 0; at = list_.Lookup(at)->chainPrev) {
    const int n = UnpackLocked(list_.Lookup(at)->node);
    if (n <= 0) continue;
    // buffer must hold the total checked above. With a null buffer nothing is copied and no limit
    // is checked.
    if (buffer != nullptr) std::memcpy(buffer + total, work_.data(), static_cast<std::size_t>(n));
    total += n;
  }
  FreeChainLocked(pos);
  return total;
}

int CAnswerStore::GetAnsError(POSITION pos, char* buffer, int size) {
  if (buffer == nullptr) size = 0;
  // size counts the terminating NUL, so at most size-1 characters are copied. A null buffer copies
  // nothing.
  const int room = size - 1;
  int copied = 0;
  MLocalSection hold(lock_);
  if (!list_.IsValid(pos)) {
    LogWarning("CAnswerStore::GetAnsError 应答位置无效！pos=%u", pos);
  } else {
    for (POSITION at = pos; at != 0 && copied < room; at = list_.Lookup(at)->chainPrev) {
      const int n = UnpackLocked(list_.Lookup(at)->node);
      if (n <= 0) continue;
      // Each body is a text up to its NUL.
      const auto* end = static_cast<const char*>(std::memchr(work_.data(), '\0', static_cast<std::size_t>(n)));
      const int text = end != nullptr ? static_cast<int>(end - work_.data()) : n;
      // Example: size 8 with bodies "abc" then "defgh" copies 3 characters, then 4 of the 5,
      // ending with 7 characters and a NUL at index 7.
      const int take = std::min(text, room - copied);
      std::memcpy(buffer + copied, work_.data(), static_cast<std::size_t>(take));
      copied += take;
    }
    FreeChainLocked(pos);
  }
  // The buffer is terminated even when pos was invalid, giving an empty text.
  if (size >= 1) buffer[copied] = '\0';
  return copied;
}

void CAnswerStore::GetAnsList(POSITION pos, CYZList<_tagAnsNode*>& list) {
  MLocalSection hold(lock_);
  // Each node is added at the head while walking back from pos, so list ends up in chain order
  // from the start to pos. The nodes stay owned by the store, and a failed add leaves what was
  // already added.
  for (const Entry* e = list_.Lookup(pos); e != nullptr; e = list_.Lookup(e->chainPrev)) {
    if (list.AddHead(e->node) == 0) {
      LogError("CAnswerStore::GetAnsList 内存不足！pos=%u", pos);
      return;
    }
  }
}

int CAnswerStore::GetReqAtt(POSITION pos, _tagReqAtt* out) {
  if (out == nullptr) return kGeneral;
  MLocalSection hold(lock_);
  const Entry* e = list_.Lookup(pos);
  // An unknown position zeroes out and returns kGeneral.
  if (e == nullptr) {
    std::memset(out, 0, sizeof(*out));
    return kGeneral;
  }
  std::memcpy(out, &e->node->ReqAtt, sizeof(*out));
  return 0;
}

POSITION CAnswerStore::SetAnsError(int hCom, std::uint32_t conId, int account, int param1,
                                   int param2, std::uint16_t funcId, std::uint16_t reqNum,
                                   int errCode, const char* text) {
  // Builds a one-piece, last answer whose nPluginReqNum carries the error code, so GetAnsPack
  // returns that code. Returns the new position, or 0 when building or storing fails.
  _tagReqAtt att;
  std::memset(&att, 0, sizeof(att));
  att.hCom = hCom;
  att.nAccount = account;
  att.nParam1 = param1;
  att.nParam2 = param2;
  att.lFuncID = funcId;
  att.ReqNum = reqNum;
  att.nAnsCount = 1;
  att.nPieces = 1;
  att.IsLast = 1;
  att.nPluginReqNum = errCode;
  AnsNodePtr node;
  {
    // err_pack_ is shared scratch, so it is filled and cleared under the lock. AppendAnswer takes
    // the lock itself and is called after it is released.
    MLocalSection hold(lock_);
    try {
      err_pack_.Clear();
      err_pack_.SetHead(funcId, reqNum, conId);
      err_pack_.SetErrCode(static_cast<short>(errCode));
      err_pack_.SetErrMsg(text);
      int length = 0;
      const char* packages = err_pack_.GetPackages(length);
      node = NewNode(att, packages, length);
    } catch (const std::exception& e) {
      LogError("CAnswerStore::SetAnsError 生成错误应答失败！%s", e.what());
    }
    err_pack_.Clear();
  }
  if (!node) return 0;
  return AppendAnswer(std::move(node));
}

// Frees every node and drops all open chains, so pieces arriving later begin new chains.
void CAnswerStore::Clear() {
  MLocalSection hold(lock_);
  for (POSITION at = list_.GetHeadPosition(); at != 0;) {
    // The entry and next position are read before the node is freed.
    const Entry entry = *list_.Lookup(at);
    const POSITION next = list_.Next(at);
    AnsNodeDeleter()(entry.node);
    at = next;
  }
  list_.RemoveAll();
  open_chains_.clear();
}

// Counts stored pieces, not answers.
int CAnswerStore::GetCount() const {
  MLocalSection hold(lock_);
  return list_.GetCount();
}

}  // namespace yz::comm
