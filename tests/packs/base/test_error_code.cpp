/*
 * Checks how MErrorCode turns codes into text. Library codes read as the bracketed module name
 * followed by the row's description, and system codes read as the platform's own message. Codes
 * with no entry fall back to a fixed MErrorCode message carrying the number. The registry test
 * walks the chain of tables from GetFirst through GetNext, matching every row against the
 * documented list, the grouping of rows into tables, and the terminator row that closes each
 * table. The last test checks that library and system codes are told apart.
 */
#include "yz/base/error_code.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "yz/platform/error.h"

namespace YZ_TEST_UNIT {

TEST(ErrorCode, TextsOfLibraryCodes) {
  // Texts compared as GBK bytes (the literals are compiled to GBK).
  struct Case {
    // For a library-range code with no row, such as 0xA0000014, the number after ERR is the code
    // without its class bits: 0x14 is 20 and 0x97 is 151.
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
  // The code is streamed in hex so that a failure names its case.
  for (const Case& c : cases) EXPECT_STREQ(MErrorCode::GetErrorString(c.code).GetBuffer(), c.text) << std::hex << c.code;
  // "MString" as GBK is plain ASCII; a Chinese text is not: check the charset took effect.
  EXPECT_EQ(static_cast<unsigned char>("接"[0]), 0xBD);
}

TEST(ErrorCode, SystemCodes) {
  const std::uint32_t denied = yz::plat::error_access_denied();
  const std::string expected = yz::plat::system_error_text(denied);
  // An empty platform text would let the comparison below pass with nothing compared.
  ASSERT_FALSE(expected.empty());
  // SystemError puts the raw platform code into the system class, and the lookup then gives the
  // platform's message unchanged.
  EXPECT_EQ(std::string(MErrorCode::GetErrorString(static_cast<std::uint32_t>(MErrorCode::SystemError(denied))).GetBuffer()), expected);
  // A number the system has no text for.
  EXPECT_STREQ(MErrorCode::GetErrorString(0x80000000u | 0x1FFFFF00u).GetBuffer(),
               "[MErrorCode]无法获取Windows错误代码的描述信息，ERR：536870656");
}

// Every row of every registered table, checked against the list of codes,
// modules and texts the library documents, and the tables' grouping.
TEST(ErrorCode, RegistryHoldsEachRowWithItsModuleAndText) {
  struct Row {
    std::uint32_t code;
    const char* module;
    const char* description;
  } const expected[] = {
      {0xA0000000, "MString", "没有匹配的子串"},
      {0xA0000001, "MString", "无效的字符偏移量"},
      {0xA000000A, "MMrSwSection", "进入临界区读操作失败[等待超时]"},
      {0xA000000B, "MMrSwSection", "进入临界区写操作失败[等待超时]"},
      {0xA000000C, "MComplexMrSwSection", "进入临界区读操作失败[等待超时]"},
      {0xA000000D, "MComplexMrSwSection", "进入临界区写操作失败[等待超时]"},
      {0xA000001E, "MLoopGroupSt", "没有足够的空间可以分配"},
      {0xA000001F, "MLoopGroupSt", "队列已满，不能加入任何数据"},
      {0xA0000020, "MLoopGroupSt", "队列已空，不能获取任何数据"},
      {0xA0000021, "MHashTableSt", "没有足够的空间可以分配"},
      {0xA0000022, "MHashTableSt", "队列已满，不能加入任何数据"},
      {0xA0000023, "MHashTableSt", "队列为空，不能进行查询操作"},
      {0xA0000024, "MHashTableSt", "队列中没有发现匹配的数据"},
      {0xA0000028, "MResourceRecordSt", "没有足够的内存可以分配"},
      {0xA0000029, "MResourceRecordSt", "资源队列已满，不能加入其他资源"},
      {0xA000002A, "MResourceRecordSt", "没有任何可用资源可以分配"},
      {0xA0000032, "MCharLoopGroupSt", "没有足够的内存可以分配"},
      {0xA0000033, "MCharLoopGroupSt", "队列已满，不能加入其他数据"},
      {0xA0000034, "MCharLoopGroupSt", "队列为空，不能获取任何数据"},
      {0xA0000064, "MBlockDataCompress", "压缩数据错误[参数错误]"},
      {0xA0000065, "MBlockDataCompress", "压缩数据错误[不能压缩该数据]"},
      {0xA0000082, "MLZW4096", "压缩数据发生错误[内部参数错误]"},
      {0xA000008C, "MSrvComm", "执行通讯单元函数错误发生错误[无效的连接号]"},
      {0xA000008D, "MSrvComm", "执行通讯单元函数错误发生错误[没有匹配的数据]"},
      {0xA000008E, "MSrvComm", "通讯单元接收数据包发生错误[数据包头部错误]"},
      {0xA000008F, "MSrvComm", "通讯单元发送数据包发生错误[缓冲区已满]"},
      {0xA0000090, "MSrvComm", "通讯单元初始化发生错误[没有足够的内存可以分配]"},
      {0xA0000091, "MSrvComm", "通讯单元创建服务端口发生错误[缓冲区已满]"},
      {0xA0000092, "MSrvComm", "发送SOCKET数据超时"},
      {0xA0000093, "MSrvComm", "接收SOCKET数据超时"},
      {0xA0000094, "MSrvComm", "接收SOCKET数据参数错误"},
      {0xA0000095, "MSrvComm", "接收SOCKET数据校验错误"},
      {0xA0000096, "MSrvComm", "发送或接收SOCKET数据参数错误"},
  };
  std::map<std::uint32_t, const Row*> want;
  for (const Row& r : expected) want[r.code] = &r;
  // Thirty-three distinct keys prove that the expected list repeats no code.
  ASSERT_EQ(want.size(), 33u);

  // Each table's modules, as a set; the end row closes every table.
  std::multiset<std::set<std::string>> groups;
  std::set<std::uint32_t> seen;
  // Counts tables whose first row is already the terminator, that is, tables with no rows of their
  // own.
  int end_only = 0;
  for (const MErrorCode* t = MErrorCode::GetFirst(); t; t = t->GetNext()) {
    const MErrorRow* r = t->GetTable();
    if (r->code == 0) ++end_only;
    std::set<std::string> modules;
    // Rows run until code 0, and the loop leaves r on that terminator, which the two checks after
    // the loop inspect.
    for (; r->code != 0; ++r) {
      const auto it = want.find(r->code);
      // ASSERT rather than EXPECT, because the lines below dereference the match.
      ASSERT_NE(it, want.end()) << "unexpected row " << std::hex << r->code;
      EXPECT_TRUE(seen.insert(r->code).second) << "row twice " << std::hex << r->code;
      EXPECT_STREQ(r->module, it->second->module) << std::hex << r->code;
      EXPECT_STREQ(r->description, it->second->description) << std::hex << r->code;
      modules.insert(r->module);
    }
    EXPECT_STREQ(r->module, "MObject");
    EXPECT_STREQ(r->description, "错误代码定义表结束标志");
    // Empty tables add no group, so only eight groups are expected.
    if (!modules.empty()) groups.insert(modules);
  }
  // With every found row already checked as unique, equal sizes mean that no documented row is
  // absent from the registry.
  EXPECT_EQ(seen.size(), want.size()) << "rows missing from the registry";
  // A multiset, so two tables with the same modules would both count; one table holds the MString,
  // MLoopGroupSt and MHashTableSt rows together.
  const std::multiset<std::set<std::string>> want_groups = {
      {"MSrvComm"},          {"MComplexMrSwSection"}, {"MMrSwSection"},
      {"MCharLoopGroupSt"},  {"MResourceRecordSt"},   {"MLZW4096"},
      {"MBlockDataCompress"}, {"MHashTableSt", "MLoopGroupSt", "MString"},
  };
  EXPECT_EQ(groups, want_groups);
  EXPECT_EQ(end_only, 15);
  // Every documented row is also reachable through the text lookup.
  for (const Row& r : expected) {
    // The lookup text puts the description directly after the closing bracket, with no separator.
    const std::string text = std::string("[") + r.module + "]" + r.description;
    EXPECT_EQ(std::string(MErrorCode::GetErrorString(r.code).GetBuffer()), text) << std::hex << r.code;
  }
}

TEST(ErrorCode, CodeClasses) {
  EXPECT_TRUE(MErrorCode::IsLibraryError(MErrorCode::kLzw4096Failed));
  // SystemError(5) makes a system-class code, which is not a library code.
  EXPECT_FALSE(MErrorCode::IsLibraryError(MErrorCode::SystemError(5)));
  EXPECT_TRUE(MErrorCode::IsSystemError(MErrorCode::SystemError(5)));
  EXPECT_FALSE(MErrorCode::IsSystemError(MErrorCode::kSrvCommRecvTimeout));
}

}  // namespace
