// The time-out scan of plug-in sessions (yz/comm/plugin_scan.h).
#include "yz/comm/plugin_scan.h"

#include <YZTradeMng.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <yz/base/locks.h>
#include <yz/base/yzthread.h>
#include <yz/platform/sync.h>

#include "yz/comm/trade_comm.h"

namespace yz::comm::plugin_scan {

namespace {

constexpr uint32_t kPassMs = 1000;
constexpr uint32_t kStopMs = 5000;

thread_local const CYZTradeComm* t_scanning = nullptr;
thread_local bool t_on_thread = false;

struct Scanner {
  // Serialises starting and stopping the thread; never taken by the thread.
  MCriticalSection control;
  // Guards sessions and running; held only to copy or change them.
  MCriticalSection lock;
  std::vector<std::weak_ptr<CYZTradeComm>> sessions;
  bool running = false;
  // The current run's number, 0 while none runs: a run whose number is no
  // longer current ends.
  std::atomic<uint64_t> generation{0};
  uint64_t runs = 0;  // under control
  std::atomic<uint64_t> passes{0};
  plat::Event wake{plat::Event::Reset::automatic, false};
  YZThread thread;
};

// Never destroyed: the thread may still run when the process ends.
Scanner& S() {
  static Scanner* const scanner = new Scanner;
  return *scanner;
}

bool Ended(const Scanner& s, uint64_t run) {
  return s.generation.load(std::memory_order_acquire) != run || s.thread.IsStopping();
}

uint32_t Run(void* arg) {
  const uint64_t run = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
  Scanner& s = S();
  t_on_thread = true;
  std::vector<std::weak_ptr<CYZTradeComm>> work;
  while (!Ended(s, run)) {
    s.wake.wait(kPassMs);
    if (Ended(s, run)) break;
    {
      std::lock_guard<MCriticalSection> hold(s.lock);
      // Sessions that are gone leave the list here.
      std::erase_if(s.sessions, [](const std::weak_ptr<CYZTradeComm>& w) { return w.expired(); });
      try {
        work.assign(s.sessions.begin(), s.sessions.end());
      } catch (const std::bad_alloc&) {
        work.clear();
      }
    }
    for (const std::weak_ptr<CYZTradeComm>& w : work) {
      if (Ended(s, run)) break;
      std::shared_ptr<CYZTradeComm> session = w.lock();
      if (!session) continue;
      t_scanning = session.get();
      session->PluginTimeoutScan();
      t_scanning = nullptr;
      // A session deleted meanwhile may be destroyed here, on this thread.
      session.reset();
    }
    work.clear();
    s.passes.fetch_add(1, std::memory_order_acq_rel);
  }
  std::lock_guard<MCriticalSection> hold(s.lock);
  if (s.generation.load(std::memory_order_acquire) == run) {
    // Ended by the stop of every thread (unload): the next Watch starts
    // another run.
    s.running = false;
    s.generation.store(0, std::memory_order_release);
  }
  return 0;
}

// Starts the thread unless it runs; the run's number, 0 on failure.
uint64_t Start() {
  // Not from a callback of the scan itself: that run is ending (Stop).
  if (t_on_thread) return 0;
  Scanner& s = S();
  std::lock_guard<MCriticalSection> control(s.control);
  {
    std::lock_guard<MCriticalSection> hold(s.lock);
    if (s.running) return s.generation.load(std::memory_order_acquire);
  }
  // A run that ended by itself is let go first.
  s.thread.Stop(kStopMs);
  const uint64_t run = ++s.runs;
  {
    std::lock_guard<MCriticalSection> hold(s.lock);
    s.running = true;
    s.generation.store(run, std::memory_order_release);
  }
  if (s.thread.Start(&Run, reinterpret_cast<void*>(static_cast<uintptr_t>(run)), "yz_plugscan") != 1) {
    std::lock_guard<MCriticalSection> hold(s.lock);
    s.running = false;
    s.generation.store(0, std::memory_order_release);
    LogError("CYZTradeComm::PluginTimeoutScan 无法启动插件会话超时检查线程！");
    return 0;
  }
  return run;
}

// Adds the session unless the list holds it (lock held); false without memory.
bool AddLocked(Scanner& s, const std::shared_ptr<CYZTradeComm>& session) {
  for (const std::weak_ptr<CYZTradeComm>& w : s.sessions)
    if (!w.owner_before(session) && !session.owner_before(w)) return true;
  try {
    s.sessions.push_back(session);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

uint64_t Watch(const std::shared_ptr<CYZTradeComm>& session) {
  if (!session) return 0;
  Scanner& s = S();
  {
    std::lock_guard<MCriticalSection> hold(s.lock);
    if (!AddLocked(s, session)) return 0;
    if (s.running) return s.generation.load(std::memory_order_acquire);
  }
  const uint64_t run = Start();
  if (run == 0) return 0;
  // A Stop between the add and the start forgot the session.
  std::lock_guard<MCriticalSection> hold(s.lock);
  if (s.generation.load(std::memory_order_acquire) != run || !AddLocked(s, session)) return 0;
  return run;
}

uint64_t Generation() { return S().generation.load(std::memory_order_acquire); }

void Stop() {
  Scanner& s = S();
  std::lock_guard<MCriticalSection> control(s.control);
  {
    std::lock_guard<MCriticalSection> hold(s.lock);
    s.sessions.clear();
    s.running = false;
    s.generation.store(0, std::memory_order_release);
  }
  s.wake.set();
  // On the thread itself (from a callback) only its flag is set; it ends
  // when the callback has returned.
  s.thread.Stop(kStopMs);
}

void WakeNow() { S().wake.set(); }

uint64_t Passes() { return S().passes.load(std::memory_order_acquire); }

bool Running() {
  Scanner& s = S();
  std::lock_guard<MCriticalSection> hold(s.lock);
  return s.running;
}

bool Scanning(const CYZTradeComm* session) { return session && t_scanning == session; }

}  // namespace yz::comm::plugin_scan
