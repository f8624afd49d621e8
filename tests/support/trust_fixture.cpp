/*
 * Makes a test certificate trusted for the lifetime of a ScopedTrustedRoot, and sets or clears the
 * machine's TrustedSigners value. On Windows the constructor adds the DER certificate to the local
 * machine's Root store and keeps its SHA-1 thumbprint, so the destructor can find and delete that
 * certificate again. On Linux it writes the PEM path into the trust store's bundle value through
 * the platform registry layer, and the destructor deletes that value. ok_ becomes true only when
 * the add or the write succeeds. A store or key that cannot be opened makes the step return
 * quietly.
 */
#include "trust_fixture.h"

#include "platform/registry.h"
#include "platform/trust.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace kovtest {

#ifdef _WIN32
namespace {

HCERTSTORE OpenMachineRoot() {
  // Opens a new handle on each call; every caller closes it with CertCloseStore.
  return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
}

}  // namespace

// The PEM path is not used on Windows.
ScopedTrustedRoot::ScopedTrustedRoot(const std::string&, const std::string& derPath) {
  const std::vector<uint8_t> der = ReadNativeFile(derPath);
  HCERTSTORE store = OpenMachineRoot();
  if (!store) return;
  PCCERT_CONTEXT added = nullptr;
  if (::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    // 20 is the length of a SHA-1 hash; the call writes the hash into thumbprint_ and the length
    // back into size.
    DWORD size = 20;
    thumbprint_.resize(size);
    ok_ = ::CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, thumbprint_.data(), &size) != FALSE;
    ::CertFreeCertificateContext(added);
  }
  ::CertCloseStore(store, 0);
}

ScopedTrustedRoot::~ScopedTrustedRoot() {
  // An empty thumbprint means the constructor added nothing, so there is nothing to remove.
  if (thumbprint_.empty()) return;
  HCERTSTORE store = OpenMachineRoot();
  if (!store) return;
  CRYPT_HASH_BLOB hash{static_cast<DWORD>(thumbprint_.size()), thumbprint_.data()};
  // The lookup by SHA-1 hash finds the certificate the constructor added.
  if (PCCERT_CONTEXT found =
          ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr))
    ::CertDeleteCertificateFromStore(found);  // frees the context
  ::CertCloseStore(store, 0);
}

#else

// The DER path is not used on Linux.
ScopedTrustedRoot::ScopedTrustedRoot(const std::string& pemPath, const std::string&) {
  platform::reg::HKey key = nullptr;
  if (platform::reg::CreateKey(platform::reg::LocalMachine(), platform::kTrustStoreKey, platform::reg::kKeyAllAccess,
                               &key) != 0)
    return;
  // The length counts the terminating NUL, so a 10-character path is written as 11 bytes.
  ok_ = platform::reg::SetValue(key, platform::kTrustStoreBundleValue, platform::reg::kSz, pemPath.c_str(),
                                static_cast<uint32_t>(pemPath.size() + 1)) == 0;
  platform::reg::CloseKey(key);
}

ScopedTrustedRoot::~ScopedTrustedRoot() {
  platform::reg::HKey key = nullptr;
  if (platform::reg::OpenKey(platform::reg::LocalMachine(), platform::kTrustStoreKey, platform::reg::kKeyAllAccess,
                             &key) != 0)
    return;
  // Only the value is removed; the key itself stays.
  platform::reg::DeleteValue(key, platform::kTrustStoreBundleValue);
  platform::reg::CloseKey(key);
}

#endif

void SetMachineTrustedSigners(const std::string& names, const char* settingsKey) {
  platform::reg::HKey key = nullptr;
  // A null settingsKey falls back to platform::kTrustedSignersKey.
  if (platform::reg::CreateKey(platform::reg::LocalMachine(), settingsKey ? settingsKey : platform::kTrustedSignersKey,
                               platform::reg::kKeyAllAccess, &key) != 0)
    return;
  // An empty text deletes the value rather than storing an empty string.
  if (names.empty())
    platform::reg::DeleteValue(key, platform::kTrustedSignersValue);
  else
    platform::reg::SetValue(key, platform::kTrustedSignersValue, platform::reg::kSz, names.c_str(),
                            static_cast<uint32_t>(names.size() + 1));
  platform::reg::CloseKey(key);
}

}  // namespace kovtest
