// tradesrv without OpenSSL (the Windows builds): trade connections end where
// TLS would begin.
#include "yz/sim/tradesrv.h"

namespace yz::sim {

bool TradeServer::HasTls() { return false; }

namespace detail {

std::shared_ptr<void> MakeServerTls(const TradeScript&, std::string* why) {
  if (why) *why = "this build has no TLS";
  return nullptr;
}

bool ServeTls(void*, plat::SOCKET, const std::atomic<bool>&, std::atomic<int>*,
              const std::function<void(TradeServer::Link&)>&) {
  return false;
}

}  // namespace detail

}  // namespace yz::sim
