// Proxy bytes into the SOCKS5 parsers: the UDP ASSOCIATE reply (fed as it
// would arrive, growing to the length the parser asks for) and the SOCKS UDP
// header of a relayed datagram.  The first input byte picks the parser.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <yz/comm/sock5_udp.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + yz::comm::kSock5MaxDatagram) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  const size_t n = bytes.size();
  if ((data[0] & 1) == 0) {
    size_t have = 0;
    for (;;) {
      yz::comm::Socks5Relay relay;
      const int need = yz::comm::ParseUdpAssociateReply(bytes.data(), have, &relay);
      if (need < 0) break;
      if (need < 4 || need > 7 + 255) std::abort();
      if (static_cast<size_t>(need) <= have) {
        if (relay.type != 1 && relay.type != 3) std::abort();
        if (relay.host.size() > 255 || relay.port < 0 || relay.port > 65535) std::abort();
        break;
      }
      if (static_cast<size_t>(need) > n) break;  // the proxy sent no more
      have = static_cast<size_t>(need);
    }
  } else {
    yz::comm::Socks5UdpSource src;
    if (yz::comm::ParseSocksUdpHeader(n ? bytes.data() : nullptr, n, &src)) {
      if (src.payload > n || src.payload < 7) std::abort();
      if (src.type != 1 && src.type != 3) std::abort();
    }
  }
  return 0;
}
