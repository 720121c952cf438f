// Front addresses: "tcp://host:port" or "ssl://host:port".  The scheme names
// the kind of front the client expects; the front announces its own kind and
// refuses a client whose scheme differs (neither side speaks TLS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yz::broker {

struct FrontAddress {
  std::string scheme;  // "tcp" or "ssl"
  std::string host;    // name or address text; an IPv6 address in [brackets]
  std::uint16_t port = 0;
};

// Nothing for an unknown scheme, an empty host, or a port outside 1..65535.
std::optional<FrontAddress> parse_front_address(std::string_view text);
std::string format_front_address(const FrontAddress& address);

}  // namespace yz::broker
