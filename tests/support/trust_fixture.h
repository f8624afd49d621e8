// The code-signature fixtures' test root made trusted for the verifier of the
// system the test runs on, for the lifetime of the object: on Linux through
// the certificate bundle setting of the trust store (the test's own prefix
// root holds it), on Windows by adding the root to the machine's Root store
// (removed again at the end).
#pragma once

#include <string>
#include <vector>

namespace kovtest {

class ScopedTrustedRoot {
 public:
  // pemPath, derPath: host paths of the same certificate (PEM, DER).
  ScopedTrustedRoot(const std::string& pemPath, const std::string& derPath);
  ~ScopedTrustedRoot();
  ScopedTrustedRoot(const ScopedTrustedRoot&) = delete;
  ScopedTrustedRoot& operator=(const ScopedTrustedRoot&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::vector<unsigned char> thumbprint_;  // Windows: the added certificate's SHA-1
};

// Why checks of an untrusted root are skipped under Wine.
constexpr char kWineTrustsAnyRoot[] =
    "Wine's WinVerifyTrust accepts a chain that ends in a root missing from the Root store";

// Sets (or with an empty text removes) the machine's TrustedSigners setting
// of the settings key (the update control's by default).
void SetMachineTrustedSigners(const std::string& names, const char* settingsKey = nullptr);

}  // namespace kovtest
