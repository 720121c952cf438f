// A small file system of this process's own, for filling a disk for real.
//
// Linux: the process enters a mount namespace of its own (needs root or the
// rights to make one), makes every mount in it private, and mounts a tmpfs
// of `mib` MiB on `folder`; other processes never see it.  Windows has no
// such thing: it always fails.
#pragma once

#include <string>
#include <string_view>

namespace yz::plat {

// True when this process may make mount namespaces (root on Linux).
bool may_mount_privately() noexcept;

// Empty on success; otherwise one line saying which step failed and why,
// starting "unshare: ", "no private root: " (a chroot), "private mounts: " or "tmpfs: " (Windows:
// "unsupported: ").  `folder` (either separator) must exist.
std::string mount_private_tmpfs(std::u16string_view folder, unsigned mib);

// Unmounts what mount_private_tmpfs mounted on `folder`.
void unmount_private(std::u16string_view folder) noexcept;

}  // namespace yz::plat
