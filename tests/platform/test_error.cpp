#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "yz/platform/debug.h"
#include "yz/platform/error.h"

namespace YZ_TEST_UNIT {

using namespace yz::plat;

TEST(LastError, IsPerThread) {
  // Thread creation and joining may themselves touch the last error, so both
  // threads set and read theirs while the other is parked between steps.
  std::atomic<int> step{0};
  uint32_t other = 0;
  std::thread t([&] {
    while (step.load() != 1) {
    }
    set_last_error(error_invalid_handle());
    step = 2;
    while (step.load() != 3) {
    }
    other = last_error();
  });
  set_last_error(error_access_denied());
  step = 1;
  while (step.load() != 2) {
  }
  uint32_t mine = last_error();
  step = 3;
  t.join();
  EXPECT_EQ(mine, error_access_denied());
  EXPECT_EQ(other, error_invalid_handle());
}

TEST(ErrorText, KnownNumbersHaveDistinctTexts) {
  const uint32_t known[] = {error_access_denied(), error_invalid_handle(),
                            error_invalid_parameter(), error_too_many_posts()};
  std::set<std::string> texts;
  for (uint32_t code : known) {
    std::string raw = system_error_text(code);
    std::string trimmed = system_error_text(code, true);
    ASSERT_FALSE(trimmed.empty()) << code;
    // Trimming only takes the line end off, and leaves none behind.
    EXPECT_EQ(raw.compare(0, trimmed.size(), trimmed), 0) << code;
    EXPECT_EQ(raw.find_first_not_of("\r\n ", trimmed.size()), std::string::npos) << code;
    EXPECT_NE(trimmed.back(), '\n');
    EXPECT_NE(trimmed.back(), '\r');
    texts.insert(trimmed);
  }
  EXPECT_EQ(texts.size(), std::size(known)) << "each number has its own text";
}

TEST(ErrorText, NumbersWithoutSystemTextGiveEmpty) {
  for (uint32_t code : {0x1FFFFFF0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(system_error_text(code), "") << code;
  }
}

// Captures what reaches stderr (file descriptor 2) while f runs.
template <typename F>
std::string stderr_of(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST(DebugOutput, SilentUnlessAskedForAndPassesTextUnchanged) {
  static char off[] = "YZ_DEBUG_OUTPUT=0";
  static char on[] = "YZ_DEBUG_OUTPUT=1";
  const std::string text = "\xB5\xF7\xCA\xD4|line\n";  // GBK bytes, a 0x7C among them

  putenv(off);
  EXPECT_EQ(stderr_of([&] { debug_output(text); }), "");

  putenv(on);
  EXPECT_TRUE(debug_output_enabled());
  std::string got = stderr_of([&] { debug_output(text); });
  // Linux writes to stderr; Windows hands the text to the debugger instead.
  if (!got.empty()) {
    EXPECT_EQ(got, text);
  }
  EXPECT_EQ(stderr_of([&] { debug_output(""); }), "");
  putenv(off);
}

}  // namespace
