/*
 * Gives the process its own mount namespace and mounts a size-limited tmpfs over a folder there,
 * so the mount is seen only inside that namespace. may_mount_privately checks for an effective
 * user of root, and unmount_private takes the mount away again. A failure comes back as one line
 * naming the step and errno's text, and an empty string means success.
 */
#include "yz/platform/private_mount.h"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include "yz/platform/path.h"
#include "yz/platform/text.h"

namespace yz::plat {

namespace {

std::string native_utf8(std::u16string_view folder) {
  auto s = utf16_to_utf8(to_native(folder));
  return s ? *s : std::string();
}

std::string failed(const char* step) { return std::string(step) + ": " + std::strerror(errno) + "\n"; }

}  // namespace

bool may_mount_privately() noexcept { return ::geteuid() == 0; }

std::string mount_private_tmpfs(std::u16string_view folder, unsigned mib) {
  const std::string native = native_utf8(folder);
  if (native.empty()) {
    errno = EINVAL;
    return failed("tmpfs");
  }
  if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
  // Marking every mount below the root private stops the new tmpfs from spreading to the namespace
  // that was left.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // In a chroot the root is no mount point: a tmpfs mounted here could
    // reach the outer namespace, so nothing is mounted.
    if (errno == EINVAL) return "no private root: the root folder is not a mount point (a chroot)\n";
    return failed("private mounts");
  }
  const std::string options = "size=" + std::to_string(mib) + "m";
  if (::mount("tmpfs", native.c_str(), "tmpfs", 0, options.c_str()) != 0) return failed("tmpfs");
  return {};
}

void unmount_private(std::u16string_view folder) noexcept {
  // Building the strings may throw, and the catch keeps the noexcept promise.
  try {
    const std::string native = native_utf8(folder);
    if (!native.empty()) ::umount(native.c_str());
  } catch (...) {
  }
}

}  // namespace yz::plat
