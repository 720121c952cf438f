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
// A Connect made there after it keeps that worker running (CYZThread::Rearm)
// instead of starting a second one beside it.
#pragma once

#include <yz/gateway/common/host_data.h>
#include <yz/gateway/common/pack_pool.h>
#include <yz/gateway/common/request_engine.h>
#include <yz/gateway/common/thread.h>
#include <yz/gateway/plugin_api.h>
#include <yz/pack/frame.h>
#include <yz/pack/package_gw.h>
#include <yz/pack/wipe.h>
#include <yz/section/section.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yz/xspeed/api.h"
#include "yz/xspeed/spi.h"

namespace DFITCSEC {

// Account attributes that select the stock and the option tables.
using yz::gateway::AccAttOption;
using yz::gateway::AccAttStock;

using ServerEntry = yz::gateway::ServerRow;
// The edition's own pack classes: the plug-in needs no pack library of the
// host's to make them.
using RecvPack = yz::pack::gw::CPackage;
using SendPack = yz::pack::gw::CSendPackage;

// The login, and the function number answered by the worker itself, never
// sent on.
using yz::gateway::FuncLocalEcho;
using yz::gateway::FuncUserLogin;
// The header error code of a 4230 request the host forbids.
inline constexpr int ErrCodeForbidden = -9999;
inline constexpr char kForbiddenText[] = "此操作已被禁止";
// A paged query asks at most this many pages; the reply then goes as it is.
inline constexpr int kMaxPages = 10000;

// One host record being served: its chain of request kinds and its reply.
struct PendingRequest : yz::gateway::PendingRecord<RecvPack, SendPack> {
  std::int64_t ContinuationKey = 0;
  // The key the page being answered was asked with, and the pages asked.
  std::int64_t AskedKey = 0;
  int Pages = 0;
};

// What the shared request life needs of the vendor.
struct XSpeedVendor {
  using Request = PendingRequest;
  using RecvPack = DFITCSEC::RecvPack;
  using SendPack = DFITCSEC::SendPack;
  using Lock = YZCriticalSection;
  using Hold = YZLocalSection;
  static void CopyRecord(RecvPack& host, int i, RecvPack& out) { host.CopyRecord(i, &out); }
  static constexpr bool IsBatchFunc(int) noexcept { return false; }
  static void AddBatchFailureRow(SendPack*, RecvPack&, const char*) {}
  static std::int32_t IdOf(const CTradeAsyncReq& r) noexcept { return r.RequestID; }
  static std::int32_t KindOf(const CTradeAsyncReq& r) noexcept { return r.Kind; }
  static void WipeRecord(CTradeAsyncReq& r) noexcept { WipeSecretRequest{}(r); }
  // The vendor has no flow-control result: every refusal is answered.
  static constexpr bool IsFlowControl(int) noexcept { return false; }
  static constexpr bool IsOrderKind(int) noexcept { return true; }
};
using RequestEngine = yz::gateway::RequestEngine<XSpeedVendor>;

// One waiting 4230 request.
struct DirectItem {
  std::int32_t CallerValue = 0;
  std::int32_t FuncNo = FuncLocalEcho;
  yz::pack::PackageInfo Header{};
  std::unique_ptr<RecvPack> RequestPack;
};

class CYZXSpeedStock {
 public:
  static constexpr std::uint32_t kStopMs = 5000;
  // The longest vendor folder and front entry, without the NUL.
  static constexpr int kPathChars = 127;
  static constexpr const char* kWorkerName = "XSpeedStock工作线程";

  explicit CYZXSpeedStock(yz::gateway::HostSink sink = {});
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
  // 1, -1, or the vendor start's own result; -1 inside the loss report of
  // a failed worker.  After a fault the failed run is ended first and the
  // front reported anew.
  int Connect();
  // Always 1.
  int DisConnect();
  // Host requests: 0 for 4230, 1 when a record was queued, -1 when no
  // record had a chain.
  int Send(int callerValue, int funcNo, const char* data, int len);
  // Send of a request to the vendor (not 4230); the worker is not told.
  int AcceptRequest(int callerValue, int funcNo, const char* data, int len);
  // With the lock held; the worker is not told.
  bool QueueDirectItem(int callerValue, int funcNo, const char* data, int len);
  // The kinds of funcNo for the attribute; false for none.  4099 and 4351
  // read BSType of the pack's current record.
  static bool BuildRequestChain(int accAtt, int funcNo, yz::gateway::KindChain& chain, RecvPack& pack);
  bool BuildRequestChain(int funcNo, yz::gateway::KindChain& chain, RecvPack& pack) {
    return BuildRequestChain(account_attribute_, funcNo, chain, pack);
  }
  // With the lock held: 1 when the next kind was queued, -1 for a kind
  // without a builder.  The worker is not told (see Send).
  int SendNextRequest(PendingRequest& entry);
  void ResetPending();

  // The worker's steps; each tells whether it found work.
  bool ProcessEvent();
  bool SendQueuedRequest();
  bool AnswerDirectItem();
  // True when something goes to the host: kind, and the pack (owned by the
  // caller) or none.
  bool FinishEvent(const CTradeAsyncRsp& event, int& kind, std::unique_ptr<SendPack>& pack);
  // FinishEvent, the finished request's pack handed out in served rather
  // than freed under the lock (null when no request finished).
  bool FinishEvent(const CTradeAsyncRsp& event, int& kind, std::unique_ptr<SendPack>& pack,
                   std::unique_ptr<RecvPack>& served);
  // For the reply builders, with the lock held.
  SendPack& GetReplyPack(PendingRequest& entry);
  bool FillError(const CTradeAsyncRsp& event, PendingRequest& entry);
  SendPack* GetPushPack(const CTradeAsyncRsp& event);
  // GetPushPack's pack taken out of its slot, to be written without the
  // lock and put back by ReturnPushPack (both take the lock); null for a
  // kind that pushes nothing.
  std::unique_ptr<SendPack> TakePushPack(const CTradeAsyncRsp& event);
  void ReturnPushPack(const CTradeAsyncRsp& event, std::unique_ptr<SendPack> pack);
  // A cleared reply or push pack, one kept from an earlier delivery when
  // there is one; a pack handed to the host goes back with KeepPack,
  // cleared, up to kKeptPacks of them.  The kept packs have a lock of their
  // own (taken inside the connection lock, never around it), so a sender
  // and the worker do not wait on each other's longer holds for them.
  std::unique_ptr<SendPack> TakePack();
  void KeepPack(std::unique_ptr<SendPack> pack);
  // The same for the host's requests: a cleared request pack for Send, and
  // a served one wiped, cleared and kept.
  std::unique_ptr<RecvPack> TakeRequestPack();
  void KeepRequestPack(std::unique_ptr<RecvPack> pack);
  static constexpr std::size_t kKeptPacks = 4;
  // The state the reply builders keep, with the lock held: the local order
  // counter (login), the shareholder account by exchange number (option
  // accounts) and the trading date.
  void SetLocalOrder(std::int32_t n) noexcept { local_order_ = n; }
  std::int32_t LocalOrder() const noexcept { return local_order_; }
  std::map<std::int32_t, std::string>& Shareholders() noexcept { return shareholders_; }
  void SetTradingDate(std::int32_t date) noexcept { trading_date_ = date; }
  std::int32_t TradingDate() const noexcept { return trading_date_; }

  // The pending request of serial, with the lock held; null for none.
  PendingRequest* FindPending(std::int32_t serial);
  YZCriticalSection& Lock() noexcept { return lock_; }
  std::size_t PendingCount();
  std::size_t DirectCount();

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
  class BuildContext;
  // The reply builder of each kind (replies.h): the rows of the builders'
  // source files over the generic answer of every request kind.
  using ReplyBuilder = void (*)(CYZXSpeedStock&, const CTradeAsyncRsp&);
  using ReplyBuilders = std::array<ReplyBuilder, kKindCount>;
  static const ReplyBuilders& Builders();
  // Answers what the vendor took (everyRequest: every pending request).
  void HandleDisconnected();
  // The worker's body threw: the connection ends as a front loss.
  void OnWorkerLost() noexcept;
  void PostRefusal(std::int32_t serial, int code);
  int NotifyHost(int kind) { return engine_.Notify(kind); }
  int Deliver(int kind, SendPack* pack) { return engine_.Deliver(kind, pack); }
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
  std::int32_t local_order_ = 0;
  std::int32_t trading_date_ = 0;
  YZCriticalSection lock_;
  CYZThread worker_;
  // Runs of WorkerProc not ended yet: a run let go by a timed-out stop
  // still counts while a new one starts.
  std::atomic<int> worker_runs_{0};
  RequestEngine engine_;
  std::map<std::int32_t, std::unique_ptr<SendPack>> pushes_;
  yz::gateway::PackPool<SendPack> kept_packs_{kKeptPacks};
  yz::gateway::PackPool<RecvPack> kept_requests_{kKeptPacks};
  std::deque<DirectItem> direct_;
  // direct_'s size, written under the lock, read by the worker without it.
  std::atomic<std::size_t> direct_count_{0};
};

}  // namespace DFITCSEC
