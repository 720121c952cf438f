// The recording receivers' shared part: a callback's structure kept as bytes,
// and the log of everything a receiver was called with.  Each stand-in's
// receiver (ctp_desk.h, ksft_desk.h, dfitc_desk.h) derives from its vendor's
// callback class and from EventLog, and records each callback as one event.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "yz/platform/thread.h"
#include "yz_test.h"

namespace yz::test {

// The copy of the structure a callback was given.
struct EventData {
  std::vector<unsigned char> data;  // empty when the structure was null
  std::uint32_t thread = 0;         // the thread the callback came on

  void assign(const void* p, std::size_t size) {
    if (p) data.assign(static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + size);
  }
  template <typename T>
  const T& as() const {
    static T empty{};
    if (data.size() != sizeof(T)) return empty;
    return *reinterpret_cast<const T*>(data.data());
  }
  bool null() const { return data.empty(); }
};

// Every event in the order the callbacks came, under one lock; Event
// derives from EventData.
template <class Event>
class EventLog {
 public:
  // Runs in every callback after it is recorded (on the callback's thread).
  void set_hook(std::function<void(const Event&)> hook) {
    std::lock_guard<std::mutex> hold(m_);
    hook_ = std::move(hook);
  }
  std::vector<Event> all() {
    std::lock_guard<std::mutex> hold(m_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(m_);
    events_.clear();
  }

 protected:
  template <class Match>
  std::vector<Event> where(const Match& match) {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<Event> out;
    for (const Event& e : events_)
      if (match(e)) out.push_back(e);
    return out;
  }
  // The n-th event (0-based) that match accepts, once it has come.
  template <class Match>
  std::optional<Event> nth_where(const Match& match, std::size_t n, int wait_ms) {
    std::optional<Event> found;
    WaitUntil(
        [&] {
          std::vector<Event> v = where(match);
          if (v.size() <= n) return false;
          found = v[n];
          return true;
        },
        wait_ms);
    return found;
  }
  // The events match accepts, up to and including the lasts-th of them whose
  // last flag is set, once that one has come.
  template <class Match>
  std::vector<Event> until_last(const Match& match, std::size_t lasts = 1) {
    std::vector<Event> out;
    WaitUntil([&] {
      std::lock_guard<std::mutex> hold(m_);
      out.clear();
      std::size_t seen = 0;
      for (const Event& e : events_) {
        if (!match(e)) continue;
        out.push_back(e);
        if (e.last && ++seen == lasts) return true;
      }
      return false;
    });
    return out;
  }
  // Records e (with the calling thread) and runs the hook.
  void record(Event e) {
    e.thread = yz::plat::current_thread_id();
    std::function<void(const Event&)> hook;
    {
      std::lock_guard<std::mutex> hold(m_);
      events_.push_back(e);
      hook = hook_;
    }
    if (hook) hook(e);
  }

 private:
  std::mutex m_;
  std::function<void(const Event&)> hook_;
  std::vector<Event> events_;
};

}  // namespace yz::test
