// CYZTradeComm: getting a session connected (servers, exchange, TLS).
#include <YZTradeMng.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include <yz/platform/bytes.h>

#include "yz/comm/plugin_scan.h"
#include "yz/comm/result.h"
#include "yz/comm/tls.h"
#include "yz/comm/trade_comm.h"

namespace yz::comm {

namespace {

constexpr uint32_t kRecvStopMs = 5000;
constexpr const char* kTunnelHost = "127.0.0.1";

// One socket of the parallel connect; the session can take its handle over.
class Probe : public CYZSocket {
 public:
  plat::SOCKET Release() {
    state_ = -1;
    return socket_.exchange(plat::INVALID_SOCKET, std::memory_order_acq_rel);
  }
};

// Each request goes out in one write and its answer is waited for: a write
// held back until the peer acknowledges the one before it (a peer may delay
// that acknowledgement by 40 ms or more) would hold its answer as long.  The
// first request after a TLS handshake is one such write.
void SendWithoutDelay(plat::SOCKET s) { plat::setsockopt(s, plat::SockOpt::tcp_nodelay, 1); }

}  // namespace

namespace tunnel {

void BuildCheck(uint8_t (&out)[kCheckSize]) {
  std::memset(out, 0, sizeof out);
  plat::store_le16(out, kMagic);
  out[6] = kCheck;
  plat::store_le16(out + 7, 4);
}

void BuildConnect(const uint8_t (&reply)[kReplySize], uint32_t targetNetOrder, uint16_t targetPort,
                  uint8_t (&out)[kConnectSize]) {
  std::memset(out, 0, sizeof out);
  std::memcpy(out, reply, kHeadSize);
  out[6] = kConnect;
  plat::store_le16(out + 7, 7);
  std::memcpy(out + 10, &targetNetOrder, 4);
  plat::store_be16(out + 14, targetPort);
  out[16] = 0;
}

}  // namespace tunnel

CYZTradeComm::CYZTradeComm()
    : server_kind_(kTradeServer),
      cur_index_(-1),
      time_out_(kDefaultTimeOut),
      con_id_(0),
      h_com_(-1),
      connect_answer_{},
      ssl_(nullptr),
      connected_(0),
      callback_(nullptr),
      wake_(plat::Event::Reset::manual, false),
      awaited_req_(0),
      awaited_result_(0),
      ssl_send_buf_len_(0),
      recv_buf_{},
      recv_fill_(0),
      com_mode_(kCommDirect) {}

CYZTradeComm::~CYZTradeComm() {
  Shutdown(plat::kInfinite);
  FreeSsl();
  answers_.Clear();
}

void CYZTradeComm::Shutdown() { Shutdown(kRecvStopMs); }

void CYZTradeComm::Shutdown(uint32_t stopMs) {
  // A waiting COM_SendSync returns -18; the event goes only once nobody
  // waits on it any more.
  // Ordered with the scanning thread's count of its scans (seq_cst on
  // both sides): a scan that began before this store is waited for below.
  closing_.store(true, std::memory_order_seq_cst);
  wake_.set();
  // A read blocked in the middle of a record ends now, not after the socket's
  // time-out: neither a sender reading its own answer nor the stop below
  // waits for it.  The flag first, so the receive thread takes the failed
  // read for no lost link.
  connected_.store(0, std::memory_order_release);
  if (!OnRecvThread()) {
    const plat::SOCKET s = GetHandle();
    if (s != plat::INVALID_SOCKET) plat::shutdown(s, plat::sd_both);
  }
  // A time-out scan of this session on the scanning thread has ended too
  // (waited for as long as the receive thread would be), unless this runs
  // inside it (a callback of that scan).
  const int ownScan = plugin_scan::Scanning(this) ? 1 : 0;
  const auto scanDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopMs);
  auto scanRuns = [&] {
    return scans_.load(std::memory_order_seq_cst) > ownScan &&
           (stopMs == plat::kInfinite || std::chrono::steady_clock::now() < scanDeadline);
  };
  for (int i = 0; i < 3 || waiters_.load(std::memory_order_acquire) > 0 || scanRuns(); ++i) YZThread::Sleep(1);
  StopRecv(stopMs);
  ComDisConnect();
}

int CYZTradeComm::SetProxyInfo(const void* proxyEntry) {
  if (!proxyEntry) return 0;
  const auto* bytes = static_cast<const uint8_t*>(proxyEntry);
  const int type = static_cast<int>(plat::load_le32(bytes + ProxyEntry::kTypeOffset));
  // Type 0 keeps whatever proxy was set before.
  if (type == kProxyNone) return 0;
  return SetProxy(proxyEntry, type);
}

int CYZTradeComm::SetServerKind(int kind) {
  server_kind_ = kind;
  return 0;
}

int CYZTradeComm::SetServerList(const _tagServerItem* items, int count) {
  servers_.clear();
  if (!items || count <= 0) return -1;
  const int keep = count < kMaxServers ? count : kMaxServers;
  servers_.assign(items, items + keep);
  return 0;
}

int CYZTradeComm::SetTimeOut(uint16_t ms) {
  time_out_ = ms;
  return 0;
}

void CYZTradeComm::FreeSsl() {
  if (!ssl_) return;
  CurrentTlsApi().free_ssl(ssl_);
  ssl_ = nullptr;
}

void CYZTradeComm::SetConIdLogged(uint32_t id) {
  LogWarning("设置会话号：[OLD]ConID=%lu,[NEW]ConID=%lu", static_cast<unsigned long>(con_id_),
             static_cast<unsigned long>(id));
  con_id_ = id;
}

void CYZTradeComm::ApplySocketTimeouts(int timeoutMs) {
  socket_timeout_ms_.store(timeoutMs > 0 ? timeoutMs : 0, std::memory_order_relaxed);
  if (timeoutMs <= 0) return;
  plat::SOCKET s = GetHandle();
  plat::setsockopt(s, plat::SockOpt::rcvtimeo, timeoutMs);
  plat::setsockopt(s, plat::SockOpt::sndtimeo, timeoutMs);
}

int CYZTradeComm::ExchangeError(int err) const { return err == plat::wsa::timed_out ? kTimeOut : kConnectFailed; }

int CYZTradeComm::RunExchange(uint16_t port2, const char* tunnelHost) {
  // The reply reads below wait at most the stall limit without a byte.
  struct StallLimit {
    CYZSocket& s;
    uint32_t old;
    ~StallLimit() { s.SetStallLimit(old); }
  } restore{*this, GetStallLimit()};
  if (time_out_ > 0) SetStallLimit(time_out_);

  // Each reply is read in as many pieces as it comes; every read asks for the
  // bytes still missing.  0 complete, 1 closed, 2 error (err set).
  auto readReply = [this](uint8_t (&reply)[tunnel::kReplySize], int& err) {
    std::size_t got = 0;
    while (got < sizeof reply) {
      plat::WSASetLastError(0);
      int n = Recv(reply + got, static_cast<int>(sizeof reply - got), 0);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        continue;
      }
      err = n < 0 ? -n : plat::WSAGetLastError();
      return err == 0 ? 1 : 2;
    }
    return 0;
  };
  // A write must go out whole; anything less fails the exchange.
  auto sendWhole = [this](const uint8_t* data, int len, int& err) {
    plat::WSASetLastError(0);
    int n = Send(data, len);
    if (n == len) return true;
    err = n < 0 ? -n : plat::WSAGetLastError();
    if (err == 0) err = plat::wsa::connection_aborted;
    return false;
  };

  int err = 0;
  LogInfo("YzTradeComm::ConnectUSB 发送连接协议 UC_CHECK...");
  uint8_t check[tunnel::kCheckSize];
  tunnel::BuildCheck(check);
  if (!sendWhole(check, sizeof check, err)) {
    LogError("YzTradeComm::ConnectUSB 发送连接协议 UC_CHECK 失败！ERROR(%d)", err);
    return ExchangeError(err);
  }
  uint8_t reply[tunnel::kReplySize];
  switch (readReply(reply, err)) {
    case 1:
      LogError("YzTradeComm::ConnectUSB 接收连接回应 CU_CHECKREPLY 失败！(连接已被关闭)");
      return kConnectFailed;
    case 2:
      LogError("YzTradeComm::ConnectUSB 接收连接回应 CU_CHECKREPLY 失败！ERROR(%d)", err);
      return ExchangeError(err);
    default:
      break;
  }
  if (reply[tunnel::kReplyResultOffset] != 0) {
    LogError("YzTradeComm::ConnectUSB 收到连接回应：认证失败！(Reply=%d)", reply[tunnel::kReplyResultOffset]);
    return kConnectFailed;
  }

  LogInfo("YzTradeComm::ConnectUSB 发送连接协议 UC_CONNECT...");
  // The tunnel target as an IPv4 address; zero when it is none.
  uint32_t target = 0;
  plat::sockaddr_storage addr{};
  if (ResolveAddress(tunnelHost, port2, &addr, sizeof addr) == 0 && addr.ss_family == plat::af_inet)
    target = reinterpret_cast<const plat::sockaddr_in*>(&addr)->sin_addr.s_addr;
  uint8_t connect[tunnel::kConnectSize];
  tunnel::BuildConnect(reply, target, port2, connect);
  if (!sendWhole(connect, sizeof connect, err)) {
    LogError("YzTradeComm::ConnectUSB 发送连接协议 UC_CONNECT 失败！ERROR(%d)", err);
    return ExchangeError(err);
  }
  switch (readReply(reply, err)) {
    case 1:
      LogError("YzTradeComm::ConnectUSB 接收连接回应 CU_CONNECTREPLY 失败！(连接已被关闭)");
      return kConnectFailed;
    case 2:
      LogError("YzTradeComm::ConnectUSB 接收连接回应 CU_CONNECTREPLY 失败！ERROR(%d)", err);
      return ExchangeError(err);
    default:
      break;
  }
  if (reply[tunnel::kReplyResultOffset] != 0) {
    LogError("YzTradeComm::ConnectUSB 收到连接回应：连接失败！(Reply=%d)", reply[tunnel::kReplyResultOffset]);
    return kConnectFailed;
  }
  LogInfo("YzTradeComm::ConnectUSB 连接协议已完成");
  return 0;
}

int CYZTradeComm::ConnectUSB(const char* address, uint16_t port, const char* tunnelHost, uint16_t port2,
                             int timeoutMs, bool connectFirst) {
  SetConIdLogged(0);
  if (connectFirst) {
    ComDisConnect();
    if (proxy_kind_ == kProxyNone) {
      LogInfo("CYZTradeComm::ConnectUSB 连接委托服务器\"%s:%d\"...", address, port);
      if (Connect(address, port, timeoutMs) != 0) {
        LogError("CYZTradeComm::ConnectUSB 连接委托服务器\"%s:%d\"失败！", address, port);
        return kConnectFailed;
      }
    } else {
      char proxyHost[ProxyEntry::kHostSize + 1] = {};
      std::memcpy(proxyHost, proxy_.Host(), proxy_.HostLength());
      const uint16_t proxyPort = static_cast<uint16_t>(proxy_.Port());
      LogInfo("CYZTradeComm::ConnectUSB 连接代理服务器\"%s:%d\"...", proxyHost, proxyPort);
      if (Connect(proxyHost, proxyPort, timeoutMs) != 0) {
        LogError("CYZTradeComm::ConnectUSB 连接代理服务器\"%s:%d\"失败！", proxyHost, proxyPort);
        return kConnectFailed;
      }
      if (ProxyHandshake(address, port, port2, timeoutMs) != 0) {
        LogError("CYZTradeComm::ConnectUSB 执行代理协议失败！");
        return kProxyFailed;
      }
    }
  }
  if (GetHandle() == plat::INVALID_SOCKET) {
    LogError("CYZTradeComm::ConnectUSB 连接委托服务器失败！(套接字未创建)");
    return kSendFailed;
  }
  // A silent server must not hold the exchange or the handshake longer than
  // the session time-out.
  ApplySocketTimeouts(time_out_);
  SendWithoutDelay(GetHandle());

  int rc = RunExchange(port2, tunnelHost);
  if (rc != 0) return rc;

  FreeSsl();
  const TlsApi& tls = CurrentTlsApi();
  ssl_ = tls.new_ssl(GetTlsContext());
  if (!ssl_) {
    LogError("YzTradeComm::ConnectUSB 创建SSL失败！");
    return kTlsObject;
  }
  LogInfo("YzTradeComm::ConnectUSB 开始SSL握手...");
  tls.set_socket(ssl_, GetHandle());
  int hs = tls.hand_shake(ssl_);
  if (hs == 1) {
    LogInfo("YzTradeComm::ConnectUSB SSL握手完成！");
    return 0;
  }
  LogError("YzTradeComm::ConnectUSB SSL握手失败！ERROR(%d)", hs);
  return hs < 0 ? hs : kConnectFailed;
}

int CYZTradeComm::ConnectDirect(const char* address, uint16_t port, int timeoutMs) {
  Close();
  if (Create(nullptr) != 0) return kGeneral;
  int rc;
  if (proxy_kind_ != kProxyNone) {
    char proxyHost[ProxyEntry::kHostSize + 1] = {};
    std::memcpy(proxyHost, proxy_.Host(), proxy_.HostLength());
    rc = Connect(proxyHost, static_cast<uint16_t>(proxy_.Port()), timeoutMs);
    if (rc == 0) rc = ProxyHandshake(address, port, 0, timeoutMs);
  } else {
    rc = Connect(address, port, timeoutMs);
  }
  if (rc != 0) {
    Close();
    return kConnectFailed;
  }
  SendWithoutDelay(GetHandle());
  // The gateway's protocol has no TLS: what follows, the pack key of the
  // connect answer included, crosses the network in the clear.
  FreeSsl();
  LogWarning("CYZTradeComm::ConnectDirect 已连接网关服务器\"%s:%d\"：明文连接，数据(含包密钥)未加密！", address ? address : "",
             port);
  return 0;
}

bool CYZTradeComm::StartRecvThread() {
  // The thread reaches the session through this block, which it keeps until
  // it ends: a session held by a shared_ptr is locked for each pass, so it
  // lives while its thread reads or delivers, and once it is gone the thread
  // ends without touching it.
  std::shared_ptr<RecvStart> start;
  try {
    start = std::make_shared<RecvStart>(RecvStart{weak_from_this(), this});
  } catch (const std::bad_alloc&) {
    return false;
  }
  recv_stop_.store(false, std::memory_order_release);
  if (recv_thread_.Start(&CYZTradeComm::RecvThread, start.get(), "yz_recv", start) != 1) return false;
  recv_running_.store(true, std::memory_order_release);
  return true;
}

void CYZTradeComm::StopRecvThread() { StopRecv(kRecvStopMs); }

bool CYZTradeComm::RecvStopAsked() const {
  return recv_thread_.IsStopping() || recv_stop_.load(std::memory_order_acquire);
}

void CYZTradeComm::StopRecv(uint32_t ms) {
  // The thread's own flag is set inside Stop, which then waits: this flag,
  // set first, is what the woken thread finds.
  recv_running_.store(false, std::memory_order_release);
  recv_stop_.store(true, std::memory_order_release);
  recv_wake_.set();
  recv_thread_.Stop(ms);
}

int CYZTradeComm::ComDisConnect() {
  // A plug-in session disconnects through its plug-in; the result is not used.
  if (IsPluginSession()) PluginDisConnect();
  connected_.store(0, std::memory_order_release);
  ResetRecvBuffer();
  // A read or a write blocked on another thread wakes up before the handle
  // goes, so the close below waits for neither.
  const plat::SOCKET s = GetHandle();
  if (s != plat::INVALID_SOCKET) plat::shutdown(s, plat::sd_both);
  CloseUnused();
  return 0;
}

void CYZTradeComm::CloseUnused() {
  // A sender finds no handle from here on, and one still writing has
  // finished; the receive thread looks for the handle under the read lock
  // before every read, so once this holds that lock none of its reads uses
  // the number.  Only then may the number go back to the system, which can
  // hand it to the next socket of the process at once.
  plat::SOCKET s;
  {
    std::lock_guard<MCriticalSection> hold(send_lock_);
    s = socket_.exchange(plat::INVALID_SOCKET, std::memory_order_acq_rel);
  }
  if (s != plat::INVALID_SOCKET) {
    std::lock_guard<MCriticalSection> hold(read_lock_);
    plat::closesocket(s);
  }
  Close();  // the rest of the socket's state; no handle is left to close
}

int CYZTradeComm::ComConnect() {
  if (OnRecvThread()) {
    LogError("CYZTradeComm::ComConnect 不能在接收线程中连接！hCom=%d", h_com_);
    return kGeneral;
  }
  connected_.store(0, std::memory_order_release);
  StopRecvThread();
  // A thread that did not stop in time may still be inside a read.
  CloseUnused();
  if (servers_.empty()) return kNoServer;
  int rc = kNoServer;
  int reached = -1;
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    const _tagServerItem& item = servers_[i];
    const std::string address = item.Address();
    if (server_kind_ == kGatewayServer)
      rc = ConnectDirect(address.c_str(), item.Port(), time_out_);
    else
      rc = ConnectUSB(address.c_str(), item.Port(), kTunnelHost, item.Port2(), time_out_, true);
    if (rc == 0) {
      reached = static_cast<int>(i);
      break;
    }
    ComDisConnect();
  }
  if (rc != 0) return rc;
  cur_index_ = reached;
  // Connected before the receive thread starts, so that its first pass
  // already waits on the connection: the connect answer is read at once.
  connected_.store(1, std::memory_order_release);
  if (!StartRecvThread()) {
    ComDisConnect();
    return kGeneral;
  }
  return 0;
}

void CYZTradeComm::Adopt(plat::SOCKET s, const plat::sockaddr_storage& address, const std::string& host) {
  Close();
  socket_.store(s, std::memory_order_release);
  address_ = address;
  host_ = host;
  blocking_ = 0;  // the probe's connect left the socket blocking
  state_ = 1;
}

int CYZTradeComm::ComALLConnect() {
  if (OnRecvThread()) {
    LogError("CYZTradeComm::ComALLConnect 不能在接收线程中连接！hCom=%d", h_com_);
    return kGeneral;
  }
  StopRecvThread();
  CloseUnused();
  if (proxy_kind_ != kProxyNone) return ComConnect();
  if (servers_.empty()) return kNoServer;

  const std::size_t count = servers_.size();
  // Each probe's handle is closed once: by the probe, or by the session once
  // it has taken the handle over.
  std::unique_ptr<Probe[]> probes(new Probe[count]);
  for (std::size_t i = 0; i < count; ++i) {
    if (probes[i].Connect(servers_[i].Address().c_str(), servers_[i].Port(), 0) != 0) probes[i].Close();
  }

  auto closeAll = [&] {
    for (std::size_t i = 0; i < count; ++i) probes[i].Close();
  };
  const plat::timeval wait{static_cast<int32_t>(time_out_ / 1000), static_cast<int32_t>((time_out_ % 1000) * 1000)};
  for (std::size_t pass = 0; pass < count; ++pass) {
    plat::fd_set writable;
    plat::fd_zero(&writable);
    for (std::size_t i = 0; i < count && writable.fd_count < plat::fd_setsize; ++i) {
      plat::SOCKET s = probes[i].GetHandle();
      if (s != plat::INVALID_SOCKET) plat::fd_add(s, &writable);
    }
    if (writable.fd_count == 0) break;
    if (plat::select(0, nullptr, &writable, nullptr, &wait) <= 0) {
      closeAll();
      return kSendFailed;
    }
    for (std::size_t i = 0; i < count; ++i) {
      plat::SOCKET s = probes[i].GetHandle();
      if (s == plat::INVALID_SOCKET || !plat::fd_isset(s, &writable)) continue;
      const _tagServerItem& item = servers_[i];
      const std::string address = item.Address();
      Adopt(probes[i].Release(), probes[i].GetAddress(), probes[i].GetHost());
      int rc;
      if (server_kind_ == kGatewayServer)
        rc = ConnectDirect(address.c_str(), item.Port(), time_out_);
      else
        rc = ConnectUSB(address.c_str(), item.Port(), kTunnelHost, item.Port2(), time_out_, false);
      if (rc == 0) {
        cur_index_ = static_cast<int>(i);
        closeAll();
        connected_.store(1, std::memory_order_release);
        if (!StartRecvThread()) {
          ComDisConnect();
          return kGeneral;
        }
        return 0;
      }
      Close();
    }
  }
  closeAll();
  return kGeneral;
}

int CYZTradeComm::ComReConnect() {
  LogWarning("CYZTradeComm::ComReConnect 委托重连...");
  if (OnRecvThread()) {
    LogError("CYZTradeComm::ComReConnect 不能在接收线程中重连！hCom=%d", h_com_);
    return kGeneral;
  }
  connected_.store(0, std::memory_order_release);
  StopRecvThread();
  CloseUnused();
  if (cur_index_ < 0 || cur_index_ >= GetServerCount()) return kNoServer;
  const _tagServerItem& item = servers_[static_cast<std::size_t>(cur_index_)];
  const std::string address = item.Address();
  int rc = server_kind_ == kGatewayServer ? ConnectDirect(address.c_str(), item.Port(), time_out_)
                                          : ConnectUSB(address.c_str(), item.Port(), kTunnelHost, item.Port2(), time_out_, true);
  if (rc != 0) return rc;
  connected_.store(1, std::memory_order_release);
  if (!StartRecvThread()) {
    ComDisConnect();
    return kGeneral;
  }
  return 0;
}

}  // namespace yz::comm
