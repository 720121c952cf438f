// Signature verification of files the updater is about to run, install or
// unpack: pass, or the reason it failed.  Every failure refuses the file
// (fail closed): no policy, an unreadable file and any error count as
// failures, never as a pass.
//
// Windows: WinVerifyTrust (Authenticode, no user interface, no revocation
// fetch) over the file's embedded signature, or, for a file without one
// (scripts, data packages), over a signed catalog in the system's catalog
// database that lists the file's hash.  A verified file passes only when its
// signer's certificate has the pinned thumbprint: the SHA-256 of the
// certificate's DER bytes as hex (case, blanks and ':' ignored).
//
// Linux (a stand-in: nothing there verifies Authenticode): a file passes when
// its SHA-256 is listed in a trust list, a text file whose lines each begin
// with a 64-digit hex digest (the form sha256sum writes; the rest of a line
// is ignored).
//
// The build settings give the defaults: YZ_SIGNER_THUMBPRINT (Windows) and
// YZ_TRUSTED_DIGESTS_FILE (Linux), both empty unless configured, so an
// unconfigured build refuses every file.  Tests pass their own policy.
//
// Thread safety: any thread; nothing is kept between calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yz::plat {

enum class SignatureStatus {
  passed,
  no_policy,     // no pinned signer (Windows) or no trust list (Linux)
  unreadable,    // the file (or the trust list) cannot be read
  not_signed,    // no embedded signature and no catalog lists the file
  changed,       // the signature does not match the file's bytes / digest not listed
  untrusted,     // the signature does not chain to a trusted root, expired, distrusted
  wrong_signer,  // verified, but by another signer than the pinned one
  error,         // any other failure of the verification
};

struct SignatureResult {
  SignatureStatus status = SignatureStatus::error;
  std::string reason;  // ASCII, for the log
  bool ok() const noexcept { return status == SignatureStatus::passed; }
};

struct SignaturePolicy {
  std::string signer_thumbprint;  // Windows: SHA-256 hex of the signer certificate
  std::u16string trusted_digests;  // Linux: path of the trust list
};

// The policy the build settings give.
SignaturePolicy default_signature_policy();

SignatureResult verify_signature(std::u16string_view path);
SignatureResult verify_signature(std::u16string_view path, const SignaturePolicy& policy);

// Windows: the thumbprint (SHA-256 hex, lower case) of the first signer of the
// file's embedded signature, read without judging trust; nullopt when there
// is none.  Linux: always nullopt.
std::optional<std::string> signer_thumbprint(std::u16string_view path);

// SHA-256 of bytes, and of a whole file (nullopt when it cannot be read).
std::array<std::uint8_t, 32> sha256(const void* data, std::size_t size) noexcept;
std::optional<std::array<std::uint8_t, 32>> sha256_file(std::u16string_view path);
// Lower-case hex of a digest.
std::string digest_hex(const std::array<std::uint8_t, 32>& digest);

}  // namespace yz::plat
