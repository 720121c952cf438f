/*
 * Drives YZThread through its life: Start runs a plain function with a void pointer on a new named
 * thread, GetExitCode reports its result once it has ended, IsStopping is true while idle, after
 * the end or once a stop is asked, and Stop waits a bounded time before releasing the handle. Each
 * test points the log singleton at a scratch folder through LogFolder and checks the lines
 * written, tagged by Tag with the thread's name and id. The thread functions share a Work block
 * with the test, which holds, releases or watches them through its atomics and event. StopAll's
 * request is shown to last only until the next Start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "upd_test.h"
#include "yz/platform/sync.h"
#include "yz/platform/thread.h"
#include "yz/upd/log.h"
#include "yz/upd/thread.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::test::HasLine;
using yz::test::LogLines;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::upd::YZThread;

// Init points the log singleton at this test's new scratch folder, so Lines reads back only this
// test's main log; dir_ is built before the constructor body, so its path exists when Init runs.
class LogFolder {
 public:
  LogFolder() { EXPECT_TRUE(yz::upd::CYzLog::Instance().Init(dir_.path(), nullptr)); }
  std::vector<std::u16string> Lines() const { return LogLines(yz::upd::CYzLog::Instance().MainPath()); }

 private:
  ScratchFolder dir_;
};

// What a test thread does; shared so that a thread left running on Linux
// keeps it.
struct Work {
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  std::atomic<int> spins{0};
  std::atomic<bool> finished{false};
  // Manual reset: once set it stays set, so a thread that reaches its wait late still passes.
  yz::plat::Event go{yz::plat::Event::Reset::manual};
  // UntilStopping polls this YZThread, so it must be set before that thread reaches its first
  // poll.
  YZThread* self = nullptr;
  int code = 0;
};

std::int32_t UntilReleased(void* arg) {
  auto* w = static_cast<Work*>(arg);
  w->running = true;
  while (!w->release) yz::plat::sleep_ms(1);
  return w->code;
}

std::int32_t UntilStopping(void* arg) {
  auto* w = static_cast<Work*>(arg);
  // Blocks until the test sets go, so a test can hold the thread before its first IsStopping poll.
  w->go.wait(yz::plat::kInfinite);
  w->running = true;
  while (!w->self->IsStopping() && !w->release) yz::plat::sleep_ms(1);
  return 3;
}

// Ignores every stop request: only release ends it.
std::int32_t IgnoresStop(void* arg) {
  auto* w = static_cast<Work*>(arg);
  w->running = true;
  while (!w->release) {
    // Lets the test tell whether the loop still runs after Stop.
    ++w->spins;
    yz::plat::sleep_ms(1);
  }
  w->finished = true;
  return 0;
}

// Exercises the catch of any exception: the run ends with -1.
std::int32_t Throws(void*) { throw 42; }

// Tag(u"A", 12) gives THREAD<A:12>, the prefix each log line carries.
std::u16string Tag(const char16_t* name, std::uint32_t id) {
  return u"THREAD<" + std::u16string(name) + u":" + U16(std::to_string(id)) + u">";
}

TEST(UpdThread, StateTableOfOneRun) {
  LogFolder log;
  auto work = std::make_shared<Work>();
  work->code = 7;
  {
    // Never started: no handle, and its Stop writes nothing.
    YZThread never;
    EXPECT_FALSE(never.HoldsThread());
    EXPECT_TRUE(never.IsStopping());  // idle: stopped flag 1
    never.Stop(5000);
  }
  EXPECT_TRUE(log.Lines().empty());  // a Stop of a thread that never ran logs nothing

  YZThread t;
  // Start returns 1 on success; the name goes into the tag of each log line.
  ASSERT_EQ(t.Start(&UntilReleased, work.get(), u"升级下载"), 1);
  const std::uint32_t id = t.GetThreadId();
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(yz::test::WaitUntil([&] { return work->running.load(); }));
  EXPECT_TRUE(t.HoldsThread());  // running
  EXPECT_FALSE(t.IsStopping());

  work->release = true;  // ended by itself: handle held, stopped flag 1
  // The end shows as IsStopping turning true while the handle is still held.
  ASSERT_TRUE(yz::test::WaitUntil([&] { return t.IsStopping(); }));
  EXPECT_TRUE(t.HoldsThread());
  std::int32_t code = 0;
  ASSERT_TRUE(yz::test::WaitUntil([&] { return t.GetExitCode(code); }));
  EXPECT_EQ(code, 7);

  t.Stop(5000);  // idle again, the handle released without a termination
  EXPECT_FALSE(t.HoldsThread());
  EXPECT_EQ(t.GetThreadId(), 0u);

  const auto lines = log.Lines();
  const std::u16string tag = Tag(u"升级下载", id);
  EXPECT_TRUE(HasLine(lines, {u"[信息 ", tag + u"线程创建成功"}));
  EXPECT_TRUE(HasLine(lines, {u"[信息 ", tag + u"线程开始运行..."}));
  EXPECT_TRUE(HasLine(lines, {u"[信息 ", tag + u"线程正常退出，返回码7"}));
  EXPECT_FALSE(HasLine(lines, {u"强行终止"}));
  // Exactly three lines: creation, start and exit; Stop after a self-ended run adds none.
  EXPECT_EQ(lines.size(), 3u);
}

TEST(UpdThread, NullNameAndRestartUnderANewName) {
  LogFolder log;
  auto work = std::make_shared<Work>();
  YZThread t;
  // self and go are set before Start, so the thread polls at once.
  work->self = &t;
  work->go.set();
  ASSERT_EQ(t.Start(&UntilStopping, work.get(), nullptr), 1);
  const std::uint32_t first = t.GetThreadId();
  ASSERT_TRUE(yz::test::WaitUntil([&] { return work->running.load(); }));
  // A second Start stops the first run (it polls, so no termination) and
  // starts again under the new name.
  work->running = false;
  ASSERT_EQ(t.Start(&UntilStopping, work.get(), u"升级同步"), 1);
  const std::uint32_t second = t.GetThreadId();
  ASSERT_TRUE(yz::test::WaitUntil([&] { return work->running.load(); }));
  t.Stop(5000);

  const auto lines = log.Lines();
  // A null name is logged under a fixed fallback name.
  EXPECT_TRUE(HasLine(lines, {Tag(u"匿名", first) + u"线程创建成功"}));
  EXPECT_TRUE(HasLine(lines, {Tag(u"匿名", first) + u"线程正常退出，返回码3"}));
  EXPECT_TRUE(HasLine(lines, {Tag(u"升级同步", second) + u"线程创建成功"}));
  EXPECT_TRUE(HasLine(lines, {Tag(u"升级同步", second) + u"线程正常退出，返回码3"}));
  EXPECT_FALSE(HasLine(lines, {u"[错误 "}));
}

TEST(UpdThread, AThreadThatIgnoresItsStop) {
  LogFolder log;
  auto work = std::make_shared<Work>();
  std::uint32_t id = 0;
  {
    auto t = std::make_unique<YZThread>();
    ASSERT_EQ(t->Start(&IgnoresStop, work.get(), u"顽固"), 1);
    id = t->GetThreadId();
    ASSERT_TRUE(yz::test::WaitUntil([&] { return work->running.load(); }));
    // IgnoresStop never looks at the request, so Stop gives up after 200 ms.
    t->Stop(200);
    EXPECT_FALSE(t->HoldsThread());
    // The object goes first; the thread's start block is its own.
  }
  const auto lines = log.Lines();
  if (yz::plat::stop_can_terminate()) {
    // Windows: terminated, and said so.
    EXPECT_TRUE(HasLine(lines, {u"[错误 ", Tag(u"顽固", id) + u"线程被强行终止"}));
    const int spins = work->spins.load();
    yz::plat::sleep_ms(50);
    // Unchanged spins after 50 ms show the loop was ended.
    EXPECT_EQ(work->spins.load(), spins);
    EXPECT_FALSE(work->finished.load());
  } else {
    // Linux: never killed; the line says it runs on, and it does.
    EXPECT_FALSE(HasLine(lines, {u"强行终止"}));
    EXPECT_TRUE(HasLine(lines, {u"[错误 ", Tag(u"顽固", id) + u"线程未在200毫秒内退出"}));
    const int spins = work->spins.load();
    EXPECT_TRUE(yz::test::WaitUntil([&] { return work->spins.load() > spins + 5; }));
    // The loop outlived its YZThread; once released it still writes its own exit line.
    work->release = true;
    EXPECT_TRUE(yz::test::WaitUntil([&] { return work->finished.load(); }));
    EXPECT_TRUE(yz::test::WaitUntil(
        [&] { return HasLine(log.Lines(), {Tag(u"顽固", id) + u"线程正常退出，返回码0"}); }));
  }
}

TEST(UpdThread, StopAllLastsUntilTheNextStart) {
  LogFolder log;
  auto late = std::make_shared<Work>();
  auto polls = std::make_shared<Work>();
  YZThread a, b, c;
  polls->self = &a;
  polls->go.set();
  late->self = &b;
  ASSERT_EQ(a.Start(&UntilStopping, polls.get(), u"A"), 1);
  ASSERT_EQ(b.Start(&UntilStopping, late.get(), u"B"), 1);  // waits before its first poll
  ASSERT_TRUE(yz::test::WaitUntil([&] { return polls->running.load(); }));

  // StopAll raises a request that IsStopping reports for every YZThread, even B, which has not
  // polled yet.
  YZThread::StopAll();
  EXPECT_TRUE(YZThread::IsStopAll());
  EXPECT_TRUE(b.IsStopping());
  std::int32_t code = 0;
  ASSERT_TRUE(yz::test::WaitUntil([&] { return a.GetExitCode(code); }));  // A saw it and ended
  EXPECT_EQ(code, 3);

  auto other = std::make_shared<Work>();
  // Starting C clears the request, so IsStopAll is false right after.
  ASSERT_EQ(c.Start(&UntilReleased, other.get(), u"C"), 1);
  EXPECT_FALSE(YZThread::IsStopAll());
  late->go.set();  // B polls only now: the request is gone, it runs on
  ASSERT_TRUE(yz::test::WaitUntil([&] { return late->running.load(); }));
  EXPECT_FALSE(b.IsStopping());
  // GetExitCode stays false while the thread still runs.
  EXPECT_FALSE(b.GetExitCode(code));

  late->release = true;
  other->release = true;
  b.Stop(5000);
  c.Stop(5000);
  // StopAll logs one line under the tag THREAD<!>.
  EXPECT_TRUE(HasLine(log.Lines(), {u"[信息 ", u"]: THREAD<!>停止所有线程..."}));
}

TEST(UpdThread, AThrowingFunctionEndsWithMinusOne) {
  LogFolder log;
  YZThread t;
  ASSERT_EQ(t.Start(&Throws, nullptr, u"抛出"), 1);
  const std::uint32_t id = t.GetThreadId();
  std::int32_t code = 0;
  // The exception does not leave the thread: it ends with -1 and an error line, and no normal-exit
  // line is written.
  ASSERT_TRUE(yz::test::WaitUntil([&] { return t.GetExitCode(code); }));
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(t.IsStopping());  // ended
  EXPECT_TRUE(t.HoldsThread());
  t.Stop(5000);
  const auto lines = log.Lines();
  EXPECT_TRUE(HasLine(lines, {u"[错误 ", Tag(u"抛出", id) + u"线程发生未知异常"}));
  EXPECT_FALSE(HasLine(lines, {u"正常退出"}));
}

TEST(UpdThread, NullFunctionEndsAtOnceWithoutALine) {
  LogFolder log;
  YZThread t;
  // Start accepts a null function and still creates the thread, which ends at once with code 0.
  ASSERT_EQ(t.Start(nullptr, nullptr, u"空"), 1);
  std::int32_t code = 5;
  ASSERT_TRUE(yz::test::WaitUntil([&] { return t.GetExitCode(code); }));
  EXPECT_EQ(code, 0);
  t.Stop(5000);
  EXPECT_EQ(log.Lines().size(), 1u);  // only the creation line
}

}  // namespace
