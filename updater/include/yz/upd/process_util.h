// The updater's process and window finders: the processes that run a given
// program file, the top-level windows of a class whose process runs a given
// file, and ending a process by its id.  No state between calls; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "yz/platform/window.h"

namespace yz::upd {

// Clears ids, then adds every process whose image file name equals the
// path's file name and whose first module's full path equals the path
// (ASCII case ignored in both).  A path over 259 units finds nothing.  The
// number of ids found; 0 also when no process list can be taken.
int FindProcessIdsByPath(const char16_t* path, std::vector<std::uint32_t>& ids);

struct WindowSearch {
  static constexpr int kMaxWindows = 32;
  const char16_t* className = nullptr;    // null: any class
  const char16_t* programPath = nullptr;  // null: any process
  yz::plat::WindowId windows[kMaxWindows] = {};
  std::uint32_t processIds[kMaxWindows] = {};
  std::uint16_t count = 0;
};

// Fills search with up to 32 top-level windows without parent or owner that
// match the class (ASCII case ignored) and whose process's main module is
// programPath (ASCII case ignored); a process that cannot be looked at is
// skipped.  Neither class nor path: nothing.  Null search gives 0; else the
// enumeration's result (1 when it ran).
int FindWindowsByClassAndPath(WindowSearch* search);

// Opens the process to end it, ends it with exit code -1 (Linux: SIGKILL)
// and logs "强行终止进程：%lu" at warning level.  A process that cannot be
// opened is left alone, and nothing is logged.
void KillProcessById(std::uint32_t pid);

}  // namespace yz::upd
