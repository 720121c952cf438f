// Helpers every test program shares: waiting for a state within a scaled
// deadline, elapsed time, the rule for missing peers, and hex texts.
//
// Tests wait for something they can observe instead of sleeping and then
// asserting.  Every deadline is a base figure multiplied by the environment
// variable YZ_TEST_TIME_SCALE (default 1), so a slow or loaded machine can
// stretch them all at once without touching a test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace yz::test {

using Clock = std::chrono::steady_clock;

// The factor every deadline is multiplied by: YZ_TEST_TIME_SCALE, at least 1.
inline double TimeScale() {
  static const double scale = [] {
    const char* text = std::getenv("YZ_TEST_TIME_SCALE");
    double v = text ? std::atof(text) : 1.0;
    return v >= 1.0 ? v : 1.0;
  }();
  return scale;
}

// How long a test waits for a state that should come promptly.  Generous on
// purpose: a passing test never waits this long, a failing one fails this late.
constexpr int kWaitMs = 10000;

// base_ms stretched by the time scale.
inline int Scaled(int base_ms) { return static_cast<int>(base_ms * TimeScale()); }

// Starts a child process: p.start(args...).  A start that fails has run
// nothing (under wine on a loaded machine the wine server now and then fails
// one for reasons of its own), so it is tried again, up to three times, each
// retry printed.
template <class Process, class... Args>
bool StartChild(Process& p, const Args&... args) {
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    if (p.start(args...)) return true;
    if (attempt == kTries) return false;
    std::fprintf(stderr, "child start failed: try %d of %d\n", attempt + 1, kTries);
  }
}

// The most a call that should return at once may take, where the fault it
// guards against is a wait of limit_ms fixed in the code: base_ms stretched
// by the time scale, yet kept below that limit, so the fault still fails.
inline long long PromptMs(int base_ms, long long limit_ms) {
  return std::min<long long>(Scaled(base_ms), limit_ms * 9 / 10);
}

inline long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls pred until it holds or the scaled deadline passes; false when it never held.
template <typename Pred>
bool WaitUntil(Pred&& pred, int base_ms = kWaitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(base_ms));
  while (!pred()) {
    if (Clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True when the test runs under CI (CI=true), where a missing peer is a failure.
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Bytes as lower-case hex pairs separated by spaces: "59 5a 00".
inline std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Hex(const void* data, std::size_t size) {
  return Hex(std::string_view(static_cast<const char*>(data), size));
}

// The bytes a hex text names ("59 5a ..."); characters other than hex digits
// separate nothing and are skipped, so vectors can be laid out freely.
inline std::string Unhex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char ch : text) {
    int v = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                     : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

}  // namespace yz::test

// Ends the current test when a real peer it needs is missing: a failure under
// CI=true, a skip elsewhere.  `what` says which peer and why.
#define YZ_REQUIRE_PEER(available, what)                                          \
  do {                                                                            \
    if (!(available)) {                                                           \
      if (::yz::test::UnderCi()) {                                                \
        FAIL() << "missing peer under CI: " << (what);                            \
      } else {                                                                    \
        GTEST_SKIP() << "missing peer: " << (what);                               \
      }                                                                           \
    }                                                                             \
  } while (0)
