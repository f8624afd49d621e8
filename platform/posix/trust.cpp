#include "platform/trust.h"

#include "platform/error.h"

namespace platform {

bool VerifyCodeSignature(std::string_view, const std::vector<std::string>&) {
  // No Authenticode verifier on this platform: nothing is trusted.
  SetLastError(kTrustNoSignature);
  return false;
}

}  // namespace platform
