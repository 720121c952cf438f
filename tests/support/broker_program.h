// broker_sim in a process of its own, on ports the OS gives, serving a
// scenario written into a test's folder: a broker whose copies of what it is
// sent are not in the test's process.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "peer_process.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace yz::test {

class BrokerProgram {
 public:
  // Starts it and waits for its first tcp front; false when it gives none.
  bool Start(const TempFolder& tmp, const std::string& scenario) {
    log_ = tmp.File("broker.log");
    const std::string file = tmp.Write("scenario.txt", scenario);
    if (!peer_.Start({BinDir() + "/broker_sim", file, "--until-signal"}, log_)) return false;
    WaitUntil(
        [&] {
          const std::string text = TempFolder::ReadText(log_);
          const std::size_t at = text.find("front 1 tcp://");
          const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
          if (end != std::string::npos) front_ = text.substr(at + 14, end - at - 14);
          return !front_.empty() || !peer_.Running();
        },
        kPeerStartMs);
    return !front_.empty();
  }
  std::string Log() const { return TempFolder::ReadText(log_); }
  // "127.0.0.1:port".
  const std::string& Front() const { return front_; }
  std::string Host() const { return front_.substr(0, front_.rfind(':')); }
  std::string Port() const { return front_.substr(front_.rfind(':') + 1); }

 private:
  PeerProcess peer_;
  std::string log_, front_;
};

// The scenario with each pair's first text replaced by its second; a text
// not found is a failure.
inline std::string Swapped(std::string s, std::initializer_list<std::pair<std::string, std::string>> swaps) {
  for (const auto& [from, to] : swaps) {
    const std::size_t at = s.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "not in the scenario: " << from;
      continue;
    }
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace yz::test
