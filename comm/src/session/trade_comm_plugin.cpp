// CYZTradeComm: plug-in sessions.  The session loads a gateway plug-in,
// creates its instance, hands it the proxy, account and server packs, and
// forwards connects, sends, cancels and disconnects; the plug-in's reports
// come back through the callback table (comm/src/plugin/dll_ctp.cpp) and take
// the ordinary answer road of Data_CallBack (its checked part, Deliver).
#include <YZTradeMng.h>
#include <YZTradeUtil.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <yz/base/blowfish.h>
#include <yz/pack/wipe.h>
#include <yz/platform/path.h>

#include "src/plugin/plugin_route.h"
#include "yz/comm/com_mng.h"
#include "yz/comm/connect_info.h"
#include "yz/comm/dll_ctp.h"
#include "yz/comm/plugin_scan.h"
#include "yz/comm/result.h"
#include "yz/comm/trade_comm.h"

namespace yz::comm {

namespace {

namespace hub = yz::pack::hub;
using yz::pack::PackageInfo;

// The cancel's number lists: at most 16 numbers, 255 characters read, 256
// bytes written.
constexpr int kCancelNumbers = 16;
constexpr int kReqNoListRead = 256;
constexpr int kReqNoListWrite = 256;

// Loaders whose library holds instances stay loaded until the process ends:
// a plug-in's workers may still run code of it.  Reachable, never destroyed.
void KeepLoaded(const std::shared_ptr<CComDllCTP>& loader) {
  static MCriticalSection* lock = new MCriticalSection;
  static std::vector<std::shared_ptr<CComDllCTP>>* kept = new std::vector<std::shared_ptr<CComDllCTP>>;
  std::lock_guard<MCriticalSection> hold(*lock);
  for (const auto& k : *kept)
    if (k == loader) return;
  kept->push_back(loader);
}

// A plain file name: no separator, no drive or stream colon, not "." or "..".
bool PlainFileName(const char* file) {
  if (!file || !*file) return false;
  const std::string_view name(file);
  if (name == "." || name == "..") return false;
  if (plat::last_sep(name) != std::string_view::npos) return false;
  return name.find(':') == std::string_view::npos;
}

// The session's send pack, unless another send holds it (a nested send from
// a callback the plug-in made inside its COM_Send, or a send on a second
// thread): that one gets a pack of its own.  Not a thread_local: the mingw
// runtime frees a thread's thread-local storage before it destroys the
// objects in it, so a thread's end freed whatever the pack's freed block
// then held.
class SendPackLease {
 public:
  SendPackLease(hub::CSendPackage& kept, std::atomic<bool>& busy) {
    if (!busy.exchange(true, std::memory_order_acquire)) {
      busy_ = &busy;
      pack_ = &kept;
    } else {
      own_.emplace();
      pack_ = &*own_;
    }
  }
  ~SendPackLease() {
    pack_->Clear();
    if (busy_ != nullptr) busy_->store(false, std::memory_order_release);
  }
  SendPackLease(const SendPackLease&) = delete;
  SendPackLease& operator=(const SendPackLease&) = delete;
  hub::CSendPackage& operator*() { return *pack_; }
  hub::CSendPackage* operator->() { return pack_; }

 private:
  std::atomic<bool>* busy_ = nullptr;
  std::optional<hub::CSendPackage> own_;
  hub::CSendPackage* pack_;
};

// The text of a proxy entry's field up to its NUL.
std::string FieldText(const char* at, std::size_t length) { return std::string(at, length); }

// The session whose turn the scanning thread holds while it is in that
// session's OnReqTimeout.
thread_local CYZTradeComm* t_scan_turn = nullptr;

}  // namespace

// A plug-in report that calls the callback object, from its start to its
// end: it waits while the scanning thread reports, and holds the scan's
// reports off while it runs.  Done makes the reports the scan left to it.
class CYZTradeComm::ReportTurn {
 public:
  explicit ReportTurn(CYZTradeComm& s) : s_(s) {
    std::unique_lock<std::mutex> hold(s_.turn_lock_);
    // A report the scanning thread causes itself from inside its own
    // time-out report would wait for itself.
    if (t_scan_turn != &s_) s_.turn_free_.wait(hold, [this] { return !s_.scan_reports_; });
    ++s_.reports_in_;
  }
  ~ReportTurn() {
    std::lock_guard<std::mutex> hold(s_.turn_lock_);
    --s_.reports_in_;
  }
  ReportTurn(const ReportTurn&) = delete;
  ReportTurn& operator=(const ReportTurn&) = delete;
  // The outermost report, its delivery made, makes the time-out reports
  // the scan found it running for, still holding the turn.
  void Done() {
    {
      std::lock_guard<std::mutex> hold(s_.turn_lock_);
      if (s_.reports_in_ != 1 || !s_.timeouts_due_) return;
      s_.timeouts_due_ = false;
    }
    s_.ReportTimeouts();
  }

 private:
  CYZTradeComm& s_;
};

int CYZTradeComm::LoadPlugin(int mode, const char* folder, const char* file) {
  plugin_slots::SetupLock setup;
  if (!folder || !plat::is_absolute(folder)) {
    LogError("CYZTradeComm::LoadPlugin 插件目录不是绝对路径：\"%s\"", folder ? folder : "");
    return kGeneral;
  }
  if (!PlainFileName(file)) {
    LogError("CYZTradeComm::LoadPlugin 插件文件名无效：\"%s\"", file ? file : "");
    return kGeneral;
  }
  const std::string path = plat::to_native(plat::join(folder, file));
  if (loader_) {
    if (loader_->Path() == path && loader_mode_ == mode) return 1;
    // Another plug-in, or the same one for another mode: the old loader goes
    // (its library stays loaded if it ever held instances, KeepLoaded), but
    // not under an instance of it this session still holds.
    if (GetPluginHandle() != 0) {
      LogError("CYZTradeComm::LoadPlugin %s 仍有插件实例，不能改用\"%s\"", loader_->LibraryName().c_str(),
               path.c_str());
      return kGeneral;
    }
    // COM_Release deletes every instance of the library: only while no
    // session of the process holds one, as after a failed COM_Initialize.
    const int held = plugin_slots::Instances(loader_->Slot());
    if (held == 0) loader_->Release();
    LogInfo("CYZTradeComm::LoadPlugin 释放插件%s(模式%d，其他会话的实例%d个)，改用\"%s\"(模式%d)",
            loader_->LibraryName().c_str(), loader_mode_, held, path.c_str(), mode);
    loader_.reset();
  }
  std::shared_ptr<CComDllCTP> loader;
  try {
    loader = std::make_shared<CComDllCTP>();
  } catch (const std::bad_alloc&) {
    return kGeneral;
  }
  LogInfo("CYZTradeComm::LoadPlugin 加载插件\"%s\"", path.c_str());
  int r = loader->LoadDll(path.c_str());
  if (r < 0) return r;  // the loader goes, and the library with it
  r = loader->Initialize(folder);
  if (r < 0) {
    // COM_Release deletes every instance of the library: only while no
    // session of the process holds one.
    const int held = plugin_slots::Instances(loader->Slot());
    if (held == 0) {
      loader->Release();
    } else {
      LogWarning("CYZTradeComm::LoadPlugin %s 初始化失败(%d)，其他会话仍有%d个插件实例，不调用COM_Release",
                 loader->LibraryName().c_str(), r, held);
    }
    return r;
  }
  loader->SetCallBack(loader->CallBack());
  loader_ = std::move(loader);
  loader_mode_ = mode;
  return r;
}

int CYZTradeComm::CreatePluginInstance(CComMng& registry, int hCom, int mode, const char* folder, const char* file) {
  YieldScanTurn();
  // A second instance replaces the first: unmapped, so late reports of the
  // old handle find nothing, then deleted.  Not under the set-up lock (see
  // PluginDelete).
  const int old = loader_ ? plugin_handle_.exchange(0, std::memory_order_acq_rel) : 0;
  if (old != 0) {
    registry.RemovePluginHandle(loader_->LibraryKey(), old);
    loader_->Delete(old);
    plugin_slots::AddInstances(loader_->Slot(), -1);
  }
  // Initialising the library, the decision to release it after a failure,
  // and the new instance: no other session's instance comes or goes between.
  plugin_slots::SetupLock setup;
  const int loaded = LoadPlugin(mode, folder, file);
  if (loaded < 0) return loaded;
  const int handle = loader_->Create();
  if (handle > 0) plugin_slots::AddInstances(loader_->Slot(), 1);
  if (handle <= 0) {
    LogError("CYZTradeComm::CreatePluginInstance %s 创建插件实例失败！result=%d", loader_->LibraryName().c_str(), handle);
    return handle < 0 ? handle : kGeneral;
  }
  com_mode_.store(mode, std::memory_order_release);
  plugin_handle_.store(handle, std::memory_order_release);
  plugin_slots::Bind(loader_->Slot(), &registry);
  registry.SetPluginHandle(loader_->LibraryKey(), handle, hCom);
  KeepLoaded(loader_);
  return hCom;
}

int CYZTradeComm::PluginConnect() {
  YieldScanTurn();
  const int handle = GetPluginHandle();
  if (!loader_ || handle == 0) return kGeneral;
  {
    std::lock_guard<MCriticalSection> guard(sync_lock_);
    plugin_report_ = 0;
    connect_reason_[0] = '\0';
    wake_.reset();
  }
  // The waiter keeps a shared session alive until it has left.
  const std::shared_ptr<CYZTradeComm> hold = weak_from_this().lock();
  WatchTimeouts();
  const int r = loader_->Connect(handle);
  if (r < 0) return r;
  waiters_.fetch_add(1, std::memory_order_acq_rel);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_);
  int reported = 0;
  for (;;) {
    {
      std::lock_guard<MCriticalSection> guard(sync_lock_);
      if (plugin_report_ != 0) {
        reported = plugin_report_;
        break;
      }
      if (closing_.load(std::memory_order_acquire)) break;
      // A wake for a synchronous answer is not ours; leave it to its waiter.
      if (!sync_hit_) wake_.reset();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (wake_.wait(static_cast<uint32_t>(left) + 1) == plat::WaitResult::signaled) {
      std::lock_guard<MCriticalSection> guard(sync_lock_);
      // The synchronous waiter has not taken its wake yet.
      if (plugin_report_ == 0 && sync_hit_) YZThread::Sleep(1);
    }
  }
  waiters_.fetch_sub(1, std::memory_order_acq_rel);
  if (reported == 0) {
    LogError("CYZTradeComm::PluginConnect %s 等待插件连接结果超时！hCom=%d", loader_->LibraryName().c_str(), h_com_);
    return kTimeOut;
  }
  // A front that refused or dropped the connection: no connect, whatever
  // COM_Connect said when it started; the plug-in's reason goes to the log
  // (the trade manager's OnDisConnect carries none).
  if (reported == CallbackDisconnected) {
    char reason[sizeof connect_reason_];
    {
      std::lock_guard<MCriticalSection> guard(sync_lock_);
      std::memcpy(reason, connect_reason_, sizeof reason);
    }
    LogError("CYZTradeComm::PluginConnect %s 插件报告连接断开，连接失败！hCom=%d 原因：%s", loader_->LibraryName().c_str(),
             h_com_, reason[0] ? reason : "(插件未说明)");
    return kConnectFailed;
  }
  return r;
}

int CYZTradeComm::PluginSend(int account, int funcId, const char* bytes, int length) {
  YieldScanTurn();
  const int handle = GetPluginHandle();
  if (!loader_ || handle == 0) return kGeneral;
  return loader_->Send(handle, account, funcId, bytes, length);
}

int CYZTradeComm::PluginSetData(int type, const char* bytes, int length) {
  YieldScanTurn();
  const int handle = GetPluginHandle();
  if (!loader_ || handle == 0) return kGeneral;
  return loader_->SetData(handle, type, bytes, length);
}

int CYZTradeComm::PluginDisConnect() {
  YieldScanTurn();
  const int handle = GetPluginHandle();
  if (!loader_ || handle == 0) return kGeneral;
  return loader_->DisConnect(handle);
}

int CYZTradeComm::PluginDelete() {
  YieldScanTurn();
  if (!loader_) return kGeneral;
  const int old = plugin_handle_.exchange(0, std::memory_order_acq_rel);
  if (old == 0) return 0;
  // Not under the set-up lock: a worker stopped here may be inside a
  // report whose callback sets up a session.
  const int r = loader_->Delete(old);
  plugin_slots::AddInstances(loader_->Slot(), -1);
  return r;
}

int CYZTradeComm::PluginSetConnectInfo(CComMng& registry, int hCom, const void* block) {
  if (!block) return kGeneral;
  _tagConnectInfo info;
  std::memcpy(info.bytes, block, sizeof info.bytes);
  struct Wipe {
    _tagConnectInfo& info;
    ~Wipe() { SecureWipe(info.bytes, sizeof info.bytes); }
  } wipeInfo{info};
  const std::string folder = info.PluginFolder();
  const std::string file = info.PluginFile();
  const int created = CreatePluginInstance(registry, hCom, info.CommMode(), folder.c_str(), file.c_str());
  if (created < 0) return created;
  try {
    SendPackLease pack(plugin_pack_, plugin_pack_busy_);
    {
      // The proxy pack; its password is enciphered under the pack's key
      // (none here, so Base64 alone) and every copy of it is wiped.
      ProxyEntry proxy = info.Proxy();
      struct WipeEntry {
        ProxyEntry& e;
        ~WipeEntry() { SecureWipe(e.bytes, sizeof e.bytes); }
      } wipeProxy{proxy};
      char password[ProxyEntry::kPwdSize + 1] = {};
      std::memcpy(password, proxy.Password(), proxy.PasswordTextLength());
      pack->NewRecord();
      pack->SetFieldInt("ProxyType", proxy.Type());
      pack->SetFieldValue("ProxyIP", FieldText(proxy.Host(), proxy.HostLength()).c_str());
      pack->SetFieldInt("ProxyPort", proxy.Port());
      pack->SetFieldInt("ProxyCheckPwd", proxy.bytes[ProxyEntry::kAuthOffset]);
      pack->SetFieldValue("ProxyUser", FieldText(proxy.User(), proxy.UserTextLength()).c_str());
      pack->SetFieldEncrypt("ProxyPwd", password);
      SecureWipe(password, sizeof password);
      pack->AddRecord();
      int length = 0;
      char* bytes = pack->GetPackages(length);
      if (bytes) {
        PluginSetData(SetDataProxy, bytes, length);
        SecureWipe(bytes, static_cast<std::size_t>(length));
      }
      yz::pack::WipeRecords(*pack);
    }
    pack->Clear();
    pack->NewRecord();
    pack->SetFieldText("Account", info.Account().c_str());
    pack->SetFieldInt("AccountType", info.AccountType());
    pack->SetFieldInt("AccAtt", info.AccAtt());
    pack->AddRecord();
    int length = 0;
    char* bytes = pack->GetPackages(length);
    if (!bytes) return kGeneral;
    return PluginSetData(SetDataAccount, bytes, length);
  } catch (const std::exception&) {
    LogError("CYZTradeComm::PluginSetConnectInfo 生成插件设置包失败！hCom=%d", hCom);
    return kGeneral;
  }
}

int CYZTradeComm::PluginSetServerInfo(const _tagServerItem* items, int count) {
  if (!loader_ || GetPluginHandle() == 0) return kGeneral;
  if (count < 0 || (!items && count > 0)) return kGeneral;
  try {
    SendPackLease pack(plugin_pack_, plugin_pack_busy_);
    for (int i = 0; i < count; ++i) {
      const _tagServerItem& e = items[i];
      pack->NewRecord();
      pack->SetFieldValue("ServerIP", e.Address().c_str());
      pack->SetFieldValue("ServerName", e.Name().c_str());
      pack->SetFieldInt("ServerPort", e.Port());
      pack->SetFieldInt("CTPConnType", e.ConnType());
      pack->AddRecord();
    }
    int length = 0;
    char* bytes = pack->GetPackages(length);
    if (!bytes) return kGeneral;
    return PluginSetData(SetDataServers, bytes, length);
  } catch (const std::exception&) {
    LogError("CYZTradeComm::PluginSetServerInfo 生成服务器包失败！hCom=%d", h_com_);
    return kGeneral;
  }
}

int CYZTradeComm::PluginComSend(int hCom, int account, int param1, int param2, uint16_t funcId, const void* pack,
                                int sync) {
  if (sync) param1 = param2 = 0;
  // A waiting sender keeps a shared session alive until it has left.
  const std::shared_ptr<CYZTradeComm> hold = sync ? weak_from_this().lock() : nullptr;
  if (funcId == FuncCancelQueued) return PluginCancel(account, pack);
  if (funcId == 0 && !pack) return 0;
  const uint16_t reqNum = queue_.NewReqNum();
  if (sync) ArmSyncWait(reqNum);
  auto endWait = [&] {
    if (sync) DisarmSyncWait();
  };
  int rc;
  try {
    SendPackLease sp(plugin_pack_, plugin_pack_busy_);
    char* bytes = nullptr;
    int length = 0;
    if (funcId == 0) {
      // The connection request's block, as on a server link.
      sp->SetHead(0, reqNum, 0);
      bytes = sp->GetBinPackages(pack, kConnectRequestSize, length);
    } else {
      auto* caller = const_cast<hub::CPackage*>(static_cast<const hub::CPackage*>(pack));
      if (caller) {
        // The lease's pack comes cleared; the key is the caller's, not a
        // previous send's.
        caller->CopyKeyTo(&*sp);
        sp->AppendPackage(caller);
      } else {
        static const char kNoKey[9] = {};
        sp->SetKey(kNoKey, sizeof kNoKey);
      }
      sp->SetHead(funcId, reqNum, con_id_);
      bytes = sp->GetPackages(length);
    }
    if (!bytes || length < 1) {
      endWait();
      return 0;
    }
    queue_.AddRequest(hCom, account, param1, param2, reqNum, funcId);
    WatchTimeouts();
    rc = PluginSend(account, funcId, bytes, length);
    // A request carrying a password (the login's TradePwd) leaves no copy
    // in the thread's send pack.
    if (funcId != 0 && yz::pack::HoldsPassword(*sp)) {
      SecureWipe(bytes, static_cast<std::size_t>(length));
      yz::pack::WipeRecords(*sp);
    }
  } catch (const std::exception&) {
    LogError("CYZTradeComm::ComSend 生成请求包失败！hCom=%d, lFuncID=%d", hCom, funcId);
    queue_.RemoveRequest(reqNum);
    endWait();
    return kGeneral;
  }
  if (rc < 0) {
    // The caller has the refusal: no answer and no time-out will follow.
    queue_.RemoveRequest(reqNum);
    endWait();
    return rc;
  }
  queue_.SetPluginReqNum(reqNum, rc);
  return SyncWait(sync, reqNum);
}

int CYZTradeComm::PluginCancel(int account, const void* pack) {
  auto* caller = const_cast<hub::CPackage*>(static_cast<const hub::CPackage*>(pack));
  if (!caller || caller->GetRecordCount() <= 0) return 0;
  char text[kReqNoListRead] = {};
  const int current = caller->GetCurrentRecord();
  caller->GotoRecord(0);
  caller->GetFieldValue("ReqNoList", text, sizeof text);
  if (current >= 0) caller->GotoRecord(current);
  int numbers[kCancelNumbers] = {};
  const int n = YZUTIL_String2Numbers(text, ' ', numbers, kCancelNumbers);
  std::set<int> hubNumbers;
  // Request numbers are 16 bits; others would alias one.
  for (int i = 0; i < n; ++i)
    if (numbers[i] > 0 && numbers[i] <= 0xFFFF) hubNumbers.insert(numbers[i]);
  std::set<int> pluginNumbers;
  const int removed = queue_.TranslateCancel(hubNumbers, pluginNumbers);
  if (pluginNumbers.empty()) return removed;
  int list[kCancelNumbers] = {};
  int count = 0;
  for (int v : pluginNumbers) {
    if (count == kCancelNumbers) break;
    list[count++] = v;
  }
  char out[kReqNoListWrite] = {};
  YZUTIL_Numbers2String(list, count, ' ', out, sizeof out);
  try {
    SendPackLease sp(plugin_pack_, plugin_pack_busy_);
    sp->NewRecord();
    sp->SetFieldValue("ReqNoList", out);
    sp->AddRecord();
    sp->SetHead(FuncCancelQueued, 0, con_id_);
    int length = 0;
    char* bytes = sp->GetPackages(length);
    if (!bytes) return kGeneral;
    return PluginSend(account, FuncCancelQueued, bytes, length);
  } catch (const std::exception&) {
    return kGeneral;
  }
}

int CYZTradeComm::OnPluginReport(int kind, const char* data, int len) {
  switch (kind) {
    case CallbackConnected: {
      std::lock_guard<MCriticalSection> guard(sync_lock_);
      connected_.store(1, std::memory_order_release);
      if (plugin_report_ == 0) plugin_report_ = CallbackConnected;
      wake_.set();
      return 0;
    }
    case CallbackDisconnected: {
      ReportTurn turn(*this);
      {
        std::lock_guard<MCriticalSection> guard(sync_lock_);
        connected_.store(0, std::memory_order_release);
        if (plugin_report_ == 0) {
          plugin_report_ = CallbackDisconnected;
          ReadConnectReason(data, len);
        }
        wake_.set();
      }
      if (CComCallBack* cb = GetCallBack()) cb->OnDisConnect(h_com_);
      // The session's socket is closed; a plug-in session holds none, and
      // then nothing is touched that a disconnect on a host thread writes.
      if (GetHandle() != plat::INVALID_SOCKET) CloseUnused();
      turn.Done();
      return 0;
    }
    case CallbackPartial:
    case CallbackData: {
      // The packages are walked by offset; the plug-in's buffer is only read.
      if (!data || len <= 0) return 0;
      ReportTurn turn(*this);
      int offset = 0;
      int r;
      for (;;) {
        PackageInfo info;
        r = hub::GetPackageInfo(data + offset, len - offset, &info);
        if (r != 1) break;
        Deliver(info.Last ? kCallbackLast : kCallbackPart, data + offset, info.Total, info);
        offset += info.Total;
      }
      turn.Done();
      return r == -1 ? kSendFailed : 0;
    }
    default:
      return 0;
  }
}

void CYZTradeComm::WatchTimeouts() {
  const uint64_t run = plugin_scan::Generation();
  if (run != 0 && scan_run_.load(std::memory_order_acquire) == run) return;
  const std::shared_ptr<CYZTradeComm> self = weak_from_this().lock();
  if (!self) return;  // a session without a shared owner is its owner's to scan
  scan_run_.store(plugin_scan::Watch(self), std::memory_order_release);
}

void CYZTradeComm::ReadConnectReason(const char* data, int len) {
  connect_reason_[0] = '\0';
  // An error package carries its text (and a NUL) as its body.
  PackageInfo info;
  if (!data || len <= 0 || hub::GetPackageInfo(data, len, &info) != 1 || info.ErrCode >= 0) return;
  char body[yz::pack::kUnpackBuffer];
  int cap = sizeof body;
  if (hub::UnpackBody(data, len, &info, body, cap) != 1) return;
  const std::size_t most = std::min<std::size_t>(static_cast<std::size_t>(cap), sizeof connect_reason_ - 1);
  const void* nul = std::memchr(body, '\0', most);
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - body) : most;
  std::memcpy(connect_reason_, body, n);
  connect_reason_[n] = '\0';
}

bool CYZTradeComm::TakeScanTurn() {
  std::lock_guard<std::mutex> hold(turn_lock_);
  if (reports_in_ > 0) {
    timeouts_due_ = true;
    return false;
  }
  scan_reports_ = true;
  return true;
}

void CYZTradeComm::GiveScanTurn() {
  {
    std::lock_guard<std::mutex> hold(turn_lock_);
    if (!scan_reports_) return;
    scan_reports_ = false;
  }
  turn_free_.notify_all();
}

void CYZTradeComm::YieldScanTurn() {
  CYZTradeComm* held = t_scan_turn;
  if (!held) return;
  t_scan_turn = nullptr;
  held->GiveScanTurn();
}

int CYZTradeComm::ReportTimeouts() {
  const int32_t limit = time_out_ / 100;
  int reported = 0;
  _tagReqAtt att;
  // Each entry found is renewed, so the walk ends; the count bounds it.
  for (int guard = queue_.GetCount() + 1;
       guard > 0 && !closing_.load(std::memory_order_acquire) && queue_.CheckTimeout(limit, &att) == 0; --guard) {
    queue_.TouchRequest(att.ReqNum);
    if (CComCallBack* cb = GetCallBack()) {
      cb->OnReqTimeout(h_com_, &att);
      reported = 1;
    }
  }
  return reported;
}

int CYZTradeComm::PluginTimeoutScan() {
  if (!IsPluginSession()) return 0;
  scans_.fetch_add(1, std::memory_order_seq_cst);
  struct Leave {
    CYZTradeComm& s;
    ~Leave() {
      // Also when a callback threw: no report waits for a turn left held.
      t_scan_turn = nullptr;
      s.GiveScanTurn();
      s.scans_.fetch_sub(1, std::memory_order_seq_cst);
    }
  } leave{*this};
  int reported = 0;
  const int32_t limit = time_out_ / 100;
  _tagReqAtt att;
  // One turn per report, so a plug-in's report waits for one call at most.
  // Each entry reported is renewed, so the walk ends; the count bounds it.
  for (int guard = queue_.GetCount() + 1; guard > 0 && !closing_.load(std::memory_order_seq_cst); --guard) {
    if (!TakeScanTurn()) break;
    // Looked at with the plug-in's reports held off: a delivered answer
    // has marked its entry or removed it, and none is delivered until the
    // report has returned.
    const bool due = !closing_.load(std::memory_order_acquire) && queue_.CheckTimeout(limit, &att) == 0;
    if (due) {
      queue_.TouchRequest(att.ReqNum);
      if (CComCallBack* cb = GetCallBack()) {
        t_scan_turn = this;
        cb->OnReqTimeout(h_com_, &att);
        t_scan_turn = nullptr;
        reported = 1;
      }
    }
    GiveScanTurn();
    if (!due) break;
  }
  return reported;
}

int CYZTradeComm::ComDllCallBack(int library, int pluginHandle, int kind, const char* data, int len) {
  try {
    int result = kGeneral;
    std::shared_ptr<CYZTradeComm> session = plugin_slots::Route(library, pluginHandle, &result);
    if (!session) return result;
    return session->OnPluginReport(kind, data, len);
  } catch (...) {
    LogError("CYZTradeComm::ComDllCallBack 处理插件回调时发生异常！hPlugin=%d, nType=%d", pluginHandle, kind);
    return kGeneral;
  }
}

}  // namespace yz::comm
