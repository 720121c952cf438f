// The log functions of YZTradeUtil, alone and next to YZTradeMng's functions
// of the same names in one process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YZTradeMng.h"
#include "YZTradeUtil.h"
#include "log_capture.h"
#include "test_util_clash_helper.h"

namespace {

using yz::test::LogCapture;
using yz::test::ReadLines;
using yz::test::ScopedEnv;
using yz::test::TempDir;
using Lines = std::vector<std::string>;

class UtilLog : public ::testing::Test {
protected:
  ScopedEnv dir_{"YZ_LOG_DIR", ""};
  ScopedEnv level_{"YZ_LOG_LEVEL", ""};
};

TEST_F(UtilLog, EachLibraryWritesItsOwnEntries) {
  // This program links YZTradeMng first, so its own LogInfo is YZTradeMng's;
  // the helper module links YZTradeUtil only. Without versioned exports on
  // Linux the helper's calls would bind to YZTradeMng, loaded first.
  TempDir dir;
  ScopedEnv logDir("YZ_LOG_DIR", dir.path().string());
  LogCapture capture;
  LogInfo("host %d", 1);
  ClashHelperLog("CYZCTP::Connect 连接");
  LogError("host %d", 2);
  const std::string text = "CYZCTP::Connect \xC1\xAC\xBD\xD3";
  EXPECT_EQ(capture.Lines(), (Lines{"YZTradeMng INFO host 1", "YZTradeUtil INFO helper " + text,
                                    "YZTradeUtil ERROR helper " + text,
                                    "YZTradeMng ERROR host 2"}));
  // Each library has its own file.
  const Lines mng = ReadLines(dir.path() / "YZTradeMng.log");
  const Lines util = ReadLines(dir.path() / "YZTradeUtil.log");
  ASSERT_EQ(mng.size(), 2u);
  ASSERT_EQ(util.size(), 2u);
  EXPECT_NE(mng[0].find(" INFO "), std::string::npos);
  EXPECT_NE(mng[0].find(" host 1"), std::string::npos);
  EXPECT_NE(util[0].find(" INFO "), std::string::npos);
  EXPECT_NE(util[1].find(" ERROR "), std::string::npos);
  EXPECT_EQ(util[1].substr(util[1].size() - text.size() - 7), "helper " + text);
}

TEST_F(UtilLog, LevelFilterAndCutFollowTheSharedContract) {
  TempDir dir;
  ScopedEnv logDir("YZ_LOG_DIR", dir.path().string());
  ScopedEnv level("YZ_LOG_LEVEL", "error");
  LogCapture capture;
  // "helper " and 4088 bytes put the double-byte character across the bound
  // of 4096: it is dropped whole.
  const std::string longText = std::string(4088, 'u') + "\xD6\xD0";
  ClashHelperLog(longText.c_str());
  const std::string cut = "helper " + std::string(4088, 'u');
  EXPECT_EQ(capture.Texts("YZTradeUtil", "INFO"), Lines{cut});
  EXPECT_EQ(capture.Texts("YZTradeUtil", "ERROR"), Lines{cut});
  const Lines file = ReadLines(dir.path() / "YZTradeUtil.log");
  ASSERT_EQ(file.size(), 1u) << "the INFO entry passed the error filter";
  EXPECT_NE(file[0].find(" ERROR "), std::string::npos);
  EXPECT_EQ(file[0].substr(file[0].size() - cut.size()), cut);
}

TEST_F(UtilLog, DirectCallsFromThisProgramReachTheNumberFunctions) {
  // The program links both libraries: the non-clashing exports of YZTradeUtil
  // resolve here too.
  int out[2];
  EXPECT_EQ(YZUTIL_String2Numbers("3 4", ' ', out, 2), 2);
  char text[16];
  EXPECT_EQ(YZUTIL_Numbers2String(out, 2, ',', text, sizeof text), 2);
  EXPECT_STREQ(text, "3,4");
}

}  // namespace
