// CYZTradeComm: the session client, one object per session handle.  The
// session is itself the socket of its connection (a CYzProxySock).
//
// Connecting: the server kind, the server list and the time-out are set
// first; ComConnect tries the servers one after another, ComALLConnect starts
// a connect to every server at once and goes on with the first that answers
// (one after another when a proxy is set).  A trade server (kind 1) is
// reached through the connect exchange UC_CHECK / CU_CHECKREPLY /
// UC_CONNECT / CU_CONNECTREPLY and then TLS (ConnectUSB); a gateway server
// (kind 2) is a plain TCP connection (ConnectDirect) that carries the pack
// key in the clear, as the gateway's protocol has it.  The exchange and the
// TLS handshake are bounded by the session time-out: the socket's receive
// and send time-outs are set to it before the exchange.
//
// Threads: the connect operations run on the caller's thread and first stop
// the receive thread, so no other thread reads the socket meanwhile; they
// take no lock, so a request must not be sent while a connect runs.  Called
// on the receive thread itself (from a callback) a connect or reconnect is
// refused with -1 and a stop only sets the thread's stop flag.
//
// Traffic: ComSend numbers a request, serialises it into '!' packages and
// writes them whole under the send lock; a synchronous request then waits on
// the wake-up event for its last answer (one at a time per session).  The
// receive thread reads into a 9000-byte buffer, cuts it into packages, makes
// each one an answer node and tells the callback object (no library lock
// held), and reports requests that wait too long (for plug-in sessions, which
// have no receive thread, the library's scanning thread does: plugin_scan.h).  Only the receive thread
// empties its buffer; another thread asks it to.  Destruction wakes a
// waiting sender (-18) and waits until it has left before the event goes.
//
// Closing: a disconnect shuts the connection down first (a blocked read or
// write wakes), takes the descriptor from the session under the send lock
// and releases it under the receive thread's read lock, so no sender writes
// and the receive thread reads no descriptor number that the process may
// already have given to another socket, through TLS or not.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <yz/base/locks.h>
#include <yz/base/yzthread.h>
#include <yz/comm/answer_store.h>
#include <yz/comm/callback.h>
#include <yz/comm/dymque.h>
#include <yz/comm/proxy_sock.h>
#include <yz/comm/server_item.h>
#include <yz/pack/frame.h>
#include <yz/pack/package_hub.h>
#include <yz/platform/sync.h>

namespace yz::comm {

class CComDllCTP;
class CComMng;

// The connect exchange's header, _tagTunnelHead, and its messages.
namespace tunnel {
inline constexpr std::size_t kHeadSize = 10;
inline constexpr uint16_t kMagic = 0x0223;
inline constexpr uint8_t kCheck = 0;    // UC_CHECK
inline constexpr uint8_t kConnect = 2;  // UC_CONNECT
inline constexpr std::size_t kCheckSize = 14;
inline constexpr std::size_t kConnectSize = 17;
inline constexpr std::size_t kReplySize = 12;  // CU_CHECKREPLY, CU_CONNECTREPLY
inline constexpr std::size_t kReplyResultOffset = 10;

// The 14 bytes of UC_CHECK.
void BuildCheck(uint8_t (&out)[kCheckSize]);
// UC_CONNECT from the CU_CHECKREPLY's header and the tunnel target (IPv4 in
// network order, 0 when it is none, and its port).
void BuildConnect(const uint8_t (&reply)[kReplySize], uint32_t targetNetOrder, uint16_t targetPort,
                  uint8_t (&out)[kConnectSize]);
}  // namespace tunnel

class CYZTradeComm : public CYzProxySock, public std::enable_shared_from_this<CYZTradeComm> {
 public:
  static constexpr int kMaxServers = 200;
  static constexpr int kTradeServer = 1;
  static constexpr int kGatewayServer = 2;
  static constexpr uint16_t kDefaultTimeOut = 15000;
  static constexpr std::size_t kConnectAnswerSize = 217;
  // The block the trade manager fills for function number 0.
  static constexpr int kConnectRequestSize = 569;
  static constexpr uint16_t FuncCancelQueued = 65535;
  static constexpr int kRecvBufferSize = 9000;
  static constexpr int kCommDirect = 1;
  // Data_CallBack's callback kinds: a package that is not / is the last.
  static constexpr int kCallbackPart = 4;
  static constexpr int kCallbackLast = 5;
  // ProcessPackage's result for a package with a bad magic or checksum.
  static constexpr int kBadPackage = -5;
  // How long a synchronous sender looks for its answer before it sleeps,
  // when the session's last synchronous answer came within that time.
  static constexpr int kSyncLookUs = 200;

  CYZTradeComm();
  ~CYZTradeComm() override;

  int SetProxyInfo(const void* proxyEntry);
  int SetServerKind(int kind);
  int SetServerList(const _tagServerItem* items, int count);
  int SetTimeOut(uint16_t ms);

  int ComConnect();
  int ComALLConnect();
  int ConnectUSB(const char* address, uint16_t port, const char* tunnelHost, uint16_t port2, int timeoutMs,
                 bool connectFirst);
  int ConnectDirect(const char* address, uint16_t port, int timeoutMs);
  int ComReConnect();
  int ComDisConnect();
  bool StartRecvThread();
  void StopRecvThread();
  // The destruction order's steps that other threads see: a waiting sender
  // returns -18 (and has left when this returns), the connection is shut
  // down (waking a blocked read), the receive thread is stopped and the
  // session disconnected.  Owners that share the session call it before
  // they drop it; the destructor runs it too.  Held by a shared_ptr, the
  // session is kept alive by its receive thread while it reads or delivers
  // and by a waiting sender.
  void Shutdown();
  // The same, waiting up to stopMs for the receive thread (the destructor
  // waits for it without limit: the thread reads the object).
  void Shutdown(uint32_t stopMs);

  int GetServerKind() const { return server_kind_; }
  int GetCurrentIndex() const { return cur_index_; }
  int GetServerCount() const { return static_cast<int>(servers_.size()); }
  const _tagServerItem* GetServer(int i) const {
    return i >= 0 && i < GetServerCount() ? &servers_[static_cast<std::size_t>(i)] : nullptr;
  }
  uint16_t GetTimeOut() const { return time_out_; }
  uint32_t GetConID() const { return con_id_; }
  void* GetSsl() const { return ssl_; }
  int IsConnected() const { return connected_.load(std::memory_order_acquire); }
  int GetHandleNo() const { return h_com_; }
  void SetHandleNo(int h) { h_com_ = h; }
  const uint8_t* GetConnectAnswer() const { return connect_answer_; }

  // Traffic.
  void SetCallBack(CComCallBack* callback) { callback_.store(callback, std::memory_order_release); }
  CComCallBack* GetCallBack() const { return callback_.load(std::memory_order_acquire); }
  CDymQue& GetQueue() { return queue_; }
  CAnswerStore& GetAnswers() { return answers_; }
  void SetSSLSendBufLen(int len) { ssl_send_buf_len_ = len; }
  int GetComMode() const { return com_mode_.load(std::memory_order_acquire); }

  // pack: a yz::pack::hub::CPackage, or for function number 0 the 569-byte
  // block.  Asynchronous: the request number; synchronous: the answer
  // position of the last answer; 0 when there was nothing to send; -17 or
  // -18 on failure.
  int ComSend(int hCom, int account, int param1, int param2, uint16_t funcId, const void* pack, int sync);
  int SendSync(int hCom, int account, int param1, int param2, uint16_t funcId, uint16_t reqNum, const char* bytes,
               int length);
  int SyncWait(int sync, int reqNum);
  int ProceRecv();
  int ProcessPackage();
  // Takes every whole package from the front of the receive buffer and keeps
  // the rest; a bad package empties the buffer.
  void DrainRecvBuffer();
  int Data_CallBack(int kind, const char* package, int length, int headResult, const yz::pack::PackageInfo* info);
  // The receive path's entry for a plug-in's worker (the session as arg).
  static int Data_CallBack(int kind, const char* package, int length, int headResult,
                           const yz::pack::PackageInfo* info, CYZTradeComm* session);
  static int GetPushKind(const char* package, int length);

  // Plug-in sessions (communication modes 2, 3 and 4): the session talks to
  // a gateway plug-in instead of a server (trade_comm_plugin.cpp).  Each
  // operation returns -1 without a loader; nothing goes to plug-in handle 0.
  static bool IsPluginMode(int mode) { return mode >= 2 && mode <= 4; }
  bool IsPluginSession() const { return IsPluginMode(GetComMode()); }
  int GetPluginHandle() const { return plugin_handle_.load(std::memory_order_acquire); }
  const CComDllCTP* GetPluginLoader() const { return loader_.get(); }
  // Loads and initialises the library folder\file (folder absolute, file a
  // plain name); 1 when the loader of that path and mode is already there.
  // A loader of another path or mode is let go first, and only while the
  // session holds no instance of it (-1 otherwise): its library gets
  // COM_Release when no session of the process holds an instance of it, and
  // stays loaded if it ever held one (KeepLoaded).
  int LoadPlugin(int mode, const char* folder, const char* file);
  // LoadPlugin, then COM_Create; maps the plug-in handle to hCom in the
  // registry.  hCom, or the failure (0 from the plug-in is -1).
  int CreatePluginInstance(CComMng& registry, int hCom, int mode, const char* folder, const char* file);
  // COM_Connect, then the wait for a report of kind 1 or 2: the connect
  // result when the first report since the wait began is kind 1, -8 when it
  // is kind 2 (its reason logged), -18 when none came.
  int PluginConnect();
  int PluginSend(int account, int funcId, const char* bytes, int length);
  int PluginSetData(int type, const char* bytes, int length);
  int PluginDisConnect();
  // The plug-in handle becomes 0, then COM_Delete with the old one.
  int PluginDelete();
  // COM_SetConnectInfo and COM_SetServerInfo of a plug-in session.
  int PluginSetConnectInfo(CComMng& registry, int hCom, const void* block);
  int PluginSetServerInfo(const _tagServerItem* items, int count);
  // The plug-in callback of the library in table slot `library`.
  static int ComDllCallBack(int library, int pluginHandle, int kind, const char* data, int len);
  int TimeoutScan();
  // TimeoutScan of a plug-in session, run by the library's scanning thread
  // (yz/comm/plugin_scan.h): nothing once the session is shutting down, and
  // a shutdown waits for it to end.  The reports never run beside a report
  // of the plug-in that calls the callback object (kinds 2, 4 and 5): while
  // one runs, the scan leaves its time-out reports to that report's thread,
  // which makes them once it has delivered; while the scan reports, a
  // plug-in's report waits.  The check for requests past the limit (which
  // finds only those without an answer package) is made with the reports
  // held off, so a request whose answer was delivered is never reported.
  int PluginTimeoutScan();

  // From the connect answer: the pack key (at most 8 bytes, its length
  // returned) and the trade date yyyymmdd.
  int GetPackKey(char (&key)[9]) const;
  int GetToday() const;

 protected:
  // What the receive thread gets: the session, and its owner when a
  // shared_ptr holds it (then locked for each pass of the loop).
  struct RecvStart {
    std::weak_ptr<CYZTradeComm> owner;
    CYZTradeComm* session;
  };
  // The receive thread's procedure (a RecvStart); the traffic side fills in
  // the reading.
  static uint32_t RecvThread(void* start);
  // Drops the TLS object, if any.
  void FreeSsl();
  // What a plug-in's report of a kind does to this session: the connect
  // flag and wake for kinds 1 and 2, the packages of kinds 4 and 5 walked by
  // offset into Data_CallBack (-17 at an invalid one, 0 otherwise).
  int OnPluginReport(int kind, const char* data, int len);

  // Connection fields, in this order.
  int32_t server_kind_;
  int32_t cur_index_;
  std::vector<_tagServerItem> servers_;
  std::atomic<uint16_t> time_out_;  // set by the host, read by the receive thread too
  std::atomic<uint32_t> con_id_;  // written by the receive thread, read by senders
  YZThread recv_thread_;
  int32_t h_com_;
  uint8_t connect_answer_[kConnectAnswerSize];
  void* ssl_;
  std::atomic<int32_t> connected_;

  // Traffic fields, in this order.
  std::atomic<CComCallBack*> callback_;
  CDymQue queue_;
  MCriticalSection send_lock_;
  CAnswerStore answers_;
  plat::Event wake_;
  uint16_t awaited_req_;
  int32_t awaited_result_;
  int32_t ssl_send_buf_len_;
  char recv_buf_[kRecvBufferSize];
  int32_t recv_fill_;
  // Set by COM_SetConnectInfo, read by the plug-in's worker and the
  // time-out scan.
  std::atomic<int32_t> com_mode_;

  // Plug-in fields, in this order (com_mode_ above is the first).
  std::atomic<int32_t> plugin_handle_{0};
  // Shared with the process-wide list that keeps a library with instances
  // loaded once the session is gone.
  std::shared_ptr<CComDllCTP> loader_;
  // The mode the loader was loaded for.
  int32_t loader_mode_ = 0;

 private:
  bool OnRecvThread() const;
  // A synchronous send's rendezvous: armed for reqNum before the request
  // leaves, disarmed when it did not leave.
  void ArmSyncWait(uint16_t reqNum);
  void DisarmSyncWait();
  // The plug-in paths of ComSend (65535 included) and of a report.
  int PluginComSend(int hCom, int account, int param1, int param2, uint16_t funcId, const void* pack, int sync);
  int PluginCancel(int account, const void* pack);
  // Puts a plug-in session under the library's time-out scan (once per run
  // of the scanning thread).
  void WatchTimeouts();
  // One at a time: the plug-in's reports that call the callback object, and
  // the time-out reports of the scanning thread (turn_lock_, never held
  // with another lock nor while anything is called).
  class ReportTurn;
  std::mutex turn_lock_;
  std::condition_variable turn_free_;
  int reports_in_ = 0;          // plug-in reports in progress, nested ones too
  bool scan_reports_ = false;   // the scanning thread is reporting
  bool timeouts_due_ = false;   // the scan found a report in progress: its thread reports
  // The scanning thread's turn for one report: false (and the reports left
  // to the report in progress) while a plug-in report runs.
  bool TakeScanTurn();
  void GiveScanTurn();
  // Reports every request past the limit on this thread, which holds the
  // turn (a plug-in report's); 1 when one was reported.
  int ReportTimeouts();
  // Called before anything goes into the plug-in: a scanning thread that
  // holds a session's turn (the host calls in from OnReqTimeout) gives it
  // up, since the plug-in may wait for its worker, whose report waits for
  // the turn.
  static void YieldScanTurn();
  std::atomic<uint64_t> scan_run_{0};
  // Scans of this session in progress on the scanning thread.
  std::atomic<int> scans_{0};
  // The kind (1 or 2) of the first connect report since the connect wait
  // began, 0 while none came (sync_lock_).
  int plugin_report_ = 0;
  // The text of that report when it is kind 2 with an error package (the
  // plug-in's reason), else empty (sync_lock_); ReadConnectReason fills it.
  char connect_reason_[256] = {};
  void ReadConnectReason(const char* data, int len);
  // Asks the reader to empty the receive buffer (done at once on the receive
  // thread when no sender reads).
  void ResetRecvBuffer();
  int WriteAll(const char* bytes, int length, int* lastError);
  int PushKindOf(const char* package, int length, const yz::pack::PackageInfo& info, bool found) const;
  // Data_CallBack's steps after its header check, for a package whose
  // header info a caller has just checked (GetPackageInfo gave 1), so the
  // checksum is not run again on the receive path.
  // claimed: the package is the awaited answer, already claimed from the
  // rendezvous by the sender that read it.
  int Deliver(int kind, const char* package, int length, const yz::pack::PackageInfo& info, bool claimed = false);
  // GetPushKind's start-line reading of a checked package.
  static int StartLinePushKind(const char* package, int length);

  // The rendezvous: awaited_req_ matches only while sync_pending_; a hit
  // sets sync_hit_ and awaited_result_.  All under sync_lock_, which is
  // never held with another lock.
  mutable MCriticalSection sync_lock_;
  bool sync_pending_ = false;
  std::atomic<bool> sync_hit_{false};  // also read without the lock by a waiter's look
  // Whether the last synchronous answer came within kSyncLookUs: only then
  // does the next wait look before it sleeps, so a slow server costs its
  // waiters no processor time.
  std::atomic<bool> sync_look_{false};
  std::atomic<int> waiters_{0};
  std::atomic<bool> closing_{false};
  std::atomic<bool> recv_reset_{false};
  // Held by the receive thread around each read of the connection (and its
  // TLS layer), and by a disconnect while it releases the descriptor; never
  // with another lock.
  MCriticalSection read_lock_;
  // Closes the socket once no sender and no read of the receive thread uses
  // its descriptor: taken away under the send lock, released under the read
  // lock.
  void CloseUnused();
  uint32_t last_scan_tick_ = 0;
  yz::pack::hub::CSendPackage send_pack_;
  // The send pack of a plug-in session's sends, and whether one holds it.
  yz::pack::hub::CSendPackage plugin_pack_;
  std::atomic<bool> plugin_pack_busy_{false};

  // Who reads the connection and owns the receive buffer: nobody, the
  // receive thread, or a synchronous sender reading its own answer.  The
  // receive thread waits on the connection only while nobody reads.
  enum Reader : int { kNoReader = 0, kRecvThreadReads = 1, kCallerReads = 2 };
  std::atomic<int> reader_{kNoReader};
  // Counts the reads of senders, so that the receive thread, woken by bytes
  // a sender has taken meanwhile, does not wait in a read of its own.
  std::atomic<uint32_t> caller_reads_{0};
  // Set by a sender that leaves bytes in the buffer (or in the TLS layer)
  // for the receive thread, which it wakes.
  std::atomic<bool> handed_over_{false};
  // Wakes the receive thread from its idle wait and its wait while a sender
  // reads: for a stop and for bytes handed over.
  plat::Event recv_wake_{plat::Event::Reset::automatic, false};
  std::atomic<bool> recv_stop_{false};
  std::atomic<bool> recv_running_{false};
  bool RecvStopAsked() const;
  void StopRecv(uint32_t ms);
  // A synchronous sender's read of its own answer, when no other reader is
  // active: until the answer is in, the deadline passes or a package for
  // someone else comes first (handed to the receive thread).  Until lookEnd
  // it looks at the connection, yielding between looks, before it sleeps
  // on it.
  void ReadOwnAnswer(std::chrono::steady_clock::time_point deadline,
                     std::chrono::steady_clock::time_point lookEnd);
  // Whether a read by a sender would find bytes now (or a gone handle).
  bool CallerReadable();
  // The awaited answer at the front of the buffer taken: 1; 0 when no whole
  // package is there; -1 when the front package is not it.
  int TakeOwnAnswer();
  // One read into the buffer by a sender, waiting at most waitMs: the count
  // read, -1 when the wait ran out, 0 for a closed or failed link.
  int CallerRead(int waitMs);
  // The receive and send time-outs given to the socket by the connect (ms,
  // 0 for none).
  std::atomic<int> socket_timeout_ms_{0};

  // The exchange's two round trips on the connected socket; 0 or a result.
  int RunExchange(uint16_t port2, const char* tunnelHost);
  int ExchangeError(int err) const;
  // The socket's receive and send time-outs, bounding the exchange and TLS.
  void ApplySocketTimeouts(int timeoutMs);
  // Adopts a connected handle (from a probe of the parallel connect).
  void Adopt(plat::SOCKET s, const plat::sockaddr_storage& address, const std::string& host);
  void SetConIdLogged(uint32_t id);
};

}  // namespace yz::comm
