// FindProcessIdsByPath, FindWindowsByClassAndPath, KillProcessById.
#include "yz/upd/process_util.h"

#include "yz/platform/path.h"
#include "yz/platform/process_list.h"
#include "yz/upd/log.h"
#include "yz/upd/util.h"

namespace yz::upd {

namespace {

constexpr std::size_t kMaxPath = 259;

}  // namespace

int FindProcessIdsByPath(const char16_t* path, std::vector<std::uint32_t>& ids) {
  ids.clear();
  if (!path) return 0;
  const std::u16string_view full(path);
  // Paths that are empty or over 259 units find nothing.
  if (full.empty() || full.size() > kMaxPath) return 0;
  const std::u16string name = yz::plat::file_name(full);
  std::vector<yz::plat::ProcessEntry> processes;
  if (!yz::plat::list_processes(processes)) return 0;
  for (const auto& p : processes) {
    // The cheap image-name match comes first; only matching processes have their full path fetched
    // and compared without regard to case.
    if (!EqualsNoCase(p.image_name, name)) continue;
    const std::u16string image = yz::plat::process_image_path(p.pid);
    if (image.empty()) continue;
    if (EqualsNoCase(image, full)) ids.push_back(p.pid);
  }
  return static_cast<int>(ids.size());
}

int FindWindowsByClassAndPath(WindowSearch* search) {
  if (!search) return 0;
  search->count = 0;
  std::vector<yz::plat::TopWindow> windows;
  if (!yz::plat::top_level_windows(windows)) return 0;
  for (const auto& w : windows) {
    // Child and owned windows are skipped.
    if (w.has_parent_or_owner) continue;
    if (search->count >= WindowSearch::kMaxWindows) break;
    if (search->className) {
      std::u16string_view cls(w.class_name);
      if (cls.size() > kMaxPath) cls = cls.substr(0, kMaxPath);
      if (!EqualsNoCase(cls, search->className)) continue;
    } else if (!search->programPath) {
      break;
    }
    if (search->programPath) {
      const std::u16string image = yz::plat::process_image_path(w.pid);
      if (image.empty() || !EqualsNoCase(image, search->programPath)) continue;
    }
    search->windows[search->count] = w.id;
    search->processIds[search->count] = w.pid;
    ++search->count;
  }
  // Returns 1 even when nothing matched; 0 means a null search or a failed enumeration.
  return 1;
}

void KillProcessById(std::uint32_t pid) {
  yz::plat::ProcessHandle process;
  if (!process.open(pid, yz::plat::process_terminate)) return;
  // The exit code is 0xFFFFFFFF, and the warning is logged whenever the process could be opened.
  process.terminate(0xFFFFFFFFu);
  process.close();
  WriteLogWarning(u"强行终止进程：%lu", static_cast<unsigned long>(pid));
}

}  // namespace yz::upd
