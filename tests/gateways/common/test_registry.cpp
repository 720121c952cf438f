// The shared plug-in registry with a small fake connection: the export
// results of two sets of traits as a table, the folder rules, when
// COM_Initialize clears the callback, nothing thrown leaving an export, and
// the lifetime rules (a reference held through each call; a retired
// connection freed after its last call and its worker).
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "yz/gateway/common/plugin_registry.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::test::WaitUntil;

// Counts FakeConnection objects now alive; each test ends by expecting 0, which shows every
// connection the registry made was freed.
std::atomic<int> Alive{0};
std::atomic<bool> HoldCalls{false};   // Send waits while set
// Raised before Send's wait loop and lowered after it, so a test can wait until a call is inside
// the connection.
std::atomic<int> InCall{0};
std::atomic<bool> ThrowCalls{false};  // every forwarded call throws
// The folder of the latest Init, compared by the folder-rule test with what each traits should
// pass.
std::string LastFolder;

struct FakeConnection {
  FakeConnection() { ++Alive; }
  ~FakeConnection() { --Alive; }
  bool Init(const char* folder) {
    LastFolder = folder;
    // A false return for "refuse" is how the test makes Create fail with -2.
    return LastFolder != "refuse";
  }
  // Counted so the retired-connection test can see at least two releases.
  void Release() { ++releases; }
  // The registry's parked list keeps a connection while this reads true, as ReapParked's counts in
  // the last test show.
  bool IsWorking() const { return working.load(); }
  int SetData(int, const char*, int) { return Call(7); }
  int GetData(int, char*, int) { return Call(8); }
  int Connect() { return Call(1); }
  int Send(int, int, const char*, int) {
    ++InCall;
    while (HoldCalls.load()) std::this_thread::yield();
    --InCall;
    return Call(3);
  }
  int DisConnect() { return Call(5); }
  // Each export's own code (SetData 7, GetData 8, Connect 1, Send 3, DisConnect 5) is what the
  // table compares; with ThrowCalls set, every forwarded call throws instead.
  int Call(int r) {
    if (ThrowCalls.load()) throw std::runtime_error("fault");
    return r;
  }
  std::atomic<bool> working{false};
  std::atomic<int> releases{0};
};

// Keeps the default results and folder rule and changes only these two flags, so its table row
// shows the defaults.
struct AsGivenTraits : yz::gateway::PluginTraits<FakeConnection> {
  static constexpr bool kInitializeClearsCallback = true;
  static constexpr bool kReleaseForgets = true;
};
// Overrides the results so SetData gives -1 and GetData, DisConnect, SetCallBack and Release give
// 0, and joins "\SUB" to the given folder.
struct JoinedTraits : yz::gateway::PluginTraits<FakeConnection> {
  static constexpr yz::gateway::PluginResults kResults{.set_data = -1,
                                                       .get_data = 0,
                                                       .disconnect = 0,
                                                       .set_callback = 0,
                                                       .release = 0,
                                                       .thrown = -1,
                                                       .thrown_delete = -1,
                                                       .thrown_set_callback = -1,
                                                       .thrown_release = -1};
  static constexpr yz::gateway::FolderRule kFolderRule = yz::gateway::FolderRule::kJoined;
  static constexpr const char* kFolderSuffix = "\\SUB";
};

// One function-local static registry per traits type, shared by every test, so each test first
// initialises or releases it.
template <class Traits>
struct App : yz::gateway::PluginRegistry<FakeConnection, Traits> {
  static App& Instance() {
    static App app;
    return app;
  }
};
using AsGivenApp = App<AsGivenTraits>;
using JoinedApp = App<JoinedTraits>;

// Returns 100 plus the kind, so 105 from NotifyHost shows the callback was reached with kind 5.
int YZ_CDECL Host(int, int kind, const char*, int) { return 100 + kind; }

template <class A, class T>
void ExpectResults(const int (&known)[8], const int (&thrown)[8]) {
  using Exports = yz::gateway::PluginExports<A, T>;
  A& app = A::Instance();
  // Starts from a released registry so connections left by an earlier test do not count.
  app.Release();
  ASSERT_EQ(app.Initialize("C:\\p"), 1);
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "throwing" : "plain");
    // A fresh handle per row, because the row's own Delete removes the last one.
    const int h = app.Create();
    ASSERT_GT(h, 0);
    ThrowCalls = throwing;
    char buf[4] = {};
    const int got[8] = {Exports::SetData(h, 1, "x", 1), Exports::GetData(h, 1, buf, 4),
                        Exports::Connect(h),           Exports::Send(h, 1, 2, "x", 1),
                        Exports::DisConnect(h),        Exports::SetCallBack(&Host),
                        Exports::Delete(h),            Exports::Release()};
    // Cleared before comparing so the gone-handle calls below do not throw.
    ThrowCalls = false;
    const int(&want)[8] = throwing ? thrown : known;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << "export " << i;
  }
  // Unregistered handles: -1, COM_Delete 0.
  const int gone = app.Create();
  app.Delete(gone);
  char buf[4] = {};
  EXPECT_EQ(Exports::SetData(gone, 1, "x", 1), -1);
  EXPECT_EQ(Exports::GetData(gone, 1, buf, 4), -1);
  EXPECT_EQ(Exports::Connect(gone), -1);
  EXPECT_EQ(Exports::Send(gone, 1, 2, "x", 1), -1);
  EXPECT_EQ(Exports::DisConnect(gone), -1);
  EXPECT_EQ(Exports::Delete(gone), 0);
  app.Release();
  // Zero alive after Release shows every connection created above was freed.
  EXPECT_EQ(Alive.load(), 0);
}

TEST(GatewayRegistry, ExportResultsOfEachTraits) {
  // SetData, GetData, Connect, Send, DisConnect, SetCallBack, Delete, Release;
  // the Delete and Release of the throwing row do not call the connection.
  ExpectResults<AsGivenApp, AsGivenTraits>({7, 8, 1, 3, -1, 1, 1, 1}, {-1, -1, -1, -1, -1, 1, 1, 1});
  ExpectResults<JoinedApp, JoinedTraits>({-1, 0, 1, 3, 0, 0, 1, 0}, {-1, -1, -1, -1, -1, 0, 1, 0});
}

TEST(GatewayRegistry, FolderRulesAndCallbackClearing) {
  AsGivenApp& a = AsGivenApp::Instance();
  JoinedApp& j = JoinedApp::Instance();
  // A text of any length is taken whole (a cut one would name another place).
  const std::string longText(300, 'd');
  const std::string longJoined = longText + "\\SUB";
  struct Case {
    const char* given;
    int as_given;  // result, and the folder the next connection gets
    const char* as_given_folder;
    int joined;
    const char* joined_folder;
  };
  // With as-given, an empty or null folder is refused (-1) and the next connection keeps the last
  // folder, "C:\p\"; joined accepts it and passes just "\SUB".
  const Case cases[] = {
      {"C:\\p", 1, "C:\\p", 1, "C:\\p\\SUB"},
      {"C:\\p\\", 1, "C:\\p\\", 1, "C:\\p\\\\SUB"},
      {"", -1, "C:\\p\\", 1, "\\SUB"},
      {nullptr, -1, "C:\\p\\", 1, "\\SUB"},
      {longText.c_str(), 1, longText.c_str(), 1, longJoined.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given == nullptr ? "null" : c.given);
    EXPECT_EQ(a.Initialize(c.given), c.as_given);
    // Creating a connection is what calls Init, so LastFolder shows the folder in force.
    a.Delete(a.Create());
    EXPECT_EQ(LastFolder, c.as_given_folder);
    EXPECT_EQ(j.Initialize(c.given), c.joined);
    j.Delete(j.Create());
    EXPECT_EQ(LastFolder, c.joined_folder);
  }
  // Initialize accepts "refuse" itself; the refusal shows at Create, which returns -2 and leaves
  // no connection alive.
  EXPECT_EQ(j.Initialize("refuse"), 1);
  a.Initialize("refuse");
  EXPECT_EQ(a.Create(), -2);
  EXPECT_EQ(Alive.load(), 0);

  // The callback survives an initialisation while a connection is registered.
  a.Initialize("C:\\p");
  j.Initialize("C:\\p");
  // The two registries have different types, so they are walked as void pointers and run through a
  // generic lambda.
  for (auto* app : {static_cast<void*>(&a), static_cast<void*>(&j)}) {
    const bool clears = app == &a;
    auto run = [&](auto& m) {
      m.SetCallBack(&Host);
      const int h = m.Create();
      const auto c = m.FindInstance(h);
      // An initialisation while h is registered leaves the callback, so NotifyHost still returns
      // 105.
      m.Initialize("C:\\p");
      EXPECT_EQ(m.NotifyHost(c.get(), 5, nullptr, 0), 105);
      m.Delete(h);
      EXPECT_EQ(m.NotifyHost(c.get(), 5, nullptr, 0), -1) << "a removed connection reports nothing";
      // With nothing registered, as-given clears the callback (-1 for the new connection) while
      // joined keeps it (105).
      m.Initialize("C:\\p");  // none registered now
      const int h2 = m.Create();
      EXPECT_EQ(m.NotifyHost(m.FindInstance(h2).get(), 5, nullptr, 0), clears ? -1 : 105);
      m.Release();
    };
    if (clears) {
      run(a);
    } else {
      run(j);
    }
  }
  EXPECT_EQ(Alive.load(), 0);
}

TEST(GatewayRegistry, ACallInProgressKeepsItsConnection) {
  AsGivenApp& app = AsGivenApp::Instance();
  app.Initialize("C:\\p");
  const int h = app.Create();
  HoldCalls = true;
  int sent = 0;
  std::thread caller([&] { sent = app.Send(h, 1, 2, "x", 1); });
  // Deleting only once Send is spinning ensures the call holds its reference.
  ASSERT_TRUE(WaitUntil([] { return InCall.load() == 1; }));
  EXPECT_EQ(app.Delete(h), 1);
  EXPECT_EQ(app.FindInstance(h), nullptr) << "the handle goes at once";
  EXPECT_EQ(app.Send(h, 1, 2, "x", 1), -1);
  // The handle is gone but the object lives while the running call holds it.
  EXPECT_EQ(Alive.load(), 1) << "freed under a running call";
  HoldCalls = false;
  caller.join();
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(Alive.load(), 0) << "not freed after its last call";
}

TEST(GatewayRegistry, ARetiredConnectionWaitsForItsWorker) {
  AsGivenApp& app = AsGivenApp::Instance();
  app.Initialize("C:\\p");
  const int h = app.Create();
  auto ref = app.FindInstance(h);
  FakeConnection* c = ref.get();
  c->working = true;
  // Dropping the test's reference leaves only the registry's, so Delete parks the still-working
  // connection instead of freeing it.
  ref.reset();
  EXPECT_EQ(app.Delete(h), 1);
  EXPECT_GE(c->releases.load(), 2) << "released at the delete and after its last call";
  EXPECT_EQ(Alive.load(), 1);
  // ReapParked counts those still parked: 1 while working, 0 after the worker ends, and then it is
  // freed.
  EXPECT_EQ(app.ReapParked(), 1u);
  c->working = false;
  EXPECT_EQ(app.ReapParked(), 0u);
  EXPECT_EQ(Alive.load(), 0);
  // A delete amid calls on other threads frees it after the last of them.
  const int h2 = app.Create();
  std::atomic<bool> go{true};
  std::thread callers[3];
  for (auto& t : callers) {
    // Three threads keep calling Send on h2 while it is deleted; after they join, nothing may
    // remain alive or registered.
    t = std::thread([&] {
      while (go.load()) app.Send(h2, 1, 2, "x", 1);
    });
  }
  EXPECT_EQ(app.Delete(h2), 1);
  go = false;
  for (auto& t : callers) t.join();
  EXPECT_EQ(Alive.load(), 0);
  EXPECT_EQ(app.RegisteredCount(), 0u);
}

}  // namespace YZ_TEST_UNIT
