// The download flow's link over the updater's connection object: each
// operation is the YZSyncNet operation of the same name.  The connection
// stays the caller's (the main dialog embeds it and closes it from its own
// thread, which makes a blocked call of the flow return).
#pragma once

#include "yz/upd/download.h"
#include "yz/upd/sync_net.h"

namespace yz::upd {

class SyncNetLink final : public UpdateLink {
 public:
  explicit SyncNetLink(YZSyncNet& net) noexcept : net_(net) {}

  void SetConnectTimeout(std::uint32_t ms) override { net_.SetConnectTimeout(ms); }
  void SetProxy(const UpdateProxyConfig& proxy) override { net_.SetProxy(proxy); }
  int Connect(const char* host, int port) override;
  void SetSendTimeout(std::uint32_t ms) override { net_.SetSendTimeout(ms); }
  void SetRecvTimeout(std::uint32_t ms) override { net_.SetRecvTimeout(ms); }
  int Send(std::uint8_t classByte, std::uint8_t requestId, std::uint16_t function, const void* body,
           std::uint16_t length) override;
  int SendKeepAlive() override { return net_.SendKeepAlive(); }
  int Receive(std::uint8_t (&header)[11], void* payload, std::uint32_t capacity) override;
  void Close() override { net_.Close(); }
  int LastError() const override { return net_.lastError(); }

 private:
  YZSyncNet& net_;
};

}  // namespace yz::upd
