// A test copy of YZMain: the same program, whose applying step trusts the
// SHA-256 list named by YZ_TEST_TRUST_LIST instead of the build's (a build
// configured with YZ_TRUSTED_DIGESTS_FILE does the same with its own file).
// Linked with updater/program/main.cpp, whose entry point runs the updater.
#include <cstdlib>

#include "yz/platform/signature.h"
#include "yz/platform/text.h"
#include "yz/upd/apply.h"

namespace {

struct TrustFromEnvironment {
  yz::plat::SignaturePolicy policy;
  TrustFromEnvironment() {
    const char* list = std::getenv("YZ_TEST_TRUST_LIST");
    if (!list || !*list) return;
    policy.trusted_digests = yz::plat::utf8_to_utf16(list).value_or(std::u16string());
    yz::upd::SetApplySignaturePolicy(&policy);
  }
};

TrustFromEnvironment g_trust;

}  // namespace
