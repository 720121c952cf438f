// Signature verification: the Linux trust list against sha256sum, and under
// wine WinVerifyTrust over files signed at test time by osslsigncode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/signature.h>
#include <yz/platform/text.h>

#include "peer_process.h"
#include "yz_test.h"

using yz::plat::SignaturePolicy;
using yz::plat::SignatureStatus;

namespace {

// Paths from the test helpers are GBK text, but verify_signature and the other calls take UTF-16,
// so each path passes through here. A path that fails to convert becomes an empty path rather than
// an error.
std::u16string W(const std::string& gbk) { return yz::plat::gbk_to_utf16(gbk).value_or(std::u16string()); }

// Gives n bytes of fixed content that depends only on n and the position. Only the native build
// calls it; every caller is compiled out under wine, hence maybe_unused.
[[maybe_unused]] std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 8));
  return s;
}

}  // namespace

// The expected digests cover the empty input, three bytes, a 56-byte input whose padding needs a
// second 64-byte block, and a million bytes that run through many blocks.
TEST(Signature, Sha256Vectors) {
  EXPECT_EQ(yz::plat::digest_hex(yz::plat::sha256("", 0)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(yz::plat::digest_hex(yz::plat::sha256("abc", 3)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(yz::plat::digest_hex(yz::plat::sha256(two.data(), two.size())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1000000, 'a');
  EXPECT_EQ(yz::plat::digest_hex(yz::plat::sha256(million.data(), million.size())),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Signature, NoPolicyAndNoFileFailClosed) {
  yz::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::u16string file = W(dir.Write("a.bin", "data"));
  // An empty policy, with neither a signer pin nor a digest list, must refuse with no_policy
  // rather than pass.
  EXPECT_EQ(yz::plat::verify_signature(file, SignaturePolicy{}).status, SignatureStatus::no_policy);
  const SignaturePolicy defaults = yz::plat::default_signature_policy();
  // The built-in default policy is only checked when it is empty, since otherwise the outcome
  // depends on what the defaults hold.
  if (defaults.signer_thumbprint.empty() && defaults.trusted_digests.empty()) {
    const auto r = yz::plat::verify_signature(file);
    EXPECT_EQ(r.status, SignatureStatus::no_policy) << r.reason;
  }
  SignaturePolicy any;
  // A 64-character pin and a list path make the policy non-empty, so the result cannot be
  // no_policy. The empty path, a missing file and the folder itself must each be reported as
  // unreadable.
  any.signer_thumbprint = std::string(64, 'a');
  any.trusted_digests = W(dir.File("list.txt"));
  for (const std::u16string& bad : {std::u16string(), W(dir.File("missing.bin")), W(dir.path())}) {
    const auto r = yz::plat::verify_signature(bad, any);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, SignatureStatus::unreadable) << r.reason;
  }
}

#if !defined(YZ_TEST_UNDER_WINE)

TEST(Signature, Sha256OfFilesAgainstSha256sum) {
  yz::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string sha256sum = yz::test::FindProgram("sha256sum");
  YZ_REQUIRE_PEER(!sha256sum.empty(), "sha256sum");
  // The sizes sit around 55 and 56 bytes, where the length field no longer fits the last block,
  // and around the 64-byte block itself. The larger sizes span many blocks.
  for (std::size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 1000u, 65536u, 65537u, 300001u}) {
    const std::string path = dir.Write("f" + std::to_string(n), Bytes(n));
    const auto run = yz::test::RunProgram(sha256sum, {path});
    ASSERT_TRUE(run.ok()) << run.output;
    const auto digest = yz::plat::sha256_file(W(path));
    ASSERT_TRUE(digest.has_value());
    // sha256sum prints the hex digest before the file name, so only its first 64 characters are
    // compared, and n is printed on a mismatch.
    EXPECT_EQ(yz::plat::digest_hex(*digest), run.output.substr(0, 64)) << n;
  }
}

TEST(Signature, TrustListPassesListedFilesOnly) {
  yz::test::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string sha256sum = yz::test::FindProgram("sha256sum");
  YZ_REQUIRE_PEER(!sha256sum.empty(), "sha256sum");
  const std::string a = dir.Write("a.exe", Bytes(5000));
  const std::string b = dir.Write("b file.bat", "echo b\n");
  const std::string c = dir.Write("c.yzz", Bytes(10));
  // The list as sha256sum writes it (text and binary markers), a's line in
  // upper case; c is not listed.
  const auto run = yz::test::RunProgram(sha256sum, {a, "-b", b});
  ASSERT_TRUE(run.ok()) << run.output;
  std::string list = run.output;
  // Only the first 64 characters, a's digest on the first line, are upper-cased, so matching must
  // ignore hex case.
  for (std::size_t i = 0; i < 64; ++i) list[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(list[i])));
  // The extra lines are a comment and c's digest cut to 63 characters. Neither may count as an
  // entry, which is why c is still refused below.
  list += "\n# comment\n" + yz::plat::digest_hex(*yz::plat::sha256_file(W(c))).substr(0, 63) + "  short\n";
  SignaturePolicy policy;
  policy.trusted_digests = W(dir.Write("trusted.txt", list));

  EXPECT_TRUE(yz::plat::verify_signature(W(a), policy).ok());
  EXPECT_TRUE(yz::plat::verify_signature(W(b), policy).ok());
  const auto unlisted = yz::plat::verify_signature(W(c), policy);
  // A file missing from the list is reported as changed, the same status as a modified listed
  // file.
  EXPECT_EQ(unlisted.status, SignatureStatus::changed) << unlisted.reason;

  // One changed byte: refused.
  std::string changed = Bytes(5000);
  // Flipping bit 5 of one byte in the middle keeps the size, so only the digest can tell the two
  // files apart.
  changed[2500] ^= 0x20;
  dir.Write("a.exe", changed);
  const auto r = yz::plat::verify_signature(W(a), policy);
  EXPECT_EQ(r.status, SignatureStatus::changed) << r.reason;

  // A list that cannot be read fails as unreadable, even for a file that passed a moment ago.
  policy.trusted_digests = W(dir.File("missing.txt"));
  EXPECT_EQ(yz::plat::verify_signature(W(b), policy).status, SignatureStatus::unreadable);
  // A plain batch file carries no signer, so no thumbprint is read from it.
  EXPECT_FALSE(yz::plat::signer_thumbprint(W(b)).has_value());
}

#else

namespace {

// The files the fixture signed, beside the test program.
class Signed : public ::testing::Test {
 protected:
  // The fixture's pin.txt must hold at least 64 characters. Only the first 64 are kept, which
  // drops a trailing newline or anything after the thumbprint.
  void SetUp() override {
    dir_ = yz::plat::join(yz::plat::module_dir(), "signature-fixture");
    const std::string pin = yz::test::TempFolder::ReadText(yz::plat::join(dir_, "pin.txt"));
    YZ_REQUIRE_PEER(pin.size() >= 64, "signed files of the signature fixture (openssl, osslsigncode)");
    pin_ = pin.substr(0, 64);
  }
  // Looks up fixture files by name in signature-fixture beside the test program and hands them
  // over as UTF-16.
  std::u16string File(const char* name) const { return W(yz::plat::join(dir_, name)); }
  std::string dir_, pin_;
};

}  // namespace

TEST_F(Signed, ThumbprintReadFromTheSignedFileMatchesThePin) {
  const auto t = yz::plat::signer_thumbprint(File("signed.exe"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, pin_);
  EXPECT_FALSE(yz::plat::signer_thumbprint(File("unsigned.exe")).has_value());
}

TEST_F(Signed, UnsignedAndChangedFilesAreRefused) {
  SignaturePolicy policy;
  policy.signer_thumbprint = pin_;
  const auto unsigned_r = yz::plat::verify_signature(File("unsigned.exe"), policy);
  // Even with the correct pin set, a file without a signature is not_signed and a signed file with
  // altered content is changed.
  EXPECT_EQ(unsigned_r.status, SignatureStatus::not_signed) << unsigned_r.reason;
  const auto changed = yz::plat::verify_signature(File("changed.exe"), policy);
  EXPECT_EQ(changed.status, SignatureStatus::changed) << changed.reason;
  // Without a pin nothing is verified at all.
  EXPECT_EQ(yz::plat::verify_signature(File("signed.exe"), SignaturePolicy{}).status, SignatureStatus::no_policy);
}

// wine's chain policy takes the self-signed test certificate as trusted (a
// Windows system would refuse it as an untrusted root), so here the pin is
// what decides.
TEST_F(Signed, OnlyThePinnedSignerPasses) {
  SignaturePolicy policy;
  policy.signer_thumbprint = pin_;
  const auto own = yz::plat::verify_signature(File("signed.exe"), policy);
  EXPECT_TRUE(own.ok()) << own.reason;
  // The pin in another spelling: upper case, with colons.
  std::string spelled;
  // Builds the pin as upper-case byte pairs joined by colons. A 64-character pin gives 32 pairs
  // and 31 colons, 95 characters, which must still match.
  for (std::size_t i = 0; i < pin_.size(); i += 2) {
    if (i) spelled += ':';
    spelled += static_cast<char>(std::toupper(static_cast<unsigned char>(pin_[i])));
    spelled += static_cast<char>(std::toupper(static_cast<unsigned char>(pin_[i + 1])));
  }
  policy.signer_thumbprint = spelled;
  EXPECT_TRUE(yz::plat::verify_signature(File("signed.exe"), policy).ok());

  std::string other = pin_;
  // The 11th hex digit becomes '1' if it was '0' and '0' otherwise, so the pin always differs from
  // the signer's by exactly one digit.
  other[10] = other[10] == '0' ? '1' : '0';
  policy.signer_thumbprint = other;
  const auto wrong = yz::plat::verify_signature(File("signed.exe"), policy);
  EXPECT_EQ(wrong.status, SignatureStatus::wrong_signer) << wrong.reason;
  // The refusal's reason must quote the signer's real thumbprint, spelled as in the pin file.
  EXPECT_NE(wrong.reason.find(pin_), std::string::npos) << wrong.reason;

  policy.signer_thumbprint = pin_.substr(0, 40);  // a SHA-1 length: no pin
  EXPECT_EQ(yz::plat::verify_signature(File("signed.exe"), policy).status, SignatureStatus::no_policy);
}

#endif
