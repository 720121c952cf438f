/*
 * Keeps the process's table of communication sessions, the per-session tool objects that hold
 * connect settings and query the dispatcher, and the map from a plug-in library and its own handle
 * to a session. Handles are handed out in increasing order from 1 and never reused. Every map is
 * touched only under lock_. Objects are taken out of the maps under the lock but shut down and
 * destroyed after it is released, so plug-in reports and running calls that hold a shared pointer
 * can finish. CComTool reaches its session only by handle through the registry, so once a session
 * is deleted its calls return kUnregistered.
 */
#include "yz/comm/com_mng.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include <yz/platform/socket.h>

#include "yz/comm/dll_ctp.h"
#include "yz/comm/plugin_scan.h"
#include "yz/comm/result.h"

namespace yz::comm {

// ---------------------------------------------------------------------------
// CComMng

CComMng::CComMng() : last_(0) {}

// The registry is emptied before the slots drop their pointer to it, so a report arriving in
// between finds no session rather than a destroyed registry.
CComMng::~CComMng() {
  CleanupAll();
  // Plug-in reports no longer look for their sessions here.
  plugin_slots::Forget(this);
}

// A function-local static created on first use. Its destructor, and so CleanupAll, runs at static
// destruction.
CComMng& CComMng::Instance() {
  static CComMng registry;
  return registry;
}

// The session is allocated before the lock is taken. Allocation failure or exhausted handles give
// kGeneral. Example: the first call returns 1 and the next 2; after DeleteCom(1), the next call
// returns 3.
int CComMng::CreateCom() {
  std::shared_ptr<CYZTradeComm> session;
  try {
    session = std::make_shared<CYZTradeComm>();
  } catch (const std::bad_alloc&) {
    return kGeneral;
  }
  std::lock_guard<MCriticalSection> hold(lock_);
  if (last_ == INT_MAX) return kGeneral;
  const int handle = ++last_;
  session->SetHandleNo(handle);
  sessions_[handle] = std::move(session);
  return handle;
}

// An unknown or already deleted handle returns at once.
void CComMng::DeleteCom(int handle) {
  std::shared_ptr<CYZTradeComm> session;
  std::shared_ptr<CComTool> tool;
  {
    std::lock_guard<MCriticalSection> hold(lock_);
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) return;
    session = std::move(it->second);
    sessions_.erase(it);
    // Handles are never reused: what the handle's settings hold (block,
    // dispatcher client, server table) and its plug-in entries go with it,
    // and a later call with the handle finds nothing, as for any unknown one.
    auto t = tools_.find(handle);
    if (t != tools_.end()) {
      tool = std::move(t->second);
      tools_.erase(t);
    }
    // Every plug-in entry pointing at this session is dropped, whichever library it came from.
    for (auto p = plugins_.begin(); p != plugins_.end();)
      p = p->second == handle ? plugins_.erase(p) : std::next(p);
  }
  // Destroyed outside the lock, unless a running export still holds it.
  tool.reset();
  // Outside the lock: the plug-in may report while it deletes its instance.
  if (session->IsPluginSession()) session->PluginDelete();
  // Its waiting sender and receive thread are done with it first; it is
  // destroyed here, outside the lock, unless another thread still holds it.
  session->Shutdown();
  session.reset();
}

// The returned pointer keeps the session alive across a concurrent DeleteCom. It is null for an
// unknown handle.
std::shared_ptr<CYZTradeComm> CComMng::GetComm(int handle) {
  std::lock_guard<MCriticalSection> hold(lock_);
  auto it = sessions_.find(handle);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<CComTool> CComMng::GetTool(int handle) {
  std::lock_guard<MCriticalSection> hold(lock_);
  auto it = tools_.find(handle);
  return it == tools_.end() ? nullptr : it->second;
}

// Returns false when the session is missing or already has a tool.
bool CComMng::CreateTool(int handle) {
  {
    std::lock_guard<MCriticalSection> hold(lock_);
    if (!sessions_.count(handle) || tools_.count(handle)) return false;
  }
  std::shared_ptr<CComTool> tool;
  // The tool is built outside the lock. The session is checked again afterwards because DeleteCom
  // may have run meanwhile, and emplace refuses if another thread added a tool first.
  try {
    tool = std::make_shared<CComTool>(*this, handle);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::lock_guard<MCriticalSection> hold(lock_);
  if (!sessions_.count(handle)) return false;
  return tools_.emplace(handle, std::move(tool)).second;
}

// A later call with the same library and plug-in handle replaces the session it maps to.
void CComMng::SetPluginHandle(const void* library, int pluginHandle, int sessionHandle) {
  std::lock_guard<MCriticalSection> hold(lock_);
  plugins_[{library, pluginHandle}] = sessionHandle;
}

// Returns kGeneral when the pair is unknown.
int CComMng::LookupPluginHandle(const void* library, int pluginHandle) {
  std::lock_guard<MCriticalSection> hold(lock_);
  auto it = plugins_.find({library, pluginHandle});
  return it == plugins_.end() ? kGeneral : it->second;
}

void CComMng::RemovePluginHandle(const void* library, int pluginHandle) {
  std::lock_guard<MCriticalSection> hold(lock_);
  plugins_.erase({library, pluginHandle});
}

// Taken under one lock, so the three counts agree with each other.
CComMng::Counts CComMng::GetCounts() {
  std::lock_guard<MCriticalSection> hold(lock_);
  return Counts{sessions_.size(), tools_.size(), plugins_.size()};
}

// Empties the registry the way DeleteCom empties one handle: the maps are swapped out under the
// lock, and each session is closed after the lock is released. last_ is left as is, so handles
// stay unique across a cleanup. Returns whether WSACleanup reported success.
bool CComMng::CleanupAll() {
  // No time-out is reported once the sessions go.
  plugin_scan::Stop();
  std::map<int, std::shared_ptr<CYZTradeComm>> sessions;
  std::map<int, std::shared_ptr<CComTool>> tools;
  {
    std::lock_guard<MCriticalSection> hold(lock_);
    sessions.swap(sessions_);
    tools.swap(tools_);
    plugins_.clear();
  }
  // Plug-in sessions first delete their plug-in instance. Every session is shut down before any is
  // destroyed by the clear below.
  for (auto& entry : sessions) {
    if (entry.second->IsPluginSession()) entry.second->PluginDelete();
    entry.second->Shutdown();
  }
  sessions.clear();
  tools.clear();
  return plat::WSACleanup() == 0;
}

// ---------------------------------------------------------------------------
// CComTool

CComTool::CComTool(CComMng& registry, int handle) : registry_(registry), session_(handle) {
  info_.Clear();
}

CComTool::~CComTool() = default;

// block must hold at least sizeof info_.bytes bytes, all of which are copied. The session handle
// passed here replaces the one given at construction. The data folder only takes effect on the
// first call, since the query helper's Init ignores later ones.
int CComTool::SetConnectInfo(const void* block, int sessionHandle, const char* dataFolder) {
  if (!block) return kGeneral;
  std::memcpy(info_.bytes, block, sizeof info_.bytes);
  session_ = sessionHandle;
  const char* folder = dataFolder ? dataFolder : "";
  srl_.Init(folder, static_cast<int>(std::strlen(folder)));
  srl_.SetQueryValue(info_.QueryValue());
  return kOk;
}

// A negative count, or a null array with a positive count, is rejected. A count of 0 empties the
// table.
int CComTool::SetServerTable(const _tagServerItem* entries, int count) {
  if (count < 0 || (!entries && count > 0)) return kGeneral;
  try {
    table_.assign(entries, entries + count);
  } catch (const std::bad_alloc&) {
    return kGeneral;
  }
  return kOk;
}

// Copies, in table order, the entries of one kind.
std::vector<_tagServerItem> CComTool::Entries(uint8_t kind) const {
  std::vector<_tagServerItem> out;
  for (const _tagServerItem& e : table_)
    if (e.Kind() == kind) out.push_back(e);
  return out;
}

// Pushes the proxy, kind and matching servers to the session. It then connects through all servers
// at once when the Parallel flag is set, and through the usual path otherwise. Returns kNoServer
// when no entry has the kind, and kUnregistered when the session handle is gone.
int CComTool::Connect(uint8_t kind) {
  std::vector<_tagServerItem> work = Entries(kind);
  if (work.empty()) return kNoServer;
  std::shared_ptr<CYZTradeComm> session = registry_.GetComm(session_);
  if (!session) return kUnregistered;
  const ProxyEntry proxy = info_.Proxy();
  session->SetProxyInfo(proxy.bytes);
  session->SetServerKind(kind);
  session->SetServerList(work.data(), static_cast<int>(work.size()));
  // A gateway connect keeps the time-out the session has.
  if (kind == _tagServerItem::kKindTrade) session->SetTimeOut(static_cast<uint16_t>(info_.TimeOut() & 0xFFFF));
  const int r = info_.Parallel() ? session->ComALLConnect() : session->ComConnect();
  // A failed connect is followed by a disconnect, so no half-opened connection stays.
  if (r < 0) session->ComDisConnect();
  return r;
}

int CComTool::ConnectTradeSrv() { return Connect(_tagServerItem::kKindTrade); }
int CComTool::ConnectGateway() { return Connect(_tagServerItem::kKindGateway); }

// Loads the dispatcher entries, the proxy for the chosen transport and the time-out into the query
// helper. Returns kNoServer when there is no dispatcher entry.
int CComTool::PrepareQuery(bool udp) {
  std::vector<_tagServerItem> dispatchers = Entries(_tagServerItem::kKindDispatcher);
  if (dispatchers.empty()) return kNoServer;
  srl_.SetServers(dispatchers.data(), static_cast<int>(dispatchers.size()));
  const ProxyEntry proxy = udp ? info_.UdpProxy() : info_.Proxy();
  srl_.SetProxyEntry(&proxy);
  srl_.SetTimeout(info_.TimeOut());
  return kOk;
}

// The caller must clear *udpFailed beforehand, since it is only ever set to 1.
int CComTool::ConnectPoise(int* udpFailed) {
  if (!udpFailed) return kGeneral;
  const std::string own = info_.OwnCode();
  // UDP is tried only when enabled and the first threshold does not exceed the second; a UDP
  // failure sets *udpFailed and falls through to TCP. A missing dispatcher would fail both paths
  // alike, so it returns at once.
  if (info_.Udp() && info_.UdpThreshold1() <= info_.UdpThreshold2()) {
    if (PrepareQuery(true) < 0) return kNoServer;
    const int r = srl_.QueryServer(PoiseForm::Udp, own.c_str(), info_.FlagA(), info_.FlagB());
    if (r >= 0) return r;
    *udpFailed = 1;
  }
  if (PrepareQuery(false) < 0) return kNoServer;
  return srl_.QueryServer(TcpForm(), own.c_str(), info_.FlagA(), info_.FlagB());
}

int CComTool::GetChannel(uint8_t* rows) {
  if (!rows) return kGeneral;
  if (PrepareQuery(info_.Udp()) < 0) return kNoServer;
  const int r = srl_.QueryChannel(info_.Udp() ? PoiseForm::Udp : TcpForm(), rows, kChannelRows);
  // On failure or an empty answer the caller's rows are zeroed, so rows must hold kChannelRows
  // rows of kChannelRowSize bytes even then.
  if (r <= 0) std::memset(rows, 0, kChannelRows * kChannelRowSize);
  return r;
}

int CComTool::GetGroup(uint8_t* rows) {
  if (!rows) return kGeneral;
  if (PrepareQuery(info_.Udp()) < 0) return kNoServer;
  const int r = srl_.QueryGroup(info_.Udp() ? PoiseForm::Udp : TcpForm(), rows, kGroupRows);
  if (r <= 0) std::memset(rows, 0, kGroupRows * kGroupRowSize);
  return r;
}

int CComTool::GetTestSpeedAddrList(uint8_t* rows) {
  if (!rows) return kGeneral;
  if (PrepareQuery(info_.Udp()) < 0) return kNoServer;
  const std::string own = info_.OwnCode();
  const int r = srl_.QueryTestSpeedAddr(info_.Udp() ? PoiseForm::Udp : TcpForm(), own.c_str(), info_.FlagA(), rows,
                                        kTestSpeedRows);
  if (r <= 0) std::memset(rows, 0, kTestSpeedRows * kDispatcherRowSize);
  return r;
}

// Each returned server gets the configured second port written little-endian at kPort2Offset and
// is marked as a trade server. Then r rows are copied out; with a null out, only the count is
// returned.
int CComTool::GetTradeSrv(_tagServerItem* out) {
  std::vector<_tagServerItem> work(kServerRowsOut);
  for (_tagServerItem& e : work) e.Clear();
  const std::string own = info_.OwnCode();
  const int r = srl_.GetTradeSrv(own.c_str(), info_.FlagA(), info_.FlagB(), work.data(), kServerRowsOut);
  if (r < 0) return r;
  for (int i = 0; i < r; ++i) {
    plat::store_le32(work[static_cast<std::size_t>(i)].bytes + _tagServerItem::kPort2Offset, info_.Port2());
    work[static_cast<std::size_t>(i)].SetKind(_tagServerItem::kKindTrade);
  }
  if (out) std::copy(work.begin(), work.begin() + r, out);
  return r;
}

int CComTool::GetUpdateSrv(_tagServerItem* out) {
  std::vector<_tagServerItem> work(kServerRowsOut);
  for (_tagServerItem& e : work) e.Clear();
  const int r = srl_.GetUpdateSrv(work.data(), kServerRowsOut);
  if (r < 0) return r;
  if (out) std::copy(work.begin(), work.begin() + r, out);
  return r;
}

int CComTool::GetConnectInfo(void* out) const {
  if (out) std::memcpy(out, info_.bytes, sizeof info_.bytes);
  return kOk;
}

// The session's current index is clamped at 0. State 1 means connected; -1 means not connected or
// no server at that index.
int CComTool::SessionServer(_tagServerItem* out) {
  std::shared_ptr<CYZTradeComm> session = registry_.GetComm(session_);
  if (!session) return kUnregistered;
  int index = session->GetCurrentIndex();
  if (index < 0) index = 0;
  // A failed connect of the other kind may have left a shorter list.
  const _tagServerItem* entry = session->GetServer(index);
  if (entry) {
    *out = *entry;
    out->SetState(session->IsConnected() ? 1 : -1);
  } else {
    out->Clear();
    out->SetState(-1);
  }
  return kOk;
}

// which 0 asks the dispatcher and 1 the session. Any other value asks the dispatcher first and
// falls back to the session when that fails.
int CComTool::GetCurServer(int which, _tagServerItem* out) {
  if (!out) return kGeneral;
  if (which == 0) return srl_.GetCurServer(out);
  if (which == 1) return SessionServer(out);
  const int r = srl_.GetCurServer(out);
  return r < 0 ? SessionServer(out) : r;
}

}  // namespace yz::comm
