// The Linux stand-in: a file passes when its SHA-256 is in the trust list.
#include <yz/platform/signature.h>
#include <yz/platform/file.h>

#include <vector>

#include "../common/signature_detail.h"

namespace yz::plat {

namespace detail {

SignatureResult os_verify_signature(std::u16string_view path, const SignaturePolicy& policy) {
  if (policy.trusted_digests.empty()) return signature_fail(SignatureStatus::no_policy, "no trust list configured");
  std::vector<std::uint8_t> list;
  if (!read_file(policy.trusted_digests, list)) return signature_fail(SignatureStatus::unreadable, "trust list unreadable");
  const auto digest = sha256_file(path);
  if (!digest) return signature_fail(SignatureStatus::unreadable, "file unreadable");
  const std::string hex = digest_hex(*digest);

  // Each line: a digest, then anything (sha256sum's "  name").
  std::string_view text(reinterpret_cast<const char*>(list.data()), list.size());
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    // A "\" before the digest marks an escaped name in sha256sum's output.
    if (!line.empty() && line[0] == '\\') line.remove_prefix(1);
    const std::size_t stop = line.find_first_of(" \t\r*");
    if (normalize_thumbprint(line.substr(0, stop)) == hex && (stop == std::string_view::npos || stop == 64))
      return {SignatureStatus::passed, {}};
  }
  return signature_fail(SignatureStatus::changed, "sha256 " + hex + " not in the trust list");
}

}  // namespace detail

std::optional<std::string> signer_thumbprint(std::u16string_view) { return std::nullopt; }

}  // namespace yz::plat
