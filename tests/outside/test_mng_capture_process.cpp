// The capture file is named by an inherited variable, so entries of a helper
// process land in the same file, in order with the parent's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yz/platform/file.h>
#include <yz/platform/process.h>

#include "YZTradeMng.h"
#include "log_capture.h"
#include "yz_test.h"

namespace {

TEST(MngCaptureProcess, HelperProcessAppendsToTheSameCapture) {
  yz::test::LogCapture capture;
  LogInfo("parent before");
  // The GBK text travels as hex: a narrow argv is UTF-8 on Linux and the
  // ANSI code page on Windows.
  yz::plat::Process child;
  ASSERT_TRUE(child.start(yz::plat::executable_path(), {"--child-log", yz::test::Hex("子进程")}));
  ASSERT_TRUE(child.wait(yz::test::Scaled(yz::test::kWaitMs)));
  ASSERT_EQ(child.exit_code(), 0u);
  LogError("parent after");
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"YZTradeMng INFO parent before",
                                      "YZTradeMng WARNING child \xD7\xD3\xBD\xF8\xB3\xCC",
                                      "YZTradeMng ERROR parent after"}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child-log") {
    LogWarning("child %s", yz::test::Unhex(argv[2]).c_str());
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
