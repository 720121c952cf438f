// CComMng: the process-wide registry of session handles, and CComTool, what
// the trade manager has told the library about one handle.
//
// Handles are 1, 2, 3 ... from a counter and never reused while the library
// is loaded; a deleted handle takes its session, its tool and its plug-in
// entries with it.  Sessions are held by reference: GetComm hands out a strong
// reference, so a callback on a receive thread or a plug-in worker keeps its
// session alive while another thread deletes the handle; the session is
// destroyed when the last reference goes.  A tool reaches its session only
// through the registry, by handle.
//
// The registry lock guards the counter and the maps only; no session is made,
// destroyed or called while it is held.  Plug-in handles are keyed by the
// plug-in library and its handle, so equal handles of two libraries never
// collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <yz/base/locks.h>

#include "yz/comm/connect_info.h"
#include "yz/comm/server_item.h"
#include "yz/comm/trade_comm.h"
#include "yz/comm/trade_srl.h"

namespace yz::comm {

class CComMng;

// Row buffers of the tool's dispatcher queries.
inline constexpr int kChannelRows = 256;
inline constexpr int kGroupRows = 200;
inline constexpr int kTestSpeedRows = 100;
inline constexpr int kServerRowsOut = 100;

class CComTool {
 public:
  CComTool(CComMng& registry, int handle);
  virtual ~CComTool();
  CComTool(const CComTool&) = delete;
  CComTool& operator=(const CComTool&) = delete;

  // -1 for a null block; else copies it, records the session's handle,
  // initialises the facade with the data folder (first call only) and sets
  // its query value.  0.
  int SetConnectInfo(const void* block, int sessionHandle, const char* dataFolder);
  // Replaces the table with count entries; 0, -1 for a null table, a
  // negative count or no memory.
  int SetServerTable(const _tagServerItem* entries, int count);

  // Connects the session to the kind-1 (trade) or kind-2 (gateway) entries;
  // the connect result, -7 without such an entry, -25 without a session.
  int ConnectTradeSrv();
  int ConnectGateway();
  // Dispatcher query for servers (command 5), UDP first only with the UDP
  // flag set and threshold 1 not above threshold 2 (a failed UDP run writes
  // 1 into *udpFailed).  The result, -7 without a dispatcher, -1 for null.
  int ConnectPoise(int* udpFailed);

  // Row queries into the caller's buffer (256 x 32, 200 x 17, 100 x 14
  // bytes); a result of 0 or less clears the whole buffer.  -1 for a null
  // buffer, -7 without a dispatcher.
  int GetChannel(uint8_t* rows);
  int GetGroup(uint8_t* rows);
  int GetTestSpeedAddrList(uint8_t* rows);

  // At most 100 entries; the count also for a null buffer (nothing copied).
  // Trade entries carry the block's second port (32 bits at offset 130) and
  // kind 1.
  int GetTradeSrv(_tagServerItem* out);
  int GetUpdateSrv(_tagServerItem* out);
  // The 1888 bytes; 0.
  int GetConnectInfo(void* out) const;
  // which 0: the chosen dispatcher; 1: the session's current server (an
  // index outside its list gives a zeroed entry with state -1); other: the
  // dispatcher, else the session's.  -1 for a null buffer.
  int GetCurServer(int which, _tagServerItem* out);

  const _tagConnectInfo& ConnectInfo() const { return info_; }
  const std::vector<_tagServerItem>& ServerTable() const { return table_; }
  CYZTradeSRL& Srl() { return srl_; }

 private:
  std::vector<_tagServerItem> Entries(uint8_t kind) const;
  int Connect(uint8_t kind);
  // Sets the dispatchers, proxy and time-out of a query; -7 without one.
  int PrepareQuery(bool udp);
  PoiseForm TcpForm() const { return info_.Parallel() ? PoiseForm::Parallel : PoiseForm::Sequential; }
  int SessionServer(_tagServerItem* out);

  CYZTradeSRL srl_;
  _tagConnectInfo info_;
  CComMng& registry_;
  int session_;  // the handle of the session, reached through the registry
  std::vector<_tagServerItem> table_;
};

class CComMng {
 public:
  CComMng();
  virtual ~CComMng();
  CComMng(const CComMng&) = delete;
  CComMng& operator=(const CComMng&) = delete;

  // The process's registry.
  static CComMng& Instance();

  // The new handle, -1 when the session cannot be made.
  int CreateCom();
  // Unregisters the session with its tool and its plug-in entries, then,
  // outside the lock, deletes its plug-in instance; the session is destroyed
  // when the last reference goes.
  void DeleteCom(int handle);
  std::shared_ptr<CYZTradeComm> GetComm(int handle);
  std::shared_ptr<CComTool> GetTool(int handle);
  // True when a tool was made: only for a registered session without one.
  bool CreateTool(int handle);
  void SetPluginHandle(const void* library, int pluginHandle, int sessionHandle);
  // The session handle, or -1.
  int LookupPluginHandle(const void* library, int pluginHandle);
  // Drops the entry of a plug-in instance that was replaced.
  void RemovePluginHandle(const void* library, int pluginHandle);
  // Deletes the plug-in instances, destroys every session and tool, then
  // WSACleanup; true when it gave 0.
  bool CleanupAll();

  // What the maps hold now (for diagnostics and tests).
  struct Counts {
    std::size_t sessions, tools, pluginHandles;
  };
  Counts GetCounts();

 private:
  int32_t last_;
  MCriticalSection lock_;
  std::map<int, std::shared_ptr<CYZTradeComm>> sessions_;
  std::map<int, std::shared_ptr<CComTool>> tools_;
  std::map<std::pair<const void*, int>, int> plugins_;
};

}  // namespace yz::comm
