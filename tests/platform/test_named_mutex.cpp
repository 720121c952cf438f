// Named mutexes: the existed flag, hand-over between two processes and a
// mutex abandoned by a killed owner.  The program starts itself in a helper
// mode ("--helper <mode> <name> <folder>") to be the other process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "yz/platform/file.h"
#include "yz/platform/named_mutex.h"
#include "yz/platform/process.h"
#include "yz/platform/sync.h"
#include "yz_test.h"

namespace plat = yz::plat;
using yz::test::Scaled;
using yz::test::TempFolder;
using yz::test::WaitUntil;

namespace {

void Touch(const std::string& path) { plat::write_file(path, "x", 1); }

// ---- the helper side -------------------------------------------------------

int Helper(const std::string& mode, const std::string& name, const std::string& folder) {
  plat::NamedMutex m;
  if (!m.create(std::string_view(name))) return 2;
  Touch(folder + "/started");
  if (m.wait(plat::kInfinite) == plat::MutexWait::failed) return 3;
  Touch(folder + "/owned");
  if (mode == "hold") {
    // Owns until the test removes "release", then hands it back.
    for (int i = 0; i < 6000 && plat::exists(folder + "/owned"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m.release() ? 0 : 4;
  }
  // "die": owns until killed.  One that outlives its kill ends once the
  // test's folder is gone, so that it does not hold the test program's
  // output open past the program's end; the bound keeps a lost one from
  // staying.
  for (int i = 0; i < 12000 && plat::exists(folder); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 5;
}

// ---- the test side ---------------------------------------------------------

std::string UniqueName(const char* what) {
  static std::atomic<int> n{0};
  return std::string("yz-test-") + what + "-" + std::to_string(plat::current_process_id()) + "-" +
         std::to_string(n++);
}

bool StartHelper(plat::Process& p, const std::string& mode, const std::string& name,
                 const TempFolder& folder) {
  return p.start(plat::executable_path(), {"--helper", mode, name, folder.path()});
}

TEST(NamedMutex, ExistedFlagFollowsOpenHandles) {
  const std::string name = UniqueName("existed");
  plat::NamedMutex a, b, c;
  bool existed = true;
  ASSERT_TRUE(a.create(std::string_view(name), &existed));
  EXPECT_FALSE(existed);
  ASSERT_TRUE(b.create(std::string_view(name), &existed));
  EXPECT_TRUE(existed);
  a.close();
  b.close();
  ASSERT_TRUE(c.create(std::string_view(name), &existed));
  EXPECT_FALSE(existed) << "the last handle closed ends the mutex";
  // Names are exact: another letter case is another mutex.
  plat::NamedMutex d;
  std::string upper = name;
  upper[0] = 'Y';
  ASSERT_TRUE(d.create(std::string_view(upper), &existed));
  EXPECT_FALSE(existed);
  // Slashes and other characters are fine in a name.
  plat::NamedMutex e;
  ASSERT_TRUE(e.create(std::u16string(u"c:/yz/测试/") + u"x.ini" +
                           std::u16string(name.begin(), name.end()),
                       &existed));
  EXPECT_FALSE(existed);
}

TEST(NamedMutex, OwnedByOneThreadReentrantTimedWaits) {
  const std::string name = UniqueName("threads");
  plat::NamedMutex a, b;
  ASSERT_TRUE(a.create(std::string_view(name)));
  ASSERT_TRUE(b.create(std::string_view(name)));
  EXPECT_FALSE(a.release()) << "not owned";
  ASSERT_EQ(a.wait(0), plat::MutexWait::owned);
  ASSERT_EQ(a.wait(0), plat::MutexWait::owned) << "re-entrant for its owner";
  std::atomic<int> other{-1};
  std::thread t([&] {
    other = static_cast<int>(a.wait(50));  // same handle, another thread
  });
  t.join();
  EXPECT_EQ(other.load(), static_cast<int>(plat::MutexWait::timeout));
  std::thread t1([&] { other = static_cast<int>(b.wait(50)); });
  t1.join();
  EXPECT_EQ(other.load(), static_cast<int>(plat::MutexWait::timeout)) << "another handle";
  // Ownership is the thread's: its other handle takes it again too.
  EXPECT_EQ(b.wait(0), plat::MutexWait::owned);
  EXPECT_TRUE(b.release());
  EXPECT_TRUE(a.release());
  std::thread t3([&] { other = static_cast<int>(b.wait(0)); });
  t3.join();
  EXPECT_EQ(other.load(), static_cast<int>(plat::MutexWait::timeout)) << "still owned once";
  EXPECT_TRUE(a.release());
  EXPECT_FALSE(a.release());
  std::thread t2([&] {
    other = static_cast<int>(b.wait(Scaled(5000)));
    b.release();
  });
  t2.join();
  EXPECT_EQ(other.load(), static_cast<int>(plat::MutexWait::owned));
  plat::NamedMutex none;
  EXPECT_EQ(none.wait(0), plat::MutexWait::failed);
}

TEST(NamedMutex, HandOverBetweenProcesses) {
  TempFolder folder("yz-mutex-");
  const std::string name = UniqueName("handover");
  plat::NamedMutex m;
  ASSERT_TRUE(m.create(std::string_view(name)));
  ASSERT_EQ(m.wait(plat::kInfinite), plat::MutexWait::owned);
  plat::Process child;
  ASSERT_TRUE(StartHelper(child, "hold", name, folder));
  ASSERT_TRUE(WaitUntil([&] { return plat::exists(folder.File("started")); }));
  // The child waits for us; it has not got the mutex.
  EXPECT_FALSE(plat::exists(folder.File("owned")));
  ASSERT_TRUE(m.release());
  ASSERT_TRUE(WaitUntil([&] { return plat::exists(folder.File("owned")); }));
  EXPECT_EQ(m.wait(0), plat::MutexWait::timeout) << "the child owns it now";
  plat::remove_file(folder.File("owned"));
  ASSERT_TRUE(child.wait(Scaled(yz::test::kWaitMs)));
  EXPECT_EQ(child.exit_code(), 0u);
  EXPECT_EQ(m.wait(Scaled(5000)), plat::MutexWait::owned) << "released, not abandoned";
  EXPECT_TRUE(m.release());
}

TEST(NamedMutex, KilledOwnerLeavesItAbandoned) {
  TempFolder folder("yz-mutex-");
  const std::string name = UniqueName("abandoned");
  plat::NamedMutex m;
  ASSERT_TRUE(m.create(std::string_view(name)));
  plat::Process child;
  ASSERT_TRUE(StartHelper(child, "die", name, folder));
  ASSERT_TRUE(WaitUntil([&] { return plat::exists(folder.File("owned")); }));
  EXPECT_EQ(m.wait(0), plat::MutexWait::timeout);
  ASSERT_TRUE(child.kill());
  ASSERT_TRUE(child.wait(Scaled(yz::test::kWaitMs)));
  EXPECT_EQ(m.wait(Scaled(5000)), plat::MutexWait::abandoned);
  EXPECT_TRUE(m.release());
  EXPECT_EQ(m.wait(0), plat::MutexWait::owned) << "abandoned only once";
  EXPECT_TRUE(m.release());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--helper") return Helper(argv[2], argv[3], argv[4]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
