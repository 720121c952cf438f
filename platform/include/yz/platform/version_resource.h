// A file's version resource (VS_VERSIONINFO), read whole.
//
// Windows reads it with GetFileVersionInfo.  Linux programs carry no such
// resource: the read reports no_resource, and callers that need their own
// program's values build a block of the same layout themselves.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace yz::plat {

enum class VersionRead {
  ok,           // block holds the resource
  no_resource,  // the file has none (or the size query failed); block untouched
  failed,       // a resource is announced but could not be read; block untouched
};

// True where files carry version resources (Windows).
bool has_version_resources() noexcept;

VersionRead read_version_resource(std::u16string_view path, std::vector<std::uint8_t>& block);

}  // namespace yz::plat
