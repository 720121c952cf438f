// COM_InitSSL over a scripted TLS table: one process-wide context made by
// the first call that gets one, SSL_verify_cert on every call, -19 without a
// context.  The settings block is built at its offsets by Python's struct.
// Links the exports' static form, whose TLS table and clock the tests replace.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <YZTradeCOM.h>
#include <yz/comm/tls.h>
#include <yz/platform/time.h>

#include "peer_process.h"
#include "yz_test.h"

namespace {

struct Calls {
  std::mutex mu;
  int contexts = 0;
  int verifies = 0;
  bool giveContext = true;
  int verifyResult = 1;
  std::vector<std::string> texts;  // every text handed over, in order
  unsigned char flag = 0;
  int value = 0;
};
Calls g_calls;
int g_context_token;

void* FakeInit(const char* a, const char* b, const char* c, unsigned char flag, int value) {
  std::lock_guard<std::mutex> hold(g_calls.mu);
  ++g_calls.contexts;
  g_calls.texts.insert(g_calls.texts.end(), {a, b, c});
  g_calls.flag = flag;
  g_calls.value = value;
  return g_calls.giveContext ? &g_context_token : nullptr;
}
int FakeVerify(const char* cert, const char* pass) {
  std::lock_guard<std::mutex> hold(g_calls.mu);
  ++g_calls.verifies;
  g_calls.texts.insert(g_calls.texts.end(), {cert, pass});
  return g_calls.verifyResult;
}

class InitSsl : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = yz::comm::YZTradeSslApi();
    table_.ctx_initialize = FakeInit;
    table_.verify_cert = FakeVerify;
    yz::comm::SetTlsApi(&table_);
    yz::comm::SetTlsContext(nullptr);
    std::lock_guard<std::mutex> hold(g_calls.mu);
    g_calls.contexts = g_calls.verifies = 0;
    g_calls.giveContext = true;
    g_calls.verifyResult = 1;
    g_calls.texts.clear();
  }
  void TearDown() override {
    yz::comm::SetTlsContext(nullptr);
    yz::comm::SetTlsApi(nullptr);
  }

  // The 1153-byte block from Python: '<512s512s128sB'.
  static _tagSSLSettings PythonBlock(const std::string& t1, const std::string& t2, const std::string& t3, int flag) {
    _tagSSLSettings block;
    std::memset(&block, 0xEE, sizeof block);
    const std::string python = yz::test::FindProgram("python3");
    if (python.empty()) {
      ADD_FAILURE() << "python3 is not installed";
      return block;
    }
    yz::test::TempFolder dir;
    const std::string out = dir.File("block.bin");
    const std::string code =
        "import struct, sys\n"
        "a, b, c, f, out = sys.argv[1:]\n"
        "data = struct.pack('<512s512s128sB', a.encode(), b.encode(), c.encode(), int(f))\n"
        "assert len(data) == 1153\n"
        "open(out, 'wb').write(data)\n";
    const yz::test::RunResult r = yz::test::RunProgram(python, {"-c", code, t1, t2, t3, std::to_string(flag), out});
    EXPECT_TRUE(r.ok()) << r.output;
    const std::string bytes = dir.Read("block.bin");
    EXPECT_EQ(bytes.size(), sizeof block);
    if (bytes.size() == sizeof block) std::memcpy(&block, bytes.data(), sizeof block);
    return block;
  }

  yz::comm::TlsApi table_{};
};

TEST_F(InitSsl, TwiceMakesOneContextAndVerifiesTwice) {
  const _tagSSLSettings block = PythonBlock("ca.pem", "client.pem", "phrase", 1);
  EXPECT_EQ(COM_InitSSL(&block, 4321), 1);
  g_calls.verifyResult = -4;
  EXPECT_EQ(COM_InitSSL(&block, 99), -4);  // the verify result is the result
  EXPECT_EQ(g_calls.contexts, 1);
  EXPECT_EQ(g_calls.verifies, 2);
  EXPECT_EQ(yz::comm::GetTlsContext(), &g_context_token);
  // The texts from their offsets, the flag byte and the value, handed on.
  EXPECT_EQ(g_calls.texts, (std::vector<std::string>{"ca.pem", "client.pem", "phrase", "client.pem", "phrase",
                                                     "client.pem", "phrase"}));
  EXPECT_EQ(g_calls.flag, 1);
  EXPECT_EQ(g_calls.value, 4321);
}

TEST_F(InitSsl, NoContextGivesMinus19WithoutVerifying) {
  const _tagSSLSettings block = PythonBlock("missing-ca.pem", "", "", 0);
  g_calls.giveContext = false;
  EXPECT_EQ(COM_InitSSL(&block, 0), -19);
  EXPECT_EQ(g_calls.verifies, 0);
  EXPECT_EQ(yz::comm::GetTlsContext(), nullptr);
  // The first call that gets a context makes it.
  g_calls.giveContext = true;
  g_calls.verifyResult = 0;
  EXPECT_EQ(COM_InitSSL(&block, 0), 0);
  EXPECT_EQ(g_calls.contexts, 2);
  EXPECT_EQ(g_calls.verifies, 1);
  EXPECT_EQ(yz::comm::GetTlsContext(), &g_context_token);
}

TEST_F(InitSsl, TextsFillingTheirFieldsAreCutAtTheFieldsEnd) {
  _tagSSLSettings block;
  std::memset(&block, 'a', sizeof block.szText1);
  std::memset(block.szText2, 'b', sizeof block.szText2);
  std::memset(block.szText3, 'c', sizeof block.szText3);
  block.bFlag = 0;
  EXPECT_EQ(COM_InitSSL(&block, 0), 1);
  ASSERT_EQ(g_calls.texts.size(), 5u);
  EXPECT_EQ(g_calls.texts[0], std::string(512, 'a'));
  EXPECT_EQ(g_calls.texts[1], std::string(512, 'b'));
  EXPECT_EQ(g_calls.texts[2], std::string(128, 'c'));
}

TEST_F(InitSsl, NullBlockIsRefusedUnread) {
  EXPECT_EQ(COM_InitSSL(nullptr, 0), -1);
  EXPECT_EQ(g_calls.contexts, 0);
  EXPECT_EQ(g_calls.verifies, 0);
}

// Before any connection answer COM_GetToday is the local date as yyyymmdd,
// from the clock the platform layer reads (here a fake one).
TEST(StaticExports, GetTodayBeforeAConnectAnswerIsTheLocalDate) {
  auto fake = std::make_shared<yz::plat::FakeTime>(0, yz::plat::LocalTime{2027, 3, 2, 9, 23, 59, 59, 999});
  yz::plat::install_clock_source(fake);
  ASSERT_EQ(COM_Startup(), 1);
  const int h = COM_Create();
  ASSERT_GT(h, 0);
  EXPECT_EQ(COM_GetToday(h), 20270309);
  fake->advance(1);
  EXPECT_EQ(COM_GetToday(h), 20270310);
  COM_Delete(h);
  EXPECT_EQ(COM_GetToday(h), -25);
  yz::plat::install_clock_source(nullptr);
  EXPECT_EQ(COM_Cleanup(), 1);
  // Start-ups are counted: a clean-up without one left fails.
  EXPECT_EQ(COM_Cleanup(), 0);
}

}  // namespace
