// The capture file is named by an inherited variable, so entries of a helper
// process land in the same file, in order with the parent's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "YZTradeMng.h"
#include "log_capture.h"

namespace {

std::string g_self;

TEST(MngCaptureProcess, HelperProcessAppendsToTheSameCapture) {
  ASSERT_FALSE(g_self.empty());
  yz::test::LogCapture capture;
  LogInfo("parent before");
  const std::string command = "\"" + g_self + "\" --child-log 子进程";
  ASSERT_EQ(std::system(command.c_str()), 0);
  LogError("parent after");
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"YZTradeMng INFO parent before",
                                      "YZTradeMng WARNING child \xD7\xD3\xBD\xF8\xB3\xCC",
                                      "YZTradeMng ERROR parent after"}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child-log") {
    LogWarning("child %s", argv[2]);
    return 0;
  }
  g_self = argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
