// CComDllCTP: one loaded gateway plug-in library and its ten entry points
// (yz/gateway/plugin_api.h), and the table of callback entries that tells the
// plug-ins' reports apart by library.
//
// Loading goes through the platform's dynamic libraries: the altered search
// path on Windows, RTLD_NOW | RTLD_LOCAL on Linux.  The OS counts the loads of
// one file, so two sessions loading it share one copy; they also share its
// slot in the callback table.  Each slot has its own callback function (a
// fixed table of trampolines), registered with the library by COM_SetCallBack,
// so a report arrives knowing which library made it.  A library beyond the
// table is refused.
//
// Calls into the plug-in are guarded: a missing entry point gives -1, and an
// exception thrown out of an export becomes -1 and a log line.  None of them
// holds a lock of the library while the plug-in runs.  One loader is used by
// one thread at a time, except the entry-point calls, which may come from
// any thread once the loader is bound.
#pragma once

#include <cstdint>
#include <string>

#include <yz/gateway/plugin_api.h>
#include <yz/platform/dynlib.h>

namespace yz::comm {

class CComMng;

// Slots of the callback table: the libraries loaded at once.
inline constexpr int kPluginSlots = 16;

class CComDllCTP {
 public:
  CComDllCTP();
  virtual ~CComDllCTP();
  CComDllCTP(const CComDllCTP&) = delete;
  CComDllCTP& operator=(const CComDllCTP&) = delete;

  // 1 when the library is loaded with all ten entry points and a callback
  // slot; -1 otherwise (a library that loaded stays loaded until FreeDll or
  // the destructor).
  int LoadDll(const char* path);
  void FreeDll();

  bool Loaded() const { return module_.loaded(); }
  const std::string& LibraryName() const { return name_; }
  // The path LoadDll was given (empty before).
  const std::string& Path() const { return path_; }
  // The key of this library in the registry's plug-in-handle map, and the
  // callback entry of its slot; null before a successful LoadDll.
  const void* LibraryKey() const;
  GatewayCallBack CallBack() const;
  int Slot() const { return slot_; }

  // The entry points, guarded.
  int Initialize(const char* folder);
  int Create();
  int Delete(int handle);
  int SetData(int handle, int type, const char* data, int len);
  int Connect(int handle);
  int Send(int handle, int account, int funcNo, const char* data, int len);
  int DisConnect(int handle);
  int SetCallBack(GatewayCallBack fn);
  int Release();

 private:
  template <class Fn>
  int Guarded(const char* what, Fn&& call);

  plat::DynLib module_;
  PFN_COM_Initialize COM_Initialize_ = nullptr;
  PFN_COM_Create COM_Create_ = nullptr;
  PFN_COM_Delete COM_Delete_ = nullptr;
  PFN_COM_SetData COM_SetData_ = nullptr;
  PFN_COM_GetData COM_GetData_ = nullptr;
  PFN_COM_Connect COM_Connect_ = nullptr;
  PFN_COM_Send COM_Send_ = nullptr;
  PFN_COM_DisConnect COM_DisConnect_ = nullptr;
  PFN_COM_SetCallBack COM_SetCallBack_ = nullptr;
  PFN_COM_Release COM_Release_ = nullptr;
  std::string name_;
  std::string path_;
  int slot_ = -1;
};

// The callback table.  A slot belongs to one module while any loader holds
// it; it routes through the registry of the last session that created an
// instance there.
namespace plugin_slots {
// The slots in use (for tests of the table's bound).
int InUse();
// Makes registry the one the slot's reports are looked up in.
void Bind(int slot, CComMng* registry);
// Drops every binding to registry (it is going away).
void Forget(CComMng* registry);
// The plug-in instances that sessions of the process hold in the slot's
// library, whichever loader made them; COM_Create adds one, COM_Delete (or
// the replacement of an instance) takes it away.
void AddInstances(int slot, int delta);
int Instances(int slot);
// Held across a library's COM_Initialize, the decision to call its
// COM_Release after a failed one, and COM_Create: no session of the process
// can create an instance between another's count and its COM_Release.
// Recursive.
class SetupLock {
 public:
  SetupLock();
  ~SetupLock();
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;
};
}  // namespace plugin_slots

}  // namespace yz::comm
