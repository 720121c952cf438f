// Named mutexes shared between processes, with Win32 rules: created or
// opened by name (telling whether it existed), owned by one thread at a time
// and re-entrant for it, released as often as it was taken.  An owner that
// ends (or is killed) without releasing leaves the mutex abandoned: the next
// wait gets it and reports `abandoned`, which counts as owned.
//
// Windows: CreateMutexW.  Linux: file locks (flock) on files in a per-user
// runtime folder ($XDG_RUNTIME_DIR/yz-mutex, else /tmp/yz-mutex-<uid>, mode
// 0700), which the kernel drops when a process dies.  Names are escaped into
// file names (bytes outside [A-Za-z0-9._-] as %XX of their UTF-8; a long
// name as a hash), so any name, slashes included, is usable; names compare
// exactly, letter case included, as Windows object names do.
//
// A NamedMutex object may be used from several threads; ownership belongs
// to the thread that waited.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

namespace yz::plat {

enum class MutexWait {
  owned,      // taken within the time-out
  abandoned,  // taken; the previous owner ended without releasing
  timeout,    // not taken within the time-out
  failed,     // no mutex open, or the OS refused the wait
};

class NamedMutex {
 public:
  NamedMutex() noexcept;
  ~NamedMutex();  // closes
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex, not owned, or opens it when it exists (`existed` then
  // true).  Any mutex held by this object is closed first.  The narrow name
  // is GBK.
  bool create(std::u16string_view name, bool* existed = nullptr, std::error_code* ec = nullptr);
  bool create(std::string_view name, bool* existed = nullptr, std::error_code* ec = nullptr);
  bool is_open() const noexcept;

  // kInfinite (0xFFFFFFFF) waits without limit.
  MutexWait wait(std::uint32_t ms);
  // False when the calling thread does not own the mutex.
  bool release();
  // Closes the handle.  A mutex still owned through it is left abandoned.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace yz::plat
