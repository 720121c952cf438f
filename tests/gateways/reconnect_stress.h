// Sends from several host threads while the front drops and the host
// disconnects and connects every 300 ms, the same for every plug-in (run
// under ThreadSanitizer too): the exports do not serialise a send against a
// connect that restarts the worker.  Afterwards the connection connects and
// a login is answered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "gateway_host.h"
#include "yz/gateway/plugin_api.h"
#include "yz_test.h"

namespace yz::test {

struct StressDrive {
  int handle = 0;
  // COM_Send of one query from any thread.
  std::function<int()> send;
  // The front drops the connection's sessions.
  std::function<void()> drop;
  std::function<int()> connect;
  std::function<int()> disconnect;
  // Sends a login and waits for its answer: whether it came without error.
  std::function<bool()> login;
};

inline constexpr int kStressSenders = 4;
inline constexpr auto kStressFor = std::chrono::seconds(5);
inline constexpr auto kStressReconnectEvery = std::chrono::milliseconds(300);
// Reconnects made at the least, however long a slow machine (or wine) takes
// over each: the stress goes on past kStressFor until it has made them.
inline constexpr int kStressMinRounds = 6;

inline void SendsDropsAndReconnects(const StressDrive& d) {
  std::atomic<bool> stop{false};
  std::atomic<long> accepted{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kStressSenders; ++i) {
    senders.emplace_back([&] {
      while (!stop.load()) {
        if (d.send() >= 0) accepted.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  std::thread dropper([&] {
    while (!stop.load()) {
      d.drop();
      std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
  });
  const auto end = Clock::now() + kStressFor;
  int rounds = 0;
  while (Clock::now() < end || rounds < kStressMinRounds) {
    std::this_thread::sleep_for(kStressReconnectEvery);
    d.disconnect();
    EXPECT_EQ(d.connect(), 1);
    ++rounds;
  }
  stop = true;
  for (std::thread& t : senders) t.join();
  dropper.join();
  EXPECT_GE(rounds, kStressMinRounds);
  EXPECT_GT(accepted.load(), 0);
  // Connected anew, and answering.
  const std::size_t connected = HostLog::Get().Of(d.handle, CallbackConnected).size();
  d.disconnect();
  EXPECT_EQ(d.connect(), 1);
  EXPECT_TRUE(WaitUntil([&] { return HostLog::Get().Of(d.handle, CallbackConnected).size() > connected; }));
  EXPECT_TRUE(d.login());
}

}  // namespace yz::test
