/*
 * Windows stubs: private mounting is never allowed, mounting returns an error text, and unmounting
 * does nothing.
 */
#include "yz/platform/private_mount.h"

namespace yz::plat {

bool may_mount_privately() noexcept { return false; }

std::string mount_private_tmpfs(std::u16string_view, unsigned) { return "unsupported: no mount namespaces\n"; }

void unmount_private(std::u16string_view) noexcept {}

}  // namespace yz::plat
