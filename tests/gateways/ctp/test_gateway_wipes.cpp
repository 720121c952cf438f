// No password outlives its use in the heap: a CTP session through the module
// object's export bodies against the simulated broker in a process of its
// own (whose copies are not this program's), while every heap block freed,
// on any thread, is searched for the session's secrets in clear and as the
// host's packs carry them enciphered.  The program hooks the allocator's
// free, so it runs alone.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "peer_process.h"
#include "plugin_world.h"
#include "yz_test_paths.h"

namespace {

// The texts searched for; set before the watch starts, read only while on.
const std::vector<std::string>* g_secrets = nullptr;
std::atomic<bool> g_watching{false};
std::atomic<int> g_hits{0};
// The first hits: which secret, in a block of what size.
struct Hit {
  std::atomic<int> secret{-1};
  std::atomic<std::size_t> size{0};
};
std::array<Hit, 8> g_first_hits;

// A block about to be freed: counted when it holds a secret.
void NoteFreed(const void* block, std::size_t size) noexcept {
  if (!block || !g_watching.load(std::memory_order_acquire)) return;
  const std::string_view bytes(static_cast<const char*>(block), size);
  for (std::size_t i = 0; i < g_secrets->size(); ++i) {
    if (bytes.find((*g_secrets)[i]) == std::string_view::npos) continue;
    const int n = g_hits.fetch_add(1);
    if (n < static_cast<int>(g_first_hits.size())) {
      g_first_hits[static_cast<std::size_t>(n)].size = size;
      g_first_hits[static_cast<std::size_t>(n)].secret = static_cast<int>(i);
    }
    return;
  }
}

}  // namespace

// Every block freed, however (free, operator delete in any form, the old
// block of a realloc that moves), on every thread.
#if defined(__SANITIZE_ADDRESS__)
#define YZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YZ_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(YZ_ADDRESS_SANITIZER)
// The address sanitizer owns malloc and free: its free hook runs before the
// block is poisoned.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
namespace {
void OnMalloc(const volatile void*, std::size_t) {}
void OnFree(const volatile void* block) {
  if (block && g_watching.load(std::memory_order_acquire))
    NoteFreed(const_cast<const void*>(block), __sanitizer_get_allocated_size(block));
}
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
}  // namespace
#else
// This program's free and realloc, over the C library's allocator, take the
// place of its own in every module (operator delete calls free).
extern "C" void __libc_free(void*);
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void free(void* block) noexcept {
  if (block) NoteFreed(block, malloc_usable_size(block));
  __libc_free(block);
}
extern "C" void* realloc(void* block, std::size_t size) noexcept {
  if (!block || size == 0 || size <= malloc_usable_size(block)) return __libc_realloc(block, size);
  void* moved = __libc_malloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, malloc_usable_size(block));
  free(block);
  return moved;
}
namespace {
const bool g_hooked = true;
}  // namespace
#endif

namespace {

using yz::test::Fields;
using yz::test::HostLog;
using yz::test::Report;

// The session's secrets, each unlike anything else the session carries.
constexpr char kLoginPwd[] = "Lg9wQz41";
constexpr char kNewLoginPwd[] = "Nw6hJc53";
constexpr char kFundPwd[] = "Fd3kMv72";
constexpr char kWrongFundPwd[] = "Wr4gFd90";
constexpr char kBankPwd[] = "Bk5tRn68";
constexpr char kAuthCode[] = "AuZ8pY3xQ7mK2sV9";

std::string Scenario() {
  std::string s = yz::test::CtpScenario();
  auto swap = [&s](const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "not in the scenario: " << from;
      return;
    }
    s.replace(at, from.size(), to);
  };
  swap("user 00001 broker=9999 password=123456 app=yz_app auth=0000000000000000",
       std::string("user 00001 broker=9999 password=") + kLoginPwd + " app=yz_app auth=" + kAuthCode);
  swap("name=模拟客户 password=123456", std::string("name=模拟客户 password=") + kFundPwd);
  swap("account=6222000000000001 password=654321", std::string("account=6222000000000001 password=") + kBankPwd);
  return s;
}

// A secret as a request pack carries it: the field cipher's text.
std::string Enciphered(const char* secret) {
  yz::ctp::SendPack pack;
  pack.NewRecord();
  pack.SetFieldEncrypt("P", secret);
  pack.AddRecord();
  pack.MoveFirst();
  char text[256] = {};
  pack.GetFieldValue("P", text, sizeof text);
  return text;
}

// broker_sim in a process of its own on ports from the OS; its first tcp front.
class BrokerProgram {
 public:
  bool Start(const yz::test::TempFolder& tmp, const std::string& scenario) {
    log_ = tmp.File("broker.log");
    const std::string file = tmp.Write("scenario.txt", scenario);
    if (!peer_.Start({yz::test::BinDir() + "/broker_sim", file, "--until-signal"}, log_)) return false;
    yz::test::WaitUntil(
        [&] {
          const std::string text = yz::test::TempFolder::ReadText(log_);
          const std::size_t at = text.find("front 1 tcp://");
          const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
          if (end != std::string::npos) front_ = text.substr(at + 14, end - at - 14);
          return !front_.empty() || !peer_.Running();
        },
        yz::test::kPeerStartMs);
    return !front_.empty();
  }
  std::string Log() const { return yz::test::TempFolder::ReadText(log_); }
  // "127.0.0.1:port".
  const std::string& Front() const { return front_; }

 private:
  yz::test::PeerProcess peer_;
  std::string log_, front_;
};

// Searches the blocks freed for the secrets while it lives.
class Watch {
 public:
  explicit Watch(const std::vector<std::string>& secrets) {
    g_secrets = &secrets;
    g_watching.store(true, std::memory_order_release);
  }
  ~Watch() { g_watching.store(false, std::memory_order_release); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
};

// One request of the session.
struct Step {
  const char* name;
  int func;
  Fields fields;
  int err;  // the reply's ErrCode: 0, or below 0 for a refusal
};

TEST(CtpGatewayWipes, NoFreedBlockHoldsASecret) {
  yz::test::TempFolder tmp("yzctpwipe");
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(g_hooked);
  BrokerProgram broker;
  ASSERT_TRUE(broker.Start(tmp, Scenario())) << broker.Log();
  const std::string front = broker.Front();
  const std::size_t colon = front.rfind(':');

  // Everything the test itself holds is made before the watch and freed after it.
  const std::vector<std::string> secrets = {kLoginPwd,
                                            kNewLoginPwd,
                                            kFundPwd,
                                            kWrongFundPwd,
                                            kBankPwd,
                                            kAuthCode,
                                            Enciphered(kLoginPwd),
                                            Enciphered(kNewLoginPwd),
                                            Enciphered(kFundPwd),
                                            Enciphered(kWrongFundPwd),
                                            Enciphered(kBankPwd)};
  for (std::size_t i = 6; i < secrets.size(); ++i) {
    EXPECT_FALSE(secrets[i].empty());
    EXPECT_NE(secrets[i], secrets[i - 6]);
  }
  const std::string account = yz::test::MakePack({{{"Account", "00001"}, {"AccAtt", "3"}, {"BROKER", "9999"}}});
  const std::string servers = yz::test::MakePack({{{"ServerName", "front"},
                                                   {"ServerIP", front.substr(0, colon)},
                                                   {"ServerPort", front.substr(colon + 1)},
                                                   {"CTPConnType", "0"}}});
  auto transfer = [](const char* fundPwd) {
    return Fields{{"BankID", "1"},   {"BAccount", "6222000000000001"}, {"BankPwd", kBankPwd}, {"FundPwd", fundPwd},
                  {"Money", "100"}, {"Method", "1"},                   {"MoneyType", "1"}};
  };
  const Step steps[] = {
      {"login", 256,
       {{"BROKER", "9999"},
        {"Account", "00001"},
        {"TradePwd", kLoginPwd},
        {"AppID", "yz_app"},
        {"AuthCode", kAuthCode},
        {"ProductInfo", "YZTEST"}},
       0},
      {"login password change", 12320, {{"PwdType", "1"}, {"OldPwd", kLoginPwd}, {"NewPwd", kNewLoginPwd}}, 0},
      {"refused password change", 12320, {{"PwdType", "1"}, {"OldPwd", kLoginPwd}, {"NewPwd", kLoginPwd}}, -1},
      {"transfer", 12308, transfer(kFundPwd), 0},
      {"refused transfer", 12308, transfer(kWrongFundPwd), -1},
      {"bank balance", 12310,
       {{"BankID", "1"}, {"BAccount", "6222000000000001"}, {"BankPwd", kBankPwd}, {"FundPwd", kFundPwd},
        {"MoneyType", "1"}},
       0},
  };
  // Step i goes with host request number 101 + i.
  std::vector<std::string> packs;
  for (const Step& s : steps) packs.push_back(yz::test::MakeRequestPack({s.fields}, 101 + static_cast<int>(packs.size())));
  HostLog::Get().Clear();
  HostLog::Get().SetHook(nullptr);
  YZCTP_TestSetFrontTiming(50, 100, 400, yz::test::Scaled(1500));

  {
    Watch watch(secrets);
    CYZThostFtdcApp& app = CYZThostFtdcApp::Instance();
    ASSERT_EQ(app.Initialize(tmp.path().c_str()), 1);
    ASSERT_EQ(app.SetCallBack(&HostLog::Callback), 1);
    const int h = app.Create();
    ASSERT_GT(h, 0);
    app.SetData(h, SetDataAccount, account.data(), static_cast<int>(account.size()));
    app.SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size()));
    ASSERT_EQ(app.Connect(h), 1);
    ASSERT_TRUE(yz::test::WaitUntil([&] { return HostLog::Get().Count(CallbackConnected) > 0; }));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& s = steps[i];
      const int hostReq = 101 + static_cast<int>(i);
      SCOPED_TRACE(s.name);
      ASSERT_GT(app.Send(h, 1, s.func, packs[i].data(), static_cast<int>(packs[i].size())), 0);
      Report r;
      ASSERT_TRUE(yz::test::WaitUntil([&] {
        for (const Report& seen : HostLog::Get().All()) {
          if (seen.kind == CallbackData && seen.handle == h && seen.req == hostReq) {
            r = seen;
            return true;
          }
        }
        return false;
      }));
      if (s.err == 0) {
        EXPECT_EQ(r.err, 0) << r.msg;
      } else {
        EXPECT_LT(r.err, 0);
      }
    }
    EXPECT_EQ(app.Delete(h), 1);
    app.Release();
    // The stand-in's record of the calls goes too.
    YZCTP_TestClearRequests();
  }

  // Nor does a report to the host carry one.
  for (const Report& r : HostLog::Get().All()) {
    for (const std::string& s : secrets) EXPECT_EQ(r.bytes.find(s), std::string::npos) << r.func << ": " << s;
  }
  HostLog::Get().Clear();
  const int hits = g_hits.load();
  for (int i = 0; i < hits && i < static_cast<int>(g_first_hits.size()); ++i) {
    const Hit& hit = g_first_hits[static_cast<std::size_t>(i)];
    ADD_FAILURE() << "a freed block of " << hit.size.load() << " bytes held "
                  << secrets.at(static_cast<std::size_t>(hit.secret.load()));
  }
  EXPECT_EQ(hits, 0);
}

}  // namespace
