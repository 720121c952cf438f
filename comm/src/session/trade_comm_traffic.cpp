// CYZTradeComm: traffic on a connected session (requests, the receive
// thread, answers, pushes and time-outs).
#include <YZTradeMng.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <thread>

#include <yz/platform/bytes.h>
#include <yz/platform/socket.h>
#include <yz/platform/thread.h>
#include <yz/platform/time.h>

#include "yz/comm/result.h"
#include "yz/comm/tls.h"
#include "yz/comm/trade_comm.h"

namespace yz::comm {

namespace {

using yz::pack::PackageInfo;
namespace hub = yz::pack::hub;

constexpr int kSelectMs = 1000;
constexpr uint32_t kIdleMs = 40;
// The scan also runs under steady traffic once this much has passed.
constexpr uint32_t kScanEveryMs = 1000;
// How long the receive thread waits at a time while a synchronous sender
// reads its own answer: bytes that arrive after that read has ended wait at
// most this long before the receive thread watches the connection again.
constexpr uint32_t kParkMs = 1;

// Answers of these function numbers are never pushes.
bool IsAnswerOnly(int funcId) {
  switch (funcId) {
    case 305: case 306: case 307: case 311: case 318: case 320: case 4619: case 4620: case 4621:
      return true;
    default:
      return false;
  }
}

// Reads the integer value of name in a start line "a=1|b=2|...".
int StartLineInt(const char* line, int length, const char* name) {
  const int nameLen = static_cast<int>(std::strlen(name));
  int i = 0;
  while (i < length) {
    int end = i;
    while (end < length && line[end] != '|') ++end;
    const int eq = [&] {
      for (int k = i; k < end; ++k)
        if (line[k] == '=') return k;
      return -1;
    }();
    if (eq - i == nameLen) {
      bool same = true;
      for (int k = 0; k < nameLen && same; ++k) {
        char a = line[i + k], b = name[k];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        same = a == b;
      }
      if (same) {
        long v = 0;
        int k = eq + 1;
        bool neg = false;
        if (k < end && (line[k] == '-' || line[k] == '+')) neg = line[k++] == '-';
        for (; k < end && line[k] >= '0' && line[k] <= '9'; ++k) {
          v = v * 10 + (line[k] - '0');
          if (v > 0x7FFFFFFFL) v = 0x7FFFFFFFL;
        }
        return static_cast<int>(neg ? -v : v);
      }
    }
    i = end + 1;
  }
  return 0;
}

}  // namespace

bool CYZTradeComm::OnRecvThread() const {
  return recv_thread_.HasThread() && recv_thread_.GetThreadId() == plat::current_thread_id();
}

void CYZTradeComm::ResetRecvBuffer() {
  // The buffer is the reader's: a sender reading its answer empties it itself.
  if ((OnRecvThread() && reader_.load(std::memory_order_acquire) != kCallerReads) || !recv_thread_.HasThread())
    recv_fill_ = 0;
  else
    recv_reset_.store(true, std::memory_order_release);
}

int CYZTradeComm::GetPackKey(char (&key)[9]) const {
  std::memset(key, 0, sizeof key);
  std::lock_guard<MCriticalSection> guard(sync_lock_);
  int len = plat::load_le16(connect_answer_);
  if (len > 8) len = 8;
  std::memcpy(key, connect_answer_ + 2, static_cast<std::size_t>(len));
  return len;
}

int CYZTradeComm::GetToday() const {
  std::lock_guard<MCriticalSection> guard(sync_lock_);
  return static_cast<int32_t>(plat::load_le32(connect_answer_ + 10));
}

int CYZTradeComm::ComSend(int hCom, int account, int param1, int param2, uint16_t funcId, const void* pack,
                          int sync) {
  // Plug-in sessions send through their plug-in (trade_comm_plugin.cpp).
  if (IsPluginSession()) return PluginComSend(hCom, account, param1, param2, funcId, pack, sync);
  if (sync) param1 = param2 = 0;
  // A waiting sender keeps a shared session alive until it has left.
  const std::shared_ptr<CYZTradeComm> hold = sync ? weak_from_this().lock() : nullptr;
  // The cancel of queued requests is served by plug-in sessions only.
  if (funcId == FuncCancelQueued) return 0;
  if (funcId == 0 && !pack) return 0;
  if (funcId != 0 && con_id_ == 0) {
    LogError("发送请求包失败，检测到会话号为0！ConID=%d", 0);
    return kSendFailed;
  }
  const uint16_t reqNum = queue_.NewReqNum();
  if (sync) ArmSyncWait(reqNum);
  int rc;
  {
    // The send pack is shared, so it is built under the send lock as well.
    std::lock_guard<MCriticalSection> guard(send_lock_);
    send_pack_.Clear();
    char* bytes = nullptr;
    int length = 0;
    if (funcId == 0) {
      LogWarning("准备发送连接请求，会话号设为0！");
      send_pack_.SetHead(0, reqNum, 0);
      bytes = send_pack_.GetBinPackages(pack, kConnectRequestSize, length);
    } else {
      if (pack) send_pack_.AppendPackage(const_cast<hub::CPackage*>(static_cast<const hub::CPackage*>(pack)));
      send_pack_.SetHead(funcId, reqNum, con_id_);
      bytes = send_pack_.GetPackages(length);
    }
    rc = SendSync(hCom, account, param1, param2, funcId, reqNum, bytes, length);
  }
  if (rc < 0) {
    LogError("CYZTradeComm::ComSend 发送数据失败！ERROR(%d) hCom=%d, lFuncID=%d, bSync=%d", rc, hCom, funcId, sync);
    if (sync) DisarmSyncWait();
    return kSendFailed;
  }
  if (rc == 0) {
    if (sync) DisarmSyncWait();
    return 0;
  }
  return SyncWait(sync, rc);
}

int CYZTradeComm::WriteAll(const char* bytes, int length, int* lastError) {
  *lastError = 0;
  // Under the send lock: a disconnect takes the handle away under it too, and
  // the TLS object keeps the old number, which may be another socket's now.
  if (GetHandle() == plat::INVALID_SOCKET) {
    *lastError = plat::wsa::not_socket;
    return kSendFailed;
  }
  void* ssl = ssl_;
  if (ssl) {
    int done = 0;
    while (done < length) {
      const int n = CurrentTlsApi().api_write(ssl, bytes + done, length - done);
      if (n <= 0) {
        *lastError = n < 0 ? -n : plat::WSAGetLastError();
        return kSendFailed;
      }
      done += n;
    }
    return length;
  }
  const int n = Send(bytes, length);
  if (n == length) return length;
  *lastError = n < 0 && n != kGeneral ? -n : plat::WSAGetLastError();
  return kSendFailed;
}

int CYZTradeComm::SendSync(int hCom, int account, int param1, int param2, uint16_t funcId, uint16_t reqNum,
                           const char* bytes, int length) {
  if (!bytes || length < 1) return 0;
  queue_.AddRequest(h_com_, account, param1, param2, reqNum, funcId);
  if (ssl_)
    LogDebug("CYZTradeComm::SendSync 发送数据 hCom=%d, lFuncID=%d, ssl=%x, size=%d", hCom, funcId,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(ssl_)), length);
  else
    LogDebug("CYZTradeComm::SendSync 发送数据 hCom=%d, lFuncID=%d, socket=%x, size=%d", hCom, funcId,
             static_cast<unsigned>(GetHandle()), length);
  int err = 0;
  if (WriteAll(bytes, length, &err) == length) return reqNum;
  LogError("YzTradeComm::Send 发送数据失败！ERROR(%d) hCom=%d, lFuncID=%d", err, hCom, funcId);
  queue_.RemoveRequest(reqNum);
  return err == plat::wsa::timed_out ? kTimeOut : kSendFailed;
}

void CYZTradeComm::ArmSyncWait(uint16_t reqNum) {
  std::lock_guard<MCriticalSection> guard(sync_lock_);
  awaited_req_ = reqNum;
  sync_pending_ = true;
  sync_hit_ = false;
  wake_.reset();
}

void CYZTradeComm::DisarmSyncWait() {
  std::lock_guard<MCriticalSection> guard(sync_lock_);
  sync_pending_ = false;
}

int CYZTradeComm::SyncWait(int sync, int reqNum) {
  if (!sync || reqNum < 0) return reqNum;
  waiters_.fetch_add(1, std::memory_order_acq_rel);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(time_out_);
  // An answer on a quick link comes within tens of microseconds: while the
  // last one did, look for it a moment before sleeping, which saves a sleep
  // and a wake-up on an idle core.  After a slow answer the wait sleeps at
  // once.
  const auto look = std::chrono::microseconds(kSyncLookUs);
  const auto lookEnd = sync_look_.load(std::memory_order_relaxed) ? std::min(deadline, start + look) : start;
  // Read the answer here when nobody else reads: no hand-off to the receive
  // thread and back.
  ReadOwnAnswer(deadline, lookEnd);
  // Delivered by another thread (the receive thread, a plug-in's worker).
  while (!sync_hit_.load(std::memory_order_acquire) && !closing_.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < lookEnd)
    std::this_thread::yield();
  int result = kTimeOut;
  bool taken = false;
  for (;;) {
    {
      std::lock_guard<MCriticalSection> guard(sync_lock_);
      if (sync_hit_) {
        result = awaited_result_;
        taken = true;
        sync_look_.store(std::chrono::steady_clock::now() - start <= look, std::memory_order_relaxed);
        break;
      }
      if (closing_.load(std::memory_order_acquire)) break;
      // A wake for another reason: wait on for the rest of the time.
      wake_.reset();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    wake_.wait(static_cast<uint32_t>(left) + 1);
  }
  {
    std::lock_guard<MCriticalSection> guard(sync_lock_);
    sync_pending_ = false;
    sync_hit_ = false;
  }
  // The answer is the caller's now: the request is no longer outstanding
  // (its entry would otherwise stay until the numbers wrap).  After a
  // time-out it stays, and a late answer removes it on its way to OnAnsLast.
  if (taken)
    queue_.RemoveRequest(static_cast<uint16_t>(reqNum));
  else
    sync_look_.store(false, std::memory_order_relaxed);
  waiters_.fetch_sub(1, std::memory_order_acq_rel);
  return result;
}

uint32_t CYZTradeComm::RecvThread(void* arg) {
  auto* start = static_cast<RecvStart*>(arg);
  // A session without a shared owner (a test's own object) is its owner's to
  // keep: its destructor stops this thread first.
  const bool shared = !start->owner.expired();
  CYZTradeComm* comm = start->session;
  comm->last_scan_tick_ = plat::tick_count();
  bool failed = false;
  // The reader's role, taken for one read: fails while a sender reads.
  auto takeRead = [comm] {
    int idle = kNoReader;
    return comm->reader_.compare_exchange_strong(idle, kRecvThreadReads, std::memory_order_acq_rel);
  };
  auto leaveRead = [comm] { comm->reader_.store(kNoReader, std::memory_order_release); };
  // While senders read their own answers, the wait on the connection is
  // short: bytes a sender hands over after it has begun are seen at once.
  uint32_t callerReadsSeen = comm->caller_reads_.load(std::memory_order_acquire);
  uint32_t callersActiveTick = comm->last_scan_tick_ - kScanEveryMs;
  for (;;) {
    // Held for one pass: the session lives while it is read and delivered.
    std::shared_ptr<CYZTradeComm> hold;
    if (shared) {
      hold = start->owner.lock();
      if (!hold) return 0;
    }
    if (comm->RecvStopAsked()) break;
    bool read = false;
    bool waited = false;
    // The wait on the connection ran out: the scan is due, and no pause
    // follows it, so bytes that come meanwhile are read at once.
    bool quiet = false;
    int rc = 0;
    if (comm->connected_.load(std::memory_order_acquire) != 1) {
      // Nothing to read.
    } else if (comm->handed_over_.load(std::memory_order_acquire) && takeRead()) {
      // What a sender read for others: delivered here, with whatever the
      // TLS layer still holds.
      comm->handed_over_.store(false, std::memory_order_relaxed);
      if (comm->recv_reset_.exchange(false, std::memory_order_acq_rel)) comm->recv_fill_ = 0;
      comm->DrainRecvBuffer();
      void* ssl = comm->ssl_;
      int pending = 0;
      if (ssl) {
        std::lock_guard<MCriticalSection> guard(comm->read_lock_);
        if (comm->GetHandle() != plat::INVALID_SOCKET) pending = CurrentTlsApi().api_pending(ssl);
      }
      if (pending > 0) rc = comm->ProceRecv();
      leaveRead();
      read = true;
    } else if (comm->reader_.load(std::memory_order_acquire) == kCallerReads) {
      // A sender reads its own answer and wakes this thread for anything
      // else it reads.
      comm->recv_wake_.wait(kParkMs);
      waited = true;
    } else {
      // The wait reads nothing; a handle closed meanwhile makes it fail or
      // report a socket that ProceRecv then finds gone.
      const uint32_t callerReads = comm->caller_reads_.load(std::memory_order_acquire);
      if (callerReads != callerReadsSeen) {
        callerReadsSeen = callerReads;
        callersActiveTick = plat::tick_count();
      }
      const bool callersActive = plat::ticks_since(callersActiveTick) < kScanEveryMs;
      const plat::SOCKET s = comm->GetHandle();
      rc = -1;
      plat::fd_set rset, eset;
      plat::fd_zero(&rset);
      plat::fd_zero(&eset);
      if (s != plat::INVALID_SOCKET) {
        plat::fd_add(s, &rset);
        plat::fd_add(s, &eset);
        plat::timeval tv = callersActive ? plat::timeval{0, static_cast<int32_t>(kParkMs * 1000)}
                                         : plat::timeval{kSelectMs / 1000, 0};
        rc = plat::select(0, &rset, nullptr, &eset, &tv);
      }
      if (rc == 0) {
        if (callersActive)
          waited = true;
        else
          quiet = true;
      }
      if (rc > 0 && plat::fd_isset(s, &eset)) {
        LogError("CYZTradeComm::RecvThread 接收数据发生异常！(select exception)");
        rc = -1;
      } else if (rc > 0 && plat::fd_isset(s, &rset)) {
        read = true;
        rc = 0;
        // The bytes may be a sender's by now: the wait is then made again.
        if (takeRead()) {
          if (comm->caller_reads_.load(std::memory_order_acquire) == callerReads) {
            if (comm->recv_reset_.exchange(false, std::memory_order_acq_rel)) comm->recv_fill_ = 0;
            rc = comm->ProceRecv();
          }
          leaveRead();
        }
      }
    }
    if (rc < 0) {
      // A disconnect from another thread is no failure of the link.
      if (comm->connected_.load(std::memory_order_acquire) != 1) continue;
      failed = true;
      break;
    }
    const uint32_t now = plat::tick_count();
    if ((!read && !waited) || now - comm->last_scan_tick_ >= kScanEveryMs) {
      comm->last_scan_tick_ = now;
      if (comm->TimeoutScan() == 0 && !read && !waited && !quiet) comm->recv_wake_.wait(kIdleMs);
    }
  }
  // Still held here (the loop left with its pass's reference).
  std::shared_ptr<CYZTradeComm> hold = shared ? start->owner.lock() : nullptr;
  if (shared && !hold) return 0;
  if (failed && !comm->RecvStopAsked()) {
    if (CComCallBack* cb = comm->GetCallBack()) cb->OnDisConnect(comm->h_com_);
    comm->ComDisConnect();
  }
  return 0;
}

void CYZTradeComm::ReadOwnAnswer(std::chrono::steady_clock::time_point deadline,
                                 std::chrono::steady_clock::time_point lookEnd) {
  // Callbacks run on the receive thread only: a sender takes nothing but
  // its own last answer and needs a receive thread for the rest.
  if (OnRecvThread() || !recv_running_.load(std::memory_order_acquire) ||
      connected_.load(std::memory_order_acquire) != 1)
    return;
  int idle = kNoReader;
  if (!reader_.compare_exchange_strong(idle, kCallerReads, std::memory_order_acq_rel)) return;
  caller_reads_.fetch_add(1, std::memory_order_acq_rel);
  bool handOver = false;
  for (;;) {
    // The receive thread may have delivered it before this thread became
    // the reader.
    if (sync_hit_.load(std::memory_order_acquire)) break;
    if (recv_reset_.exchange(false, std::memory_order_acq_rel)) recv_fill_ = 0;
    const int own = TakeOwnAnswer();
    if (own != 0) {
      handOver = own < 0;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now < lookEnd) {
      // Each look gives the core to any thread that wants it (the server's,
      // on a machine with few cores).
      while (!CallerReadable() && !closing_.load(std::memory_order_acquire) &&
             (now = std::chrono::steady_clock::now()) < lookEnd)
        std::this_thread::yield();
      now = std::chrono::steady_clock::now();
    }
    if (now >= deadline || closing_.load(std::memory_order_acquire) ||
        connected_.load(std::memory_order_acquire) != 1)
      break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const int n = CallerRead(static_cast<int>(left) + 1);
    if (n < 0) break;  // nothing read: the wait ran out
    if (n == 0) {
      // A closed or failed link is the receive thread's to find and report.
      handOver = true;
      break;
    }
    recv_fill_ += n;
  }
  if (!handOver && recv_fill_ > 0) handOver = true;
  if (!handOver && ssl_) {
    std::lock_guard<MCriticalSection> guard(read_lock_);
    handOver = GetHandle() != plat::INVALID_SOCKET && CurrentTlsApi().api_pending(ssl_) > 0;
  }
  if (handOver) handed_over_.store(true, std::memory_order_release);
  reader_.store(kNoReader, std::memory_order_release);
  if (handOver) recv_wake_.set();
}

int CYZTradeComm::TakeOwnAnswer() {
  PackageInfo info;
  const int r = hub::GetPackageInfo(recv_buf_, recv_fill_, &info);
  // A bad package is the receive thread's to report; a short one needs more.
  if (r == -1) return -1;
  if (r != 1) return 0;
  if (!info.Last) return -1;
  {
    // Claimed here, so that the answer takes the rendezvous path whatever
    // happens meanwhile, and never a callback on this thread.
    std::lock_guard<MCriticalSection> guard(sync_lock_);
    if (!sync_pending_ || sync_hit_ || static_cast<uint16_t>(info.ReqNum) != awaited_req_) return -1;
    sync_pending_ = false;
  }
  Deliver(kCallbackLast, recv_buf_, info.Total, info, true);
  if (info.Total >= recv_fill_) {
    recv_fill_ = 0;
  } else {
    std::memmove(recv_buf_, recv_buf_ + info.Total, static_cast<std::size_t>(recv_fill_ - info.Total));
    recv_fill_ -= info.Total;
  }
  return 1;
}

bool CYZTradeComm::CallerReadable() {
  if (void* ssl = ssl_) {
    std::lock_guard<MCriticalSection> guard(read_lock_);
    if (GetHandle() == plat::INVALID_SOCKET || CurrentTlsApi().api_pending(ssl) > 0) return true;
  }
  const plat::SOCKET s = GetHandle();
  if (s == plat::INVALID_SOCKET) return true;
  plat::fd_set rset;
  plat::fd_zero(&rset);
  plat::fd_add(s, &rset);
  plat::timeval tv{0, 0};
  return plat::select(0, &rset, nullptr, nullptr, &tv) != 0;
}

int CYZTradeComm::CallerRead(int waitMs) {
  char* at = recv_buf_ + recv_fill_;
  const int room = kRecvBufferSize - recv_fill_;
  if (room <= 0) return 0;
  void* ssl = ssl_;
  // A read on its own waits for the socket's time-out; when that is longer
  // than the wait left (a plain socket has none), the socket is waited on
  // first.
  const int ownWait = socket_timeout_ms_.load(std::memory_order_relaxed);
  if (!ssl || ownWait <= 0 || ownWait > waitMs) {
    if (ssl) {
      std::lock_guard<MCriticalSection> guard(read_lock_);
      if (GetHandle() == plat::INVALID_SOCKET) return 0;
      if (CurrentTlsApi().api_pending(ssl) > 0) waitMs = 0;
    }
    const plat::SOCKET s = GetHandle();
    if (s == plat::INVALID_SOCKET) return 0;
    plat::fd_set rset;
    plat::fd_zero(&rset);
    plat::fd_add(s, &rset);
    plat::timeval tv{static_cast<int32_t>(waitMs / 1000), static_cast<int32_t>((waitMs % 1000) * 1000)};
    const int rc = waitMs == 0 ? 1 : plat::select(0, &rset, nullptr, nullptr, &tv);
    if (rc == 0) return -1;
    if (rc < 0) return 0;
  }
  std::lock_guard<MCriticalSection> guard(read_lock_);
  if (GetHandle() == plat::INVALID_SOCKET) return 0;
  const int n = ssl ? CurrentTlsApi().api_read(ssl, at, room) : plat::recv(GetHandle(), at, room, 0);
  if (n > 0) {
    if (ssl)
      LogDebug("CYZTradeComm::ProceRecv 接收数据 ssl=%x, size=%d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ssl)),
               n);
    else
      LogDebug("CYZTradeComm::ProceRecv 接收数据 socket=%x, size=%d", static_cast<unsigned>(GetHandle()), n);
    return n;
  }
  if (ssl && n == -plat::wsa::timed_out) return -1;
  return 0;
}

int CYZTradeComm::ProceRecv() {
  for (;;) {
    if (recv_reset_.exchange(false, std::memory_order_acq_rel)) recv_fill_ = 0;
    void* ssl = ssl_;
    char* at = recv_buf_ + recv_fill_;
    const int room = kRecvBufferSize - recv_fill_;
    int n;
    int err = 0;
    plat::SOCKET s;
    {
      // A disconnect releases the descriptor only under this lock, after it
      // took the handle away: a read finds it here or not at all.
      std::lock_guard<MCriticalSection> hold(read_lock_);
      s = GetHandle();
      if (s == plat::INVALID_SOCKET) return kGeneral;  // closed here: no lost link
      if (ssl) {
        n = CurrentTlsApi().api_read(ssl, at, room);
        if (n < 0) err = -n;
      } else {
        n = plat::recv(s, at, room, 0);
        if (n < 0) err = plat::WSAGetLastError();
      }
    }
    if (ssl)
      LogDebug("CYZTradeComm::ProceRecv 接收数据 ssl=%x, size=%d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ssl)),
               n);
    else
      LogDebug("CYZTradeComm::ProceRecv 接收数据 socket=%x, size=%d", static_cast<unsigned>(s), n);
    if (n == 0) {
      LogError("YzTradeComm::ProceRecv 接收数据失败！连接被关闭，LastError(%d)", plat::WSAGetLastError());
      return -1;
    }
    if (n < 0) {
      LogError("YzTradeComm::ProceRecv 接收数据失败！ERROR(%d)", err);
      return n;
    }
    recv_fill_ += n;
    DrainRecvBuffer();
    if (!ssl) return 0;
    int pending;
    {
      // The answers just delivered may have disconnected the session.
      std::lock_guard<MCriticalSection> hold(read_lock_);
      if (GetHandle() == plat::INVALID_SOCKET) return kGeneral;
      pending = CurrentTlsApi().api_pending(ssl);
    }
    if (pending < 0) {
      LogError("YzTradeComm::ProceRecv 接收数据失败！ERROR(%d)", -pending);
      return pending;
    }
    if (pending == 0) return 0;
  }
}

void CYZTradeComm::DrainRecvBuffer() {
  for (;;) {
    const int used = ProcessPackage();
    if (used > 0) {
      if (used >= recv_fill_) {
        recv_fill_ = 0;
      } else {
        std::memmove(recv_buf_, recv_buf_ + used, static_cast<std::size_t>(recv_fill_ - used));
        recv_fill_ -= used;
      }
      continue;
    }
    if (used == kBadPackage) {
      LogError("CYZTradeComm::ProceRecv 解析数据包出错！丢弃缓存中已收到的数据！（共 %d 字节）", recv_fill_);
      recv_fill_ = 0;
    }
    return;
  }
}

int CYZTradeComm::ProcessPackage() {
  PackageInfo info;
  const int r = hub::GetPackageInfo(recv_buf_, recv_fill_, &info);
  if (r == 1) {
    Deliver(info.Last ? kCallbackLast : kCallbackPart, recv_buf_, info.Total, info);
    return info.Total;
  }
  if (r == -1) return kBadPackage;
  return 0;
}

int CYZTradeComm::Data_CallBack(int kind, const char* package, int length, int headResult,
                                const PackageInfo* info, CYZTradeComm* session) {
  if (!session) return kGeneral;
  return session->Data_CallBack(kind, package, length, headResult, info);
}

int CYZTradeComm::GetPushKind(const char* package, int length) {
  PackageInfo info;
  if (!package || hub::GetPackageInfo(package, length, &info) != 1) return 0;
  return StartLinePushKind(package, length);
}

int CYZTradeComm::StartLinePushKind(const char* package, int length) {
  // Only the start line is read: the body up to its first LF, expanded
  // when it is compressed.
  const uint16_t field = plat::load_le16(package + 6);
  const int bodyLen = field & yz::pack::kPackLengthMask;
  const char* body = package + yz::pack::kPackHeadSize;
  int lineLen = 0;
  thread_local char expanded[yz::pack::kUnpackBuffer];
  if ((field & yz::pack::kPackFlagMask) == yz::pack::kPackCompressed) {
    int cap = yz::pack::kUnpackBuffer;
    PackageInfo unused;
    if (hub::UnpackBody(package, length, &unused, expanded, cap) != 1) return 0;
    body = expanded;
    lineLen = cap;
  } else {
    lineLen = bodyLen;
  }
  const void* lf = std::memchr(body, '\n', static_cast<std::size_t>(lineLen));
  if (lf) lineLen = static_cast<int>(static_cast<const char*>(lf) - body);
  const int flag = StartLineInt(body, lineLen, "PushDataFlag");
  const int type = StartLineInt(body, lineLen, "PushDataType");
  return flag > 0 && type > 0 ? type : flag;
}

int CYZTradeComm::PushKindOf(const char* package, int length, const PackageInfo& info, bool found) const {
  if (IsAnswerOnly(info.FuncID) || info.ErrCode < 0) return PushKindAnswer;
  int kind = StartLinePushKind(package, length);
  if (kind <= 0 && !found) kind = PushKindOrphan;
  return kind;
}

int CYZTradeComm::Data_CallBack(int kind, const char* package, int length, int /*headResult*/,
                                const PackageInfo* /*info*/) {
  // The header is read again: a caller's fields are not trusted.
  PackageInfo info;
  if (!package || hub::GetPackageInfo(package, length, &info) != 1) return kGeneral;
  return Deliver(kind, package, length, info);
}

int CYZTradeComm::Deliver(int kind, const char* package, int length, const PackageInfo& info, bool claimed) {
  if (info.FuncID == 0) {
    con_id_ = static_cast<uint32_t>(info.ConID);
    LogWarning("保存连接协议返回的会话号：ConID=%lu", static_cast<unsigned long>(con_id_));
    char body[yz::pack::kUnpackBuffer];
    int cap = sizeof body;
    PackageInfo unused;
    if (hub::UnpackBody(package, length, &unused, body, cap) != 1) cap = 0;
    std::lock_guard<MCriticalSection> guard(sync_lock_);
    std::memset(connect_answer_, 0, sizeof connect_answer_);
    std::memcpy(connect_answer_, body, static_cast<std::size_t>(cap < static_cast<int>(kConnectAnswerSize) ? cap : static_cast<int>(kConnectAnswerSize)));
  }
  const uint16_t reqNum = static_cast<uint16_t>(info.ReqNum);
  _tagReqAtt entry;
  const bool found = queue_.TouchRequest(reqNum, &entry) == 0;
  _tagReqAtt att;
  std::memset(&att, 0, sizeof att);
  if (found) std::memcpy(&att, &entry, 28);
  att.lFuncID = static_cast<uint16_t>(info.FuncID);
  att.ReqNum = reqNum;
  att.nAnsCount = found ? entry.nAnsCount : 0;
  att.nPieces = static_cast<uint16_t>(info.Pieces);
  const int isLast = IsPluginSession() ? (kind == kCallbackLast ? 1 : 0) : info.Last;
  att.IsLast = static_cast<uint8_t>(isLast);
  att.nPluginReqNum = info.ErrCode < 0 ? info.ErrCode : (found ? entry.nPluginReqNum : 0);
  LogDebug("CYZTradeComm::Data_CallBack 收到请求应答 hCom=%d, lFuncID=%d, ReqNum=%d, IsLast=%d, ErrCode=%d", h_com_,
           att.lFuncID, att.ReqNum, isLast, att.nPluginReqNum);
  AnsNodePtr owned = CAnswerStore::NewNode(att, package, length);
  if (!owned) return kGeneral;
  _tagAnsNode* node = owned.get();
  const POSITION pos = answers_.AppendAnswer(std::move(owned));
  if (pos == 0) return kGeneral;
  queue_.MarkAnswered(reqNum);
  if (isLast) {
    std::lock_guard<MCriticalSection> guard(sync_lock_);
    if (claimed || (sync_pending_ && !sync_hit_ && reqNum == awaited_req_)) {
      awaited_result_ = static_cast<int32_t>(pos);
      sync_hit_ = true;
      // The sender that claimed it reads the hit itself.
      if (!claimed) wake_.set();
      return 0;
    }
  }
  if (CComCallBack* cb = GetCallBack()) {
    const int push = PushKindOf(package, length, info, found);
    if (isLast) {
      queue_.RemoveRequest(reqNum);
      cb->OnAnsLast(h_com_, pos, push, node);
    } else {
      cb->OnAnsPart(h_com_, pos, push, node);
    }
  }
  return 0;
}

int CYZTradeComm::TimeoutScan() {
  const int32_t limit = time_out_ / 100;
  int reported = 0;
  _tagReqAtt att;
  // Each entry found is renewed, so the walk ends; the count bounds it.
  for (int guard = queue_.GetCount() + 1; guard > 0 && queue_.CheckTimeout(limit, &att) == 0; --guard) {
    queue_.TouchRequest(att.ReqNum);
    if (CComCallBack* cb = GetCallBack()) {
      cb->OnReqTimeout(h_com_, &att);
      reported = 1;
    }
  }
  return reported;
}

}  // namespace yz::comm
