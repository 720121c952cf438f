// YZCriticalSection and YZLocalSection: the recursive lock of the updater and
// of the Kingstar and XSpeed plug-ins, and the scoped lock on it.
//
// YZCriticalSection is re-entrant for its owning thread (each Enter needs one
// Leave on the same thread).  It is embedded by value in its owner and must
// not be held by anyone when it is destroyed.  YZLocalSection lives on the
// stack of the guarded operation; a null section guards nothing.
#pragma once

#include <exception>

#include "yz/platform/sync.h"

class YZCriticalSection {
 public:
  YZCriticalSection() noexcept = default;
  virtual ~YZCriticalSection() = default;
  YZCriticalSection(const YZCriticalSection&) = delete;
  YZCriticalSection& operator=(const YZCriticalSection&) = delete;

  void Enter() noexcept { section_.lock(); }
  void Leave() noexcept { section_.unlock(); }

 private:
  yz::plat::CriticalSection section_;
};

// Thrown by YZLocalSection::Attach on a scoped lock that already holds a
// section; what() is the GBK text "<YZLocalSection::Attach>重复绑定一个临界区对象".
class YZSectionBindError : public std::exception {
 public:
  const char* what() const noexcept override;
};

class YZLocalSection {
 public:
  YZLocalSection() noexcept = default;
  explicit YZLocalSection(YZCriticalSection* section) noexcept : section_(section) {
    if (section_) section_->Enter();
  }
  virtual ~YZLocalSection() { Detach(); }
  YZLocalSection(const YZLocalSection&) = delete;
  YZLocalSection& operator=(const YZLocalSection&) = delete;

  // Binds and enters section (null binds nothing).  A scoped lock that holds a
  // section already throws YZSectionBindError and keeps the one it holds.
  void Attach(YZCriticalSection* section);

  // Leaves the held section, so the rest of the scope runs unlocked and the
  // destructor does nothing.  Harmless when nothing is held.
  void Detach() noexcept {
    if (section_) {
      section_->Leave();
      section_ = nullptr;
    }
  }

  bool Holds() const noexcept { return section_ != nullptr; }

 private:
  YZCriticalSection* section_ = nullptr;
};
