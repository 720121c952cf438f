// CComDllCTP: loading a gateway plug-in and calling its entry points; the
// callback table that keys the plug-ins' reports by library.
#include "yz/comm/dll_ctp.h"

#include <YZTradeMng.h>

#include <array>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include <yz/base/locks.h>
#include <yz/platform/debug.h>
#include <yz/platform/path.h>

#include "src/plugin/plugin_route.h"
#include "yz/comm/com_mng.h"
#include "yz/comm/result.h"

namespace yz::comm {

namespace {

// One entry per distinct loaded library, shared by every CComDllCTP that loaded the same module.
// loads counts those loaders, and the slot is reset when it drops to zero. instances is moved by
// AddInstances and kept at zero or above. registry is where Route looks up sessions; Bind sets it
// and Forget clears it.
struct Slot {
  std::uintptr_t module = 0;  // 0: free
  int loads = 0;
  int instances = 0;  // held by sessions, across loaders
  CComMng* registry = nullptr;
};

// The table and its lock.  The lock is taken before the registry's lock in
// Route, never the other way round.
struct SlotTable {
  MCriticalSection lock;
  Slot slots[kPluginSlots];
};

// A function-local static, so the single allocation on first use is thread-safe under C++11.
SlotTable& Table() {
  // Never destroyed: a plug-in's worker may report while the process ends.
  static SlotTable* table = new SlotTable;
  return *table;
}

// The slot of module (shared with earlier loads of it), or a free one; -1
// when the table is full.
int AcquireSlot(std::uintptr_t module) {
  SlotTable& t = Table();
  std::lock_guard<MCriticalSection> hold(t.lock);
  int free = -1;
  // A slot already holding the module wins over an earlier free slot, so a library loaded twice
  // shares one slot, trampoline and library key. Example: with slots {A, free, B}, loading B again
  // returns 2 with loads 2.
  for (int i = 0; i < kPluginSlots; ++i) {
    if (t.slots[i].module == module) {
      ++t.slots[i].loads;
      return i;
    }
    if (free < 0 && t.slots[i].module == 0) free = i;
  }
  // A newly taken slot starts with one load and no registry until Bind attaches one.
  if (free >= 0) {
    t.slots[free].module = module;
    t.slots[free].loads = 1;
    t.slots[free].instances = 0;
    t.slots[free].registry = nullptr;
  }
  return free;
}

void ReleaseSlot(int slot) {
  if (slot < 0 || slot >= kPluginSlots) return;
  SlotTable& t = Table();
  std::lock_guard<MCriticalSection> hold(t.lock);
  Slot& s = t.slots[slot];
  // Only the last loader's release clears the slot, dropping its registry and instance count.
  // Releasing a slot already at zero loads changes nothing.
  if (s.loads > 0 && --s.loads == 0) s = Slot{};
}

// The plug-in callback carries no context, so each slot gets its own function whose template
// argument N is the slot index passed on to ComDllCallBack. A report reaching Trampoline<2> is
// thus taken as coming from the library in slot 2.
template <int N>
int YZ_CDECL Trampoline(int handle, int kind, const char* data, int len) {
  return CYZTradeComm::ComDllCallBack(N, handle, kind, data, len);
}

template <int... N>
constexpr std::array<GatewayCallBack, sizeof...(N)> MakeTrampolines(std::integer_sequence<int, N...>) {
  return {&Trampoline<N>...};
}

// Built at compile time with one trampoline per slot, indexed by slot number as CallBack reads it.
constexpr std::array<GatewayCallBack, kPluginSlots> kTrampolines =
    MakeTrampolines(std::make_integer_sequence<int, kPluginSlots>{});

// The file name of a path without folder and extension.
std::string NameOf(const char* path) { return plat::stem(path); }

}  // namespace

namespace plugin_slots {

int InUse() {
  SlotTable& t = Table();
  std::lock_guard<MCriticalSection> hold(t.lock);
  int n = 0;
  for (const Slot& s : t.slots) n += s.module != 0 ? 1 : 0;
  return n;
}

void Bind(int slot, CComMng* registry) {
  if (slot < 0 || slot >= kPluginSlots) return;
  SlotTable& t = Table();
  std::lock_guard<MCriticalSection> hold(t.lock);
  // Binding a free slot is ignored, so a registry is attached only to a loaded library. A later
  // Bind replaces the earlier registry.
  if (t.slots[slot].module != 0) t.slots[slot].registry = registry;
}

// Clears the registry from every slot bound to it. After that, Route returns null for reports from
// those libraries.
void Forget(CComMng* registry) {
  SlotTable& t = Table();
  std::lock_guard<MCriticalSection> hold(t.lock);
  for (Slot& s : t.slots)
    if (s.registry == registry) s.registry = nullptr;
}

void AddInstances(int slot, int delta) {
  if (slot < 0 || slot >= kPluginSlots) return;
  SlotTable& t = Table();
  std::lock_guard<MCriticalSection> hold(t.lock);
  Slot& s = t.slots[slot];
  if (s.module == 0) return;
  s.instances += delta;
  // Clamped at zero, so an extra decrement cannot make the count negative. Changes to a free slot
  // are dropped.
  if (s.instances < 0) s.instances = 0;
}

int Instances(int slot) {
  if (slot < 0 || slot >= kPluginSlots) return 0;
  SlotTable& t = Table();
  std::lock_guard<MCriticalSection> hold(t.lock);
  return t.slots[slot].instances;
}

namespace {
// Allocated once and never destroyed, like the table.
MCriticalSection& Setup() {
  static MCriticalSection* lock = new MCriticalSection;
  return *lock;
}
}  // namespace

// SetupLock holds the setup lock for its own lifetime.
SetupLock::SetupLock() { Setup().Lock(); }
SetupLock::~SetupLock() { Setup().Unlock(); }

std::shared_ptr<CYZTradeComm> Route(int slot, int pluginHandle, int* result) {
  *result = kGeneral;
  if (slot < 0 || slot >= kPluginSlots) return nullptr;
  SlotTable& t = Table();
  // Held across the look-up so that the registry cannot go meanwhile.
  std::lock_guard<MCriticalSection> hold(t.lock);
  const Slot& s = t.slots[slot];
  if (!s.registry) return nullptr;
  // The library key given to the registry is the slot's address, the same value LibraryKey
  // returns, so entries stored under LibraryKey are found here. This takes the registry's lock
  // while the table lock is held, in the order the table's comment fixes.
  const int session = s.registry->LookupPluginHandle(&t.slots[slot], pluginHandle);
  if (session <= 0) {
    *result = session;
    return nullptr;
  }
  std::shared_ptr<CYZTradeComm> comm = s.registry->GetComm(session);
  // When the handle is mapped but the registry no longer holds that session, *result stays at
  // kGeneral and null is returned.
  if (comm) *result = session;
  return comm;
}

}  // namespace plugin_slots

CComDllCTP::CComDllCTP() = default;

CComDllCTP::~CComDllCTP() { FreeDll(); }

// Every loader of one module shares a slot and so shares this key. It is null before a successful
// load.
const void* CComDllCTP::LibraryKey() const {
  return slot_ >= 0 ? static_cast<const void*>(&Table().slots[slot_]) : nullptr;
}

GatewayCallBack CComDllCTP::CallBack() const { return slot_ >= 0 ? kTrampolines[static_cast<std::size_t>(slot_)] : nullptr; }

// Any earlier library is freed first. Returns 1 only when the module loaded, every export resolved
// and a slot was free; otherwise it returns kGeneral.
int CComDllCTP::LoadDll(const char* path) {
  FreeDll();
  if (!path || !module_.load(path)) {
    LogError("CComDllCTP::LoadDll %s 失败 error=%d", path ? path : "", module_.error_code());
    return kGeneral;
  }
  name_ = NameOf(path);
  path_ = path;
  LogInfo("CComDllCTP::LoadDll %s m_hDll=%d", name_.c_str(), static_cast<int>(static_cast<uint32_t>(module_.handle_value())));
  void* entries[yz::gateway::kExportCount];
  bool all = true;
  // Every export is looked up before the call fails, so the log names each missing one. On that
  // failure this call sets none of the entry pointers.
  for (int i = 0; i < yz::gateway::kExportCount; ++i) {
    entries[i] = module_.symbol(yz::gateway::kGatewayExports[i]);
    if (!entries[i]) {
      all = false;
      LogError("CComDllCTP::LoadDll %s 缺少导出函数 %s", name_.c_str(), yz::gateway::kGatewayExports[i]);
    }
  }
  if (!all) return kGeneral;
  // The entry pointers are filled by position in kGatewayExports, so that table's order must match
  // these assignments.
  COM_Initialize_ = reinterpret_cast<PFN_COM_Initialize>(entries[0]);
  COM_Create_ = reinterpret_cast<PFN_COM_Create>(entries[1]);
  COM_Delete_ = reinterpret_cast<PFN_COM_Delete>(entries[2]);
  COM_SetData_ = reinterpret_cast<PFN_COM_SetData>(entries[3]);
  COM_GetData_ = reinterpret_cast<PFN_COM_GetData>(entries[4]);
  COM_Connect_ = reinterpret_cast<PFN_COM_Connect>(entries[5]);
  COM_Send_ = reinterpret_cast<PFN_COM_Send>(entries[6]);
  COM_DisConnect_ = reinterpret_cast<PFN_COM_DisConnect>(entries[7]);
  COM_SetCallBack_ = reinterpret_cast<PFN_COM_SetCallBack>(entries[8]);
  COM_Release_ = reinterpret_cast<PFN_COM_Release>(entries[9]);
  slot_ = AcquireSlot(module_.handle_value());
  if (slot_ < 0) {
    LogError("CComDllCTP::LoadDll %s 同时加载的插件超过%d个", name_.c_str(), kPluginSlots);
    return kGeneral;
  }
  return 1;
}

void CComDllCTP::FreeDll() {
  // Does nothing when no library is loaded, so the destructor's call after an explicit FreeDll is
  // a no-op.
  if (!module_.loaded()) return;
  // The entry pointers are cleared before the module is freed, so a wrapper called afterwards
  // returns kGeneral instead of calling into unloaded code.
  COM_Initialize_ = nullptr;
  COM_Create_ = nullptr;
  COM_Delete_ = nullptr;
  COM_SetData_ = nullptr;
  COM_GetData_ = nullptr;
  COM_Connect_ = nullptr;
  COM_Send_ = nullptr;
  COM_DisConnect_ = nullptr;
  COM_SetCallBack_ = nullptr;
  COM_Release_ = nullptr;
  ReleaseSlot(slot_);
  slot_ = -1;
  const bool freed = module_.free();
  char text[320];
  // snprintf truncates the message to 320 bytes. error is 0 when the free succeeded.
  std::snprintf(text, sizeof text, "CComDllCTP::FreeDll %s error=%d", name_.c_str(), freed ? 0 : module_.error_code());
  plat::debug_output(text);
}

template <class Fn>
int CComDllCTP::Guarded(const char* what, Fn&& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    LogError("CComDllCTP::%s %s 插件抛出异常：%s", what, name_.c_str(), e.what());
  } catch (...) {
    LogError("CComDllCTP::%s %s 插件抛出异常", what, name_.c_str());
  }
  return kGeneral;
}

int CComDllCTP::Initialize(const char* folder) {
  // Each wrapper returns kGeneral when no library is loaded or its export was not resolved.
  if (!COM_Initialize_) return kGeneral;
  return Guarded("COM_Initialize", [&] { return COM_Initialize_(folder); });
}

int CComDllCTP::Create() {
  if (!COM_Create_) return kGeneral;
  return Guarded("COM_Create", [&] { return COM_Create_(); });
}

int CComDllCTP::Delete(int handle) {
  if (!COM_Delete_) return kGeneral;
  return Guarded("COM_Delete", [&] { return COM_Delete_(handle); });
}

int CComDllCTP::SetData(int handle, int type, const char* data, int len) {
  if (!COM_SetData_) return kGeneral;
  return Guarded("COM_SetData", [&] { return COM_SetData_(handle, type, data, len); });
}

int CComDllCTP::Connect(int handle) {
  if (!COM_Connect_) return kGeneral;
  return Guarded("COM_Connect", [&] { return COM_Connect_(handle); });
}

int CComDllCTP::Send(int handle, int account, int funcNo, const char* data, int len) {
  if (!COM_Send_) return kGeneral;
  return Guarded("COM_Send", [&] { return COM_Send_(handle, account, funcNo, data, len); });
}

int CComDllCTP::DisConnect(int handle) {
  if (!COM_DisConnect_) return kGeneral;
  return Guarded("COM_DisConnect", [&] { return COM_DisConnect_(handle); });
}

int CComDllCTP::SetCallBack(GatewayCallBack fn) {
  if (!COM_SetCallBack_) return kGeneral;
  return Guarded("COM_SetCallBack", [&] { return COM_SetCallBack_(fn); });
}

int CComDllCTP::Release() {
  if (!COM_Release_) return kGeneral;
  return Guarded("COM_Release", [&] { return COM_Release_(); });
}

}  // namespace yz::comm
