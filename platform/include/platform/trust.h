// Code-signature trust: downloaded code is verified before it is loaded or run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The HRESULT WinVerifyTrust gives for a file without a signature.
constexpr uint32_t kTrustNoSignature = 0x800B0100u;

// Verifies the file's Authenticode signature (WinVerifyTrust with the generic
// verify action). acceptedSigners lists the subject names of the signing
// certificate that are accepted; empty accepts any valid signature. False
// (with the trust result as the error number) when the file is not trusted.
// Linux has no verifier: every file is refused there, so nothing unsigned is
// ever loaded.
bool VerifyCodeSignature(std::string_view path, const std::vector<std::string>& acceptedSigners);

}  // namespace platform
