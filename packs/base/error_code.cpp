// The library's error tables, registered in one place so that their order and
// presence do not depend on which of the modules a program links.
#include "yz/base/error_code.h"

#include <cstdio>
#include <string>

#include "yz/platform/error.h"

namespace {

// Head of the singly linked registry; constinit makes it null before any MErrorCode constructor in
// this file runs.
constinit const MErrorCode* g_first_table = nullptr;

// The code-0 row that ends every table; FindRow stops at it.
#define YZ_END_ROW {0, "MObject", "错误代码定义表结束标志"}

constexpr MErrorRow kSrvCommRows[] = {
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
    YZ_END_ROW,
};

constexpr MErrorRow kComplexMrSwRows[] = {
    {0xA000000C, "MComplexMrSwSection", "进入临界区读操作失败[等待超时]"},
    {0xA000000D, "MComplexMrSwSection", "进入临界区写操作失败[等待超时]"},
    YZ_END_ROW,
};

constexpr MErrorRow kMrSwRows[] = {
    {0xA000000A, "MMrSwSection", "进入临界区读操作失败[等待超时]"},
    {0xA000000B, "MMrSwSection", "进入临界区写操作失败[等待超时]"},
    YZ_END_ROW,
};

constexpr MErrorRow kCharLoopRows[] = {
    {0xA0000032, "MCharLoopGroupSt", "没有足够的内存可以分配"},
    {0xA0000033, "MCharLoopGroupSt", "队列已满，不能加入其他数据"},
    {0xA0000034, "MCharLoopGroupSt", "队列为空，不能获取任何数据"},
    YZ_END_ROW,
};

constexpr MErrorRow kResourceRows[] = {
    {0xA0000028, "MResourceRecordSt", "没有足够的内存可以分配"},
    {0xA0000029, "MResourceRecordSt", "资源队列已满，不能加入其他资源"},
    {0xA000002A, "MResourceRecordSt", "没有任何可用资源可以分配"},
    YZ_END_ROW,
};

constexpr MErrorRow kLzwRows[] = {
    {0xA0000082, "MLZW4096", "压缩数据发生错误[内部参数错误]"},
    YZ_END_ROW,
};

constexpr MErrorRow kBlockRows[] = {
    {0xA0000064, "MBlockDataCompress", "压缩数据错误[参数错误]"},
    {0xA0000065, "MBlockDataCompress", "压缩数据错误[不能压缩该数据]"},
    YZ_END_ROW,
};

constexpr MErrorRow kQueueStringRows[] = {
    {0xA0000000, "MString", "没有匹配的子串"},
    {0xA0000001, "MString", "无效的字符偏移量"},
    {0xA000001E, "MLoopGroupSt", "没有足够的空间可以分配"},
    {0xA000001F, "MLoopGroupSt", "队列已满，不能加入任何数据"},
    {0xA0000020, "MLoopGroupSt", "队列已空，不能获取任何数据"},
    {0xA0000021, "MHashTableSt", "没有足够的空间可以分配"},
    {0xA0000022, "MHashTableSt", "队列已满，不能加入任何数据"},
    {0xA0000023, "MHashTableSt", "队列为空，不能进行查询操作"},
    {0xA0000024, "MHashTableSt", "队列中没有发现匹配的数据"},
    YZ_END_ROW,
};

// The modules without codes of their own register their end rows too.
constexpr MErrorRow kEndOnlyRows[] = {YZ_END_ROW};

#undef YZ_END_ROW

// Registration order: the modules without codes first, then the tables with
// rows, so that the registry lists the code tables newest first.
const MErrorCode kEndOnlyTables[15] = {
    MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows),
    MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows),
    MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows),
    MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows),
    MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows), MErrorCode(kEndOnlyRows),
};
// Each constructor pushes onto the head, and objects here initialise in definition order, so the
// walk starts at kQueueStringTable, goes back to kSrvCommTable, then visits the fifteen end-only
// tables.
const MErrorCode kSrvCommTable(kSrvCommRows);
const MErrorCode kComplexMrSwTable(kComplexMrSwRows);
const MErrorCode kMrSwTable(kMrSwRows);
const MErrorCode kCharLoopTable(kCharLoopRows);
const MErrorCode kResourceTable(kResourceRows);
const MErrorCode kLzwTable(kLzwRows);
const MErrorCode kBlockTable(kBlockRows);
const MErrorCode kQueueStringTable(kQueueStringRows);

// Walks every registered table from the head and returns the first row with the code; a code of 0
// is never found, since 0 ends each table.
const MErrorRow* FindRow(std::uint32_t code) noexcept {
  for (const MErrorCode* t = g_first_table; t != nullptr; t = t->GetNext()) {
    // Relies on every table ending with a code-0 row; a table without one would be read past its
    // end.
    for (const MErrorRow* row = t->GetTable(); row->code != 0; ++row) {
      if (row->code == code) return row;
    }
  }
  return nullptr;
}

MString WithNumber(const char* text, std::uint32_t number) {
  // Ten digits of a 32-bit value plus the NUL fit in 16 bytes.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(number));
  MString joined(text);
  joined += digits;
  return joined;
}

}  // namespace

// Captures the old head before becoming the head, so the walk visits tables in the reverse of
// their registration order.
MErrorCode::MErrorCode(const MErrorRow* table) noexcept : next_(g_first_table), table_(table) {
  g_first_table = this;
}

MErrorCode::~MErrorCode() = default;

// Returns the newest registered table, where FindRow's walk begins.
const MErrorCode* MErrorCode::GetFirst() noexcept { return g_first_table; }

MString MErrorCode::GetErrorString(std::uint32_t code) {
  // Bit 29 alone selects the library lookup: kLzw4096Failed (0xA0000082) yields "[MLZW4096]"
  // followed by its description.
  if (code & 0x20000000u) {
    if (const MErrorRow* row = FindRow(code)) {
      MString text("[");
      text += row->module;
      text += "]";
      text += row->description;
      return text;
    }
    // An unregistered code prints its offset from 0xA0000000: kDateTimeInvalid, which has no row,
    // prints 20.
    return WithNumber("[MErrorCode]无法获取自定义错误代码的描述信息，ERR：", code - 0xA0000000u);
  }
  // Other codes carry the OS number under bit 31: SystemError(5) is 0x80000005, which maps back to
  // 5.
  const std::uint32_t system_code = code & 0x7FFFFFFFu;
  const std::string text = yz::plat::system_error_text(system_code);
  // An empty system text falls back to a message with the number.
  if (text.empty()) return WithNumber("[MErrorCode]无法获取Windows错误代码的描述信息，ERR：", system_code);
  return MString(text.c_str());
}
