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
// take no lock, so a request must not be sent while a connect runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <yz/base/yzthread.h>
#include <yz/comm/proxy_sock.h>
#include <yz/comm/server_item.h>

namespace yz::comm {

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

class CYZTradeComm : public CYzProxySock {
 public:
  static constexpr int kMaxServers = 200;
  static constexpr int kTradeServer = 1;
  static constexpr int kGatewayServer = 2;
  static constexpr uint16_t kDefaultTimeOut = 15000;
  static constexpr std::size_t kConnectAnswerSize = 217;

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

 protected:
  // The receive thread's procedure; the traffic side fills in the reading.
  static uint32_t RecvThread(void* self);
  // Drops the TLS object, if any.
  void FreeSsl();

  // Connection fields, in this order.
  int32_t server_kind_;
  int32_t cur_index_;
  std::vector<_tagServerItem> servers_;
  uint16_t time_out_;
  uint32_t con_id_;
  YZThread recv_thread_;
  int32_t h_com_;
  uint8_t connect_answer_[kConnectAnswerSize];
  void* ssl_;
  std::atomic<int32_t> connected_;

 private:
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
