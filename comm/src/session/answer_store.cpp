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

void AnsNodeDeleter::operator()(_tagAnsNode* node) const noexcept { ::operator delete(node); }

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
  MLocalSection hold(m_Lock);
  auto open = std::find_if(m_OpenChains.begin(), m_OpenChains.end(),
                           [key](const OpenChain& c) { return c.key == key; });
  // Room for a new open chain first, so that nothing fails after the node
  // has joined the list.
  if (!last && open == m_OpenChains.end()) {
    try {
      m_OpenChains.reserve(m_OpenChains.size() + 1);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    open = std::find_if(m_OpenChains.begin(), m_OpenChains.end(),
                        [key](const OpenChain& c) { return c.key == key; });
  }
  Entry entry;
  entry.node = node.get();
  entry.chainPrev = open != m_OpenChains.end() ? open->tail : 0;
  const POSITION pos = m_List.AddTail(entry);
  if (pos == 0) return 0;
  _tagAnsNode* raw = node.release();
  if constexpr (sizeof(void*) != sizeof(std::uint32_t)) raw->dwPackage = pos;
  if (entry.chainPrev != 0) m_List.Lookup(entry.chainPrev)->chainNext = pos;
  if (open != m_OpenChains.end()) {
    if (last) {
      m_OpenChains.erase(open);
    } else {
      open->tail = pos;
    }
  } else if (!last) {
    m_OpenChains.push_back(OpenChain{key, pos});  // room reserved above
  }
  return pos;
}

POSITION CAnswerStore::ChainStartLocked(POSITION pos) {
  const Entry* e = m_List.Lookup(pos);
  if (e == nullptr) return 0;
  while (e->chainPrev != 0) {
    pos = e->chainPrev;
    e = m_List.Lookup(pos);
  }
  return pos;
}

POSITION CAnswerStore::FindChainStart(POSITION pos) {
  MLocalSection hold(m_Lock);
  return ChainStartLocked(pos);
}

void CAnswerStore::ForgetOpenChain(POSITION tail) {
  const auto open = std::find_if(m_OpenChains.begin(), m_OpenChains.end(),
                                 [tail](const OpenChain& c) { return c.tail == tail; });
  if (open != m_OpenChains.end()) m_OpenChains.erase(open);
}

int CAnswerStore::FreeChainLocked(POSITION pos) {
  POSITION at = ChainStartLocked(pos);
  int freed = 0;
  while (at != 0) {
    const Entry entry = *m_List.Lookup(at);
    // A chain without its last piece is still open; its newest node goes
    // with it, so later pieces start a chain of their own.
    if (entry.chainNext == 0) ForgetOpenChain(at);
    m_List.RemoveAt(at);
    AnsNodeDeleter()(entry.node);
    ++freed;
    at = entry.chainNext;
  }
  return freed;
}

int CAnswerStore::FreeChain(POSITION pos) {
  MLocalSection hold(m_Lock);
  return FreeChainLocked(pos);
}

int CAnswerStore::UnpackLocked(const _tagAnsNode* node) {
  pk::PackageInfo info;
  int length = kWorkBuffer;
  if (hub::UnpackBody(PackageOf(node), node->nLength, &info, m_Work.data(), length) != 1) return kGeneral;
  return length;
}

int CAnswerStore::GetAnsPack(POSITION pos, hub::CPackage* pack) {
  if (pack == nullptr) return kGeneral;
  MLocalSection hold(m_Lock);
  pack->Clear();
  POSITION at = ChainStartLocked(pos);
  if (at == 0) {
    LogWarning("CAnswerStore::GetAnsPack 应答位置无效！pos=%u", pos);
    return kGeneral;
  }
  int result = 0;
  while (at != 0) {
    const Entry& entry = *m_List.Lookup(at);
    const _tagAnsNode* node = entry.node;
    m_TempPack.Clear();
    pk::PackageInfo info;
    if (hub::UnPackageSafe(PackageOf(node), node->nLength, &info, &m_TempPack) == 1) {
      try {
        pack->AppendPackage(&m_TempPack);
      } catch (const std::exception& e) {
        LogError("CAnswerStore::GetAnsPack 合并应答包失败！%s ReqNum=%d, lFuncID=%d", e.what(),
                 node->ReqAtt.ReqNum, node->ReqAtt.lFuncID);
      }
    }
    result = node->ReqAtt.nPluginReqNum;
    at = entry.chainNext;
  }
  m_TempPack.Clear();
  FreeChainLocked(pos);
  return result;
}

int CAnswerStore::GetAnsBin(POSITION pos, char* buffer) {
  MLocalSection hold(m_Lock);
  if (!m_List.IsValid(pos)) {
    LogWarning("CAnswerStore::GetAnsBin 应答位置无效！pos=%u", pos);
    return kGeneral;
  }
  if (buffer != nullptr) {
    // A bound from the headers alone: a plain body is as long as its length
    // field says, an expanded one at most the work buffer.  Only when that
    // passes the limit are the compressed bodies expanded to count exactly.
    long long bound = 0;
    bool compressed = false;
    for (POSITION at = pos; at != 0; at = m_List.Lookup(at)->chainPrev) {
      const _tagAnsNode* node = m_List.Lookup(at)->node;
      if (node->nLength < pk::kPackHeadSize) continue;
      const pk::_tagPackHead head = pk::LoadPackHead(PackageOf(node));
      if ((head.Length & pk::kPackFlagMask) == pk::kPackCompressed) {
        bound += kWorkBuffer;
        compressed = true;
      } else {
        bound += head.Length & pk::kPackLengthMask;
      }
    }
    if (bound > kAnsBinLimit && compressed) {
      bound = 0;
      for (POSITION at = pos; at != 0; at = m_List.Lookup(at)->chainPrev)
        bound += std::max(UnpackLocked(m_List.Lookup(at)->node), 0);
    }
    if (bound > kAnsBinLimit) {
      const _tagAnsNode* node = m_List.Lookup(pos)->node;
      LogError("CAnswerStore::GetAnsBin 应答数据超过%d字节（%lld字节），拒绝复制！ReqNum=%d, lFuncID=%d",
               kAnsBinLimit, bound, node->ReqAtt.ReqNum, node->ReqAtt.lFuncID);
      return kGeneral;
    }
  }
  int total = 0;
  for (POSITION at = pos; at != 0; at = m_List.Lookup(at)->chainPrev) {
    const int n = UnpackLocked(m_List.Lookup(at)->node);
    if (n <= 0) continue;
    if (buffer != nullptr) std::memcpy(buffer + total, m_Work.data(), static_cast<std::size_t>(n));
    total += n;
  }
  FreeChainLocked(pos);
  return total;
}

int CAnswerStore::GetAnsError(POSITION pos, char* buffer, int size) {
  if (buffer == nullptr) size = 0;
  const int room = size - 1;
  int copied = 0;
  MLocalSection hold(m_Lock);
  if (!m_List.IsValid(pos)) {
    LogWarning("CAnswerStore::GetAnsError 应答位置无效！pos=%u", pos);
  } else {
    for (POSITION at = pos; at != 0 && copied < room; at = m_List.Lookup(at)->chainPrev) {
      const int n = UnpackLocked(m_List.Lookup(at)->node);
      if (n <= 0) continue;
      // Each body is a text up to its NUL.
      const auto* end = static_cast<const char*>(std::memchr(m_Work.data(), '\0', static_cast<std::size_t>(n)));
      const int text = end != nullptr ? static_cast<int>(end - m_Work.data()) : n;
      const int take = std::min(text, room - copied);
      std::memcpy(buffer + copied, m_Work.data(), static_cast<std::size_t>(take));
      copied += take;
    }
    FreeChainLocked(pos);
  }
  if (size >= 1) buffer[copied] = '\0';
  return copied;
}

void CAnswerStore::GetAnsList(POSITION pos, CYZList<_tagAnsNode*>& list) {
  MLocalSection hold(m_Lock);
  for (const Entry* e = m_List.Lookup(pos); e != nullptr; e = m_List.Lookup(e->chainPrev)) {
    if (list.AddHead(e->node) == 0) {
      LogError("CAnswerStore::GetAnsList 内存不足！pos=%u", pos);
      return;
    }
  }
}

int CAnswerStore::GetReqAtt(POSITION pos, _tagReqAtt* out) {
  if (out == nullptr) return kGeneral;
  MLocalSection hold(m_Lock);
  const Entry* e = m_List.Lookup(pos);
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
    MLocalSection hold(m_Lock);
    try {
      m_ErrPack.Clear();
      m_ErrPack.SetHead(funcId, reqNum, conId);
      m_ErrPack.SetErrCode(static_cast<short>(errCode));
      m_ErrPack.SetErrMsg(text);
      int length = 0;
      const char* packages = m_ErrPack.GetPackages(length);
      node = NewNode(att, packages, length);
    } catch (const std::exception& e) {
      LogError("CAnswerStore::SetAnsError 生成错误应答失败！%s", e.what());
    }
    m_ErrPack.Clear();
  }
  if (!node) return 0;
  return AppendAnswer(std::move(node));
}

void CAnswerStore::Clear() {
  MLocalSection hold(m_Lock);
  for (POSITION at = m_List.GetHeadPosition(); at != 0;) {
    const Entry entry = *m_List.Lookup(at);
    const POSITION next = m_List.Next(at);
    AnsNodeDeleter()(entry.node);
    at = next;
  }
  m_List.RemoveAll();
  m_OpenChains.clear();
}

int CAnswerStore::GetCount() const {
  MLocalSection hold(m_Lock);
  return m_List.GetCount();
}

}  // namespace yz::comm
