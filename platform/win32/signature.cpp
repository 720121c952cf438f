// Authenticode through WinVerifyTrust: the file's own signature, else a
// system catalog that lists the file, and then the pinned signer.
#include <yz/platform/signature.h>

#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>
#include <mscat.h>

#include <cstdio>
#include <vector>

#include "../common/signature_detail.h"
#include "win_error.h"

namespace yz::plat {

namespace {

using detail::wide;

// Formats the code as eight upper-case hex digits after 0x. For example, 5 becomes "0x00000005",
// and a negative LONG shows its two's-complement bits.
std::string hresult_text(LONG code) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(code));
  return buffer;
}

// Sorts a WinVerifyTrust failure into not_signed, changed, untrusted or error, and keeps the hex
// code in the text. Only not_signed lets os_verify_signature go on to the catalog check.
SignatureResult from_trust_result(LONG r) {
  const std::string code = hresult_text(r);
  switch (static_cast<HRESULT>(r)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return detail::signature_fail(SignatureStatus::not_signed, "not signed (" + code + ")");
    case TRUST_E_BAD_DIGEST:
    case static_cast<HRESULT>(CRYPT_E_HASH_VALUE):
    case static_cast<HRESULT>(CRYPT_E_SECURITY_SETTINGS):
      return detail::signature_fail(SignatureStatus::changed, "signature does not match the file (" + code + ")");
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_EXPIRED:
    case CERT_E_REVOKED:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_WRONG_USAGE:
    case TRUST_E_EXPLICIT_DISTRUST:
    case TRUST_E_SUBJECT_NOT_TRUSTED:
    case TRUST_E_CERT_SIGNATURE:
    case TRUST_E_BASIC_CONSTRAINTS:
      return detail::signature_fail(SignatureStatus::untrusted, "signer not trusted (" + code + ")");
    default:
      return detail::signature_fail(SignatureStatus::error, "verification failed (" + code + ")");
  }
}

std::string thumbprint_of(PCCERT_CONTEXT cert) {
  // Returns empty when there is no certificate or no encoded bytes, which check_signer reports as
  // "no signer certificate". Otherwise it passes the encoded certificate bytes through sha256 and
  // digest_hex.
  if (!cert || !cert->pbCertEncoded || cert->cbCertEncoded == 0) return {};
  return digest_hex(sha256(cert->pbCertEncoded, cert->cbCertEncoded));
}

// One WinVerifyTrust run with its state, closed at scope end.
class TrustRun {
public:
  // Holds a reference to the caller's WINTRUST_DATA, so that data must outlive the run.
  explicit TrustRun(WINTRUST_DATA& data) : data_(data) {}
  ~TrustRun() {
    // Only a verify that left state behind needs the close action. Without that close, the
    // provider state held in hWVTStateData would never be released.
    if (data_.hWVTStateData) {
      data_.dwStateAction = WTD_STATEACTION_CLOSE;
      GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
      ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
    }
  }
  TrustRun(const TrustRun&) = delete;
  TrustRun& operator=(const TrustRun&) = delete;

  // INVALID_HANDLE_VALUE as the window means no interactive parent window, together with the
  // WTD_UI_NONE set in base_data.
  LONG verify() {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    return ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
  }

  // The first signer's certificate of the verified state.
  std::string signer() const {
    // Reads from the provider state kept by verify, so this must be called while the run is still
    // in scope. Signer 0's chain element 0 is the certificate that signed.
    if (!data_.hWVTStateData) return {};
    CRYPT_PROVIDER_DATA* prov = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (!prov) return {};
    CRYPT_PROVIDER_SGNR* sgnr = ::WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0);
    if (!sgnr || sgnr->csCertChain == 0 || !sgnr->pasCertChain) return {};
    return thumbprint_of(sgnr->pasCertChain[0].pCert);
  }

private:
  WINTRUST_DATA& data_;
};

// Supplies the fields shared by both checks. The caller still sets dwUnionChoice and the matching
// file or catalog pointer.
WINTRUST_DATA base_data() {
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  // Revocation lists are never fetched: a verification must not wait on the network.
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
  return data;
}

// Compares exact strings, so the signer text from digest_hex must match the form
// normalize_thumbprint gives the pin.
SignatureResult check_signer(const std::string& signer, const std::string& pin) {
  if (signer.empty()) return detail::signature_fail(SignatureStatus::error, "no signer certificate");
  if (signer != pin) return detail::signature_fail(SignatureStatus::wrong_signer, "signed by " + signer);
  return {SignatureStatus::passed, {}};
}

// A catalog of the system's database that lists the file's hash, verified
// as the file's signature.
SignatureResult verify_by_catalog(const std::u16string& path, const std::string& pin, const SignatureResult& own) {
  // This handle is passed to the catalog check as hMemberFile, so it stays open until the end.
  HANDLE file = ::CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return detail::signature_fail(SignatureStatus::unreadable, "file unreadable");
  DWORD size = 0;
  ::CryptCATAdminCalcHashFromFileHandle(file, &size, nullptr, 0);
  std::vector<BYTE> hash(size ? size : 1);
  const BOOL hashed = size != 0 && ::CryptCATAdminCalcHashFromFileHandle(file, &size, hash.data(), 0);
  if (!hashed) {
    ::CloseHandle(file);
    // When the file cannot be hashed or no catalog context is available, the earlier not_signed
    // result is returned unchanged.
    return own;
  }
  HCATADMIN admin = nullptr;
  if (!::CryptCATAdminAcquireContext(&admin, nullptr, 0)) {
    ::CloseHandle(file);
    return own;
  }
  SignatureResult result = own;
  // Only the first catalog that lists the hash is tried; there is no further enumeration.
  HCATINFO info = ::CryptCATAdminEnumCatalogFromHash(admin, hash.data(), size, 0, nullptr);
  if (info) {
    CATALOG_INFO catalog{};
    catalog.cbStruct = sizeof catalog;
    if (::CryptCATCatalogInfoFromContext(info, &catalog, 0)) {
      // The member tag is the hash as upper-case hex.
      std::u16string tag;
      static const char16_t digits[] = u"0123456789ABCDEF";
      // For example, hash bytes 0x0A 0xF3 produce the tag "0AF3".
      for (DWORD i = 0; i < size; ++i) {
        tag += digits[hash[i] >> 4];
        tag += digits[hash[i] & 15];
      }
      WINTRUST_CATALOG_INFO ci{};
      ci.cbStruct = sizeof ci;
      ci.pcwszCatalogFilePath = catalog.wszCatalogFile;
      ci.pcwszMemberTag = wide(tag);
      ci.pcwszMemberFilePath = wide(path);
      ci.hMemberFile = file;
      ci.pbCalculatedFileHash = hash.data();
      ci.cbCalculatedFileHash = size;
      WINTRUST_DATA data = base_data();
      data.dwUnionChoice = WTD_CHOICE_CATALOG;
      data.pCatalog = &ci;
      TrustRun run(data);
      const LONG r = run.verify();
      // Success leads to the pin check, and any other result is sorted by from_trust_result. The
      // run's close happens at the end of this block, before the catalog context is released.
      result = r == ERROR_SUCCESS ? check_signer(run.signer(), pin) : from_trust_result(r);
    }
    ::CryptCATAdminReleaseCatalogContext(admin, info, 0);
  }
  ::CryptCATAdminReleaseContext(admin, 0);
  ::CloseHandle(file);
  return result;
}

}  // namespace

namespace detail {

SignatureResult os_verify_signature(std::u16string_view path_view, const SignaturePolicy& policy) {
  // An empty pin returns no_policy before any file access.
  const std::string pin = normalize_thumbprint(policy.signer_thumbprint);
  if (pin.empty()) return detail::signature_fail(SignatureStatus::no_policy, "no signer thumbprint configured");
  const std::u16string path(path_view);

  WINTRUST_FILE_INFO fi{};
  fi.cbStruct = sizeof fi;
  fi.pcwszFilePath = wide(path);
  WINTRUST_DATA data = base_data();
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fi;
  TrustRun run(data);
  const LONG r = run.verify();
  // A valid embedded signature still has to match the pin.
  if (r == ERROR_SUCCESS) return check_signer(run.signer(), pin);
  SignatureResult own = from_trust_result(r);
  // Only an unsigned file falls back to the catalog, so changed, untrusted and error results are
  // final.
  if (own.status != SignatureStatus::not_signed) return own;
  return verify_by_catalog(path, pin, own);
}

}  // namespace detail

// Reads only the embedded PKCS#7 signature, with no trust check and no catalog lookup. It returns
// nullopt when there is no such signature or the signer's certificate is not in the message's
// store.
std::optional<std::string> signer_thumbprint(std::u16string_view path_view) {
  const std::u16string path(path_view);
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  DWORD encoding = 0, content = 0, format = 0;
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide(path), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &msg, nullptr))
    return std::nullopt;
  std::optional<std::string> out;
  DWORD size = 0;
  // The first call gets the size of the signer info, and the second fills the buffer.
  if (::CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<BYTE> buffer(size);
    if (::CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
      const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
      // CERT_FIND_SUBJECT_CERT matches on the issuer and serial number taken from the signer info.
      CERT_INFO wanted{};
      wanted.Issuer = signer->Issuer;
      wanted.SerialNumber = signer->SerialNumber;
      PCCERT_CONTEXT cert = ::CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                         CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (cert) {
        std::string t = thumbprint_of(cert);
        if (!t.empty()) out = std::move(t);
        ::CertFreeCertificateContext(cert);
      }
    }
  }
  ::CryptMsgClose(msg);
  ::CertCloseStore(store, 0);
  return out;
}

}  // namespace yz::plat
