// The fixture of the plug-in end-to-end tests: one trade-manager host per
// test program (the plug-in copied and loaded once, and kept loaded, as in
// the terminal), the simulated broker of each test on loopback, connected
// sessions, and the session's transcript shown when a test fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "log_capture.h"
#include "yz/platform/file.h"
#include "yz/platform/process.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

namespace yz::test {

inline int InstrumentsIn(const std::string& scenario) {
  int n = 0;
  for (std::size_t at = 0; (at = scenario.find("\ninstrument ", at)) != std::string::npos; ++at) ++n;
  return n;
}

inline std::string Money(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// The steps of a script that failed, a line each.
inline std::string FailedSteps(const std::vector<std::string>& failed) {
  std::string text;
  for (const std::string& step : failed) text += "\n  " + step;
  return text;
}

// The trade manager beside the test program.
inline std::string TradeManagerProgram() {
  const std::string self = yz::plat::module_path();
  return self.substr(0, self.find_last_of("/\\") + 1) + "trademgr" + yz::plat::kProgramSuffix;
}

// Success when every line stands in output, each after the one before.
inline ::testing::AssertionResult InOrder(const std::string& output, std::span<const char* const> lines) {
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = output.find(line, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing after offset " << at << ": " << line << "\n" << output;
    at = found;
  }
  return ::testing::AssertionSuccess();
}

// Road is a type with static members Plugin() (the PluginSetup), Scenario()
// (the broker's world) and SetFrontTiming() (the stand-in's reconnect and
// heartbeat timing).
template <class Road>
class PluginEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new yz::sim::PluginHost(
        [](const std::string& line) {
          std::lock_guard<std::mutex> hold(OutputLock());
          Output().push_back(line);
        },
        Road::Plugin());
    std::string error;
    if (!host_->Open(&error)) {
      open_error_ = new std::string(error);
      ADD_FAILURE() << error;
    }
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static std::mutex& OutputLock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Output() {
    static std::vector<std::string> lines;
    return lines;
  }

  void SetUp() override {
    ASSERT_EQ(open_error_, nullptr) << *open_error_;
    yz::sim::broker::BrokerOptions o;
    o.scenario = Road::Scenario();
    broker_ = std::make_unique<yz::sim::broker::Broker>(o);
    std::string error;
    ASSERT_TRUE(broker_->start(&error)) << error;
    // A lost front is seen and retried quickly.
    Road::SetFrontTiming();
    for (const std::string& a : broker_->front_addresses()) {
      yz::sim::PluginFront f;
      ASSERT_TRUE(yz::sim::ParseFront(a, &f)) << a;
      fronts_.push_back(f);
    }
  }
  void TearDown() override {
    sessions_.clear();  // closed and deleted before the broker goes
    broker_.reset();
    // A failed test shows its session's transcript.
    std::lock_guard<std::mutex> hold(OutputLock());
    if (HasFailure())
      for (const std::string& line : Output()) std::printf("  | %s\n", line.c_str());
    Output().clear();
  }

  // A session of the account, opened on the fronts (the broker's first when
  // empty).
  yz::sim::PluginSession& Opened(const yz::sim::PluginAccount& account, const std::string& name = "",
                              std::vector<yz::sim::PluginFront> fronts = {}) {
    sessions_.push_back(std::make_unique<yz::sim::PluginSession>(*host_, account, name));
    yz::sim::PluginSession& s = *sessions_.back();
    EXPECT_EQ(s.Open(fronts.empty() ? std::vector<yz::sim::PluginFront>{fronts_.at(0)} : fronts),
              host_->Plugin().connectOk);  // the plug-in's success
    EXPECT_TRUE(s.Opened());
    return s;
  }
  // An opened and connected session of the account.
  yz::sim::PluginSession& Connected(const yz::sim::PluginAccount& account, const std::string& name = "") {
    yz::sim::PluginSession& s = Opened(account, name);
    EXPECT_EQ(s.Connect(), 1);
    EXPECT_EQ(s.State(), 1);
    return s;
  }
  static yz::sim::PluginEvent Answered(yz::sim::PluginSession& s, int func, const yz::sim::PluginFields& fields) {
    std::optional<yz::sim::PluginEvent> e = s.Request(func, fields, Scaled(kWaitMs));
    EXPECT_TRUE(e.has_value()) << "no answer to " << func;
    return e ? *e : yz::sim::PluginEvent{};
  }
  yz::sim::broker::FundsView Funds(const std::string& investor) {
    yz::sim::broker::FundsView v{};
    broker_->with_core([&](yz::sim::broker::Core& c) {
      if (auto f = c.funds(investor)) v = *f;
    });
    return v;
  }

  // The broker answers the next request of kind with the error errorId.
  void FailNext(yz::broker::Kind kind, std::int64_t errorId) {
    yz::sim::broker::Fault f;
    f.type = yz::sim::broker::FaultType::error;
    f.kind = kind;
    f.count = 1;
    f.error_id = errorId;
    broker_->add_fault(f);
  }
  // No password reaches the transcript; the requests' lines show them as ***.
  static void ExpectPasswordsHidden(std::initializer_list<const char*> passwords) {
    std::lock_guard<std::mutex> hold(OutputLock());
    bool masked = false;
    for (const std::string& line : Output()) {
      for (const char* password : passwords) EXPECT_EQ(line.find(password), std::string::npos) << line;
      masked = masked || line.find("TradePwd=***") != std::string::npos;
    }
    EXPECT_TRUE(masked);
  }

  // Captures the log from here to the end of the test.  The environment it
  // sets is read by every log call, so it changes only while no session
  // of the test runs: before the first one and after TearDown.
  void Capture() { log_.emplace(); }

  static yz::sim::PluginHost* host_;
  static std::string* open_error_;
  std::optional<LogCapture> log_;
  std::unique_ptr<yz::sim::broker::Broker> broker_;
  std::vector<yz::sim::PluginFront> fronts_;
  std::vector<std::unique_ptr<yz::sim::PluginSession>> sessions_;
};

template <class Road>
yz::sim::PluginHost* PluginEndToEnd<Road>::host_ = nullptr;
template <class Road>
std::string* PluginEndToEnd<Road>::open_error_ = nullptr;

}  // namespace yz::test
