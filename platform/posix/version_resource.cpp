/*
 * Reports that no version resources exist here: every read answers no_resource and nothing is
 * filled.
 */
#include "yz/platform/version_resource.h"

namespace yz::plat {

VersionRead read_version_resource(std::u16string_view, std::vector<std::uint8_t>&) {
  return VersionRead::no_resource;
}

bool has_version_resources() noexcept { return false; }

}  // namespace yz::plat
