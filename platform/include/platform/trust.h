// Code-signature trust: downloaded code is verified before it is loaded or run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The HRESULT WinVerifyTrust gives for a file without a signature.
constexpr uint32_t kTrustNoSignature = 0x800B0100u;

// Trust results (HRESULTs), as WinVerifyTrust gives them.
constexpr uint32_t kTrustSubjectFormUnknown = 0x800B0003u;  // not a file of a signable kind
constexpr uint32_t kTrustSubjectNotTrusted = 0x800B0004u;   // valid, but not by an accepted signer
constexpr uint32_t kTrustBadDigest = 0x80096010u;           // the file was changed after signing
constexpr uint32_t kTrustCertSignature = 0x80096004u;       // a signature (the signer's, a certificate's) is wrong
constexpr uint32_t kTrustExpired = 0x800B0101u;             // a certificate is outside its validity
constexpr uint32_t kTrustUntrustedRoot = 0x800B0109u;       // the chain ends in a root not trusted
constexpr uint32_t kTrustChaining = 0x800B010Au;            // no chain to a root could be built
constexpr uint32_t kTrustWrongUsage = 0x800B0110u;          // the certificate is not for code signing

// Verifies the file's Authenticode signature: on Windows WinVerifyTrust with
// the generic verify action and the machine's trusted roots; on Linux the
// project's own verifier (OpenSSL) against the certificate bundle named by
// the setting below. acceptedSigners lists the simple display names of the
// signing certificate that are accepted (compared without regard to case);
// empty accepts any valid signature. False (with the trust result as the
// error number) when the file is not trusted.
bool VerifyCodeSignature(std::string_view path, const std::vector<std::string>& acceptedSigners);

// Where the trusted signers are set: the value TrustedSigners (REG_SZ, names
// separated by ";") of a program's settings key, HKEY_LOCAL_MACHINE before
// HKEY_CURRENT_USER. The update control's key is the default.
constexpr const char* kTrustedSignersKey = "Software\\KOV\\Automation";
constexpr const char* kTrustedSignersValue = "TrustedSigners";
// The accepted signers from that setting of the key (blanks around each name
// dropped); empty: any valid signature.
std::vector<std::string> TrustedSigners(const char* settingsKey = kTrustedSignersKey);

// Linux: the trusted roots are the certificates of a PEM bundle named by
// HKEY_LOCAL_MACHINE\Software\KOV\Trust, value CertificateBundle (a Windows or
// a native path); without it the system's bundle.
constexpr const char* kTrustStoreKey = "Software\\KOV\\Trust";
constexpr const char* kTrustStoreBundleValue = "CertificateBundle";
constexpr const char* kDefaultCertificateBundle = "/etc/ssl/certs/ca-certificates.crt";

}  // namespace platform
