#include "yz/base/error_code.h"

#include <gtest/gtest.h>

#include <string>

#include "yz/platform/error.h"

namespace {

TEST(ErrorCode, TextsOfLibraryCodes) {
  // Texts compared as GBK bytes (the literals are compiled to GBK).
  struct Case {
    std::uint32_t code;
    const char* text;
  } const cases[] = {
      {0xA0000093, "[MSrvComm]接收SOCKET数据超时"},
      {0xA0000000, "[MString]没有匹配的子串"},
      {0xA0000024, "[MHashTableSt]队列中没有发现匹配的数据"},
      {0xA000000A, "[MMrSwSection]进入临界区读操作失败[等待超时]"},
      {0xA000000D, "[MComplexMrSwSection]进入临界区写操作失败[等待超时]"},
      {0xA0000034, "[MCharLoopGroupSt]队列为空，不能获取任何数据"},
      {0xA000002A, "[MResourceRecordSt]没有任何可用资源可以分配"},
      {0xA0000065, "[MBlockDataCompress]压缩数据错误[不能压缩该数据]"},
      {0xA0000082, "[MLZW4096]压缩数据发生错误[内部参数错误]"},
      {0xA0000014, "[MErrorCode]无法获取自定义错误代码的描述信息，ERR：20"},
      {0xA0000097, "[MErrorCode]无法获取自定义错误代码的描述信息，ERR：151"},
  };
  for (const Case& c : cases) EXPECT_STREQ(MErrorCode::GetErrorString(c.code).GetBuffer(), c.text) << std::hex << c.code;
  // "MString" as GBK is plain ASCII; a Chinese text is not: check the charset took effect.
  EXPECT_EQ(static_cast<unsigned char>("接"[0]), 0xBD);
}

TEST(ErrorCode, SystemCodes) {
  const std::uint32_t denied = yz::plat::error_access_denied();
  const std::string expected = yz::plat::system_error_text(denied);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(std::string(MErrorCode::GetErrorString(static_cast<std::uint32_t>(MErrorCode::SystemError(denied))).GetBuffer()), expected);
  // A number the system has no text for.
  EXPECT_STREQ(MErrorCode::GetErrorString(0x80000000u | 0x1FFFFF00u).GetBuffer(),
               "[MErrorCode]无法获取Windows错误代码的描述信息，ERR：536870656");
}

TEST(ErrorCode, RegistryShape) {
  int tables = 0, rows = 0, end_only = 0;
  for (const MErrorCode* t = MErrorCode::GetFirst(); t; t = t->GetNext()) {
    ++tables;
    const MErrorRow* r = t->GetTable();
    if (r->code == 0) ++end_only;
    for (; r->code != 0; ++r) ++rows;
    EXPECT_STREQ(r->module, "MObject");
    EXPECT_STREQ(r->description, "错误代码定义表结束标志");
  }
  EXPECT_EQ(tables, 23);
  EXPECT_EQ(end_only, 15);
  EXPECT_EQ(rows, 33);
  EXPECT_TRUE(MErrorCode::IsLibraryError(MErrorCode::kLzw4096Failed));
  EXPECT_FALSE(MErrorCode::IsLibraryError(MErrorCode::SystemError(5)));
  EXPECT_TRUE(MErrorCode::IsSystemError(MErrorCode::SystemError(5)));
}

}  // namespace
