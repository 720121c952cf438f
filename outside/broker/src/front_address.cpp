#include "yz/broker/front_address.h"

namespace yz::broker {

std::optional<FrontAddress> parse_front_address(std::string_view text) {
  FrontAddress a;
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  a.scheme.assign(text.substr(0, sep));
  if (a.scheme != "tcp" && a.scheme != "ssl") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  std::size_t colon;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return std::nullopt;
    }
    a.host.assign(rest.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    a.host.assign(rest.substr(0, colon));
    if (a.host.find(':') != std::string::npos) return std::nullopt;
  }
  if (a.host.empty()) return std::nullopt;
  std::string_view port = rest.substr(colon + 1);
  // Five digits at most keeps the value well inside uint32 before the range check; "99999" parses,
  // then fails it.
  if (port.empty() || port.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  a.port = static_cast<std::uint16_t>(value);
  return a;
}

// A host with a colon gets brackets back, so the output parses again.
std::string format_front_address(const FrontAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return address.scheme + "://" + (v6 ? "[" + address.host + "]" : address.host) + ":" +
         std::to_string(address.port);
}

}  // namespace yz::broker
