// Authenticode trust on WinVerifyTrust.
#include "platform/trust.h"

#include "win32/win.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "platform/error.h"

namespace platform {
namespace {

// Converts from the ANSI code page in two passes: the first measures the length and the second
// fills the string. Empty input gives an empty string.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Lengths must match first; then the invariant locale compares ignoring case, so "Foo" and "FOO"
// are the same name.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                                                  b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The subject name of the certificate that signed the file, from the state
// WinVerifyTrust keeps between its verify and close actions.
std::string SignerName(HANDLE state) {
  // Signer 0, not a countersigner, and element 0 of its chain, the leaf certificate that signed
  // the file.
  CRYPT_PROVIDER_DATA* data = ::WTHelperProvDataFromStateData(state);
  if (!data) return {};
  CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
  if (!signer || !signer->pasCertChain || signer->csCertChain == 0) return {};
  PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
  if (!certificate) return {};
  // The display name is cut at 511 characters and stays empty if the lookup fails.
  char name[512] = {};
  ::CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
  return name;
}

}  // namespace

// Checks the signature and chain with no UI and no revocation check. A non-empty acceptedSigners
// also requires the signer's name to match one entry, ignoring case; a mismatch fails with
// TRUST_E_SUBJECT_NOT_TRUSTED. An empty list accepts any valid signature.
bool VerifyCodeSignature(std::string_view path, const std::vector<std::string>& acceptedSigners) {
  const std::wstring file = Wide(path);
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = file.c_str();
  WINTRUST_DATA trust{};
  trust.cbStruct = sizeof(trust);
  trust.dwUIChoice = WTD_UI_NONE;
  trust.fdwRevocationChecks = WTD_REVOKE_NONE;
  trust.dwUnionChoice = WTD_CHOICE_FILE;
  trust.pFile = &fileInfo;
  trust.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window means there is no interactive user.
  const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);

  bool trusted = status == ERROR_SUCCESS;
  DWORD error = static_cast<DWORD>(status);
  if (trusted && !acceptedSigners.empty()) {
    const std::string signer = SignerName(trust.hWVTStateData);
    trusted = false;
    for (const std::string& accepted : acceptedSigners) {
      if (!signer.empty() && SameName(signer, accepted)) trusted = true;
    }
    if (!trusted) error = static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED);
  }

  // The verify action keeps state in hWVTStateData; this close call runs on every path to free it,
  // after the signer has been read.
  trust.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  if (!trusted) ::SetLastError(error);
  return trusted;
}

}  // namespace platform
