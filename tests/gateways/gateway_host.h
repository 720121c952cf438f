// A host for the gateway tests of every plug-in: packs built with the
// plug-ins' edition (gw_pack.h), a callback that records every report with a
// copy of its bytes and the thread it came on, and the decoded view of a
// reply.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <yz/pack/frame.h>
#include <yz/pack/package_gw.h>

#include <functional>

#include "gw_pack.h"
#include "gw_reply.h"
#include "yz/platform/export.h"
#include "yz/platform/thread.h"
#include "yz_test.h"

namespace yz::test {

// The recording callback; a hook may run inside it (on the reporting thread).
// SetHook returns once no other thread runs the hook it replaces, so what the
// old hook reaches may go away then.
class HostLog {
 public:
  static HostLog& Get() {
    static HostLog log;
    return log;
  }
  static int YZ_CDECL Callback(int handle, int kind, const char* data, int len) {
    HostLog& h = Get();
    Report r = Decode(handle, kind, data, len);
    std::function<void(const Report&, const char*, int)> hook;
    {
      std::lock_guard<std::mutex> hold(h.m_);
      h.reports_.push_back(r);
      hook = h.hook_;
      if (hook) ++h.hooks_running_;
    }
    if (!hook) return 0;
    struct Leave {
      HostLog& h;
      ~Leave() {
        --HooksHere();
        std::lock_guard<std::mutex> hold(h.m_);
        --h.hooks_running_;
        h.hook_done_.notify_all();
      }
    } leave{h};
    ++HooksHere();
    hook(r, data, len);
    return 0;
  }
  void SetHook(std::function<void(const Report&, const char*, int)> hook) {
    std::unique_lock<std::mutex> hold(m_);
    hook_ = std::move(hook);
    // A hook that replaces itself runs on: only the other threads are waited for.
    const int own = HooksHere();
    hook_done_.wait(hold, [&] { return hooks_running_ <= own; });
  }
  std::vector<Report> All() {
    std::lock_guard<std::mutex> hold(m_);
    return reports_;
  }
  // Every report of a handle, in the order they came.
  std::vector<Report> All(int handle) {
    return Where([&](const Report& r) { return r.handle == handle; });
  }
  // The reports of a handle and kind, in the order they came.
  std::vector<Report> Of(int handle, int kind) {
    return Where([&](const Report& r) { return r.handle == handle && r.kind == kind; });
  }
  std::size_t Count(int kind) {
    std::size_t n = 0;
    for (const Report& r : All()) n += r.kind == kind ? 1 : 0;
    return n;
  }
  // Waits until a handle has had n reports of a kind.
  bool WaitFor(int handle, int kind, std::size_t n = 1) {
    return WaitUntil([&] { return Of(handle, kind).size() >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_);
    reports_.clear();
  }
  // The first kind-5 report of a function number after `skip` of them.
  bool WaitReply(int func, Report* out, std::size_t skip = 0, int ms = kWaitMs) {
    return WaitUntil(
        [&] {
          std::size_t seen = 0;
          for (const Report& r : All()) {
            if (r.kind == 5 && r.func == func && seen++ == skip) {
              *out = r;
              return true;
            }
          }
          return false;
        },
        ms);
  }

 private:
  template <class Keep>
  std::vector<Report> Where(Keep keep) {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<Report> out;
    for (const Report& r : reports_) {
      if (keep(r)) out.push_back(r);
    }
    return out;
  }

  // How many hook calls this thread is inside.
  static int& HooksHere() {
    thread_local int depth = 0;
    return depth;
  }

  std::mutex m_;
  std::condition_variable hook_done_;
  int hooks_running_ = 0;
  std::vector<Report> reports_;
  std::function<void(const Report&, const char*, int)> hook_;
};

}  // namespace yz::test
