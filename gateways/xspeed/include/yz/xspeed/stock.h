// DFITCSEC::CYZXSpeedStock: one account connection of the XSpeed plug-in,
// the object behind a plug-in handle.  It keeps the account's settings,
// owns the vendor trader object through its request side, the vendor
// receiver, the connection lock and the worker thread.
//
// Threads.  SetBaseFolder, SetData, GetData, Connect, DisConnect and the
// destructor run on the host's thread.  The worker takes the event and
// request queues, calls the vendor's requests and makes every report to the
// host.  A DisConnect made on the worker itself (the host answering a report
// with COM_DisConnect or COM_Delete) cannot wait for its own thread: it
// signals the worker to end, releases the trader object and empties the
// queues, and the module frees the connection once the worker has ended.
#pragma once

#include <yz/gateway/common/host_data.h>
#include <yz/gateway/common/thread.h>
#include <yz/section/section.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "yz/xspeed/api.h"
#include "yz/xspeed/spi.h"

namespace DFITCSEC {

// Account attributes that select the stock and the option tables.
inline constexpr int AccAttStock = 0;
inline constexpr int AccAttOption = 6;

using ServerEntry = yz::gateway::ServerRow;

class CYZXSpeedStock {
 public:
  static constexpr std::uint32_t kStopMs = 5000;
  // The longest vendor folder and front entry, without the NUL.
  static constexpr int kPathChars = 127;
  static constexpr const char* kWorkerName = "XSpeedStock工作线程";

  CYZXSpeedStock();
  virtual ~CYZXSpeedStock();
  CYZXSpeedStock(const CYZXSpeedStock&) = delete;
  CYZXSpeedStock& operator=(const CYZXSpeedStock&) = delete;

  // The module's hooks: Init gives the plug-in folder (always true);
  // Release disconnects; IsWorking tells whether the worker still runs.
  bool Init(const char* folder);
  void Release() { DisConnect(); }
  bool IsWorking() const noexcept { return worker_runs_.load(std::memory_order_acquire) > 0; }

  int SetBaseFolder(const char* folder);
  // Always 1.  Data that does not decode changes nothing.
  int SetData(int type, const char* data, int len);
  // The serialised length; -1 for a buffer too short.
  int GetData(int type, char* buf, int len);
  // 1, -1, or the vendor start's own result.
  int Connect();
  // Always 1.
  int DisConnect();
  // Host requests: not served by this connection yet (-1).
  int Send(int account, int funcNo, const char* data, int len);

  bool IsConnected() const noexcept { return connected_.load(std::memory_order_acquire); }
  const std::vector<ServerEntry>& Servers() const noexcept { return servers_; }
  const char* Account() const noexcept { return account_; }
  int AccountAttribute() const noexcept { return account_attribute_; }
  const std::string& BaseFolder() const noexcept { return base_folder_; }
  const std::string& FlowFolder() const noexcept { return flow_folder_; }
  const std::string& LogFolder() const noexcept { return log_folder_; }
  CTradeAsyncApi& RequestSide() noexcept { return api_; }
  CTradeAsyncSpi& Receiver() noexcept { return spi_; }

 private:
  static std::int32_t WorkerProc(void* self);
  void RunWorker();
  void HandleEvent(const CTradeAsyncRsp& event);
  int NotifyHost(int kind);
  bool BuildFolders();
  bool BaseFolderUsable() const;

  std::string base_folder_;
  std::string flow_folder_;
  std::string log_folder_;
  std::vector<ServerEntry> servers_;
  std::atomic<bool> connected_{false};
  char account_[21] = {};
  char account_attribute_text_[32] = {};
  int account_attribute_ = -1;
  std::map<std::int32_t, std::string> shareholders_;
  CTradeAsyncApi api_;
  CTradeAsyncSpi spi_;
  std::int32_t serial_ = 0;
  std::int32_t local_order_ = 0;
  std::int32_t trading_date_ = 0;
  YZCriticalSection lock_;
  CYZThread worker_;
  // Runs of WorkerProc not ended yet: a run let go by a timed-out stop
  // still counts while a new one starts.
  std::atomic<int> worker_runs_{0};
};

}  // namespace DFITCSEC
